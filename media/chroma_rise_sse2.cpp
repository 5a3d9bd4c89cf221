// The 4:2:0 to packed 4:2:2 rows with SSE2, eight pairs of pixels a step: the taps as the
// library's packed writer takes them (pmulhw of sample x 128 and the weight, 16-bit sums,
// an arithmetic shift and a saturating pack), so every byte is the scalar rows'. The last two
// rows, summed exactly, and the pairs that do not fill a step go through the scalar rows.
#include <emmintrin.h>

#include <cstddef>

#include "media/chroma_rise.h"

namespace media::sse2 {

namespace {

// Eight chroma samples of one output row: the taps' truncated products summed with 4, then
// shifted right by 3 (16-bit lanes, not yet clamped). Taps is 1 or even, at most 6.
template <int taps>
inline __m128i chroma8(const uint8_t* s, int stride, const __m128i* weights)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = _mm_set1_epi16(4);
    for (int j = 0; j < taps; ++j, s += stride) {
        const __m128i samples =
            _mm_slli_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)), zero), 7);
        sum = _mm_add_epi16(sum, _mm_mulhi_epi16(samples, weights[j]));
    }
    return _mm_srai_epi16(sum, 3);
}

// The steps of one row, up to the last whole step of eight pairs; the pairs done.
template <int taps>
int32_t row_steps(const chroma_rise& rise, const yuv420_planes& src, int32_t r, int32_t pairs, uint8_t* d)
{
    __m128i weights[taps];
    for (int j = 0; j < taps; ++j)
        weights[j] = _mm_set1_epi16(rise.weights[size_t(r) * taps + size_t(j)]);
    const ptrdiff_t first = rise.first[size_t(r)];
    const uint8_t* y = src.y + static_cast<ptrdiff_t>(r) * src.y_stride;
    const uint8_t* cb = src.cb + first * src.cb_stride;
    const uint8_t* cr = src.cr + first * src.cr_stride;
    int32_t x = 0;
    for (; x + 8 <= pairs; x += 8) {
        const __m128i b = chroma8<taps>(cb + x, src.cb_stride, weights);
        const __m128i c = chroma8<taps>(cr + x, src.cr_stride, weights);
        // Cb0 Cr0 Cb1 Cr1 ..., then Y0 Cb0 Y1 Cr0 Y2 Cb1 ...
        const __m128i bc = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(c, c));
        const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), _mm_unpacklo_epi8(luma, bc));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x + 16), _mm_unpackhi_epi8(luma, bc));
    }
    return x;
}

}  // namespace

void yuv420_to_yuy2_rows(const chroma_rise& rise, const yuv420_planes& src, int32_t w, int32_t rows, uint8_t* dst,
                         int stride)
{
    const int32_t pairs = w / 2;
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * stride;
        int32_t x = 0;
        if (r < rows - 2) {
            switch (rise.taps) {
            case 1: x = row_steps<1>(rise, src, r, pairs, d); break;
            case 2: x = row_steps<2>(rise, src, r, pairs, d); break;
            case 4: x = row_steps<4>(rise, src, r, pairs, d); break;
            case 6: x = row_steps<6>(rise, src, r, pairs, d); break;
            default: break;  // the scalar rows take any other count
            }
        }
        yuv420_to_yuy2_row_tail(rise, src, rows, r, x, pairs, d);
    }
}

}  // namespace media::sse2
