// Tables the encoding set-up derives from the engine's parameter record at the start of every
// pass: the picture geometry, where each macroblock lies, the vector bounds, the coarse
// search grid and windows, and the quantiser tables. All static; read without locks by both
// workers while the pass runs.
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
extern picture_geometry geometry;

// The largest picture the stores hold, 720 x 576.
constexpr int max_mb_cols = 45;
constexpr int max_mb_rows = 36;
constexpr int max_mb_count = max_mb_cols * max_mb_rows;
// The picture's records, then mb_info_spare copies of the last one.
extern mb_info mb_infos[max_mb_count + mb_info_spare];
extern mb_mv_range mb_ranges[max_mb_count];
// Vector limits of the stream's syntax, in half-pel units.
extern int32_t mv_limit_h;
extern int32_t mv_limit_v;

// ---- Coarse search grid -----------------------------------------------------------------------

extern int32_t grid_of_mb[max_mb_count];  // cell of each macroblock
extern int32_t mb_of_grid[grid_cells];    // macroblock at 64 r + c
// Cell lists, each ended by -1: raster order; serpentine order (even rows left to right, odd
// rows right to left); the cells with c + r even and odd, in serpentine order.
extern int32_t cells_raster[max_mb_count + 1];
extern int32_t cells_serpentine[max_mb_count + 1];
extern int32_t cells_even[max_mb_count + 1];
extern int32_t cells_odd[max_mb_count + 1];
// Index of the last cell of each list (raster, serpentine, even, odd): its length minus one.
extern int32_t cell_list_last[4];
extern uint8_t cell_parity[grid_cells];  // 1 for the cells of cells_odd, else 0
// Cell whose area holds each coarse position (row << 8 | column), clamped into the picture.
extern uint16_t cell_of_coarse[coarse_bytes];
// Per cell the top-left and bottom-right corner, as coarse positions, that a block's best may
// reach: for frame vectors and for field vectors.
extern uint16_t frame_window[grid_cells][2];
extern uint16_t field_window[grid_cells][2];

struct coarse_origin_values {
    int32_t origin;  // 8,224
    int32_t corner;  // ((4 mb_rows - 4 + 32) << 8) + 4 mb_rows - 4 + 32
    int32_t right;   // width / 4 - 32
    int32_t right_inner;  // width / 4 - 33
};
extern coarse_origin_values coarse_values;

// ---- Quantiser tables -------------------------------------------------------------------------

// Quantiser value 0..112 (a quantiser_scale) to quantiser_scale_code, and back.
extern uint8_t qscale_to_code[113];
extern uint8_t code_to_qscale[32];

// The four weighting-matrix sets: weights (m W + 8) / 16 clamped to 8..255 for m = 4, 8, 16,
// 32; set 2 is the matrix itself. Raster order.
constexpr int matrix_set_count = 4;
extern int16_t intra_weights[matrix_set_count][64];
extern int16_t inter_weights[matrix_set_count][64];
// The quantiser scale of each set, and its reciprocal, the factor of the coder's quantiser.
extern const float matrix_set_scale[matrix_set_count];   // 0.25, 0.5, 1, 2
extern const float matrix_set_factor[matrix_set_count];  // 4, 2, 1, 0.5

// Forward transform multipliers per set (and intra DC precision 0..2), one per
// quantiser_scale_code 0..31; code 0 is never used and stays zero.
extern fdct_quant_matrix intra_matrices[matrix_set_count][3][32];
extern fdct_quant_matrix inter_matrices[matrix_set_count][32];
// Inverse quantisation: weight x quantiser_scale per set and code, raster order.
struct alignas(16) dequant_weights {
    int16_t w[64];
};
extern dequant_weights intra_dequant[matrix_set_count][32];
extern dequant_weights inter_dequant[matrix_set_count][32];

// Entry n holds x(n+1) of x(n+1) = x(n) 1103515245 + 12345 mod 2^32, x(0) = 1.
extern uint32_t noise_table[256];

// Rate-control weights of I, P and B pictures (1, 1, sqrt 2) and their reciprocals.
extern float picture_type_weight[5][3];
extern float picture_type_weight_inv[5][3];

// Builds every table above from the checked record.
void tables_build(const tam_params& params);

}  // namespace tam
