#include "platform/clock.h"

#include <x86intrin.h>

#include <chrono>

namespace plat {

uint32_t tick_ms()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t steady_ms()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t timestamp_counter() { return __rdtsc(); }

}  // namespace plat
