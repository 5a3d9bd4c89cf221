// The sample-rate converter: its weight table, how many samples a block yields, constant and
// linear inputs (a cubic B-spline keeps both), the range of its outputs, the same output
// however the input is split into blocks, and an output buffer that is never overrun.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "media/resampler.h"

using namespace media;

namespace {

TEST(Resampler, WeightTable)
{
    resampler_setup(44100, 48000, 2);
    struct row {
        int32_t phase;
        int16_t w[4];
    };
    const row rows[] = {{0, {1365, 5462, 1365, 0}},
                        {128, {576, 5014, 2581, 21}},
                        {256, {171, 3925, 3925, 171}},
                        {511, {0, 1373, 5462, 1357}},
                        {512, {0, 1373, 5462, 1357}}};
    for (const row& r : rows) {
        const resample_weights w = resample_weight(r.phase);
        for (int a = 0; a < 4; ++a)
            EXPECT_EQ(w.w[a], r.w[a]) << "phase " << r.phase << " weight " << a;
    }
    for (int32_t i = 0; i <= resample_phases; ++i) {
        const resample_weights w = resample_weight(i);
        EXPECT_EQ(w.w[0] + w.w[1] + w.w[2] + w.w[3], 8192) << i;
        for (int a = 0; a < 4; ++a)
            EXPECT_GE(w.w[a], 0) << i;
    }
}

// Converts the input (interleaved, `channels` a sample) in blocks of the given sizes,
// cycling through them, then a last call with the end flag.
std::vector<int16_t> convert(int32_t from, int32_t to, int channels, const std::vector<int16_t>& input,
                             const std::vector<int32_t>& blocks)
{
    resampler_setup(from, to, channels);
    std::vector<int16_t> out;
    std::vector<int16_t> room(40000);
    const size_t total = input.size() / static_cast<size_t>(channels);
    size_t at = 0;
    for (size_t b = 0; at < total; ++b) {
        const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(blocks[b % blocks.size()]), total - at));
        std::memcpy(resample_input, &input[at * static_cast<size_t>(channels)], sizeof(int16_t) * static_cast<size_t>(n * channels));
        const int32_t bytes = resample(n, false, room.data(), static_cast<int32_t>(room.size() * 2));
        EXPECT_LE(bytes / (2 * channels), resample_output_room(n));
        out.insert(out.end(), room.begin(), room.begin() + bytes / 2);
        at += static_cast<size_t>(n);
    }
    const int32_t bytes = resample(0, true, room.data(), static_cast<int32_t>(room.size() * 2));
    out.insert(out.end(), room.begin(), room.begin() + bytes / 2);
    return out;
}

TEST(Resampler, OutputCountOfAFirstBlock)
{
    resampler_setup(44100, 48000, 2);
    std::vector<int16_t> room(4000);
    std::memset(resample_input, 0, 1152 * 4);
    EXPECT_EQ(resample(1152, false, room.data(), static_cast<int32_t>(room.size() * 2)), 1252 * 4);
    resampler_setup(44100, 48000, 1);
    EXPECT_EQ(resample(1152, false, room.data(), static_cast<int32_t>(room.size() * 2)), 1252 * 2);
}

TEST(Resampler, ConstantInputComesOutExactly)
{
    std::vector<int16_t> room(400);
    for (int32_t v = -32768; v <= 32767; ++v) {
        resampler_setup(48000, 44100, 1);
        for (int i = 0; i < 40; ++i)
            resample_input[i] = static_cast<int16_t>(v);
        int32_t bytes = resample(40, false, room.data(), 800);
        bytes += resample(0, true, room.data() + bytes / 2, 800 - bytes);
        ASSERT_GT(bytes, 0);
        for (int32_t k = 0; k < bytes / 2; ++k)
            ASSERT_EQ(room[static_cast<size_t>(k)], v) << k;
    }
}

TEST(Resampler, LinearInputLiesAtItsSourcePositions)
{
    // A cubic B-spline reproduces a straight line: output k is the line at k x ratio.
    for (auto [from, to] : {std::pair{44100, 48000}, {48000, 44100}, {32000, 48000}, {48000, 32000}, {22050, 44100}}) {
        std::vector<int16_t> ramp(6000);
        for (size_t n = 0; n < ramp.size(); ++n)
            ramp[n] = static_cast<int16_t>(-24000 + 8 * static_cast<int>(n));
        const std::vector<int16_t> out = convert(from, to, 1, ramp, {1000});
        const double ratio = double(from) / to;
        for (size_t k = 2; k * ratio + 3 < ramp.size(); ++k)
            ASSERT_NEAR(out[k], -24000 + 8 * (k * ratio), 1.0) << from << " to " << to << " sample " << k;
    }
}

TEST(Resampler, SplittingTheInputChangesNothing)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (int channels : {1, 2})
        for (auto [from, to] : {std::pair{44100, 48000}, {48000, 44100}, {32000, 48000}, {48000, 32000}}) {
            std::vector<int16_t> input(static_cast<size_t>(9000 * channels));
            for (int16_t& v : input)
                v = static_cast<int16_t>(sample(random));
            const std::vector<int16_t> whole = convert(from, to, channels, input, {9000});
            for (const std::vector<int32_t>& blocks :
                 {std::vector<int32_t>{1152}, {1088, 1280}, {1, 2, 3, 5, 700}, {4999}, {0, 7}}) {
                const std::vector<int16_t> split = convert(from, to, channels, input, blocks);
                ASSERT_EQ(split, whole) << channels << " channels " << from << " to " << to << " first block "
                                        << blocks[0];
            }
            // Output k lies at k x ratio: the whole source takes ceil((n + 2) / ratio) samples,
            // give or take the ends.
            const double expected = 9000.0 * to / from;
            EXPECT_NEAR(double(whole.size()) / channels, expected, 4);
            // Each output lies within the range of the four samples it comes from.
            const double ratio = double(from) / to;
            for (size_t k = 1; k + 1 < whole.size() / static_cast<size_t>(channels); ++k) {
                const auto i = static_cast<int64_t>(k * ratio);
                if (i < 1 || i + 2 >= 9000)
                    continue;
                for (int c = 0; c < channels; ++c) {
                    int lo = 32767, hi = -32768;
                    for (int64_t m = i - 1; m <= i + 2; ++m) {
                        lo = std::min<int>(lo, input[static_cast<size_t>(m * channels + c)]);
                        hi = std::max<int>(hi, input[static_cast<size_t>(m * channels + c)]);
                    }
                    const int v = whole[k * static_cast<size_t>(channels) + static_cast<size_t>(c)];
                    ASSERT_TRUE(v >= lo && v <= hi) << k;
                }
            }
        }
}

TEST(Resampler, NeverWritesPastTheOutput)
{
    resampler_setup(8000, 48000, 2);
    for (int i = 0; i < 2 * 1000; ++i)
        resample_input[i] = static_cast<int16_t>(i);
    std::vector<int16_t> room(2 * 6100, 0x5A5A);
    const int32_t size = 4 * 100 + 2;
    EXPECT_EQ(resample(1000, false, room.data(), size), 4 * 100);
    EXPECT_EQ(room[200], 0x5A5A);
    EXPECT_EQ(room[201], 0x5A5A);
    // The room a block needs is enough for all of it.
    resampler_setup(8000, 48000, 2);
    EXPECT_GE(resample_output_room(1000) * 4, resample(1000, false, room.data(), static_cast<int32_t>(room.size() * 2)));
}

}  // namespace
