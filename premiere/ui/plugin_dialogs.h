// The plug-in's own windows: the "Encoder setting" dialog (103), which the settings selector
// opens on the working copy of the settings record, and the two small dialogs it opens beside
// the shared "Video setting" dialog (104): "About" (105) and "Extensions" (106). Each has an
// English and a Japanese template with the same controls.
//
// The settings selector reaches these dialogs through the routine that install_settings_dialog
// registers (premiere/settings_dialog.h); the plug-in's shared library registers it when it is
// loaded. Everything here runs on the host's user-interface thread.
#pragma once
#include <cstdint>
#include <string>

#include "platform/art.h"
#include "platform/ui/dialog.h"
#include "premiere/compile_settings.h"
#include "premiere/host_interface.h"
#include "premiere/strings.h"

// The plug-in's pictures (premiere/art, rendered by the build).
extern const art::set premiere_art;

namespace prem {

// Its icons: the dialogs' big and small icons; the big one is the About dialog's picture.
constexpr int icon_plugin = 100;
constexpr int icon_plugin_small = 101;

constexpr int encoder_setting_dialog_id = 103;
constexpr int about_dialog_id = 105;
constexpr int extensions_dialog_id = 106;

// Control numbers of dialog 103.
namespace encoder_ids {
constexpr int audio_bitrate = 1011;
constexpr int joint_stereo = 1008;
constexpr int stereo = 1009;
constexpr int dual_channel = 1010;
constexpr int crc = 1026;
constexpr int ref_frame = 1038;
constexpr int tc_hours = 1063;
constexpr int tc_minutes = 1064;
constexpr int tc_seconds = 1065;
constexpr int tc_frames = 1066;
constexpr int drop_frame = 1035;
constexpr int video_file = 1039;
constexpr int video_browse = 1040;
constexpr int audio_file = 1042;
constexpr int audio_browse = 1043;
constexpr int audio_mpeg1 = 1096;
constexpr int audio_wave = 1097;
constexpr int audio_aiff = 1098;
constexpr int mode_mpeg2 = 1099;
constexpr int mode_mpeg1 = 1100;
constexpr int mode_dvd = 1000;
constexpr int mode_svcd = 1101;
constexpr int mode_vcd = 1102;
constexpr int cbr_1pass = 1103;
constexpr int cbr_2pass = 1104;
constexpr int vbr_2pass = 1105;
constexpr int elementary_stream = 1106;
constexpr int system_stream = 1107;
constexpr int remove_vaf = 1117;
constexpr int cbr = 1029;
constexpr int cbr_arrows = 1108;
constexpr int vcd_rate = 1147;
constexpr int vbr_min = 1046;
constexpr int vbr_min_arrows = 1109;
constexpr int vbr_avg = 1045;
constexpr int vbr_avg_arrows = 1110;
constexpr int vbr_max = 1047;
constexpr int vbr_max_arrows = 1111;
constexpr int quality = 1112;
constexpr int natural = 1054;
constexpr int graphics = 1055;
constexpr int animation = 1056;
constexpr int complexity = 1058;
constexpr int qchar_bar = 1145;
constexpr int qchar = 1146;
constexpr int aspect_4_3 = 1113;
constexpr int aspect_16_9 = 1114;
constexpr int aspect_221 = 1116;
constexpr int aspect_square = 1115;
constexpr int advanced = 1044;
constexpr int about = 1050;
constexpr int extensions = 1118;
}  // namespace encoder_ids

// Control numbers of dialog 106: one edit per extension setting.
namespace extension_ids {
constexpr int video2ext = 1119;
constexpr int video1ext = 1120;
constexpr int programext = 1121;
constexpr int systemext = 1122;
constexpr int audioext = 1123;
constexpr int vcdext = 1124;
constexpr int svcdext = 1125;
constexpr int vinfoext = 1126;
}  // namespace extension_ids

// Control numbers of dialog 105.
namespace about_ids {
constexpr int engine_line = 1023;
constexpr int product_line = 1024;
constexpr int web_page = 1021;
}  // namespace about_ids

// Registers the plug-in's strings and dialogs (103 to 106) in both languages; once.
void add_plugin_resources();

// Dialog 103 on `working`, with the host-held record to compare output paths against: 1 when
// OK was pressed after a change (the working record then holds the settings to keep), 0 for
// Cancel, the close box, or OK without a change. The working record is edited as the controls
// change, whatever the result.
intptr_t run_encoder_setting_dialog(ui::dialog* owner, const compile_settings* host_record,
                                    compile_settings* working);

// Dialog 106: 1 after OK (the eight extensions changed in memory and saved under the current
// user's plugin_key), 0 after Cancel or the close box (nothing changed).
intptr_t run_extensions_dialog(ui::dialog* owner);

// Dialog 105: always 0.
intptr_t run_about_dialog(ui::dialog* owner);

// The About dialog's product line for a version's four parts, most significant first:
// "Tamvista Ver. 2.70.01.16".
std::string product_line(const uint16_t (&version)[4]);

// The settings selector's dialog routine: makes the Qt application when the host has none
// (and says the dialog is unavailable when no screen can be had), chooses the language,
// and runs dialog 103 on working_settings.
int show_settings_dialog(host_window owner, const compile_settings* host_record);

// Registers show_settings_dialog with the settings selector.
void install_settings_dialog();

}  // namespace prem
