// The x87 kernel set's row kernels, as a policy over the default set's: its float bilinear,
// cubic and Lanczos-3 kernels compute on the x87 unit with its precision control at 53 bits,
// so that every intermediate value is rounded to double, and round to single only where a
// value is stored as a float (a work-row value, a float destination sample) and, in the
// cubic vertical passes, the coefficients the table below holds as floats. Every output is
// computed by its kernel's one scalar formula, one sample at a time, so nothing depends on
// the count or on the alignment of a buffer. The 8- and 16-bit bilinear kernels are the
// default set's, shared unchanged.
//
// Cubic coefficients a, c, e (order S, e by a true division by 3), each computed in double
// from the unrounded values before it, then held as:
//   horizontal passes                           a, c, e double
//   vertical passes but the float keep-4 one    a, c double, e float
//   float keep-4 vertical pass (order K)        a, c, e float
//
// The arithmetic is written over long double, the type the compilers keep in x87 registers
// on x86-64 (double is kept in SSE registers), and runs under a scoped guard that sets the
// precision control to 53 bits and gives the caller's control word back: Linux starts a
// thread at 64 bits, at which the sums and conversions below would round differently. The
// conversions of vertical results to samples switch the rounding control to truncation and
// back around each store, as the compilers convert long double to an integer. Types of their
// own also keep these instantiations apart from the SSE builds' inline copies, which the
// linker would otherwise be free to merge with them.
//
// The set is a build of its own beside the three that processors are given: no dispatcher
// chooses it, and it serves a caller that selects row_driver_table_x87.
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

// The x87 control word with its precision control at 53 bits (double) while it lives; the
// caller's word, rounding and exception masks included, is loaded back at the end.
class x87_double_precision {
public:
    x87_double_precision()
    {
        asm volatile("fnstcw %0" : "=m"(saved_) : : "memory");
        const uint16_t cw = static_cast<uint16_t>((saved_ & ~0x0300u) | 0x0200u);
        asm volatile("fldcw %0" : : "m"(cw) : "memory");
    }
    ~x87_double_precision() { asm volatile("fldcw %0" : : "m"(saved_) : "memory"); }
    x87_double_precision(const x87_double_precision&) = delete;
    x87_double_precision& operator=(const x87_double_precision&) = delete;

private:
    uint16_t saved_;
};

// The kernels' arithmetic, valid only under x87_double_precision.
struct x87_arith : lanczos3_scalar<long double> {
    using real = long double;

    // Float bilinear: h = (s1 - s0) t + s0 and y = r0 u + r1 t with u = 1 - t once per call.
    template <int C>
    static void linear_columns(const float* s, int32_t n, int32_t step, const int32_t* o, const float* w, float* r)
    {
        for (int32_t j = 0; j < n; ++j) {
            const float* p = s + o[j];
            const real t = w[j];
            for (int ch = 0; ch < C; ++ch)
                r[C * j + ch] = static_cast<float>(linear_h_f32<real>(p[ch], p[step + ch], t));
        }
    }
    static void linear_hpass_c4(const float* s, int32_t n, const int32_t* o, const float* w, float* r)
    {
        linear_columns<4>(s, n, 4, o, w, r);
    }
    static void linear_hpass_c3(const float* s, int32_t n, int32_t step, const int32_t* o, const float* w, float* r)
    {
        linear_columns<3>(s, n, step, o, w, r);
    }
    static void linear_hpass_c1(const float* s, int32_t n, const int32_t* o, const float* w, float* r)
    {
        linear_columns<1>(s, n, 1, o, w, r);
    }
    static void linear_vpass(float* d, int32_t n, float t, const float* r0, const float* r1)
    {
        const real u = real(1) - static_cast<real>(t);
        for (int32_t i = 0; i < n; ++i)
            d[i] = static_cast<float>(linear_v_f32<real>(r0[i], r1[i], u, t));
    }
    static void linear_vpass_keep4(float* d, int32_t pixels, float t, const float* r0, const float* r1)
    {
        const real u = real(1) - static_cast<real>(t);
        for (int32_t i = 0; i < pixels; ++i)
            for (int ch = 0; ch < 3; ++ch)
                d[4 * i + ch] = static_cast<float>(linear_v_f32<real>(r0[3 * i + ch], r1[3 * i + ch], u, t));
    }

    // A value held as a float.
    static real held(real x) { return static_cast<float>(x); }
    // A vertical result stored as a sample.
    template <class T>
    static void put(T* d, real v)
    {
        if constexpr (std::is_same_v<T, float>)
            *d = static_cast<float>(v);
        else
            *d = static_cast<T>(biased_to_int<real>(v, std::is_same_v<T, uint8_t> ? 255 : 65535));
    }

    // Cubic horizontal passes: order S for every column.
    template <int C, class T>
    static void cubic_columns(const T* s, int32_t n, int32_t step, const int32_t* o, const float* col_t, float* r)
    {
        for (int32_t j = 0; j < n; ++j) {
            const T* p = s + o[j];
            const cubic_coefs<real> k = coefs_s<real>(col_t[j]);
            for (int ch = 0; ch < C; ++ch)
                r[C * j + ch] = static_cast<float>(cubic_s_h<real>(p[ch - step], p[ch], p[ch + step], p[ch + 2 * step], k));
        }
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
        cubic_columns<1>(s, n, 1, o, col_t, r);
    }

    // Cubic vertical passes: order S with e held as a float; the float keep-4 pass in order K
    // with a, c and e held as floats.
    template <class T>
    static void cubic_vpass(T* d, int32_t n, float t, const float* w0, const float* w1, const float* w2,
                            const float* w3)
    {
        cubic_coefs<real> k = coefs_s<real>(t);
        k.e = held(k.e);
        for (int32_t i = 0; i < n; ++i)
            put(d + i, cubic_s_v<real>(w0[i], w1[i], w2[i], w3[i], k));
    }
    template <class T>
    static void cubic_vpass_keep4(T* d, int32_t pixels, float t, const float* w0, const float* w1, const float* w2,
                                  const float* w3)
    {
        cubic_coefs<real> k = coefs_s<real>(t);
        if constexpr (std::is_same_v<T, float>)
            k.a = held(k.a), k.c = held(k.c);
        k.e = held(k.e);
        const int32_t n = 3 * pixels;
        for (int32_t i = 0; i < n; ++i) {
            if constexpr (std::is_same_v<T, float>)
                put(d + keep4_index(i), cubic_k4<real>(w0[i], w1[i], w2[i], w3[i], k));
            else
                put(d + keep4_index(i), cubic_s_v<real>(w0[i], w1[i], w2[i], w3[i], k));
        }
    }
};

struct x87_kernels : default_kernels {
    static constexpr bool nearest_pairs = false;

    using default_kernels::linear_hpass_c1;
    using default_kernels::linear_hpass_c3;
    using default_kernels::linear_hpass_c4;
    using default_kernels::linear_vpass;
    using default_kernels::linear_vpass_keep4;

    // A kernel's arithmetic in a call of its own, so that none of it is scheduled before the
    // precision control is set or after it is given back.
    template <class Fn, class... A>
    [[gnu::noinline]] static void compute(Fn fn, A... a)
    {
        fn(a...);
    }
    template <class Fn, class... A>
    static void run(Fn fn, A... a)
    {
        const x87_double_precision precision;
        compute(fn, a...);
    }

    static void linear_hpass_c4(const float* s, int32_t n, const int32_t* o, const float* w, float* r)
    {
        run(&x87_arith::linear_hpass_c4, s, n, o, w, r);
    }
    static void linear_hpass_c3(const float* s, int32_t n, int32_t step, const int32_t* o, const float* w, float* r)
    {
        run(&x87_arith::linear_hpass_c3, s, n, step, o, w, r);
    }
    static void linear_hpass_c1(const float* s, int32_t n, const int32_t* o, const float* w, float* r)
    {
        run(&x87_arith::linear_hpass_c1, s, n, o, w, r);
    }
    static void linear_vpass(float* d, int32_t n, float t, const float* r0, const float* r1)
    {
        run(&x87_arith::linear_vpass, d, n, t, r0, r1);
    }
    static void linear_vpass_keep4(float* d, int32_t pixels, float t, const float* r0, const float* r1)
    {
        run(&x87_arith::linear_vpass_keep4, d, pixels, t, r0, r1);
    }

    template <class T>
    static void cubic_hpass_c4(const T* s, int32_t n, const int32_t* o, const float* col_t, float* r)
    {
        run(&x87_arith::cubic_hpass_c4<T>, s, n, o, col_t, r);
    }
    template <class T>
    static void cubic_hpass_c3(const T* s, int32_t n, int32_t step, const int32_t* o, const float* col_t, float* r)
    {
        run(&x87_arith::cubic_hpass_c3<T>, s, n, step, o, col_t, r);
    }
    template <class T>
    static void cubic_hpass_c1(const T* s, int32_t n, const int32_t* o, const float* col_t, float* r)
    {
        run(&x87_arith::cubic_hpass_c1<T>, s, n, o, col_t, r);
    }
    template <class T>
    static void cubic_vpass(T* d, int32_t n, float t, const float* w0, const float* w1, const float* w2,
                            const float* w3)
    {
        run(&x87_arith::cubic_vpass<T>, d, n, t, w0, w1, w2, w3);
    }
    template <class T>
    static void cubic_vpass_keep4(T* d, int32_t pixels, float t, const float* w0, const float* w1, const float* w2,
                                  const float* w3)
    {
        run(&x87_arith::cubic_vpass_keep4<T>, d, pixels, t, w0, w1, w2, w3);
    }

    // Lanczos-3: the default set's orders, each term and sum rounded to double.
    template <class T>
    static void lanczos3_hpass_c4(const T* s, const int32_t* o, const float* c, float* r, int32_t n, int32_t lm,
                                  int32_t aw)
    {
        run(&x87_arith::lanczos3_hpass_c4<T>, s, o, c, r, n, lm, aw);
    }
    template <class T>
    static void lanczos3_hpass_c3(const T* s, int32_t step, const int32_t* o, const float* c, float* r, int32_t n,
                                  int32_t lm, int32_t aw)
    {
        run(&x87_arith::lanczos3_hpass_c3<T>, s, step, o, c, r, n, lm, aw);
    }
    template <class T>
    static void lanczos3_hpass_c1(const T* s, const int32_t* o, const float* c, float* r, int32_t n, int32_t lm,
                                  int32_t aw)
    {
        run(&x87_arith::lanczos3_hpass_c1<T>, s, o, c, r, n, lm, aw);
    }
    template <class T>
    static void lanczos3_hpass_inner_c4(const T* s, const int32_t* o, const float* c, float* r, int32_t n)
    {
        run(&x87_arith::lanczos3_hpass_inner_c4<T>, s, o, c, r, n);
    }
    template <class T>
    static void lanczos3_hpass_inner_c3(const T* s, int32_t step, const int32_t* o, const float* c, float* r,
                                        int32_t n)
    {
        run(&x87_arith::lanczos3_hpass_inner_c3<T>, s, step, o, c, r, n);
    }
    template <class T>
    static void lanczos3_hpass_inner_c1(const T* s, const int32_t* o, const float* c, float* r, int32_t n)
    {
        run(&x87_arith::lanczos3_hpass_inner_c1<T>, s, o, c, r, n);
    }
    template <class T>
    static void lanczos3_vpass(T* d, int32_t n, const float* c, const float* w0, const float* w1, const float* w2,
                               const float* w3, const float* w4, const float* w5)
    {
        run(&x87_arith::lanczos3_vpass<T>, d, n, c, w0, w1, w2, w3, w4, w5);
    }
    template <class T>
    static void lanczos3_vpass_keep4(T* d, int32_t pixels, const float* c, const float* w0, const float* w1,
                                     const float* w2, const float* w3, const float* w4, const float* w5)
    {
        run(&x87_arith::lanczos3_vpass_keep4<T>, d, pixels, c, w0, w1, w2, w3, w4, w5);
    }
    static void copy_u32(const float* from, float* to, int32_t count) { x87::copy_u32(from, to, count); }
};

}  // namespace img::rowfilters
