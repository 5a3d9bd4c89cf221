#include "platform/event.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <new>

#include "platform/error.h"

namespace plat {

struct event {
    bool manual_reset;
    bool set;
};

namespace {

// A thread blocked in one of the waits. A waiter is released at the moment its condition
// becomes true, by the thread that sets the event, and the auto-reset events it waited for
// are consumed right then: a second set that follows before the released thread runs is a
// new signal, never merged with the first one. Each waiter sleeps on its own condition, so a
// set wakes only the threads it releases.
struct waiter {
    event* const* events;
    int count;
    bool all;
    bool released = false;
    int index = -1;
    std::condition_variable wake;
};

struct registry {
    std::mutex lock;
    std::list<waiter*> waiting;  // oldest first
};

registry& reg()
{
    static registry r;
    return r;
}

// Releases `w` when its condition holds now, consuming what it waited for.
bool try_release(waiter& w)
{
    if (w.all) {
        for (int i = 0; i < w.count; ++i)
            if (!w.events[i]->set)
                return false;
        for (int i = 0; i < w.count; ++i)
            if (!w.events[i]->manual_reset)
                w.events[i]->set = false;
        w.index = 0;
    } else {
        int found = -1;
        for (int i = 0; i < w.count && found < 0; ++i)
            if (w.events[i]->set)
                found = i;
        if (found < 0)
            return false;
        if (!w.events[found]->manual_reset)
            w.events[found]->set = false;
        w.index = found;
    }
    w.released = true;
    return true;
}

// Sets `e` under the registry lock and hands it to the waiters that it completes.
void set_locked(registry& r, event* e)
{
    e->set = true;
    for (auto it = r.waiting.begin(); it != r.waiting.end() && e->set;) {
        waiter& w = **it;
        bool involved = false;
        for (int i = 0; i < w.count; ++i)
            involved |= w.events[i] == e;
        if (involved && try_release(w)) {
            it = r.waiting.erase(it);
            // Under the lock: the waiter returns, and its condition ends, only after it.
            w.wake.notify_one();
        } else {
            ++it;
        }
    }
}

wait_result wait_locked(registry& r, std::unique_lock<std::mutex>& held, event* const* events, int count, bool all,
                        uint32_t timeout_ms, int* index)
{
    waiter w{events, count, all, false, -1, {}};
    if (try_release(w)) {
        if (index)
            *index = w.index;
        return wait_result::signalled;
    }
    if (timeout_ms == 0)
        return wait_result::timeout;
    r.waiting.push_back(&w);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!w.released) {
        if (timeout_ms == wait_infinite) {
            w.wake.wait(held);
        } else if (w.wake.wait_until(held, deadline) == std::cv_status::timeout && !w.released) {
            r.waiting.remove(&w);
            return wait_result::timeout;
        }
    }
    if (index)
        *index = w.index;
    return wait_result::signalled;
}

bool valid(event* const* events, int count)
{
    if (!events || count <= 0)
        return false;
    for (int i = 0; i < count; ++i)
        if (!events[i])
            return false;
    return true;
}

}  // namespace

event* event_create(bool manual_reset, bool initially_set)
{
    event* e = new (std::nothrow) event{manual_reset, initially_set};
    if (!e)
        set_last_error(ENOMEM);
    return e;
}

void event_destroy(event* e) { delete e; }

bool event_set(event* e)
{
    if (!e) {
        set_last_error(EINVAL);
        return false;
    }
    registry& r = reg();
    std::lock_guard<std::mutex> held(r.lock);
    set_locked(r, e);
    return true;
}

bool event_reset(event* e)
{
    if (!e) {
        set_last_error(EINVAL);
        return false;
    }
    std::lock_guard<std::mutex> held(reg().lock);
    e->set = false;
    return true;
}

wait_result event_wait(event* e, uint32_t timeout_ms)
{
    return event_wait_all(&e, 1, timeout_ms);
}

wait_result event_wait_all(event* const* events, int count, uint32_t timeout_ms)
{
    if (!valid(events, count)) {
        set_last_error(EINVAL);
        return wait_result::failed;
    }
    registry& r = reg();
    std::unique_lock<std::mutex> held(r.lock);
    return wait_locked(r, held, events, count, true, timeout_ms, nullptr);
}

wait_result event_wait_any(event* const* events, int count, uint32_t timeout_ms, int* index)
{
    if (!valid(events, count)) {
        set_last_error(EINVAL);
        return wait_result::failed;
    }
    registry& r = reg();
    std::unique_lock<std::mutex> held(r.lock);
    return wait_locked(r, held, events, count, false, timeout_ms, index);
}

wait_result event_signal_and_wait(event* to_signal, event* to_wait, uint32_t timeout_ms)
{
    if (!to_signal || !to_wait) {
        set_last_error(EINVAL);
        return wait_result::failed;
    }
    registry& r = reg();
    std::unique_lock<std::mutex> held(r.lock);
    set_locked(r, to_signal);
    return wait_locked(r, held, &to_wait, 1, true, timeout_ms, nullptr);
}

}  // namespace plat
