// Rectangles of 4-byte pixels in every kernel set: rows of every short length at every
// alignment, gaps between rows left alone, negative steps, and the streaming sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/kernels.h"
#include "imaging/prims.h"
#include "tests/imaging/harness.h"

using namespace img;
using namespace img_test;

namespace {

// A rectangle of `h` rows `step` bytes apart (either sign): its memory span, and the offset
// of its first row within that span.
struct rect {
    int32_t w, h, step;
    size_t span() const { return static_cast<size_t>(h - 1) * static_cast<size_t>(std::abs(step)) + 4 * size_t(w); }
    size_t first() const { return step < 0 ? static_cast<size_t>(h - 1) * static_cast<size_t>(-step) : 0; }
    uint8_t* row(uint8_t* start, int32_t r) const { return start + static_cast<ptrdiff_t>(r) * step; }
};

class PixelOps : public ::testing::TestWithParam<prim_kernel_set> {
protected:
    const buffer_ops& ops = buffer_ops_for(GetParam());
    const uint8_t value[4] = {0x10, 0x80, 0x1F, 0x8F};

    bool fill_matches(arena& a, size_t d, rect r)
    {
        return same_bytes(
            a, d, 0, d, r.span(),
            [&](const uint8_t*, uint8_t* p) {
                EXPECT_EQ(ops.fill_pixel32(value, p + r.first(), r.step, {r.w, r.h}), PRIM_OK);
            },
            [&](const uint8_t*, uint8_t* p) {
                for (int32_t y = 0; y < r.h; ++y)
                    for (int32_t x = 0; x < 4 * r.w; ++x)
                        r.row(p + r.first(), y)[x] = value[x % 4];
            },
            std::string(ops.name) + " fill_pixel32 " + std::to_string(r.w) + "x" + std::to_string(r.h) + " step " +
                std::to_string(r.step) + " dst%16=" + std::to_string(d % 16));
    }

    bool copy_matches(arena& a, size_t s, rect rs, size_t d, rect rd)
    {
        return same_bytes(
            a, s, rs.span(), d, rd.span(),
            [&](const uint8_t* src, uint8_t* dst) {
                EXPECT_EQ(ops.copy_pixel32(src + rs.first(), rs.step, dst + rd.first(), rd.step, {rd.w, rd.h}), PRIM_OK);
            },
            [&](const uint8_t* src, uint8_t* dst) {
                for (int32_t y = 0; y < rd.h; ++y)
                    std::memcpy(rd.row(dst + rd.first(), y), rs.row(const_cast<uint8_t*>(src) + rs.first(), y),
                                4 * size_t(rd.w));
            },
            std::string(ops.name) + " copy_pixel32 " + std::to_string(rd.w) + "x" + std::to_string(rd.h) + " steps " +
                std::to_string(rs.step) + "/" + std::to_string(rd.step) + " src%16=" + std::to_string(s % 16) +
                " dst%16=" + std::to_string(d % 16));
    }
};

INSTANTIATE_TEST_SUITE_P(Sets, PixelOps, ::testing::ValuesIn(all_sets), set_name);

TEST_P(PixelOps, FillEveryRowLengthAtEveryAlignment)
{
    arena a(1 << 16);
    for (int32_t w = 1; w <= 40; ++w)
        for (size_t d = 0; d < 16; ++d)
            for (int32_t pad : {0, 12, 13})
                for (int32_t sign : {1, -1})
                    ASSERT_TRUE(fill_matches(a, 4096 + d, {w, 3, sign * (4 * w + pad)}));
}

TEST_P(PixelOps, FillStreamingSizes)
{
    arena a(5 << 20);
    // 512 x 1024 pixels is exactly 2,097,152 bytes: the last size that does not stream.
    for (rect r : {rect{512, 1024, 2048}, rect{512, 1025, 2048}, rect{1000, 600, -4000}, rect{1001, 600, 4004 + 8}})
        for (size_t d : {0, 3, 8})
            ASSERT_TRUE(fill_matches(a, 4096 + d, r));
}

TEST_P(PixelOps, CopyEveryRowLengthAtEveryAlignment)
{
    arena a(1 << 16);
    for (int32_t w = 1; w <= 40; ++w) {
        const int32_t n = 4 * w;
        // One contiguous run, equal padded steps, different steps, and bottom-up rows.
        const int32_t steps[][2] = {{n, n}, {n + 12, n + 12}, {n + 4, n + 20}, {-n, n + 8}, {-(n + 5), -(n + 3)}};
        for (const auto& st : steps) {
            const rect rs{w, 3, st[0]}, rd{w, 3, st[1]};
            for (size_t so = 0; so < 16; ++so)
                for (size_t dof = 0; dof < 16; ++dof)
                    ASSERT_TRUE(copy_matches(a, 4096 + so, rs, next_page(4096 + so + rs.span()) + dof, rd));
        }
    }
}

TEST_P(PixelOps, CopyStreamingSizes)
{
    arena a(12 << 20);
    // 512 x 512 pixels is exactly 1,048,576 bytes: the last size that does not stream.
    const rect rects[][2] = {
        {{512, 512, 2048}, {512, 512, 2048}},      {{512, 513, 2048}, {512, 513, 2048}},
        {{512, 513, 2064}, {512, 513, 2056}},      {{700, 700, -2800}, {700, 700, 2800}},
    };
    for (const auto& r : rects)
        for (size_t so : {0, 4, 9})
            for (size_t dof : {0, 3, 8})
                ASSERT_TRUE(copy_matches(a, 4096 + so, r[0], next_page(4096 + so + r[0].span()) + dof, r[1]));
}

TEST(PixelRows, FillPatternContinuesAfterUnalignedStart)
{
    // The SSE fill's 32-byte pattern read at any offset below 16 continues the pixel run.
    uint8_t pattern[32];
    const uint8_t px[4] = {1, 2, 3, 4};
    for (int k = 0; k < 32; k += 4)
        std::memcpy(pattern + k, px, 4);
    alignas(16) uint8_t row[4096 + 64];
    for (size_t start = 0; start < 16; ++start) {
        for (size_t bytes : {4, 60, 64, 68, 124, 128, 132, 4000}) {
            std::memset(row, 0xEE, sizeof row);
            kern::fill_row32_sse(pattern, row + start, bytes, start % 2 == 0);
            for (size_t i = 0; i < bytes; ++i)
                ASSERT_EQ(row[start + i], px[i % 4]) << start << " " << bytes << " " << i;
            if (start) {
                ASSERT_EQ(row[start - 1], 0xEE);
            }
            ASSERT_EQ(row[start + bytes], 0xEE);
        }
    }
}

}  // namespace
