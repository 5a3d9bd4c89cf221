// The x87 kernel set: its double-precision kernels on the worked values where they part from
// the default set, its copy of 4-byte units, and whole resizes through row_driver_table_x87
// against the default set's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaging/resize.h"
#include "imaging/rowfilters/rowfilters.h"
#include "tests/imaging/harness.h"
#include "tests/imaging/row_kernels.h"

using namespace img;
using img_test::row_kernels;

namespace {

const row_kernels& dflt = img_test::row_sets[0];
const row_kernels& x87 = img_test::x87_row_kernels;

TEST(X87Kernels, DoublePrecisionWhereTheDefaultSetRoundsToSingle)
{
    // Bilinear: the float nearest the exact blend of 1 and 7 at 0.1 (as a float).
    const float up[4] = {1, 1, 1, 1}, lo[4] = {7, 7, 7, 7};
    float d[1];
    x87.linear_vpass_f32(d, 1, 0.1f, up, lo);
    EXPECT_EQ(d[0], 1.6000000238418579f);
    dflt.linear_vpass_f32(d, 1, 0.1f, up, lo);
    EXPECT_EQ(d[0], 1.5999999046325684f);

    // Cubic: v = 112.4999942779541 exactly in double stores 112; the default set's single
    // precision reaches 112.5.
    const float r[4][1] = {{78}, {231}, {44}, {222}};
    uint8_t out = 0;
    x87.cubic_vpass_u8(&out, 1, 0.609375f, r[0], r[1], r[2], r[3]);
    EXPECT_EQ(out, 112);
    dflt.cubic_vpass_u8(&out, 1, 0.609375f, r[0], r[1], r[2], r[3]);
    EXPECT_EQ(out, 113);
}

// Every output is the scalar formula: a six-column cubic pass gives one value six times
// where the default set's main loop (columns 0-3) and remainder (4-5) differ.
TEST(X87Kernels, NoMainLoops)
{
    const uint8_t src[4] = {79, 245, 49, 111};
    const float t = 0.3944657146930694580078125f;
    std::vector<int32_t> offs(6, 1);
    std::vector<float> ts(6, t), a(10), b(10);
    x87.cubic_hpass_c1_u8(src, 6, offs.data(), ts.data(), a.data());
    dflt.cubic_hpass_c1_u8(src, 6, offs.data(), ts.data(), b.data());
    for (int j = 1; j < 6; ++j)
        EXPECT_EQ(a[j], a[0]) << j;
    EXPECT_NE(b[0], b[5]);
    // Whole windows and positions give the samples themselves, in both directions.
    const uint16_t w16[4] = {3, 60000, 1, 250};
    for (float p : {-1.0f, 0.0f, 1.0f, 2.0f}) {
        const float pt[1] = {p};
        const int32_t o[1] = {1};
        float h[4];
        x87.cubic_hpass_c1_u16(w16, 1, o, pt, h);
        EXPECT_EQ(h[0], float(w16[int(p) + 1])) << p;
        const float rows[4][1] = {{3}, {60000}, {1}, {250}};
        uint16_t v;
        x87.cubic_vpass_u16(&v, 1, p, rows[0], rows[1], rows[2], rows[3]);
        EXPECT_EQ(v, w16[int(p) + 1]) << p;
    }
}

// A Lanczos-3 vertical pass whose sum is row 2's value v.
uint8_t lanczos_u8(float v)
{
    const float zero[1] = {0}, mid[1] = {v}, c[6] = {0, 0, 1, 0, 0, 0};
    uint8_t d = 77;
    x87.lanczos3_vpass_u8(&d, 1, c, zero, zero, mid, zero, zero, zero);
    return d;
}

TEST(X87Kernels, ConversionsTruncateWhateverTheCallersRounding)
{
    EXPECT_EQ(lanczos_u8(0.4999999f), 1);
    EXPECT_EQ(lanczos_u8(0.4999998f), 0);
    EXPECT_EQ(lanczos_u8(254.4999999f), 255);
    EXPECT_EQ(lanczos_u8(255.6f), 255);
    EXPECT_EQ(lanczos_u8(-0.6f), 0);
    EXPECT_EQ(lanczos_u8(-1e9f), 0);
    const int saved = std::fegetround();
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        const uint8_t up = lanczos_u8(2.7f), down = lanczos_u8(2.4f);
        const int after = std::fegetround();
        std::fesetround(saved);
        EXPECT_EQ(up, 3) << mode;
        EXPECT_EQ(down, 2) << mode;
        EXPECT_EQ(after, mode) << "the caller's rounding mode is left as it was";
    }
}

uint16_t control_word()
{
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void load_control_word(uint16_t cw)
{
    asm volatile("fldcw %0" : : "m"(cw));
}

// The kernels compute at double precision whatever precision the caller's x87 unit is set to
// (Linux starts threads at 64 bits), and give the caller its control word back. The blend
// (s1 - s0) t + s0 = 1 + 2^-24 + 2^-56 (641 x 6700417 = 2^32 + 1) rounds to the midpoint
// 1 + 2^-24 in double, which ties to 1 in single; kept at 64 bits it stays above the midpoint
// and would store 1 + 2^-23. Lanczos-3 sums and conversions run under the same control.
TEST(X87Kernels, DoublePrecisionWhateverTheCallersPrecisionControl)
{
    const float src[2] = {1.0f, 1.0f + 641 * 0x1p-23f}, weight[1] = {6700417 * 0x1p-33f};
    const int32_t offset[1] = {0};
    const uint16_t saved = control_word();
    for (uint16_t pc : {0x000, 0x200, 0x300}) {  // 24, 53 and 64 bits
        const uint16_t caller = static_cast<uint16_t>((saved & ~0x300) | pc);
        load_control_word(caller);
        float h[1] = {0};
        x87.linear_hpass_c1_f32(src, 1, offset, weight, h);
        const uint8_t v = lanczos_u8(0.4999999f);
        const uint16_t after = control_word();
        load_control_word(saved);
        EXPECT_EQ(h[0], 1.0f) << "precision control " << pc;
        EXPECT_EQ(v, 1) << "precision control " << pc;
        EXPECT_EQ(after, caller) << "the caller's control word is given back";
    }
}

TEST(X87Kernels, LanczosUnitCoefficientsKeepFourAndEmptyCounts)
{
    const int w = 10;
    std::vector<uint16_t> px(size_t(w + 5) * 4);
    img_test::randomize(reinterpret_cast<uint8_t*>(px.data()), 2 * px.size(), 12);
    std::vector<int32_t> offs;
    std::vector<float> c;
    for (int x = 0; x < w; ++x) {
        offs.push_back(4 * x);
        c.insert(c.end(), {0, 0, 1, 0, 0, 0});
    }
    std::vector<float> edge(4 * w), inner(4 * w);
    x87.lanczos3_hpass_c4_u16(px.data() + 8, offs.data(), c.data(), edge.data(), w, 0, w);
    x87.lanczos3_hpass_inner_c4_u16(px.data() + 8, offs.data(), c.data(), inner.data(), w);
    for (int i = 0; i < 4 * w; ++i) {
        EXPECT_EQ(edge[i], float(px[8 + i]));
        EXPECT_EQ(inner[i], float(px[8 + i]));
    }
    // Keep-4 passes write three samples of each pixel; counts of 0 write nothing.
    const std::vector<float> rows(16, 9.25f);
    const float* r = rows.data();
    for (int pixels = 0; pixels <= 3; ++pixels) {
        std::vector<float> df(4 * 4, -1.0f);
        std::vector<uint8_t> d8(4 * 4, 7);
        x87.lanczos3_vpass_keep4_f32(df.data(), pixels, c.data(), r, r, r, r, r, r);
        x87.cubic_vpass_keep4_u8(d8.data(), pixels, 0.5f, r, r, r, r);
        for (int i = 0; i < 16; ++i) {
            const bool written = i < 4 * pixels && i % 4 != 3;
            EXPECT_EQ(df[i], written ? 9.25f : -1.0f) << pixels << " " << i;
            EXPECT_EQ(d8[i], written ? 9 : 7) << pixels << " " << i;
        }
    }
}

TEST(X87Copy, CopiesEveryAlignmentAndRefusesBadArguments)
{
    img_test::arena a(4096);
    for (size_t s = 0; s < 4; ++s) {
        for (size_t d = 0; d < 4; ++d) {
            for (int32_t n = 1; n <= 20; ++n) {
                img_test::same_bytes(
                    a, 256 + s, 4 * size_t(n), 2048 + d, 4 * size_t(n),
                    [n](uint8_t* src, uint8_t* dst) { EXPECT_EQ(rowfilters::x87::copy_u32(src, dst, n), PRIM_OK); },
                    [n](uint8_t* src, uint8_t* dst) { std::memcpy(dst, src, 4 * size_t(n)); }, "x87 copy_u32");
            }
        }
    }
    uint32_t x = 1, y = 2;
    EXPECT_EQ(rowfilters::x87::copy_u32(nullptr, &y, 1), PRIM_ERR_NULL_PTR);
    EXPECT_EQ(rowfilters::x87::copy_u32(&x, nullptr, 0), PRIM_ERR_NULL_PTR);
    EXPECT_EQ(rowfilters::x87::copy_u32(&x, &y, 0), PRIM_ERR_SIZE);
    EXPECT_EQ(rowfilters::x87::copy_u32(&x, &y, -1), PRIM_ERR_SIZE);
    EXPECT_EQ(y, 2u);
}

template <class T>
constexpr int32_t type_code = std::is_same_v<T, uint8_t> ? RESIZE_U8 : std::is_same_v<T, uint16_t> ? RESIZE_U16 : RESIZE_F32;

// A resize of a w x h picture of `mem` samples per pixel through a driver table.
template <class T>
std::vector<T> resize_with(const row_driver_table& table, const std::vector<T>& src, int32_t w, int32_t h, int32_t mem,
                           int32_t proc, image_rect roi, image_size dsize, double fx, double fy, int32_t interp,
                           T fill = T(77))
{
    std::vector<T> out(size_t(dsize.width) * dsize.height * mem, fill);
    const prim_status st = resize_general_over(table, prim_kernel_set::default_set, src.data(), {w, h},
                                               w * mem * int32_t(sizeof(T)), roi, out.data(),
                                               dsize.width * mem * int32_t(sizeof(T)), dsize, fx, fy, 0.0, 0.0, mem,
                                               proc, type_code<T>, 0, interp);
    EXPECT_EQ(st, PRIM_OK);
    return out;
}

template <class T>
std::vector<T> random_samples(size_t n, uint64_t seed)
{
    std::vector<T> v(n);
    if constexpr (std::is_same_v<T, float>) {
        std::vector<uint16_t> r(n);
        img_test::randomize(reinterpret_cast<uint8_t*>(r.data()), 2 * n, seed);
        for (size_t i = 0; i < n; ++i)
            v[i] = float(r[i] % 4096) / 16.0f;
    } else {
        img_test::randomize(reinterpret_cast<uint8_t*>(v.data()), n * sizeof(T), seed);
    }
    return v;
}

// Against the default set: the shared nearest drivers and integer bilinear kernels give the
// same bytes; everything else within one level, or within rounding for floats.
template <class T>
void compare_with_default(int32_t interp, int32_t mem, int32_t proc)
{
    const int32_t w = 29, h = 19;
    const std::vector<T> src = random_samples<T>(size_t(w) * h * mem, 5 + mem + interp);
    const bool exact = interp == RESIZE_NEAREST || (interp == RESIZE_LINEAR && !std::is_same_v<T, float>);
    for (double f : {0.55, 1.0, 2.3}) {
        const image_rect roi{2, 1, 26, 17};
        const std::vector<T> a = resize_with(row_driver_table_x87, src, w, h, mem, proc, roi, {70, 50}, f, f * 1.1, interp);
        const std::vector<T> b = resize_with(row_driver_table_default, src, w, h, mem, proc, roi, {70, 50}, f, f * 1.1, interp);
        for (size_t i = 0; i < a.size(); ++i) {
            const double diff = std::fabs(double(a[i]) - double(b[i]));
            const double limit = exact ? 0.0 : std::is_same_v<T, float> ? 1e-4 * (1 + std::fabs(double(b[i]))) : 1.0;
            ASSERT_LE(diff, limit) << "interpolation " << interp << " channels " << mem << "/" << proc << " factor "
                                   << f << " sample " << i;
        }
    }
}

TEST(X87Set, TableAndResizesAgainstTheDefaultSet)
{
    for (int e = 0; e < 9; ++e)
        EXPECT_EQ(row_driver_entry(row_driver_table_x87, e), row_driver_entry(row_driver_table_default, e)) << e;
    for (int e = 9; e < 33; ++e)
        EXPECT_NE(row_driver_entry(row_driver_table_x87, e), nullptr) << e;
    for (int32_t interp : {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS3}) {
        for (auto [mem, proc] : {std::pair{1, 1}, {3, 3}, {4, 4}, {4, 3}}) {
            compare_with_default<uint8_t>(interp, mem, proc);
            compare_with_default<uint16_t>(interp, mem, proc);
            compare_with_default<float>(interp, mem, proc);
        }
    }
}

// Constant pictures stay constant through the x87 table, and nothing outside the written
// destination changes.
TEST(X87Set, ConstantImagesStayConstant)
{
    for (int32_t interp : {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS3}) {
        for (auto [mem, proc] : {std::pair{1, 1}, {3, 3}, {4, 4}, {4, 3}}) {
            for (double f : {0.37, 1.0, 2.5}) {
                const std::vector<uint8_t> src(size_t(11) * 9 * mem, 201);
                const std::vector<uint8_t> out =
                    resize_with(row_driver_table_x87, src, 11, 9, mem, proc, {1, 1, 10, 8}, {40, 40}, f, 1.0 / f, interp);
                const int32_t w = std::min(40, int32_t(10 * f + 1e-7)), h = std::min(40, int32_t(8 / f + 1e-7));
                for (int32_t y = 0; y < 40; ++y)
                    for (int32_t x = 0; x < 40; ++x)
                        for (int32_t c = 0; c < mem; ++c)
                            ASSERT_EQ(out[(size_t(y) * 40 + x) * mem + c], x < w && y < h && c < proc ? 201 : 77)
                                << interp << " factor " << f << " at " << x << "," << y << "," << c;
            }
        }
    }
}

// Images pressed against inaccessible pages, read and written only inside.
TEST(X87Set, ResizeStaysInsideItsImages)
{
    img_test::fenced a(1 << 15), b(1 << 15);
    for (int32_t interp : {RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS3}) {
        for (auto [mem, proc] : {std::pair{1, 1}, {3, 3}, {4, 3}}) {
            for (image_rect roi : {image_rect{0, 0, 10, 9}, image_rect{9, 8, 1, 1}, image_rect{1, 7, 8, 2}}) {
                for (double f : {0.5, 2.7}) {
                    const int32_t row = 10 * mem * 4, span = 9 * row, drow = 26 * mem * 4;
                    uint8_t* s = a.run(span, true);
                    uint8_t* d = b.run(20 * drow, true);
                    std::memset(s, 0, span);
                    const prim_status st = resize_general_over(row_driver_table_x87, prim_kernel_set::default_set, s,
                                                               {10, 9}, row, roi, d, drow, {26, 20}, f, f, 0.0, 0.0,
                                                               mem, proc, RESIZE_F32, 0, interp);
                    EXPECT_EQ(st, PRIM_OK);
                }
            }
        }
    }
}

}  // namespace
