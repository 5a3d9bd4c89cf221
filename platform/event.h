// Events with the semantics the engine's hand-overs rely on: a set with no waiter stays
// latched; a satisfied wait on an auto-reset event consumes the signal, so every arrival
// is seen by exactly one wait; manual-reset events stay set until reset.
#pragma once
#include <cstdint>

namespace plat {

struct event;

constexpr uint32_t wait_infinite = 0xFFFFFFFFu;

enum class wait_result { signalled, timeout, failed };

// Returns null (and sets the last error) when the event cannot be made.
event* event_create(bool manual_reset, bool initially_set);
void event_destroy(event* e);

bool event_set(event* e);
bool event_reset(event* e);

// Waits up to timeout_ms milliseconds (wait_infinite: without limit). A null event fails.
wait_result event_wait(event* e, uint32_t timeout_ms);

// Waits until every event is set at the same time; the auto-reset ones are consumed together.
wait_result event_wait_all(event* const* events, int count, uint32_t timeout_ms);

// Waits until any event is set; *index receives the lowest set index, and only that event
// is consumed.
wait_result event_wait_any(event* const* events, int count, uint32_t timeout_ms, int* index);

// Sets `to_signal` and starts waiting for `to_wait` as one step: no other thread can see the
// signal before this thread is waiting.
wait_result event_signal_and_wait(event* to_signal, event* to_wait, uint32_t timeout_ms);

}  // namespace plat
