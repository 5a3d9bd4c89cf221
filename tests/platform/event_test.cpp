/*
 * Tests the plat event API: auto-reset and manual-reset events, timed and infinite waits, failure
 * on null handles, waiting for all or any of several events, and signal-and-wait between two
 * threads. Each test makes its events through event_holder, which destroys them when the test
 * ends, and checks the returned wait_result. A timeout of 0 polls the event without blocking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/event.h"

namespace {

using plat::wait_result;

// Owns one event for a test's scope and converts to plat::event*, so it can be passed straight to
// the API; the constructor takes manual-reset first, then the initial state.
struct event_holder {
    plat::event* e;
    event_holder(bool manual, bool set) : e(plat::event_create(manual, set)) {}
    ~event_holder() { plat::event_destroy(e); }
    operator plat::event*() const { return e; }
};

TEST(Event, SetWithoutWaiterStaysLatchedAndAutoResetIsConsumedOnce)
{
    event_holder e(false, false);
    ASSERT_TRUE(plat::event_set(e));
    EXPECT_EQ(plat::event_wait(e, 0), wait_result::signalled);
    // The first zero-timeout wait consumed the auto-reset event's signal, so the second finds it
    // clear.
    EXPECT_EQ(plat::event_wait(e, 0), wait_result::timeout);
    // Two sets before a wait still make one signal.
    plat::event_set(e);
    plat::event_set(e);
    EXPECT_EQ(plat::event_wait(e, 0), wait_result::signalled);
    EXPECT_EQ(plat::event_wait(e, 0), wait_result::timeout);
}

TEST(Event, ManualResetStaysSetUntilReset)
{
    event_holder e(true, true);
    EXPECT_EQ(plat::event_wait(e, 0), wait_result::signalled);
    // On a manual-reset event a successful wait leaves the signal in place.
    EXPECT_EQ(plat::event_wait(e, 0), wait_result::signalled);
    plat::event_reset(e);
    EXPECT_EQ(plat::event_wait(e, 0), wait_result::timeout);
}

TEST(Event, TimeoutWaitsRoughlyThatLong)
{
    event_holder e(false, false);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(plat::event_wait(e, 50), wait_result::timeout);
    // Only a lower bound is checked: under load the wait may return late, but the test requires it
    // never to return early.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
}

TEST(Event, NullEventFails)
{
    EXPECT_EQ(plat::event_wait(nullptr, 0), wait_result::failed);
    EXPECT_FALSE(plat::event_set(nullptr));
    plat::event* none[2] = {nullptr, nullptr};
    EXPECT_EQ(plat::event_wait_all(none, 2, 0), wait_result::failed);
    // A count of zero fails as well, even though no null event is involved.
    EXPECT_EQ(plat::event_wait_all(none, 0, 0), wait_result::failed);
}

TEST(Event, WaitAllNeedsEveryEventAndConsumesOnlyThen)
{
    event_holder a(false, false), b(false, false);
    plat::event* both[2] = {a, b};
    plat::event_set(a);
    // Only a is set, so waiting for both must time out.
    EXPECT_EQ(plat::event_wait_all(both, 2, 10), wait_result::timeout);
    // The timed-out wait must not have consumed a.
    plat::event_set(b);
    EXPECT_EQ(plat::event_wait_all(both, 2, 0), wait_result::signalled);
    EXPECT_EQ(plat::event_wait(a, 0), wait_result::timeout);
    EXPECT_EQ(plat::event_wait(b, 0), wait_result::timeout);
}

TEST(Event, WaitAnyReportsLowestSetIndexAndConsumesOnlyIt)
{
    event_holder a(false, false), b(false, false), c(false, false);
    plat::event* three[3] = {a, b, c};
    int index = -1;
    EXPECT_EQ(plat::event_wait_any(three, 3, 5, &index), wait_result::timeout);
    plat::event_set(c);
    plat::event_set(b);
    EXPECT_EQ(plat::event_wait_any(three, 3, 0, &index), wait_result::signalled);
    // With b and c both set, index 1 is reported and only b is consumed, so the next wait returns
    // c at index 2.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(plat::event_wait_any(three, 3, 0, &index), wait_result::signalled);
    EXPECT_EQ(index, 2);
}

TEST(Event, WaitWakesWhenAnotherThreadSets)
{
    event_holder e(false, false);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        plat::event_set(e);
    });
    // wait_infinite blocks until the setter thread sets the event, about 20 ms later.
    EXPECT_EQ(plat::event_wait(e, plat::wait_infinite), wait_result::signalled);
    setter.join();
}

// Two threads meeting again and again through signal-and-wait, the way the workers'
// barriers do: neither may run ahead of the other by more than one round.
TEST(Event, SignalAndWaitPairsMeetEveryRound)
{
    event_holder a_arrived(false, false), b_arrived(false, false);
    std::atomic<int> rounds_a{0}, rounds_b{0};
    std::atomic<bool> overtaken{false};
    constexpr int rounds = 2000;
    auto party = [&](plat::event* own, plat::event* other, std::atomic<int>& mine, std::atomic<int>& theirs) {
        for (int i = 0; i < rounds; ++i) {
            mine.fetch_add(1);
            wait_result r = plat::event_signal_and_wait(own, other, 200);
            // After a timeout the party only waits again, without signalling a second time, so
            // each round signals its own event exactly once.
            while (r == wait_result::timeout)
                r = plat::event_wait(other, 200);
            ASSERT_EQ(r, wait_result::signalled);
            // The other party's round count must stay within one of this party's count.
            if (theirs.load() < mine.load() - 1 || theirs.load() > mine.load() + 1)
                overtaken = true;
        }
    };
    // The raw pointers are passed, not the holders, because std::thread copies its arguments and a
    // copied holder would destroy the event when the copy is discarded.
    std::thread ta(party, a_arrived.e, b_arrived.e, std::ref(rounds_a), std::ref(rounds_b));
    std::thread tb(party, b_arrived.e, a_arrived.e, std::ref(rounds_b), std::ref(rounds_a));
    ta.join();
    tb.join();
    EXPECT_FALSE(overtaken);
    EXPECT_EQ(rounds_a.load(), rounds);
    EXPECT_EQ(rounds_b.load(), rounds);
}

TEST(Event, SignalAndWaitTimesOutButLeavesItsSignal)
{
    event_holder own(false, false), other(false, false);
    EXPECT_EQ(plat::event_signal_and_wait(own, other, 10), wait_result::timeout);
    // The signal on own was set even though the wait on other timed out.
    EXPECT_EQ(plat::event_wait(own, 0), wait_result::signalled);
}

}  // namespace
