// Forward DCT with quantisation of a macroblock, two blocks at a time on processors with
// AVX2: the side-by-side blocks of a macroblock (0 and 1, 2 and 3, Cb and Cr) share their rows,
// so one 16-byte row feeds both, each block in its own half of the register. The transform is
// the SSE2 set's (fdct_vector.h), each half computing what its register does, so the levels
// are the same. Only the macroblock operations change; the single-block ones stay the SSE2
// set's.
#include <immintrin.h>

#include "engine/kernels/fdct_common.h"
#include "engine/kernels/family_tables.h"
#include "engine/kernels/layouts.h"
#include "engine/kernels/lanes.h"

// Everything defined from here on may use AVX2, the transform's templates included; the
// headers above stay plain, so nothing shared with the other files is built for it.
TAM_AVX2_BEGIN

#include "engine/kernels/fdct_vector.h"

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

// The lane operations of one 256-bit register: two blocks, one in each half.
struct v256 {
    using reg = __m256i;
    static reg set16(int16_t v) { return _mm256_set1_epi16(v); }
    static reg set32(int32_t v) { return _mm256_set1_epi32(v); }
    static reg add16(reg a, reg b) { return _mm256_add_epi16(a, b); }
    static reg sub16(reg a, reg b) { return _mm256_sub_epi16(a, b); }
    static reg adds16(reg a, reg b) { return _mm256_adds_epi16(a, b); }
    static reg subs16(reg a, reg b) { return _mm256_subs_epi16(a, b); }
    static reg min16(reg a, reg b) { return _mm256_min_epi16(a, b); }
    static reg max16(reg a, reg b) { return _mm256_max_epi16(a, b); }
    static reg mulhi16(reg a, reg b) { return _mm256_mulhi_epi16(a, b); }
    static reg madd16(reg a, reg b) { return _mm256_madd_epi16(a, b); }
    static reg add32(reg a, reg b) { return _mm256_add_epi32(a, b); }
    static reg and_(reg a, reg b) { return _mm256_and_si256(a, b); }
    static reg or_(reg a, reg b) { return _mm256_or_si256(a, b); }
    static reg packs32(reg a, reg b) { return _mm256_packs_epi32(a, b); }
    static reg unpacklo64(reg a, reg b) { return _mm256_unpacklo_epi64(a, b); }
    static reg unpackhi64(reg a, reg b) { return _mm256_unpackhi_epi64(a, b); }
    template <int n> static reg slli16(reg a) { return _mm256_slli_epi16(a, n); }
    template <int n> static reg srai16(reg a) { return _mm256_srai_epi16(a, n); }
    template <int n> static reg srai32(reg a) { return _mm256_srai_epi32(a, n); }
    template <int order> static reg shuffle32(reg a) { return _mm256_shuffle_epi32(a, order); }
    template <int order> static reg shufflelo16(reg a) { return _mm256_shufflelo_epi16(a, order); }
    template <int order> static reg shufflehi16(reg a) { return _mm256_shufflehi_epi16(a, order); }
    // Both blocks use the same multipliers.
    static reg row_weights(const int16_t* m) { return _mm256_broadcastsi128_si256(load(m)); }
    // 16 samples of a row: the first block's 8, then the second's.
    static reg samples(const uint8_t* p) { return _mm256_cvtepu8_epi16(load(p)); }
    static reg offsets(const int16_t* a, const int16_t* b)
    {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(load(a)), load(b), 1);
    }
};

// Blocks b and b + 1 from 16 samples a row (and their prediction); bit 0 of the result is set
// when block b's levels are all 0, bit 1 for block b + 1.
template <bool residual>
int block_pair(int16_t* dst_a, int16_t* dst_b, const uint8_t* p, const uint8_t* q, int step,
               const int16_t* offsets_a, const int16_t* offsets_b, const fdct_quant_matrix* matrix)
{
    __m256i x[8];
    fdct_vector::inputs<v256, residual>(x, p, q, step, offsets_a, offsets_b);
    const __m256i any = fdct_vector::transform<v256, residual>(x, matrix, [dst_a, dst_b](int v, __m256i level) {
        store(dst_a + 8 * v, _mm256_castsi256_si128(level));
        store(dst_b + 8 * v, _mm256_extracti128_si256(level, 1));
    });
    const uint32_t zeros = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(any, _mm256_setzero_si256())));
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

TAM_AVX2_END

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
