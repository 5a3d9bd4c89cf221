// Inverse quantisation, inverse DCT and reconstruction, scalar set: both passes of the
// transform in exact 32-bit sums.
#include "engine/kernels/family_tables.h"
#include "engine/kernels/idct_common.h"
#include "engine/kernels/lanes.h"

namespace tam {
namespace {

// One 8-point transform of in[0], in[step], ..., in[7 step] into out at the same step,
// rounded by `shift` and saturated to 16 bits.
inline void idct8(const int16_t* in, int16_t* out, int step, int shift)
{
    const int16_t* k = idct_cos;
    auto x = [&](int u) { return int32_t(in[u * step]); };
    const int32_t r = 1 << (shift - 1);
    const int32_t e0 = k[0] * x(0) + k[4] * x(4) + r, e1 = k[0] * x(0) - k[4] * x(4) + r;
    const int32_t f0 = k[2] * x(2) + k[6] * x(6), f1 = k[6] * x(2) - k[2] * x(6);
    const int32_t a[4] = {e0 + f0, e1 + f1, e1 - f1, e0 - f0};
    const int32_t b[4] = {
        k[1] * x(1) + k[3] * x(3) + k[5] * x(5) + k[7] * x(7),
        k[3] * x(1) - k[7] * x(3) - k[1] * x(5) - k[5] * x(7),
        k[5] * x(1) - k[1] * x(3) + k[7] * x(5) + k[3] * x(7),
        k[7] * x(1) - k[5] * x(3) + k[3] * x(5) - k[1] * x(7),
    };
    for (int i = 0; i < 4; ++i) {
        out[i * step] = sat16((a[i] + b[i]) >> shift);
        out[(7 - i) * step] = sat16((a[i] - b[i]) >> shift);
    }
}

void idct(int16_t* block)
{
    int16_t rows[64];
    for (int v = 0; v < 8; ++v)
        idct8(block + 8 * v, rows + 8 * v, 1, idct_row_shift);
    for (int j = 0; j < 8; ++j)
        idct8(rows + j, block + j, 8, idct_column_shift);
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
        idct(block);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                dst[r * pitch + c] = clamp_byte(block[8 * r + c]);
    }

    template <int step>
    static void add_block(int16_t* block, const uint8_t* prediction, uint8_t* dst, int pitch)
    {
        idct(block);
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

void idct_values(int16_t* block)
{
    idct(block);
}

const recon_ops recon_scalar = recon_family<blocks>::ops;

}  // namespace tam
