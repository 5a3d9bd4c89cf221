// Forward DCT with quantisation, SSE2 set: the column pass on all 8 columns at once (one
// vector per row), the row pass with multiply-adds. Same levels as the scalar set.
#include <emmintrin.h>

#include "engine/kernels/fdct_common.h"
#include "engine/kernels/family_tables.h"
#include "engine/kernels/lanes.h"

namespace tam {
namespace {

template <bool residual>
inline void column_pass(const __m128i x[8], __m128i y[8])
{
    const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
    const __m128i t0 = _mm_add_epi16(x[0], x[7]), t7 = _mm_sub_epi16(x[0], x[7]);
    const __m128i t1 = _mm_add_epi16(x[1], x[6]), t6 = _mm_sub_epi16(x[1], x[6]);
    const __m128i t2 = _mm_add_epi16(x[2], x[5]), t5 = _mm_sub_epi16(x[2], x[5]);
    const __m128i t3 = _mm_add_epi16(x[3], x[4]), t4 = _mm_sub_epi16(x[3], x[4]);

    const __m128i t10 = _mm_add_epi16(t0, t3), t13 = _mm_sub_epi16(t0, t3);
    const __m128i t11 = _mm_add_epi16(t1, t2), t12 = _mm_sub_epi16(t1, t2);
    const __m128i dc_round = _mm_set1_epi16(residual ? 4 : 8);
    const int dc_shift = residual ? 3 : 4;
    y[0] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(t10, t11), dc_round), dc_shift);
    y[4] = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(t10, t11), dc_round), dc_shift);
    const __m128i k1 = _mm_set1_epi16(fdct_k1);
    const __m128i t13_12 = _mm_sub_epi16(t13, t12);
    const __m128i z = _mm_mulhi_epi16(_mm_add_epi16(_mm_add_epi16(t13_12, t13_12), one), k1);
    y[2] = _mm_add_epi16(z, t12);
    y[6] = _mm_sub_epi16(z, t12);

    const __m128i w = _mm_add_epi16(t6, t4), r = _mm_sub_epi16(t7, t5);
    const __m128i a = _mm_mulhi_epi16(_mm_add_epi16(w, two), _mm_set1_epi16(fdct_k4));
    const __m128i b = _mm_mulhi_epi16(_mm_add_epi16(_mm_sub_epi16(r, w), one), _mm_set1_epi16(fdct_k2));
    const __m128i c = _mm_mulhi_epi16(_mm_add_epi16(_mm_add_epi16(r, r), two), _mm_set1_epi16(fdct_k3));
    const __m128i t4_7 = _mm_sub_epi16(t4, t7);
    const __m128i d = _mm_mulhi_epi16(_mm_add_epi16(_mm_add_epi16(t4_7, t4_7), one), k1);
    const __m128i big_a = _mm_add_epi16(_mm_add_epi16(a, w), b);
    const __m128i big_b = _mm_add_epi16(c, b);
    const __m128i t5md = _mm_sub_epi16(t5, d), t5pd = _mm_add_epi16(t5, d);
    y[1] = _mm_add_epi16(t5md, big_a);
    y[7] = _mm_sub_epi16(t5md, big_a);
    y[5] = _mm_add_epi16(big_b, t5pd);
    y[3] = _mm_sub_epi16(big_b, t5pd);
}

// Levels of one row from its column outputs `a` and the 32 multipliers of the row.
template <bool residual>
inline __m128i row_pass(__m128i a, const int16_t* m)
{
    __m128i rev = _mm_shuffle_epi32(a, _MM_SHUFFLE(0, 1, 2, 3));
    rev = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rev, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    const __m128i sd = _mm_unpacklo_epi64(_mm_adds_epi16(a, rev), _mm_subs_epi16(a, rev));
    __m128i p[4];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g)  // even pair sums, odd pair sums, reordered to E E' O O' ...
        p[g] = _mm_shuffle_epi32(_mm_madd_epi16(sd, load(m + 8 * g)), _MM_SHUFFLE(3, 1, 2, 0));
    __m128i sum01 = _mm_add_epi32(_mm_unpacklo_epi64(p[0], p[1]), _mm_unpackhi_epi64(p[0], p[1]));
    __m128i sum23 = _mm_add_epi32(_mm_unpacklo_epi64(p[2], p[3]), _mm_unpackhi_epi64(p[2], p[3]));
    if (residual) {  // toward zero
        const __m128i bias = _mm_set1_epi32(65535);
        sum01 = _mm_add_epi32(sum01, _mm_and_si128(_mm_srai_epi32(sum01, 31), bias));
        sum23 = _mm_add_epi32(sum23, _mm_and_si128(_mm_srai_epi32(sum23, 31), bias));
    } else {  // to nearest, halves up
        const __m128i half = _mm_set1_epi32(32768);
        sum01 = _mm_add_epi32(sum01, half);
        sum23 = _mm_add_epi32(sum23, half);
    }
    return _mm_packs_epi32(_mm_srai_epi32(sum01, 16), _mm_srai_epi32(sum23, 16));
}

struct transform {
    template <bool residual>
    static int block(int16_t* dst, const uint8_t* p, const uint8_t* q, int step, const int16_t* offsets,
                     const fdct_quant_matrix* matrix)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i top = _mm_set1_epi16(residual ? fdct_residual_max : fdct_intra_max);
        __m128i x[8];
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) {
            const __m128i scaled = _mm_slli_epi16(load8(p + r * step), residual ? 3 : 4);
            x[r] = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(scaled, load(offsets + 8 * r)), zero), top);
            if (residual)
                x[r] = _mm_sub_epi16(x[r], _mm_slli_epi16(load8(q + r * step), 3));
        }
        __m128i y[8];
        column_pass<residual>(x, y);
        __m128i any = zero;
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) {
            const __m128i level = row_pass<residual>(y[v], matrix->m + 32 * v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8 * v), level);
            any = _mm_or_si128(any, level);
        }
        return _mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)) == 0xffff;
    }
};

}  // namespace

const fdct_ops fdct_sse2 = fdct_family<transform>::ops;

}  // namespace tam
