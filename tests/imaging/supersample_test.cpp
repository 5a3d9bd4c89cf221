// The area-averaging resize and the column-sum accumulators of its three kernel sets: plain
// column sums and how each set treats the row it writes into, sums that would not fit in 32
// bits, whole and fractional ratios, and the requests it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/alloc.h"
#include "imaging/resize.h"
#include "imaging/rowfilters/rowfilters.h"
#include "tests/imaging/harness.h"

using namespace img;
using img_test::all_sets;

namespace {

// 16-byte aligned column-sum rows, as the area-averaging resize allocates them.
template <class S>
struct sum_row {
    S* p;
    size_t n;
    sum_row(size_t count, S fill) : p(static_cast<S*>(std::aligned_alloc(32, (count * 4 + 31) / 32 * 32))), n(count)
    {
        for (size_t i = 0; i < n; ++i)
            p[i] = fill;
    }
    ~sum_row() { std::free(p); }
    sum_row(const sum_row&) = delete;
    sum_row& operator=(const sum_row&) = delete;
    std::vector<S> vec() const { return std::vector<S>(p, p + n); }
};

TEST(ColumnSums, PlainSumsOfEveryLayout)
{
    // Rows of 3 x 7 pixels of 4 samples: sample (r, x, c) = 255 or 65535 in row 0, else small.
    const int32_t w = 7, rows = 3;
    std::vector<uint8_t> s8(size_t(rows) * w * 4);
    std::vector<uint16_t> s16(s8.size());
    std::vector<float> sf(s8.size());
    for (size_t i = 0; i < s8.size(); ++i) {
        const bool top = i < size_t(w) * 4;
        s8[i] = uint8_t(top ? 255 : i % 13);
        s16[i] = uint16_t(top ? 65535 : i * 7);
        sf[i] = top ? 0.5f : float(i % 5);
    }
    for (prim_kernel_set set : all_sets) {
        const colsum_table& t = colsum_table_for(set);
        for (int32_t step : {1, 3, 4}) {
            const int32_t chans = step == 1 ? 1 : step == 3 ? 3 : 4;
            for (int layout = 0; layout < (step == 4 ? 2 : 1); ++layout) {
                const int32_t summed = layout == 1 ? 3 : chans;  // three of four samples too
                const int32_t px = int32_t(s8.size()) / rows / step;
                sum_row<int32_t> a(size_t(px) * step, 0), b(size_t(px) * step, 0);
                sum_row<float> f(size_t(px) * step, 0.0f);
                const int32_t rs8 = px * step, rs16 = 2 * px * step, rsf = 4 * px * step;
                if (summed == 1) {
                    t.u8_c1(s8.data(), rs8, px, rows, a.p);
                    t.u16_c1(s16.data(), rs16, px, rows, b.p);
                    t.f32_c1(sf.data(), rsf, px, rows, f.p);
                } else if (summed == 3) {
                    t.u8_c3(s8.data(), rs8, px, rows, a.p, step);
                    t.u16_c3(s16.data(), rs16, px, rows, b.p, step);
                    t.f32_c3(sf.data(), rsf, px, rows, f.p, step);
                } else {
                    t.u8_c4(s8.data(), rs8, px, rows, a.p);
                    t.u16_c4(s16.data(), rs16, px, rows, b.p);
                    t.f32_c4(sf.data(), rsf, px, rows, f.p);
                }
                for (int32_t i = 0; i < px * step; ++i) {
                    int64_t w8 = 0, w16 = 0;
                    float wf = 0;
                    for (int32_t r = 0; r < rows; ++r) {
                        w8 += s8[size_t(r) * px * step + i];
                        w16 += s16[size_t(r) * px * step + i];
                        wf += sf[size_t(r) * px * step + i];
                    }
                    const bool kept = i % step >= summed;
                    ASSERT_EQ(a.p[i], kept ? 0 : w8) << kernel_set_name(set) << " step " << step << " element " << i;
                    ASSERT_EQ(b.p[i], kept ? 0 : w16) << kernel_set_name(set) << " element " << i;
                    ASSERT_EQ(f.p[i], kept ? 0.0f : wf) << kernel_set_name(set) << " element " << i;
                }
            }
        }
    }
}

// The default set adds into the row; the SSE sets write over it (but never the fourth
// element of a four-sample pixel). Neither touches it for a width or row count below 1.
TEST(ColumnSums, WhatTheRowHeldBefore)
{
    const uint8_t src[2][8] = {{1, 2, 3, 4, 5, 6, 7, 8}, {10, 20, 30, 40, 50, 60, 70, 80}};
    for (prim_kernel_set set : all_sets) {
        const colsum_table& t = colsum_table_for(set);
        const bool adds = set == prim_kernel_set::default_set;
        sum_row<int32_t> c1(8, 1000), c3(8, 1000);
        t.u8_c1(src[0], 8, 8, 2, c1.p);
        t.u8_c3(src[0], 8, 2, 2, c3.p, 4);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(c1.p[i], (adds ? 1000 : 0) + src[0][i] + src[1][i]) << kernel_set_name(set);
            EXPECT_EQ(c3.p[i], i % 4 == 3 ? 1000 : (adds ? 1000 : 0) + src[0][i] + src[1][i]) << kernel_set_name(set);
        }
        for (auto [width, rows] : {std::pair{0, 2}, {-1, 2}, {8, 0}, {8, -3}}) {
            sum_row<int32_t> r(8, 7);
            sum_row<float> rf(8, 7.0f);
            const float fsrc[8] = {};
            t.u8_c1(src[0], 8, width, rows, r.p);
            t.u8_c4(src[0], 8, width / 4, rows, r.p);
            t.f32_c3(fsrc, 32, width / 4, rows, rf.p, 3);
            EXPECT_EQ(r.vec(), std::vector<int32_t>(8, 7)) << kernel_set_name(set) << " " << width << " x " << rows;
            EXPECT_EQ(rf.vec(), std::vector<float>(8, 7.0f)) << kernel_set_name(set);
        }
    }
}

// Float sums round after every row: 1, 1e-8 and -1 give 0. The SSE sets' one-channel float
// sums carry the last width mod 16 columns in double: 1e-8 there.
TEST(ColumnSums, FloatRowsRoundInOrder)
{
    std::vector<float> rows(3 * 17);
    for (int x = 0; x < 17; ++x)
        rows[x] = 1.0f, rows[17 + x] = 1e-8f, rows[34 + x] = -1.0f;
    for (prim_kernel_set set : all_sets) {
        sum_row<float> s(17, 0.0f);
        colsum_table_for(set).f32_c1(rows.data(), 17 * 4, 17, 3, s.p);
        for (int x = 0; x < 17; ++x)
            EXPECT_EQ(s.p[x], x == 16 && set != prim_kernel_set::default_set ? 1e-8f : 0.0f) << kernel_set_name(set) << " " << x;
    }
}

// resize_general's area averaging of an image `w` x `h` of `mem` samples per pixel.
template <class T>
prim_status average(prim_kernel_set set, const std::vector<T>& src, int32_t w, int32_t h, int32_t mem,
                    image_rect roi, std::vector<T>& dst, image_size dsize, double fx, double fy, int32_t proc = 0,
                    double shift = 0.0)
{
    const int32_t type = sizeof(T) == 1 ? RESIZE_U8 : sizeof(T) == 2 ? RESIZE_U16 : RESIZE_F32;
    return resize_ops_for(set).resize_general(src.data(), {w, h}, w * mem * int32_t(sizeof(T)), roi, dst.data(),
                                              dsize.width * mem * int32_t(sizeof(T)), dsize, fx, fy, shift, 0.0, mem,
                                              proc ? proc : mem, type, 0, RESIZE_SUPERSAMPLE);
}

TEST(Supersample, MeansOfWholeAndFractionalAreas)
{
    // 4 x 2 to 2 x 1: means of 2 x 2 blocks, halves rounded up.
    const std::vector<uint8_t> src = {0, 1, 10, 20, 3, 2, 30, 41};
    for (prim_kernel_set set : all_sets) {
        std::vector<uint8_t> out(4, 99);
        ASSERT_EQ(average(set, src, 4, 2, 1, {0, 0, 4, 2}, out, {4, 1}, 0.5, 0.5), PRIM_OK);
        EXPECT_EQ(out, (std::vector<uint8_t>{2, 25, 99, 99})) << kernel_set_name(set);
        // A factor of 2/3 across a row of 0, 30, 60: the middle column is half in each.
        const std::vector<uint16_t> row = {0, 30, 60};
        std::vector<uint16_t> o16(2, 9);
        ASSERT_EQ(average(set, row, 3, 1, 1, {0, 0, 3, 1}, o16, {2, 1}, 2.0 / 3, 1.0), PRIM_OK);
        EXPECT_EQ(o16, (std::vector<uint16_t>{10, 50})) << kernel_set_name(set);
        // One destination pixel from more than the image holds (0.6 x 1 rounds up to 1): the
        // mean of what there is.
        std::vector<uint8_t> one(1, 99);
        ASSERT_EQ(average(set, src, 4, 2, 1, {2, 1, 2, 1}, one, {1, 1}, 0.25, 0.6), PRIM_OK);
        EXPECT_EQ(one[0], 36) << kernel_set_name(set);
    }
}

TEST(Supersample, RefusesEnlargingAndShiftsAndWritesNothing)
{
    const std::vector<uint8_t> src(64, 5);
    for (prim_kernel_set set : all_sets) {
        std::vector<uint8_t> out(64, 99);
        EXPECT_EQ(average(set, src, 8, 8, 1, {0, 0, 8, 8}, out, {8, 8}, 1.5, 0.5), PRIM_ERR_FACTOR);
        EXPECT_EQ(average(set, src, 8, 8, 1, {0, 0, 8, 8}, out, {8, 8}, 0.5, 1.01), PRIM_ERR_FACTOR);
        EXPECT_EQ(average(set, src, 8, 8, 1, {0, 0, 8, 8}, out, {8, 8}, 0.5, 0.5, 0, 0.25), PRIM_ERR_INTERPOLATION);
        EXPECT_EQ(out, std::vector<uint8_t>(64, 99));
        // Sources of one row or column are averaged, not sampled.
        const std::vector<uint8_t> line = {10, 20, 30, 40};
        std::vector<uint8_t> o(2, 99);
        ASSERT_EQ(average(set, line, 4, 1, 1, {0, 0, 4, 1}, o, {2, 1}, 0.5, 1.0), PRIM_OK);
        EXPECT_EQ(o, (std::vector<uint8_t>{15, 35}));
    }
}

// 65,538 rows of 65535 in one destination row: 32-bit column sums would wrap.
TEST(Supersample, TallGroupsOfSixteenBitSamplesDoNotWrap)
{
    const int32_t h = 2 * 32769;
    const std::vector<uint16_t> src(size_t(h) * 2, 65535);
    for (prim_kernel_set set : all_sets) {
        std::vector<uint16_t> out(2, 7);
        ASSERT_EQ(average(set, src, 2, h, 1, {0, 0, 2, h}, out, {2, 1}, 1.0, 1.0 / h), PRIM_OK);
        EXPECT_EQ(out, (std::vector<uint16_t>{65535, 65535})) << kernel_set_name(set);
    }
}

// The three sets give the same integers, and floats within rounding; bottom-up sources the
// same picture; the fourth sample of kept pixels stays; planes are averaged one by one.
TEST(Supersample, SetsLayoutsAndStorage)
{
    const int32_t w = 37, h = 23;
    std::vector<uint8_t> s8(size_t(w) * h * 4);
    img_test::randomize(s8.data(), s8.size(), 9);
    std::vector<float> sf(s8.begin(), s8.end());
    for (auto [fx, fy] : {std::pair{0.5, 0.25}, {1.0 / 3, 1.0}, {0.37, 0.61}, {1.0, 1.0}}) {
        for (auto [mem, proc] : {std::pair{1, 1}, {3, 3}, {4, 4}, {4, 3}}) {
            std::vector<uint8_t> want8(size_t(40) * 40 * mem, 77);
            std::vector<float> wantf(size_t(40) * 40 * mem, 77.0f);
            ASSERT_EQ(average(prim_kernel_set::default_set, s8, w, h, mem, {2, 1, 33, 21}, want8, {40, 40}, fx, fy, proc),
                      PRIM_OK);
            ASSERT_EQ(average(prim_kernel_set::default_set, sf, w, h, mem, {2, 1, 33, 21}, wantf, {40, 40}, fx, fy, proc),
                      PRIM_OK);
            for (prim_kernel_set set : all_sets) {
                std::vector<uint8_t> got8(want8.size(), 77);
                std::vector<float> gotf(wantf.size(), 77.0f);
                ASSERT_EQ(average(set, s8, w, h, mem, {2, 1, 33, 21}, got8, {40, 40}, fx, fy, proc), PRIM_OK);
                ASSERT_EQ(average(set, sf, w, h, mem, {2, 1, 33, 21}, gotf, {40, 40}, fx, fy, proc), PRIM_OK);
                EXPECT_EQ(got8, want8) << kernel_set_name(set) << " " << fx << " x " << fy << " " << mem << "/" << proc;
                for (size_t i = 0; i < gotf.size(); ++i) {
                    ASSERT_NEAR(gotf[i], wantf[i], 1e-4) << kernel_set_name(set) << " " << i;
                    ASSERT_LE(std::fabs(gotf[i] - float(got8[i])), 0.501f) << "the 8-bit mean is the rounded float";
                    if (i % 4 == 3 && mem == 4 && proc == 3) {
                        ASSERT_EQ(got8[i], 77);
                    }
                }
                // Bottom-up.
                std::vector<uint8_t> flipped(s8.size());
                const size_t row = size_t(w) * mem;
                for (int32_t y = 0; y < h; ++y)
                    std::memcpy(flipped.data() + (h - 1 - y) * row, s8.data() + y * row, row);
                std::vector<uint8_t> up(want8.size(), 77);
                ASSERT_EQ(resize_ops_for(set).resize_general(flipped.data() + (h - 1) * row, {w, h}, -int32_t(row),
                                                             {2, 1, 33, 21}, up.data(), 40 * mem, {40, 40}, fx, fy,
                                                             0.0, 0.0, mem, proc, RESIZE_U8, 0, RESIZE_SUPERSAMPLE),
                          PRIM_OK);
                EXPECT_EQ(up, want8) << kernel_set_name(set) << " bottom-up";
            }
        }
    }
    // Planar: each plane as its own one-channel image.
    std::vector<uint8_t> planes[3], outs[3];
    for (int p = 0; p < 3; ++p) {
        planes[p].assign(s8.begin() + p * w * h, s8.begin() + (p + 1) * w * h);
        outs[p].assign(40 * 40, 77);
    }
    const void* src[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    void* dst[3] = {outs[0].data(), outs[1].data(), outs[2].data()};
    ASSERT_EQ(resize_ops_for(prim_kernel_set::sse3).resize_general(src, {w, h}, w, {2, 1, 33, 21}, dst, 40, {40, 40},
                                                                   0.5, 0.5, 0.0, 0.0, 3, 3, RESIZE_U8, 1,
                                                                   RESIZE_SUPERSAMPLE),
              PRIM_OK);
    for (int p = 0; p < 3; ++p) {
        std::vector<uint8_t> one(40 * 40, 77);
        ASSERT_EQ(average(prim_kernel_set::sse3, planes[p], w, h, 1, {2, 1, 33, 21}, one, {40, 40}, 0.5, 0.5),
                  PRIM_OK);
        EXPECT_EQ(outs[p], one) << "plane " << p;
    }
}

int g_allocs, g_fail_at;
void* failing_alloc(size_t n)
{
    return ++g_allocs == g_fail_at ? nullptr : std::malloc(n);
}

TEST(Supersample, AllocationFailuresLeaveTheDestination)
{
    const alloc_hooks hooks = {failing_alloc, std::calloc, std::realloc, std::free};
    const std::vector<uint8_t> src(16 * 16, 50);
    for (double f : {0.5, 0.3}) {  // whole ratios (two blocks), fractions (one)
        for (int fail = 1; fail <= 2; ++fail) {
            std::vector<uint8_t> out(8 * 8, 99);
            g_allocs = 0;
            g_fail_at = fail;
            alloc_hooks_set_override(&hooks);
            const prim_status st = average(prim_kernel_set::sse2, src, 16, 16, 1, {0, 0, 16, 16}, out, {8, 8}, f, f);
            alloc_hooks_set_override(nullptr);
            if (fail == 2 && f != 0.5) {
                EXPECT_EQ(st, PRIM_OK);
            } else {
                EXPECT_EQ(st, PRIM_ERR_NO_MEMORY) << f << " " << fail;
                EXPECT_EQ(out, std::vector<uint8_t>(64, 99));
            }
        }
    }
}

}  // namespace
