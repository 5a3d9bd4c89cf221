#pragma once
#include <cstdint>

namespace plat {

// Steady millisecond tick that wraps at 2^32, like the system tick the callers were written for.
uint32_t tick_ms();

// The same clock in milliseconds, without the wrap.
uint64_t steady_ms();

// The processor's time-stamp counter, for the performance summaries.
uint64_t timestamp_counter();

}  // namespace plat
