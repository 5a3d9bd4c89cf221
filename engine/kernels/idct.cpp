// Inverse quantisation, inverse DCT and reconstruction, scalar set. The row pass is a
// matrix product in wrapping 32-bit sums; the column pass a butterfly network in 16-bit
// lanes, wrapping up to its first multiplications and saturating after them.
#include "engine/kernels/family_tables.h"
#include "engine/kernels/idct_common.h"
#include "engine/kernels/lanes.h"

namespace tam {
namespace {

// One row of coefficients x into 16-bit values y.
inline void row_pass(const int16_t* x, const int16_t* k, const idct_params& p, int16_t* y)
{
    // Products fit in 32 bits; their sums wrap like the multiply-add lanes.
    auto m = [&](int i, int j) { return uint32_t(int32_t(k[i]) * x[j]); };
    const uint32_t r = uint32_t(p.row_round);
    const uint32_t a[4] = {
        m(0, 0) + m(4, 4) + m(2, 2) + m(6, 6) + r,
        m(0, 0) - m(4, 4) + m(6, 2) - m(2, 6) + r,
        m(0, 0) - m(4, 4) - m(6, 2) + m(2, 6) + r,
        m(0, 0) + m(4, 4) - m(2, 2) - m(6, 6) + r,
    };
    const uint32_t b[4] = {
        m(1, 1) + m(3, 3) + m(5, 5) + m(7, 7),
        m(3, 1) - m(7, 3) - m(1, 5) - m(5, 7),
        m(5, 1) - m(1, 3) + m(7, 5) + m(3, 7),
        m(7, 1) - m(5, 3) + m(3, 5) - m(1, 7),
    };
    for (int i = 0; i < 4; ++i) {
        y[i] = sat16(int32_t(a[i] + b[i]) >> p.row_shift);
        y[7 - i] = sat16(int32_t(a[i] - b[i]) >> p.row_shift);
    }
}

// One column y0..y7 (vertical frequencies) into the output rows.
inline void column_pass(const int16_t* y, const idct_params& p, int16_t* out)
{
    const int16_t y0 = w16(y[0] + p.column_round);
    const int16_t e = w16(y0 + y[4]), d = w16(y0 - y[4]);
    const int16_t s26 = w16(y[2] + y[6]);
    const int16_t pp = mulhi(w16(w16(s26 + s26) + 1), idct_c1);
    const int16_t q = w16(w16(y[2] - y[6]) - pp);
    const int16_t s17 = w16(y[1] + y[7]), d17 = w16(y[1] - y[7]);
    const int16_t s35 = w16(y[3] + y[5]), d35 = w16(y[3] - y[5]);

    const int16_t m1 = mulhi(sat16(sat16(s35 + d17) + 1), idct_c2);
    const int16_t m2 = mulhi(sat16(sat16(s35 + s35) + 2), idct_c3);
    const int16_t t = sat16(d35 + s17);
    const int16_t m3 = mulhi(sat16(sat16(t + t) + 1), idct_c1);
    const int16_t m4 = mulhi(sat16(d17 + 2), idct_c4);
    const int16_t o1 = sat16(sat16(d17 + m4) - m1);
    const int16_t m5 = sat16(m2 + m1);
    const int16_t o0 = sat16(m5 + m3);
    const int16_t o2 = sat16(sat16(d35 - s17) + m5);
    const int16_t o3 = sat16(m3 - o1);
    const int16_t e0 = sat16(e + pp), e3 = sat16(e - pp);
    const int16_t e1 = sat16(d + q), e2 = sat16(d - q);

    const int s = p.final_shift;
    out[0] = int16_t(sat16(e0 + o0) >> s);
    out[7] = int16_t(sat16(e0 - o0) >> s);
    out[1] = int16_t(sat16(e1 + o1) >> s);
    out[6] = int16_t(sat16(e1 - o1) >> s);
    out[2] = int16_t(sat16(e2 - o2) >> s);
    out[5] = int16_t(sat16(e2 + o2) >> s);
    out[3] = int16_t(sat16(e3 - o3) >> s);
    out[4] = int16_t(sat16(e3 + o3) >> s);
}

void idct(int16_t* block, const idct_params& p)
{
    int16_t rows[8][8];
    for (int v = 0; v < 8; ++v)
        row_pass(block + 8 * v, idct_row_k[v], p, rows[v]);
    for (int j = 0; j < 8; ++j) {
        const int16_t y[8] = {rows[0][j], rows[1][j], rows[2][j], rows[3][j],
                              rows[4][j], rows[5][j], rows[6][j], rows[7][j]};
        int16_t out[8];
        column_pass(y, p, out);
        for (int r = 0; r < 8; ++r)
            block[8 * r + j] = out[r];
    }
}

// Intra inverse quantisation in place: level x weight / 16 toward zero, computed in 32
// bits and saturated to the 12-bit range as a decoder does (MPEG-1 first makes even values
// odd toward zero); MPEG-2 then applies mismatch control. Element 0 is the DC as given.
template <bool mpeg1>
void dequant_intra(int16_t* block, const int16_t* weights)
{
    int sum = block[0];
    for (int k = 1; k < 64; ++k) {
        int f = int32_t(block[k]) * weights[k] / 16;
        if (mpeg1 && f != 0 && (f & 1) == 0)
            f -= f > 0 ? 1 : -1;
        f = f < -2048 ? -2048 : f > 2047 ? 2047 : f;
        block[k] = int16_t(f);
        sum += f;
    }
    if (!mpeg1 && (sum & 1) == 0)
        block[63] = int16_t(block[63] ^ 1);
}

struct blocks {
    template <bool mpeg1>
    static void intra_block(int16_t* block, const int16_t* weights, uint8_t* dst, int pitch)
    {
        dequant_intra<mpeg1>(block, weights);
        idct(block, idct_intra_params);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                dst[r * pitch + c] = clamp_byte(block[8 * r + c]);
    }

    template <int step>
    static void add_block(int16_t* block, const uint8_t* prediction, uint8_t* dst, int pitch)
    {
        idct(block, idct_residual_params);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                dst[r * pitch + c] = clamp_byte(sat16(block[8 * r + c] + prediction[r * step + c]));
    }

    static void copy_block(const uint8_t* prediction, int step, uint8_t* dst, int pitch)
    {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                dst[r * pitch + c] = prediction[r * step + c];
    }
};

}  // namespace

void idct_values(int16_t* block, bool intra)
{
    idct(block, intra ? idct_intra_params : idct_residual_params);
}

const recon_ops recon_scalar = recon_family<blocks>::ops;

}  // namespace tam
