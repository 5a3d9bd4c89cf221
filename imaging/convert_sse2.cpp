// The SSE2 set's conversion rows, which the SSE3 set runs as well. Vector blocks of 8 or 16
// pixels compute in 16-bit lanes, taking each floor division of their formulas as the high
// half of a 16 x 16-bit product; the pixels that no block covers take the scalar formulas.
// Where a block ends a row or a stretch is shorter than a block, nothing is read or written
// beyond the row.
#include <emmintrin.h>

#include <cstring>

#include "imaging/convert_kernels.h"
#include "imaging/convert_scalar.h"
#include "imaging/kernel_util.h"

namespace img::conv {

namespace {

template <bool aligned>
__m128i load(const uint8_t* p)
{
    if constexpr (aligned)
        return kern::loada16(p);
    else
        return kern::loadu16(p);
}
template <bool aligned>
void store(uint8_t* p, __m128i v)
{
    if constexpr (aligned)
        kern::storea16(p, v);
    else
        kern::storeu16(p, v);
}
__m128i load8b(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
void store8b(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
__m128i load4b(const uint8_t* p)
{
    return _mm_cvtsi32_si128(static_cast<int>(kern::load4(p)));
}
void store4b(uint8_t* p, __m128i v)
{
    kern::store4(p, static_cast<uint32_t>(_mm_cvtsi128_si32(v)));
}
__m128i k16(int v)
{
    return _mm_set1_epi16(static_cast<short>(v));
}
__m128i bytes_of(__m128i x)
{
    return _mm_and_si128(x, k16(0xFF));
}

// ---- RGB to packed 4:2:2 ----

// R, G, B of 8 pixels, or the sums of 4 or 8 pairs, in 16-bit lanes.
struct rgb_lanes {
    __m128i r, g, b;
};

// Bytes 0, 1 and 2 of the 32-bit lanes of two vectors of four pixels, as 16-bit lanes of 8.
void split_bytes(__m128i lo, __m128i hi, __m128i& c0, __m128i& c1, __m128i& c2)
{
    const __m128i m = _mm_set1_epi32(0xFF);
    c0 = _mm_packs_epi32(_mm_and_si128(lo, m), _mm_and_si128(hi, m));
    c1 = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8), m), _mm_and_si128(_mm_srli_epi32(hi, 8), m));
    c2 = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 16), m), _mm_and_si128(_mm_srli_epi32(hi, 16), m));
}

// The four 3-byte pixels in the low 12 bytes of x, one per 32-bit lane.
__m128i spread3(__m128i x)
{
    const __m128i t0 = _mm_unpacklo_epi32(x, _mm_srli_si128(x, 3));
    const __m128i t1 = _mm_unpacklo_epi32(_mm_srli_si128(x, 6), _mm_srli_si128(x, 9));
    return _mm_unpacklo_epi64(t0, t1);
}

// Eight 3-byte pixels, reading exactly their 24 bytes.
void load3x8(const uint8_t* p, __m128i& c0, __m128i& c1, __m128i& c2)
{
    const __m128i a = kern::loadu16(p), b = load8b(p + 16);
    split_bytes(spread3(a), spread3(_mm_or_si128(_mm_srli_si128(a, 12), _mm_slli_si128(b, 4))), c0, c1, c2);
}

// Block loaders of 8 pixels beside the scalar readers of the same layouts.
template <class Px, bool bgr>
struct three_byte_blocks : Px {
    template <bool aligned>
    static rgb_lanes load8(const uint8_t* p)
    {
        rgb_lanes c;
        load3x8(p, bgr ? c.b : c.r, c.g, bgr ? c.r : c.b);
        return c;
    }
};
using bgr24_blocks = three_byte_blocks<bgr24_px, true>;
using rgb24_blocks = three_byte_blocks<rgb24_px, false>;
struct bgra32_blocks : bgra32_px {
    template <bool aligned>
    static rgb_lanes load8(const uint8_t* p)
    {
        rgb_lanes c;
        split_bytes(load<aligned>(p), load<aligned>(p + 16), c.b, c.g, c.r);
        return c;
    }
};
struct rgb555_blocks : rgb555_px {
    template <bool aligned>
    static rgb_lanes load8(const uint8_t* p)
    {
        const __m128i w = load<aligned>(p), m = k16(0xF8);
        return {_mm_and_si128(_mm_srli_epi16(w, 7), m), _mm_and_si128(_mm_srli_epi16(w, 2), m),
                _mm_and_si128(_mm_slli_epi16(w, 3), m)};
    }
};

// Sums of pixels 2k and 2k+1: lanes 0-3 from a, 4-7 from b.
__m128i pair_sums(__m128i a, __m128i b)
{
    const __m128i one = k16(1);
    return _mm_packs_epi32(_mm_madd_epi16(a, one), _mm_madd_epi16(b, one));
}
rgb_lanes pair_sums(const rgb_lanes& a, const rgb_lanes& b)
{
    return {pair_sums(a.r, b.r), pair_sums(a.g, b.g), pair_sums(a.b, b.b)};
}

// floor(c x / 256) for samples x: the high half of (x << 8) times c, unsigned.
__m128i mul_q8(__m128i x, int c)
{
    return _mm_mulhi_epu16(_mm_slli_epi16(x, 8), k16(c));
}
// floor(c s / 2048) for pair sums s, unsigned.
__m128i mul_q11(__m128i s, int c)
{
    return _mm_mulhi_epu16(_mm_slli_epi16(s, 5), k16(c));
}
// floor(c s / 1024) for pair sums s and signed c: a signed high half.
__m128i mul_q10(__m128i s, int c)
{
    return _mm_mulhi_epi16(_mm_slli_epi16(s, 6), k16(c));
}

// Luma at a 15-bit fraction, rounded at 16.5 in units of 1/128.
__m128i luma_b(const rgb_lanes& c)
{
    const __m128i s = _mm_add_epi16(_mm_add_epi16(mul_q8(c.r, 8422), mul_q8(c.g, 16515)),
                                    _mm_add_epi16(mul_q8(c.b, 3212), k16(2112)));
    return _mm_srli_epi16(s, 7);
}
// Luma at a 16-bit fraction, truncated twice; the unsigned sum stays below 65536.
__m128i luma_a256(const rgb_lanes& c)
{
    const __m128i s = _mm_add_epi16(_mm_add_epi16(mul_q8(c.r, 16843), mul_q8(c.g, 33030)), mul_q8(c.b, 6423));
    return _mm_add_epi16(_mm_srli_epi16(s, 8), k16(16));
}

// U and V lanes interleaved into U0 V0 U1 V1 ... for pairs 0-3 (lo) or 4-7 (hi).
__m128i chroma_lo(__m128i u, __m128i v)
{
    return _mm_unpacklo_epi16(u, v);
}
__m128i chroma_hi(__m128i u, __m128i v)
{
    return _mm_unpackhi_epi16(u, v);
}

// Chroma of pair sums in units of 1/64, biased by 128.125.
void chroma_b2048(const rgb_lanes& s, __m128i& u, __m128i& v)
{
    const __m128i bias = k16(8200);
    u = _mm_srai_epi16(
        _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(mul_q11(s.b, 28770), bias), mul_q11(s.r, 9699)), mul_q11(s.g, 19071)),
        6);
    v = _mm_srai_epi16(
        _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(mul_q11(s.r, 28770), bias), mul_q11(s.g, 24117)), mul_q11(s.b, 4653)),
        6);
}
// Chroma of pair sums in units of 1/128 with signed products, biased by 128.5.
void chroma_b1024(const rgb_lanes& s, __m128i& u, __m128i& v)
{
    const __m128i bias = k16(16448);
    u = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(mul_q10(s.r, -9699), mul_q10(s.g, -19071)),
                                     _mm_add_epi16(mul_q10(s.b, 28770), bias)),
                       7);
    v = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(mul_q10(s.r, 28770), mul_q10(s.g, -24117)),
                                     _mm_add_epi16(mul_q10(s.b, -4653), bias)),
                       7);
}

__m128i coef_pair(int lo, int hi)
{
    return _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16 |
                                           static_cast<uint16_t>(lo)));
}
// 128 + ((a x + b y + c z + 65536) >> 17) for the pair sums in lanes 0-3, with exact
// 32-bit products; the bias enters as 4 x 16384.
__m128i chroma_half(__m128i x, __m128i y, __m128i z, int a, int b, int c)
{
    const __m128i t = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, y), coef_pair(a, b)),
                                    _mm_madd_epi16(_mm_unpacklo_epi16(z, k16(4)), coef_pair(c, 16384)));
    return _mm_add_epi32(_mm_srai_epi32(t, 17), _mm_set1_epi32(128));
}

// Y0 U Y1 V (YUY2) or U Y0 V Y1 (UYVY) from luma lanes and chroma lanes U0 V0 U1 V1 ...
__m128i yuy2_bytes(__m128i y, __m128i c)
{
    return _mm_or_si128(y, _mm_slli_epi16(c, 8));
}
__m128i uyvy_bytes(__m128i y, __m128i c)
{
    return _mm_or_si128(c, _mm_slli_epi16(y, 8));
}

// BGR24 and RGB555 rows: blocks of 16 below the last multiple of 32, one block of 8 when the
// width's remainder modulo 16 reaches 8, the rest scalar.
template <class Px>
void rows_to_yuy2_b2048(const uint8_t* s, uint8_t* d, size_t w)
{
    const size_t w32 = w & ~size_t{31};
    size_t x = 0;
    __m128i u, v;
    for (; x < w32; x += 16) {
        const rgb_lanes a = Px::template load8<false>(s + x * Px::bytes);
        const rgb_lanes b = Px::template load8<false>(s + (x + 8) * Px::bytes);
        chroma_b2048(pair_sums(a, b), u, v);
        kern::storeu16(d + 2 * x, yuy2_bytes(luma_b(a), chroma_lo(u, v)));
        kern::storeu16(d + 2 * x + 16, yuy2_bytes(luma_b(b), chroma_hi(u, v)));
    }
    if (w % 16 >= 8) {
        const rgb_lanes a = Px::template load8<false>(s + x * Px::bytes);
        chroma_b2048(pair_sums(a, a), u, v);
        kern::storeu16(d + 2 * x, yuy2_bytes(luma_b(a), chroma_lo(u, v)));
        x += 8;
    }
    rgb_to_422<Px, recipe_eighth, false>(s, d, x, w);
}

template <bool aligned>
void bgra32_to_uyvy_rows(const uint8_t* s, uint8_t* d, size_t w)
{
    const size_t w8 = w & ~size_t{7};
    __m128i u, v;
    for (size_t x = 0; x < w8; x += 8) {
        const rgb_lanes a = bgra32_blocks::load8<aligned>(s + 4 * x);
        chroma_b1024(pair_sums(a, a), u, v);
        store<aligned>(d + 2 * x, uyvy_bytes(luma_b(a), chroma_lo(u, v)));
    }
    rgb_to_422<bgra32_px, recipe_uyvy, true>(s, d, w8, w);
}

// ---- Packed 4:2:2 to RGB ----

// Block formula S in sixteenths from per-pixel Y, U, V lanes; the sums fit in 16 bits, so
// the saturating additions never saturate.
void ycc_to_bgr(__m128i y, __m128i u, __m128i v, __m128i& b, __m128i& g, __m128i& r)
{
    const __m128i y7 = _mm_slli_epi16(_mm_sub_epi16(y, k16(16)), 7);
    const __m128i u7 = _mm_slli_epi16(_mm_sub_epi16(u, k16(128)), 7);
    const __m128i v7 = _mm_slli_epi16(_mm_sub_epi16(v, k16(128)), 7);
    const __m128i yt = _mm_adds_epi16(_mm_mulhi_epi16(y7, k16(9535)), k16(8));
    b = _mm_srai_epi16(_mm_adds_epi16(yt, _mm_mulhi_epi16(u7, k16(16523))), 4);
    g = _mm_srai_epi16(
        _mm_adds_epi16(_mm_adds_epi16(yt, _mm_mulhi_epi16(u7, k16(-3211))), _mm_mulhi_epi16(v7, k16(-6660))), 4);
    r = _mm_srai_epi16(_mm_adds_epi16(yt, _mm_mulhi_epi16(v7, k16(13074))), 4);
}

// Eight pixels' B, G, R from luma lanes and chroma lanes U0 V0 U1 V1 ...: each pair's U and
// V spread over both of its pixels.
void ycc_pairs_to_bgr(__m128i y, __m128i c, __m128i& b, __m128i& g, __m128i& r)
{
    const __m128i u = _mm_and_si128(c, _mm_set1_epi32(0xFFFF));
    const __m128i v = _mm_srli_epi32(c, 16);
    ycc_to_bgr(y, _mm_or_si128(u, _mm_slli_epi32(u, 16)), _mm_or_si128(v, _mm_slli_epi32(v, 16)), b, g, r);
}

// Bytes B, G (lo: pixels 0-7 interleaved) packed with unsigned saturation, the clamp.
__m128i interleave_bg(__m128i b, __m128i g)
{
    return _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
}

// The low three bytes of four 32-bit lanes, packed into bytes 0-11 (12-15 zero).
__m128i compress3(__m128i px)
{
    const __m128i y = _mm_or_si128(_mm_and_si128(px, _mm_set1_epi64x(0xFFFFFF)),
                                   _mm_and_si128(_mm_srli_epi64(px, 8), _mm_set1_epi64x(0xFFFFFF000000)));
    return _mm_or_si128(_mm_and_si128(y, _mm_set_epi64x(0, -1)),
                        _mm_srli_si128(_mm_and_si128(y, _mm_set_epi64x(-1, 0)), 2));
}

// Eight YUY2 pixels (16 bytes) to 24 bytes of BGR24.
void yuy2_block_to_bgr24(__m128i x, uint8_t* d)
{
    __m128i b, g, r;
    ycc_pairs_to_bgr(bytes_of(x), _mm_srli_epi16(x, 8), b, g, r);
    const __m128i bg = interleave_bg(b, g);
    const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_setzero_si128());
    const __m128i lo = compress3(_mm_unpacklo_epi16(bg, r0)), hi = compress3(_mm_unpackhi_epi16(bg, r0));
    kern::storeu16(d, _mm_or_si128(lo, _mm_slli_si128(hi, 12)));
    store8b(d + 16, _mm_srli_si128(hi, 4));
}

template <bool aligned>
void uyvy_to_bgra32_rows(const uint8_t* s, uint8_t* d, size_t w, uint8_t alpha)
{
    const size_t w8 = w & ~size_t{7};
    const __m128i a = _mm_set1_epi8(static_cast<char>(alpha));
    __m128i b, g, r;
    for (size_t x = 0; x < w8; x += 8) {
        const __m128i p = load<aligned>(s + 2 * x);
        ycc_pairs_to_bgr(_mm_srli_epi16(p, 8), bytes_of(p), b, g, r);
        const __m128i bg = interleave_bg(b, g), ra = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), a);
        store<aligned>(d + 4 * x, _mm_unpacklo_epi16(bg, ra));
        store<aligned>(d + 4 * x + 16, _mm_unpackhi_epi16(bg, ra));
    }
    ycc422_to_rgb<uyvy_layout, formula_e, bgra32_out>(s, d, w8, w, alpha);
}

// ---- Packed and planar 4:2:2 ----

template <bool aligned>
void yuy2_to_planar_rows(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, size_t w)
{
    const __m128i zero = _mm_setzero_si128();
    size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i a = load<aligned>(s + 2 * x), b = load<aligned>(s + 2 * x + 16);
        store<aligned>(y + x, _mm_packus_epi16(bytes_of(a), bytes_of(b)));
        const __m128i c = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        store8b(cb + x / 2, _mm_packus_epi16(bytes_of(c), zero));
        store8b(cr + x / 2, _mm_packus_epi16(_mm_srli_epi16(c, 8), zero));
    }
    if (x + 8 <= w) {
        const __m128i a = load<aligned>(s + 2 * x);
        store8b(y + x, _mm_packus_epi16(bytes_of(a), zero));
        const __m128i c = _mm_packus_epi16(_mm_srli_epi16(a, 8), zero);
        store4b(cb + x / 2, _mm_packus_epi16(bytes_of(c), zero));
        store4b(cr + x / 2, _mm_packus_epi16(_mm_srli_epi16(c, 8), zero));
        x += 8;
    }
    yuy2_to_planes(s, y, cb, cr, x, w);
}

template <bool aligned>
void planar_to_yuy2_rows(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* d, size_t w)
{
    size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i l = load<aligned>(y + x), c = _mm_unpacklo_epi8(load8b(cb + x / 2), load8b(cr + x / 2));
        store<aligned>(d + 2 * x, _mm_unpacklo_epi8(l, c));
        store<aligned>(d + 2 * x + 16, _mm_unpackhi_epi8(l, c));
    }
    if (x + 8 <= w) {
        const __m128i c = _mm_unpacklo_epi8(load4b(cb + x / 2), load4b(cr + x / 2));
        kern::storeu16(d + 2 * x, _mm_unpacklo_epi8(load8b(y + x), c));
        x += 8;
    }
    planes_to_yuy2(y, cb, cr, d, x, w);
}

}  // namespace

void yuy2_to_bgr24_sse2(const uint8_t* s, uint8_t* d, size_t w)
{
    // Every pair takes the block formula, so blocks of 8 cover the row in any order; the last
    // one to three pairs go through a block on a copy.
    const size_t pairs = w & ~size_t{1};
    size_t x = 0;
    for (; x + 8 <= pairs; x += 8)
        yuy2_block_to_bgr24(kern::loadu16(s + 2 * x), d + 3 * x);
    if (x < pairs) {
        uint8_t in[16] = {}, out[24];
        std::memcpy(in, s + 2 * x, 2 * (pairs - x));
        yuy2_block_to_bgr24(kern::loadu16(in), out);
        std::memcpy(d + 3 * x, out, 3 * (pairs - x));
    }
    // A last odd pixel takes the scalar formula.
    ycc422_to_rgb<yuy2_layout, formula_d, bgr24_out>(s, d, pairs, w, 0);
}

void uyvy_to_bgra32_sse2_aligned(const uint8_t* s, uint8_t* d, size_t w, uint8_t alpha)
{
    uyvy_to_bgra32_rows<true>(s, d, w, alpha);
}

void uyvy_to_bgra32_sse2_general(const uint8_t* s, uint8_t* d, size_t w, uint8_t alpha)
{
    uyvy_to_bgra32_rows<false>(s, d, w, alpha);
}

void bgr24_to_yuy2_sse2(const uint8_t* s, uint8_t* d, size_t w)
{
    rows_to_yuy2_b2048<bgr24_blocks>(s, d, w);
}

void rgb555_to_yuy2_sse2(const uint8_t* s, uint8_t* d, size_t w)
{
    rows_to_yuy2_b2048<rgb555_blocks>(s, d, w);
}

void bgra32_to_uyvy_sse2_aligned(const uint8_t* s, uint8_t* d, size_t w)
{
    bgra32_to_uyvy_rows<true>(s, d, w);
}

void bgra32_to_uyvy_sse2_general(const uint8_t* s, uint8_t* d, size_t w)
{
    bgra32_to_uyvy_rows<false>(s, d, w);
}

void rgb24_to_yuy2_sse2(const uint8_t* s, uint8_t* d, size_t w)
{
    const size_t w8 = w & ~size_t{7};
    for (size_t x = 0; x < w8; x += 8) {
        const rgb_lanes a = rgb24_blocks::load8<false>(s + 3 * x);
        const rgb_lanes sum = pair_sums(a, a);
        const __m128i u = chroma_half(sum.b, sum.g, sum.r, 28770, -19071, -9699);
        const __m128i v = chroma_half(sum.r, sum.g, sum.b, 28770, -24117, -4653);
        const __m128i c = _mm_packs_epi32(_mm_unpacklo_epi32(u, v), _mm_unpackhi_epi32(u, v));
        kern::storeu16(d + 2 * x, yuy2_bytes(luma_a256(a), c));
    }
    rgb_to_422<rgb24_px, recipe_rgb24_tail_sse, false>(s, d, w8, w);
}

void yuy2_to_planar422_sse2_aligned(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, size_t w)
{
    yuy2_to_planar_rows<true>(s, y, cb, cr, w);
}

void yuy2_to_planar422_sse2_general(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, size_t w)
{
    yuy2_to_planar_rows<false>(s, y, cb, cr, w);
}

void planar422_to_yuy2_sse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* d, size_t w)
{
    if (kern::mis(y, 16) == 0 && kern::mis(d, 16) == 0)
        planar_to_yuy2_rows<true>(y, cb, cr, d, w);
    else
        planar_to_yuy2_rows<false>(y, cb, cr, d, w);
}

}  // namespace img::conv
