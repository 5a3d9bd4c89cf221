// The arithmetic of the row filters, written once for single floats and for vectors of four.
//
// Every float result below is rounded to single precision after each operation, in the
// order written: the order is part of the result, which is why the code is built without
// contraction into fused multiply-adds. The cubic is the Newton forward-difference form
// through (-1, p0), (0, p1), (1, p2), (2, p3) taken at t:
//   v = p0 + a d1 + c d2 + e d3,  a = t + 1,  c = t (t + 1) / 2,  e = (t - 1) t (t + 1) / 6,
// evaluated in one of four fixed orders:
//   S  the scalar order of the default kernels (e by a true division by 3);
//   V  the order of the four-wide main loops (e through k, one unit below one third), with a
//      horizontal and a vertical form;
//   W  the SSE sets' horizontal vector order: V's differences and sums with the vertical e;
//   K  the order of the float keep-4 vertical pass.
#pragma once
#include <emmintrin.h>

#include <cstdint>

namespace img::rowfilters {

// 0.333333313465118408203125: one unit in the last place below the single nearest to 1/3.
constexpr float cubic_k = 0x1.555554p-2f;
// 0.500000119209289550781250: two units in the last place above 0.5. The four-wide vertical
// passes add it in single precision before truncating.
constexpr float cubic_bias_f = 0x1.000004p-1f;
// The scalar vertical passes add the double nearest to 0.5000001 in double precision.
constexpr double cubic_bias_d = 0.5000001;

// Four single floats; each operator is one rounded vector operation.
struct v4 {
    __m128 v;
    v4() = default;
    v4(__m128 x) : v(x) {}
    v4(float x) : v(_mm_set1_ps(x)) {}
};
inline v4 operator+(v4 a, v4 b)
{
    return _mm_add_ps(a.v, b.v);
}
inline v4 operator-(v4 a, v4 b)
{
    return _mm_sub_ps(a.v, b.v);
}
inline v4 operator*(v4 a, v4 b)
{
    return _mm_mul_ps(a.v, b.v);
}
inline v4 operator/(v4 a, v4 b)
{
    return _mm_div_ps(a.v, b.v);
}

template <class F>
struct cubic_coefs {
    F a, c, e;
};

// Order S.
template <class F>
cubic_coefs<F> coefs_s(F t)
{
    const F a = F(1.0f) + t;
    const F c = (t * a) * F(0.5f);
    const F e = ((t - F(1.0f)) * c) / F(3.0f);
    return {a, c, e};
}

// Order V, horizontal form: e = (t - 1) (c k).
template <class F>
cubic_coefs<F> coefs_v_h(F t)
{
    const F a = t + F(1.0f);
    const F c = (t * F(0.5f)) * a;
    const F e = (t - F(1.0f)) * (c * F(cubic_k));
    return {a, c, e};
}

// Order V, vertical form, and order W: e = ((t - 1) k) c.
template <class F>
cubic_coefs<F> coefs_v_v(F t)
{
    const F a = t + F(1.0f);
    const F c = (t * F(0.5f)) * a;
    const F e = ((t - F(1.0f)) * F(cubic_k)) * c;
    return {a, c, e};
}

template <class F>
F cubic_s_h(F p0, F p1, F p2, F p3, const cubic_coefs<F>& k)
{
    const F d1 = p1 - p0;
    const F d2 = (p2 - p1) - d1;
    const F d3 = (((p1 - p2) - p2) + p3) - d2;
    return ((p0 + d3 * k.e) + d2 * k.c) + d1 * k.a;
}

template <class F>
F cubic_s_v(F p0, F p1, F p2, F p3, const cubic_coefs<F>& k)
{
    const F d1 = p1 - p0;
    const F d2 = (p2 - p1) - d1;
    const F d3 = (((p3 - p2) - p2) + p1) - d2;
    return ((p0 + d3 * k.e) + d2 * k.c) + d1 * k.a;
}

// Orders V (horizontal) and W share these differences and sums.
template <class F>
F cubic_v_h(F p0, F p1, F p2, F p3, const cubic_coefs<F>& k)
{
    const F d1 = p1 - p0;
    const F d2 = (p2 - p1) - d1;
    const F d3 = ((p3 - p2) - p2) + (p1 - d2);
    return (p0 + d1 * k.a) + (d2 * k.c + d3 * k.e);
}

template <class F>
F cubic_v_v(F p0, F p1, F p2, F p3, const cubic_coefs<F>& k)
{
    const F d1 = p1 - p0;
    const F d2 = (p2 - p1) - d1;
    const F d3 = (p3 - d2) + ((p1 - p2) - p2);
    return (p0 + d1 * k.a) + (d2 * k.c + d3 * k.e);
}

template <class F>
F cubic_k4(F p0, F p1, F p2, F p3, const cubic_coefs<F>& k)
{
    const F d1 = p1 - p0;
    const F d2 = (p2 - d1) - p1;
    const F d3 = (((p3 - d2) - p2) - p2) + p1;
    return ((d3 * k.e + d2 * k.c) + d1 * k.a) + p0;
}

// The scalar vertical conversion of the cubic and Lanczos-3 passes: the double bias added to
// v in the precision of F (double, or the x87 set's registers), truncated toward zero and
// clamped to 0..hi (the clamp first, so that no value outside 32 bits is converted).
template <class F>
int32_t biased_to_int(F v, int32_t hi)
{
    const F d = v + static_cast<F>(cubic_bias_d);
    if (!(d > F(0)))
        return 0;
    if (d >= static_cast<F>(hi))
        return hi;
    return static_cast<int32_t>(d);
}
inline int32_t biased_to_int_d(double v, int32_t hi)
{
    return biased_to_int<double>(v, hi);
}
inline int32_t cubic_to_int_s(float v, int32_t hi)
{
    return biased_to_int_d(static_cast<double>(v), hi);
}

// The four-wide vertical conversion: the single bias added, truncated toward zero to 32 bits
// (out-of-range values become INT32_MIN), then limited by saturating packs.
inline __m128i cubic_to_i32_v(v4 v)
{
    return _mm_cvttps_epi32((v + v4(cubic_bias_f)).v);
}
// Four bytes in the low 32 bits.
inline uint32_t cubic_pack_u8(__m128i y)
{
    const __m128i w = _mm_packs_epi32(y, y);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
}
// Four 16-bit values in the low 64 bits: biased into the signed range, saturated, unbiased.
inline __m128i cubic_pack_u16(__m128i y)
{
    const __m128i w = _mm_packs_epi32(_mm_add_epi32(y, _mm_set1_epi32(-32768)), _mm_setzero_si128());
    return _mm_add_epi16(w, _mm_set1_epi16(-32768));
}

// Bilinear arithmetic of the integer paths (unsigned 32-bit) and of the float paths.
inline uint32_t linear_h_u8(uint32_t s0, uint32_t s1, uint32_t a, uint32_t b)
{
    return (s0 * a + s1 * b + 128u) >> 8;
}
inline uint32_t linear_v_u8(uint32_t r0, uint32_t r1, uint32_t w)
{
    return (r0 * (16384u - w) + r1 * w + 524288u) >> 20;
}
inline uint32_t linear_h_u16(uint32_t s0, uint32_t s1, uint32_t a, uint32_t b)
{
    return (s0 * a + s1 * b + 8192u) >> 14;
}
inline uint32_t linear_v_u16(uint32_t r0, uint32_t r1, uint32_t w)
{
    return (r0 * (16384u - w) + r1 * w + 8192u) >> 14;
}
// The horizontal float form (s1 - s0) t + s0; the vertical one r0 u + r1 t with u = 1 - t
// formed once per call.
template <class F>
F linear_h_f32(F s0, F s1, F t)
{
    return (s1 - s0) * t + s0;
}
template <class F>
F linear_v_f32(F r0, F r1, F u, F t)
{
    return r0 * u + r1 * t;
}

}  // namespace img::rowfilters
