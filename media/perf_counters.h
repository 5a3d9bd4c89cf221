// Where the time of an encoding pass goes: the producer's steps (reading, decoding, resizing,
// deinterlacing and blanking, RGB to YUY2 conversion) each add their time-stamp counter ticks
// to one sum, and the frame fetchers count the pictures they deliver. The encoding thread
// resets them when a pass's reader loop starts; the batch encoder reports them when it ends
// (app/perf_report.h). Additions come from the encoding thread and the engine's audio thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace media {

// A tick: the processor's time-stamp counter shifted right by 4 bits. A timed step costs two
// readings and one addition.
inline int64_t perf_tick() { return static_cast<int64_t>(plat::timestamp_counter() >> 4); }

enum perf_sum : int {
    perf_file_reading,
    perf_decoding,
    perf_resizing,
    perf_deinterlace_blanking,
    perf_rgb_to_yuy2,
    perf_sum_count,
};

struct perf_counters {
    std::atomic<int32_t> fetched_frames{0};
    std::atomic<int64_t> sums[perf_sum_count] = {};
    uint32_t start_ms = 0;   // the millisecond tick at the reset
    int64_t start_tick = 0;  // perf_tick() at the reset
};

extern perf_counters perf;

// Adds the ticks since `started` (a perf_tick() reading) to a sum.
inline void perf_add(perf_sum sum, int64_t started)
{
    perf.sums[sum].fetch_add(perf_tick() - started, std::memory_order_relaxed);
}

inline void perf_count_frame() { perf.fetched_frames.fetch_add(1, std::memory_order_relaxed); }

// Zero counts and sums, and the start of the pass's clocks.
void perf_counters_reset();

}  // namespace media
