// The performance report of an encoding pass, written to the log when its reader loop ends:
// the source and elapsed seconds, and how the pass's time divides into the producer's steps
// (media/perf_counters.h) and the encoding itself (the rest).
#pragma once
#include <cstdint>

#include "media/perf_counters.h"

// What one report shows: the ticks of the whole pass and of each step, the elapsed wall-clock
// milliseconds and the pictures fetched.
struct perf_figures {
    int64_t total_ticks;
    int64_t step_ticks[media::perf_sum_count];  // in the order of perf_sum
    uint32_t elapsed_ms;
    int32_t fetched_frames;
};

// The figures of the pass so far, from the counters and the clocks now.
perf_figures perf_figures_now();

// Writes the report of the figures with log_printf; the source seconds count the fetched frames
// at the output frame-rate code. A zero duration or rate gives 0 where it would divide.
void perf_report_figures(const perf_figures& figures, int32_t frame_rate_code);

// perf_report_figures of perf_figures_now.
void perf_report(int32_t frame_rate_code);
