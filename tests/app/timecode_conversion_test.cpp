#include "app/timecode_conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "app/job.h"
#include "media/timecode.h"

using namespace media;

namespace {

constexpr uint32_t tc(uint32_t h, uint32_t m, uint32_t s, uint32_t f) { return timecode_pack(h, m, s, f); }

TEST(TimecodeConversion, EdgesOfEveryCounting)
{
    struct row {
        const char* what;
        timecode_conversion convert;
        uint32_t in, out;
    };
    const row rows[] = {
        {"25: an hour of frames", frames_to_tc_25, 90000, tc(1, 0, 0, 0)},
        {"30: an hour back", tc_to_frames_30, tc(1, 0, 0, 0), 108000},
        {"30df: an hour back", tc_to_frames_30df, tc(1, 0, 0, 0), 107892},
        {"30df: last frame of minute 0", frames_to_tc_30df, 1799, tc(0, 0, 59, 29)},
        {"30df: first frame of minute 1", frames_to_tc_30df, 1800, tc(0, 1, 0, 2)},
        {"30df: minute 10 drops nothing", frames_to_tc_30df, 17982, tc(0, 10, 0, 0)},
        {"30df: a skipped label reads as 59:28", tc_to_frames_30df, tc(0, 1, 0, 0), 1798},
        {"24: the hour byte wraps", frames_to_tc_24, 24u * 3600 * 256, 0},
        {"24: past 24 hours", frames_to_tc_24, 24u * 3600 * 25, tc(25, 0, 0, 0)},
        {"24df: minute 2 is whole", frames_to_tc_24df, 3 * 1440 - 1, tc(0, 2, 59, 23)},
        {"24df: minute 3 drops", frames_to_tc_24df, 3 * 1440, tc(0, 3, 0, 2)},
        {"24df: ten minutes", frames_to_tc_24df, 14386, tc(0, 10, 0, 0)},
        {"24df: an hour back", tc_to_frames_24df, tc(1, 0, 0, 0), 6 * 14386},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.convert(r.in), r.out) << r.what;
}

// The conversions of every rate give the labels the frame ring's stepper gives, frame by frame.
TEST(TimecodeConversion, AgreesWithTheFrameRingAtEveryRate)
{
    for (int32_t code = 1; code <= 5; ++code) {
        for (int drop = 0; drop < 2; ++drop) {
            timecode_rate rate;
            timecode_conversions conv;
            ASSERT_TRUE(timecode_rate_for(code, drop != 0, &rate));
            ASSERT_TRUE(timecode_conversions_for(code, &conv));
            uint32_t label = 0;
            const uint32_t frames = rate.frames_per_second * 3600 * 2 + 100;
            for (uint32_t n = 0; n < frames; ++n) {
                ASSERT_EQ(conv.to_tc[drop](n), label) << "code " << code << " drop " << drop << " frame " << n;
                ASSERT_EQ(conv.to_frames[drop](label), n) << "code " << code << " drop " << drop << " frame " << n;
                label = rate.step(label);
            }
        }
    }
    for (int32_t code : {0, 6, 7, 8, 9, -1}) {
        timecode_conversions conv;
        EXPECT_FALSE(timecode_conversions_for(code, &conv)) << code;
    }
}

// Time codes with any byte values read back with signed bytes by the closed form of 29.97.
TEST(TimecodeConversion, DropFrameReadsAnyBytesByItsClosedForm)
{
    for (int h : {0, 1, 23, 127, 128, 255}) {
        for (int m = 0; m < 256; m += 7) {
            for (int s : {0, 59, 200}) {
                for (int f : {0, 29, 255}) {
                    const int64_t hh = static_cast<int8_t>(h), mm = static_cast<int8_t>(m), ss = static_cast<int8_t>(s),
                                  ff = static_cast<int8_t>(f);
                    const int64_t expected = 107892 * hh + 1798 * mm + 2 * (mm / 10) + 30 * ss + ff;
                    ASSERT_EQ(tc_to_frames_30df(tc(h, m, s, f)), static_cast<uint32_t>(expected))
                        << h << ":" << m << ":" << s << ":" << f;
                }
            }
        }
    }
}

TEST(TimecodeConversion, FrameRateCodesOfSources)
{
    struct ratio {
        int32_t rate, scale, code;
    };
    const ratio ratios[] = {
        {30000, 1001, 4}, {2997, 100, 4}, {24000, 1001, 1}, {2397, 100, 1}, {2399, 100, 0}, {15, 1, 0},
        {24, 1, 2},       {25, 1, 3},     {30, 1, 5},       {50, 1, 0},     {0, 0, 0},
        // Products beyond 32 bits: 30 frames a second in large units.
        {300000000, 10000000, 5}, {2000000000, 1, 0}, {INT32_MAX, INT32_MAX / 30, 5},
    };
    for (const ratio& r : ratios)
        EXPECT_EQ(frame_rate_index_from_ratio(r.rate, r.scale), r.code) << r.rate << "/" << r.scale;

    struct nearest {
        double fps;
        int32_t code;
    };
    for (const nearest& n : {nearest{15, 1}, nearest{23.976, 1}, nearest{24, 2}, nearest{25, 3}, nearest{29.97, 4},
                             nearest{30, 5}, nearest{50, 5}, nearest{59.94, 5}})
        EXPECT_EQ(frame_rate_index_from_double(n.fps), n.code) << n.fps;

    EXPECT_DOUBLE_EQ(frame_rate_of_code(4), 30000.0 / 1001);
    EXPECT_EQ(frame_rate_of_code(9), 0);
    EXPECT_EQ(frame_rate_of_code(-1), 0);
}

TEST(TimecodeConversion, JobsRefuseRatesWithoutTimeCodes)
{
    encode_job* job = job_alloc();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->timecode.to_tc[1], frames_to_tc_30df);  // the defaults count 29.97
    ASSERT_EQ(job_select_timecode(job, 1), 0);
    EXPECT_EQ(job->timecode.to_tc[0], frames_to_tc_24);
    EXPECT_EQ(job->timecode.to_tc[1], frames_to_tc_24df);
    EXPECT_EQ(job->timecode.to_frames[1], tc_to_frames_24df);
    for (int32_t code : {6, 7, 8, 0}) {
        char text[job_error_size] = {};
        EXPECT_EQ(job_select_timecode(job, code, text), -1);
        EXPECT_NE(std::string(text).find("frame-rate index " + std::to_string(code)), std::string::npos) << text;
        EXPECT_EQ(job->timecode.to_tc[1], frames_to_tc_24df) << "the job keeps working conversions";
    }
    job->video.drop_frame = 1;
    EXPECT_EQ(job_frames_to_tc(job, 3 * 1440), tc(0, 3, 0, 2));
    job->video.drop_frame = 0;
    EXPECT_EQ(job_frames_to_tc(job, 3 * 1440), tc(0, 3, 0, 0));
    job_free(job);
}

}  // namespace
