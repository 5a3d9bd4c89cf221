// Forward DCT with quantisation of a macroblock, two blocks at a time on processors with
// AVX2: the side-by-side blocks of a macroblock (0 and 1, 2 and 3, Cb and Cr) share their rows,
// so one 16-byte row feeds both, each block in its own half of the register. Every operation
// works within its half, in the order of the SSE2 set's transform, so the levels are the same.
// Only the macroblock operations change; the single-block ones stay the SSE2 set's.
#include <immintrin.h>

#include "engine/kernels/fdct_common.h"
#include "engine/kernels/family_tables.h"
#include "engine/kernels/layouts.h"
#include "engine/kernels/lanes.h"

#pragma GCC push_options
#pragma GCC target("avx2")

namespace tam {
namespace {

// Each pair's second block lies 8 bytes after its first, on the same rows.
constexpr bool pairs_side_by_side(const fdct_block_place* places)
{
    for (int b = 0; b < 6; b += 2)
        if (places[b + 1].offset != places[b].offset + 8 || places[b + 1].step != places[b].step)
            return false;
    return true;
}
static_assert(pairs_side_by_side(fdct_frame_blocks) && pairs_side_by_side(fdct_field_blocks));

template <bool residual>
inline void column_pass(const __m256i x[8], __m256i y[8])
{
    const __m256i one = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2);
    const __m256i t0 = _mm256_add_epi16(x[0], x[7]), t7 = _mm256_sub_epi16(x[0], x[7]);
    const __m256i t1 = _mm256_add_epi16(x[1], x[6]), t6 = _mm256_sub_epi16(x[1], x[6]);
    const __m256i t2 = _mm256_add_epi16(x[2], x[5]), t5 = _mm256_sub_epi16(x[2], x[5]);
    const __m256i t3 = _mm256_add_epi16(x[3], x[4]), t4 = _mm256_sub_epi16(x[3], x[4]);

    const __m256i t10 = _mm256_add_epi16(t0, t3), t13 = _mm256_sub_epi16(t0, t3);
    const __m256i t11 = _mm256_add_epi16(t1, t2), t12 = _mm256_sub_epi16(t1, t2);
    const __m256i dc_round = _mm256_set1_epi16(residual ? 4 : 8);
    const int dc_shift = residual ? 3 : 4;
    y[0] = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(t10, t11), dc_round), dc_shift);
    y[4] = _mm256_srai_epi16(_mm256_add_epi16(_mm256_sub_epi16(t10, t11), dc_round), dc_shift);
    const __m256i k1 = _mm256_set1_epi16(fdct_k1);
    const __m256i t13_12 = _mm256_sub_epi16(t13, t12);
    const __m256i z = _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_add_epi16(t13_12, t13_12), one), k1);
    y[2] = _mm256_add_epi16(z, t12);
    y[6] = _mm256_sub_epi16(z, t12);

    const __m256i w = _mm256_add_epi16(t6, t4), r = _mm256_sub_epi16(t7, t5);
    const __m256i a = _mm256_mulhi_epi16(_mm256_add_epi16(w, two), _mm256_set1_epi16(fdct_k4));
    const __m256i b = _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_sub_epi16(r, w), one), _mm256_set1_epi16(fdct_k2));
    const __m256i c = _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_add_epi16(r, r), two), _mm256_set1_epi16(fdct_k3));
    const __m256i t4_7 = _mm256_sub_epi16(t4, t7);
    const __m256i d = _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_add_epi16(t4_7, t4_7), one), k1);
    const __m256i big_a = _mm256_add_epi16(_mm256_add_epi16(a, w), b);
    const __m256i big_b = _mm256_add_epi16(c, b);
    const __m256i t5md = _mm256_sub_epi16(t5, d), t5pd = _mm256_add_epi16(t5, d);
    y[1] = _mm256_add_epi16(t5md, big_a);
    y[7] = _mm256_sub_epi16(t5md, big_a);
    y[5] = _mm256_add_epi16(big_b, t5pd);
    y[3] = _mm256_sub_epi16(big_b, t5pd);
}

// Levels of one row of both blocks from their column outputs and the row's 32 multipliers.
template <bool residual>
inline __m256i row_pass(__m256i a, const int16_t* m)
{
    __m256i rev = _mm256_shuffle_epi32(a, _MM_SHUFFLE(0, 1, 2, 3));
    rev = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(rev, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    const __m256i sd = _mm256_unpacklo_epi64(_mm256_adds_epi16(a, rev), _mm256_subs_epi16(a, rev));
    __m256i p[4];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g)
        p[g] = _mm256_shuffle_epi32(_mm256_madd_epi16(sd, _mm256_broadcastsi128_si256(load(m + 8 * g))),
                                    _MM_SHUFFLE(3, 1, 2, 0));
    __m256i sum01 = _mm256_add_epi32(_mm256_unpacklo_epi64(p[0], p[1]), _mm256_unpackhi_epi64(p[0], p[1]));
    __m256i sum23 = _mm256_add_epi32(_mm256_unpacklo_epi64(p[2], p[3]), _mm256_unpackhi_epi64(p[2], p[3]));
    if (residual) {  // toward zero
        const __m256i bias = _mm256_set1_epi32(65535);
        sum01 = _mm256_add_epi32(sum01, _mm256_and_si256(_mm256_srai_epi32(sum01, 31), bias));
        sum23 = _mm256_add_epi32(sum23, _mm256_and_si256(_mm256_srai_epi32(sum23, 31), bias));
    } else {  // to nearest, halves up
        const __m256i half = _mm256_set1_epi32(32768);
        sum01 = _mm256_add_epi32(sum01, half);
        sum23 = _mm256_add_epi32(sum23, half);
    }
    return _mm256_packs_epi32(_mm256_srai_epi32(sum01, 16), _mm256_srai_epi32(sum23, 16));
}

inline __m256i halves(const int16_t* low, const int16_t* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load(low)), load(high), 1);
}

// Blocks b and b + 1 from 16 samples a row (and their prediction); bit 0 of the result is set
// when block b's levels are all 0, bit 1 for block b + 1.
template <bool residual>
int block_pair(int16_t* dst_a, int16_t* dst_b, const uint8_t* p, const uint8_t* q, int step,
               const int16_t* offsets_a, const int16_t* offsets_b, const fdct_quant_matrix* matrix)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi16(residual ? fdct_residual_max : fdct_intra_max);
    __m256i x[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const __m256i scaled = _mm256_slli_epi16(_mm256_cvtepu8_epi16(load(p + r * step)), residual ? 3 : 4);
        x[r] = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(scaled, halves(offsets_a + 8 * r, offsets_b + 8 * r)),
                                                 zero),
                                top);
        if (residual)
            x[r] = _mm256_sub_epi16(x[r], _mm256_slli_epi16(_mm256_cvtepu8_epi16(load(q + r * step)), 3));
    }
    __m256i y[8];
    column_pass<residual>(x, y);
    __m256i any = zero;
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
        const __m256i level = row_pass<residual>(y[v], matrix->m + 32 * v);
        store(dst_a + 8 * v, _mm256_castsi256_si128(level));
        store(dst_b + 8 * v, _mm256_extracti128_si256(level, 1));
        any = _mm256_or_si256(any, level);
    }
    const uint32_t zeros = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(any, zero)));
    return ((zeros & 0xffffu) == 0xffffu ? 1 : 0) | (zeros >> 16 == 0xffffu ? 2 : 0);
}

template <const fdct_block_place* places>
void mb(coef_blocks* dst, const mb_buffer* src, const fdct_quant_matrix* matrix, const dct_offset_plane* offsets)
{
    for (int b = 0; b < 6; b += 2)
        block_pair<false>(dst->block[b], dst->block[b + 1], src->luma[0] + places[b].offset, nullptr, places[b].step,
                          offsets->block[b], offsets->block[b + 1], matrix);
}

// The coded_block_pattern starts with all six bits; an all-zero block clears its bit.
template <const fdct_block_place* places>
int residual_mb(coef_blocks* dst, const mb_buffer* src, const mb_buffer* prediction, const fdct_quant_matrix* matrix,
                const dct_offset_plane* offsets)
{
    int pattern = 63;
    for (int b = 0; b < 6; b += 2) {
        const int zeros = block_pair<true>(dst->block[b], dst->block[b + 1], src->luma[0] + places[b].offset,
                                           prediction->luma[0] + places[b].offset, places[b].step,
                                           offsets->block[b], offsets->block[b + 1], matrix);
        if (zeros & 1)
            pattern &= ~(32 >> b);
        if (zeros & 2)
            pattern &= ~(16 >> b);
    }
    return pattern;
}

}  // namespace
}  // namespace tam

#pragma GCC pop_options

namespace tam {

fdct_ops fdct_avx2_over(const fdct_ops& base)
{
    fdct_ops ops = base;
    ops.fdct_quant_mb = mb<fdct_frame_blocks>;
    ops.fdct_quant_mb_field = mb<fdct_field_blocks>;
    ops.fdct_quant_residual_mb = residual_mb<fdct_frame_blocks>;
    ops.fdct_quant_residual_mb_field = residual_mb<fdct_field_blocks>;
    return ops;
}

}  // namespace tam
