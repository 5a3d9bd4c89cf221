// The audio sample primitives in each kernel set: the cases of their contract, and every set
// against the default set's scalar oracle over lengths and alignments that reach every loop.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/cpu.h"
#include "premiere/sample_prims.h"

using namespace prem;
using img::prim_kernel_set;

namespace {

bool processor_has_sse3()
{
    return (plat::cpuid(1).ecx & 1) != 0;
}

class SamplePrims : public testing::TestWithParam<prim_kernel_set> {
protected:
    void SetUp() override
    {
        if (GetParam() == prim_kernel_set::sse3 && !processor_has_sse3())
            GTEST_SKIP() << "the processor has no SSE3";
        ops = sample_ops_for(GetParam());
    }

    int16_t convert(float x, int32_t rounding, int32_t scale_exponent)
    {
        int16_t y = 0x5555;
        EXPECT_EQ(ops.convert_f32_s16(&x, &y, 1, rounding, scale_exponent), img::PRIM_OK);
        return y;
    }

    sample_ops ops{};
};

const sample_ops oracle = sample_ops_for(prim_kernel_set::default_set);

constexpr float quiet_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

}  // namespace

TEST_P(SamplePrims, ConversionCases)
{
    struct conversion {
        float x;
        int32_t rounding;
        int32_t scale_exponent;
        int16_t y;
    };
    const conversion cases[] = {
        // Host floats of +-1.0 to 16 bits.
        {0.5f, round_nearest_even, -15, 16384},
        {1.0f, round_nearest_even, -15, 32767},  // 32768.0 clamped
        {-1.0f, round_nearest_even, -15, -32768},
        {1.5e-5f, round_nearest_even, -15, 0},   // 0.49
        {2.0e-5f, round_nearest_even, -15, 1},   // 0.655
        {-2.0e-5f, round_nearest_even, -15, -1},
        // Ties go to even; truncation goes toward zero.
        {2.5f, round_nearest_even, 0, 2},
        {3.5f, round_nearest_even, 0, 4},
        {-2.5f, round_nearest_even, 0, -2},
        {2.9f, round_toward_zero, 0, 2},
        {-2.9f, round_toward_zero, 0, -2},
        // Saturation.
        {quiet_nan, round_nearest_even, 0, 32767},
        {quiet_nan, round_toward_zero, -15, 32767},
        {infinity, round_nearest_even, -15, 32767},
        {-infinity, round_nearest_even, -15, -32768},
        {-infinity, round_toward_zero, 0, -32768},
        {1e30f, round_toward_zero, 0, 32767},
        {-1e30f, round_nearest_even, 0, -32768},
        {-40000.0f, round_toward_zero, 0, -32768},
        {40000.0f, round_nearest_even, 0, 32767},
        // The factor is an exact power of two, down into the denormals and up to infinity.
        {3.0f * 0x1p100f, round_nearest_even, 100, 3},
        {0x1p127f, round_toward_zero, 127, 1},
        {0x1p126f, round_nearest_even, 149, 0},
        {1.0f, round_nearest_even, -127, 32767},
        {1e-30f, round_nearest_even, -200, 32767},      // 1e-30 x infinity
        {-1e-30f, round_toward_zero, -200, -32768},
        {20000.0f, round_nearest_even, 200, 0},          // x 0
    };
    for (const conversion& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " rounding " << c.rounding << " scale " << c.scale_exponent);
        EXPECT_EQ(convert(c.x, c.rounding, c.scale_exponent), c.y);
    }
}

TEST_P(SamplePrims, ConversionChecksItsArgumentsAndWritesNothingOnFailure)
{
    float src[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    int16_t dst[4] = {7, 7, 7, 7};
    EXPECT_EQ(ops.convert_f32_s16(src, dst, 0, round_nearest_even, -15), img::PRIM_ERR_SIZE);
    EXPECT_EQ(ops.convert_f32_s16(src, dst, -3, round_nearest_even, -15), img::PRIM_ERR_SIZE);
    EXPECT_EQ(ops.convert_f32_s16(src, nullptr, 4, round_nearest_even, -15), img::PRIM_ERR_NULL_PTR);
    EXPECT_EQ(ops.convert_f32_s16(nullptr, dst, 0, round_nearest_even, -15), img::PRIM_ERR_NULL_PTR);
    EXPECT_EQ(std::vector<int16_t>(dst, dst + 4), std::vector<int16_t>(4, 7));
}

TEST_P(SamplePrims, ConversionLeavesTheCallersRoundingModeAndIgnoresIt)
{
    const uint32_t saved = _mm_getcsr();
    for (const uint32_t mode : {_MM_ROUND_DOWN, _MM_ROUND_UP, _MM_ROUND_TOWARD_ZERO, _MM_ROUND_NEAREST}) {
        SCOPED_TRACE(mode);
        _mm_setcsr((saved & ~_MM_ROUND_MASK) | mode);
        std::vector<float> src(37, 2.5f);
        src[36] = -2.5f;
        std::vector<int16_t> dst(37);
        for (const int32_t rounding : {round_nearest_even, round_toward_zero}) {
            ASSERT_EQ(ops.convert_f32_s16(src.data(), dst.data(), 37, rounding, 0), img::PRIM_OK);
            EXPECT_EQ(dst[0], 2);
            EXPECT_EQ(dst[20], 2);
            EXPECT_EQ(dst[36], -2);
            EXPECT_EQ(_mm_getcsr() & _MM_ROUND_MASK, mode);
        }
    }
    _mm_setcsr(saved);
}

TEST_P(SamplePrims, ConversionMatchesTheOracleAtEveryLengthAndAlignment)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<float> level(-1.1f, 1.1f);
    std::vector<float> src(160 + 8);
    for (float& x : src)
        x = level(random);
    src[5] = quiet_nan;
    src[40] = infinity;
    src[41] = -infinity;
    src[77] = 0.5f / 32768.0f;  // a tie at scale -15
    alignas(16) uint8_t out[2 * 176 + 32];
    alignas(16) uint8_t want[2 * 176 + 32];
    for (const int32_t rounding : {round_nearest_even, round_toward_zero}) {
        for (const int32_t scale : {-15, 0, -8}) {
            for (int src_offset = 0; src_offset < 4; ++src_offset) {
                for (int dst_offset = 0; dst_offset < 18; dst_offset += 1) {  // odd byte addresses too
                    for (const int count : {1, 7, 8, 9, 15, 16, 17, 31, 33, 64, 150}) {
                        SCOPED_TRACE(testing::Message() << "rounding " << rounding << " scale " << scale << " src+"
                                                        << src_offset << " dst+" << dst_offset << " count " << count);
                        auto* d = reinterpret_cast<int16_t*>(out + dst_offset);
                        auto* w = reinterpret_cast<int16_t*>(want + dst_offset);
                        std::memset(out, 0xEE, sizeof out);
                        std::memset(want, 0xEE, sizeof want);
                        ASSERT_EQ(ops.convert_f32_s16(src.data() + src_offset, d, count, rounding, scale), 0);
                        ASSERT_EQ(oracle.convert_f32_s16(src.data() + src_offset, w, count, rounding, scale), 0);
                        ASSERT_EQ(std::memcmp(out, want, sizeof out), 0);
                    }
                }
            }
        }
    }
}

TEST_P(SamplePrims, InterleaveCases)
{
    alignas(16) int16_t left[5] = {0, 1, 2, 3, 4};
    alignas(16) int16_t right[5] = {10, 11, 12, 13, 14};
    const int16_t* stereo[2] = {left, right};
    alignas(16) int16_t two[10];
    EXPECT_EQ(ops.interleave_s16(stereo, 2, 5, two), img::PRIM_OK);
    EXPECT_EQ(std::vector<int16_t>(two, two + 10), (std::vector<int16_t>{0, 10, 1, 11, 2, 12, 3, 13, 4, 14}));

    alignas(16) int16_t third[5] = {20, 21, 22, 23, 24};
    const int16_t* three_channels[3] = {left, right, third};
    alignas(16) int16_t three[15];
    EXPECT_EQ(ops.interleave_s16(three_channels, 3, 5, three), img::PRIM_OK);
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(three[3 * i + c], three_channels[c][i]) << "channel " << c << " sample " << i;
    }

    // A destination off a 16-byte boundary still gets everything, with the warning.
    alignas(16) int16_t shifted[11] = {};
    EXPECT_EQ(ops.interleave_s16(stereo, 2, 5, shifted + 1), img::PRIM_WARN_MISALIGNED);
    EXPECT_EQ(std::vector<int16_t>(shifted + 1, shifted + 11), std::vector<int16_t>(two, two + 10));
    const int16_t* shifted_channel[2] = {left + 1, right};
    EXPECT_EQ(ops.interleave_s16(shifted_channel, 2, 4, two), img::PRIM_WARN_MISALIGNED);
}

TEST_P(SamplePrims, InterleaveChecksItsArgumentsInOrderAndWritesNothingOnFailure)
{
    int16_t a[4] = {1, 2, 3, 4};
    const int16_t* channels[2] = {a, nullptr};
    const int16_t* both[2] = {a, a};
    int16_t dst[8] = {};
    EXPECT_EQ(ops.interleave_s16(nullptr, 2, 4, dst), img::PRIM_ERR_NULL_PTR);
    EXPECT_EQ(ops.interleave_s16(both, 2, 4, nullptr), img::PRIM_ERR_NULL_PTR);
    EXPECT_EQ(ops.interleave_s16(both, 0, 4, dst), img::PRIM_ERR_CHANNELS);
    EXPECT_EQ(ops.interleave_s16(both, -1, 0, dst), img::PRIM_ERR_CHANNELS);
    EXPECT_EQ(ops.interleave_s16(both, 2, 0, dst), img::PRIM_ERR_SIZE);
    EXPECT_EQ(ops.interleave_s16(channels, 2, 0, dst), img::PRIM_ERR_SIZE);
    EXPECT_EQ(ops.interleave_s16(channels, 2, 4, dst), img::PRIM_ERR_NULL_PTR);
    EXPECT_EQ(std::vector<int16_t>(dst, dst + 8), std::vector<int16_t>(8, 0));
}

TEST_P(SamplePrims, InterleaveMatchesTheOracleAtEveryLengthAndAlignment)
{
    std::mt19937 random(5);
    std::vector<int16_t> pool(4 * 80);
    for (int16_t& v : pool)
        v = static_cast<int16_t>(random());
    alignas(16) uint8_t out[2 * 4 * 80 + 32];
    alignas(16) uint8_t want[2 * 4 * 80 + 32];
    for (const int32_t channel_count : {1, 2, 3, 4}) {
        for (int offset = 0; offset < 3; ++offset) {
            for (const int count : {1, 15, 16, 17, 47, 64}) {
                SCOPED_TRACE(testing::Message() << channel_count << " channels, offset " << offset << ", count " << count);
                const int16_t* channels[4];
                for (int c = 0; c < 4; ++c)
                    channels[c] = pool.data() + 80 * c + offset * c;
                std::memset(out, 0xEE, sizeof out);
                std::memset(want, 0xEE, sizeof want);
                auto* d = reinterpret_cast<int16_t*>(out + 2 * offset);
                auto* w = reinterpret_cast<int16_t*>(want + 2 * offset);
                const prim_status status = ops.interleave_s16(channels, channel_count, count, d);
                EXPECT_EQ(status, oracle.interleave_s16(channels, channel_count, count, w));
                ASSERT_EQ(std::memcmp(out, want, sizeof out), 0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, SamplePrims,
                         testing::Values(prim_kernel_set::default_set, prim_kernel_set::sse2, prim_kernel_set::sse3),
                         [](const testing::TestParamInfo<prim_kernel_set>& info) {
                             return std::string(img::kernel_set_name(info.param));
                         });
