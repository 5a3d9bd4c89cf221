// An independent reader of the slices of an intra picture: it checks the slice and
// macroblock syntax the I loops write, and decodes the picture as a decoder would
// (inverse quantisation with saturation and mismatch control, a floating-point inverse DCT)
// so that the tests can compare it with the coder's own reconstruction.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ct {

struct intra_syntax {
    int mb_cols = 0;
    int mb_rows = 0;     // rows in the run
    int first_row = 0;   // slice_vertical_position - 1 of the first slice
    bool mpeg1 = false;
    bool frame_dct_only = false;
    bool alternate_scan = false;
    int dc_precision = 0;
    const int16_t* weights = nullptr;  // intra weights, raster order
    const uint8_t* code_to_qscale = nullptr;
};

struct parsed_mb {
    int code = 0;          // quantiser_scale_code in force
    bool quant = false;    // the macroblock sent a code
    bool field_dct = false;
    uint32_t start = 0;    // its first bit (the slice start code's word for the first of a row)
    uint32_t counted = 0;  // bits the size limit counts
    uint32_t header = 0;   // bits before the first block, from `start` on
    int dc[6] = {};        // DC levels
    int dc_difference[6] = {};
};

struct parsed_picture {
    bool ok = true;
    std::string error;
    std::vector<parsed_mb> mbs;
    std::vector<uint8_t> luma;  // 16 mb_cols x 16 mb_rows
    std::vector<uint8_t> cb, cr;  // 8 mb_cols x 8 mb_rows
    uint32_t end = 0;             // after the last block, rounded up to a word boundary
};

parsed_picture parse_intra_slices(const uint32_t* words, uint32_t start, uint32_t end, const intra_syntax& s);

// Largest difference between the parsed picture and reconstruction planes laid out as the
// engine's frame stores (rows plane_pitch apart, the picture 32 rows and 32 bytes in).
int largest_difference(const parsed_picture& p, const intra_syntax& s, const uint8_t* recon_luma,
                       const uint8_t* recon_chroma);

}  // namespace ct
