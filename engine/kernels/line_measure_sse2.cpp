// Line measures of the input stage, SSE2 set.
#include <emmintrin.h>

#include <algorithm>

#include "engine/kernels/family_tables.h"

namespace tam {
namespace {

inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The sum of the two 64-bit lanes of a sum of byte differences; each lane is below 2^16.
inline uint32_t lanes(__m128i s)
{
    return uint32_t(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4));
}

line_sad_sums line_sad_pair(const uint8_t* p, const uint8_t* q, const uint8_t* r, int pieces)
{
    line_sad_sums out{0, 0, 0, 0};
    for (int i = 0; i < pieces; ++i) {
        const __m128i p0 = load(p + 32 * i);
        const __m128i p1 = load(p + 32 * i + 16);
        const uint32_t a = lanes(
            _mm_add_epi64(_mm_sad_epu8(p0, load(q + 32 * i)), _mm_sad_epu8(p1, load(q + 32 * i + 16))));
        const uint32_t b = lanes(
            _mm_add_epi64(_mm_sad_epu8(p0, load(r + 32 * i)), _mm_sad_epu8(p1, load(r + 32 * i + 16))));
        out.a_squares += a * a;
        out.b_squares += b * b;
        out.a_max = std::max(out.a_max, a);
        out.b_max = std::max(out.b_max, b);
    }
    return out;
}

// The bytes of |median(p, q, r) - q| that are at least 8, summed into the two lanes.
inline __m128i deviation16(const uint8_t* p, const uint8_t* q, const uint8_t* r)
{
    const __m128i vp = load(p), vq = load(q), vr = load(r);
    const __m128i median = _mm_max_epu8(_mm_min_epu8(vp, vq), _mm_min_epu8(_mm_max_epu8(vp, vq), vr));
    const __m128i d = _mm_or_si128(_mm_subs_epu8(median, vq), _mm_subs_epu8(vq, median));
    const __m128i zero = _mm_setzero_si128();
    const __m128i small = _mm_cmpeq_epi8(_mm_subs_epu8(d, _mm_set1_epi8(7)), zero);  // d below 8
    return _mm_sad_epu8(_mm_andnot_si128(small, d), zero);
}

line_deviation line_median_deviation(const uint8_t* p, const uint8_t* q, const uint8_t* r, int pieces)
{
    line_deviation out{0, 0};
    for (int i = 0; i < pieces; ++i) {
        const int at = 32 * i;
        const uint32_t sum =
            lanes(_mm_add_epi64(deviation16(p + at, q + at, r + at), deviation16(p + at + 16, q + at + 16, r + at + 16)));
        out.squares += sum * sum;
        out.max = std::max(out.max, sum);
    }
    return out;
}

}  // namespace

const line_measure_ops line_measure_sse2 = {line_sad_pair, line_median_deviation};

}  // namespace tam
