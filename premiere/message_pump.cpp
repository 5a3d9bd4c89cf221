// The routine that dispatches the host's pending window messages during an export.
#include <atomic>

#include "premiere/frame_pump.h"

namespace prem {

namespace {

std::atomic<message_pump_routine> pump_routine{nullptr};

}  // namespace

void set_message_pump_routine(message_pump_routine routine)
{
    pump_routine.store(routine, std::memory_order_release);
}

void dispatch_messages()
{
    if (const message_pump_routine routine = pump_routine.load(std::memory_order_acquire))
        routine();
}

}  // namespace prem
