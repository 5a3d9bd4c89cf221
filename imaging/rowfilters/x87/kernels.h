// The x87 kernel set's row kernels, as a policy over the default set's: its float bilinear,
// cubic and Lanczos-3 kernels compute every intermediate value in double precision and
// round to single only where a value is stored as a float (a work-row value, a float
// destination sample) and, in the cubic vertical passes, the coefficients the table below
// holds as floats. Every output is computed by its kernel's one scalar formula, one sample
// at a time, so nothing depends on the count or on the alignment of a buffer. The 8- and
// 16-bit bilinear kernels are the default set's, shared unchanged.
//
// Cubic coefficients a, c, e (order S, e by a true division by 3), each computed in double
// from the unrounded values before it, then held as:
//   horizontal passes                           a, c, e double
//   vertical passes but the float keep-4 one    a, c double, e float
//   float keep-4 vertical pass (order K)        a, c, e float
//
// The set is a build of its own beside the three that processors are given: no dispatcher
// chooses it, and it serves a caller that selects row_driver_table_x87 (built here in
// double precision on the SSE2 unit, which rounds each operation to double like an x87 unit
// set to 53-bit precision).
#pragma once
#include <cstdint>
#include <type_traits>

#include "imaging/prims.h"
#include "imaging/rowfilters/arith.h"
#include "imaging/rowfilters/default/kernels.h"
#include "imaging/rowfilters/lanczos3.h"

namespace img::rowfilters {

namespace x87 {
prim_status copy_u32(const void* src, void* dst, int32_t count);
}

struct x87_kernels : default_kernels, lanczos3_scalar<double> {
    static constexpr bool nearest_pairs = false;

    using default_kernels::linear_hpass_c1;
    using default_kernels::linear_hpass_c3;
    using default_kernels::linear_hpass_c4;
    using default_kernels::linear_vpass;
    using default_kernels::linear_vpass_keep4;

    // Float bilinear: h = (s1 - s0) t + s0 and y = r0 u + r1 t with u = 1 - t once per call.
    template <int C>
    static void linear_columns_d(const float* s, int32_t n, int32_t step, const int32_t* o, const float* w, float* r)
    {
        for (int32_t j = 0; j < n; ++j) {
            const float* p = s + o[j];
            const double t = w[j];
            for (int ch = 0; ch < C; ++ch)
                r[C * j + ch] = static_cast<float>(linear_h_f32<double>(p[ch], p[step + ch], t));
        }
    }
    static void linear_hpass_c4(const float* s, int32_t n, const int32_t* o, const float* w, float* r)
    {
        linear_columns_d<4>(s, n, 4, o, w, r);
    }
    static void linear_hpass_c3(const float* s, int32_t n, int32_t step, const int32_t* o, const float* w, float* r)
    {
        linear_columns_d<3>(s, n, step, o, w, r);
    }
    static void linear_hpass_c1(const float* s, int32_t n, const int32_t* o, const float* w, float* r)
    {
        linear_columns_d<1>(s, n, 1, o, w, r);
    }
    static void linear_vpass(float* d, int32_t n, float t, const float* r0, const float* r1)
    {
        const double u = 1.0 - static_cast<double>(t);
        for (int32_t i = 0; i < n; ++i)
            d[i] = static_cast<float>(linear_v_f32<double>(r0[i], r1[i], u, t));
    }
    static void linear_vpass_keep4(float* d, int32_t pixels, float t, const float* r0, const float* r1)
    {
        const double u = 1.0 - static_cast<double>(t);
        for (int32_t i = 0; i < pixels; ++i)
            for (int ch = 0; ch < 3; ++ch)
                d[4 * i + ch] = static_cast<float>(linear_v_f32<double>(r0[3 * i + ch], r1[3 * i + ch], u, t));
    }

    // A double held as a float.
    static double held(double x) { return static_cast<float>(x); }
    // A vertical result stored as a sample.
    template <class T>
    static void put(T* d, double v)
    {
        if constexpr (std::is_same_v<T, float>)
            *d = static_cast<float>(v);
        else
            *d = static_cast<T>(biased_to_int_d(v, std::is_same_v<T, uint8_t> ? 255 : 65535));
    }

    // Cubic horizontal passes: order S in double for every column.
    template <int C, class T>
    static void cubic_columns_d(const T* s, int32_t n, int32_t step, const int32_t* o, const float* col_t, float* r)
    {
        for (int32_t j = 0; j < n; ++j) {
            const T* p = s + o[j];
            const cubic_coefs<double> k = coefs_s<double>(col_t[j]);
            for (int ch = 0; ch < C; ++ch) {
                r[C * j + ch] = static_cast<float>(cubic_s_h<double>(p[ch - step], p[ch], p[ch + step], p[ch + 2 * step], k));
            }
        }
    }
    template <class T>
    static void cubic_hpass_c4(const T* s, int32_t n, const int32_t* o, const float* col_t, float* r)
    {
        cubic_columns_d<4>(s, n, 4, o, col_t, r);
    }
    template <class T>
    static void cubic_hpass_c3(const T* s, int32_t n, int32_t step, const int32_t* o, const float* col_t, float* r)
    {
        cubic_columns_d<3>(s, n, step, o, col_t, r);
    }
    template <class T>
    static void cubic_hpass_c1(const T* s, int32_t n, const int32_t* o, const float* col_t, float* r)
    {
        cubic_columns_d<1>(s, n, 1, o, col_t, r);
    }

    // Cubic vertical passes: order S in double with e held as a float; the float keep-4 pass
    // in order K with a, c and e held as floats.
    template <class T>
    static void cubic_vpass(T* d, int32_t n, float t, const float* w0, const float* w1, const float* w2,
                            const float* w3)
    {
        cubic_coefs<double> k = coefs_s<double>(t);
        k.e = held(k.e);
        for (int32_t i = 0; i < n; ++i)
            put(d + i, cubic_s_v<double>(w0[i], w1[i], w2[i], w3[i], k));
    }
    template <class T>
    static void cubic_vpass_keep4(T* d, int32_t pixels, float t, const float* w0, const float* w1, const float* w2,
                                  const float* w3)
    {
        cubic_coefs<double> k = coefs_s<double>(t);
        if constexpr (std::is_same_v<T, float>)
            k.a = held(k.a), k.c = held(k.c);
        k.e = held(k.e);
        const int32_t n = 3 * pixels;
        for (int32_t i = 0; i < n; ++i) {
            if constexpr (std::is_same_v<T, float>)
                put(d + keep4_index(i), cubic_k4<double>(w0[i], w1[i], w2[i], w3[i], k));
            else
                put(d + keep4_index(i), cubic_s_v<double>(w0[i], w1[i], w2[i], w3[i], k));
        }
    }

    // Lanczos-3: the default set's orders in double.
    using lanczos3_scalar<double>::lanczos3_hpass_c4;
    using lanczos3_scalar<double>::lanczos3_hpass_c3;
    using lanczos3_scalar<double>::lanczos3_hpass_c1;
    using lanczos3_scalar<double>::lanczos3_hpass_inner_c4;
    using lanczos3_scalar<double>::lanczos3_hpass_inner_c3;
    using lanczos3_scalar<double>::lanczos3_hpass_inner_c1;
    using lanczos3_scalar<double>::lanczos3_vpass;
    using lanczos3_scalar<double>::lanczos3_vpass_keep4;
    static void copy_u32(const float* from, float* to, int32_t count) { x87::copy_u32(from, to, count); }
};

}  // namespace img::rowfilters
