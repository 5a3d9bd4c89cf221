// The options of the program in one property sheet of four pages: "Outputs" (where encoded
// files go, the log file), "Extensions" (of output files), "Misc" (source decoding, after a
// batch, preview playback) and "About". A page writes its settings (in memory and in the
// registry) only when the sheet is confirmed, and only when it was shown.
#pragma once
#include "platform/ui/dialog.h"

namespace app_ui {

constexpr int outputs_page_id = 105;
constexpr int extensions_page_id = 103;
constexpr int misc_page_id = 116;
constexpr int about_page_id = 134;

enum options_page { page_outputs = 0, page_extensions = 1, page_misc = 2, page_about = 3 };

namespace options_ids {
// Outputs
constexpr int beside_source = 1017;
constexpr int current_folder = 1018;
constexpr int named_folder = 1019;
constexpr int folder = 1020;
constexpr int folder_browse = 1021;
constexpr int log_out = 1225;
constexpr int log_name = 1226;
constexpr int log_browse = 1227;
// Extensions
constexpr int eclext = 1025;
constexpr int video2ext = 1060;
constexpr int video1ext = 1061;
constexpr int programext = 1059;
constexpr int systemext = 1027;
constexpr int audioext = 1026;
constexpr int vcdext = 1006;
constexpr int svcdext = 1007;
constexpr int vinfoext = 1028;
// Misc
constexpr int decode_yuy2 = 1062;
constexpr int decode_rgb = 1063;
constexpr int qt_read_method = 1096;
constexpr int power_off = 1185;
constexpr int play_sound = 1186;
constexpr int sound_file = 1187;
constexpr int sound_browse = 1184;
constexpr int movie_play = 1116;
// About
constexpr int version = 1022;
constexpr int sdk_version = 1023;
constexpr int web_page = 1024;
}  // namespace options_ids

// Runs the sheet over `owner`, starting on that page; returns when it is closed.
void options_sheet(ui::dialog* owner, int start_page);

// Opens the maker's web page with the desktop's handler for web addresses. The address is fixed
// in the program; nothing read from the registry or the system chooses what runs.
void open_web_page();
extern const char* const maker_web_page;

}  // namespace app_ui
