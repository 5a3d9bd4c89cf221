// Constants of the inverse DCT and the reconstruction operations built from each set's
// block transforms. Internal to engine/kernels.
#pragma once
#include <cstdint>

#include "engine/kernels/kernel_set.h"

namespace tam {

// Row-pass multipliers K_v(0..7) of vertical frequency v: 4096 s_v sqrt(2) cos(k pi / 16)
// rounded (k = 0 and 4: 4096 s_v), with row scales s_v that leave the column pass five
// multiplications.
constexpr int16_t idct_row_k[8][8] = {
    {4096, 5681, 5352, 4816, 4096, 3218, 2217, 1130},
    {5213, 7231, 6811, 6130, 5213, 4096, 2821, 1438},
    {7568, 10498, 9889, 8900, 7568, 5946, 4096, 2088},
    {2953, 4096, 3858, 3472, 2953, 2320, 1598, 815},
    {4096, 5681, 5352, 4816, 4096, 3218, 2217, 1130},
    {14846, 20592, 19397, 17457, 14846, 11664, 8035, 4096},
    {3135, 4348, 4096, 3686, 3135, 2463, 1697, 865},
    {3483, 4832, 4551, 4096, 3483, 2737, 1885, 961},
};

// Column-pass multipliers (the forward transform's).
constexpr int16_t idct_c1 = 23170;  // 2^15 / sqrt(2), applied to doubled inputs
constexpr int16_t idct_c2 = 25081;
constexpr int16_t idct_c3 = 17734;
constexpr int16_t idct_c4 = 20093;

// Rounding and shifts: intra blocks keep 5 fractional bits through the column pass,
// residuals 4 (room for either sign).
struct idct_params {
    int row_round, row_shift, column_round, final_shift;
};
constexpr idct_params idct_intra_params = {512, 10, 16, 5};
constexpr idct_params idct_residual_params = {1024, 11, 8, 4};

// The scalar transform in place, without the final clamp: coefficients in, sample values
// (intra) or residuals out. The oracle of the accuracy tests.
void idct_values(int16_t* block, bool intra);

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
