// The SSE2 kernel set's row kernels, as a policy over the default set's.
//
// What differs from the default set: the 8- and 16-bit bilinear passes are vector code with
// the same integer results; the three- and four-channel cubic horizontal passes evaluate
// every column as one vector of channels in order W, with no scalar remainder; the
// one-channel 8- and 16-bit cubic horizontal passes use order W in their main loops. The
// cubic vertical passes, the float bilinear passes and the one-channel float cubic pass are
// the default set's. The Lanczos-3 kernels are the SSE sets' own: the edge passes compute
// only the columns at the image's edges themselves and hand the interior run to the inner
// pass, whose grouping of the six terms differs from the default set's; the vertical passes
// sum from +0 and add the rounding bias in single precision. The column sums of the
// area-averaging resize add all rows of a block of columns before storing it, over whatever
// the row held. The SSE3 set builds on this
// one; neither uses an instruction beyond SSE2.
#pragma once
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "imaging/rowfilters/default/kernels.h"

namespace img::rowfilters {

struct sse2_kernels : default_kernels {
    static constexpr bool nearest_pairs = false;

    using default_kernels::cubic_hpass_c1;
    using default_kernels::linear_hpass_c1;
    using default_kernels::linear_hpass_c3;
    using default_kernels::linear_hpass_c4;
    using default_kernels::linear_vpass;
    using default_kernels::linear_vpass_keep4;

    static __m128i load32(const uint8_t* p)
    {
        uint32_t x;
        std::memcpy(&x, p, 4);
        return _mm_cvtsi32_si128(static_cast<int>(x));
    }
    static __m128i load24(const uint8_t* p)
    {
        return _mm_cvtsi32_si128(static_cast<int>(p[0] | p[1] << 8 | p[2] << 16));
    }
    static __m128i load64(const void* p)
    {
        return _mm_loadl_epi64(static_cast<const __m128i*>(p));
    }
    // The weight pair (a, b) of column j in every 32-bit lane.
    static __m128i pair(const uint16_t* w, int32_t j)
    {
        uint32_t x;
        std::memcpy(&x, w + 2 * j, 4);
        return _mm_set1_epi32(static_cast<int>(x));
    }

    // 8-bit bilinear: each channel's left and right samples side by side as a 16-bit pair,
    // multiplied by the column's pair and summed in one multiply-add. All terms are
    // non-negative and below 2^31, so the signed arithmetic equals the unsigned one.
    static __m128i blend_u8(__m128i left, __m128i right, __m128i weights)
    {
        const __m128i pairs = _mm_unpacklo_epi8(_mm_unpacklo_epi8(left, right), _mm_setzero_si128());
        return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, weights), _mm_set1_epi32(128)), 8);
    }
    static void linear_hpass_c4(const uint8_t* s, int32_t n, const int32_t* o, const uint16_t* w, uint16_t* r)
    {
        int32_t j = 0;
        for (; j + 2 <= n; j += 2) {
            const uint8_t* a = s + o[j];
            const uint8_t* b = s + o[j + 1];
            const __m128i h0 = blend_u8(load32(a), load32(a + 4), pair(w, j));
            const __m128i h1 = blend_u8(load32(b), load32(b + 4), pair(w, j + 1));
            _mm_store_si128(reinterpret_cast<__m128i*>(r + 4 * j), _mm_packs_epi32(h0, h1));
        }
        if (j < n) {
            const uint8_t* a = s + o[j];
            _mm_storel_epi64(reinterpret_cast<__m128i*>(r + 4 * j),
                             _mm_packs_epi32(blend_u8(load32(a), load32(a + 4), pair(w, j)), _mm_setzero_si128()));
        }
    }
    static void linear_hpass_c3(const uint8_t* s, int32_t n, int32_t step, const int32_t* o, const uint16_t* w,
                                uint16_t* r)
    {
        for (int32_t j = 0; j < n; ++j) {
            const uint8_t* a = s + o[j];
            const __m128i h = step == 4 ? blend_u8(load32(a), load32(a + 4), pair(w, j))
                                        : blend_u8(load24(a), load24(a + 3), pair(w, j));
            alignas(16) uint16_t v[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(v), _mm_packs_epi32(h, h));
            std::memcpy(r + 3 * j, v, 6);
        }
    }
    static void linear_hpass_c1(const uint8_t* s, int32_t n, const int32_t* o, const uint16_t* w, uint16_t* r)
    {
        int32_t j = 0;
        auto pairs4 = [&](int32_t k) {
            auto p = [&](int32_t c) { return s[o[c]] | s[o[c] + 1] << 16; };
            return _mm_setr_epi32(p(k), p(k + 1), p(k + 2), p(k + 3));
        };
        const __m128i round = _mm_set1_epi32(128);
        for (; j + 8 <= n; j += 8) {
            const __m128i w0 = _mm_load_si128(reinterpret_cast<const __m128i*>(w + 2 * j));
            const __m128i w1 = _mm_load_si128(reinterpret_cast<const __m128i*>(w + 2 * j + 8));
            const __m128i h0 = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs4(j), w0), round), 8);
            const __m128i h1 = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs4(j + 4), w1), round), 8);
            _mm_store_si128(reinterpret_cast<__m128i*>(r + j), _mm_packs_epi32(h0, h1));
        }
        for (; j < n; ++j)
            r[j] = static_cast<uint16_t>(linear_h_u8(s[o[j]], s[o[j] + 1], w[2 * j], w[2 * j + 1]));
    }

    // 8-bit bilinear vertical: work values interleaved into (upper, lower) pairs and
    // multiply-added with (16384 - w, w). Work values stay below 32768, so the signed multiply
    // is exact, and every result lies in 0..255.
    static __m128i vblend_u8(__m128i up, __m128i lo, __m128i weights)
    {
        const __m128i round = _mm_set1_epi32(524288);
        const __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(up, lo), weights), round), 20);
        const __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(up, lo), weights), round), 20);
        return _mm_packs_epi32(a, b);
    }
    static __m128i vweights(int32_t w)
    {
        return _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(16384 - w) | static_cast<uint32_t>(w) << 16));
    }
    static __m128i loadw(const uint16_t* p)
    {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void linear_vpass(uint8_t* d, int32_t n, int32_t w, const uint16_t* r0, const uint16_t* r1)
    {
        const __m128i wv = vweights(w);
        int32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i a = vblend_u8(loadw(r0 + i), loadw(r1 + i), wv);
            const __m128i b = vblend_u8(loadw(r0 + i + 8), loadw(r1 + i + 8), wv);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(a, b));
        }
        for (; i < n; ++i)
            d[i] = static_cast<uint8_t>(linear_v_u8(r0[i], r1[i], static_cast<uint32_t>(w)));
    }
    // Each pixel's three results merged with the destination pixel's fourth byte; the last
    // pixel alone, so that no work value past the row is read.
    static void linear_vpass_keep4(uint8_t* d, int32_t pixels, int32_t w, const uint16_t* r0, const uint16_t* r1)
    {
        const __m128i wv = vweights(w);
        int32_t i = 0;
        for (; i + 1 < pixels; ++i) {
            const __m128i y = vblend_u8(load64(r0 + 3 * i), load64(r1 + 3 * i), wv);
            uint32_t x = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(y, y)));
            uint32_t old;
            std::memcpy(&old, d + 4 * i, 4);
            x = (x & 0x00FFFFFFu) | (old & 0xFF000000u);
            std::memcpy(d + 4 * i, &x, 4);
        }
        default_kernels::linear_vpass_keep4(d + 4 * i, pixels - i, w, r0 + 3 * i, r1 + 3 * i);
    }

    // 16-bit bilinear: full unsigned 32-bit products from the low and high halves of 16 x 16
    // multiplies; with a + b = 16384 the sums stay below 2^31, and the low 16 bits are kept.
    static __m128i products(__m128i x, __m128i k, bool high)
    {
        const __m128i lo = _mm_mullo_epi16(x, k);
        const __m128i hi = _mm_mulhi_epu16(x, k);
        return high ? _mm_unpackhi_epi16(lo, hi) : _mm_unpacklo_epi16(lo, hi);
    }
    static __m128i low16(__m128i a, __m128i b)
    {
        return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
    }
    // (x a + y b + 8192) >> 14 for eight 16-bit lanes.
    static __m128i blend_u16(__m128i x, __m128i y, __m128i a, __m128i b)
    {
        const __m128i round = _mm_set1_epi32(8192);
        const __m128i lo = _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(products(x, a, false), products(y, b, false)), round), 14);
        const __m128i hi = _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(products(x, a, true), products(y, b, true)), round), 14);
        return low16(lo, hi);
    }
    static void linear_hpass_c4(const uint16_t* s, int32_t n, const int32_t* o, const uint16_t* w, uint16_t* r)
    {
        int32_t j = 0;
        for (; j + 2 <= n; j += 2) {
            const uint16_t* a = s + o[j];
            const uint16_t* b = s + o[j + 1];
            const __m128i left = _mm_unpacklo_epi64(load64(a), load64(b));
            const __m128i right = _mm_unpacklo_epi64(load64(a + 4), load64(b + 4));
            const __m128i wa = _mm_setr_epi16(w[2 * j], w[2 * j], w[2 * j], w[2 * j], w[2 * j + 2], w[2 * j + 2],
                                              w[2 * j + 2], w[2 * j + 2]);
            const __m128i wb = _mm_setr_epi16(w[2 * j + 1], w[2 * j + 1], w[2 * j + 1], w[2 * j + 1], w[2 * j + 3],
                                              w[2 * j + 3], w[2 * j + 3], w[2 * j + 3]);
            _mm_store_si128(reinterpret_cast<__m128i*>(r + 4 * j), blend_u16(left, right, wa, wb));
        }
        if (j < n)
            default_kernels::linear_hpass_c4(s + 0, n - j, o + j, w + 2 * j, r + 4 * j);
    }
    static void linear_hpass_c1(const uint16_t* s, int32_t n, const int32_t* o, const uint16_t* w, uint16_t* r)
    {
        int32_t j = 0;
        for (; j + 8 <= n; j += 8) {
            alignas(16) uint16_t x[8], y[8];
            for (int k = 0; k < 8; ++k) {
                x[k] = s[o[j + k]];
                y[k] = s[o[j + k] + 1];
            }
            const __m128i w0 = loadw(w + 2 * j);
            const __m128i w1 = loadw(w + 2 * j + 8);
            // Weights are at most 16384: the signed packs keep them.
            const __m128i a = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(w0, 16), 16),
                                              _mm_srai_epi32(_mm_slli_epi32(w1, 16), 16));
            const __m128i b = _mm_packs_epi32(_mm_srli_epi32(w0, 16), _mm_srli_epi32(w1, 16));
            _mm_store_si128(reinterpret_cast<__m128i*>(r + j), blend_u16(loadw(x), loadw(y), a, b));
        }
        if (j < n)
            default_kernels::linear_hpass_c1(s, n - j, o + j, w + 2 * j, r + j);
    }
    static void linear_vpass(uint16_t* d, int32_t n, int32_t w, const uint16_t* r0, const uint16_t* r1)
    {
        const __m128i a = _mm_set1_epi16(static_cast<short>(16384 - w));
        const __m128i b = _mm_set1_epi16(static_cast<short>(w));
        int32_t i = 0;
        for (; i + 8 <= n; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), blend_u16(loadw(r0 + i), loadw(r1 + i), a, b));
        for (; i < n; ++i)
            d[i] = static_cast<uint16_t>(linear_v_u16(r0[i], r1[i], static_cast<uint32_t>(w)));
    }
    static void linear_vpass_keep4(uint16_t* d, int32_t pixels, int32_t w, const uint16_t* r0, const uint16_t* r1)
    {
        const __m128i a = _mm_set1_epi16(static_cast<short>(16384 - w));
        const __m128i b = _mm_set1_epi16(static_cast<short>(w));
        int32_t i = 0;
        for (; i + 1 < pixels; ++i) {
            alignas(16) uint16_t y[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(y), blend_u16(load64(r0 + 3 * i), load64(r1 + 3 * i), a, b));
            std::memcpy(d + 4 * i, y, 6);
        }
        default_kernels::linear_vpass_keep4(d + 4 * i, pixels - i, w, r0 + 3 * i, r1 + 3 * i);
    }

    // Cubic, three and four channels: every column in order W.
    template <int C, class T>
    static void cubic_columns_w(const T* s, int32_t n, int32_t step, const int32_t* o, const float* col_t, float* r)
    {
        for (int32_t j = 0; j < n; ++j) {
            cubic_column<C>(s + o[j], step, col_t[j], r + C * j, [](v4 p0, v4 p1, v4 p2, v4 p3, float t) {
                return cubic_v_h(p0, p1, p2, p3, coefs_v_v(v4(t)));
            });
        }
    }
    template <class T>
    static void cubic_hpass_c4(const T* s, int32_t n, const int32_t* o, const float* col_t, float* r)
    {
        cubic_columns_w<4>(s, n, 4, o, col_t, r);
    }
    // Window pixels 4 samples apart for a pixel step of 4, else 3.
    template <class T>
    static void cubic_hpass_c3(const T* s, int32_t n, int32_t step, const int32_t* o, const float* col_t, float* r)
    {
        cubic_columns_w<3>(s, n, step == 4 ? 4 : 3, o, col_t, r);
    }
    // One channel, 8- and 16-bit: the main loop in order W; floats keep the default's.
    static void cubic_hpass_c1(const uint8_t* s, int32_t n, const int32_t* o, const float* col_t, float* r)
    {
        cubic_hpass_c1_split(s, n, o, col_t, r, [](v4 t) { return coefs_v_v(t); });
    }
    static void cubic_hpass_c1(const uint16_t* s, int32_t n, const int32_t* o, const float* col_t, float* r)
    {
        cubic_hpass_c1_split(s, n, o, col_t, r, [](v4 t) { return coefs_v_v(t); });
    }
    // Lanczos-3 edge passes: left runs (base pixels 0 and 1 for a left margin of 0, base 0
    // for a margin of 1) add tap 5 before tap 4; the interior run goes to the inner pass in
    // one call; right runs (base pixels W - 3, W - 2, W - 1) add the taps in order. Edge
    // columns are summed in F (double only in the SSE3 set's float passes) and clamp their
    // taps on both sides. A column that none of the runs takes (a table that runs backwards)
    // is clamped and summed in order.
    template <class F, int C, class T, class Inner>
    static void lanczos3_edge(const T* s, int32_t step, const int32_t* o, const float* c, float* r, int32_t n,
                              int32_t lm, int32_t aw, Inner inner)
    {
        const lanczos3_span span(lm, aw);
        auto base = [&](int32_t j) { return o[j] / step; };
        auto column = [&](int32_t j, bool left) {
            int32_t px[6];
            lanczos3_taps(base(j), span, px);
            for (int ch = 0; ch < C; ++ch) {
                const lanczos3_terms<F> t = lanczos3_terms<F>::at(s, px, step, ch, c + 6 * j);
                r[C * j + ch] = static_cast<float>(left ? t.left() : t.ascending());
            }
        };
        int32_t j = 0;
        for (int32_t b = 0; b < 2 && b < 2 - lm; ++b)
            while (j < n && base(j) == b)
                column(j++, true);
        const int32_t first = j;
        while (j < n && span.interior(base(j)))
            ++j;
        if (j > first)
            inner(s, o + first, c + 6 * first, r + C * first, j - first);
        for (int32_t b = aw - 3; b < aw; ++b)
            while (j < n && base(j) == b)
                column(j++, false);
        while (j < n)
            column(j++, false);
    }
    template <class T>
    static void lanczos3_hpass_c4(const T* s, const int32_t* o, const float* c, float* r, int32_t n, int32_t lm,
                                  int32_t aw)
    {
        lanczos3_edge<float, 4>(s, 4, o, c, r, n, lm, aw, [](const T* s, const int32_t* o, const float* c, float* r,
                                                            int32_t n) { lanczos3_hpass_inner_c4(s, o, c, r, n); });
    }
    template <class T>
    static void lanczos3_hpass_c3(const T* s, int32_t step, const int32_t* o, const float* c, float* r, int32_t n,
                                  int32_t lm, int32_t aw)
    {
        lanczos3_edge<float, 3>(s, step, o, c, r, n, lm, aw,
                                [step](const T* s, const int32_t* o, const float* c, float* r, int32_t n) {
                                    lanczos3_hpass_inner_c3(s, step, o, c, r, n);
                                });
    }
    template <class T>
    static void lanczos3_hpass_c1(const T* s, const int32_t* o, const float* c, float* r, int32_t n, int32_t lm,
                                  int32_t aw)
    {
        lanczos3_edge<float, 1>(s, 1, o, c, r, n, lm, aw, [](const T* s, const int32_t* o, const float* c, float* r,
                                                            int32_t n) { lanczos3_hpass_inner_c1(s, o, c, r, n); });
    }

    // Three- and four-channel inner passes: each tap pixel as a vector of its channels,
    // ((t0 + t1) + (t2 + t3)) + (t4 + t5) lane by lane. With a pixel step of 3 a tap pixel
    // is read as exactly its three samples; any other step is taken as 4.
    template <int C, class T>
    static void lanczos3_inner_px(const T* s, int32_t step, const int32_t* o, const float* c, float* r, int32_t n)
    {
        const bool px3 = C == 3 && step == 3;
        const int32_t ps = px3 ? 3 : 4;
        for (int32_t j = 0; j < n; ++j) {
            const T* p = s + o[j];
            const float* cj = c + 6 * j;
            v4 t[6];
            for (int k = 0; k < 6; ++k) {
                const T* q = p + (k - 2) * ps;
                t[k] = (px3 ? load_px3(q) : load_px4(q)) * v4(cj[k]);
            }
            const v4 v = ((t[0] + t[1]) + (t[2] + t[3])) + (t[4] + t[5]);
            if (C == 4)
                _mm_storeu_ps(r + 4 * j, v.v);
            else
                store_px3(r + 3 * j, v);
        }
    }
    template <class T>
    static void lanczos3_hpass_inner_c4(const T* s, const int32_t* o, const float* c, float* r, int32_t n)
    {
        lanczos3_inner_px<4>(s, 4, o, c, r, n);
    }
    template <class T>
    static void lanczos3_hpass_inner_c3(const T* s, int32_t step, const int32_t* o, const float* c, float* r,
                                        int32_t n)
    {
        lanczos3_inner_px<3>(s, step, o, c, r, n);
    }
    // One channel, columns in pairs: the column whose six coefficients start on a 16-byte
    // boundary sums its even and odd terms in form A, the other in form B; a last single
    // column in form A.
    template <class T>
    static void lanczos3_hpass_inner_c1(const T* s, const int32_t* o, const float* c, float* r, int32_t n)
    {
        auto value = [&](int32_t j, bool a) {
            int32_t px[6];
            lanczos3_taps(o[j], px);
            const lanczos3_terms<float> t = lanczos3_terms<float>::at(s, px, 1, 0, c + 6 * j);
            return a ? t.form_a() : t.form_b();
        };
        int32_t j = 0;
        for (; j + 2 <= n; j += 2) {
            const bool first_aligned = reinterpret_cast<uintptr_t>(c + 6 * j) % 16 == 0;
            r[j] = value(j, first_aligned);
            r[j + 1] = value(j + 1, !first_aligned);
        }
        if (j < n)
            r[j] = value(j, true);
    }

    // Vertical passes: (((((0 + r0 c0) + r1 c1) + ..) + r5 c5) in single precision, four
    // samples at a time and the rest one by one with the same arithmetic; 8- and 16-bit
    // results get the single bias, truncated toward zero within 0..hi.
    static int32_t lanczos3_to_int(float s, int32_t hi)
    {
        const float u = s + cubic_bias_f;
        if (!(u > 0.0f))
            return 0;
        if (u >= static_cast<float>(hi))
            return hi;
        return static_cast<int32_t>(u);
    }
    template <class T>
    static T lanczos3_sample(float s)
    {
        if constexpr (std::is_same_v<T, float>)
            return s;
        else
            return static_cast<T>(lanczos3_to_int(s, std::is_same_v<T, uint8_t> ? 255 : 65535));
    }
    template <class T>
    static void lanczos3_x4(T* out, v4 s)
    {
        if constexpr (std::is_same_v<T, float>) {
            _mm_storeu_ps(out, s.v);
        } else {
            const float hi = std::is_same_v<T, uint8_t> ? 255.0f : 65535.0f;
            const __m128 u = _mm_min_ps(_mm_max_ps((s + v4(cubic_bias_f)).v, _mm_setzero_ps()), _mm_set1_ps(hi));
            alignas(16) int32_t v[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(v), _mm_cvttps_epi32(u));
            for (int l = 0; l < 4; ++l)
                out[l] = static_cast<T>(v[l]);
        }
    }
    // Output i of a pass over n work values goes to d[at(i)].
    template <class T, class At>
    static void lanczos3_vertical(T* d, int32_t n, const float* c, const float* const (&w)[6], At at)
    {
        v4 k[6];
        for (int q = 0; q < 6; ++q)
            k[q] = v4(c[q]);
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            v4 s(0.0f);
            for (int q = 0; q < 6; ++q)
                s = s + v4(_mm_loadu_ps(w[q] + i)) * k[q];
            T out[4];
            lanczos3_x4(out, s);
            for (int l = 0; l < 4; ++l)
                d[at(i + l)] = out[l];
        }
        for (; i < n; ++i)
            d[at(i)] = lanczos3_sample<T>(lanczos3_vsum_from_zero(w, c, i));
    }
    template <class T>
    static void lanczos3_vpass(T* d, int32_t n, const float* c, const float* w0, const float* w1, const float* w2,
                               const float* w3, const float* w4, const float* w5)
    {
        const float* const w[6] = {w0, w1, w2, w3, w4, w5};
        lanczos3_vertical(d, n, c, w, [](int32_t i) { return i; });
    }
    template <class T>
    static void lanczos3_vpass_keep4(T* d, int32_t pixels, const float* c, const float* w0, const float* w1,
                                     const float* w2, const float* w3, const float* w4, const float* w5)
    {
        const float* const w[6] = {w0, w1, w2, w3, w4, w5};
        lanczos3_vertical(d, pixels > 0 ? 3 * pixels : 0, c, w, keep4_index);
    }
    static void copy_u32(const float* from, float* to, int32_t count)
    {
        buffer_ops_for(prim_kernel_set::sse2).copy_u32(from, to, count);
    }
    // Column sums, blocks of columns outside and rows inside: each block's sums start from 0,
    // take the rows in order and are stored once, over whatever the row held (with a pixel
    // step of 4 only the first three elements of a pixel). Integers wrap in 32 bits; floats
    // are summed in single precision, except the last width mod 16 columns of the one-channel
    // float sums, which are summed in double and rounded once. A row count below 1 stores
    // nothing, like the default set.
    template <int Block, class T, class S, class Acc>
    static void colsum_blocks(const T* src, int32_t row_step, int32_t rows, S* sums, int32_t first, int32_t last,
                              int32_t stride, int32_t chans, Acc)
    {
        for (int32_t x = first; x + Block <= last; x += Block) {
            Acc acc[Block * 4] = {};
            const uint8_t* row = reinterpret_cast<const uint8_t*>(src);
            for (int32_t r = 0; r < rows; ++r, row += row_step) {
                const T* p = reinterpret_cast<const T*>(row) + ptrdiff_t(x) * stride;
                for (int32_t b = 0; b < Block; ++b)
                    for (int32_t ch = 0; ch < chans; ++ch)
                        colsum_acc(acc[b * 4 + ch], p[b * stride + ch]);
            }
            for (int32_t b = 0; b < Block; ++b)
                for (int32_t ch = 0; ch < chans; ++ch)
                    sums[ptrdiff_t(x + b) * stride + ch] = static_cast<S>(acc[b * 4 + ch]);
        }
    }
    template <class T>
    static void colsum_acc(uint32_t& a, T v)
    {
        a += static_cast<uint32_t>(v);
    }
    static void colsum_acc(float& a, float v) { a = a + v; }
    static void colsum_acc(double& a, float v) { a = a + static_cast<double>(v); }
    template <class T>
    using colsum_acc_t = std::conditional_t<std::is_same_v<T, float>, float, uint32_t>;

    // Blocks of `block` pixels, then single pixels (columns), C of `stride` elements summed.
    template <int C, int Block, class T, class S>
    static void colsum_sse(const T* src, int32_t row_step, int32_t width, int32_t rows, S* sums, int32_t stride)
    {
        if (rows < 1 || width < 1)
            return;
        const int32_t blocked = width - width % Block;
        colsum_blocks<Block>(src, row_step, rows, sums, 0, blocked, stride, C, colsum_acc_t<T>());
        if (C == 1 && std::is_same_v<T, float>)
            colsum_blocks<1>(src, row_step, rows, sums, blocked, width, stride, C, double());
        else
            colsum_blocks<1>(src, row_step, rows, sums, blocked, width, stride, C, colsum_acc_t<T>());
    }
    template <class T, class S>
    static void supersample_colsum_c1(const T* src, int32_t row_step, int32_t width, int32_t rows, S* sums)
    {
        if constexpr (std::is_same_v<T, float>)
            colsum_sse<1, 16>(src, row_step, width, rows, sums, 1);
        else
            colsum_sse<1, 8>(src, row_step, width, rows, sums, 1);
    }
    template <class T, class S>
    static void supersample_colsum_c4(const T* src, int32_t row_step, int32_t width, int32_t rows, S* sums)
    {
        if constexpr (std::is_same_v<T, float>)
            colsum_sse<4, 4>(src, row_step, width, rows, sums, 4);
        else
            colsum_sse<4, 2>(src, row_step, width, rows, sums, 4);
    }
    // Any pixel step other than 4 is taken as 3.
    template <class T, class S>
    static void supersample_colsum_c3(const T* src, int32_t row_step, int32_t width, int32_t rows, S* sums,
                                      int32_t pixel_step)
    {
        if (pixel_step != 4)
            colsum_sse<3, 4>(src, row_step, width, rows, sums, 3);
        else if constexpr (std::is_same_v<T, float>)
            colsum_sse<3, 4>(src, row_step, width, rows, sums, 4);
        else
            colsum_sse<3, 2>(src, row_step, width, rows, sums, 4);
    }
};

}  // namespace img::rowfilters
