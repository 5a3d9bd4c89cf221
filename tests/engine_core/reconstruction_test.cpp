// The engine's own reconstruction of its I and P pictures against ffmpeg's decode of the same
// stream, picture by picture along whole GOPs: a coder that drifted from the decoder would fall
// further behind with every P picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/picture_coding.h"
#include "engine/core/tables.h"
#include "engine/ratecontrol/rc_service.h"
#include "engine/tam.h"
#include "tests/coder/decoders.h"
#include "tests/engine_core/engine_fixture.h"
#include "tests/support/engine_test_host.h"

namespace {

constexpr int width = 720, height = 480;

std::mutex lock;
std::map<int, std::vector<uint8_t>> reconstructions;  // planar 4:2:0 by display number

// Copies the picture out of its planes: the picture lies 32 rows and 32 bytes in, Cb in the
// first 480 bytes of a chroma row, Cr in the rest.
void keep(const tam::coded_picture_view& v)
{
    if (!v.recon_luma)
        return;
    constexpr int pitch = 960, origin = 32 * pitch + 32;
    std::vector<uint8_t> out(size_t(width) * height * 3 / 2);
    uint8_t* cb = out.data() + size_t(width) * height;
    uint8_t* cr = cb + size_t(width) * height / 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(out.data() + size_t(y) * width, v.recon_luma + origin + y * pitch, width);
    for (int y = 0; y < height / 2; ++y) {
        std::memcpy(cb + size_t(y) * width / 2, v.recon_chroma + origin + y * pitch, width / 2);
        std::memcpy(cr + size_t(y) * width / 2, v.recon_chroma + origin + 480 + y * pitch, width / 2);
    }
    std::lock_guard<std::mutex> held(lock);
    reconstructions[v.picture] = std::move(out);
}

class Reconstruction : public testing::TestWithParam<bool> {};

TEST_P(Reconstruction, StaysWithTheDecoderAlongWholeGops)
{
    tam_params p;
    tam_params_default(&p);
    p.xe_video_out = 1;
    p.ve_offset_line = 0;
    tam::engine_test_fixed_quant(5);
    p.ve_pps_default.progressive = GetParam();
    test_host::script s;
    s.frames = 32;
    s.fill = engine_fixture::moving_texture;
    reconstructions.clear();
    ASSERT_TRUE(engine_fixture::run_observed(p, s, keep, 2));
    tam::engine_test_fixed_quant(0);

    std::vector<std::vector<uint8_t>> decoded;
    std::string errors;
    ASSERT_TRUE(ct::ffmpeg_decode(test_host::stream(), width, height, decoded, errors)) << errors;
    ASSERT_EQ(decoded.size(), 32u);
    ASSERT_GE(reconstructions.size(), 12u);  // the I and P pictures of two GOPs
    double worst = 1000;
    for (const auto& [number, picture] : reconstructions) {
        const double db = ct::psnr(picture, decoded[size_t(number)], width, height);
        EXPECT_GT(db, 60.0) << "picture " << number;
        worst = std::min(worst, db);
    }
    std::cout << (GetParam() ? "progressive" : "interlaced") << ": reconstruction against ffmpeg's decode at least "
              << worst << " dB over " << reconstructions.size() << " anchor pictures\n";
}

int most_attempts = 0;

void keep_counting(const tam::coded_picture_view& v)
{
    {
        std::lock_guard<std::mutex> held(lock);
        most_attempts = std::max(most_attempts, v.attempts);
    }
    keep(v);
}

// Fresh noise in every frame at 500 kbit/s: its P and B pictures fit only when they copy their
// reference, and some I pictures only with fewer coefficients at the largest quantiser. What
// the engine reconstructs of them is still what the decoder shows.
TEST(Reconstruction, PicturesBeyondTheLargestQuantiserStayWithTheDecoder)
{
    tam_params p;
    tam_params_default(&p);
    p.xe_video_out = 1;
    p.ve_offset_line = 0;
    p.ve_CBR_brate_avg_idx = 500 * 1000 / 400;
    tam::engine_test_fixed_quant(0);
    test_host::script s;
    s.frames = 32;
    s.fill = [](int frame, uint8_t* picture) {
        uint32_t state = 977u * uint32_t(frame + 1);
        for (int y = 0; y < height; ++y) {
            uint8_t* line = picture + size_t(y) * test_host::frame_pitch;
            for (int x = 0; x < 2 * width; ++x) {
                state = state * 1664525u + 1013904223u;
                line[x] = uint8_t(16 + (state >> 24) % 220);
            }
        }
    };
    reconstructions.clear();
    most_attempts = 0;
    ASSERT_TRUE(engine_fixture::run_observed(p, s, keep_counting, 2));
    // The pass went as far as copying the reference.
    EXPECT_GT(most_attempts, tam::rc_last_resort_steps);

    std::vector<std::vector<uint8_t>> decoded;
    std::string errors;
    ASSERT_TRUE(ct::ffmpeg_decode(test_host::stream(), width, height, decoded, errors)) << errors;
    ASSERT_EQ(decoded.size(), 32u);
    ASSERT_GE(reconstructions.size(), 12u);
    for (const auto& [number, picture] : reconstructions)
        EXPECT_GT(ct::psnr(picture, decoded[size_t(number)], width, height), 60.0) << "picture " << number;
}

INSTANTIATE_TEST_SUITE_P(Pictures, Reconstruction, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "progressive" : "interlaced";
                         });

}  // namespace
