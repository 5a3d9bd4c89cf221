/*
 * Builds the one table record of a pass in stages that depend on each other: the geometry first,
 * then the macroblock vector ranges and limits, then the coarse search grid with its windows, then
 * the quantiser tables. The quantiser's multipliers are rebuilt only when the weights or scales
 * differ from the last build. tables() hands the record out read-only, and banded_multipliers
 * copies its multipliers with the high frequencies zeroed.
 */
#include "engine/core/tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/kernels/quant_tables.h"

namespace tam {

namespace {

pass_tables own;

// quantiser_scale of each quantiser_scale_code with q_scale_type 1.
constexpr uint8_t non_linear_scale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,  14,  16,  18,  20,  22,
                                          24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

void build_geometry(const tam_params& p)
{
    picture_geometry& g = own.geometry;
    g.width = p.ve_w;
    g.dv_luma_pitch = p.ve_dv_source ? 768 : 0;
    g.dv_chroma_pitch = p.ve_dv_source ? 256 : 0;
    g.line_bytes = 2 * p.ve_w;
    // Without an explicit pitch the host's lines are taken as 2 x width apart, and any src_offset
    // the record holds is ignored.
    g.src_pitch = p.ve_src_pitch > 0 ? p.ve_src_pitch : 2 * p.ve_w;
    g.src_offset = p.ve_src_pitch > 0 ? p.ve_src_offset : 0;
    g.height = p.ve_h;
    g.mb_cols = (p.ve_w + 15) / 16;
    // MPEG-2 rounds the height up to a multiple of 32 before counting rows: 480 gives 30 rows and
    // 490 gives 32, where MPEG-1 counts (490 + 15) / 16 = 31.
    g.mb_rows = p.ve_mpeg1 ? (p.ve_h + 15) / 16 : 2 * ((p.ve_h + 31) / 32);
    g.mb_count = g.mb_cols * g.mb_rows;
    g.inv_mb_rows = 1.0f / float(g.mb_rows);
    g.inv_mb_count = 1.0f / float(g.mb_count);
}

void build_mb_records(const tam_params& p)
{
    const picture_geometry& g = own.geometry;
    search_grid& grid = own.grid;
    grid.width = g.width;
    grid.height = g.height;
    grid.mb_cols = g.mb_cols;
    grid.mb_rows = g.mb_rows;
    grid.mb_count = g.mb_count;
    grid.mpeg1 = p.ve_mpeg1 ? 1 : 0;
    // MPEG-2's horizontal limit is the largest vector of f_code 7, the highest horizontal
    // f_code the picture checks accept; the search windows follow from it.
    const int32_t mv_limit_h = grid.mv_limit_h = p.ve_mpeg1 ? (p.ve_mpeg1_cpf ? 127 : 255) : 1023;
    const int32_t mv_limit_v = grid.mv_limit_v = p.ve_mpeg1 ? (p.ve_mpeg1_cpf ? 127 : 255) : 255;
    mb_info_build(own.mb_infos, g.mb_cols, g.mb_rows, g.src_pitch, g.dv_luma_pitch, g.dv_chroma_pitch);
    for (int i = 0; i < g.mb_count; ++i) {
        const int c = i % g.mb_cols, r = i / g.mb_cols;
        mb_mv_range& v = grid.mb_ranges[i];
        // The bounds are in units of which a macroblock spans 32, and they keep the displaced
        // macroblock inside the picture and within the limit. With width 720 and MPEG-2, column 0
        // gets 0..1023 and the last column, 44, gets -1023..0, since 2 x 720 - 32 - 1408 = 0.
        v.h_min = int16_t(std::max(-32 * c, -mv_limit_h));
        v.h_max = int16_t(std::min(2 * p.ve_w - 32 - 32 * c, mv_limit_h));
        v.v_min = v.first_v_min = v.second_v_min = int16_t(std::max(-32 * r, -mv_limit_v));
        v.v_max = v.first_v_max = v.second_v_max = int16_t(std::min(2 * p.ve_h - 32 - 32 * r, mv_limit_v));
    }
}

uint16_t coarse_position(int x, int y)
{
    // The coarse plane is 256 samples wide, hence the shift by 8; coarse_origin is where position
    // (0, 0) lands.
    return uint16_t((y << 8) + x + coarse_origin);
}

void build_grid(const tam_params& p)
{
    const picture_geometry& g = own.geometry;
    search_grid& grid = own.grid;
    int32_t* const grid_of_mb = grid.grid_of_mb;
    int32_t* const mb_of_grid = grid.mb_of_grid;
    int32_t* const cells_raster = grid.cells_raster;
    int32_t* const cells_serpentine = grid.cells_serpentine;
    int32_t* const cells_even = grid.cells_even;
    int32_t* const cells_odd = grid.cells_odd;
    uint8_t* const cell_parity = grid.cell_parity;
    // Cleared first because only the picture's cells are written: every other entry of mb_of_grid
    // reads macroblock 0 and every other parity reads 0.
    std::memset(grid.mb_of_grid, 0, sizeof grid.mb_of_grid);
    std::memset(grid.cell_parity, 0, sizeof grid.cell_parity);
    int raster = 0, serpentine = 0, even = 0, odd = 0;
    for (int r = 0; r < g.mb_rows; ++r) {
        for (int c = 0; c < g.mb_cols; ++c) {
            const int i = r * g.mb_cols + c;
            grid_of_mb[i] = grid_pitch * r + c + grid_border;
            mb_of_grid[grid_pitch * r + c] = i;
            cells_raster[raster++] = grid_of_mb[i];
        }
        for (int k = 0; k < g.mb_cols; ++k) {
            // Even rows run left to right and odd rows right to left; with 3 columns, row 1 visits
            // columns 2, 1, 0.
            const int c = r % 2 == 0 ? k : g.mb_cols - 1 - k;
            const int cell = grid_pitch * r + c + grid_border;
            cells_serpentine[serpentine++] = cell;
            // A checkerboard: a cell is even when c + r is even, so row 0 starts even and row 1
            // starts odd, and no two cells of one list share a side.
            if ((c + r) % 2 == 0) {
                cells_even[even++] = cell;
            } else {
                cells_odd[odd++] = cell;
                cell_parity[cell] = 1;
            }
        }
    }
    cells_raster[raster] = cells_serpentine[serpentine] = cells_even[even] = cells_odd[odd] = -1;
    grid.cell_list_last[0] = raster - 1;
    grid.cell_list_last[1] = serpentine - 1;
    grid.cell_list_last[2] = even - 1;
    grid.cell_list_last[3] = odd - 1;
    // The records' lists: the serpentine order whole and split by parity, each after a -1.
    int32_t* const record_lists[3] = {grid.block_list_all, grid.block_list_odd, grid.block_list_even};
    int32_t filled[3] = {0, 0, 0};
    for (int32_t* list : record_lists)
        list[0] = -1;
    for (int k = 0; k < serpentine; ++k) {
        const int32_t cell = cells_serpentine[k];
        record_lists[0][++filled[0]] = cell;
        const int parity_list = cell_parity[cell] ? 1 : 2;
        record_lists[parity_list][++filled[parity_list]] = cell;
    }
    // The closing -1 sits right after the last cell, at index filled + 1, since the cells start at
    // index 1.
    for (int l = 0; l < 3; ++l)
        record_lists[l][filled[l] + 1] = -1;

    auto& coarse_values = grid.coarse_values;
    coarse_values.origin = coarse_origin;
    coarse_values.corner = ((4 * g.mb_rows - 4 + 32) << 8) + 4 * g.mb_rows - 4 + 32;
    coarse_values.right = p.ve_w / 4 - 32;
    coarse_values.right_inner = p.ve_w / 4 - 33;

    // Division truncates toward zero, so the first rows and columns of the border belong to
    // the first macroblock row and column like the rest of the border.
    for (int y = 0; y < coarse_rows; ++y)
        for (int x = 0; x < 256; ++x) {
            // Four coarse samples per macroblock after a 32-sample border: x = 40 gives column (40
            // - 32) / 4 = 2. The clamp also folds the border past the last column or row into it.
            const int mc = std::clamp((x - 32) / 4, 0, g.mb_cols - 1);
            const int mr = std::clamp((y - 32) / 4, 0, g.mb_rows - 1);
            grid.cell_of_coarse[(y << 8) + x] = uint16_t(grid_pitch * mr + mc + grid_border);
        }

    // Window reach in coarse samples from the vector limits: MPEG-2 gives h = (1023 - 25) / 8 =
    // 124, v = 28 and v_field = 27. MPEG-1 without ve_mpeg1_cpf gives 28, 28 and 27.
    const int h = (grid.mv_limit_h - 25) / 8, v = (grid.mv_limit_v - 25) / 8, v_field = (grid.mv_limit_v - 33) / 8;
    const int x_last = p.ve_w / 4 - 4, y_last = p.ve_h / 4 - 4;
    for (int e = 0; e < grid_cells; ++e) {
        // The cell's coarse position, four samples per cell less 16 across and 8 down; border
        // cells get clamped windows too.
        const int px = 4 * (e % grid_pitch) - 16, py = 4 * (e / grid_pitch) - 8;
        // The window runs from px - h + 1 to px + h - 1, clamped to 0..x_last, and width 720 gives
        // x_last = 176. The field window only reaches less far vertically.
        const int left = std::max(0, px - h + 1), right = std::min(px + h - 1, x_last);
        grid.frame_window[e][0] = coarse_position(left, std::max(0, py - v + 1));
        grid.frame_window[e][1] = coarse_position(right, std::min(py + v - 1, y_last));
        grid.field_window[e][0] = coarse_position(left, std::max(0, py - v_field + 1));
        grid.field_window[e][1] = coarse_position(right, std::min(py + v_field - 1, y_last));
    }
}

void build_weights(int16_t (*sets)[64], const uint8_t* matrix)
{
    // Set s scales the matrix by (4 << s) / 16 with rounding: W = 16 gives 8 (clamped up from 4),
    // 8, 16 and 32, and W = 200 gives 50, 100, 200 and 255 (clamped down from 400).
    for (int s = 0; s < matrix_set_count; ++s)
        for (int k = 0; k < 64; ++k)
            sets[s][k] = int16_t(std::clamp(((4 << s) * matrix[k] + 8) / 16, 8, 255));
}

// What the quantiser's tables are made from. The multipliers cost most of a pass's set-up
// (extended-precision arithmetic for every entry of every set and code), and a pass whose
// weights and scales are those of the tables in place keeps them.
struct quantiser_inputs {
    int16_t intra_weights[matrix_set_count][64];
    int16_t inter_weights[matrix_set_count][64];
    uint8_t code_to_qscale[32];
};
quantiser_inputs built_for;
bool quantiser_built = false;

void build_quantiser(const tam_params& p)
{
    quantiser_tables& t = own.quant;
    uint8_t* const code_to_qscale = t.code_to_qscale;
    uint8_t* const qscale_to_code = t.qscale_to_code;
    auto& intra_weights = t.intra_weights;
    auto& inter_weights = t.inter_weights;
    auto& intra_matrices = t.intra_matrices;
    auto& inter_matrices = t.inter_matrices;
    auto& intra_dequant = t.intra_dequant;
    auto& inter_dequant = t.inter_dequant;
    // The pair of the stream's syntax: non-linear scales, else MPEG-1 (which never uses
    // quantiser_scale 1), else linear.
    const bool non_linear = p.ve_q_scale_type == 1;
    // Linear MPEG-1 starts at code 2, so qscale_to_code never yields code 1 there; code 0 is never
    // chosen in any syntax.
    const int lowest_code = !non_linear && p.ve_mpeg1 ? 2 : 1;
    for (int code = 0; code < 32; ++code)
        code_to_qscale[code] = non_linear ? non_linear_scale[code] : uint8_t(2 * code);
    // The nearest scale, the smaller one on a tie.
    for (int value = 0; value <= 112; ++value) {
        // Scanning upward with a strict < keeps the first code found: linear value 3 lies 1 from
        // scales 2 and 4 and gets code 1, and non-linear value 9 gets code 8 (scale 8), not code 9
        // (scale 10).
        int best = lowest_code;
        for (int code = lowest_code + 1; code < 32; ++code)
            if (std::abs(code_to_qscale[code] - value) < std::abs(code_to_qscale[best] - value))
                best = code;
        qscale_to_code[value] = uint8_t(best);
    }

    // The record's matrices already are the defaults where the host gave none.
    build_weights(intra_weights, p.ve_intra_matrix);
    build_weights(inter_weights, p.ve_non_intra_matrix);

    quantiser_inputs inputs;
    std::memcpy(inputs.intra_weights, intra_weights, sizeof inputs.intra_weights);
    std::memcpy(inputs.inter_weights, inter_weights, sizeof inputs.inter_weights);
    std::memcpy(inputs.code_to_qscale, code_to_qscale, sizeof inputs.code_to_qscale);
    // Only the multipliers and dequantisation tables are kept; the scale maps and weights above
    // are rewritten on every build.
    if (quantiser_built && std::memcmp(&inputs, &built_for, sizeof inputs) == 0)
        return;
    quantiser_built = false;

    for (int s = 0; s < matrix_set_count; ++s) {
        std::memset(&inter_matrices[s][0], 0, sizeof inter_matrices[s][0]);
        std::memset(&intra_dequant[s][0], 0, sizeof intra_dequant[s][0]);
        std::memset(&inter_dequant[s][0], 0, sizeof inter_dequant[s][0]);
        for (int t = 0; t < 3; ++t)
            std::memset(&intra_matrices[s][t][0], 0, sizeof intra_matrices[s][t][0]);
        for (int code = 1; code < 32; ++code) {
            const int scale = code_to_qscale[code];
            quant_table_intra(&intra_matrices[s][0][code], intra_weights[s], scale, 0);
            for (int t = 1; t < 3; ++t)
                quant_table_intra_precision(&intra_matrices[s][t][code], intra_matrices[s][0][code], t);
            quant_table_nonintra(&inter_matrices[s][code], inter_weights[s], scale);
            for (int k = 0; k < 64; ++k) {
                // The products fit int16_t: at most 255 x 112 = 28560.
                intra_dequant[s][code].w[k] = int16_t(intra_weights[s][k] * scale);
                inter_dequant[s][code].w[k] = int16_t(inter_weights[s][k] * scale);
            }
        }
    }
    built_for = inputs;
    quantiser_built = true;
}

}  // namespace

const pass_tables& tables()
{
    return own;
}

void banded_multipliers(fdct_quant_matrix intra[32], fdct_quant_matrix inter[32], int set, int precision, int band)
{
    const quantiser_tables& q = own.quant;
    for (int code = 0; code < 32; ++code) {
        intra[code] = q.intra_matrices[set][precision][code];
        inter[code] = q.inter_matrices[set][code];
        // Four multipliers per coefficient: entry 32 v + 4 u + k.
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                // Band 1 keeps only the DC coefficient; band 8 keeps the 36 coefficients with u +
                // v < 8 and zeroes the other 28.
                if (u + v < band)
                    continue;
                for (int k = 0; k < 4; ++k) {
                    inter[code].m[32 * v + 4 * u + k] = 0;
                    // The intra DC multipliers survive even band 0, while the inter DC is zeroed
                    // once band is 0.
                    if (u + v != 0)
                        intra[code].m[32 * v + 4 * u + k] = 0;
                }
            }
    }
}

void tables_build(const tam_params& p)
{
    // The same seed and step on every build, so every pass gets the same sequence: entry 0 is
    // 1103515245 + 12345 = 1103527590.
    uint32_t x = 1;
    for (uint32_t& entry : own.noise_table) {
        x = x * 1103515245u + 12345u;
        entry = x;
    }

    // The order matters: the macroblock records read the geometry, and the grid reads both the
    // geometry and the vector limits set by build_mb_records.
    build_geometry(p);
    build_mb_records(p);
    build_grid(p);
    build_quantiser(p);
}

}  // namespace tam
