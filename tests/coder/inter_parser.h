// An independent reader of the slices of P and B frame pictures, MPEG-2 or MPEG-1: the
// macroblock layer as the standard prints it (its own transcription of the address increment,
// macroblock_type, coded_block_pattern and motion_code tables, its own vector prediction and
// wrapping), the blocks through the block decoder. It reports every macroblock, skipped ones included, with
// the vectors a decoder would use, so that the tests can check the coder's decisions.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ct {

struct inter_syntax {
    int mb_cols = 0;
    int mb_rows = 0;
    int first_row = 0;  // slice_vertical_position - 1 of the first slice
    int picture_type = 2;  // 2 P, 3 B
    bool mpeg1 = false;  // MPEG-1 blocks (and frame_dct_only)
    bool frame_dct_only = false;  // frame_pred_frame_dct
    bool alternate_scan = false;
    int f_code[4] = {1, 1, 1, 1};  // forward h, v, backward h, v
};

struct parsed_inter_mb {
    bool skipped = false;
    int flags = 0;        // 1 intra, 2 pattern, 4 backward, 8 forward, 16 quantiser (skipped: as decoded)
    bool field = false;   // field prediction
    bool field_dct = false;
    int code = 0;         // quantiser_scale_code in force
    int cbp = 0;
    // Vectors a decoder uses, [r][s][t]: r first or second (field) vector, s forward or
    // backward, t horizontal or vertical; vertical components of field vectors in frame
    // units (twice the field vector), as the coder keeps them.
    int mv[2][2][2] = {};
    int field_select[2][2] = {};  // [r][s]
    uint32_t start = 0;   // its first bit after the slice header
    uint32_t bits = 0;    // from start to the end of its last block
};

struct parsed_inter_picture {
    bool ok = true;
    std::string error;
    std::vector<parsed_inter_mb> mbs;  // every macroblock of the run in raster order
    uint32_t end = 0;                  // after the last block, rounded up to a word boundary
};

parsed_inter_picture parse_inter_slices(const uint32_t* words, uint32_t start, uint32_t end, const inter_syntax& s);

}  // namespace ct
