// Macroblock fetch, SSE2 set: same results as the scalar set, one source row per step.
#include <emmintrin.h>


#include "engine/kernels/family_tables.h"
#include "engine/kernels/lanes.h"

namespace tam {
namespace {

template <bool interlaced>
inline __m128i chroma_row(int c, __m128i a, __m128i b)
{
    const __m128i mid = _mm_avg_epu8(a, b);
    if (!interlaced)
        return mid;
    return _mm_avg_epu8((c & 1) ? b : a, mid);
}

// The intra cost: the sum of |luma - m| over the macroblock's rows, m the picture's mean
// rounded to a byte.
class luma_cost_sum {
public:
    explicit luma_cost_sum(int mean) : m_(_mm_set1_epi8(char(((unsigned(mean) + 128) >> 8) & 0xff))) {}
    void add(__m128i row) { sum_ = _mm_add_epi64(sum_, _mm_sad_epu8(row, m_)); }
    int total() const { return _mm_cvtsi128_si32(sum_) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum_, sum_)); }

private:
    __m128i m_;
    __m128i sum_ = _mm_setzero_si128();
};

inline int luma_cost(const __m128i luma[16], int mean)
{
    luma_cost_sum cost(mean);
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k)
        cost.add(luma[k]);
    return cost.total();
}

// Four source rows at a time (rows 4g to 4g + 3): their luma is stored and costed and the two
// chroma rows they make (2g and 2g + 1) are stored, so that only four rows of chroma are held.
template <bool interlaced>
int fetch_mb(const uint8_t* top, const uint8_t* bottom, int pitch, mb_buffer* dst, int mean)
{
    const __m128i low = _mm_set1_epi16(0x00ff);
    luma_cost_sum cost(mean);
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        __m128i chroma[4];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const int k = 4 * g + j;
            const uint8_t* row = ((k & 1) ? bottom : top) + ptrdiff_t(k >> 1) * 2 * pitch;
            // The same row of the next macroblock is fetched next.
            _mm_prefetch(reinterpret_cast<const char*>(row + 32), _MM_HINT_NTA);
            const __m128i lo = load(row), hi = load(row + 16);
            const __m128i luma = _mm_packus_epi16(_mm_and_si128(lo, low), _mm_and_si128(hi, low));
            // Cb Cr pairs, then 8 Cb followed by 8 Cr.
            const __m128i pairs = _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
            chroma[j] = _mm_packus_epi16(_mm_and_si128(pairs, low), _mm_srli_epi16(pairs, 8));
            _mm_store_si128(reinterpret_cast<__m128i*>(dst->luma[k]), luma);
            cost.add(luma);
        }
        // Chroma row 2g + h from rows 4g + h and 4g + h + 2 (interlaced), or 4g + 2h and
        // 4g + 2h + 1 (progressive).
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const __m128i upper = interlaced ? chroma[h] : chroma[2 * h];
            const __m128i lower = interlaced ? chroma[h + 2] : chroma[2 * h + 1];
            _mm_store_si128(reinterpret_cast<__m128i*>(dst->chroma[2 * g + h]),
                            chroma_row<interlaced>(2 * g + h, upper, lower));
        }
    }
    return cost.total();
}

// Four 4:1:1 samples of Cb and of Cr, each repeated horizontally: 8 Cb then 8 Cr bytes.
inline __m128i dv_chroma(const uint8_t* cb, const uint8_t* cr)
{
    const __m128i b = load4(cb), r = load4(cr);
    return _mm_unpacklo_epi64(_mm_unpacklo_epi8(b, b), _mm_unpacklo_epi8(r, r));
}

template <bool interlaced>
int fetch_mb_dv(const uint8_t* luma_top, const uint8_t* luma_bottom, int luma_pitch, const uint8_t* cb_top,
                const uint8_t* cb_bottom, const uint8_t* cr_top, const uint8_t* cr_bottom, int chroma_pitch,
                mb_buffer* dst, int mean)
{
    __m128i luma[16];
    for (int k = 0; k < 16; ++k) {
        luma[k] = load(((k & 1) ? luma_bottom : luma_top) + ptrdiff_t(k >> 1) * 2 * luma_pitch);
        _mm_store_si128(reinterpret_cast<__m128i*>(dst->luma[k]), luma[k]);
    }
    const ptrdiff_t step = ptrdiff_t(2) * chroma_pitch;
    for (int c = 0; c < 8; ++c) {
        __m128i a, b;
        if (interlaced) {
            const ptrdiff_t j = 2 * (c >> 1);
            const uint8_t* cb = (c & 1) ? cb_bottom : cb_top;
            const uint8_t* cr = (c & 1) ? cr_bottom : cr_top;
            a = dv_chroma(cb + j * step, cr + j * step);
            b = dv_chroma(cb + (j + 1) * step, cr + (j + 1) * step);
        } else {
            a = dv_chroma(cb_top + c * step, cr_top + c * step);
            b = dv_chroma(cb_bottom + c * step, cr_bottom + c * step);
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(dst->chroma[c]), chroma_row<interlaced>(c, a, b));
    }
    return luma_cost(luma, mean);
}

}  // namespace

const fetch_ops fetch_sse2 = {
    fetch_mb<true>,
    fetch_mb<false>,
    fetch_mb_dv<true>,
    fetch_mb_dv<false>,
};

}  // namespace tam
