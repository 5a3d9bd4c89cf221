// Every operation with its runs pressed against inaccessible pages: a kernel that reads or
// writes one byte before or after its runs (a wide load past the end, say) faults here.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/kernels.h"
#include "imaging/prims.h"
#include "imaging/resize.h"
#include "tests/imaging/harness.h"
#include "tests/imaging/snapshot.h"

using namespace img;
using namespace img_test;

namespace {

uint16_t* u16(uint8_t* p)
{
    return reinterpret_cast<uint16_t*>(p);
}

class Fenced : public ::testing::TestWithParam<prim_kernel_set> {
protected:
    const buffer_ops& ops = buffer_ops_for(GetParam());
};

INSTANTIATE_TEST_SUITE_P(Sets, Fenced, ::testing::ValuesIn(all_sets), set_name);

TEST_P(Fenced, UnitOperationsStayInsideTheirRuns)
{
    fenced a(1 << 16), b(1 << 16), c(1 << 16);
    const uint8_t value[4] = {1, 2, 3, 4};
    for (int32_t n = 1; n <= 300; ++n) {
        for (bool src_end : {false, true}) {
            for (bool dst_end : {false, true}) {
                uint8_t* s2 = a.run(2 * n, src_end);
                uint8_t* d2 = b.run(2 * n, dst_end);
                ops.set_u16(0x1234, u16(d2), n);
                ops.copy_u16(u16(s2), u16(d2), n);
                ops.swap16_copy(u16(s2), u16(d2), n);
                ops.swap16_inplace(u16(d2), n);
                ops.split_u16_pairs(u16(a.run(4 * n, src_end)), u16(d2), u16(c.run(2 * n, !dst_end)), n);
                ops.swap24_copy(a.run(3 * n, src_end), b.run(3 * n, dst_end), n);
                ops.swap24_copy(b.run(3 * n, dst_end), b.run(3 * n, dst_end), n);
                ops.copy_u32(a.run(4 * n, src_end), b.run(4 * n, dst_end), n);
                ops.zero_bytes(b.run(n, dst_end), n);
                ops.fill_pixel32(value, b.run(4 * n, dst_end), 0, {n, 1});
                ops.copy_pixel32(a.run(4 * n, src_end), 4 * n, b.run(4 * n, dst_end), 4 * n, {n, 1});
                // Bottom-up rows: the first row is the last in memory.
                const int32_t w = 1 + n % 17, h = 1 + n % 5, step = 4 * w + n % 7;
                const size_t span = static_cast<size_t>(h - 1) * step + 4 * w;
                uint8_t* sr = a.run(span, src_end) + static_cast<size_t>(h - 1) * step;
                ops.copy_pixel32(sr, -step, b.run(span, dst_end), step, {w, h});
                ops.fill_pixel32(value, b.run(span, dst_end) + static_cast<size_t>(h - 1) * step, -step, {w, h});
            }
        }
    }
}

TEST(FencedKernels, ByteCopiesAndFillsStayInsideTheirRuns)
{
    fenced a(1 << 16), b(1 << 16);
    using copy_fn = void (*)(const uint8_t*, uint8_t*, size_t);
    const copy_fn copies[] = {
        kern::copy_bytes_cached, kern::copy_bytes_stream, kern::copy_bytes_blocked, kern::copy_bytes_sse2,
        kern::copy_bytes_sse3,   kern::copy_row_bytes_default,
        [](const uint8_t* s, uint8_t* d, size_t n) { kern::copy_row_bytes_sse(s, d, n, false); },
        [](const uint8_t* s, uint8_t* d, size_t n) { kern::copy_row_bytes_sse(s, d, n, true); },
    };
    using fill_fn = void (*)(uint16_t, uint8_t*, size_t);
    const fill_fn fills[] = {kern::fill_u16_cached, kern::fill_u16_stream, kern::fill_u16_sse};
    for (size_t n = 1; n <= 300; ++n) {
        for (bool src_end : {false, true}) {
            for (bool dst_end : {false, true}) {
                for (copy_fn f : copies)
                    f(a.run(n, src_end), b.run(n, dst_end), n);
                for (fill_fn f : fills)
                    f(0xABCD, b.run(2 * n, dst_end), n);
            }
        }
    }
    // Long enough for the blocked copy's page stepping and touching.
    for (size_t n : {20480, 40000, 65536 - 8}) {
        kern::copy_bytes_blocked(a.run(n, true), b.run(n, false), n);
        kern::copy_bytes_blocked(a.run(n, false), b.run(n, true), n);
    }
}

TEST(FencedKernels, StreamingPathsStayInsideTheirRuns)
{
    // With a 2 MB cache reported, these sizes take the streaming copies and fill.
    scoped_cache seen(cache_2mb);
    const size_t n = (1 << 20) + 37;
    fenced a(n + 64), b(n + 64);
    for (bool src_end : {false, true}) {
        for (bool dst_end : {false, true}) {
            kern::copy_bytes_sse2(a.run(n, src_end), b.run(n, dst_end), n);
            kern::copy_bytes_sse3(a.run(n, src_end), b.run(n, dst_end), n);
        }
        kern::fill_u16_sse(0x55AA, b.run(n - 1, src_end), (n - 1) / 2);
    }
}

// Every resize reads only the source image and writes only the destination region: images
// pressed against inaccessible pages at either end, stored top-down and bottom-up.
TEST_P(Fenced, ResizeStaysInsideItsImages)
{
    const resize_ops& r = resize_ops_for(GetParam());
    fenced a(1 << 16), b(1 << 16);
    const int32_t layouts[4][2] = {{1, 1}, {3, 3}, {4, 4}, {4, 3}};
    for (int32_t type : {RESIZE_U8, RESIZE_U16, RESIZE_F32}) {
        const int32_t bytes = type == RESIZE_U8 ? 1 : type == RESIZE_U16 ? 2 : 4;
        for (const auto& l : layouts) {
            for (int32_t interp :
                 {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS3, RESIZE_SUPERSAMPLE}) {
                // Regions at every edge: the whole image, one reaching past its corner, one
                // pixel in the corner, the last two rows, the first column.
                for (image_rect roi : {image_rect{0, 0, 10, 9}, image_rect{5, 3, 9, 9}, image_rect{9, 8, 1, 1},
                                       image_rect{1, 7, 8, 2}, image_rect{0, 1, 1, 8}}) {
                    for (double f : {0.3, 0.5, 1.0, 2.7}) {
                        const int32_t row = 10 * l[0] * bytes, span = 9 * row;
                        const int32_t dw = 26, dh = 20, drow = dw * l[0] * bytes, dspan = dh * drow;
                        for (bool at_end : {false, true}) {
                            for (bool bottom_up : {false, true}) {
                                uint8_t* s = a.run(span, at_end);
                                uint8_t* d = b.run(dspan, !at_end);
                                if (type == RESIZE_F32) {
                                    for (int32_t i = 0; i < span; i += 4) {
                                        const float v = float(i % 251);
                                        std::memcpy(s + i, &v, 4);
                                    }
                                }
                                const uint8_t* first = bottom_up ? s + span - row : s;
                                const prim_status st = r.resize_general(
                                    first, {10, 9}, bottom_up ? -row : row, roi, d, drow, {dw, dh}, f, f, 0.0, 0.0,
                                    l[0], l[1], type, 0, interp);
                                const bool empty = (roi.width == 1 || roi.height == 1) && f < 0.5;
                                const bool enlarging_average = interp == RESIZE_SUPERSAMPLE && f > 1.0;
                                ASSERT_EQ(st, enlarging_average ? PRIM_ERR_FACTOR
                                              : empty           ? PRIM_ERR_EMPTY_RESULT
                                                                : PRIM_OK);
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
