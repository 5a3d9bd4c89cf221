// The "Encoder setting" dialog (108): everything about one batch item, or about a template
// when the job it is given has no output video file name (template mode). It works on
// `edit_job` and writes the caller's job back only when the user confirms.
//
// Its controls follow the chosen output kind and rate control (output-type rules), and it
// keeps the video bit rates and the output file sizes in step (bitrate_size.h).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/services.h"

struct encode_job;

namespace app_ui {

constexpr int job_setting_dialog_id = 108;

// Control numbers of dialog 108.
namespace job_ids {
constexpr int title = 1001;
constexpr int input_video = 1146;
constexpr int trim = 1147;
constexpr int ext_audio = 1005;
constexpr int ext_audio_path = 1008;
constexpr int ext_audio_browse = 1009;
constexpr int ref_frame = 1073;
constexpr int tc_hours = 1087;
constexpr int tc_minutes = 1088;
constexpr int tc_seconds = 1089;
constexpr int tc_frames = 1090;
constexpr int drop_frame = 1070;
constexpr int output_video = 1148;
constexpr int output_video_browse = 1149;
constexpr int audio_out = 1002;
constexpr int output_audio = 1003;
constexpr int output_audio_browse = 1004;
constexpr int audio_mpeg1 = 1150;
constexpr int audio_wave = 1126;
constexpr int audio_aiff = 1127;
constexpr int audio_bitrate = 1033;
constexpr int crc = 1037;
constexpr int audio_size = 1216;
constexpr int audio_size_unit = 1217;
constexpr int mono = 1052;
constexpr int joint_stereo = 1034;
constexpr int stereo = 1035;
constexpr int dual_channel = 1036;
constexpr int rate_32000 = 1049;
constexpr int rate_44100 = 1050;
constexpr int rate_48000 = 1051;
constexpr int rate_default = 1159;
constexpr int mode_mpeg2 = 1129;
constexpr int mode_mpeg1 = 1130;
constexpr int mode_dvd = 1032;
constexpr int mode_svcd = 1131;
constexpr int mode_vcd = 1132;
constexpr int cbr_1pass = 1134;
constexpr int cbr_2pass = 1135;
constexpr int vbr_2pass = 1133;
constexpr int elementary_stream = 1136;
constexpr int system_stream = 1137;
constexpr int resize = 1178;
constexpr int ntsc = 1196;
constexpr int pal = 1197;
constexpr int remove_vaf = 1158;
constexpr int cbr = 1010;
constexpr int cbr_arrows = 1138;
constexpr int vcd_rate = 1224;
constexpr int vbr_min = 1012;
constexpr int vbr_min_arrows = 1139;
constexpr int vbr_avg = 1011;
constexpr int vbr_avg_arrows = 1140;
constexpr int vbr_max = 1013;
constexpr int vbr_max_arrows = 1141;
constexpr int quality = 1151;
constexpr int natural = 1077;
constexpr int graphics = 1078;
constexpr int animation = 1079;
constexpr int complexity = 1080;
constexpr int cbr_size = 1210;
constexpr int cbr_size_arrows = 1211;
constexpr int vbr_size = 1212;
constexpr int vbr_size_arrows = 1213;
constexpr int vcd_size = 1215;
constexpr int video_size_unit = 1214;
constexpr int aspect_4_3 = 1143;
constexpr int aspect_16_9 = 1144;
constexpr int aspect_221 = 1145;
constexpr int aspect_square = 1142;
constexpr int qchar_bar = 1161;
constexpr int qchar = 1200;
constexpr int deinterlace = 1188;
constexpr int blanking = 1201;
constexpr int blank_top = 1202;
constexpr int blank_bottom = 1203;
constexpr int blank_left = 1204;
constexpr int blank_right = 1205;
constexpr int blank_top_arrows = 1206;
constexpr int blank_bottom_arrows = 1207;
constexpr int blank_left_arrows = 1208;
constexpr int blank_right_arrows = 1209;
constexpr int advanced = 1014;
constexpr int encode_now = 1074;
constexpr int load = 1182;
constexpr int save = 1218;
constexpr int delete_template = 1065;
}  // namespace job_ids

// What the dialog reaches of the rest of the program: the video trimming dialog, which returns
// nonzero when it changed the job; without it the trim button is greyed. ("Encode Now" runs
// the batch window's encoding run, batch_services().encode_job_run, and is greyed without it.)
struct job_setting_links {
    intptr_t (*trim)(ui::dialog* owner, encode_job* job) = nullptr;
};
void set_job_setting_links(const job_setting_links& links);

// Runs dialog 108 on the job: 1 when the job was updated (in template mode: when its
// `template_action` says what to do with the template), 0 otherwise.
intptr_t run_job_setting_dialog(ui::dialog* owner, encode_job* job);

// Pieces the plug-in's encoder setting dialog shares.

// The flat-part priority that a quality preset gives.
int32_t default_qchar(int32_t complexity, int32_t picture_type);

// The controls of the quality group: the preset's complexity trackbar, and the priority's
// trackbar and edit.
struct quality_ids {
    int complexity;
    int qchar_bar;
    int qchar;
};
// Sets the priority from the preset and shows it.
void apply_default_qchar(ui::dialog& d, const quality_ids& ids, int32_t complexity, int32_t picture_type,
                         int32_t* qchar);
// A trackbar of the group moved: the complexity takes the preset's priority, the priority
// trackbar its own position. True when it was one of them (the setting changed).
bool on_quality_trackbar(ui::dialog& d, const quality_ids& ids, int id, ui::scroll code, int pos,
                         int32_t picture_type, int32_t* complexity, int32_t* qchar);

// The packed time code of four edits (hours, minutes, seconds, frames), each read as a
// decimal number and held at 23, 59, 59 and 29.
uint32_t read_timecode_fields(const ui::dialog& d, const int (&ids)[4]);

// A save-file chooser: the title is string `title_id` (at most 64 characters), the name starts
// from `path` (and is the choice afterwards, at most 259 characters), `filter_index` goes in
// and comes out. `on_type_change` keeps the name's extension in step with the filter.
bool save_file_dialog(ui::dialog* owner, std::string& path, const std::vector<ui::file_filter>& filters,
                      int* filter_index, int title_id, const char* default_extension,
                      std::function<std::string(int, const std::string&)> on_type_change = nullptr);

}  // namespace app_ui
