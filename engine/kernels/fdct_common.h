// Constants, block positions and the macroblock operations of the forward DCT with
// quantisation, shared by both kernel sets. Internal to engine/kernels.
#pragma once
#include <cstdint>

#include "engine/kernels/kernel_set.h"

namespace tam {

// Fixed-point multipliers of the column pass (of 65536). K2 and K4 are 25081 and 20093,
// not the nearest values of sin(pi/8) and sqrt(2) sin(3pi/8) - 1: the bits depend on them.
constexpr int16_t fdct_k1 = 23170;  // cos(pi/4), applied to doubled inputs
constexpr int16_t fdct_k2 = 25081;  // sin(pi/8)
constexpr int16_t fdct_k3 = 17734;  // sqrt(2) cos(3pi/8), applied to doubled inputs
constexpr int16_t fdct_k4 = 20093;  // sqrt(2) sin(3pi/8) - 1

constexpr int16_t fdct_intra_max = 4080;     // 255 << 4
constexpr int16_t fdct_residual_max = 2040;  // 255 << 3

// First sample of block b in an mb_buffer, with its row step: frame DCT reads luma blocks of
// 8 consecutive rows, field DCT luma blocks of 8 rows of one field (block 2 starts at row
// 1); chroma blocks are the Cb and Cr halves of the chroma rows.
struct fdct_block_place {
    int offset;
    int step;
};

constexpr fdct_block_place fdct_frame_blocks[6] = {{0, 16}, {8, 16}, {128, 16}, {136, 16}, {256, 16}, {264, 16}};
constexpr fdct_block_place fdct_field_blocks[6] = {{0, 32}, {8, 32}, {16, 32}, {24, 32}, {256, 16}, {264, 16}};


// The operations of one set from its block transform, `Impl::block<residual>(dst, samples,
// prediction, row step, offsets, matrix)`, which returns 1 when all 64 levels are 0.
template <class Impl>
struct fdct_family {
    template <int step>
    static void block(int16_t* dst, const uint8_t* src, const int16_t* offsets, const fdct_quant_matrix* matrix)
    {
        Impl::template block<false>(dst, src, nullptr, step, offsets, matrix);
    }

    template <int step>
    static int residual_block(int16_t* dst, const uint8_t* src, const uint8_t* prediction, const int16_t* offsets,
                              const fdct_quant_matrix* matrix)
    {
        return Impl::template block<true>(dst, src, prediction, step, offsets, matrix);
    }

    template <const fdct_block_place* places>
    static void mb(coef_blocks* dst, const mb_buffer* src, const fdct_quant_matrix* matrix,
                   const dct_offset_plane* offsets)
    {
        for (int b = 0; b < 6; ++b)
            Impl::template block<false>(dst->block[b], src->luma[0] + places[b].offset, nullptr, places[b].step,
                                        offsets->block[b], matrix);
    }

    // The coded_block_pattern starts with all six bits; an all-zero block clears its bit.
    template <const fdct_block_place* places>
    static int residual_mb(coef_blocks* dst, const mb_buffer* src, const mb_buffer* prediction,
                           const fdct_quant_matrix* matrix, const dct_offset_plane* offsets)
    {
        int pattern = 63;
        for (int b = 0; b < 6; ++b)
            if (Impl::template block<true>(dst->block[b], src->luma[0] + places[b].offset,
                                           prediction->luma[0] + places[b].offset, places[b].step,
                                           offsets->block[b], matrix))
                pattern &= ~(32 >> b);
        return pattern;
    }

    static constexpr fdct_ops ops = {
        block<16>,
        block<32>,
        mb<fdct_frame_blocks>,
        mb<fdct_field_blocks>,
        residual_block<16>,
        residual_block<32>,
        residual_mb<fdct_frame_blocks>,
        residual_mb<fdct_field_blocks>,
    };
};

}  // namespace tam
