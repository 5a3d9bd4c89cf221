// The 16-bit, 3-byte, 4-byte and byte operations of every kernel set through their entries:
// argument checks, and the bytes written against plain loops over lengths and alignments
// around every size at which a set changes its method.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/prims.h"
#include "tests/imaging/harness.h"
#include "tests/imaging/snapshot.h"

using namespace img;
using namespace img_test;

namespace {

// Views a byte offset in the arena as a 16-bit pointer, so the 16-bit entries can be handed any of
// the offsets the tests sweep, odd ones included.
uint16_t* u16(uint8_t* p)
{
    return reinterpret_cast<uint16_t*>(p);
}
// The same view for read-only sources.
const uint16_t* u16(const uint8_t* p)
{
    return reinterpret_cast<const uint16_t*>(p);
}

// Each test runs once per kernel set in all_sets, and every set is reached through its buffer_ops
// table, so one body checks every set.
class BufferOps : public ::testing::TestWithParam<prim_kernel_set> {
protected:
    // Looked up once per test object from the parameter; every call below goes through these
    // entries.
    const buffer_ops& ops = buffer_ops_for(GetParam());
    // Builds the failure label, with offsets printed modulo 16: a run starting at 4096 + 5 prints
    // as 5, which is the alignment that differs between cases.
    std::string tag(const char* op, size_t n, size_t s, size_t d) const
    {
        return std::string(ops.name) + " " + op + " n=" + std::to_string(n) + " src%16=" + std::to_string(s % 16) +
               " dst%16=" + std::to_string(d % 16);
    }
};

// set_name is passed as the name generator, so each instance is labelled with its set.
INSTANTIATE_TEST_SUITE_P(Sets, BufferOps, ::testing::ValuesIn(all_sets), set_name);

TEST_P(BufferOps, ChecksPointersFirstThenCountsAndWritesNothing)
{
    // Three 64-byte buffers, aligned to 16 and filled with 0x5A; the final loop checks that no
    // rejected call changed any of their bytes.
    alignas(16) uint8_t a[64], b[64], c[64];
    std::memset(a, 0x5A, sizeof a), std::memset(b, 0x5A, sizeof b), std::memset(c, 0x5A, sizeof c);
    const uint8_t value[4] = {1, 2, 3, 4};
    // Zero, minus one and the most negative count must all be rejected. Each pointer is nulled in
    // turn while the count is bad, so PRIM_ERR_NULL_PTR proves that pointers are checked before
    // the count, and only calls with every pointer set may return PRIM_ERR_SIZE.
    for (int32_t n : {0, -1, INT32_MIN}) {
        EXPECT_EQ(ops.set_u16(7, nullptr, n), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.set_u16(7, u16(a), n), PRIM_ERR_SIZE);
        EXPECT_EQ(ops.copy_u16(nullptr, u16(a), n), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.copy_u16(u16(b), nullptr, n), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.copy_u16(u16(b), u16(a), n), PRIM_ERR_SIZE);
        EXPECT_EQ(ops.split_u16_pairs(nullptr, u16(a), u16(c), n), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.split_u16_pairs(u16(b), nullptr, u16(c), n), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.split_u16_pairs(u16(b), u16(a), nullptr, n), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.split_u16_pairs(u16(b), u16(a), u16(c), n), PRIM_ERR_SIZE);
        EXPECT_EQ(ops.swap16_copy(nullptr, u16(a), n), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.swap16_copy(u16(b), nullptr, n), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.swap16_copy(u16(b), u16(a), n), PRIM_ERR_SIZE);
        EXPECT_EQ(ops.swap24_copy(nullptr, a, n), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.swap24_copy(b, nullptr, n), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.swap24_copy(b, a, n), PRIM_ERR_SIZE);
        EXPECT_EQ(ops.swap16_inplace(nullptr, n), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.swap16_inplace(u16(a), n), PRIM_ERR_SIZE);
        EXPECT_EQ(ops.copy_u32(nullptr, a, n), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.copy_u32(b, nullptr, n), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.copy_u32(b, a, n), PRIM_ERR_SIZE);
        EXPECT_EQ(ops.zero_bytes(nullptr, n), PRIM_ERR_NULL_PTR);
        EXPECT_EQ(ops.zero_bytes(a, n), PRIM_ERR_SIZE);
        // Width bad, height bad, or both: for n = 0 the sizes are {0, 1}, {1, 0} and {0, 0}.
        for (image_size size : {image_size{n, 1}, image_size{1, n}, image_size{n, n}}) {
            EXPECT_EQ(ops.fill_pixel32(value, nullptr, 16, size), PRIM_ERR_NULL_PTR);
            EXPECT_EQ(ops.fill_pixel32(nullptr, a, 16, size), PRIM_ERR_NULL_PTR);
            EXPECT_EQ(ops.fill_pixel32(value, a, 16, size), PRIM_ERR_SIZE);
            EXPECT_EQ(ops.copy_pixel32(nullptr, 16, a, 16, size), PRIM_ERR_NULL_PTR);
            EXPECT_EQ(ops.copy_pixel32(b, 16, nullptr, 16, size), PRIM_ERR_NULL_PTR);
            EXPECT_EQ(ops.copy_pixel32(b, 16, a, 16, size), PRIM_ERR_SIZE);
        }
    }
    // Nothing may have been written by any of the rejected calls above.
    for (const uint8_t* p : {a, b, c})
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(p[i], 0x5A);
}

TEST_P(BufferOps, SetU16)
{
    // 3 << 20 = 3,145,728 bytes leaves room for the largest run, 1,048,577 units = 2,097,154
    // bytes, starting at 4096 + 8.
    arena a(3 << 20);
    auto check = [&](size_t n, size_t d) {
        // same_bytes gets only a destination, at offset d with 2 n bytes, plus the kernel call and
        // the plain loop; the source length is zero.
        return same_bytes(
            a, d, 0, d, 2 * n, [&](const uint8_t*, uint8_t* p) { EXPECT_EQ(ops.set_u16(0x80FE, u16(p), int32_t(n)), 0); },
            [&](const uint8_t*, uint8_t* p) {
                // Writes 0xFE and then 0x80 for each unit, the low byte first, so the check also
                // pins the byte order of the stored 0x80FE.
                for (size_t i = 0; i < n; ++i)
                    p[2 * i] = 0xFE, p[2 * i + 1] = 0x80;
            },
            tag("set_u16", n, d, d));
    };
    // Every count up to 80 at each of the 16 destination alignments covers the short runs and
    // every length of tail left after a wider loop.
    for (size_t n = 1; n <= 80; ++n)
        for (size_t d = 0; d < 16; ++d)
            ASSERT_TRUE(check(n, 4096 + d));
    // The large counts run once under each cache value, so size-dependent paths are checked with
    // both settings that scoped_cache installs.
    for (uint8_t cache : {cache_2mb, cache_unknown}) {
        scoped_cache seen(cache);
        // Counts on either side of 10,240, 524,288 and 1,048,576 units, each at 0, 1, 2 and 8
        // bytes past 4096.
        for (size_t n : {10239, 10240, 10241, 524288, 524289, 1048576, 1048577})
            for (size_t d : {0, 1, 2, 8})
                ASSERT_TRUE(check(n, 4096 + d));
    }
}

// copy_u16 and copy_u32 are the same byte copies with different units.
void expect_copies(arena& a, const buffer_ops& ops, bool u32, size_t n, size_t s, size_t d, const std::string& what)
{
    // The entries take a count of units, so n = 5 covers 10 bytes as u16 and 20 bytes as u32.
    const size_t bytes = n * (u32 ? 4 : 2);
    same_bytes(
        a, s, bytes, d, bytes,
        [&](const uint8_t* src, uint8_t* dst) {
            EXPECT_EQ(u32 ? ops.copy_u32(src, dst, int32_t(n)) : ops.copy_u16(u16(src), u16(dst), int32_t(n)), 0);
        },
        [&](const uint8_t* src, uint8_t* dst) { std::memmove(dst, src, bytes); }, what);
}

TEST_P(BufferOps, CopyU16AndU32)
{
    arena a(3 << 20);
    for (bool u32 : {false, true}) {
        const char* op = u32 ? "copy_u32" : "copy_u16";
        // The destination starts 512 bytes after the source, and the longest run is 72 × 4 = 288
        // bytes, so the runs never overlap while all 256 pairs of alignments are tried.
        for (size_t n = 1; n <= 72; ++n)
            for (size_t so = 0; so < 16; ++so)
                for (size_t dof = 0; dof < 16; ++dof)
                    expect_copies(a, ops, u32, n, 4096 + so, 4096 + 512 + dof, tag(op, n, so, dof));
        // The default set switches at 8,192 and 16,384 bytes; the SSE sets read the cache
        // size above 131,072 (SSE2) and from 524,288 bytes (SSE3).
        const size_t unit = u32 ? 4 : 2;
        for (uint8_t cache : {cache_2mb, cache_unknown}) {
            scoped_cache seen(cache);
            // Each size is a multiple of 4, so bytes / unit is exact for both units: 8188 gives
            // 4094 u16 or 2047 u32 units.
            for (size_t bytes : {8188, 8192, 16380, 16384, 131072, 131076, 524284, 524288, 1048576, 1048580}) {
                const size_t n = bytes / unit;
                for (size_t so : {0, 2, 4, 8})
                    for (size_t dof : {0, 6})
                        expect_copies(a, ops, u32, n, 4096 + so, next_page(4096 + so + bytes) + dof, tag(op, n, so, dof));
            }
        }
        // The same run.
        for (size_t n : {1, 40, 5000})
            expect_copies(a, ops, u32, n, 4096 + 2, 4096 + 2, tag(op, n, 2, 2));
    }
}

TEST_P(BufferOps, ZeroBytes)
{
    arena a(1 << 20);
    auto check = [&](size_t n, size_t d) {
        return same_bytes(
            a, d, 0, d, n, [&](const uint8_t*, uint8_t* p) { EXPECT_EQ(ops.zero_bytes(p, int32_t(n)), 0); },
            [&](const uint8_t*, uint8_t* p) { std::memset(p, 0, n); }, tag("zero_bytes", n, d, d));
    };
    // Every length up to 100 at each of the 16 alignments.
    for (size_t n = 1; n <= 100; ++n)
        for (size_t d = 0; d < 16; ++d)
            ASSERT_TRUE(check(n, 4096 + d));
    // Lengths either side of 20,480 bytes, and 100,000 as a long run.
    for (size_t n : {20479, 20480, 20481, 100000})
        for (size_t d : {0, 1, 8})
            ASSERT_TRUE(check(n, 4096 + d));
}

TEST_P(BufferOps, SplitU16Pairs)
{
    arena a(1 << 20);
    // The second destination lies after the first, inside the checked window.
    auto check = [&](size_t n, size_t s, size_t d0, size_t d1_gap) {
        // d1 leaves gap bytes between the end of the first destination and the start of the
        // second: n = 5 with gap = 3 puts d1 13 bytes past d0.
        const size_t d1 = d0 + 2 * n + d1_gap;
        // The window passed to same_bytes runs from d0 to the end of the second destination, 4 n +
        // gap bytes (23 in that example), so the gap lies inside it; the reference never writes
        // there.
        return same_bytes(
            a, s, 4 * n, d0, d1 + 2 * n - d0,
            [&](const uint8_t* src, uint8_t* dst) {
                EXPECT_EQ(ops.split_u16_pairs(u16(src), u16(dst), u16(dst + (d1 - d0)), int32_t(n)), 0);
            },
            [&](const uint8_t* src, uint8_t* dst) {
                // Each 4-byte source unit is split: bytes 0-1 go to the first destination and
                // bytes 2-3 to the second.
                for (size_t i = 0; i < n; ++i) {
                    std::memcpy(dst + 2 * i, src + 4 * i, 2);
                    std::memcpy(dst + (d1 - d0) + 2 * i, src + 4 * i + 2, 2);
                }
            },
            tag("split_u16_pairs", n, s, d0) + " d1%16=" + std::to_string(d1 % 16));
    };
    // With gap 3 the two destinations lie an odd number of bytes apart; with gap 16 an even
    // number.
    for (size_t n = 1; n <= 40; ++n)
        for (size_t so = 0; so < 16; ++so)
            for (size_t d0 = 0; d0 < 16; ++d0)
                for (size_t gap : {3, 16})
                    ASSERT_TRUE(check(n, 4096 + so, 4096 + 256 + d0, gap));
    // Longer runs, with the destinations placed after the source's end and 32 bytes between them.
    for (size_t n : {1000, 4099})
        for (size_t so : {0, 4, 2, 1})
            for (size_t d0 : {0, 2, 1})
                ASSERT_TRUE(check(n, 4096 + so, next_page(4096 + so + 4 * n) + d0, 32));
}

TEST_P(BufferOps, Swap16Copy)
{
    arena a(3 << 20);
    auto check = [&](size_t n, size_t s, size_t d) {
        return same_bytes(
            a, s, 2 * n, d, 2 * n,
            [&](const uint8_t* src, uint8_t* dst) { EXPECT_EQ(ops.swap16_copy(u16(src), u16(dst), int32_t(n)), 0); },
            [&](const uint8_t* src, uint8_t* dst) {
                // Both bytes are read before either is written, so the same loop is also a correct
                // reference when source and destination coincide.
                for (size_t i = 0; i < n; ++i) {
                    const uint8_t lo = src[2 * i], hi = src[2 * i + 1];
                    dst[2 * i] = hi, dst[2 * i + 1] = lo;
                }
            },
            tag("swap16_copy", n, s, d));
    };
    for (size_t n = 1; n <= 80; ++n)
        for (size_t so = 0; so < 16; ++so)
            for (size_t dof = 0; dof < 16; ++dof)
                ASSERT_TRUE(check(n, 4096 + so, 4096 + 512 + dof));
    // Streaming above 8,192 (SSE2) and 16,384 (SSE3) 32-byte steps of an aligned pair.
    for (size_t n : {8192 * 16, 8193 * 16, 16384 * 16, 16385 * 16 + 5})
        for (size_t so : {0, 1, 2})
            for (size_t dof : {0, 1, 2})
                ASSERT_TRUE(check(n, 4096 + so, next_page(4096 + so + 2 * n) + dof));
    // In place, at every alignment and across the block switch.
    for (size_t n : {1, 18, 19, 23, 24, 100, 1001})
        for (size_t o = 0; o < 16; ++o)
            ASSERT_TRUE(check(n, 4096 + o, 4096 + o));
}

TEST_P(BufferOps, Swap16InPlace)
{
    arena a(1 << 20);
    auto check = [&](size_t n, size_t d) {
        return same_bytes(
            a, d, 0, d, 2 * n, [&](const uint8_t*, uint8_t* p) { EXPECT_EQ(ops.swap16_inplace(u16(p), int32_t(n)), 0); },
            [&](const uint8_t*, uint8_t* p) {
                for (size_t i = 0; i < n; ++i)
                    std::swap(p[2 * i], p[2 * i + 1]);
            },
            tag("swap16_inplace", n, d, d));
    };
    for (size_t n = 1; n <= 80; ++n)
        for (size_t d = 0; d < 16; ++d)
            ASSERT_TRUE(check(n, 4096 + d));
    // Both counts are odd, so neither is a whole number of multi-unit steps and a tail always
    // remains.
    for (size_t n : {4097, 100003})
        for (size_t d : {0, 1, 2, 6})
            ASSERT_TRUE(check(n, 4096 + d));
}

TEST_P(BufferOps, Swap24Copy)
{
    arena a(2 << 20);
    auto check = [&](size_t n, size_t s, size_t d) {
        return same_bytes(
            a, s, 3 * n, d, 3 * n,
            [&](const uint8_t* src, uint8_t* dst) { EXPECT_EQ(ops.swap24_copy(src, dst, int32_t(n)), 0); },
            [&](const uint8_t* src, uint8_t* dst) {
                // All three bytes of a unit are read before any is written, so the loop also
                // models the in-place case.
                for (size_t i = 0; i < 3 * n; i += 3) {
                    const uint8_t r = src[i], g = src[i + 1], b = src[i + 2];
                    dst[i] = b, dst[i + 1] = g, dst[i + 2] = r;
                }
            },
            tag("swap24_copy", n, s, d));
    };
    for (size_t n = 1; n <= 60; ++n)
        for (size_t so = 0; so < 16; ++so)
            for (size_t dof = 0; dof < 16; ++dof)
                ASSERT_TRUE(check(n, 4096 + so, 4096 + 512 + dof));
    // Streaming above 262,144 (SSE2) and 524,288 (SSE3) bytes when both are aligned.
    for (size_t n : {87381, 87382, 174762, 174763, 174763 + 16})
        for (size_t so : {0, 3})
            for (size_t dof : {0, 5})
                ASSERT_TRUE(check(n, 4096 + so, next_page(4096 + so + 3 * n) + dof));
    // In place, bytes 0 and 2 of every unit exchanged.
    for (size_t n : {1, 15, 16, 17, 33, 1000})
        for (size_t o : {0, 1, 16})
            ASSERT_TRUE(check(n, 4096 + o, 4096 + o));
}

TEST(BufferOpsDefault, Swap16CopyOfOverlappingRunsGoesUnitByUnit)
{
    // Overlapping runs fall back to the unit loop from the first unit, whatever their length;
    // a later unit then reads what an earlier one wrote.
    const buffer_ops& ops = buffer_ops_for(prim_kernel_set::default_set);
    // The largest case, 200 units starting at 4160, ends well inside 8192 bytes.
    arena a(8192);
    for (size_t n : {5, 19, 64, 200}) {
        for (ptrdiff_t shift : {-6, -2, 2, 4, 32}) {
            // With shift 2, unit i writes onto the input of unit i + 1, so the forward reference
            // loop carries each swapped pair along. With negative shifts, each write lands only on
            // units that have already been read.
            const size_t s = 4096 + 64, d = s + shift;
            same_bytes(
                a, s, 2 * n, d, 2 * n,
                [&](const uint8_t* src, uint8_t* dst) { ops.swap16_copy(u16(src), u16(dst), int32_t(n)); },
                [&](const uint8_t* src, uint8_t* dst) {
                    for (size_t i = 0; i < n; ++i) {
                        const uint8_t lo = src[2 * i], hi = src[2 * i + 1];
                        dst[2 * i] = hi, dst[2 * i + 1] = lo;
                    }
                },
                "overlap n=" + std::to_string(n) + " shift=" + std::to_string(shift));
        }
    }
}

TEST(BufferOpsTables, EverySetIsComplete)
{
    for (prim_kernel_set set : all_sets) {
        const buffer_ops& ops = buffer_ops_for(set);
        EXPECT_STREQ(ops.name, kernel_set_name(set));
        // All 13 entries, the three aligned allocators included, must be present in every set's
        // table.
        const void* const entries[] = {
            reinterpret_cast<const void*>(ops.set_u16),        reinterpret_cast<const void*>(ops.copy_u16),
            reinterpret_cast<const void*>(ops.split_u16_pairs), reinterpret_cast<const void*>(ops.swap16_copy),
            reinterpret_cast<const void*>(ops.swap24_copy),    reinterpret_cast<const void*>(ops.swap16_inplace),
            reinterpret_cast<const void*>(ops.fill_pixel32),   reinterpret_cast<const void*>(ops.copy_pixel32),
            reinterpret_cast<const void*>(ops.copy_u32),       reinterpret_cast<const void*>(ops.zero_bytes),
            reinterpret_cast<const void*>(ops.aligned_alloc_u8), reinterpret_cast<const void*>(ops.aligned_alloc_u16),
            reinterpret_cast<const void*>(ops.aligned_alloc_u32),
        };
        for (const void* e : entries)
            EXPECT_NE(e, nullptr) << ops.name;
    }
    // The SSE2 and SSE3 tables must hold different copy_u16 functions.
    EXPECT_NE(buffer_ops_for(prim_kernel_set::sse2).copy_u16, buffer_ops_for(prim_kernel_set::sse3).copy_u16);
}

}  // namespace
