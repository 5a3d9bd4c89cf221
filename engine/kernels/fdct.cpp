// Forward DCT with quantisation, scalar set. A column pass in wrapping 16-bit fixed point,
// then a row pass that is a matrix product with the quantiser folded into its multipliers:
// quantising is one rounding of the row sums.
#include "engine/kernels/fdct_common.h"
#include "engine/kernels/family_tables.h"
#include "engine/kernels/lanes.h"

namespace tam {
namespace {

inline int16_t clamp16(int16_t v, int16_t lo, int16_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Column pass of one column x0..x7 (rows 0 to 7) into y0..y7 (vertical frequencies).
template <bool residual>
inline void column_pass(const int16_t x[8], int16_t y[8])
{
    const int16_t t0 = w16(x[0] + x[7]), t7 = w16(x[0] - x[7]);
    const int16_t t1 = w16(x[1] + x[6]), t6 = w16(x[1] - x[6]);
    const int16_t t2 = w16(x[2] + x[5]), t5 = w16(x[2] - x[5]);
    const int16_t t3 = w16(x[3] + x[4]), t4 = w16(x[3] - x[4]);

    const int16_t t10 = w16(t0 + t3), t13 = w16(t0 - t3);
    const int16_t t11 = w16(t1 + t2), t12 = w16(t1 - t2);
    if (residual) {
        y[0] = int16_t(w16(t10 + t11 + 4) >> 3);
        y[4] = int16_t(w16(t10 - t11 + 4) >> 3);
    } else {
        y[0] = int16_t(w16(t10 + t11 + 8) >> 4);
        y[4] = int16_t(w16(t10 - t11 + 8) >> 4);
    }
    const int16_t z = mulhi(w16(2 * (t13 - t12) + 1), fdct_k1);
    y[2] = w16(z + t12);
    y[6] = w16(z - t12);

    const int16_t w = w16(t6 + t4), r = w16(t7 - t5);
    const int16_t a = mulhi(w16(w + 2), fdct_k4);
    const int16_t b = mulhi(w16(r - w + 1), fdct_k2);
    const int16_t c = mulhi(w16(2 * r + 2), fdct_k3);
    const int16_t d = mulhi(w16(2 * (t4 - t7) + 1), fdct_k1);
    const int16_t big_a = w16(a + w + b), big_b = w16(c + b);
    y[1] = w16(t5 - d + big_a);
    y[7] = w16(t5 - d - big_a);
    y[5] = w16(big_b + t5 + d);
    y[3] = w16(big_b - t5 - d);
}

// Row pass and quantisation of one row of column outputs a0..a7 into levels of row v.
template <bool residual>
inline void row_pass(const int16_t a[8], const int16_t* m, int16_t* level)
{
    int16_t s[4], d[4];
    for (int i = 0; i < 4; ++i) {
        s[i] = sat16(a[i] + a[7 - i]);
        d[i] = sat16(a[i] - a[7 - i]);
    }
    for (int g = 0; g < 4; ++g) {
        for (int odd = 0; odd < 2; ++odd) {
            const int16_t* mult = m + 8 * g + 4 * odd;
            const int16_t* in = odd ? d : s;
            // 32-bit sums of 16 x 16-bit products that wrap like the multiply-add.
            uint32_t sum = 0;
            for (int i = 0; i < 4; ++i)
                sum += uint32_t(int32_t(mult[i]) * in[i]);
            const int32_t e = int32_t(sum);
            int32_t q;
            if (residual)
                q = (e < 0 ? int32_t(int64_t(e) + 65535) : e) >> 16;  // toward zero
            else
                q = int32_t(sum + 32768u) >> 16;  // to nearest, halves up
            level[2 * g + odd] = sat16(q);
        }
    }
}

// One block: `p` 8 x 8 samples `step` bytes apart, `q` the prediction (residual only).
struct transform {
    template <bool residual>
    static int block(int16_t* dst, const uint8_t* p, const uint8_t* q, int step, const int16_t* offsets,
                     const fdct_quant_matrix* matrix)
    {
        int16_t x[8][8];  // [column][row]
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                const int16_t o = offsets[8 * r + c];
                const int sample = p[r * step + c];
                if (residual)
                    x[c][r] = int16_t(clamp16(w16((sample << 3) + o), 0, fdct_residual_max) - (q[r * step + c] << 3));
                else
                    x[c][r] = clamp16(w16((sample << 4) + o), 0, fdct_intra_max);
            }
        int16_t rows[8][8];  // [v][column]
        for (int c = 0; c < 8; ++c) {
            int16_t y[8];
            column_pass<residual>(x[c], y);
            for (int v = 0; v < 8; ++v)
                rows[v][c] = y[v];
        }
        int any = 0;
        for (int v = 0; v < 8; ++v) {
            row_pass<residual>(rows[v], matrix->m + 32 * v, dst + 8 * v);
            for (int u = 0; u < 8; ++u)
                any |= dst[8 * v + u];
        }
        return any == 0;
    }
};

}  // namespace

const fdct_ops fdct_scalar = fdct_family<transform>::ops;

}  // namespace tam
