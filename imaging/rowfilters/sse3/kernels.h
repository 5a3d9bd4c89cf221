// The SSE3 kernel set's row kernels: the SSE2 set's, but for the three- and four-channel
// float bilinear horizontal passes, the float bilinear keep-4 vertical pass and the edge
// columns of the float Lanczos-3 edge passes, which carry their sums in double precision and
// round to single once, at the store (their results can differ from the other sets' in the
// last bit). Its nearest drivers walk two columns per step.
#pragma once
#include "imaging/rowfilters/sse2/kernels.h"

namespace img::rowfilters {

struct sse3_kernels : sse2_kernels {
    static constexpr bool nearest_pairs = true;

    using sse2_kernels::linear_hpass_c3;
    using sse2_kernels::linear_hpass_c4;
    using sse2_kernels::linear_vpass_keep4;

    // h = s0 + (s1 - s0) t, each operation rounded to double.
    template <int C>
    static void linear_columns_d(const float* s, int32_t n, int32_t step, const int32_t* o, const float* w, float* r)
    {
        for (int32_t j = 0; j < n; ++j) {
            const float* p = s + o[j];
            const double t = w[j];
            for (int ch = 0; ch < C; ++ch) {
                const double s0 = p[ch];
                const double s1 = p[step + ch];
                r[C * j + ch] = static_cast<float>(s0 + (s1 - s0) * t);
            }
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
    // u = 1 - t rounded to single once; y = r0 u + r1 t in double.
    static void linear_vpass_keep4(float* d, int32_t pixels, float t, const float* r0, const float* r1)
    {
        const double u = static_cast<float>(1.0f - t);
        for (int32_t i = 0; i < pixels; ++i) {
            for (int ch = 0; ch < 3; ++ch) {
                const double y = static_cast<double>(r0[3 * i + ch]) * u + static_cast<double>(r1[3 * i + ch]) * t;
                d[4 * i + ch] = static_cast<float>(y);
            }
        }
    }
    // Float Lanczos-3 edge passes: the left- and right-run columns in double precision; the
    // interior run through the single-precision inner pass like every other set's.
    using sse2_kernels::lanczos3_hpass_c1;
    using sse2_kernels::lanczos3_hpass_c3;
    using sse2_kernels::lanczos3_hpass_c4;
    static void lanczos3_hpass_c4(const float* s, const int32_t* o, const float* c, float* r, int32_t n, int32_t lm,
                                  int32_t aw)
    {
        lanczos3_edge<double, 4>(s, 4, o, c, r, n, lm, aw, [](const float* s, const int32_t* o, const float* c,
                                                             float* r, int32_t n) { lanczos3_hpass_inner_c4(s, o, c, r, n); });
    }
    static void lanczos3_hpass_c3(const float* s, int32_t step, const int32_t* o, const float* c, float* r, int32_t n,
                                  int32_t lm, int32_t aw)
    {
        lanczos3_edge<double, 3>(s, step, o, c, r, n, lm, aw,
                                 [step](const float* s, const int32_t* o, const float* c, float* r, int32_t n) {
                                     lanczos3_hpass_inner_c3(s, step, o, c, r, n);
                                 });
    }
    static void lanczos3_hpass_c1(const float* s, const int32_t* o, const float* c, float* r, int32_t n, int32_t lm,
                                  int32_t aw)
    {
        lanczos3_edge<double, 1>(s, 1, o, c, r, n, lm, aw, [](const float* s, const int32_t* o, const float* c,
                                                             float* r, int32_t n) { lanczos3_hpass_inner_c1(s, o, c, r, n); });
    }
    static void copy_u32(const float* from, float* to, int32_t count)
    {
        buffer_ops_for(prim_kernel_set::sse3).copy_u32(from, to, count);
    }
};

}  // namespace img::rowfilters
