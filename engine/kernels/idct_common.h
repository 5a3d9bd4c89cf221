// Constants of the inverse DCT and the reconstruction operations built from each set's
// block transforms. Internal to engine/kernels.
#pragma once
#include <cstdint>

#include "engine/kernels/kernel_set.h"

namespace tam {

// The inverse DCT is separable: the same 8-point transform runs over the rows of a block
// and then over its columns. Its multipliers are sqrt 2 times the basis values
// cos(k pi / 16) / 2 at 14 fractional bits; element 0, sqrt 2 times the DC weight
// 1 / (2 sqrt 2), is exactly 1/2, so the DC term loses nothing in either pass (a gain error
// there would push whole flat areas of a picture toward one rounding). Every sum is exact
// in 32 bits for any 16-bit input (32768 x the sum of the multipliers' magnitudes, 61212,
// stays below 2^31), so the sets agree whatever order they add in.
constexpr int idct_bits = 14;
constexpr int16_t idct_cos[8] = {8192, 11363, 10703, 9633, 8192, 6436, 4433, 2260};

// The row pass stores its values at 16 sqrt 2 times their size in 16 bits (saturated: room
// up to 1448, where a block of samples or residuals within -256..255 needs at most
// 8 x 256 / sqrt 8 = 724); the column pass takes out both passes' factors and rounds once
// to whole values. Both round halves up. Intra and residual blocks share the transform.
constexpr int idct_row_shift = idct_bits - 4;
constexpr int idct_column_shift = idct_bits + 5;

// The scalar transform in place, without the final clamp: coefficients in, sample values
// or residuals out. The oracle of the accuracy tests.
void idct_values(int16_t* block);

// Where each luma block lies in a destination with frame or field DCT, and in a prediction
// buffer: first row (in rows of the pitch, or of 16 bytes) and column.
constexpr int recon_luma_row(int b, bool field)
{
    return field ? (b >> 1) : 8 * (b >> 1);
}

// The macroblock operations of one set from its block operations:
//   Impl::intra_block<mpeg1>(block, weights, dst, pitch)
//   Impl::add_block<prediction_step>(block, prediction, dst, pitch)
//   Impl::copy_block(prediction, prediction_step, dst, pitch)   8 x 8 bytes
template <class Impl>
struct recon_family {
    template <bool mpeg1>
    static void intra_block(int16_t* block, const int16_t* weights, uint8_t* dst, int pitch)
    {
        Impl::template intra_block<mpeg1>(block, weights, dst, pitch);
    }

    template <int step>
    static void add_block(int16_t* block, const uint8_t* prediction, uint8_t* dst, int pitch)
    {
        Impl::template add_block<step>(block, prediction, dst, pitch);
    }

    template <bool field, bool mpeg1>
    static void intra_mb(coef_blocks* blocks, const int16_t* weights, uint8_t* luma, int luma_pitch, uint8_t* cb,
                         uint8_t* cr, int chroma_pitch)
    {
        const int pitch = field ? 2 * luma_pitch : luma_pitch;
        for (int b = 0; b < 4; ++b)
            Impl::template intra_block<mpeg1>(blocks->block[b], weights,
                                              luma + recon_luma_row(b, field) * luma_pitch + 8 * (b & 1), pitch);
        Impl::template intra_block<mpeg1>(blocks->block[4], weights, cb, chroma_pitch);
        Impl::template intra_block<mpeg1>(blocks->block[5], weights, cr, chroma_pitch);
    }

    template <bool field>
    static void inter_mb(coef_blocks* blocks, int pattern, const mb_buffer* prediction, uint8_t* luma,
                         int luma_pitch, uint8_t* cb, uint8_t* cr, int chroma_pitch)
    {
        constexpr int step = field ? 32 : 16;
        const int pitch = field ? 2 * luma_pitch : luma_pitch;
        const uint8_t* pred = prediction->luma[0];
        for (int b = 0; b < 4; ++b) {
            const uint8_t* p = pred + 16 * recon_luma_row(b, field) + 8 * (b & 1);
            uint8_t* dst = luma + recon_luma_row(b, field) * luma_pitch + 8 * (b & 1);
            if (pattern & (32 >> b))
                Impl::template add_block<step>(blocks->block[b], p, dst, pitch);
            else
                Impl::copy_block(p, step, dst, pitch);
        }
        uint8_t* const chroma_dst[2] = {cb, cr};
        for (int c = 0; c < 2; ++c) {
            const uint8_t* p = prediction->chroma[0] + 8 * c;
            if (pattern & (2 >> c))
                Impl::template add_block<16>(blocks->block[4 + c], p, chroma_dst[c], chroma_pitch);
            else
                Impl::copy_block(p, 16, chroma_dst[c], chroma_pitch);
        }
    }

    static void store_pred_mb(const mb_buffer* prediction, uint8_t* luma, int luma_pitch, uint8_t* cb, uint8_t* cr,
                              int chroma_pitch)
    {
        for (int b = 0; b < 4; ++b)
            Impl::copy_block(prediction->luma[8 * (b >> 1)] + 8 * (b & 1), 16,
                             luma + 8 * (b >> 1) * luma_pitch + 8 * (b & 1), luma_pitch);
        Impl::copy_block(prediction->chroma[0], 16, cb, chroma_pitch);
        Impl::copy_block(prediction->chroma[0] + 8, 16, cr, chroma_pitch);
    }

    static constexpr recon_ops ops = {
        intra_block<false>,
        intra_block<false>,  // a field block is the same computation at twice the pitch
        intra_block<true>,
        add_block<16>,
        add_block<32>,
        intra_mb<false, false>,
        intra_mb<true, false>,
        intra_mb<false, true>,
        inter_mb<false>,
        inter_mb<true>,
        store_pred_mb,
    };
};

}  // namespace tam
