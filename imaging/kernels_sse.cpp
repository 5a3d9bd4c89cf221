// The SSE2 and SSE3 kernel sets: 16-byte stores, streaming by the cache size or by fixed
// sizes that differ between the two sets. The SSE3 set differs from the SSE2 set only in its
// byte copy, its streaming sizes and its prefetches.
#include <pmmintrin.h>

#include "imaging/cpu.h"
#include "imaging/kernel_util.h"
#include "imaging/kernels.h"

namespace img::kern {

bool fill_sse_streams(size_t units, int32_t cache_size)
{
    // With a cache_size of 1048576 the limit is 524288 units, which is 1 MB of fill: 524289 units
    // stream and 524288 do not.
    return cache_size != -1 && units > static_cast<size_t>(cache_size / 2);
}

bool copy_sse_streams(size_t bytes, int32_t cache_size)
{
    // Unlike the fill's strict test, this one includes the limit: with a cache_size of 1048576, a
    // copy of exactly 524288 bytes streams.
    return cache_size != -1 && bytes >= static_cast<size_t>(cache_size / 2);
}

bool copy_sse3_forward(const void* src, const void* dst, size_t n)
{
    // d is the source's page offset minus the destination's, so it lies in -4095..4095. A positive
    // d up to 160 means the source runs at most 160 bytes ahead within the page.
    const long d = static_cast<long>(mis(src, 4096)) - static_cast<long>(mis(dst, 4096));
    // The second arm catches the same nearness across a page wrap: source offset 100 and
    // destination offset 4090 give d = -3990, with the source 106 bytes ahead modulo 4096. Runs
    // under 512 bytes always go backward.
    return n >= 512 && ((d > 0 && d <= 160) || d < -3936);
}

namespace {

// Fewer than 16 bytes of the pattern at an even offset from a unit boundary: overlapping
// stores from both ends.
void fill_small_tail(uint8_t* d, size_t r, uint64_t pat)
{
    // r is even and below 16, so the two stores overlap, and the second one, starting at an even
    // offset, keeps the unit phase: r = 12 writes bytes 0..7 and 4..11. r == 8 needs one store and
    // r == 0 none.
    if (r >= 8) {
        if (r > 8)
            store8(d, pat);
        store8(d + r - 8, pat);
    } else if (r >= 4) {
        if (r > 4)
            store4(d, static_cast<uint32_t>(pat));
        store4(d + r - 4, static_cast<uint32_t>(pat));
    } else if (r == 2) {
        store2(d, static_cast<uint16_t>(pat));
    }
}

}  // namespace

void fill_u16_sse(uint16_t value, uint8_t* d, size_t n)
{
    // pat holds the value four times for the scalar tails; v holds it eight times for the 16-byte
    // stores.
    const uint64_t pat = 0x0001000100010001ull * value;
    const __m128i v = _mm_set1_epi16(static_cast<short>(value));
    // Large fills and odd destinations take this branch; small even fills take the one below,
    // which never asks the cache size.
    if (n > fill_sse_large_units || mis(d, 2)) {
        // An odd address never reaches a 16-byte boundary: such a fill is done unit by unit.
        for (; n && mis(d, 16); d += 2, --n)
            store2(d, value);
        // Only an odd destination leaves n at 0 here. An even one is over fill_sse_large_units in
        // this branch and reaches the boundary within 7 units.
        if (n == 0)
            return;
        // With an unknown cache size (-1), even the largest fill stays on the cached aligned
        // stores below.
        if (fill_sse_streams(n, cache_size_from_cpuid())) {
            for (; n >= 8; d += 16, n -= 8)
                stream16(d, v);
            store_fence();
            // Fewer than 8 units remain, so 2 * n is below 16 as fill_small_tail needs. The fence
            // comes before those plain stores.
            return fill_small_tail(d, 2 * n, pat);
        }
        size_t b = 2 * n;
        for (; b >= 64; d += 64, b -= 64) {
            for (int k = 0; k < 64; k += 16)
                storea16(d + k, v);
        }
        for (; b >= 16; d += 16, b -= 16)
            storea16(d, v);
        return fill_small_tail(d, b, pat);
    }
    size_t b = 2 * n;
    if (b < 16)
        return fill_small_tail(d, b, pat);
    // The two 8-byte stores cover the first 16 bytes whatever d's alignment. step is even because
    // d is, so the aligned stores continue the unit sequence: d at 6 mod 16 gives step 10, and
    // bytes 10..15 are written twice.
    store8(d, pat);
    store8(d + 8, pat);
    const size_t step = 16 - mis(d, 16);
    d += step, b -= step;
    for (; b >= 64; d += 64, b -= 64) {
        for (int k = 0; k < 64; k += 16)
            storea16(d + k, v);
    }
    for (; b >= 16; d += 16, b -= 16)
        storea16(d, v);
    fill_small_tail(d, b, pat);
}

namespace {

// Fewer than 64 bytes: the last 4 bytes first, then 4-byte moves downward on 4-byte aligned
// destination addresses, then the first 4 bytes; fewer than 4 bytes singly from the end.
void copy_small(const uint8_t* s, uint8_t* d, size_t n)
{
    // n may be 0, and no alignment is needed.
    if (n < 4) {
        while (n) {
            --n;
            d[n] = s[n];
        }
        return;
    }
    // m = n minus (d + n) mod 4 makes d + m 4-aligned. For n = 10 and d at 1 mod 4: bytes 6..9
    // first, then m = 7 copies 3..6, and m = 3 leaves bytes 0..3 to the final overlapping copy.
    copy4(s + n - 4, d + n - 4);
    size_t m = n - mis(d + n, 4);
    for (; m >= 4; m -= 4)
        copy4(s + m - 4, d + m - 4);
    if (m)
        copy4(s, d);
}

void copy_aligned(const uint8_t* s, uint8_t* d, size_t n)
{
    // Both pointers must be 16-aligned, as the aligned loads and stores require.
    for (; n >= 64; s += 64, d += 64, n -= 64) {
        for (int k = 0; k < 64; k += 16)
            storea16(d + k, loada16(s + k));
    }
    for (; n >= 16; s += 16, d += 16, n -= 16)
        storea16(d, loada16(s));
    copy_small(s, d, n);
}

// Destination 16-aligned, source not: each aligned store assembled from 4- or 8-byte loads.
void copy_unaligned_source_sse2(const uint8_t* s, uint8_t* d, size_t n)
{
    // A source at 4 mod 8 takes four 4-aligned loads per vector, and any other misalignment takes
    // two 8-byte loads. _mm_set_epi32 lists lanes from the highest, so lane 0 holds the bytes at s
    // + k.
    if (mis(s, 8) == 4) {
        for (; n >= 64; s += 64, d += 64, n -= 64) {
            for (int k = 0; k < 64; k += 16) {
                storea16(d + k, _mm_set_epi32(static_cast<int>(load4(s + k + 12)), static_cast<int>(load4(s + k + 8)),
                                              static_cast<int>(load4(s + k + 4)), static_cast<int>(load4(s + k))));
            }
        }
    } else {
        for (; n >= 64; s += 64, d += 64, n -= 64) {
            for (int k = 0; k < 64; k += 16)
                storea16(d + k, _mm_set_epi64x(static_cast<long long>(load8(s + k + 8)),
                                               static_cast<long long>(load8(s + k))));
        }
    }
    copy_small(s, d, n);
}

__attribute__((target("sse3"))) void copy_unaligned_source_sse3(const uint8_t* s, uint8_t* d, size_t n)
{
    // lddqu is the SSE3 unaligned load; the aligned stores need the 16-aligned d that
    // copy_bytes_sse3 leaves.
    for (; n >= 64; s += 64, d += 64, n -= 64) {
        for (int k = 0; k < 64; k += 16)
            storea16(d + k, _mm_lddqu_si128(reinterpret_cast<const __m128i*>(s + k)));
    }
    copy_small(s, d, n);
}

// Both aligned, in the direction that avoids 4 KB aliasing: backward unless the source runs
// just ahead of the destination within the page.
void copy_aligned_sse3(const uint8_t* s, uint8_t* d, size_t n)
{
    if (copy_sse3_forward(s, d, n)) {
        for (; n >= 64; s += 64, d += 64, n -= 64) {
            for (int k = 0; k < 64; k += 16)
                storea16(d + k, loada16(s + k));
        }
        if (n & 32) {
            storea16(d, loada16(s));
            storea16(d + 16, loada16(s + 16));
            s += 32, d += 32;
        }
        if (n & 16) {
            storea16(d, loada16(s));
            s += 16, d += 16;
        }
        return copy_pieces_below16(s, d, n);
    }
    // Backward: the pieces of n's low bits are peeled off the end smallest first, so each 16- and
    // 32-byte piece starts at a multiple of 16. n = 100 peels 4 (e = 96) and then 32 (e = 64), and
    // one block covers 0..63.
    size_t e = n;
    if (n & 1) {
        e -= 1;
        d[e] = s[e];
    }
    if (n & 2) {
        e -= 2;
        copy2(s + e, d + e);
    }
    if (n & 4) {
        e -= 4;
        copy4(s + e, d + e);
    }
    if (n & 8) {
        e -= 8;
        copy8(s + e, d + e);
    }
    if (n & 16) {
        e -= 16;
        storea16(d + e, loada16(s + e));
    }
    if (n & 32) {
        e -= 32;
        storea16(d + e, loada16(s + e));
        storea16(d + e + 16, loada16(s + e + 16));
    }
    // e is a multiple of 64 here, so the loop stops exactly at 0; within each block the moves also
    // go downward.
    while (e) {
        e -= 64;
        for (int k = 48; k >= 0; k -= 16)
            storea16(d + e + k, loada16(s + e + k));
    }
}

// Streaming copy to a 16-aligned destination: each 256 KB of source is read once ahead (one
// byte every `touch_step`) so the loads that follow hit the cache.
void copy_streaming(const uint8_t* s, uint8_t* d, size_t n, size_t touch_step)
{
    constexpr size_t chunk = 262144;
    // d must be 16-aligned for stream16, while the unaligned loads let the source lie anywhere.
    // touch_step is 32 from the SSE2 copy and 64 from the SSE3 copy.
    for (; n >= chunk; s += chunk, d += chunk, n -= chunk) {
        for (size_t k = 0; k < chunk; k += touch_step)
            touch(s + k);
        for (size_t k = 0; k < chunk; k += 16)
            stream16(d + k, loadu16(s + k));
    }
    const size_t r = n;
    if (r) {
        // The last stretch of under 256 KB is touched every 32 bytes, counting down from its end:
        // r = 100 touches bytes 68, 36 and 4, and under 32 bytes nothing is touched.
        for (size_t k = r; k >= 32; k -= 32)
            touch(s + k - 32);
    }
    for (; n >= 16; s += 16, d += 16, n -= 16)
        stream16(d, loadu16(s));
    // The fence comes before copy_small's ordinary stores of the last under-16 bytes.
    store_fence();
    copy_small(s, d, n);
}

}  // namespace

void copy_bytes_sse2(const uint8_t* s, uint8_t* d, size_t n)
{
    if (n < 64)
        return copy_small(s, d, n);
    if (mis(d, 16)) {
        // align_destination16 advances 1..15 bytes, so 64 bytes can shrink to 49, and the size is
        // checked again.
        align_destination16(s, d, n);
        if (n < 64)
            return copy_small(s, d, n);
        // Once the destination has been aligned here, the cached range always assembles its loads,
        // even when the source has become aligned.
        if (n <= copy_sse2_large_bytes)
            return copy_unaligned_source_sse2(s, d, n);
    } else if (n <= copy_sse2_large_bytes) {
        return mis(s, 16) ? copy_unaligned_source_sse2(s, d, n) : copy_aligned(s, d, n);
    }
    // Only runs over 131072 bytes ask the cache size, so n = 131072 stays on cached stores.
    if (copy_sse_streams(n, cache_size_from_cpuid()))
        return copy_streaming(s, d, n, 32);
    mis(s, 16) ? copy_unaligned_source_sse2(s, d, n) : copy_aligned(s, d, n);
}

void copy_bytes_sse3(const uint8_t* s, uint8_t* d, size_t n)
{
    if (n < 64)
        return copy_small(s, d, n);
    if (mis(d, 16)) {
        align_destination16(s, d, n);
        if (n < 64)
            return copy_small(s, d, n);
        // An aligned pair goes to copy_aligned_sse3 at any size and never reaches the streaming
        // copy; the cached limit here excludes 524288 itself.
        if (!mis(s, 16))
            return copy_aligned_sse3(s, d, n);
        if (n < copy_sse3_large_bytes)
            return copy_unaligned_source_sse3(s, d, n);
    } else if (n < copy_sse3_large_bytes) {
        return mis(s, 16) ? copy_unaligned_source_sse3(s, d, n) : copy_aligned_sse3(s, d, n);
    }
    if (copy_sse_streams(n, cache_size_from_cpuid()))
        return copy_streaming(s, d, n, 64);
    mis(s, 16) ? copy_unaligned_source_sse3(s, d, n) : copy_aligned_sse3(s, d, n);
}

namespace {

// One pass of the split: unit `odd` of every pair into d.
void split_pass(const uint8_t* s, uint8_t* d, size_t n, int odd)
{
    size_t i = 0;
    // Units go singly until d is 16-aligned, which takes at most 7 for an even d; an odd d never
    // gets there, and the whole pass goes unit by unit.
    for (; i < n && mis(d, 16); ++i, d += 2)
        copy2(s + 4 * i + 2 * odd, d);
    // Each step reads 8 pairs (32 bytes) and writes 8 units (16 bytes). i never passes n, so n - i
    // cannot wrap.
    for (; n - i >= 8; i += 8, d += 16) {
        const uint8_t* p = s + 4 * i;
        if (!mis(p, 16)) {
            __m128i a = loada16(p), b = loada16(p + 16);
            if (odd) {
                // The arithmetic shift leaves each lane's high unit sign-extended; the low unit is
                // first moved up by 16.
                a = _mm_srai_epi32(a, 16);
                b = _mm_srai_epi32(b, 16);
            } else {
                a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
                b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
            }
            // The units were sign-extended, so the saturating pack returns them unchanged.
            storea16(d, _mm_packs_epi32(a, b));
        } else {
            // Each 4-byte store joins the chosen unit of pair 2k (low half) with that of pair 2k +
            // 1 (high half).
            for (size_t k = 0; k < 4; ++k) {
                const uint32_t lo = load2(p + 8 * k + 2 * odd);
                const uint32_t hi = load2(p + 8 * k + 4 + 2 * odd);
                store4(d + 4 * k, lo | (hi << 16));
            }
        }
    }
    for (; i < n; ++i, d += 2)
        copy2(s + 4 * i + 2 * odd, d);
}

// The two SSE sets' swaps differ in when they stream and whether they prefetch.
struct sse2_sizes {
    static constexpr size_t swap16_stream_steps = 8192;   // 32-byte steps, 256 KB
    static constexpr size_t swap24_stream_bytes = 262144;
    static constexpr bool inplace_prefetch = false;
};
struct sse3_sizes {
    static constexpr size_t swap16_stream_steps = 16384;  // 512 KB
    static constexpr size_t swap24_stream_bytes = 524288;
    static constexpr bool inplace_prefetch = true;
};

// Runs under 48 bytes, which is 24 two-byte units or 16 three-byte units, go unit by unit.
constexpr size_t sse_swap_min_bytes = 48;

// What is left after the 32-byte steps: unit pairs, then a last unit.
void swap16_rest(const uint8_t* s, uint8_t* d, size_t b)
{
    // b is even and below 32.
    for (; b >= 4; s += 4, d += 4, b -= 4)
        store4(d, bswap16x2(load4(s)));
    if (b >= 2)
        swap16_unit(s, d);
}

template <class Sizes>
void swap16_copy_sse(const uint8_t* s, uint8_t* d, size_t n)
{
    size_t b = 2 * n;
    if (b < sse_swap_min_bytes) {
        for (size_t i = 0; i < b; i += 2)
            swap16_unit(s + i, d + i);
        return;
    }
    // An odd destination never reaches 16-alignment, so the whole run uses unaligned stores, still
    // loading aligned when the source allows.
    if (mis(d, 2)) {
        const bool aligned_src = !mis(s, 16);
        for (; b >= 32; s += 32, d += 32, b -= 32) {
            const __m128i x = aligned_src ? loada16(s) : loadu16(s);
            const __m128i y = aligned_src ? loada16(s + 16) : loadu16(s + 16);
            storeu16(d, bswap16x8(x));
            storeu16(d + 16, bswap16x8(y));
        }
        for (; b >= 2; s += 2, d += 2, b -= 2)
            swap16_unit(s, d);
        return;
    }
    // An even destination is 16-aligned within 7 units, and b is at least 48, so this loop cannot
    // run out.
    for (; mis(d, 16); s += 2, d += 2, b -= 2)
        swap16_unit(s, d);
    if (!mis(s, 16)) {
        // Only an aligned source streams, and only past swap16_stream_steps whole steps: for SSE2,
        // b = 262144 gives 8192 steps and stays cached, while 262176 gives 8193 and streams.
        if (b / 32 > Sizes::swap16_stream_steps) {
            for (; b >= 32; s += 32, d += 32, b -= 32) {
                stream16(d, bswap16x8(loada16(s)));
                stream16(d + 16, bswap16x8(loada16(s + 16)));
            }
            store_fence();
        } else {
            for (; b >= 32; s += 32, d += 32, b -= 32) {
                storea16(d, bswap16x8(loada16(s)));
                storea16(d + 16, bswap16x8(loada16(s + 16)));
            }
        }
    } else {
        for (; b >= 32; s += 32, d += 32, b -= 32) {
            storea16(d, bswap16x8(loadu16(s)));
            storea16(d + 16, bswap16x8(loadu16(s + 16)));
        }
    }
    swap16_rest(s, d, b);
}

template <class Sizes>
void swap16_inplace_sse(uint8_t* p, size_t n)
{
    size_t b = 2 * n;
    if (b < sse_swap_min_bytes) {
        for (size_t i = 0; i < b; i += 2)
            swap16_unit(p + i, p + i);
        return;
    }
    // Each step loads its 32 bytes before storing them, so working in place gives the same bytes
    // as a copy.
    if (mis(p, 2)) {
        for (; b >= 32; p += 32, b -= 32) {
            storeu16(p, bswap16x8(loadu16(p)));
            storeu16(p + 16, bswap16x8(loadu16(p + 16)));
        }
        return swap16_rest(p, p, b);
    }
    for (; mis(p, 16); p += 2, b -= 2)
        swap16_unit(p, p);
    for (; b >= 32; p += 32, b -= 32) {
        // This prefetch reaches 256 bytes, eight steps, ahead.
        if constexpr (Sizes::inplace_prefetch)
            prefetch_nta(p + 256);
        storea16(p, bswap16x8(loada16(p)));
        storea16(p + 16, bswap16x8(loada16(p + 16)));
    }
    swap16_rest(p, p, b);
}

// Byte masks of the positions 0, 1 and 2 modulo 3 within 48 bytes, 16 at a time.
struct swap24_masks {
    // at[v][r] has byte i set when 16v + i is r modulo 3; at[1][0] has byte 2 set because 18 is 0
    // modulo 3.
    __m128i at[3][3];  // [vector][position modulo 3]
    swap24_masks()
    {
        alignas(16) uint8_t m[3][3][16];
        for (int v = 0; v < 3; ++v)
            for (int r = 0; r < 3; ++r)
                for (int i = 0; i < 16; ++i)
                    m[v][r][i] = (16 * v + i) % 3 == r ? 0xFF : 0x00;
        for (int v = 0; v < 3; ++v)
            for (int r = 0; r < 3; ++r)
                at[v][r] = loada16(m[v][r]);
    }
};

// Byte k of the 48 gets byte k + 2 when k is 0 modulo 3 and byte k - 2 when it is 2; the
// shifted copies reach across the three vectors' borders.
inline void swap24_block(__m128i& x0, __m128i& x1, __m128i& x2, const swap24_masks& m)
{
    // up is the 48 bytes moved down by 2 and dn the 48 bytes moved up by 2. Byte 15 of x0 is 0
    // modulo 3 and needs byte 17, byte 1 of x1, which the 14-byte left shift puts at position 15.
    const __m128i up0 = _mm_or_si128(_mm_srli_si128(x0, 2), _mm_slli_si128(x1, 14));
    const __m128i up1 = _mm_or_si128(_mm_srli_si128(x1, 2), _mm_slli_si128(x2, 14));
    // The block ends on a whole unit, so x2 needs nothing beyond itself: byte 45 takes 47, and
    // byte 47 takes 45.
    const __m128i up2 = _mm_srli_si128(x2, 2);
    // dn0's two zero bytes land on positions 0 and 1, which take up and same instead.
    const __m128i dn0 = _mm_slli_si128(x0, 2);
    const __m128i dn1 = _mm_or_si128(_mm_slli_si128(x1, 2), _mm_srli_si128(x0, 14));
    const __m128i dn2 = _mm_or_si128(_mm_slli_si128(x2, 2), _mm_srli_si128(x1, 14));
    auto mix = [](__m128i up, __m128i same, __m128i dn, const __m128i* mk) {
        return _mm_or_si128(_mm_or_si128(_mm_and_si128(up, mk[0]), _mm_and_si128(same, mk[1])),
                            _mm_and_si128(dn, mk[2]));
    };
    const __m128i y0 = mix(up0, x0, dn0, m.at[0]);
    const __m128i y1 = mix(up1, x1, dn1, m.at[1]);
    const __m128i y2 = mix(up2, x2, dn2, m.at[2]);
    x0 = y0, x1 = y1, x2 = y2;
}

template <bool AlignedLoad, bool AlignedStore, bool Stream>
void swap24_steps(const uint8_t*& s, uint8_t*& d, size_t& b)
{
    // Built once, on the first call of each instantiation. The arguments are references, so the
    // caller continues after the last whole 48-byte step; since 48 is a multiple of 16, alignments
    // hold from step to step.
    static const swap24_masks masks;
    for (; b >= 48; s += 48, d += 48, b -= 48) {
        __m128i x0 = AlignedLoad ? loada16(s) : loadu16(s);
        __m128i x1 = AlignedLoad ? loada16(s + 16) : loadu16(s + 16);
        __m128i x2 = AlignedLoad ? loada16(s + 32) : loadu16(s + 32);
        swap24_block(x0, x1, x2, masks);
        // Streaming is instantiated only with both sides aligned, as stream16 requires.
        if constexpr (Stream) {
            stream16(d, x0), stream16(d + 16, x1), stream16(d + 32, x2);
        } else if constexpr (AlignedStore) {
            storea16(d, x0), storea16(d + 16, x1), storea16(d + 32, x2);
        } else {
            storeu16(d, x0), storeu16(d + 16, x1), storeu16(d + 32, x2);
        }
    }
    if constexpr (Stream)
        store_fence();
}

template <class Sizes>
void swap24_copy_sse(const uint8_t* s, uint8_t* d, size_t n)
{
    size_t b = 3 * n;
    if (b < sse_swap_min_bytes)
        return swap24_copy_default(s, d, n);
    const bool src_aligned = !mis(s, 16), dst_aligned = !mis(d, 16);
    if (src_aligned && dst_aligned) {
        // An aligned pair streams above 262144 bytes (SSE2) or 524288 (SSE3). n = 20 gives b = 60:
        // one 48-byte step, then one pair of units.
        if (b > Sizes::swap24_stream_bytes)
            swap24_steps<true, true, true>(s, d, b);
        else
            swap24_steps<true, true, false>(s, d, b);
    } else if (src_aligned) {
        swap24_steps<true, false, false>(s, d, b);
    } else if (dst_aligned) {
        swap24_steps<false, true, false>(s, d, b);
    } else {
        swap24_steps<false, false, false>(s, d, b);
    }
    // b is a multiple of 3 below 48 here, so pairs of units and at most one more unit finish it.
    for (; b >= 6; s += 6, d += 6, b -= 6) {
        swap24_unit(s, d);
        swap24_unit(s + 3, d + 3);
    }
    if (b)
        swap24_unit(s, d);
}

}  // namespace

void split_u16_pairs_sse(const uint8_t* s, uint8_t* d0, uint8_t* d1, size_t n)
{
    // Two passes over the source: the even units of every pair into d0, then the odd ones into d1.
    split_pass(s, d0, n, 0);
    split_pass(s, d1, n, 1);
}

void swap16_copy_sse2(const uint8_t* s, uint8_t* d, size_t n)
{
    swap16_copy_sse<sse2_sizes>(s, d, n);
}
void swap16_copy_sse3(const uint8_t* s, uint8_t* d, size_t n)
{
    swap16_copy_sse<sse3_sizes>(s, d, n);
}
void swap16_inplace_sse2(uint8_t* buf, size_t n)
{
    swap16_inplace_sse<sse2_sizes>(buf, n);
}
void swap16_inplace_sse3(uint8_t* buf, size_t n)
{
    swap16_inplace_sse<sse3_sizes>(buf, n);
}
void swap24_copy_sse2(const uint8_t* s, uint8_t* d, size_t n)
{
    swap24_copy_sse<sse2_sizes>(s, d, n);
}
void swap24_copy_sse3(const uint8_t* s, uint8_t* d, size_t n)
{
    swap24_copy_sse<sse3_sizes>(s, d, n);
}

namespace {

// A row end of fewer than 64 bytes: whole 16-byte stores of the pattern from p, then the
// pixel stored backward from the (pixel-aligned) row end until the rest is covered. The last
// of those may rewrite bytes that already hold the same values.
void fill_row_end(const uint8_t* pat, uint8_t* p, size_t r, uint32_t pixel)
{
    size_t k = 0;
    // r = 40 takes two 16-byte stores, then pixels at 36 and 32. r = 22 takes one 16-byte store,
    // then pixels at 18 and 14, rewriting bytes 14 and 15.
    for (; r - k >= 16; k += 16)
        storeu16(p + k, loadu16(pat));
    for (ptrdiff_t e = static_cast<ptrdiff_t>(r); e > static_cast<ptrdiff_t>(k); e -= 4)
        store4(p + e - 4, pixel);
}

void copy_row_small(const uint8_t* s, uint8_t* d, size_t n)
{
    for (; n >= 8; s += 8, d += 8, n -= 8)
        copy8(s, d);
    copy_pieces_below16(s, d, n);
}

}  // namespace

void fill_row32_sse(const uint8_t* pattern, uint8_t* p, size_t n, bool streaming)
{
    // The first pixel of the pattern, stored backward from the row end.
    const uint32_t pixel = load4(pattern);
    if (n < 64)
        return fill_row_end(pattern, p, n, pixel);
    // After an unaligned start the 16 bytes due at the boundary begin d bytes into the
    // pattern, which repeats the pixel long enough for any d below 16.
    const uint8_t* pat = pattern;
    // After the head, n is at least 49, so the 64-byte loop may be skipped, and fill_row_end then
    // gets up to 63 bytes.
    if (const size_t m = mis(p, 16)) {
        storeu16(p, loadu16(pattern));
        pat = pattern + (16 - m);
        p += 16 - m, n -= 16 - m;
    }
    const __m128i v = loadu16(pat);
    // stream16 needs the 16-aligned p that the head leaves.
    if (streaming) {
        for (; n >= 64; p += 64, n -= 64) {
            for (int k = 0; k < 64; k += 16)
                stream16(p + k, v);
        }
        store_fence();
    } else {
        for (; n >= 64; p += 64, n -= 64) {
            for (int k = 0; k < 64; k += 16)
                storea16(p + k, v);
        }
    }
    fill_row_end(pat, p, n, pixel);
}

void copy_row_bytes_sse(const uint8_t* s, uint8_t* d, size_t n, bool streaming)
{
    if (n < 64)
        return copy_row_small(s, d, n);
    if (mis(d, 16)) {
        align_destination16(s, d, n);
        if (n < 64)
            return copy_row_small(s, d, n);
    }
    auto pair8 = [](const uint8_t* q) {
        return _mm_set_epi64x(static_cast<long long>(load8(q + 8)), static_cast<long long>(load8(q)));
    };
    // Streaming assembles every vector from two 8-byte loads, whatever the source's alignment; the
    // cached loops choose their loads by it.
    if (streaming) {
        for (; n >= 64; s += 64, d += 64, n -= 64) {
            for (int k = 0; k < 64; k += 16)
                stream16(d + k, pair8(s + k));
        }
        store_fence();
    } else if (!mis(s, 16)) {
        for (; n >= 64; s += 64, d += 64, n -= 64) {
            for (int k = 0; k < 64; k += 16)
                storea16(d + k, loada16(s + k));
        }
    } else if (mis(s, 8) == 4) {
        for (; n >= 64; s += 64, d += 64, n -= 64) {
            for (int k = 0; k < 64; k += 16)
                storea16(d + k, _mm_set_epi32(static_cast<int>(load4(s + k + 12)), static_cast<int>(load4(s + k + 8)),
                                              static_cast<int>(load4(s + k + 4)), static_cast<int>(load4(s + k))));
        }
    } else {
        for (; n >= 64; s += 64, d += 64, n -= 64) {
            for (int k = 0; k < 64; k += 16)
                storea16(d + k, pair8(s + k));
        }
    }
    // Fewer than 64 bytes remain: 8-byte moves, then 4, 2 and 1 as the bits say.
    copy_row_small(s, d, n);
}

void zero_bytes_sse(uint8_t* d, size_t n)
{
    const __m128i z = _mm_setzero_si128();
    if (n < 16) {
        for (; n >= 4; d += 4, n -= 4)
            store4(d, 0);
        for (; n; --n)
            *d++ = 0;
        return;
    }
    // Unaligned 16-byte stores at both ends, aligned (or streaming) ones between.
    const bool stream = n >= zero_stream_bytes;
    storeu16(d, z);
    storeu16(d + n - 16, z);
    // p is the first 16-aligned address after d, or d + 16 when d is aligned. p < end keeps each
    // store inside the run: n = 40 with d at 4 mod 16 gives bytes 0..15 and 24..39 from the ends,
    // then one aligned store at 12..27.
    uint8_t* p = d + (16 - mis(d, 16));
    uint8_t* const end = d + n - 16;
    for (; p < end; p += 16)
        stream ? stream16(p, z) : storea16(p, z);
    if (stream)
        store_fence();
}

}  // namespace img::kern
