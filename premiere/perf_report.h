// The performance report after an export: how the final pass's time divides into reading from
// the host, converting RGB to 4:2:2 and the rest (the encoding), from the sums of the frame
// pump (premiere/frame_pump.h). Shown when the registry value "showperf" is nonzero.
#pragma once
#include <cstdint>

namespace prem {

// Control ids of dialog 102: elapsed, frames, seconds of video, reading (seconds, percent),
// conversion (seconds, percent), encoding (seconds, percent).
constexpr int32_t perf_control_ids[9] = {1013, 1012, 1014, 1015, 1017, 1016, 1018, 1019, 1020};

// 23.976, 24, 25, 29.97, 30 for codes 1 to 5; 1e10 for any other code.
double frame_rate_fps(int32_t rate_code);

// The report from the pass's ticks T (time-stamp counter / 16), its milliseconds E, the two
// sums and the delivered pictures. A pass without ticks shows zeros where it would divide.
struct perf_figures_text {
    char control[9][32];  // in the order of perf_control_ids
};
perf_figures_text perf_report_texts(int64_t ticks, uint32_t elapsed_ms, int64_t host_time, int64_t conversion_time,
                                    int32_t delivered, int32_t rate_code);

// 1 when HKEY_CURRENT_USER plugin_key "showperf" is read and nonzero, else 0.
int32_t read_showperf_setting();

// Shows the report of the pass just ended (dialog 102, through the routine the user interface
// installs; without one, or when the routine cannot show a window, in a message box). The
// routine returns false when it showed nothing.
using perf_dialog_routine = bool (*)(const perf_figures_text& texts);
void set_perf_dialog_routine(perf_dialog_routine routine);
perf_dialog_routine perf_dialog();
// The report of the pass just ended (premiere/export_run.cpp).
void show_perf_dialog(int32_t rate_code);

}  // namespace prem
