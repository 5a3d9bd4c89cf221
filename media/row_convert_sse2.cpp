// The row kernels with SSE2: the same fixed-point sums as the scalar kernels (pmaddwd over
// 16-bit samples, arithmetic shifts, saturating packs for the clamps), eight output pixels a
// step; the pixels that do not fill a step go through the scalar kernel, so no byte past the
// row is read or written.
#include <emmintrin.h>

#include "media/row_convert.h"

namespace media::sse2 {

namespace {

// Weights of one matrix in 16 bits, per pixel (B, G, R, unused). The luma takes G doubled so
// that the studio weight 32,850 fits as 16,425.
struct matrix {
    int16_t yb, yg_half, yr;
    int16_t cbb, cbg, cbr;
    int16_t crb, crg, crr;
    int32_t shift;
    int32_t y_offset;
};
constexpr matrix studio_matrix{6351, 16425, 16863, 28689, -19053, -9636, -4599, -24090, 28689, 16, 16};
constexpr matrix full_matrix{29, 75, 77, 131, -87, -44, -21, -110, 131, 8, 0};

// Sum of the weighted samples of each of four pixels whose B, G, R, x words are in lo (pixels
// 0, 1) and hi (pixels 2, 3); weights as two pixels' worth of words.
inline __m128i weighted(__m128i lo, __m128i hi, __m128i weights)
{
    const __m128i a = _mm_madd_epi16(lo, weights);  // [b+g, r, b+g, r] of pixels 0, 1
    const __m128i b = _mm_madd_epi16(hi, weights);
    const __m128i sa = _mm_add_epi32(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 0, 1)));  // sums in lanes 0, 2
    const __m128i sb = _mm_add_epi32(b, _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 3, 0, 1)));
    // Lanes 0 and 2 of each: pixel sums 0, 1 and 2, 3.
    const __m128i pa = _mm_shuffle_epi32(sa, _MM_SHUFFLE(3, 1, 2, 0));  // [s0, s1, x, x]
    const __m128i pb = _mm_shuffle_epi32(sb, _MM_SHUFFLE(3, 1, 2, 0));  // [s2, s3, x, x]
    return _mm_unpacklo_epi64(pa, pb);
}

struct weights {
    __m128i y, cb, cr, g_double, y_offset, c_offset;
    int32_t shift;
    explicit weights(const matrix& m)
        : y(_mm_setr_epi16(m.yb, m.yg_half, m.yr, 0, m.yb, m.yg_half, m.yr, 0)),
          cb(_mm_setr_epi16(m.cbb, m.cbg, m.cbr, 0, m.cbb, m.cbg, m.cbr, 0)),
          cr(_mm_setr_epi16(m.crb, m.crg, m.crr, 0, m.crb, m.crg, m.crr, 0)),
          g_double(_mm_setr_epi16(1, 2, 1, 0, 1, 2, 1, 0)),
          y_offset(_mm_set1_epi32(m.y_offset)),
          c_offset(_mm_set1_epi32(128)),
          shift(m.shift)
    {
    }
};

// Four pixels (B, G, R, x as 16-bit words, two a register) to two output pairs, as the eight
// 16-bit values Y0 Cb0 Y1 Cr0 Y2 Cb2 Y3 Cr2.
inline __m128i four_pixels(__m128i lo, __m128i hi, const weights& w)
{
    const __m128i shift = _mm_cvtsi32_si128(w.shift);
    const __m128i y = _mm_add_epi32(
        _mm_sra_epi32(weighted(_mm_mullo_epi16(lo, w.g_double), _mm_mullo_epi16(hi, w.g_double), w.y), shift), w.y_offset);
    const __m128i cb = _mm_add_epi32(_mm_sra_epi32(weighted(lo, hi, w.cb), shift), w.c_offset);
    const __m128i cr = _mm_add_epi32(_mm_sra_epi32(weighted(lo, hi, w.cr), shift), w.c_offset);
    // The chroma of pixels 0 and 2: [cb0, cr0, cb2, cr2].
    const __m128i c = _mm_unpacklo_epi64(_mm_unpacklo_epi32(cb, cr), _mm_unpackhi_epi32(cb, cr));
    return _mm_unpacklo_epi16(_mm_packs_epi32(y, y), _mm_packs_epi32(c, c));
}

// Four 4-byte pixels to their 16-bit words.
inline void widen(__m128i px, __m128i* lo, __m128i* hi)
{
    const __m128i zero = _mm_setzero_si128();
    *lo = _mm_unpacklo_epi8(px, zero);
    *hi = _mm_unpackhi_epi8(px, zero);
}

// Four 3-byte pixels as four 4-byte pixels.
inline __m128i gather24(const uint8_t* s)
{
    return _mm_setr_epi8(static_cast<char>(s[0]), static_cast<char>(s[1]), static_cast<char>(s[2]), 0,
                         static_cast<char>(s[3]), static_cast<char>(s[4]), static_cast<char>(s[5]), 0,
                         static_cast<char>(s[6]), static_cast<char>(s[7]), static_cast<char>(s[8]), 0,
                         static_cast<char>(s[9]), static_cast<char>(s[10]), static_cast<char>(s[11]), 0);
}

template <int Bytes>
inline __m128i load4(const uint8_t* s)
{
    if constexpr (Bytes == 4)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    else
        return gather24(s);
}

template <int Bytes>
void convert_row(uint8_t* dst, const uint8_t* src, int32_t n, const matrix& m, row_kernel tail)
{
    const weights w(m);
    int32_t k = 0;
    for (; k + 8 <= n; k += 8, src += 8 * Bytes, dst += 16) {
        __m128i lo, hi;
        widen(load4<Bytes>(src), &lo, &hi);
        const __m128i a = four_pixels(lo, hi, w);
        widen(load4<Bytes>(src + 4 * Bytes), &lo, &hi);
        const __m128i b = four_pixels(lo, hi, w);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(a, b));
    }
    if (k < n)
        tail(dst, src, n - k);
}

// Eight source pixels averaged in pairs (rounding up) into four.
template <int Bytes>
inline __m128i averaged4(const uint8_t* s)
{
    const __m128i p = load4<Bytes>(s), q = load4<Bytes>(s + 4 * Bytes);
    const __m128i even = _mm_unpacklo_epi64(_mm_shuffle_epi32(p, _MM_SHUFFLE(3, 1, 2, 0)),
                                            _mm_shuffle_epi32(q, _MM_SHUFFLE(3, 1, 2, 0)));
    const __m128i odd = _mm_unpackhi_epi64(_mm_shuffle_epi32(p, _MM_SHUFFLE(3, 1, 2, 0)),
                                           _mm_shuffle_epi32(q, _MM_SHUFFLE(3, 1, 2, 0)));
    return _mm_avg_epu8(even, odd);
}

template <int Bytes>
void convert_half_row(uint8_t* dst, const uint8_t* src, int32_t n, const matrix& m, row_kernel tail)
{
    const weights w(m);
    int32_t k = 0;
    for (; k + 16 <= n; k += 16, src += 16 * Bytes, dst += 16) {
        __m128i lo, hi;
        widen(averaged4<Bytes>(src), &lo, &hi);
        const __m128i a = four_pixels(lo, hi, w);
        widen(averaged4<Bytes>(src + 8 * Bytes), &lo, &hi);
        const __m128i b = four_pixels(lo, hi, w);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(a, b));
    }
    if (k < n)
        tail(dst, src, n - k);
}

// Eight YUY2 pixels (16 bytes) halved into four, as eight 16-bit values.
inline __m128i halve8(__m128i v)
{
    const __m128i luma = _mm_and_si128(v, _mm_set1_epi16(0xFF));  // Y0 .. Y7
    const __m128i chroma = _mm_srli_epi16(v, 8);                   // Cb0 Cr0 Cb1 Cr1 ...
    const __m128i y = _mm_and_si128(_mm_avg_epu16(luma, _mm_srli_si128(luma, 2)), _mm_set1_epi32(0xFFFF));
    const __m128i c = _mm_avg_epu16(chroma, _mm_srli_si128(chroma, 4));  // pairs in words 0, 1 and 4, 5
    return _mm_unpacklo_epi16(_mm_packs_epi32(y, y), _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 1, 2, 0)));
}

}  // namespace

void rgb32_to_yuy2_studio(uint8_t* d, const uint8_t* s, int32_t n) { convert_row<4>(d, s, n, studio_matrix, media::rgb32_to_yuy2_studio); }
void rgb24_to_yuy2_studio(uint8_t* d, const uint8_t* s, int32_t n) { convert_row<3>(d, s, n, studio_matrix, media::rgb24_to_yuy2_studio); }
void rgb32_to_yuy2_full(uint8_t* d, const uint8_t* s, int32_t n) { convert_row<4>(d, s, n, full_matrix, media::rgb32_to_yuy2_full); }
void rgb24_to_yuy2_full(uint8_t* d, const uint8_t* s, int32_t n) { convert_row<3>(d, s, n, full_matrix, media::rgb24_to_yuy2_full); }
void rgb32_to_yuy2_half_studio(uint8_t* d, const uint8_t* s, int32_t n) { convert_half_row<4>(d, s, n, studio_matrix, media::rgb32_to_yuy2_half_studio); }
void rgb24_to_yuy2_half_studio(uint8_t* d, const uint8_t* s, int32_t n) { convert_half_row<3>(d, s, n, studio_matrix, media::rgb24_to_yuy2_half_studio); }
void rgb32_to_yuy2_half_full(uint8_t* d, const uint8_t* s, int32_t n) { convert_half_row<4>(d, s, n, full_matrix, media::rgb32_to_yuy2_half_full); }
void rgb24_to_yuy2_half_full(uint8_t* d, const uint8_t* s, int32_t n) { convert_half_row<3>(d, s, n, full_matrix, media::rgb24_to_yuy2_half_full); }

void yuy2_half_width_row(uint8_t* dst, const uint8_t* src, int32_t n)
{
    int32_t k = 0;
    for (; k + 16 <= n; k += 16, src += 32, dst += 16) {
        const __m128i a = halve8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
        const __m128i b = halve8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(a, b));
    }
    if (k < n)
        media::yuy2_half_width_row(dst, src, n - k);
}

}  // namespace media::sse2
