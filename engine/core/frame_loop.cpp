// The frame loop as far as the engine's stages exist: the cycle's shape with its barriers and
// scheduling turn, and the input of source frames, each given back as soon as it has been
// taken. No picture is analysed or coded yet, so a pass writes nothing to its output; it ends
// when the host stops it, when the source ends or reaches the end of the time-code range, or
// on the first failure of a hook.
#include "engine/core/frame_loop.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/threads.h"
#include "engine/ratecontrol/rc_service.h"
#include "engine/tam.h"

namespace tam {

namespace {

// Shared by the two workers: the input under input_lock, the rest written by the worker whose
// turn it is between two barriers.
std::atomic<int32_t> input_count{0};    // number of the next source frame
std::atomic<int32_t> input_ended{0};    // the source has reported its end
std::atomic<int32_t> continue_flag{1};  // the scheduling step's copy of run_flag
std::atomic<int32_t> sched_parity{0};   // picks the worker that schedules a cycle

void report(char* errbuf, int place, int worker)
{
    engine_error("thri", place, worker, errbuf);
}

// Takes the next source frame and gives it back. 0, or -1 reported.
int input_stage(int worker, char* errbuf)
{
    std::unique_lock<plat::critical_section> held(input_lock, std::defer_lock);
    if (worker >= 0)
        held.lock();
    if (input_ended.load(std::memory_order_acquire))
        return 0;
    const int32_t n = input_count.fetch_add(1, std::memory_order_acq_rel);
    void* picture = nullptr;
    uint32_t timecode = 0;
    int32_t flags = 0;
    const int32_t rc = host_get_frame(errbuf, host_ctx, n, &picture, &timecode, &flags);
    if (rc > 0) {
        input_ended.store(1, std::memory_order_release);
        return 0;
    }
    if (rc < 0 || host_release_frame(errbuf, n, picture) != 0) {
        if (held.owns_lock())
            held.unlock();
        report(errbuf, __LINE__, worker);
        return -1;
    }
    const tam_params& p = engine_params();
    const bool range_ended = p.ve_tc_end_on && timecode != 0 && timecode >= p.ve_tc_end;
    if (range_ended)
        input_ended.store(1, std::memory_order_release);
    if (held.owns_lock())
        held.unlock();
    if (n == 0 && !range_ended)
        host_encoding_started();
    return 0;
}

// Decides whether the loop goes on. At the end of the source the other worker's barriers are
// told not to wait.
void schedule_step()
{
    continue_flag.store(run_flag.load(std::memory_order_acquire), std::memory_order_release);
    if (continue_flag.load(std::memory_order_relaxed) && input_ended.load(std::memory_order_acquire)) {
        continue_flag.store(0, std::memory_order_release);
        engine_abort();
    }
}

}  // namespace

void frame_loop_reset()
{
    input_count.store(0);
    input_ended.store(0);
    continue_flag.store(1);
    sched_parity.store(0);
}

int frame_loop(int worker, char* errbuf)
{
    const bool pair = worker >= 0;
    if (worker <= 0) {
        rate_control_init();
        host_loop_hook();
    }

    if (!pair || run_barrier(worker, run_point::loop_begin) != barrier_result::error) {
        for (;;) {
            if (input_stage(worker, errbuf) != 0)
                break;
            if (pair) {
                // The second worker to arrive schedules; both then meet.
                if (sched_parity.fetch_add(1, std::memory_order_acq_rel) % 2 == 1)
                    schedule_step();
                if (run_barrier(worker, run_point::stage) == barrier_result::error)
                    break;
            } else {
                schedule_step();
            }
            if (!continue_flag.load(std::memory_order_acquire))
                break;
        }
    }

    // Exit path: worker 0 and the single worker end the pass (nothing is delivered yet), then
    // the pair meets once more.
    if (pair)
        run_barrier(worker, run_point::loop_end);
    return 0;
}

}  // namespace tam
