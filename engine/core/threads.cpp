#include "engine/core/threads.h"

#include "engine/audio/audio_service.h"
#include "engine/core/engine.h"
#include "engine/core/frame_loop.h"
#include "engine/core/log.h"
#include "engine/ratecontrol/rc_service.h"
#include "engine/tam.h"
#include "platform/thread.h"

namespace tam {

plat::critical_section input_lock;
std::atomic<int32_t> end_hook_due{0};

namespace {

constexpr uint32_t poll_ms = 200;

// The hand-over of passes between the call interface and one worker.
struct handshake {
    plat::event* ready = nullptr;    // the worker waits for a pass
    plat::event* go = nullptr;       // take the pass (or quit)
    plat::event* started = nullptr;  // the worker has taken it
    plat::event* done = nullptr;     // the worker has finished it
};

struct worker {
    handshake hs;
    // Pinned pair only: where A and B meet when their threads start and when they quit.
    plat::event* start_arrived = nullptr;
    plat::event* quit_arrived = nullptr;
    plat::thread* thread = nullptr;
};

// 0 worker A, 1 worker B, 2 the single worker.
constexpr int single = 2;
worker workers[3];

// The per-run barrier pairs, one event per worker A and B, indexed by run_point.
constexpr int run_point_count = 5;
plat::event* run_events[run_point_count][2];

// Pinned pair only: set by worker B once per pass when it has left the frame loop (or never
// entered it). Worker A waits for it before it closes the information files B reads from: on
// an error the barriers no longer hold B back, so without it A could unmap them under B.
plat::event* b_loop_left = nullptr;

// One error buffer for worker A and the single worker (never in a pass at the same time), one
// for worker B.
char worker_errbuf[2][32768];

// 1 from workers_release until workers_wait_done has seen the pass end.
std::atomic<int32_t> pass_released{0};

// Tests only: the text a pass_setup fails with.
std::atomic<const char*> injected_setup_failure{nullptr};

// Tests only: called by workers A and B before and after they meet when their threads start.
std::atomic<void (*)(int, bool)> start_meeting_hook{nullptr};

void report(char* errbuf, int place, int index)
{
    engine_error("thri", place, index, errbuf);
}

bool pinned_pair()
{
    return thread_count == 2;
}

// ---- Pass functions ------------------------------------------------------------------------

// Meets the partner at the start or the end of the pass; false, reported, when the barrier
// gives up after an error (the latch then holds the first failure already).
bool meet(int worker, run_point point, char* errbuf)
{
    if (run_barrier(worker, point) != barrier_result::error)
        return true;
    errbuf_set(errbuf, "Worker %c left the barrier at the %s of the pass after an error", worker ? 'B' : 'A',
               point == run_point::pass_begin ? "start" : "end");
    report(errbuf, __LINE__, worker);
    return false;
}

void wait_b_loop_left()
{
    plat::event_wait(b_loop_left, plat::wait_infinite);
    loop.stages_left_1.store(0, std::memory_order_relaxed);
}

int worker_pass_a(char* errbuf)
{
    errbuf[0] = '\0';
    if (!meet(0, run_point::pass_begin, errbuf)) {
        wait_b_loop_left();
        return -1;
    }
    int result = 0;
    if (pass_setup(errbuf) != 0)
        result = -1;
    else
        frame_loop(0, errbuf);
    wait_b_loop_left();
    if (close_info_files(errbuf) != 0)
        result = -1;
    if (!meet(0, run_point::pass_end, errbuf))
        result = -1;
    if (pass_end(errbuf) != 0)
        result = -1;
    host_encoding_stopped();
    return result;
}

int worker_pass_b(char* errbuf)
{
    errbuf[0] = '\0';
    if (!meet(1, run_point::pass_begin, errbuf)) {
        plat::event_set(b_loop_left);
        return -1;
    }
    // Worker A may still be in pass_setup: the first barrier of the frame loop waits for it.
    frame_loop(1, errbuf);
    plat::event_set(b_loop_left);
    return meet(1, run_point::pass_end, errbuf) ? 0 : -1;
}

int worker_pass_single(char* errbuf)
{
    errbuf[0] = '\0';
    int result = 0;
    if (pass_setup(errbuf) != 0)
        result = -1;
    else
        frame_loop(-1, errbuf);
    if (close_info_files(errbuf) != 0)
        result = -1;
    if (pass_end(errbuf) != 0)
        result = -1;
    host_encoding_stopped();
    return result;
}

// ---- Worker threads ------------------------------------------------------------------------

struct worker_kind {
    int slot;   // index into workers
    int index;  // worker index of the pass: 0, 1 or -1
    int (*pass)(char* errbuf);
    char* errbuf;
};

const worker_kind kinds[3] = {
    {0, 0, worker_pass_a, worker_errbuf[0]},
    {1, 1, worker_pass_b, worker_errbuf[1]},
    {single, -1, worker_pass_single, worker_errbuf[0]},
};

unsigned worker_thread(void* arg)
{
    const worker_kind& kind = *static_cast<const worker_kind*>(arg);
    worker& self = workers[kind.slot];
    worker* partner = kind.slot == single ? nullptr : &workers[1 - kind.slot];
    // The pair first meets once its threads have started. This meeting waits for the partner
    // whatever the latch holds: tam_create returns before the threads get here, so a first
    // pass start that fails at once latches an error while one worker may be waiting here and
    // the other not yet arrived. Leaving on that error, the late one would not arrive, and the
    // next start, which clears the latch, would wait for ever for the one still waiting. Both
    // threads are always resumed together, so the partner always comes.
    if (partner) {
        if (const auto hook = start_meeting_hook.load(std::memory_order_acquire))
            hook(kind.index, false);
        plat::event_set(self.start_arrived);
        plat::event_wait(partner->start_arrived, plat::wait_infinite);
        if (const auto hook = start_meeting_hook.load(std::memory_order_acquire))
            hook(kind.index, true);
    }
    for (;;) {
        plat::event_set(self.hs.ready);
        plat::event_wait(self.hs.go, plat::wait_infinite);
        plat::event_set(self.hs.started);
        if (quit_flag.load(std::memory_order_acquire))
            break;
        if (kind.pass(kind.errbuf) < 0)
            report(kind.errbuf, __LINE__, kind.index);
        plat::event_set(self.hs.done);
    }
    if (partner)
        barrier(self.quit_arrived, partner->quit_arrived);
    return 0;
}

bool make_events(plat::event** const* places, int count)
{
    for (int i = 0; i < count; ++i) {
        *places[i] = plat::event_create(false, false);
        if (!*places[i])
            return false;
    }
    return true;
}

void close_event(plat::event*& e)
{
    plat::event_destroy(e);
    e = nullptr;
}

void close_worker_events(worker& w)
{
    close_event(w.hs.ready);
    close_event(w.hs.go);
    close_event(w.hs.started);
    close_event(w.hs.done);
    close_event(w.start_arrived);
    close_event(w.quit_arrived);
}

bool make_worker_events(worker& w, bool pinned)
{
    plat::event** places[] = {&w.hs.ready, &w.hs.go, &w.hs.started, &w.hs.done, &w.start_arrived, &w.quit_arrived};
    return make_events(places, pinned ? 6 : 4);
}

// Waits for the ready events of the given workers (one wait for all), sets their go events
// and waits for their started events.
void release(const int* slots, int count)
{
    plat::event* ready[2];
    plat::event* started[2];
    for (int i = 0; i < count; ++i) {
        ready[i] = workers[slots[i]].hs.ready;
        started[i] = workers[slots[i]].hs.started;
    }
    plat::event_wait_all(ready, count, plat::wait_infinite);
    for (int i = 0; i < count; ++i)
        plat::event_set(workers[slots[i]].hs.go);
    plat::event_wait_all(started, count, plat::wait_infinite);
}

constexpr int pair_slots[2] = {0, 1};
constexpr int single_slot[1] = {single};

// Releases the given workers with quit_flag set, joins them, then closes their handles and
// events. Workers that were never started are only closed.
void end_workers(const int* slots, int count)
{
    bool running = true;
    for (int i = 0; i < count; ++i)
        running = running && workers[slots[i]].thread;
    if (running) {
        release(slots, count);
        for (int i = 0; i < count; ++i)
            plat::thread_wait(workers[slots[i]].thread, plat::wait_infinite);
    }
    for (int i = 0; i < count; ++i) {
        worker& w = workers[slots[i]];
        // Joined (or never resumed): the handle goes with it.
        plat::thread_close(w.thread);
        w.thread = nullptr;
        close_worker_events(w);
    }
}

void close_run_events()
{
    for (auto& pair : run_events)
        for (auto& e : pair)
            close_event(e);
    close_event(b_loop_left);
}

// Creates a held worker thread with its priority (and processor when mask is nonzero).
// Priority and affinity are best effort: a system may refuse either, and the pass runs all the
// same.
bool start_worker(int slot, int priority, uint32_t mask)
{
    worker& w = workers[slot];
    w.thread = plat::thread_create_held(worker_thread, const_cast<worker_kind*>(&kinds[slot]));
    if (!w.thread)
        return false;
    if (mask)
        plat::thread_set_affinity(w.thread, mask);
    plat::thread_set_priority(w.thread, priority);
    return true;
}

}  // namespace

// ---- Threads of the engine -------------------------------------------------------------------

int threads_create(char* errbuf, int video_priority, int audio_priority)
{
    quit_flag.store(0);
    pass_released.store(0);
    end_hook_due.store(0);
    // A new engine starts with a clear latch: nothing an earlier engine's last pass left may
    // stop its workers' meetings.
    engine_error_reset();

    bool ok = true;
    for (auto& pair : run_events) {
        plat::event** places[] = {&pair[0], &pair[1]};
        ok = ok && make_events(places, 2);
    }
    if (ok && pinned_pair()) {
        plat::event** left[] = {&b_loop_left};
        ok = make_events(left, 1) && make_worker_events(workers[0], true) && make_worker_events(workers[1], true) &&
             start_worker(0, video_priority, 2) && start_worker(1, video_priority, 1);
        if (ok) {
            plat::thread_resume(workers[0].thread);
            plat::thread_resume(workers[1].thread);
        }
    }
    if (ok) {
        ok = make_worker_events(workers[single], false) && start_worker(single, video_priority, 0);
        if (ok)
            plat::thread_resume(workers[single].thread);
    }
    if (!ok) {
        errbuf_set(errbuf, "The engine's worker threads could not be created");
        threads_destroy(nullptr);
        return -1;
    }
    audio_thread_start(audio_priority);
    return 0;
}

void threads_destroy(char*)
{
    quit_flag.store(1, std::memory_order_release);
    if (workers[0].hs.ready || workers[0].thread)
        end_workers(pair_slots, 2);
    end_workers(single_slot, 1);
    close_run_events();
    audio_thread_stop();
    pass_released.store(0);
}

void run_events_reset()
{
    for (auto& pair : run_events)
        for (plat::event* e : pair)
            plat::event_reset(e);
}

int pass_start(char* errbuf)
{
    if (host_audio_reset(errbuf) != 0) {
        report(errbuf, __LINE__, -1);
        return -1;
    }
    end_hook_due.store(1, std::memory_order_release);
    return 0;
}

int workers_release(char*)
{
    if (pinned_pair())
        release(pair_slots, 2);
    else
        release(single_slot, 1);
    pass_released.store(1, std::memory_order_release);
    return 0;
}

void workers_wait_done()
{
    run_flag.store(0, std::memory_order_release);
    // A done event is only ever set for a pass that was handed over; without one the wait
    // would never end.
    if (!pass_released.exchange(0, std::memory_order_acq_rel))
        return;
    if (pinned_pair()) {
        plat::event* done[2] = {workers[0].hs.done, workers[1].hs.done};
        plat::event_wait_all(done, 2, plat::wait_infinite);
    } else {
        plat::event_wait(workers[single].hs.done, plat::wait_infinite);
    }
}

// ---- Barriers ------------------------------------------------------------------------------

namespace {

// The error count is tested before the abort flag, here and after every wait.
bool stop_waiting(barrier_result* result)
{
    if (error_count.load(std::memory_order_acquire) != 0) {
        *result = barrier_result::error;
        return true;
    }
    if (abort_flag.load(std::memory_order_acquire) != 0) {
        *result = barrier_result::abort;
        return true;
    }
    return false;
}

}  // namespace

barrier_result barrier(plat::event* own, plat::event* other)
{
    barrier_result result;
    if (stop_waiting(&result))
        return result;
    plat::wait_result w;
    if (nt_platform) {
        w = plat::event_signal_and_wait(own, other, poll_ms);
    } else {
        plat::event_set(own);
        w = plat::event_wait(other, poll_ms);
    }
    for (;;) {
        if (stop_waiting(&result))
            return result;
        if (w == plat::wait_result::signalled)
            return barrier_result::passed;
        if (w != plat::wait_result::timeout)
            return barrier_result::error;
        w = plat::event_wait(other, poll_ms);
    }
}

barrier_result run_barrier(int worker, run_point point)
{
    plat::event* const* pair = run_events[static_cast<int>(point)];
    return barrier(pair[worker], pair[1 - worker]);
}

void run_barrier_arrive(int worker, run_point point)
{
    plat::event_set(run_events[static_cast<int>(point)][worker]);
}

// ---- Steps before and after the frame loop ---------------------------------------------------

int pass_setup(char* errbuf)
{
    frame_loop_reset();

    if (const char* injected = injected_setup_failure.load(std::memory_order_acquire)) {
        errbuf_set(errbuf, "%s", injected);
        report(errbuf, __LINE__, 0);
        return -1;
    }

    const tam_params& p = engine_params();
    if (p.xe_vinfo_on) {
        int rc;
        if (p.ve_exec_mode == VE_EXEC_MODE_VBR || p.ve_exec_mode == VE_EXEC_MODE_MPC) {
            rc = vinfo_set_source(errbuf, p.xe_source_name_ptr ? p.xe_source_name_ptr : "");
        } else {
            int created = 0;
            rc = vinfo_open(errbuf, nullptr, p.xe_vinfo_name, 1, &created, 0);
        }
        if (rc != 0) {
            report(errbuf, __LINE__, 0);
            return -1;
        }
    }
    if (p.xe_i32info_on && i32info_create(errbuf, p.xe_i32info_name) != 0) {
        report(errbuf, __LINE__, 0);
        return -1;
    }
    return 0;
}

int close_info_files(char* errbuf)
{
    const tam_params& p = engine_params();
    int result = 0;
    if (p.xe_vinfo_on && vinfo_close(errbuf) != 0) {
        report(errbuf, __LINE__, 0);
        result = -1;
    }
    if (p.xe_i32info_on && i32info_close(errbuf) != 0) {
        report(errbuf, __LINE__, 0);
        result = -1;
    }
    return result;
}

int pass_end(char* errbuf)
{
    if (!end_hook_due.load(std::memory_order_acquire))
        return 0;
    int result = 0;
    if (host_end_hook(errbuf) != 0) {
        report(errbuf, __LINE__, 0);
        result = -1;
    }
    end_hook_due.store(0, std::memory_order_release);
    return result;
}

void threads_inject_pass_setup_failure(const char* text)
{
    injected_setup_failure.store(text, std::memory_order_release);
}

void threads_inject_start_meeting(void (*hook)(int worker, bool met))
{
    start_meeting_hook.store(hook, std::memory_order_release);
}

}  // namespace tam
