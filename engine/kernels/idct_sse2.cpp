// Inverse quantisation, inverse DCT and reconstruction, SSE2 set: the row pass with
// multiply-adds of coefficient pairs within a row, the column pass with multiply-adds of
// pairs of rows, four columns at a time. Same samples as the scalar set.
#include <emmintrin.h>

#include "engine/kernels/family_tables.h"
#include "engine/kernels/idct_common.h"
#include "engine/kernels/lanes.h"

namespace tam {
namespace {

// A pair of 16-bit multipliers in every 32-bit lane, for the multiply-adds.
constexpr uint32_t pair_bits(int lo, int hi)
{
    return uint32_t(uint16_t(int16_t(lo))) | uint32_t(uint16_t(int16_t(hi))) << 16;
}

inline __m128i pair(int lo, int hi)
{
    return _mm_set1_epi32(int32_t(pair_bits(lo, hi)));
}

constexpr const int16_t* k = idct_cos;

// The multiplier pairs of one row's four multiply-adds: (x0, x4), (x2, x6) into a0..a3
// and (x1, x5), (x3, x7) into b0..b3.
struct alignas(16) row_pairs {
    uint32_t c04[4], c26[4], c15[4], c37[4];
};

constexpr row_pairs rows = {
    {pair_bits(k[0], k[4]), pair_bits(k[0], -k[4]), pair_bits(k[0], -k[4]), pair_bits(k[0], k[4])},
    {pair_bits(k[2], k[6]), pair_bits(k[6], -k[2]), pair_bits(-k[6], k[2]), pair_bits(-k[2], -k[6])},
    {pair_bits(k[1], k[5]), pair_bits(k[3], -k[1]), pair_bits(k[5], k[7]), pair_bits(k[7], k[3])},
    {pair_bits(k[3], k[7]), pair_bits(-k[7], -k[5]), pair_bits(-k[1], k[3]), pair_bits(-k[5], -k[1])},
};

// One row of coefficients into the row pass's values y0..y7.
inline __m128i row_pass(__m128i x)
{
    const __m128i t = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8));  // x0 x4 x1 x5 x2 x6 x3 x7
    const __m128i a = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(t, 0x00), load(rows.c04)),
                                                  _mm_madd_epi16(_mm_shuffle_epi32(t, 0xaa), load(rows.c26))),
                                    _mm_set1_epi32(1 << (idct_row_shift - 1)));
    const __m128i b = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(t, 0x55), load(rows.c15)),
                                    _mm_madd_epi16(_mm_shuffle_epi32(t, 0xff), load(rows.c37)));
    const __m128i low = _mm_srai_epi32(_mm_add_epi32(a, b), idct_row_shift);   // y0..y3
    const __m128i high = _mm_srai_epi32(_mm_sub_epi32(a, b), idct_row_shift);  // y7..y4
    return _mm_packs_epi32(low, _mm_shuffle_epi32(high, _MM_SHUFFLE(0, 1, 2, 3)));
}

// The column pass over four columns (the low or high halves of the rows y), into the
// 32-bit output rows out. (The loops here are unrolled so that the vectors of their arrays
// stay in registers; as loops they go through memory, a third slower.)
template <bool high>
inline void column_half(const __m128i y[8], __m128i out[8])
{
    auto pairs = [](__m128i p, __m128i q) { return high ? _mm_unpackhi_epi16(p, q) : _mm_unpacklo_epi16(p, q); };
    auto madd = [](__m128i p, int lo, int hi) { return _mm_madd_epi16(p, pair(lo, hi)); };
    const __m128i p04 = pairs(y[0], y[4]), p26 = pairs(y[2], y[6]);
    const __m128i p13 = pairs(y[1], y[3]), p57 = pairs(y[5], y[7]);
    const __m128i r = _mm_set1_epi32(1 << (idct_column_shift - 1));
    const __m128i e0 = _mm_add_epi32(madd(p04, k[0], k[4]), r), e1 = _mm_add_epi32(madd(p04, k[0], -k[4]), r);
    const __m128i f0 = madd(p26, k[2], k[6]), f1 = madd(p26, k[6], -k[2]);
    const __m128i a[4] = {_mm_add_epi32(e0, f0), _mm_add_epi32(e1, f1), _mm_sub_epi32(e1, f1), _mm_sub_epi32(e0, f0)};
    const __m128i b[4] = {
        _mm_add_epi32(madd(p13, k[1], k[3]), madd(p57, k[5], k[7])),
        _mm_add_epi32(madd(p13, k[3], -k[7]), madd(p57, -k[1], -k[5])),
        _mm_add_epi32(madd(p13, k[5], -k[1]), madd(p57, k[7], k[3])),
        _mm_add_epi32(madd(p13, k[7], -k[5]), madd(p57, k[3], -k[1])),
    };
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        out[i] = _mm_srai_epi32(_mm_add_epi32(a[i], b[i]), idct_column_shift);
        out[7 - i] = _mm_srai_epi32(_mm_sub_epi32(a[i], b[i]), idct_column_shift);
    }
}

inline void idct(__m128i f[8])
{
    __m128i y[8], low[8], high[8];
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v)
        y[v] = row_pass(f[v]);
    column_half<false>(y, low);
    column_half<true>(y, high);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r)
        f[r] = _mm_packs_epi32(low[r], high[r]);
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
        idct(f);
        for (int r = 0; r < 8; ++r)
            store8(dst + r * pitch, _mm_packus_epi16(f[r], f[r]));
    }

    template <int step>
    static void add_block(int16_t* block, const uint8_t* prediction, uint8_t* dst, int pitch)
    {
        __m128i f[8];
        for (int i = 0; i < 8; ++i)
            f[i] = load(block + 8 * i);
        idct(f);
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
