// The colour conversions of every kernel set: argument checks, every byte of every row
// against the per-pixel model of each set (all widths through the block sizes, odd widths,
// padded, misaligned and negative steps, guard bytes), the documented sample values, the
// double-precision BT.601 model, lossless splitting and joining, and runs pressed against
// inaccessible pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/convert.h"
#include "tests/imaging/convert_model.h"
#include "tests/imaging/harness.h"

using namespace img;
using namespace img_test;
using model::op;

namespace {

constexpr op all_ops[] = {op::yuy2_to_bgr24,  op::uyvy_to_bgra32, op::rgb555_to_yuy2,
                          op::bgra32_to_uyvy, op::bgr24_to_yuy2,  op::rgb24_to_yuy2};
constexpr uint8_t test_alpha = 0xA5;

prim_status call(const conversion_ops& ops, op o, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds,
                 image_size size)
{
    switch (o) {
    case op::yuy2_to_bgr24:
        return ops.yuy2_to_bgr24(s, ss, d, ds, size);
    case op::uyvy_to_bgra32:
        return ops.uyvy_to_bgra32(s, ss, d, ds, size, test_alpha);
    case op::rgb555_to_yuy2:
        return ops.rgb555_to_yuy2(s, ss, d, ds, size);
    case op::bgra32_to_uyvy:
        return ops.bgra32_to_uyvy(s, ss, d, ds, size);
    case op::bgr24_to_yuy2:
        return ops.bgr24_to_yuy2(s, ss, d, ds, size);
    default:
        return ops.rgb24_to_yuy2(s, ss, d, ds, size);
    }
}

void model_row(op o, bool sse, const uint8_t* s, int w, uint8_t* d)
{
    if (o == op::yuy2_to_bgr24 || o == op::uyvy_to_bgra32)
        model::ycc_row(o, sse, s, w, test_alpha, d);
    else
        model::rgb_row(o, sse, s, w, d);
}

// Row placement: `pad` bytes beyond the row (-1: the step rounded up to a multiple of 16),
// bottom-up (negative step) or not, and the first byte's distance from a 64-byte boundary.
struct geometry {
    int32_t pad;
    bool up;
    size_t misalign;
};

// An image of h rows in a buffer of its own, with random guard bytes around and between the
// rows.
class image {
public:
    image(size_t row_bytes, int32_t h, geometry g, uint64_t seed)
    {
        const size_t stride = g.pad < 0 ? (row_bytes + 15) / 16 * 16 : row_bytes + static_cast<size_t>(g.pad);
        step_ = static_cast<int32_t>(g.up ? -static_cast<ptrdiff_t>(stride) : static_cast<ptrdiff_t>(stride));
        store_.resize(static_cast<size_t>(h - 1) * stride + row_bytes + 2 * guard + 128);
        randomize(store_.data(), store_.size(), seed);
        uint8_t* p = store_.data() + guard;
        p += (64 - reinterpret_cast<uintptr_t>(p) % 64) % 64 + g.misalign;
        first_ = static_cast<size_t>(p - store_.data()) + (g.up ? static_cast<size_t>(h - 1) * stride : 0);
    }
    uint8_t* first() { return store_.data() + first_; }
    int32_t step() const { return step_; }
    // Row r of this image or of a copy of its buffer.
    uint8_t* row(int32_t r) { return row_in(store_, r); }
    uint8_t* row_in(std::vector<uint8_t>& copy, int32_t r) const
    {
        return copy.data() + first_ + static_cast<ptrdiff_t>(r) * step_;
    }
    const std::vector<uint8_t>& bytes() const { return store_; }
    std::vector<uint8_t> copy() const { return store_; }

private:
    std::vector<uint8_t> store_;
    size_t first_;
    int32_t step_;
};

// Source bytes from a few values at and around the formulas' corners.
void fill_extremes(uint8_t* p, size_t n, uint64_t seed)
{
    static const uint8_t corner[] = {0, 1, 15, 16, 17, 127, 128, 129, 234, 235, 236, 239, 240, 241, 254, 255};
    randomize(p, n, seed);
    for (size_t i = 0; i < n; ++i)
        p[i] = corner[p[i] % 16];
}

// Where the first difference lies.
std::string first_difference(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got)
{
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i])
            return "buffer byte " + std::to_string(i) + " is " + std::to_string(got[i]) + ", expected " +
                   std::to_string(want[i]);
    return "";
}

class Conversions : public ::testing::TestWithParam<prim_kernel_set> {
protected:
    const conversion_ops& ops = conversion_ops_for(GetParam());
    const bool sse = GetParam() != prim_kernel_set::default_set;

    // Converts a w x h image of one geometry to another; false after one failure message.
    bool matches_model(op o, int32_t w, int32_t h, geometry gs, geometry gd, bool extremes, uint64_t seed)
    {
        image src(model::in_bytes(o) * size_t(w), h, gs, seed);
        image dst(model::out_bytes(o) * size_t(w), h, gd, seed + 1);
        if (extremes)
            for (int32_t r = 0; r < h; ++r)
                fill_extremes(src.row(r), model::in_bytes(o) * size_t(w), seed + 2 + r);
        std::vector<uint8_t> want = dst.copy();
        for (int32_t r = 0; r < h; ++r)
            model_row(o, sse, src.row(r), w, dst.row_in(want, r));
        EXPECT_EQ(call(ops, o, src.first(), src.step(), dst.first(), dst.step(), {w, h}), PRIM_OK);
        const std::string diff = first_difference(want, dst.bytes());
        if (diff.empty())
            return true;
        ADD_FAILURE() << ops.name << " " << model::op_name(o) << " " << w << "x" << h << " steps " << src.step()
                      << "/" << dst.step() << (extremes ? " extremes" : "") << ": " << diff;
        return false;
    }
};

INSTANTIATE_TEST_SUITE_P(Sets, Conversions, ::testing::ValuesIn(all_sets), set_name);

TEST_P(Conversions, ChecksPointersFirstThenSizesAndWritesNothing)
{
    std::vector<uint8_t> a(4096, 0x5A), b(4096, 0x5A), y(1024, 0x5A), u(1024, 0x5A), v(1024, 0x5A);
    uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    const int32_t steps[3] = {64, 32, 32};
    for (op o : all_ops) {
        SCOPED_TRACE(model::op_name(o));
        const int32_t m = model::min_width(o);
        for (image_size bad : {image_size{m - 1, 1}, image_size{m, 0}, image_size{8, -1}, image_size{-8, 4}}) {
            EXPECT_EQ(call(ops, o, nullptr, 64, b.data(), 64, {8, 4}), PRIM_ERR_NULL_PTR);
            EXPECT_EQ(call(ops, o, a.data(), 64, nullptr, 64, {8, 4}), PRIM_ERR_NULL_PTR);
            EXPECT_EQ(call(ops, o, a.data(), 64, nullptr, 64, bad), PRIM_ERR_NULL_PTR);
            EXPECT_EQ(call(ops, o, a.data(), 64, b.data(), 64, bad), PRIM_ERR_SIZE);
        }
    }
    const uint8_t* in_planes[3] = {y.data(), u.data(), v.data()};
    for (image_size bad : {image_size{1, 1}, image_size{2, 0}, image_size{0, 2}}) {
        EXPECT_EQ(ops.yuy2_to_planar422(a.data(), 64, planes, steps, bad), PRIM_ERR_SIZE);
        EXPECT_EQ(ops.planar422_to_yuy2(in_planes, steps, b.data(), 64, bad), PRIM_ERR_SIZE);
    }
    // Every pointer of the planar operations, the step arrays included, is tested before the size.
    for (image_size size : {image_size{8, 4}, image_size{1, 0}}) {
        EXPECT_EQ(ops.yuy2_to_planar422(nullptr, 64, planes, steps, size), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.yuy2_to_planar422(a.data(), 64, nullptr, steps, size), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.yuy2_to_planar422(a.data(), 64, planes, nullptr, size), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.planar422_to_yuy2(nullptr, steps, b.data(), 64, size), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.planar422_to_yuy2(in_planes, steps, nullptr, 64, size), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.planar422_to_yuy2(in_planes, nullptr, b.data(), 64, size), PRIM_ERR_NULL_PTR);
        for (int k = 0; k < 3; ++k) {
            uint8_t* out[3] = {planes[0], planes[1], planes[2]};
            const uint8_t* in[3] = {in_planes[0], in_planes[1], in_planes[2]};
            out[k] = nullptr, in[k] = nullptr;
            EXPECT_EQ(ops.yuy2_to_planar422(a.data(), 64, out, steps, size), PRIM_ERR_NULL_PTR);
            EXPECT_EQ(ops.planar422_to_yuy2(in, steps, b.data(), 64, size), PRIM_ERR_NULL_PTR);
        }
    }
    for (const auto* buf : {&b, &y, &u, &v})
        for (uint8_t x : *buf)
            ASSERT_EQ(x, 0x5A);
}

// Widths through every block boundary of every set, and frame widths; steps tight, padded
// to odd lengths, rounded to 16 (the aligned kernels), misaligned, and negative.
TEST_P(Conversions, EveryPixelTakesItsPathsFormula)
{
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 72; ++w)
        widths.push_back(w);
    for (int32_t w : {95, 96, 127, 128, 719, 720, 721})
        widths.push_back(w);
    const geometry layouts[][2] = {
        {{0, false, 0}, {0, false, 0}},
        {{-1, false, 0}, {-1, true, 0}},
        {{-1, true, 0}, {-1, false, 8}},
        {{5, false, 3}, {7, true, 5}},
    };
    uint64_t seed = 100;
    for (op o : all_ops) {
        for (int32_t w : widths) {
            if (w < model::min_width(o))
                continue;
            for (const auto& g : layouts)
                for (bool extremes : {false, true})
                    if (!matches_model(o, w, 3, g[0], g[1], extremes, ++seed))
                        goto next_op;
        }
    next_op:;
    }
}

// One row of a uniform colour converted; the output bytes.
std::vector<uint8_t> convert_uniform(const conversion_ops& ops, op o, int32_t w, std::vector<uint8_t> pixel)
{
    std::vector<uint8_t> src(pixel.size() * size_t(w)), dst(model::out_bytes(o) * size_t(w));
    for (int32_t x = 0; x < w; ++x)
        std::memcpy(src.data() + x * pixel.size(), pixel.data(), pixel.size());
    EXPECT_EQ(call(ops, o, src.data(), 0, dst.data(), 0, {w, 1}), PRIM_OK);
    return dst;
}

TEST_P(Conversions, BlackAndWhiteKeepTheirLevelsInEveryPath)
{
    // 7, 27 and 41 pixels give every path of every set: blocks, scalar pairs, an odd pixel.
    for (int32_t w : {7, 27, 41}) {
        for (op o : {op::rgb555_to_yuy2, op::bgra32_to_uyvy, op::bgr24_to_yuy2, op::rgb24_to_yuy2}) {
            const size_t n = model::in_bytes(o);
            for (bool white : {false, true}) {
                // RGB555 has no full white (31 gives 248); its black has bit 15 set.
                if (white && o == op::rgb555_to_yuy2)
                    continue;
                const std::vector<uint8_t> px =
                    o == op::rgb555_to_yuy2 ? std::vector<uint8_t>{0x00, 0x80} : std::vector<uint8_t>(n, white ? 255 : 0);
                const auto out = convert_uniform(ops, o, w, px);
                const bool uyvy = o == op::bgra32_to_uyvy;
                for (int32_t x = 0; x < w; ++x) {
                    const int luma = out[2 * x + (uyvy ? 1 : 0)], chroma = out[2 * x + (uyvy ? 0 : 1)];
                    SCOPED_TRACE(std::string(model::op_name(o)) + " width " + std::to_string(w) + " pixel " +
                                 std::to_string(x));
                    EXPECT_EQ(luma, white ? 235 : 16);
                    // The default RGB24 4-pixel blocks' V coefficients sum to -1: white's V is 127.
                    const bool v127 = white && o == op::rgb24_to_yuy2 && !sse && x % 2 && x < (w & ~3);
                    EXPECT_EQ(chroma, v127 ? 127 : 128);
                }
            }
        }
    }
}

TEST_P(Conversions, DocumentedRgbToYccSamples)
{
    const std::vector<uint8_t> red = {255, 0, 0}, blue_rgb = {0, 0, 255}, blue_bgra = {255, 0, 0, 9};
    using bytes = std::vector<uint8_t>;
    // The default set's 4-pixel blocks give one less for red's V and blue's U and V.
    const uint8_t top = sse ? 240 : 239, blue_v = sse ? 110 : 109;
    const auto r16 = convert_uniform(ops, op::rgb24_to_yuy2, 16, red);
    const auto b16 = convert_uniform(ops, op::rgb24_to_yuy2, 16, blue_rgb);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(bytes(r16.begin() + 4 * k, r16.begin() + 4 * k + 4), (bytes{81, 90, 81, top}));
        EXPECT_EQ(b16[4 * k + 1], top);
        EXPECT_EQ(b16[4 * k + 3], blue_v);
    }
    const auto r3 = convert_uniform(ops, op::rgb24_to_yuy2, 3, red);
    if (sse) {
        // The scalar pair rounds its first pixel's luma and floors its second's.
        EXPECT_EQ(r3, (bytes{82, 90, 81, 240, 82, 90}));
    } else {
        // The last odd pixel's own coefficients: red gives Y 81 where the scalar Y-near gives 82.
        EXPECT_EQ(r3, (bytes{81, 90, 81, 240, 81, 90}));
    }
    EXPECT_EQ(convert_uniform(ops, op::bgra32_to_uyvy, 3, blue_bgra), (bytes{240, 41, 110, 41, 240, 41}));
}

TEST_P(Conversions, DocumentedYccToRgbSamples)
{
    struct sample {
        uint8_t y, u, v;
        model::bgr d, s, e;  // per formula
    };
    const sample samples[] = {
        {16, 128, 128, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {0, 128, 128, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {235, 128, 128, {254, 254, 254}, {255, 255, 255}, {255, 255, 255}},
        {145, 54, 34, {0, 255, 0}, {1, 255, 0}, {1, 255, 0}},
        {128, 0, 255, {0, 77, 255}, {0, 77, 255}, {0, 77, 255}},
    };
    // 11 pixels: in the SSE sets, uyvy_to_bgra32 takes the block formula for 0-7 and the
    // scalar one after; yuy2_to_bgr24 the block formula for every pair and the scalar one
    // for the odd pixel.
    const int32_t w = 11;
    for (const sample& c : samples) {
        const auto rgb = convert_uniform(ops, op::yuy2_to_bgr24, w, {c.y, c.u, c.y, c.v});
        const auto rgba = convert_uniform(ops, op::uyvy_to_bgra32, w, {c.u, c.y, c.v, c.y});
        for (int32_t x = 0; x < w; ++x) {
            SCOPED_TRACE("Y " + std::to_string(c.y) + " U " + std::to_string(c.u) + " V " + std::to_string(c.v) +
                         " pixel " + std::to_string(x));
            const model::bgr want3 = sse && x < 10 ? c.s : c.d;
            EXPECT_EQ(rgb[3 * x], want3.b);
            EXPECT_EQ(rgb[3 * x + 1], want3.g);
            EXPECT_EQ(rgb[3 * x + 2], want3.r);
            const model::bgr want4 = sse && x < 8 ? c.s : c.e;
            EXPECT_EQ(rgba[4 * x], want4.b);
            EXPECT_EQ(rgba[4 * x + 1], want4.g);
            EXPECT_EQ(rgba[4 * x + 2], want4.r);
            EXPECT_EQ(rgba[4 * x + 3], test_alpha);
        }
    }
}

TEST_P(Conversions, OddPixelsTakeTheirNeighboursChroma)
{
    // Width 1: U serves as V. Width 3: the last pixel's V is the first pair's.
    const std::vector<uint8_t> one = {54, 145};  // U, Y
    std::vector<uint8_t> out(4, 0);
    ASSERT_EQ(ops.uyvy_to_bgra32(one.data(), 2, out.data(), 4, {1, 1}, 7), PRIM_OK);
    const model::bgr e = model::formula_e(145, 54, 54);
    EXPECT_EQ(out, (std::vector<uint8_t>{uint8_t(e.b), uint8_t(e.g), uint8_t(e.r), 7}));

    const std::vector<uint8_t> yuy2 = {100, 90, 110, 200, 120, 60};  // Y0 U Y1 V | Y U
    std::vector<uint8_t> bgr(9, 0);
    ASSERT_EQ(ops.yuy2_to_bgr24(yuy2.data(), 6, bgr.data(), 9, {3, 1}), PRIM_OK);
    const model::bgr d = model::formula_d(120, 60, 200);
    EXPECT_EQ(std::vector<uint8_t>(bgr.begin() + 6, bgr.end()), (std::vector<uint8_t>{uint8_t(d.b), uint8_t(d.g), uint8_t(d.r)}));
}

TEST_P(Conversions, Rgb555IgnoresTheTopBit)
{
    std::vector<uint8_t> src(2 * 45), flipped;
    randomize(src.data(), src.size(), 77);
    flipped = src;
    for (size_t i = 1; i < src.size(); i += 2)
        flipped[i] ^= 0x80;
    std::vector<uint8_t> a(src.size()), b(src.size());
    ASSERT_EQ(ops.rgb555_to_yuy2(src.data(), 0, a.data(), 0, {45, 1}), PRIM_OK);
    ASSERT_EQ(ops.rgb555_to_yuy2(flipped.data(), 0, b.data(), 0, {45, 1}), PRIM_OK);
    EXPECT_EQ(a, b);
}

// Every sample within one level of BT.601 in double precision (chroma from the pair's mean).
TEST_P(Conversions, StayWithinOneLevelOfTheExactConversion)
{
    for (op o : all_ops) {
        for (int32_t w : {33, 720}) {
            const int32_t h = 8;
            const size_t in = model::in_bytes(o), out = model::out_bytes(o);
            std::vector<uint8_t> src(in * size_t(w) * h), dst(out * size_t(w) * h);
            randomize(src.data(), src.size(), 1000 + w);
            ASSERT_EQ(call(ops, o, src.data(), int32_t(in * w), dst.data(), int32_t(out * w), {w, h}), PRIM_OK);
            int worst = 0;
            auto level = [&](double want, int got) { worst = std::max(worst, std::abs(int(std::lround(want)) - got)); };
            for (int32_t r = 0; r < h; ++r) {
                const uint8_t* s = src.data() + in * size_t(w) * r;
                const uint8_t* d = dst.data() + out * size_t(w) * r;
                for (int32_t x = 0; x < w; ++x) {
                    const int32_t pair = x & ~1;
                    if (o == op::yuy2_to_bgr24 || o == op::uyvy_to_bgra32) {
                        const bool uyvy = o == op::uyvy_to_bgra32;
                        const uint8_t* p = s + 2 * pair;
                        const int y = s[2 * x + (uyvy ? 1 : 0)], u = p[uyvy ? 0 : 1];
                        const int v = pair + 1 < w ? p[uyvy ? 2 : 3] : p[(uyvy ? 2 : 3) - 4];
                        const model::rgb_real c = model::bt601_inverse(y, u, v);
                        level(c.b, d[out * x]), level(c.g, d[out * x + 1]), level(c.r, d[out * x + 2]);
                    } else {
                        const model::px p = model::read_px(o, s + in * x);
                        const model::px m0 = model::read_px(o, s + in * pair);
                        const model::px m1 = pair + 1 < w ? model::read_px(o, s + in * (pair + 1)) : m0;
                        const model::ycc_real c = model::bt601(double(p.r), double(p.g), double(p.b));
                        const model::ycc_real mean = model::bt601((m0.r + m1.r) / 2.0, (m0.g + m1.g) / 2.0,
                                                                  (m0.b + m1.b) / 2.0);
                        const bool uyvy = o == op::bgra32_to_uyvy;
                        level(c.y, d[2 * x + (uyvy ? 1 : 0)]);
                        if (x == pair)
                            level(mean.u, d[2 * x + (uyvy ? 0 : 1)]);
                        else
                            level(mean.v, d[2 * x + (uyvy ? 0 : 1)]);
                    }
                }
            }
            EXPECT_LE(worst, 1) << ops.name << " " << model::op_name(o) << " width " << w;
        }
    }
}

// Planes of an image of width w (even part) and h rows.
struct planes {
    image y, cb, cr;
    planes(int32_t w, int32_t h, geometry g, uint64_t seed)
        : y(size_t(w & ~1), h, g, seed), cb(size_t(w / 2), h, g, seed + 1), cr(size_t(w / 2), h, {g.pad, g.up, 1}, seed + 2)
    {
    }
    uint8_t* out[3];
    const uint8_t* in[3];
    int32_t steps[3];
    void bind()
    {
        out[0] = y.first(), out[1] = cb.first(), out[2] = cr.first();
        in[0] = out[0], in[1] = out[1], in[2] = out[2];
        steps[0] = y.step(), steps[1] = cb.step(), steps[2] = cr.step();
    }
};

// Split, check the planes byte by byte, join into a fresh image, and compare with the
// source: every byte of the even part comes back, and an odd last pixel is never touched.
TEST_P(Conversions, SplittingAndJoiningIsLossless)
{
    const geometry layouts[] = {{0, false, 0}, {-1, false, 0}, {-1, true, 0}, {3, true, 5}, {16, false, 9}};
    uint64_t seed = 500;
    for (int32_t w : {2, 3, 6, 7, 8, 9, 14, 16, 17, 24, 30, 32, 33, 40, 47, 48, 64, 100, 719, 720}) {
        for (const geometry& gs : layouts) {
            for (const geometry& gp : layouts) {
                const int32_t h = 3, even = w & ~1;
                SCOPED_TRACE(std::string(ops.name) + " width " + std::to_string(w) + " steps pad " +
                             std::to_string(gs.pad) + "/" + std::to_string(gp.pad));
                image src(2 * size_t(w), h, gs, ++seed);
                planes p(w, h, gp, seed += 3);
                p.bind();
                std::vector<uint8_t> want_y = p.y.copy(), want_cb = p.cb.copy(), want_cr = p.cr.copy();
                for (int32_t r = 0; r < h; ++r)
                    for (int32_t x = 0; x < even; x += 2) {
                        const uint8_t* s = src.row(r) + 2 * x;
                        p.y.row_in(want_y, r)[x] = s[0], p.y.row_in(want_y, r)[x + 1] = s[2];
                        p.cb.row_in(want_cb, r)[x / 2] = s[1], p.cr.row_in(want_cr, r)[x / 2] = s[3];
                    }
                ASSERT_EQ(ops.yuy2_to_planar422(src.first(), src.step(), p.out, p.steps, {w, h}), PRIM_OK);
                ASSERT_EQ(first_difference(want_y, p.y.bytes()), "");
                ASSERT_EQ(first_difference(want_cb, p.cb.bytes()), "");
                ASSERT_EQ(first_difference(want_cr, p.cr.bytes()), "");

                image back(2 * size_t(w), h, gs, ++seed);
                std::vector<uint8_t> want = back.copy();
                for (int32_t r = 0; r < h; ++r)
                    std::memcpy(back.row_in(want, r), src.row(r), 2 * size_t(even));
                ASSERT_EQ(ops.planar422_to_yuy2(p.in, p.steps, back.first(), back.step(), {w, h}), PRIM_OK);
                ASSERT_EQ(first_difference(want, back.bytes()), "");
            }
        }
    }
}

// Runs pressed against inaccessible pages at either end: no kernel reads or writes one byte
// beyond its rows, whatever the width.
TEST_P(Conversions, RowsStayInsideTheirBuffers)
{
    fenced a(1 << 16), b(1 << 16), c(1 << 16), e(1 << 16);
    for (int32_t w = 1; w <= 80; ++w) {
        for (bool src_end : {false, true}) {
            for (bool dst_end : {false, true}) {
                for (op o : all_ops) {
                    if (w < model::min_width(o))
                        continue;
                    const size_t in = model::in_bytes(o) * w, out = model::out_bytes(o) * w;
                    call(ops, o, a.run(in, src_end), 0, b.run(out, dst_end), 0, {w, 1});
                    // Two bottom-up rows: the first is the last in memory.
                    call(ops, o, a.run(2 * in, src_end) + in, -int32_t(in), b.run(2 * out, dst_end) + out,
                         -int32_t(out), {w, 2});
                }
                if (w < 2)
                    continue;
                const size_t even = w & ~1;
                uint8_t* out[3] = {b.run(even, dst_end), c.run(even / 2, dst_end), e.run(even / 2, !dst_end)};
                const int32_t steps[3] = {0, 0, 0};
                ops.yuy2_to_planar422(a.run(2 * even, src_end), 0, out, steps, {w, 1});
                const uint8_t* in[3] = {b.run(even, src_end), c.run(even / 2, src_end), e.run(even / 2, !src_end)};
                ops.planar422_to_yuy2(in, steps, a.run(2 * even, dst_end), 0, {w, 1});
            }
        }
    }
}

}  // namespace
