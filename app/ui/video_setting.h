// The "Video setting" dialog: the GOP structure, header intervals, GOP flags, half resolution,
// inverse 3:2 pulldown, field order, offset line, intra DC precision, scan order, luminance
// level and the system packet size of one job. One implementation serves both front ends:
// dialog 120 in the program, on a job; dialog 104 in the plug-in, on its settings record, with
// the same controls under their own numbers. Values are clamped as they are typed; the record
// is written only by OK.
#pragma once
#include <cstdint>
#include <string>

#include "platform/ui/dialog.h"
#include "platform/ui/templates.h"

struct encode_job;

namespace app_ui {

constexpr int video_setting_dialog_id = 120;
constexpr int plugin_video_setting_dialog_id = 104;

// The control numbers of one of the two templates. Each edit's arrows are its number + 1000.
struct video_setting_ids {
    int dialog;
    int preview, gop_m, gop_nm, gop_hdr, seq_hdr;
    int seq_endcode, multiangle, all_closed_gop, fix_gop_length, fix_vbv_delay;
    int half_width, half_height, pulldown, letter_box, progressive, top_first, offset_line;
    int dc8, dc9, dc10, zigzag, alternate, lum_16_235, lum_0_255, packet_size;
    // The plug-in greys the half-resolution boxes for Video CD and Super Video CD types only;
    // the program also for DVD compliance and resizing.
    bool plugin;
};
extern const video_setting_ids program_video_setting_ids;
extern const video_setting_ids plugin_video_setting_ids;

// What the dialog edits, as the caller's record holds it; the last three are only read.
struct video_setting_values {
    int32_t gop_m, gop_nm, gop_hdr, seq_hdr;
    int32_t seq_endcode, all_closed_gop, fix_gop_length, fix_vbv_delay;
    int32_t half_width, half_height, pulldown_detect, top_first;
    uint32_t offset_line;
    int32_t lum_level, packet_size;
    uint8_t letter_box, progressive, intra_dc_prec, alternate_scan;
    int32_t video_type, dvd, resize_enable;
};

// Runs the dialog of that id set over `owner` on the values: 1 after OK (the values written),
// 0 after Cancel, Escape or the close box (the values untouched).
intptr_t run_video_setting_dialog(ui::dialog* owner, const video_setting_ids& ids, video_setting_values* values);

// Dialog 120 on a job's video setting block; the job changes only when it returns 1.
intptr_t run_job_video_setting(ui::dialog* owner, encode_job* job);

// The GOP preview: GOPs of k I-picture periods of N/M groups of M pictures, as many as fit in
// 158 characters, each behind a "/".
std::string gop_preview(int32_t m, int32_t nm, int32_t k);

// The dialog's template for an id set, and its registration in English and Japanese (the
// program registers 120 with its resources; the plug-in registers 104 with its own).
ui::dialog_template video_setting_template(const video_setting_ids& ids);
void add_video_setting_dialog(const video_setting_ids& ids);

}  // namespace app_ui
