#include <gtest/gtest.h>

#include <string>

#include "media/frame_ring.h"
#include "media/host_hooks.h"
#include "media/timecode.h"

using namespace media;

namespace {

constexpr uint32_t tc(uint32_t h, uint32_t m, uint32_t s, uint32_t f) { return timecode_pack(h, m, s, f); }

TEST(Timecode, StepsAcrossSecondsMinutesAndHours)
{
    struct step_case {
        const char* what;
        timecode_stepper step;
        uint32_t from, to;
    };
    const step_case cases[] = {
        {"30df into a drop minute", timecode_step_30df, tc(0, 0, 59, 29), tc(0, 1, 0, 2)},
        {"30df into minute 10", timecode_step_30df, tc(0, 9, 59, 29), tc(0, 10, 0, 0)},
        {"30df inside a second", timecode_step_30df, tc(0, 1, 0, 2), tc(0, 1, 0, 3)},
        {"24df into minute 1", timecode_step_24df, tc(0, 0, 59, 23), tc(0, 1, 0, 0)},
        {"24df into minute 3", timecode_step_24df, tc(0, 2, 59, 23), tc(0, 3, 0, 2)},
        {"24df into minute 10", timecode_step_24df, tc(0, 9, 59, 23), tc(0, 10, 0, 0)},
        {"24df into minute 19", timecode_step_24df, tc(0, 18, 59, 23), tc(0, 19, 0, 2)},
        {"24df into the hour", timecode_step_24df, tc(0, 59, 59, 23), tc(1, 0, 0, 0)},
        {"25 past 24 hours", timecode_step_25, tc(23, 59, 59, 24), tc(24, 0, 0, 0)},
        {"25 hour byte wraps", timecode_step_25, tc(255, 59, 59, 24), tc(0, 0, 0, 0)},
        {"24 second", timecode_step_24, tc(0, 0, 0, 23), tc(0, 0, 1, 0)},
        {"30 drops nothing", timecode_step_30, tc(0, 0, 59, 29), tc(0, 1, 0, 0)},
    };
    for (const step_case& c : cases)
        EXPECT_EQ(c.step(c.from), c.to) << c.what;
}

// Ten minutes of labels: 30df skips 18 (9 minutes x 2), 24df skips 14 (7 minutes x 2).
TEST(Timecode, DropTablesSkipTheirLabelsPerTenMinutes)
{
    struct block_case {
        timecode_stepper step;
        int frames;
    };
    for (const block_case& c : {block_case{timecode_step_30df, 30 * 600 - 18},
                                block_case{timecode_step_24df, 24 * 600 - 14}}) {
        uint32_t t = tc(1, 0, 0, 0);
        int n = 0;
        do {
            t = c.step(t);
            ++n;
        } while (t != tc(1, 10, 0, 0) && n < 100000);
        EXPECT_EQ(n, c.frames);
    }
}

TEST(Timecode, SelectionFitsTheFirstTimeCode)
{
    struct select_case {
        int32_t rate;
        int32_t drop;
        uint32_t first, fitted;
        timecode_stepper step;
    };
    const select_case cases[] = {
        {1, 1, tc(0, 3, 0, 0), tc(0, 3, 0, 2), timecode_step_24df},
        {1, 1, tc(0, 10, 0, 1), tc(0, 10, 0, 1), timecode_step_24df},  // minute 10 drops nothing
        {1, 1, tc(0, 2, 0, 0), tc(0, 2, 0, 0), timecode_step_24df},
        {1, 0, tc(0, 3, 0, 0), tc(0, 3, 0, 0), timecode_step_24},
        {2, 1, tc(0, 0, 0, 29), tc(0, 0, 0, 23), timecode_step_24},
        {3, 0, tc(2, 0, 0, 27), tc(2, 0, 0, 24), timecode_step_25},
        {4, 1, tc(0, 1, 0, 1), tc(0, 1, 0, 2), timecode_step_30df},
        {4, 1, tc(0, 1, 1, 0), tc(0, 1, 1, 0), timecode_step_30df},  // only second 0 skips
        {4, 0, tc(0, 1, 0, 0), tc(0, 1, 0, 0), timecode_step_30},
        {5, 1, tc(0, 0, 0, 31), tc(0, 0, 0, 29), timecode_step_30},
    };
    char err[256] = {};
    for (const select_case& c : cases) {
        media_ring.running_timecode = c.first;
        ASSERT_EQ(timecode_select(err, c.drop, c.rate), 0);
        EXPECT_EQ(media_ring.running_timecode.load(), c.fitted) << c.rate << " " << c.first;
        EXPECT_EQ(media_ring.stepper.load(), c.step);
    }
}

TEST(Timecode, RatesWithoutCountingAreRefused)
{
    for (int32_t rate : {6, 7, 8, 0, 9}) {
        char err[256] = {};
        media_ring.running_timecode = tc(1, 0, 0, 0);
        EXPECT_EQ(timecode_select(err, 0, rate), -1);
        EXPECT_NE(std::string(err).find("frame-rate index " + std::to_string(rate)), std::string::npos) << err;
        EXPECT_EQ(media_ring.stepper.load(), nullptr);
    }
    // The engine's frame request then fails with a text instead of calling nothing.
    char err[256] = {};
    void* picture = nullptr;
    uint32_t t = 0;
    int32_t flags = 0;
    EXPECT_EQ(host_get_frame(err, nullptr, 0, &picture, &t, &flags), -1);
    EXPECT_STRNE(err, "");
}

}  // namespace
