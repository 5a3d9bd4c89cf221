/*
 * Runs each held thread's body on a std::thread that waits on a gate event until resumed. The
 * handle and the running thread share one thread_state, so either may let go first. thread_resume
 * sets run before opening the gate, while thread_close opens it without setting run, so a thread
 * never resumed ends without calling its body. thread_wait joins once the finished event is set.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <thread>

#include "platform/error.h"

namespace plat {

namespace {

// Shared between the handle and the running thread; whichever lets go last frees it.
struct thread_state {
    thread_body body = nullptr;
    void* arg = nullptr;
    event* gate = nullptr;      // manual reset: opened once by resume (or by close)
    event* finished = nullptr;  // manual reset: set when the body has returned
    std::atomic<bool> run{false};
    std::atomic<pid_t> tid{0};
    std::atomic<unsigned> result{0};
    ~thread_state()
    {
        event_destroy(gate);
        event_destroy(finished);
    }
};

// Takes the state by shared_ptr copy, so the state outlives a handle that thread_close has
// deleted. The tid is stored before the wait so that a held thread's priority can already be set.
void run_thread(std::shared_ptr<thread_state> s)
{
    s->tid.store(static_cast<pid_t>(gettid()), std::memory_order_release);
    event_wait(s->gate, wait_infinite);
    if (s->run.load(std::memory_order_acquire))
        s->result.store(s->body(s->arg), std::memory_order_release);
    event_set(s->finished);
}

// Spins until the new thread has stored its id; the thread does that before its first wait, so
// this ends even for a thread never resumed.
pid_t wait_tid(thread_state& s)
{
    pid_t tid;
    while ((tid = s.tid.load(std::memory_order_acquire)) == 0)
        std::this_thread::yield();
    return tid;
}

}  // namespace

struct thread {
    std::shared_ptr<thread_state> state;
    std::thread os;
};

thread* thread_create_held(thread_body body, void* arg)
{
    if (!body) {
        set_last_error(EINVAL);
        return nullptr;
    }
    auto s = std::make_shared<thread_state>();
    s->body = body;
    s->arg = arg;
    s->gate = event_create(true, false);
    s->finished = event_create(true, false);
    if (!s->gate || !s->finished) {
        set_last_error(ENOMEM);
        return nullptr;
    }
    thread* t = new (std::nothrow) thread;
    if (!t) {
        set_last_error(ENOMEM);
        return nullptr;
    }
    t->state = s;
    try {
        t->os = std::thread(run_thread, s);
    } catch (const std::system_error& e) {
        set_last_error(e.code().value());
        delete t;
        return nullptr;
    }
    return t;
}

bool thread_resume(thread* t)
{
    if (!t) {
        set_last_error(EINVAL);
        return false;
    }
    // run is stored with release order before the gate opens, so the thread that passes the gate
    // sees it and runs the body.
    t->state->run.store(true, std::memory_order_release);
    return event_set(t->state->gate);
}

wait_result thread_wait(thread* t, uint32_t timeout_ms)
{
    if (!t) {
        set_last_error(EINVAL);
        return wait_result::failed;
    }
    const wait_result r = event_wait(t->state->finished, timeout_ms);
    // Only a signalled wait joins; joinable keeps a later wait from joining twice.
    if (r == wait_result::signalled && t->os.joinable())
        t->os.join();
    return r;
}

unsigned thread_result(thread* t)
{
    return t ? t->state->result.load(std::memory_order_acquire) : 0;
}

void thread_close(thread* t)
{
    if (!t)
        return;
    if (t->os.joinable()) {
        // A thread that was never resumed is let go without running its body.
        event_set(t->state->gate);
        t->os.detach();
    }
    delete t;
}

bool thread_set_priority(thread* t, int priority)
{
    if (!t) {
        set_last_error(EINVAL);
        return false;
    }
    int nice_value;
    if (priority <= priority_idle)
        nice_value = 19;
    else if (priority >= priority_time_critical)
        nice_value = -20;
    else
        nice_value = -5 * priority;  // -2..2 -> 10..-10
    // On Linux, setpriority with PRIO_PROCESS and a thread id changes only that thread, which is
    // why the kernel id is needed.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(wait_tid(*t->state)), nice_value) != 0) {
        set_last_error(errno);
        return false;
    }
    return true;
}

bool thread_set_affinity(thread* t, uint32_t mask)
{
    if (!t || mask == 0) {
        set_last_error(EINVAL);
        return false;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        set_last_error(errno);
        return false;
    }
    cpu_set_t wanted;
    CPU_ZERO(&wanted);
    // Bit n of mask picks the nth processor of the process's allowed set, not processor n: with
    // allowed CPUs 2 and 5, mask 0b10 picks CPU 5. Only the first 32 allowed processors can be
    // named.
    int nth = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && nth < 32; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        if (mask & (1u << nth))
            CPU_SET(cpu, &wanted);
        ++nth;
    }
    // A mask whose bits all lie beyond the allowed processors selects none and fails here.
    if (CPU_COUNT(&wanted) == 0) {
        set_last_error(EINVAL);
        return false;
    }
    const int rc = pthread_setaffinity_np(t->os.native_handle(), sizeof wanted, &wanted);
    if (rc != 0) {
        set_last_error(rc);
        return false;
    }
    return true;
}

void yield() { std::this_thread::yield(); }

void sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace plat
