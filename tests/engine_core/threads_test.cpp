// The engine's threads and passes: hand-over between host and workers, the pinned pair's
// barriers, the steps before and after the frame loop, stop and stop-sync, and the host hooks'
// contracts, with one and with two workers.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/threads.h"
#include "engine/tam.h"
#include "platform/cpu.h"
#include "platform/event.h"
#include "tests/support/engine_test_host.h"

namespace {

using clock_type = std::chrono::steady_clock;
using test_host::error_text;

int task_count()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The engine on a processor with two cores, created with one or two workers.
class Pass : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        plat::cpu_set_override(&cpu_);
        params_ = std::make_unique<tam_params>();
        tam_params_default(params_.get());
    }

    void TearDown() override
    {
        tam::threads_inject_pass_setup_failure(nullptr);
        tam_terminate(msg_.start(""));
        tam::threads_inject_start_meeting(nullptr);
        plat::cpu_set_override(nullptr);
    }

    int workers() const { return GetParam(); }

    void create()
    {
        ASSERT_EQ(tam_create(msg_.start("tam_create() failed: "), workers(), 1, 0, 0), 0) << msg_.text;
        ASSERT_EQ(tam::thread_count, workers());
    }

    // Prepares and starts a pass over the scripted source.
    void start(const test_host::script& s)
    {
        test_host::reset(s);
        ASSERT_EQ(tam_encoding_init(msg_.start("tam_encoding_init() failed: "), params_.get(), nullptr,
                                    reinterpret_cast<fexp_writer*>(this), nullptr),
                  0)
            << msg_.text;
        ASSERT_EQ(tam_encoding_start(msg_.start("tam_encoding_start() failed: ")), 0) << msg_.text;
    }

    // The host's end of a pass that has signalled its end.
    void finish()
    {
        // Generous: the passes code real pictures, also under the thread sanitizer on a busy machine.
        ASSERT_TRUE(test_host::wait_stopped(1, 120000));
        EXPECT_EQ(tam_encoding_stop(msg_.start("")), 0);
        EXPECT_EQ(tam_encoding_stop_sync(msg_.start("")), 0);
    }

    const plat::cpu_facts cpu_{true, true, 2, true};
    std::unique_ptr<tam_params> params_;
    tam_errbuf msg_;
};

TEST_P(Pass, EmptyPassesRepeatedLeaveNoThreadOrMemoryBehind)
{
    // Warm-up: the stores and the first thread stacks exist from here on.
    create();
    start({});
    finish();
    tam_terminate(msg_.start(""));

    const int tasks = task_count();
    const size_t heap = mallinfo2().uordblks;
#ifdef TAM_SANITIZER_BUILD
    const int cycles = 50;
#else
    const int cycles = 200;
#endif
    for (int i = 0; i < cycles; ++i) {
        create();
        // Mostly passes that the host stops before a picture arrives; now and then one whose
        // source is empty (with two workers its end costs one barrier poll).
        const bool source_ends = i % 100 == 0;
        test_host::script s;
        s.hold = !source_ends;
        start(s);
        if (source_ends) {
            finish();
        } else {
            EXPECT_EQ(tam_encoding_stop(msg_.start("")), 0);
            test_host::release_held();
            EXPECT_EQ(tam_encoding_stop_sync(msg_.start("")), 0);
        }
        const test_host::counts c = test_host::snapshot();
        ASSERT_EQ(c.stopped, 1) << "cycle " << i;
        ASSERT_EQ(c.end_hook, 1);
        ASSERT_EQ(c.loop_hook, 1);
        ASSERT_EQ(c.audio_reset, 1);
        // A stopped pass may keep the frame each worker was given last; the host takes them
        // back.
        ASSERT_LE(test_host::outstanding(), workers());
        ASSERT_EQ(test_host::bad_releases(), 0);
        ASSERT_EQ(tam_error_count(), 0) << error_text();
        ASSERT_EQ(tam_terminate(msg_.start("")), 0);
    }
    EXPECT_EQ(task_count(), tasks);
    EXPECT_LT(mallinfo2().uordblks, heap + 64 * 1024);
}

TEST_P(Pass, FramesAreTakenInOrderAndAllGivenBack)
{
    create();
    for (int pass = 0; pass < 3; ++pass) {
        test_host::script s;
        s.frames = 25;
        start(s);
        finish();
        const test_host::counts c = test_host::snapshot();
        EXPECT_EQ(c.started, 1);
        EXPECT_EQ(c.stopped, 1);
        EXPECT_EQ(c.end_hook, 1);
        EXPECT_EQ(c.release_frame, 25);
        EXPECT_EQ(test_host::outstanding(), 0);
        // Pictures are coded, and their frames given back, in coding order.
        std::vector<int> order = test_host::released();
        std::sort(order.begin(), order.end());
        for (int i = 0; i < int(order.size()); ++i)
            ASSERT_EQ(order[i], i);
        EXPECT_EQ(tam_error_count(), 0) << error_text();
    }
}

TEST_P(Pass, EndOfTheTimeCodeRangeEndsThePass)
{
    create();
    params_->ve_tc_end_on = 1;
    params_->ve_tc_end = 12;  // the test source's time codes count frames
    test_host::script s;
    s.frames = -1;
    start(s);
    finish();
    // The frame at the end time code is taken and found beyond the range; it is not coded, so
    // the host takes it back with its slots.
    EXPECT_EQ(test_host::snapshot().release_frame, 12);
    EXPECT_EQ(test_host::outstanding(), 1);
    EXPECT_EQ(tam_error_count(), 0) << error_text();
}

TEST_P(Pass, FailedPassSetupStillEndsThePassInOrder)
{
    create();
    const char text[] = "*** CreateFile() failed ***\nthe video information file cannot be created";
    tam::threads_inject_pass_setup_failure(text);
    test_host::script s;
    s.frames = 10;
    start(s);
    finish();
    const test_host::counts c = test_host::snapshot();
    EXPECT_EQ(c.end_hook, 1);
    EXPECT_EQ(c.stopped, 1);
    EXPECT_EQ(c.get_frame, 0);  // the frame loop was skipped
    EXPECT_GE(tam_error_count(), 1);
    EXPECT_EQ(error_text(), text);

    // The next pass runs normally.
    tam::threads_inject_pass_setup_failure(nullptr);
    start(s);
    finish();
    EXPECT_EQ(tam_error_count(), 0) << error_text();
    EXPECT_EQ(test_host::snapshot().release_frame, 10);
}

TEST_P(Pass, StopWhileAFrameIsAwaitedThenSlotsReleased)
{
    create();
    test_host::script s;
    s.hold = true;  // the host has no frame ready
    start(s);
    ASSERT_TRUE(test_host::wait_frame_request(5000));
    EXPECT_EQ(tam_encoding_stop(msg_.start("")), 0);
    EXPECT_EQ(test_host::snapshot().stopped, 0);
    // The host marks its slots as having no picture, then waits for the workers.
    test_host::release_held();
    EXPECT_EQ(tam_encoding_stop_sync(msg_.start("")), 0);
    const test_host::counts c = test_host::snapshot();
    EXPECT_EQ(c.stopped, 1);
    EXPECT_EQ(c.end_hook, 1);
    EXPECT_LE(test_host::outstanding(), workers());
    EXPECT_EQ(tam_error_count(), 0) << error_text();
}

TEST_P(Pass, StopSyncWhileFramesFlow)
{
    create();
    test_host::script s;
    s.frames = -1;  // a source without end
    start(s);
    while (test_host::snapshot().release_frame < 50)
        std::this_thread::yield();
    EXPECT_EQ(tam_encoding_stop_sync(msg_.start("")), 0);
    EXPECT_EQ(test_host::snapshot().stopped, 1);
    // Only the pictures in flight keep their frames: those input and analysed ahead of coding.
    EXPECT_LE(test_host::outstanding(), test_host::pipeline_frames);
    EXPECT_EQ(test_host::bad_releases(), 0);
    EXPECT_EQ(tam_error_count(), 0) << error_text();
    // A second wait has no pass to wait for.
    EXPECT_EQ(tam_encoding_stop_sync(msg_.start("")), 0);
}

TEST_P(Pass, FailedAudioResetFailsTheStartAndReleasesNoWorker)
{
    create();
    test_host::script s;
    s.audio_reset_result = -1;
    test_host::reset(s);
    ASSERT_EQ(tam_encoding_init(msg_.start(""), params_.get(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(tam_encoding_start(msg_.start("tam_encoding_start() failed: ")), -1);
    EXPECT_EQ(std::string(msg_.text), "tam_encoding_start() failed: " + s.audio_reset_text);
    EXPECT_EQ(tam_error_count(), 2);
    EXPECT_EQ(error_text(), s.audio_reset_text);
    // The host's usual stop sequence returns; the pass never ran.
    EXPECT_EQ(tam_encoding_stop(msg_.start("")), 0);
    EXPECT_EQ(tam_encoding_stop_sync(msg_.start("")), 0);
    const test_host::counts c = test_host::snapshot();
    EXPECT_EQ(c.stopped, 0);
    EXPECT_EQ(c.end_hook, 0);

    s.audio_reset_result = 0;
    start(s);
    finish();
    EXPECT_EQ(test_host::snapshot().stopped, 1);
}

// Where workers A and B are in their meeting at the start of their threads; worker B is held
// before it until the test lets it go.
struct start_meeting_watch {
    std::mutex lock;
    std::condition_variable changed;
    bool came[2] = {false, false};
    bool left[2] = {false, false};
    bool b_may_come = false;

    bool wait(bool (&flags)[2], int worker)
    {
        std::unique_lock<std::mutex> held(lock);
        return changed.wait_for(held, std::chrono::seconds(60), [&] { return flags[worker]; });
    }
    void let_b_come()
    {
        std::lock_guard<std::mutex> held(lock);
        b_may_come = true;
        changed.notify_all();
    }
};
start_meeting_watch* start_watch = nullptr;

void watch_start_meeting(int worker, bool met)
{
    std::unique_lock<std::mutex> held(start_watch->lock);
    (met ? start_watch->left : start_watch->came)[worker] = true;
    start_watch->changed.notify_all();
    if (worker == 1 && !met)
        start_watch->changed.wait(held, [] { return start_watch->b_may_come; });
}

TEST_P(Pass, StartFailingWhileThePairStillStartsThenTheNextStartRuns)
{
    // A host that starts a pass as soon as the engine is created: tam_create returns before the
    // pair has met at the start of its threads, and the pass start fails there and latches an
    // error. Here worker A already waits at that meeting and worker B comes after the error.
    if (workers() == 1)
        GTEST_SKIP() << "only the pinned pair meets when its threads start";
    start_meeting_watch watch;
    start_watch = &watch;
    struct let_go {
        start_meeting_watch& w;
        ~let_go() { w.let_b_come(); }
    } always_let_b_come{watch};
    tam::threads_inject_start_meeting(watch_start_meeting);
    create();
    ASSERT_TRUE(watch.wait(watch.came, 0));
    // Not a measure: time for worker A to get from its call into its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    test_host::script s;
    s.frames = 3;
    s.audio_reset_result = -1;
    test_host::reset(s);
    ASSERT_EQ(tam_encoding_init(msg_.start(""), params_.get(), nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tam_encoding_start(msg_.start("")), -1);
    ASSERT_GE(tam_error_count(), 1);
    watch.let_b_come();
    // B meets A, who came first; the error does not let it leave without arriving.
    ASSERT_TRUE(watch.wait(watch.left, 1));

    // The next start clears the latch and hands the pass to both workers.
    s.audio_reset_result = 0;
    test_host::reset(s);
    ASSERT_EQ(tam_encoding_init(msg_.start(""), params_.get(), nullptr, reinterpret_cast<fexp_writer*>(this),
                                nullptr),
              0);
    auto started = std::async(std::launch::async, [this] { return tam_encoding_start(msg_.start("")); });
    if (started.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the start waits for a worker that never took the pass";
        // An error lets the waiting worker leave its meeting, so the test can end.
        tam::engine_error("test", __LINE__, 0, "the test gives up");
        started.get();
        tam_encoding_stop_sync(msg_.start(""));
        return;
    }
    ASSERT_EQ(started.get(), 0);
    EXPECT_TRUE(watch.wait(watch.left, 0));
    finish();
    EXPECT_EQ(test_host::snapshot().stopped, 1);
    EXPECT_EQ(test_host::snapshot().release_frame, 3);
    EXPECT_EQ(tam_error_count(), 0) << error_text();
}

TEST_P(Pass, FailedEndHookIsAnErrorOfThePass)
{
    create();
    test_host::script s;
    s.frames = 5;
    s.end_hook_result = -1;
    start(s);
    finish();
    EXPECT_EQ(test_host::snapshot().release_frame, 5);
    EXPECT_GE(tam_error_count(), 1);
    EXPECT_EQ(error_text(), s.end_hook_text);
    EXPECT_EQ(test_host::snapshot().stopped, 1);
}

TEST_P(Pass, FailedFrameEndsThePassOnEveryWorker)
{
    create();
    test_host::script s;
    s.frames = -1;
    s.fail_frame = 7;
    // The other worker leaves its next barrier at its next poll (see Barrier below).
    start(s);
    finish();
    EXPECT_GE(tam_error_count(), 1);
    EXPECT_EQ(error_text(), s.fail_text);
    EXPECT_EQ(test_host::snapshot().stopped, 1);
    EXPECT_LE(test_host::outstanding(), test_host::pipeline_frames);
    EXPECT_EQ(test_host::bad_releases(), 0);
}

TEST_P(Pass, TerminateRightAfterCreate)
{
    // Warm-up: a sanitizer's own thread starts with the first thread of the process.
    create();
    tam_terminate(msg_.start(""));
    const int tasks = task_count();
    for (int i = 0; i < 50; ++i) {
        create();
        EXPECT_EQ(tam_terminate(msg_.start("")), 0);
    }
    EXPECT_EQ(task_count(), tasks);
}

INSTANTIATE_TEST_SUITE_P(Workers, Pass, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// ---- Barrier -------------------------------------------------------------------------------

struct event_pair {
    plat::event* a = plat::event_create(false, false);
    plat::event* b = plat::event_create(false, false);
    ~event_pair()
    {
        plat::event_destroy(a);
        plat::event_destroy(b);
    }
};

class Barrier : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        saved_nt_ = tam::nt_platform;
        tam::nt_platform = GetParam();
        tam::engine_error_reset();
    }
    void TearDown() override
    {
        tam::engine_error_reset();
        tam::nt_platform = saved_nt_;
    }
    int saved_nt_ = 1;
};

TEST(BarrierPair, TwoPartiesMeetEveryTime)
{
    // Signalling and waiting as one step consumes both arrivals of a meeting together, so a
    // party that hurries to the next meeting cannot lose its arrival to the previous one.
    const int32_t saved_nt = tam::nt_platform;
    tam::nt_platform = 1;
    tam::engine_error_reset();
    event_pair e;
    std::atomic<int> a_round{0}, b_round{0};
    bool out_of_step = false;
    std::thread other([&] {
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(tam::barrier(e.b, e.a), tam::barrier_result::passed);
            b_round = i + 1;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(tam::barrier(e.a, e.b), tam::barrier_result::passed);
        // Neither party is ever more than one meeting ahead of the other.
        out_of_step = out_of_step || b_round.load() < i - 1 || b_round.load() > i + 1;
        a_round = i + 1;
    }
    other.join();
    tam::nt_platform = saved_nt;
    EXPECT_FALSE(out_of_step);
}

TEST_P(Barrier, ErrorOrAbortReleasesAPartyWhosePartnerStopped)
{
    for (const bool error : {true, false}) {
        tam::engine_error_reset();
        event_pair e;
        const auto t0 = clock_type::now();
        bool arrived = false;
        std::thread reporter([&] {
            // The error or abort comes once the party has arrived and waits, however late a
            // busy machine lets it get there: the reporter takes its arrival and gives it back.
            arrived = plat::event_wait(e.a, 60000) == plat::wait_result::signalled;
            if (arrived)
                plat::event_set(e.a);
            if (error)
                tam::engine_error("thri", __LINE__, 1, "partner failed");
            else
                tam::engine_abort();
        });
        const tam::barrier_result r = tam::barrier(e.a, e.b);
        const auto waited = clock_type::now() - t0;
        reporter.join();
        EXPECT_TRUE(arrived);
        EXPECT_EQ(r, error ? tam::barrier_result::error : tam::barrier_result::abort);
        EXPECT_GE(waited, std::chrono::milliseconds(150));  // the first poll ran its course
        EXPECT_LT(waited, std::chrono::seconds(30));  // released at a later poll, not left waiting
        // The arrival stays for the next use of the pair.
        EXPECT_EQ(plat::event_wait(e.a, 0), plat::wait_result::signalled);
    }
}

TEST_P(Barrier, ErrorIsSeenBeforeAbortAndBeforeWaiting)
{
    event_pair e;
    tam::engine_abort();
    EXPECT_EQ(tam::barrier(e.a, e.b), tam::barrier_result::abort);
    tam::engine_error("thri", __LINE__, 0, "failed");
    EXPECT_EQ(tam::barrier(e.a, e.b), tam::barrier_result::error);
    // Neither left an arrival: both returned before signalling.
    EXPECT_EQ(plat::event_wait(e.a, 0), plat::wait_result::timeout);
}

INSTANTIATE_TEST_SUITE_P(Platform, Barrier, testing::Values(1, 0),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param ? std::string("SignalAndWait") : std::string("SetThenWait");
                         });

}  // namespace
