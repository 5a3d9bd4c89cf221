// The default kernel set's row kernels, as the policy the row drivers are instantiated with.
//
// The policy interface (every set's policy has these static members, overloaded by sample
// type T = uint8_t, uint16_t or float; LW, LR, RW are linear_types<T>'s column weight,
// work-row element and row weight):
//   linear_hpass_c4(const T* src, n, const int32_t* offsets, const LW* weights, LR* work)
//   linear_hpass_c3(const T* src, n, pixel_step, offsets, weights, work)
//   linear_hpass_c1(const T* src, n, offsets, weights, work)
//   linear_vpass(T* dst, n samples, RW w, const LR* upper, const LR* lower)
//   linear_vpass_keep4(T* dst, n pixels, RW w, upper, lower)
//   cubic_hpass_c4 / _c3 / _c1 as the linear ones with float positions and float work rows
//   cubic_vpass(T* dst, n samples, float t, const float* w0, w1, w2, w3)
//   cubic_vpass_keep4(T* dst, n pixels, float t, w0, w1, w2, w3)
//   lanczos3_hpass_c4(const T* src, offsets, const float* coefs, float* work, n, left margin,
//                     available width), _c3 with the pixel step after src, _c1 as _c4
//   lanczos3_hpass_inner_c4 / _c3 / _c1 as the edge passes without the last two arguments
//   lanczos3_vpass(T* dst, n samples, const float* row coefs, const float* w0 .. w5)
//   lanczos3_vpass_keep4(T* dst, n pixels, row coefs, w0 .. w5)
//   copy_u32(const float* from, float* to, count): the set's copy of work rows
//   supersample_colsum_c1 / _c4(const T* src, row step in bytes, width, rows, S* sums) and
//   _c3 with the pixel step last: the column sums of the area-averaging resize (S int32_t
//   for 8- and 16-bit samples, float for floats)
//   nearest_pairs: whether the nearest drivers walk two columns per step.
// Counts are never negative; a count of 0 writes nothing (the Lanczos-3 passes also take
// negative counts as 0).
//
// The default set computes the part of each cubic pass that is a multiple of four outputs in
// a four-wide main loop (order V) and the rest in scalar code (order S); the float keep-4
// vertical pass uses order K throughout. The bilinear kernels are plain loops.
#pragma once
#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "imaging/prims.h"
#include "imaging/rowfilters/arith.h"
#include "imaging/rowfilters/drivers.h"
#include "imaging/rowfilters/lanczos3.h"

namespace img::rowfilters {

// One pixel's first four (or three, never reading a fourth) samples as floats; samples are
// converted exactly.
inline v4 load_px4(const uint8_t* p)
{
    uint32_t x;
    std::memcpy(&x, p, 4);
    const __m128i z = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(x)), z), z));
}
inline v4 load_px4(const uint16_t* p)
{
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                              _mm_setzero_si128()));
}
inline v4 load_px4(const float* p)
{
    return _mm_loadu_ps(p);
}
template <class T>
v4 load_px3(const T* p)
{
    return _mm_setr_ps(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), 0.0f);
}
// Lanes 0..2 to three floats, lanes 0..3 to four (aligned).
inline void store_px3(float* d, v4 v)
{
    _mm_storel_pi(reinterpret_cast<__m64*>(d), v.v);
    _mm_store_ss(d + 2, _mm_movehl_ps(v.v, v.v));
}
inline void store_px4(float* d, v4 v)
{
    _mm_store_ps(d, v.v);
}

// The window of channel-vector pixels around one column, evaluated in the order that
// `Eval` gives from the column's t; C channels (3 or 4) stored at work + C j.
template <int C, class T, class Eval>
void cubic_column(const T* p, int32_t step, float t, float* out, Eval eval)
{
    v4 p0, p1, p2, p3;
    if (C == 4 || step == 4) {
        p0 = load_px4(p - step), p1 = load_px4(p), p2 = load_px4(p + step), p3 = load_px4(p + 2 * step);
    } else {
        p0 = load_px3(p - step), p1 = load_px3(p), p2 = load_px3(p + step), p3 = load_px3(p + 2 * step);
    }
    const v4 v = eval(p0, p1, p2, p3, t);
    C == 4 ? store_px4(out, v) : store_px3(out, v);
}

// Order S for the remaining columns of a horizontal pass, C channels.
template <int C, class T>
void cubic_columns_s(const T* s, int32_t from, int32_t n, int32_t step, const int32_t* o, const float* col_t,
                     float* r)
{
    for (int32_t j = from; j < n; ++j) {
        const T* p = s + o[j];
        const cubic_coefs<float> k = coefs_s(col_t[j]);
        for (int ch = 0; ch < C; ++ch) {
            r[C * j + ch] = cubic_s_h(static_cast<float>(p[ch - step]), static_cast<float>(p[ch]),
                                      static_cast<float>(p[ch + step]), static_cast<float>(p[ch + 2 * step]), k);
        }
    }
}

// Four one-channel columns from j gathered into vectors.
template <class T>
void gather_c1(const T* s, const int32_t* o, int32_t j, v4& p0, v4& p1, v4& p2, v4& p3)
{
    const T* a = s + o[j];
    const T* b = s + o[j + 1];
    const T* c = s + o[j + 2];
    const T* d = s + o[j + 3];
    auto f = [](T x) { return static_cast<float>(x); };
    p0 = _mm_setr_ps(f(a[-1]), f(b[-1]), f(c[-1]), f(d[-1]));
    p1 = _mm_setr_ps(f(a[0]), f(b[0]), f(c[0]), f(d[0]));
    p2 = _mm_setr_ps(f(a[1]), f(b[1]), f(c[1]), f(d[1]));
    p3 = _mm_setr_ps(f(a[2]), f(b[2]), f(c[2]), f(d[2]));
}

// One-channel horizontal pass: columns 0..m-1 four at a time with the coefficients and the
// value of `Coefs` (from the aligned position table), the rest in order S.
template <class T, class Coefs>
void cubic_hpass_c1_split(const T* s, int32_t n, const int32_t* o, const float* col_t, float* r, Coefs coefs)
{
    const int32_t m = n - n % 4;
    int32_t j = 0;
    if (m >= 4) {
        for (; j < m; j += 4) {
            v4 p0, p1, p2, p3;
            gather_c1(s, o, j, p0, p1, p2, p3);
            const cubic_coefs<v4> k = coefs(v4(_mm_load_ps(col_t + j)));
            _mm_store_ps(r + j, cubic_v_h(p0, p1, p2, p3, k).v);
        }
    }
    cubic_columns_s<1>(s, j, n, 1, o, col_t, r);
}

// Stores of a vertical result: order S converts in double, the main loop by saturation.
inline void put_s(uint8_t* d, float v)
{
    *d = static_cast<uint8_t>(cubic_to_int_s(v, 255));
}
inline void put_s(uint16_t* d, float v)
{
    *d = static_cast<uint16_t>(cubic_to_int_s(v, 65535));
}
inline void put_s(float* d, float v)
{
    *d = v;
}
// Four results of the main loop as the sample type, in `out`.
inline void convert_x4(v4 v, uint8_t* out)
{
    const uint32_t x = cubic_pack_u8(cubic_to_i32_v(v));
    std::memcpy(out, &x, 4);
}
inline void convert_x4(v4 v, uint16_t* out)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), cubic_pack_u16(cubic_to_i32_v(v)));
}
inline void convert_x4(v4 v, float* out)
{
    _mm_storeu_ps(out, v.v);
}

// Destination index of keep-4 output i: channel i mod 3 of pixel i div 3.
inline int32_t keep4_index(int32_t i)
{
    return 4 * (i / 3) + i % 3;
}

struct default_kernels : lanczos3_scalar<float> {
    static constexpr bool nearest_pairs = false;

    template <class T>
    using LW = typename linear_types<T>::col_weight;
    template <class T>
    using LR = typename linear_types<T>::work;
    template <class T>
    using RW = typename linear_types<T>::row_weight;

    // Bilinear, any layout: C channels per column, the right sample `step` samples on.
    template <int C, class T>
    static void linear_columns(const T* s, int32_t n, int32_t step, const int32_t* o, const LW<T>* w, LR<T>* r)
    {
        for (int32_t j = 0; j < n; ++j) {
            const T* p = s + o[j];
            for (int ch = 0; ch < C; ++ch) {
                if constexpr (std::is_same_v<T, float>)
                    r[C * j + ch] = linear_h_f32(p[ch], p[step + ch], w[j]);
                else if constexpr (std::is_same_v<T, uint8_t>)
                    r[C * j + ch] = static_cast<uint16_t>(linear_h_u8(p[ch], p[step + ch], w[2 * j], w[2 * j + 1]));
                else
                    r[C * j + ch] = static_cast<uint16_t>(linear_h_u16(p[ch], p[step + ch], w[2 * j], w[2 * j + 1]));
            }
        }
    }
    template <class T>
    static void linear_hpass_c4(const T* s, int32_t n, const int32_t* o, const LW<T>* w, LR<T>* r)
    {
        linear_columns<4>(s, n, 4, o, w, r);
    }
    template <class T>
    static void linear_hpass_c3(const T* s, int32_t n, int32_t step, const int32_t* o, const LW<T>* w, LR<T>* r)
    {
        linear_columns<3>(s, n, step, o, w, r);
    }
    template <class T>
    static void linear_hpass_c1(const T* s, int32_t n, const int32_t* o, const LW<T>* w, LR<T>* r)
    {
        if constexpr (std::is_same_v<T, float>) {
            // Four columns at a time; every path computes the same three rounded operations.
            int32_t j = 0;
            for (; j + 4 <= n; j += 4) {
                const float* a = s + o[j];
                const float* b = s + o[j + 1];
                const float* c = s + o[j + 2];
                const float* d = s + o[j + 3];
                const v4 s0 = _mm_setr_ps(a[0], b[0], c[0], d[0]);
                const v4 s1 = _mm_setr_ps(a[1], b[1], c[1], d[1]);
                _mm_store_ps(r + j, linear_h_f32(s0, s1, v4(_mm_load_ps(w + j))).v);
            }
            for (; j < n; ++j)
                r[j] = linear_h_f32(s[o[j]], s[o[j] + 1], w[j]);
        } else {
            linear_columns<1>(s, n, 1, o, w, r);
        }
    }

    // One vertical result.
    static uint8_t linear_v(uint8_t*, uint16_t r0, uint16_t r1, int32_t w)
    {
        return static_cast<uint8_t>(linear_v_u8(r0, r1, static_cast<uint32_t>(w)));
    }
    static uint16_t linear_v(uint16_t*, uint16_t r0, uint16_t r1, int32_t w)
    {
        return static_cast<uint16_t>(linear_v_u16(r0, r1, static_cast<uint32_t>(w)));
    }

    template <class T>
    static void linear_vpass(T* d, int32_t n, RW<T> w, const LR<T>* r0, const LR<T>* r1)
    {
        if constexpr (std::is_same_v<T, float>) {
            const float u = 1.0f - w;
            int32_t i = 0;
            for (; i + 4 <= n; i += 4) {
                const v4 y = linear_v_f32(v4(_mm_load_ps(r0 + i)), v4(_mm_load_ps(r1 + i)), v4(u), v4(w));
                _mm_storeu_ps(d + i, y.v);
            }
            for (; i < n; ++i)
                d[i] = linear_v_f32(r0[i], r1[i], u, w);
        } else {
            for (int32_t i = 0; i < n; ++i)
                d[i] = linear_v(d, r0[i], r1[i], w);
        }
    }
    template <class T>
    static void linear_vpass_keep4(T* d, int32_t pixels, RW<T> w, const LR<T>* r0, const LR<T>* r1)
    {
        for (int32_t i = 0; i < pixels; ++i) {
            for (int ch = 0; ch < 3; ++ch) {
                if constexpr (std::is_same_v<T, float>)
                    d[4 * i + ch] = linear_v_f32(r0[3 * i + ch], r1[3 * i + ch], 1.0f - w, w);
                else
                    d[4 * i + ch] = linear_v(d, r0[3 * i + ch], r1[3 * i + ch], w);
            }
        }
    }

    // Cubic horizontal passes: the first m columns in order V, the rest in order S.
    template <int C, class T>
    static void cubic_columns(const T* s, int32_t n, int32_t step, const int32_t* o, const float* col_t, float* r)
    {
        const int32_t m = n - n % 4;
        int32_t j = 0;
        if (m >= 4) {
            for (; j < m; ++j) {
                cubic_column<C>(s + o[j], step, col_t[j], r + C * j, [](v4 p0, v4 p1, v4 p2, v4 p3, float t) {
                    return cubic_v_h(p0, p1, p2, p3, coefs_v_h(v4(t)));
                });
            }
        }
        cubic_columns_s<C>(s, j, n, step, o, col_t, r);
    }
    template <class T>
    static void cubic_hpass_c4(const T* s, int32_t n, const int32_t* o, const float* col_t, float* r)
    {
        cubic_columns<4>(s, n, 4, o, col_t, r);
    }
    template <class T>
    static void cubic_hpass_c3(const T* s, int32_t n, int32_t step, const int32_t* o, const float* col_t, float* r)
    {
        cubic_columns<3>(s, n, step, o, col_t, r);
    }
    template <class T>
    static void cubic_hpass_c1(const T* s, int32_t n, const int32_t* o, const float* col_t, float* r)
    {
        cubic_hpass_c1_split(s, n, o, col_t, r, [](v4 t) { return coefs_v_h(t); });
    }

    // Cubic vertical passes: the first m outputs four at a time in order V (vertical form),
    // the rest in order S; every set has these.
    template <class T>
    static void cubic_vpass(T* d, int32_t n, float t, const float* w0, const float* w1, const float* w2,
                            const float* w3)
    {
        const int32_t m = n - n % 4;
        int32_t i = 0;
        if (m >= 4) {
            const cubic_coefs<v4> k = coefs_v_v(v4(t));
            for (; i < m; i += 4) {
                const v4 v = cubic_v_v(v4(_mm_load_ps(w0 + i)), v4(_mm_load_ps(w1 + i)), v4(_mm_load_ps(w2 + i)),
                                       v4(_mm_load_ps(w3 + i)), k);
                convert_x4(v, d + i);
            }
        }
        const cubic_coefs<float> k = coefs_s(t);
        for (; i < n; ++i)
            put_s(d + i, cubic_s_v(w0[i], w1[i], w2[i], w3[i], k));
    }
    template <class T>
    static void cubic_vpass_keep4(T* d, int32_t pixels, float t, const float* w0, const float* w1, const float* w2,
                                  const float* w3)
    {
        const int32_t n = 3 * pixels;
        if constexpr (std::is_same_v<T, float>) {
            const cubic_coefs<float> k = coefs_s(t);
            for (int32_t i = 0; i < n; ++i)
                d[keep4_index(i)] = cubic_k4(w0[i], w1[i], w2[i], w3[i], k);
        } else {
            const int32_t m = n - n % 4;
            int32_t i = 0;
            if (m >= 4) {
                const cubic_coefs<v4> k = coefs_v_v(v4(t));
                for (; i < m; i += 4) {
                    const v4 v = cubic_v_v(v4(_mm_load_ps(w0 + i)), v4(_mm_load_ps(w1 + i)),
                                           v4(_mm_load_ps(w2 + i)), v4(_mm_load_ps(w3 + i)), k);
                    T out[4];
                    convert_x4(v, out);
                    for (int l = 0; l < 4; ++l)
                        d[keep4_index(i + l)] = out[l];
                }
            }
            const cubic_coefs<float> k = coefs_s(t);
            for (; i < n; ++i)
                put_s(d + keep4_index(i), cubic_s_v(w0[i], w1[i], w2[i], w3[i], k));
        }
    }
    // Lanczos-3 (from lanczos3_scalar<float>): every column of an edge pass adds its taps
    // first to last, clamped to the image; the inner passes add them last to first; vertical
    // sums in single precision rounded through the double bias.
    static void copy_u32(const float* from, float* to, int32_t count)
    {
        buffer_ops_for(prim_kernel_set::default_set).copy_u32(from, to, count);
    }
    // Column sums, row after row into the row as it is: 8- and 16-bit samples in 32-bit
    // integers that wrap, floats in single precision in row order. The default set adds
    // into what the row holds; a width or row count below 1 changes nothing.
    template <int C, class T, class S>
    static void colsum(const T* src, int32_t row_step, int32_t width, int32_t rows, S* sums, int32_t step)
    {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(src);
        for (int32_t r = 0; r < rows; ++r, row += row_step) {
            const T* p = reinterpret_cast<const T*>(row);
            for (int32_t x = 0; x < width; ++x)
                for (int ch = 0; ch < C; ++ch)
                    colsum_add(sums[ptrdiff_t(x) * step + ch], p[ptrdiff_t(x) * step + ch]);
        }
    }
    template <class T>
    static void colsum_add(int32_t& sum, T v)
    {
        sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(v));
    }
    static void colsum_add(float& sum, float v) { sum = sum + v; }
    template <class T, class S>
    static void supersample_colsum_c1(const T* src, int32_t row_step, int32_t width, int32_t rows, S* sums)
    {
        colsum<1>(src, row_step, width, rows, sums, 1);
    }
    template <class T, class S>
    static void supersample_colsum_c3(const T* src, int32_t row_step, int32_t width, int32_t rows, S* sums,
                                      int32_t pixel_step)
    {
        colsum<3>(src, row_step, width, rows, sums, pixel_step);
    }
    template <class T, class S>
    static void supersample_colsum_c4(const T* src, int32_t row_step, int32_t width, int32_t rows, S* sums)
    {
        colsum<4>(src, row_step, width, rows, sums, 4);
    }
};

}  // namespace img::rowfilters
