// Records of the coarse motion search and of the vector bounds, shared by the search, the
// f_code choice, the coding loops and the encoding set-up that creates and resets them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/kernels/layouts.h"

namespace tam {

// The grid in which every macroblock's coarse block has its cell: 64 cells wide, 44 rows
// high, with two border rows above and four border columns on the left, so that the four
// neighbours of any block are cells -1, +1, -64 and +64 without bounds checks.
constexpr int grid_pitch = 64;
constexpr int grid_rows = 44;
constexpr int grid_cells = grid_pitch * grid_rows;  // 2,816
constexpr int grid_border = 2 * grid_pitch + 4;     // cell of macroblock (0, 0)

// The quarter-size picture of the coarse search: 224 rows of 256 bytes, the picture 32 rows
// and 32 bytes in. A position in it is row << 8 | column.
constexpr int coarse_rows = 224;
constexpr int coarse_bytes = 256 * coarse_rows;  // 57,344
constexpr int coarse_origin = 32 * 256 + 32;     // 8,224

// State of one coarse block against one reference; positions in the coarse picture.
struct coarse_block {
    uint16_t best;    // best reference position found so far
    uint16_t cost;    // sum of absolute differences at best
    uint16_t origin;  // the block's own position in the searched picture
    uint16_t tested;  // where the local step last started; 0 after any other change
};
static_assert(sizeof(coarse_block) == 8);

// Start vectors of one macroblock for the coding loops, in half-pel units.
struct mb_candidates {
    int16_t frame_cost;
    int16_t field_cost;
    int16_t first_x, first_y;
    int16_t second_x, second_y;
    int16_t frame_x, frame_y;
};
static_assert(sizeof(mb_candidates) == 16);

// Bounds of every vector of one macroblock, in half-pel units (vertical ones in frame units,
// also for field vectors): the 16 x 16 block stays inside the picture and within the limits of
// the stream's syntax.
struct mb_mv_range {
    int16_t h_min, h_max;
    int16_t v_min, v_max;              // frame vectors
    int16_t first_v_min, first_v_max;  // first-field vectors
    int16_t second_v_min, second_v_max;
};
static_assert(sizeof(mb_mv_range) == 16);

// Block lists: a leading -1, a cell per block, and -1 at the end.
constexpr int block_list_entries = grid_cells + 2;  // 2,818

// The coarse position of the zero vector of grid cell e.
inline uint16_t cell_position(int e)
{
    return uint16_t((e / grid_pitch * 4 - 8) * 256 + e % grid_pitch * 4 - 16 + coarse_origin);
}

// All blocks of one picture searched against one reference.
struct motion_record {
    int32_t skip;  // 1: the pictures are still and the record keeps its zero-vector state
    // The pass's block lists (the same in every started record: the grid's).
    const int32_t* list_all;
    const int32_t* list_odd;
    const int32_t* list_even;
    int32_t block_count;  // -1 until the first search of the pass
    int32_t f_code_h;
    int32_t f_code_v;
    // The extents (largest vector plus margin) the f_codes were chosen from; the engine logs
    // the choices that hit the limit.
    int32_t extent_h;
    int32_t extent_v;
    mb_candidates* candidates;        // one per macroblock
    coarse_block* first_field_blocks;  // one per cell: 4 x 2 pixels of the first field
    coarse_block* second_field_blocks;
    coarse_block* frame_blocks;  // 4 x 4 pixels of the whole macroblock
    // 1 once the block arrays hold the zero-vector state of this pass's grid: the first search
    // or copy of the pass lays it (see coarse_search.h); a new pass clears it.
    int32_t laid;
};

// What the coarse search, its plan and the f_code choice read and write of one picture. The
// engine's picture record extends it.
struct search_picture {
    int32_t number;  // display order
    int32_t mark_a, mark_b;  // the first and the second field are still
    int32_t progressive_coded;
    float mean_mult_copy;     // the multiplier mean, corrected by the f_code choice
    uint8_t* coarse_picture;  // coarse_bytes, the border a checkerboard
    tam::mb_stat* mb_stat;    // the macroblocks' measures (the f_code choice reads the activity)
    int32_t prev_zero_cost, prev_search_cost, inter_cost_sum;
    motion_record prev_motion, fwd_motion, aux_motion, bwd_motion;
};

// The largest picture the engine's stores hold, 720 x 576, in macroblocks.
constexpr int max_mb_cols = 45;
constexpr int max_mb_rows = 36;
constexpr int max_mb_count = max_mb_cols * max_mb_rows;

// The pass's picture as the coarse search and the f_code choice see it: its size, where each
// macroblock's block lies on the grid, the grid's cell lists, each cell's search windows and
// every macroblock's vector bounds. The engine's set-up builds it once per pass; it is
// read-only while the pass runs.
struct search_grid {
    int32_t width, height;  // the picture, in pixels
    int32_t mb_cols, mb_rows, mb_count;
    int32_t mpeg1;  // MPEG-1 syntax: one f_code per direction
    // Vector limits of the stream's syntax, in half-pel units.
    int32_t mv_limit_h, mv_limit_v;
    mb_mv_range mb_ranges[max_mb_count];
    int32_t grid_of_mb[max_mb_count];  // cell of each macroblock
    int32_t mb_of_grid[grid_cells];    // macroblock at 64 r + c
    // Cell lists, each ended by -1: raster order; serpentine order (even rows left to right,
    // odd rows right to left); the cells with c + r even and odd, in serpentine order.
    int32_t cells_raster[max_mb_count + 1];
    int32_t cells_serpentine[max_mb_count + 1];
    int32_t cells_even[max_mb_count + 1];
    int32_t cells_odd[max_mb_count + 1];
    // Index of the last cell of each list (raster, serpentine, even, odd): its length minus one.
    int32_t cell_list_last[4];
    // The block lists every started record points to: a leading -1, then all blocks in
    // serpentine order, the odd ones and the even ones, each ended by -1.
    int32_t block_list_all[block_list_entries];
    int32_t block_list_odd[block_list_entries];
    int32_t block_list_even[block_list_entries];
    uint8_t cell_parity[grid_cells];  // 1 for the cells of cells_odd, else 0
    // Cell whose area holds each coarse position (row << 8 | column), clamped into the picture.
    uint16_t cell_of_coarse[coarse_bytes];
    // Per cell the top-left and bottom-right corner, as coarse positions, that a block's best
    // may reach: for frame vectors and for field vectors.
    uint16_t frame_window[grid_cells][2];
    uint16_t field_window[grid_cells][2];
    // Corners of the picture in the coarse picture.
    struct {
        int32_t origin;       // 8,224
        int32_t corner;       // ((4 mb_rows - 4 + 32) << 8) + 4 mb_rows - 4 + 32
        int32_t right;        // width / 4 - 32
        int32_t right_inner;  // width / 4 - 33
    } coarse_values;
};

}  // namespace tam
