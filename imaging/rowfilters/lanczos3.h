// The arithmetic of the Lanczos-3 row kernels, written once over the accumulation type F
// (float: every product and sum rounded to single; long double on the x87 unit held to double
// precision: rounded to double and to single once, at the store) and shared by every kernel
// set.
//
// A destination column with base pixel x weights the six taps x - 2 .. x + 3 with its six
// coefficients c0 .. c5; tk = ck x sample(tap k). The sets differ only in the order in which
// they add the six terms, which is part of the result:
//   ascending   ((((t0 + t1) + t2) + t3) + t4) + t5   edge columns of the default and x87 sets,
//                                                     right-edge columns of the SSE sets
//   descending  ((((t5 + t4) + t3) + t2) + t1) + t0   inner passes of the default and x87 sets
//   left        ((((t0 + t1) + t2) + t3) + t5) + t4   left-edge columns of the SSE sets
//   paired      ((t0 + t1) + (t2 + t3)) + (t4 + t5)   the SSE sets' three- and four-channel
//                                                     inner passes
//   forms A, B  the SSE sets' one-channel inner pass (even and odd taps summed apart)
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "imaging/rowfilters/arith.h"

namespace img::rowfilters {

// Where an edge column's taps may read: pixels from `left` (the region's left margin, taken
// as at most 2, negated) to avail - 1. A tap outside reads the nearest of them. Both sides
// are clamped for every column, so a row narrower than the six taps stays inside the image.
struct lanczos3_span {
    int32_t left;
    int32_t avail;
    lanczos3_span(int32_t left_margin, int32_t avail_width)
        : left(left_margin < 2 ? -left_margin : -2), avail(avail_width)
    {
    }
    int32_t clamp(int32_t p) const
    {
        if (p < left)
            p = left;
        if (p >= avail)
            p = avail - 1;
        return p;
    }
    // Whether all six taps of base pixel x lie inside the span as they are.
    bool interior(int32_t x) const { return x - 2 >= left && x + 3 <= avail - 1; }
};

// The six terms of one channel of one column, as F.
template <class F>
struct lanczos3_terms {
    F t[6];

    template <class T>
    static lanczos3_terms at(const T* s, const int32_t (&px)[6], ptrdiff_t step, int ch, const float* c)
    {
        lanczos3_terms r;
        for (int k = 0; k < 6; ++k)
            r.t[k] = static_cast<F>(c[k]) * static_cast<F>(s[px[k] * step + ch]);
        return r;
    }
    F ascending() const { return ((((t[0] + t[1]) + t[2]) + t[3]) + t[4]) + t[5]; }
    F descending() const { return ((((t[5] + t[4]) + t[3]) + t[2]) + t[1]) + t[0]; }
    F left() const { return ((((t[0] + t[1]) + t[2]) + t[3]) + t[5]) + t[4]; }
    F paired() const { return ((t[0] + t[1]) + (t[2] + t[3])) + (t[4] + t[5]); }
    F form_a() const { return ((t[0] + t[4]) + t[2]) + ((t[1] + t[5]) + t[3]); }
    F form_b() const { return ((t[0] + t[2]) + t[4]) + ((t[1] + t[3]) + t[5]); }
};

// The taps of base pixel x, unclamped or clamped to a span.
inline void lanczos3_taps(int32_t x, int32_t (&px)[6])
{
    for (int k = 0; k < 6; ++k)
        px[k] = x - 2 + k;
}
inline void lanczos3_taps(int32_t x, const lanczos3_span& span, int32_t (&px)[6])
{
    for (int k = 0; k < 6; ++k)
        px[k] = span.clamp(x - 2 + k);
}

// The vertical sum of the default and x87 sets, ((((r0 c0 + r1 c1) + r2 c2) + r3 c3) + r4 c4)
// + r5 c5, and of the SSE sets, which start from +0 (so that a sum of -0 comes out +0).
template <class F>
F lanczos3_vsum(const float* const (&r)[6], const float* c, ptrdiff_t i)
{
    F s = static_cast<F>(r[0][i]) * static_cast<F>(c[0]);
    for (int k = 1; k < 6; ++k)
        s = s + static_cast<F>(r[k][i]) * static_cast<F>(c[k]);
    return s;
}
inline float lanczos3_vsum_from_zero(const float* const (&r)[6], const float* c, ptrdiff_t i)
{
    float s = 0.0f;
    for (int k = 0; k < 6; ++k)
        s = s + r[k][i] * c[k];
    return s;
}

// A vertical result stored as a sample: 8- and 16-bit through the double bias of the scalar
// passes (in double, or in the x87 set's registers), floats rounded once.
template <class F>
using lanczos3_wide = std::conditional_t<std::is_same_v<F, long double>, long double, double>;
template <class F>
void lanczos3_put(uint8_t* d, F v)
{
    *d = static_cast<uint8_t>(biased_to_int(static_cast<lanczos3_wide<F>>(v), 255));
}
template <class F>
void lanczos3_put(uint16_t* d, F v)
{
    *d = static_cast<uint16_t>(biased_to_int(static_cast<lanczos3_wide<F>>(v), 65535));
}
template <class F>
void lanczos3_put(float* d, F v)
{
    *d = static_cast<float>(v);
}

// The scalar Lanczos-3 kernels of the default set (F = float) and the x87 set (F = long
// double, held to double precision),
// under the names of the row-kernel policies: edge columns ascending with every tap clamped
// to the image, inner columns descending, vertical sums in row order, one output at a time.
// C channels per column, pixels `step` samples apart.
template <class F>
struct lanczos3_scalar {
    template <int C, class T>
    static void edge(const T* s, int32_t step, const int32_t* o, const float* c, float* r, int32_t n, int32_t lm,
                     int32_t aw)
    {
        const lanczos3_span span(lm, aw);
        for (int32_t j = 0; j < n; ++j) {
            int32_t px[6];
            lanczos3_taps(o[j] / step, span, px);
            for (int ch = 0; ch < C; ++ch)
                r[C * j + ch] = static_cast<float>(lanczos3_terms<F>::at(s, px, step, ch, c + 6 * j).ascending());
        }
    }
    template <int C, class T>
    static void inner(const T* s, int32_t step, const int32_t* o, const float* c, float* r, int32_t n)
    {
        for (int32_t j = 0; j < n; ++j) {
            int32_t px[6];
            lanczos3_taps(o[j] / step, px);
            for (int ch = 0; ch < C; ++ch)
                r[C * j + ch] = static_cast<float>(lanczos3_terms<F>::at(s, px, step, ch, c + 6 * j).descending());
        }
    }

    template <class T>
    static void lanczos3_hpass_c4(const T* s, const int32_t* o, const float* c, float* r, int32_t n, int32_t lm,
                                  int32_t aw)
    {
        edge<4>(s, 4, o, c, r, n, lm, aw);
    }
    template <class T>
    static void lanczos3_hpass_c3(const T* s, int32_t step, const int32_t* o, const float* c, float* r, int32_t n,
                                  int32_t lm, int32_t aw)
    {
        edge<3>(s, step, o, c, r, n, lm, aw);
    }
    template <class T>
    static void lanczos3_hpass_c1(const T* s, const int32_t* o, const float* c, float* r, int32_t n, int32_t lm,
                                  int32_t aw)
    {
        edge<1>(s, 1, o, c, r, n, lm, aw);
    }
    template <class T>
    static void lanczos3_hpass_inner_c4(const T* s, const int32_t* o, const float* c, float* r, int32_t n)
    {
        inner<4>(s, 4, o, c, r, n);
    }
    template <class T>
    static void lanczos3_hpass_inner_c3(const T* s, int32_t step, const int32_t* o, const float* c, float* r,
                                        int32_t n)
    {
        inner<3>(s, step, o, c, r, n);
    }
    template <class T>
    static void lanczos3_hpass_inner_c1(const T* s, const int32_t* o, const float* c, float* r, int32_t n)
    {
        inner<1>(s, 1, o, c, r, n);
    }
    template <class T>
    static void lanczos3_vpass(T* d, int32_t n, const float* c, const float* w0, const float* w1, const float* w2,
                               const float* w3, const float* w4, const float* w5)
    {
        const float* const w[6] = {w0, w1, w2, w3, w4, w5};
        for (int32_t i = 0; i < n; ++i)
            lanczos3_put(d + i, lanczos3_vsum<F>(w, c, i));
    }
    // Work values 3i .. 3i + 2 to destination samples 4i .. 4i + 2; 4i + 3 is not touched.
    template <class T>
    static void lanczos3_vpass_keep4(T* d, int32_t pixels, const float* c, const float* w0, const float* w1,
                                     const float* w2, const float* w3, const float* w4, const float* w5)
    {
        const float* const w[6] = {w0, w1, w2, w3, w4, w5};
        for (int32_t i = 0; i < pixels; ++i)
            for (int ch = 0; ch < 3; ++ch)
                lanczos3_put(d + 4 * i + ch, lanczos3_vsum<F>(w, c, 3 * i + ch));
    }
};

}  // namespace img::rowfilters
