// Where the bits of an MPEG-1 or MPEG-2 video elementary stream go: a reader of the whole
// stream (sequence, GOP, picture and slice headers, the macroblock layer, the blocks) that
// keeps, for every picture and macroblock, what was coded and how many bits each part took,
// and the sums per picture type. It shares nothing with the engine: the macroblock tables,
// vector decoding and block decoding are the tests' own transcriptions of the standard.
// Frame pictures of 4:2:0 streams without scalability; anything else is reported, not read.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace ss {

// Macroblock type flags, as the tables index them.
enum mb_flag : int { mb_intra = 1, mb_pattern = 2, mb_backward = 4, mb_forward = 8, mb_quant = 16 };

enum picture_kind : int { kind_i = 1, kind_p = 2, kind_b = 3 };

struct macroblock {
    bool skipped = false;
    int flags = 0;             // as coded; a skipped macroblock: the directions a decoder uses
    bool field_motion = false;  // field prediction
    bool field_dct = false;
    // quantiser_scale in force, on MPEG-2's scale: an MPEG-1 quantiser_scale q counts 2 q,
    // which quantises alike.
    int quantiser_scale = 0;
    int cbp = 0;
    // The vectors a decoder uses, [r][s][t]: r first or second (field) vector, s forward or
    // backward, t horizontal or vertical, in half-pels; a field vector's vertical component in
    // half-pels of its field, as coded. A P macroblock without motion compensation and a
    // skipped P macroblock have the zero vector; a skipped B macroblock the first predictors.
    int mv[2][2][2] = {};
    int field_select[2][2] = {};  // [r][s]
    uint32_t header_bits = 0;  // address increment, type, motion and DCT type, quantiser, pattern
    uint32_t vector_bits = 0;  // field selects and motion codes
    uint32_t coef_bits = 0;    // blocks: DC differences, coefficients, end of block
};

struct picture {
    int kind = 0;  // picture_kind
    int temporal_reference = 0;
    int gop = 0;      // GOPs started before it (its own included)
    int display = 0;  // its place in display order
    bool progressive_frame = true;
    bool frame_pred_frame_dct = true;
    int f_code[2][2] = {{1, 1}, {1, 1}};  // [forward, backward][horizontal, vertical]
    uint64_t bits = 0;  // from the headers before it (sequence, GOP) to the next picture's
    uint64_t header_bits = 0;  // sequence, GOP, picture and slice headers, extensions, stuffing
    uint64_t mb_header_bits = 0, vector_bits = 0, coef_bits = 0;
    std::vector<macroblock> mbs;  // raster order
};

struct stream {
    bool ok = true;
    std::string error;
    bool mpeg2 = false;
    int width = 0, height = 0;
    int mb_cols = 0, mb_rows = 0;
    std::vector<picture> pictures;  // coding order
};

// Reads a whole elementary stream. Stops at the first fault with `ok` false and the reason.
stream read_stream(const std::vector<uint8_t>& bytes);

// Sums over the pictures of one type.
struct totals {
    int pictures = 0;
    uint64_t bits = 0, header_bits = 0, mb_header_bits = 0, vector_bits = 0, coef_bits = 0;
    int64_t macroblocks = 0, skipped = 0, intra = 0, forward = 0, backward = 0, interpolated = 0;
    int64_t field_motion = 0, field_dct = 0, coded = 0;  // coded: with a coded_block_pattern (intra included)
    // Directions of coded (not skipped) predicted macroblocks whose vectors are all zero, and
    // those with a vector that is not.
    int64_t zero_vectors = 0, nonzero_vectors = 0;
    int64_t quantiser_sum = 0;  // over every macroblock, skipped ones included
};

// Totals by picture kind (index kind_i, kind_p, kind_b; 0 unused).
std::vector<totals> sum_by_kind(const stream& s);

// The per-type table that the stream statistics tool prints.
void print_totals(std::ostream& out, const std::vector<totals>& t);

// One line per picture in display order.
void print_pictures(std::ostream& out, const stream& s);

}  // namespace ss
