#include <gtest/gtest.h>

#include <atomic>

#include "platform/cpu.h"
#include "platform/thread.h"

namespace {

unsigned count_up(void* arg)
{
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
    return 7;
}

TEST(Thread, HeldThreadRunsOnlyAfterResume)
{
    std::atomic<int> ran{0};
    plat::thread* t = plat::thread_create_held(count_up, &ran);
    ASSERT_NE(t, nullptr);
    plat::sleep_ms(20);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(plat::thread_wait(t, 0), plat::wait_result::timeout);
    ASSERT_TRUE(plat::thread_resume(t));
    EXPECT_EQ(plat::thread_wait(t, plat::wait_infinite), plat::wait_result::signalled);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(plat::thread_result(t), 7u);
    plat::thread_close(t);
}

TEST(Thread, ClosingANeverResumedThreadDoesNotRunIt)
{
    std::atomic<int> ran{0};
    plat::thread* t = plat::thread_create_held(count_up, &ran);
    ASSERT_NE(t, nullptr);
    plat::thread_close(t);
    plat::sleep_ms(20);
    EXPECT_EQ(ran.load(), 0);
}

TEST(Thread, PriorityAndAffinityAreBestEffort)
{
    std::atomic<int> ran{0};
    plat::thread* t = plat::thread_create_held(count_up, &ran);
    ASSERT_NE(t, nullptr);
    // Lowering always works; raising may be refused without privileges and must not break the thread.
    EXPECT_TRUE(plat::thread_set_priority(t, plat::priority_below_normal));
    (void)plat::thread_set_priority(t, plat::priority_highest);
    EXPECT_TRUE(plat::thread_set_affinity(t, 1));
    // The second processor may not exist in a container: a refusal is reported, not fatal.
    const bool second = plat::thread_set_affinity(t, 2);
    EXPECT_EQ(second, plat::cpu_query().processors >= 2);
    // A mask beyond every processor this process may use is refused.
    EXPECT_FALSE(plat::thread_set_affinity(t, 0));
    if (plat::cpu_query().processors < 32) {
        EXPECT_FALSE(plat::thread_set_affinity(t, 1u << 31));
    }
    plat::thread_resume(t);
    EXPECT_EQ(plat::thread_wait(t, plat::wait_infinite), plat::wait_result::signalled);
    EXPECT_EQ(ran.load(), 1);
    plat::thread_close(t);
}

TEST(Thread, NullArgumentsFail)
{
    EXPECT_EQ(plat::thread_create_held(nullptr, nullptr), nullptr);
    EXPECT_FALSE(plat::thread_resume(nullptr));
    EXPECT_EQ(plat::thread_wait(nullptr, 0), plat::wait_result::failed);
    plat::thread_close(nullptr);
}

}  // namespace
