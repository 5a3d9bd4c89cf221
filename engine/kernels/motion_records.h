// Records of the coarse motion search and of the vector bounds, shared by the search, the
// f_code choice, the coding loops and the encoding set-up that creates and resets them.
#pragma once
#include <cstddef>
#include <cstdint>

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

// All blocks of one picture searched against one reference.
struct motion_record {
    int32_t skip;  // 1: the pictures are still and the record keeps its zero-vector state
    int32_t* list_all;
    int32_t* list_odd;
    int32_t* list_even;
    int32_t block_count;  // -1 until the first search of the pass
    int32_t f_code_h;
    int32_t f_code_v;
    mb_candidates* candidates;        // one per macroblock
    coarse_block* first_field_blocks;  // one per cell: 4 x 2 pixels of the first field
    coarse_block* second_field_blocks;
    coarse_block* frame_blocks;  // 4 x 4 pixels of the whole macroblock
};

}  // namespace tam
