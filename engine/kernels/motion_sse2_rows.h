// The SSE2 set's rows of the motion kernels: sums of absolute differences over rows of 16
// samples, the half-pel candidates and the bidirectional average. Included by the SSE2 set
// and, for what it keeps, by the AVX2 rows; internal to engine/kernels, and every
// definition stays inside the including file.
#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "engine/kernels/lanes.h"
#include "engine/kernels/motion_common.h"

namespace tam {
namespace {

struct sse2_rows {
    static uint32_t total(__m128i sums)
    {
        return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_srli_si128(sums, 8))));
    }

    static uint32_t sad_rows(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step, int rows)
    {
        __m128i sums = _mm_setzero_si128();
#pragma GCC unroll 4
        for (int r = 0; r < rows; ++r)
            sums = _mm_add_epi32(sums, _mm_sad_epu8(load(a + r * a_step), load(b + r * b_step)));
        return total(sums);
    }

    // Each source row is loaded once for both blocks.
    static void sad_rows2(const uint8_t* a, const uint8_t* c, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step,
                          int rows, uint32_t out[2])
    {
        __m128i sums_a = _mm_setzero_si128(), sums_c = _mm_setzero_si128();
#pragma GCC unroll 4
        for (int r = 0; r < rows; ++r) {
            const __m128i row = load(b + r * b_step);
            sums_a = _mm_add_epi32(sums_a, _mm_sad_epu8(load(a + r * a_step), row));
            sums_c = _mm_add_epi32(sums_c, _mm_sad_epu8(load(c + r * a_step), row));
        }
        out[0] = total(sums_a);
        out[1] = total(sums_c);
    }

    // The candidates' SADs are taken as their rows are made: vertical average j is row j of
    // the upper block and row j - 1 of the lower one.
    template <bool field, int side>
    static void fill(const uint8_t* centre, int pitch, uint8_t* work, const uint8_t* src, uint32_t costs[3])
    {
        constexpr int rows = field ? 8 : 16;
        const ptrdiff_t step = field ? 2 * ptrdiff_t(pitch) : pitch;
        constexpr int out = field ? 32 : 16;
        __m128i horizontal = _mm_setzero_si128(), upper = _mm_setzero_si128(), lower = _mm_setzero_si128();
        __m128i above = load(centre - step);
        __m128i previous_src = _mm_setzero_si128();
#pragma GCC unroll 2
        for (int j = 0; j <= rows; ++j) {
            const uint8_t* r = centre + j * step;
            const __m128i row = load(r);
            const __m128i vertical = _mm_avg_epu8(above, row);
            store(work + halfpel_vertical + j * out, vertical);
            if (j > 0)
                lower = _mm_add_epi32(lower, _mm_sad_epu8(vertical, previous_src));
            if (j < rows) {
                const __m128i source = load(src + j * out);
                const __m128i half = _mm_avg_epu8(row, load(r + side));
                store(work + j * out, row);
                store(work + halfpel_horizontal + j * out, half);
                horizontal = _mm_add_epi32(horizontal, _mm_sad_epu8(half, source));
                upper = _mm_add_epi32(upper, _mm_sad_epu8(vertical, source));
                previous_src = source;
            }
            above = row;
        }
        costs[0] = total(horizontal);
        costs[1] = total(upper);
        costs[2] = total(lower);
    }

    static void bipred(const uint8_t* forward, const uint8_t* backward, uint8_t* out, int bytes)
    {
        for (int i = 0; i < bytes; i += 16)
            store(out + i, _mm_avg_epu8(load(forward + i), load(backward + i)));
    }
};

}  // namespace
}  // namespace tam
