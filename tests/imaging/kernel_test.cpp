// The fill and copy kernels on their own: every path of each, by length and alignment,
// against a plain loop.
#include "imaging/kernels.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/cpu.h"
#include "tests/imaging/harness.h"
#include "tests/imaging/snapshot.h"

using namespace img;
using namespace img_test;

namespace {

using copy_fn = void (*)(const uint8_t*, uint8_t*, size_t);
struct copy_kernel {
    const char* name;
    copy_fn fn;
};

const copy_kernel copy_kernels[] = {
    {"copy_bytes_cached", kern::copy_bytes_cached},
    {"copy_bytes_stream", kern::copy_bytes_stream},
    {"copy_bytes_blocked", kern::copy_bytes_blocked},
    {"copy_bytes_default", kern::copy_bytes_default},
    {"copy_bytes_sse2", kern::copy_bytes_sse2},
    {"copy_bytes_sse3", kern::copy_bytes_sse3},
    {"copy_row_bytes_default", kern::copy_row_bytes_default},
    {"copy_row_bytes_sse", [](const uint8_t* s, uint8_t* d, size_t n) { kern::copy_row_bytes_sse(s, d, n, false); }},
    {"copy_row_bytes_sse streaming",
     [](const uint8_t* s, uint8_t* d, size_t n) { kern::copy_row_bytes_sse(s, d, n, true); }},
};

bool copy_matches(arena& a, const copy_kernel& k, size_t s, size_t d, size_t n)
{
    return same_bytes(
        a, s, n, d, n, [&](const uint8_t* src, uint8_t* dst) { k.fn(src, dst, n); },
        [&](const uint8_t* src, uint8_t* dst) { std::memmove(dst, src, n); },
        std::string(k.name) + " n=" + std::to_string(n) + " src%16=" + std::to_string(s % 16) +
            " dst%16=" + std::to_string(d % 16));
}

TEST(CopyKernels, EveryLengthToPastTheMainLoopAtEveryAlignment)
{
    arena a(8192);
    for (const copy_kernel& k : copy_kernels) {
        for (size_t n = 0; n <= 200; ++n) {
            for (size_t so = 0; so < 16; ++so) {
                for (size_t dof = 0; dof < 16; ++dof) {
                    if (!copy_matches(a, k, 4096 + so, 4096 + 512 + dof, n))
                        return;
                }
            }
        }
    }
}

TEST(CopyKernels, SizeThresholds)
{
    arena a(1 << 20);
    // Around the default set's switches and the blocked copy's 20,480-byte rule (measured
    // after the step that aligns the destination to 8: 5 bytes at destination offset 3).
    const size_t lengths[] = {8191, 8192, 16383, 16384, 20479 + 5, 20480 + 5, 20481 + 5, 3 * 4096 + 20480 + 77,
                              131072, 131073, 131072 + 16, 131072 + 17};
    const size_t src_offsets[] = {0, 4, 8, 1001, 4093};
    for (const copy_kernel& k : copy_kernels) {
        for (size_t n : lengths) {
            for (size_t so : src_offsets) {
                for (size_t dof : {0, 3}) {
                    if (!copy_matches(a, k, 4096 + so, next_page(4096 + so + n) + dof, n))
                        return;
                }
            }
        }
    }
}

TEST(CopyKernels, StreamingByCacheSize)
{
    arena a(3 << 20);
    const size_t half_2mb = 1 << 20;
    const size_t lengths[] = {524287, 524288, half_2mb - 16, half_2mb, half_2mb + 1, 3 * 262144 + 4096 + 53};
    const size_t offsets[][2] = {{0, 0}, {5, 0}, {0, 9}, {4, 12}, {3, 7}};
    for (uint8_t cache : {cache_2mb, cache_4mb, cache_unknown}) {
        scoped_cache seen(cache);
        for (const copy_fn fn : {kern::copy_bytes_sse2, kern::copy_bytes_sse3}) {
            const copy_kernel k{fn == kern::copy_bytes_sse2 ? "copy_bytes_sse2" : "copy_bytes_sse3", fn};
            for (size_t n : lengths) {
                for (const auto& o : offsets) {
                    if (!copy_matches(a, k, 4096 + o[0], next_page(4096 + o[0] + n) + o[1], n))
                        return;
                }
            }
        }
    }
}

TEST(CopyKernels, StreamingDecisions)
{
    constexpr int32_t M = 1 << 20;
    EXPECT_TRUE(kern::copy_sse_streams(1048576, 2 * M));
    EXPECT_FALSE(kern::copy_sse_streams(1048575, 2 * M));
    EXPECT_FALSE(kern::copy_sse_streams(1048576, 4 * M));
    EXPECT_FALSE(kern::copy_sse_streams(size_t(1) << 31, -1));
    // The fill compares units with half the cache in bytes.
    EXPECT_FALSE(kern::fill_sse_streams(1048576, 2 * M));
    EXPECT_TRUE(kern::fill_sse_streams(1048577, 2 * M));
    EXPECT_FALSE(kern::fill_sse_streams(size_t(1) << 30, -1));
}

TEST(CopyKernels, Sse3DirectionByPageOffsets)
{
    struct direction_case {
        size_t src_page_offset, dst_page_offset, n;
        bool forward;
    };
    const direction_case cases[] = {
        {64, 0, 4096, true},      // source just ahead of the destination in the page
        {160, 0, 4096, true},     {0, 0, 4096, false},   {208, 0, 4096, false}, {176, 0, 4096, false},
        {64, 0, 511, false},      // too short to matter
        {64, 0, 512, true},       {0, 3952, 4096, true},  // d = -3952
        {0, 3936, 4096, false},   // d = -3936
        {16, 0, 1 << 16, true},   {0, 16, 4096, false},
    };
    arena a(1 << 20);
    for (const direction_case& c : cases) {
        const size_t s = 4096 + c.src_page_offset, d = (512 << 10) + c.dst_page_offset;
        EXPECT_EQ(kern::copy_sse3_forward(a.at(s), a.at(d), c.n), c.forward)
            << c.src_page_offset << " " << c.dst_page_offset << " " << c.n;
        // Both directions copy the same bytes, whatever the low bits of the length.
        for (size_t extra : {0, 1, 63})
            copy_matches(a, {"copy_bytes_sse3", kern::copy_bytes_sse3}, s, d, c.n + extra);
    }
}

TEST(CopyKernels, TouchReadsOnlyTheBlock)
{
    // Under the address sanitizer an overreach shows; here it must at least not write.
    arena a(3 * 4096);
    for (size_t n : {0, 1, 31, 32, 4095, 4096, 4097, 8192 + 5}) {
        same_bytes(
            a, 4096, n, 4096, n, [&](const uint8_t* p, uint8_t*) { kern::touch_source_block(p, n); },
            [](const uint8_t*, uint8_t*) {}, "touch_source_block");
    }
}

using fill_fn = void (*)(uint16_t, uint8_t*, size_t);
struct fill_kernel {
    const char* name;
    fill_fn fn;
};
const fill_kernel fill_kernels[] = {
    {"fill_u16_cached", kern::fill_u16_cached},
    {"fill_u16_stream", kern::fill_u16_stream},
    {"fill_u16_sse", kern::fill_u16_sse},
};

bool fill_matches(arena& a, const fill_kernel& k, uint16_t value, size_t d, size_t n)
{
    return same_bytes(
        a, d, 0, d, 2 * n, [&](const uint8_t*, uint8_t* dst) { k.fn(value, dst, n); },
        [&](const uint8_t*, uint8_t* dst) {
            for (size_t i = 0; i < n; ++i) {
                dst[2 * i] = static_cast<uint8_t>(value);
                dst[2 * i + 1] = static_cast<uint8_t>(value >> 8);
            }
        },
        std::string(k.name) + " n=" + std::to_string(n) + " dst%16=" + std::to_string(d % 16));
}

TEST(FillKernels, EveryLengthAtEveryAlignment)
{
    arena a(8192);
    for (const fill_kernel& k : fill_kernels) {
        for (size_t n = 1; n <= 120; ++n) {
            for (size_t dof = 0; dof < 16; ++dof) {
                if (!fill_matches(a, k, 0xA15B, 4096 + dof, n))
                    return;
            }
        }
    }
}

TEST(FillKernels, OddAddressWritesLowByteFirst)
{
    alignas(16) uint8_t buf[16];
    for (const fill_kernel& k : fill_kernels) {
        std::memset(buf, 0xEE, sizeof buf);
        k.fn(0x2211, buf + 1, 1);
        EXPECT_EQ(buf[0], 0xEE);
        EXPECT_EQ(buf[1], 0x11);
        EXPECT_EQ(buf[2], 0x22);
        EXPECT_EQ(buf[3], 0xEE);
        std::memset(buf, 0xEE, sizeof buf);
        k.fn(0x2211, buf + 3, 3);
        const uint8_t want[] = {0xEE, 0xEE, 0xEE, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0xEE};
        EXPECT_EQ(std::memcmp(buf, want, sizeof want), 0) << k.name;
    }
}

TEST(FillKernels, LargeFillsAndStreaming)
{
    arena a(3 << 20);
    const size_t lengths[] = {524288, 524289, 600000, 1048576, 1048577};
    for (uint8_t cache : {cache_2mb, cache_unknown}) {
        scoped_cache seen(cache);
        for (size_t n : lengths) {
            for (size_t dof : {0, 1, 2, 6}) {
                if (!fill_matches(a, fill_kernels[2], 0x0102, 4096 + dof, n))
                    return;
            }
        }
    }
}

}  // namespace
