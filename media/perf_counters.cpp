#include "media/perf_counters.h"

namespace media {

perf_counters perf;

void perf_counters_reset()
{
    perf.fetched_frames.store(0, std::memory_order_relaxed);
    for (std::atomic<int64_t>& sum : perf.sums)
        sum.store(0, std::memory_order_relaxed);
    perf.start_ms = plat::tick_ms();
    perf.start_tick = perf_tick();
}

}  // namespace media
