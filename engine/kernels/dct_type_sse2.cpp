// DCT type decision, SSE2 set: same scores as the scalar set.
#include <emmintrin.h>

#include "engine/kernels/family_tables.h"

namespace tam {
namespace {

inline __m128i row(const mb_buffer* mb, int k)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(mb->luma[k]));
}

inline int lanes_sum32(__m128i v)
{
    v = _mm_add_epi32(v, _mm_unpackhi_epi64(v, v));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtsi128_si32(v);
}

int dct_type_intra(const mb_buffer* mb)
{
    // Sums of absolute differences land in the low 16 bits of each 64-bit lane.
    __m128i frame = _mm_setzero_si128(), field = _mm_setzero_si128();
    for (int h = 0; h < 16; h += 8) {
        __m128i r[8];
        for (int k = 0; k < 8; ++k)
            r[k] = row(mb, h + k);
        for (int k = 0; k < 6; ++k) {
            frame = _mm_add_epi32(frame, _mm_sad_epu8(r[k], r[k + 1]));
            field = _mm_add_epi32(field, _mm_sad_epu8(r[k], r[k + 2]));
        }
    }
    return lanes_sum32(_mm_sub_epi32(frame, field));
}

int dct_type_inter(const mb_buffer* mb, const mb_buffer* prediction)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i frame = zero, field = zero;
    for (int h = 0; h < 16; h += 8) {
        __m128i lo[8], hi[8];  // prediction error of the row, 16-bit
        for (int k = 0; k < 8; ++k) {
            const __m128i s = row(mb, h + k), p = row(prediction, h + k);
            lo[k] = _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero));
            hi[k] = _mm_sub_epi16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(p, zero));
        }
        const auto squares = [](__m128i a, __m128i b) {
            const __m128i d = _mm_sub_epi16(a, b);
            return _mm_madd_epi16(d, d);
        };
        for (int k = 0; k < 6; ++k) {
            frame = _mm_add_epi32(frame, _mm_add_epi32(squares(lo[k], lo[k + 1]), squares(hi[k], hi[k + 1])));
            field = _mm_add_epi32(field, _mm_add_epi32(squares(lo[k], lo[k + 2]), squares(hi[k], hi[k + 2])));
        }
    }
    return lanes_sum32(_mm_sub_epi32(frame, field));
}

}  // namespace

const dct_type_ops dct_type_sse2 = {dct_type_intra, dct_type_inter};

}  // namespace tam
