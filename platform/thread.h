// Threads that start held: created, given a priority and processor, then resumed, as the
// engine creates its workers. Priority and affinity are best effort; the caller may ignore
// their failures (containers and unprivileged users cannot have every processor or a
// raised priority).
#pragma once
#include <cstdint>

#include "platform/event.h"

namespace plat {

struct thread;

using thread_body = unsigned (*)(void* arg);

// Priorities in the values the engine's callers pass (-15 idle .. 15 time critical).
enum thread_priority : int {
    priority_idle = -15,
    priority_lowest = -2,
    priority_below_normal = -1,
    priority_normal = 0,
    priority_above_normal = 1,
    priority_highest = 2,
    priority_time_critical = 15,
};

// Creates a thread that waits before running `body` until `thread_resume`. Null on failure.
thread* thread_create_held(thread_body body, void* arg);

bool thread_resume(thread* t);

// Waits for the thread's end; signalled once it has ended.
wait_result thread_wait(thread* t, uint32_t timeout_ms);

// Result of the body; valid after the thread has ended.
unsigned thread_result(thread* t);

// Releases the handle. A thread that still runs keeps running and frees its own state when
// it ends. A held thread that was never resumed is released and ends without running.
void thread_close(thread* t);

bool thread_set_priority(thread* t, int priority);

// Mask bit 0 is the first processor this process may use, bit 1 the second, and so on.
bool thread_set_affinity(thread* t, uint32_t mask);

void yield();
void sleep_ms(uint32_t ms);

}  // namespace plat
