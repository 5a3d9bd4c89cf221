// The tables the encoding set-up derives from the engine's parameter record at the start of
// every pass, kept in one record that the core owns: the picture geometry, where each
// macroblock lies, the coarse search grid with its windows and the vector bounds, and the
// quantiser tables. Built while no pass runs; read without locks by both workers while the pass
// runs, and handed to the kernels and the coder as the records and pointers they read.
#pragma once
#include <cstdint>

#include "engine/kernels/layouts.h"
#include "engine/kernels/motion_records.h"
#include "engine/tam.h"

namespace tam {

struct picture_geometry {
    int32_t width;
    int32_t dv_luma_pitch;    // 768 for a DV source, else 0
    int32_t dv_chroma_pitch;  // 256 for a DV source, else 0
    int32_t line_bytes;       // 2 x width
    int32_t src_pitch;        // distance of two frame lines of the host's frame
    int32_t src_offset;       // the picture's first byte in the host's frame
    int32_t height;
    int32_t mb_cols;
    int32_t mb_rows;  // MPEG-2: always even, so that both fields have whole rows
    int32_t mb_count;
    float inv_mb_rows;
    float inv_mb_count;
};

// The four weighting-matrix sets: weights (m W + 8) / 16 clamped to 8..255 for m = 4, 8, 16,
// 32; set 2 is the matrix itself.
constexpr int matrix_set_count = 4;
// The quantiser scale of each set, and its reciprocal, the factor of the coder's quantiser.
constexpr float matrix_set_scale[matrix_set_count] = {0.25f, 0.5f, 1.0f, 2.0f};
constexpr float matrix_set_factor[matrix_set_count] = {4.0f, 2.0f, 1.0f, 0.5f};

struct quantiser_tables {
    // Quantiser value 0..112 (a quantiser_scale) to quantiser_scale_code, and back.
    uint8_t qscale_to_code[113];
    uint8_t code_to_qscale[32];
    // The weights of each set, raster order.
    int16_t intra_weights[matrix_set_count][64];
    int16_t inter_weights[matrix_set_count][64];
    // Forward transform multipliers per set (and intra DC precision 0..2), one per
    // quantiser_scale_code 0..31; code 0 is never used and stays zero.
    fdct_quant_matrix intra_matrices[matrix_set_count][3][32];
    fdct_quant_matrix inter_matrices[matrix_set_count][32];
    // Inverse quantisation per set and code.
    dequant_weights intra_dequant[matrix_set_count][32];
    dequant_weights inter_dequant[matrix_set_count][32];
};

struct pass_tables {
    picture_geometry geometry;
    // The picture's macroblock records, then mb_info_spare copies of the last one.
    mb_info mb_infos[max_mb_count + mb_info_spare];
    search_grid grid;
    quantiser_tables quant;
    // Entry n holds x(n+1) of x(n+1) = x(n) 1103515245 + 12345 mod 2^32, x(0) = 1.
    uint32_t noise_table[256];
};

// The pass's tables.
const pass_tables& tables();

// Builds the pass's tables from the checked record.
void tables_build(const tam_params& params);

// The forward multipliers of set `set` (intra ones of DC precision `precision`) for every
// quantiser_scale_code, keeping only the coefficients of vertical frequency v and horizontal
// frequency u with u + v < band: the others' multipliers are 0, so their levels are 0. An intra
// block keeps its DC level. The inverse quantisation is the set's own.
void banded_multipliers(fdct_quant_matrix intra[32], fdct_quant_matrix inter[32], int set, int precision, int band);

}  // namespace tam
