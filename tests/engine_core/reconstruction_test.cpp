// The engine's own reconstruction of its I and P pictures against ffmpeg's decode of the same
// stream, picture by picture along whole GOPs: a coder that drifted from the decoder would fall
// further behind with every P picture.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/picture_coding.h"
#include "engine/core/tables.h"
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

INSTANTIATE_TEST_SUITE_P(Pictures, Reconstruction, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "progressive" : "interlaced";
                         });

}  // namespace
