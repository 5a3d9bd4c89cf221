// Full-pel SADs and cross steps, half-pel steps and bidirectional averaging on processors
// with AVX2: the SSE2 set's kernels and decisions, with the sums of absolute differences taken
// two rows at a time (each row in its own half of the register). Sums are exact, so every
// cost, and every decision, is the SSE2 set's.
#include <emmintrin.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/kernels/family_tables.h"
#include "engine/kernels/kernel_set.h"
#include "engine/kernels/lanes.h"

// Everything defined from here on may use AVX2; the headers above stay plain, so nothing
// shared with the other files is built for it.
TAM_AVX2_BEGIN

#include "engine/kernels/motion_sse2_rows.h"

namespace tam {
namespace {

struct avx2_rows : sse2_rows {
    static __m256i two_rows(const uint8_t* p, ptrdiff_t step)
    {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(load(p)), load(p + step), 1);
    }

    static uint32_t total(__m256i sums)
    {
        return sse2_rows::total(_mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
    }

    // `rows` is even in every use (16 frame rows, 8 field rows). Two row pairs a turn: unrolled
    // further, the loads of every row are hoisted and spilled to the stack.
    static uint32_t sad_rows(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step, int rows)
    {
        __m256i sums = _mm256_setzero_si256();
#pragma GCC unroll 2
        for (int r = 0; r < rows; r += 2)
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(two_rows(a + r * a_step, a_step), two_rows(b + r * b_step, b_step)));
        return total(sums);
    }

    static void sad_rows2(const uint8_t* a, const uint8_t* c, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step,
                          int rows, uint32_t out[2])
    {
        __m256i sums_a = _mm256_setzero_si256(), sums_c = _mm256_setzero_si256();
#pragma GCC unroll 2
        for (int r = 0; r < rows; r += 2) {
            const __m256i row = two_rows(b + r * b_step, b_step);
            sums_a = _mm256_add_epi32(sums_a, _mm256_sad_epu8(two_rows(a + r * a_step, a_step), row));
            sums_c = _mm256_add_epi32(sums_c, _mm256_sad_epu8(two_rows(c + r * a_step, a_step), row));
        }
        out[0] = total(sums_a);
        out[1] = total(sums_c);
    }
};

}  // namespace
}  // namespace tam

TAM_AVX2_END

namespace tam {

search_ops search_avx2()
{
    return search_family<avx2_rows>::ops;
}

halfpel_ops halfpel_avx2()
{
    return halfpel_family<avx2_rows>::ops;
}

}  // namespace tam
