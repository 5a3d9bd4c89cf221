// The pre-filters: the 1-2-1 deinterlace's figures, blanking of YUY2 and RGB margins (half
// pairs and bottom-up pictures), the checks of a run's setup, and the field-wise resizes,
// which resize the two fields of a picture apart.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/slots.h"
#include "media/frame_ring.h"
#include "media/prefilters.h"
#include "media/source_reader.h"

namespace {

class Environment : public ::testing::Environment {
public:
    void SetUp() override { img::install_kernel_set(); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

TEST(Deinterlace, OneTwoOneFigures)
{
    // Three lines of 0, 100, 200 in every byte, at 2, 3 and 4 bytes a pixel.
    for (const int32_t bytes : {2, 3, 4}) {
        std::vector<uint8_t> p(3 * 5 * bytes);
        const size_t line = 5 * bytes;
        std::memset(p.data(), 0, line);
        std::memset(p.data() + line, 100, line);
        std::memset(p.data() + 2 * line, 200, line);
        media::deinterlace_frame(p.data(), 5, 3, bytes);
        for (size_t i = 0; i < line; ++i) {
            ASSERT_EQ(p[i], 25);
            ASSERT_EQ(p[line + i], 100);
            ASSERT_EQ(p[2 * line + i], 175);
        }
    }
    // A uniform picture keeps its value in the middle lines only for multiples of 4.
    struct uniform_case {
        uint8_t v, first, middle;
    };
    for (const uniform_case c : {uniform_case{255, 254, 253}, uniform_case{100, 100, 100}, uniform_case{3, 2, 1}}) {
        std::vector<uint8_t> p(4 * 8, c.v);
        media::deinterlace_frame(p.data(), 4, 4, 2);
        EXPECT_EQ(p[0], c.first) << int(c.v);
        EXPECT_EQ(p[8], c.middle) << int(c.v);
        EXPECT_EQ(p[31], c.first) << int(c.v);
    }
    // One line is left as it is.
    std::vector<uint8_t> one(8, 77);
    media::deinterlace_frame(one.data(), 4, 1, 2);
    EXPECT_EQ(one, std::vector<uint8_t>(8, 77));
}

TEST(Blanking, Yuy2MarginsAndHalfPairs)
{
    // 8 x 4, every byte 200; left 3, right 1, top 1.
    std::vector<uint8_t> p(8 * 2 * 4, 200);
    media::blank_yuy2(p.data(), 8, 4, {1, 3, 1, 0});
    const uint8_t black[4] = {16, 128, 16, 128};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(0, std::memcmp(p.data() + 4 * x, black, 4));  // the top line
    for (int y = 1; y < 4; ++y) {
        const uint8_t* l = p.data() + 16 * y;
        EXPECT_EQ(0, std::memcmp(l, black, 4));  // pixels 0 and 1
        const uint8_t pair1[4] = {16, 200, 200, 200};  // pixel 2 gets black luma, keeps its chroma
        EXPECT_EQ(0, std::memcmp(l + 4, pair1, 4));
        const uint8_t pair3[4] = {200, 200, 16, 200};  // pixel 7, the right margin's one
        EXPECT_EQ(0, std::memcmp(l + 12, pair3, 4));
        EXPECT_EQ(l[8], 200);
    }
}

TEST(Blanking, RgbBottomUpClearsTheLastRowsInMemory)
{
    const int32_t w = 6, h = 20;
    for (const int32_t bytes : {3, 4}) {
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * bytes, 9);
        media::blank_rgb(p.data(), w, h, bytes, true, {10, 1, 2, 3});
        const size_t line = static_cast<size_t>(w) * bytes;
        for (int32_t m = 0; m < h; ++m) {  // memory rows
            const uint8_t* l = p.data() + line * m;
            const bool margin = m < 3 || m >= h - 10;  // bottom 3 first in memory, top 10 last
            for (int32_t x = 0; x < w; ++x) {
                const bool side = x < 1 || x >= w - 2;
                for (int32_t b = 0; b < bytes; ++b)
                    ASSERT_EQ(l[x * bytes + b], margin || side ? 0 : 9) << "row " << m << " pixel " << x;
            }
        }
    }
}

TEST(PrefilterSetup, Checks)
{
    const media::prefilter_setup good{64, 48, media::decode_yuy2, 1, 1, {2, 2, 2, 2}, 1, 32, 24, 2, 0};
    char errbuf[256];
    EXPECT_EQ(media::prefilter_check(good, errbuf, sizeof errbuf), 0);
    struct bad_case {
        const char* what;
        void (*change)(media::prefilter_setup&);
    };
    const bad_case cases[] = {
        {"margins meet", [](media::prefilter_setup& s) { s.margins = {24, 0, 0, 25}; }},
        {"negative margin", [](media::prefilter_setup& s) { s.margins.left = -2; }},
        {"interpolation 3", [](media::prefilter_setup& s) { s.resize_intplt = 3; }},
        {"interpolation -1", [](media::prefilter_setup& s) { s.resize_intplt = -1; }},
        {"target 1 wide", [](media::prefilter_setup& s) { s.out_width = 1; }},
        {"target taller than the slot", [](media::prefilter_setup& s) { s.out_height = 578; }},
        {"deinterlace of one line", [](media::prefilter_setup& s) { s.height = 1, s.resize = 0; }},
    };
    for (const bad_case& c : cases) {
        media::prefilter_setup s = good;
        c.change(s);
        errbuf[0] = '\0';
        EXPECT_EQ(media::prefilter_check(s, errbuf, sizeof errbuf), -1) << c.what;
        EXPECT_NE(errbuf[0], '\0') << c.what;
        EXPECT_EQ(media::resize_buffers_alloc(s, errbuf, sizeof errbuf), -1) << c.what;
    }
    EXPECT_EQ(media::resize_interp_code(0), 1);
    EXPECT_EQ(media::resize_interp_code(1), 2);
    EXPECT_EQ(media::resize_interp_code(2), 4);
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

TEST(Resize, FieldWiseResizesTheTwoFieldsApart)
{
    // 720 x 480 to 352 x 240 field by field: each 720 x 240 field becomes a 352 x 120 field,
    // the first on the even lines.
    const int32_t w = 720, h = 480, W = 352, H = 240;
    for (const int32_t intplt : {0, 1, 2}) {
        media::prefilter_setup s{w, h, media::decode_yuy2, 0, 0, {}, 1, W, H, intplt, 0};
        char errbuf[256];
        ASSERT_EQ(media::resize_buffers_alloc(s, errbuf, sizeof errbuf), 0) << errbuf;
        const auto picture = random_bytes(size_t{2} * w * h, 7 + intplt);
        std::vector<uint8_t> frame(size_t{2} * W * (H + 1), 0xCC);
        media::resize_yuy2(picture.data(), frame.data(), 2 * W, W);

        // The oracle: each field's luma resized on its own.
        const int32_t code = media::resize_interp_code(intplt);
        for (int f = 0; f < 2; ++f) {
            std::vector<uint8_t> luma(size_t{w} * (h / 2)), out(size_t{W} * (H / 2));
            for (int32_t y = 0; y < h / 2; ++y)
                for (int32_t x = 0; x < w; ++x)
                    luma[size_t{static_cast<uint32_t>(y)} * w + x] = picture[(size_t{2} * y + f) * 2 * w + 2 * x];
            ASSERT_EQ(img::primitive_slots.resize_plane8(luma.data(), {w, h / 2}, w, {0, 0, w, h / 2}, out.data(), W,
                                                         {W, H / 2}, double(W) / w, double(H) / h, code),
                      0);
            for (int32_t y = 0; y < H / 2; ++y)
                for (int32_t x = 0; x < W; ++x)
                    ASSERT_EQ(frame[(size_t{2} * y + f) * 2 * W + 2 * x], out[size_t{static_cast<uint32_t>(y)} * W + x])
                        << "field " << f << " line " << y << " pixel " << x << " interpolation " << intplt;
        }
        // Nothing below the 240 lines.
        for (size_t i = size_t{2} * W * H; i < frame.size(); ++i)
            ASSERT_EQ(frame[i], 0xCC);
    }

    // RGB32 field by field: a picture whose even rows are one colour and odd rows another keeps
    // them apart (a frame-wise resize would blend them).
    for (const int32_t progressive : {0, 1}) {
        const int32_t Hr = 200;  // rows between source rows, so that a frame-wise resize blends
        media::prefilter_setup s{w, h, media::decode_rgb32_td, 0, 0, {}, 1, W, Hr, 1, progressive};
        char errbuf[256];
        ASSERT_EQ(media::resize_buffers_alloc(s, errbuf, sizeof errbuf), 0) << errbuf;
        std::vector<uint8_t> picture(size_t{4} * w * h);
        for (int32_t y = 0; y < h; ++y)
            std::memset(picture.data() + size_t{4} * w * y, y % 2 ? 200 : 40, size_t{4} * w);
        const uint8_t* out = media::resize_rgb32(picture.data());
        int32_t blended = 0;
        for (int32_t y = 0; y < Hr; ++y)
            for (int32_t x = 0; x < 4 * W; ++x) {
                const uint8_t v = out[size_t{4} * W * y + x];
                if (!progressive) {
                    ASSERT_EQ(v, y % 2 ? 200 : 40) << y;
                } else {
                    blended += v != 40 && v != 200;
                }
            }
        if (progressive) {
            EXPECT_GT(blended, 0);
        }
    }
    media::resize_buffers_free();
}

}  // namespace
