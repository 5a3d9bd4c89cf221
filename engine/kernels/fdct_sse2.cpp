// Forward DCT with quantisation, SSE2 set: one block a register (the transform itself in
// fdct_vector.h). Same levels as the scalar set.
#include <emmintrin.h>

#include "engine/kernels/fdct_common.h"
#include "engine/kernels/family_tables.h"
#include "engine/kernels/fdct_vector.h"
#include "engine/kernels/lanes.h"

namespace tam {
namespace {

// The lane operations of one 128-bit register: one block.
struct v128 {
    using reg = __m128i;
    static reg set16(int16_t v) { return _mm_set1_epi16(v); }
    static reg set32(int32_t v) { return _mm_set1_epi32(v); }
    static reg add16(reg a, reg b) { return _mm_add_epi16(a, b); }
    static reg sub16(reg a, reg b) { return _mm_sub_epi16(a, b); }
    // The saturating forms clamp at -32768 and 32767 where add16 and sub16 wrap; the row pass uses
    // them for its pair sums and differences, as the scalar row pass uses sat16.
    static reg adds16(reg a, reg b) { return _mm_adds_epi16(a, b); }
    static reg subs16(reg a, reg b) { return _mm_subs_epi16(a, b); }
    static reg min16(reg a, reg b) { return _mm_min_epi16(a, b); }
    static reg max16(reg a, reg b) { return _mm_max_epi16(a, b); }
    // The high 16 bits of each signed 32-bit product, so with a multiplier of 23170 an input of 2
    // gives (2 * 23170) >> 16 = 0.
    static reg mulhi16(reg a, reg b) { return _mm_mulhi_epi16(a, b); }
    // Multiplies eight 16-bit pairs and adds adjacent products into four 32-bit lanes.
    static reg madd16(reg a, reg b) { return _mm_madd_epi16(a, b); }
    static reg add32(reg a, reg b) { return _mm_add_epi32(a, b); }
    static reg and_(reg a, reg b) { return _mm_and_si128(a, b); }
    static reg or_(reg a, reg b) { return _mm_or_si128(a, b); }
    static reg packs32(reg a, reg b) { return _mm_packs_epi32(a, b); }
    static reg unpacklo64(reg a, reg b) { return _mm_unpacklo_epi64(a, b); }
    static reg unpackhi64(reg a, reg b) { return _mm_unpackhi_epi64(a, b); }
    template <int n> static reg slli16(reg a) { return _mm_slli_epi16(a, n); }
    template <int n> static reg srai16(reg a) { return _mm_srai_epi16(a, n); }
    template <int n> static reg srai32(reg a) { return _mm_srai_epi32(a, n); }
    template <int order> static reg shuffle32(reg a) { return _mm_shuffle_epi32(a, order); }
    template <int order> static reg shufflelo16(reg a) { return _mm_shufflelo_epi16(a, order); }
    template <int order> static reg shufflehi16(reg a) { return _mm_shufflehi_epi16(a, order); }
    static reg row_weights(const int16_t* m) { return load(m); }
    static reg samples(const uint8_t* p) { return load8(p); }
    // One block a register, so the second block's offsets are ignored and the caller may pass any
    // pointer.
    static reg offsets(const int16_t* a, const int16_t*) { return load(a); }
};

struct transform {
    template <bool residual>
    static int block(int16_t* dst, const uint8_t* p, const uint8_t* q, int step, const int16_t* offsets,
                     const fdct_quant_matrix* matrix)
    {
        __m128i x[8];
        // The same offsets twice, since v128 reads only the first.
        fdct_vector::inputs<v128, residual>(x, p, q, step, offsets, offsets);
        const __m128i any = fdct_vector::transform<v128, residual>(
            x, matrix, [dst](int v, __m128i level) { store(dst + 8 * v, level); });
        // The OR of all levels is zero in every lane only when all 64 levels are 0; then each byte
        // of the comparison is 0xff, the mask is 0xffff and 1 is returned, which clears the
        // block's bit in the coded_block_pattern.
        return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xffff;
    }
};

}  // namespace

// fdct_avx2_over copies this table and replaces only its four macroblock operations.
const fdct_ops fdct_sse2 = fdct_family<transform>::ops;

}  // namespace tam
