// Chroma motion compensation, SSE2 set: one unaligned read per source row of each
// component, Cb and Cr joined into one register, one store per destination row. Same
// bytes as the scalar set.
#include <emmintrin.h>

#include "engine/kernels/chroma_common.h"
#include "engine/kernels/family_tables.h"
#include "engine/kernels/lanes.h"

namespace tam {
namespace {

// Row r of both components: the 8 samples from the source and their right neighbours.
struct chroma_row {
    __m128i a, b;
};

inline chroma_row read(const uint8_t* cb, const uint8_t* cr)
{
    const __m128i x = load(cb), y = load(cr);
    return {_mm_unpacklo_epi64(x, y), _mm_unpacklo_epi64(_mm_srli_si128(x, 1), _mm_srli_si128(y, 1))};
}

// (a + b + c + d + 2) >> 2 exactly: the average of the two row averages, less 1 where
// both roundings went up on a sum that does not need it.
inline __m128i average4(const chroma_row& top, const chroma_row& bottom)
{
    const __m128i ab = _mm_avg_epu8(top.a, top.b), cd = _mm_avg_epu8(bottom.a, bottom.b);
    const __m128i odd = _mm_or_si128(_mm_xor_si128(top.a, top.b), _mm_xor_si128(bottom.a, bottom.b));
    const __m128i fix = _mm_and_si128(_mm_and_si128(odd, _mm_xor_si128(ab, cd)), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(ab, cd), fix);
}

struct impl {
    template <bool field, bool h, bool v>
    static void pred(uint8_t* dst, int pitch, const uint8_t* cb, const uint8_t* cr)
    {
        const ptrdiff_t step = field ? 2 * ptrdiff_t(pitch) : pitch;
        const int rows = field ? 4 : 8;
        const int out = field ? 32 : 16;
        chroma_row above = read(cb, cr);
        for (int r = 0; r < rows; ++r) {
            __m128i value;
            if (v) {
                const chroma_row below = read(cb + (r + 1) * step, cr + (r + 1) * step);
                value = h ? average4(above, below) : _mm_avg_epu8(above.a, below.a);
                above = below;
            } else {
                const chroma_row row = r == 0 ? above : read(cb + r * step, cr + r * step);
                value = h ? _mm_avg_epu8(row.a, row.b) : row.a;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r * out), value);
        }
    }
};

// Indexed 2 x vertical half + horizontal half.
constexpr chroma_pred_fn frame_table[4] = {impl::pred<false, false, false>, impl::pred<false, true, false>,
                                           impl::pred<false, false, true>, impl::pred<false, true, true>};

// Indexed 16 x vertical half + horizontal half; entries 2 and 3 also hold the vertical
// cases, so that the frame table's index finds the right field kernel too.
constexpr chroma_pred_fn field_table[chroma_table_entries] = {
    impl::pred<true, false, false>,
    impl::pred<true, true, false>,
    impl::pred<true, false, true>,
    impl::pred<true, true, true>,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    impl::pred<true, false, true>,
    impl::pred<true, true, true>,
};

}  // namespace

const chroma_ops chroma_sse2 = chroma_record<impl>(frame_table, field_table, 2, 1);

}  // namespace tam
