// Inverse quantisation, inverse DCT and reconstruction, SSE2 set: the row pass with
// multiply-adds of coefficient pairs, the column pass on all 8 columns at once (one vector
// per row). Same samples as the scalar set.
#include <emmintrin.h>

#include "engine/kernels/family_tables.h"
#include "engine/kernels/idct_common.h"
#include "engine/kernels/lanes.h"

namespace tam {
namespace {

// Per row v, the multiplier pairs of the four multiply-adds: (x0, x4), (x2, x6) into
// a0..a3 and (x1, x5), (x3, x7) into b0..b3.
struct alignas(16) row_pairs {
    int16_t c04[8], c26[8], c15[8], c37[8];
};

constexpr row_pairs make_pairs(const int16_t* k)
{
    auto n = [](int16_t v) { return int16_t(-v); };
    return {
        {k[0], k[4], k[0], n(k[4]), k[0], n(k[4]), k[0], k[4]},
        {k[2], k[6], k[6], n(k[2]), n(k[6]), k[2], n(k[2]), n(k[6])},
        {k[1], k[5], k[3], n(k[1]), k[5], k[7], k[7], k[3]},
        {k[3], k[7], n(k[7]), n(k[5]), n(k[1]), k[3], n(k[5]), n(k[1])},
    };
}

constexpr row_pairs pairs[8] = {make_pairs(idct_row_k[0]), make_pairs(idct_row_k[1]), make_pairs(idct_row_k[2]),
                                make_pairs(idct_row_k[3]), make_pairs(idct_row_k[4]), make_pairs(idct_row_k[5]),
                                make_pairs(idct_row_k[6]), make_pairs(idct_row_k[7])};

template <const idct_params& p>
inline __m128i row_pass(__m128i x, const row_pairs& k)
{
    const __m128i t = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8));  // x0 x4 x1 x5 x2 x6 x3 x7
    const __m128i a = _mm_add_epi32(
        _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(t, 0x00), load(k.c04)),
                      _mm_madd_epi16(_mm_shuffle_epi32(t, 0xaa), load(k.c26))),
        _mm_set1_epi32(p.row_round));
    const __m128i b = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(t, 0x55), load(k.c15)),
                                    _mm_madd_epi16(_mm_shuffle_epi32(t, 0xff), load(k.c37)));
    const __m128i low = _mm_srai_epi32(_mm_add_epi32(a, b), p.row_shift);   // Y0..Y3
    const __m128i high = _mm_srai_epi32(_mm_sub_epi32(a, b), p.row_shift);  // Y7..Y4
    return _mm_packs_epi32(low, _mm_shuffle_epi32(high, _MM_SHUFFLE(0, 1, 2, 3)));
}

template <const idct_params& p>
inline void idct(__m128i f[8])
{
    __m128i y[8];
    for (int v = 0; v < 8; ++v)
        y[v] = row_pass<p>(f[v], pairs[v]);

    const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
    const __m128i c1 = _mm_set1_epi16(idct_c1);
    const __m128i y0 = _mm_add_epi16(y[0], _mm_set1_epi16(int16_t(p.column_round)));
    const __m128i e = _mm_add_epi16(y0, y[4]), d = _mm_sub_epi16(y0, y[4]);
    const __m128i s26 = _mm_add_epi16(y[2], y[6]);
    const __m128i pp = _mm_mulhi_epi16(_mm_add_epi16(_mm_add_epi16(s26, s26), one), c1);
    const __m128i q = _mm_sub_epi16(_mm_sub_epi16(y[2], y[6]), pp);
    const __m128i s17 = _mm_add_epi16(y[1], y[7]), d17 = _mm_sub_epi16(y[1], y[7]);
    const __m128i s35 = _mm_add_epi16(y[3], y[5]), d35 = _mm_sub_epi16(y[3], y[5]);

    const __m128i m1 = _mm_mulhi_epi16(_mm_adds_epi16(_mm_adds_epi16(s35, d17), one), _mm_set1_epi16(idct_c2));
    const __m128i m2 = _mm_mulhi_epi16(_mm_adds_epi16(_mm_adds_epi16(s35, s35), two), _mm_set1_epi16(idct_c3));
    const __m128i t = _mm_adds_epi16(d35, s17);
    const __m128i m3 = _mm_mulhi_epi16(_mm_adds_epi16(_mm_adds_epi16(t, t), one), c1);
    const __m128i m4 = _mm_mulhi_epi16(_mm_adds_epi16(d17, two), _mm_set1_epi16(idct_c4));
    const __m128i o1 = _mm_subs_epi16(_mm_adds_epi16(d17, m4), m1);
    const __m128i m5 = _mm_adds_epi16(m2, m1);
    const __m128i o0 = _mm_adds_epi16(m5, m3);
    const __m128i o2 = _mm_adds_epi16(_mm_subs_epi16(d35, s17), m5);
    const __m128i o3 = _mm_subs_epi16(m3, o1);
    const __m128i e0 = _mm_adds_epi16(e, pp), e3 = _mm_subs_epi16(e, pp);
    const __m128i e1 = _mm_adds_epi16(d, q), e2 = _mm_subs_epi16(d, q);

    const int s = p.final_shift;
    f[0] = _mm_srai_epi16(_mm_adds_epi16(e0, o0), s);
    f[7] = _mm_srai_epi16(_mm_subs_epi16(e0, o0), s);
    f[1] = _mm_srai_epi16(_mm_adds_epi16(e1, o1), s);
    f[6] = _mm_srai_epi16(_mm_subs_epi16(e1, o1), s);
    f[2] = _mm_srai_epi16(_mm_subs_epi16(e2, o2), s);
    f[5] = _mm_srai_epi16(_mm_adds_epi16(e2, o2), s);
    f[3] = _mm_srai_epi16(_mm_subs_epi16(e3, o3), s);
    f[4] = _mm_srai_epi16(_mm_adds_epi16(e3, o3), s);
}

// level x weight / 16 toward zero on exact 32-bit products (MPEG-1: even values made odd
// toward zero), saturated to -2048..2047.
template <bool mpeg1>
inline __m128i dequant_half(__m128i product)
{
    const __m128i toward_zero = _mm_and_si128(_mm_srai_epi32(product, 31), _mm_set1_epi32(15));
    __m128i f = _mm_srai_epi32(_mm_add_epi32(product, toward_zero), 4);
    if (mpeg1) {
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi32(1);
        const __m128i even = _mm_cmpeq_epi32(_mm_and_si128(f, one), zero);
        const __m128i nonzero = _mm_xor_si128(_mm_cmpeq_epi32(f, zero), _mm_set1_epi32(-1));
        const __m128i sign = _mm_or_si128(_mm_srai_epi32(f, 31), one);
        f = _mm_sub_epi32(f, _mm_and_si128(sign, _mm_and_si128(even, nonzero)));
    }
    return f;
}

template <bool mpeg1>
inline void dequant_intra(const int16_t* block, const int16_t* weights, __m128i f[8])
{
    const __m128i low = _mm_set1_epi16(-2048), high = _mm_set1_epi16(2047);
    __m128i parity = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) {
        const __m128i l = load(block + 8 * i), w = load(weights + 8 * i);
        const __m128i lo = _mm_mullo_epi16(l, w), hi = _mm_mulhi_epi16(l, w);
        const __m128i v = _mm_packs_epi32(dequant_half<mpeg1>(_mm_unpacklo_epi16(lo, hi)),
                                          dequant_half<mpeg1>(_mm_unpackhi_epi16(lo, hi)));
        f[i] = _mm_min_epi16(_mm_max_epi16(v, low), high);
        if (i == 0)
            f[0] = _mm_insert_epi16(f[0], block[0], 0);  // the DC as given
        parity = _mm_xor_si128(parity, f[i]);
    }
    if (!mpeg1) {  // mismatch control: the low bits of all 64 values
        parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 8));
        parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 4));
        parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 2));
        const int even = ~_mm_cvtsi128_si32(parity) & 1;
        f[7] = _mm_xor_si128(f[7], _mm_set_epi16(int16_t(even), 0, 0, 0, 0, 0, 0, 0));
    }
}

struct blocks {
    template <bool mpeg1>
    static void intra_block(int16_t* block, const int16_t* weights, uint8_t* dst, int pitch)
    {
        __m128i f[8];
        dequant_intra<mpeg1>(block, weights, f);
        idct<idct_intra_params>(f);
        for (int r = 0; r < 8; ++r)
            store8(dst + r * pitch, _mm_packus_epi16(f[r], f[r]));
    }

    template <int step>
    static void add_block(int16_t* block, const uint8_t* prediction, uint8_t* dst, int pitch)
    {
        __m128i f[8];
        for (int i = 0; i < 8; ++i)
            f[i] = load(block + 8 * i);
        idct<idct_residual_params>(f);
        for (int r = 0; r < 8; ++r) {
            const __m128i sum = _mm_adds_epi16(f[r], load8(prediction + r * step));
            store8(dst + r * pitch, _mm_packus_epi16(sum, sum));
        }
    }

    static void copy_block(const uint8_t* prediction, int step, uint8_t* dst, int pitch)
    {
        for (int r = 0; r < 8; ++r)
            store8(dst + r * pitch, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + r * step)));
    }
};

}  // namespace

const recon_ops recon_sse2 = recon_family<blocks>::ops;

}  // namespace tam
