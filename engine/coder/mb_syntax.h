// The slice and macroblock layers that the coding loops write themselves (the blocks are
// the block coders' work): frame pictures in 4:2:0, one slice per macroblock row, no slice
// extension, no dual-prime or 16x8 prediction, no macroblock stuffing and no concealment
// vectors. The same codes serve MPEG-2 and MPEG-1 streams.
//
// Code words are the code's bits above a 5-bit length, as put_code writes them.
#pragma once
#include <array>
#include <cstdint>

namespace tam {

// Macroblock type flags: the index of the type tables and the loops' record of what a
// macroblock is.
enum mb_type_flag : int {
    mb_intra = 1,
    mb_pattern = 2,   // coefficients follow (coded_block_pattern)
    mb_backward = 4,  // backward motion vector
    mb_forward = 8,   // forward motion vector
    mb_quant = 16,    // quantiser_scale_code follows
};

// macroblock_address_increment 1..33; larger increments are escaped (put_address_increment).
extern const uint32_t mbai_vlc[33];
constexpr uint32_t mbai_escape = 0b00000001000u << 5 | 11;
// macroblock_type of P and B pictures by type flags; entries of combinations the loops never
// use are 0.
extern const std::array<uint32_t, 32> mb_type_vlc_p;
extern const std::array<uint32_t, 32> mb_type_vlc_b;
// macroblock_type of I pictures: intra, and intra with quantiser_scale_code.
constexpr uint32_t mb_type_i = 0b1u << 5 | 1;
constexpr uint32_t mb_type_i_quant = 0b01u << 5 | 2;
// coded_block_pattern 0..63 (bit 5 the first luma block, bit 0 Cr); pattern 0 is never sent.
extern const uint32_t cbp_vlc[64];
// motion_code by magnitude 0..16, without the sign bit.
extern const uint32_t motion_code_vlc[17];

// The slice header of macroblock row `mb_y` at the first word boundary at or after
// `position`: slice_start_code with slice_vertical_position mb_y + 1, the 5-bit
// quantiser_scale_code and extra_bit_slice 0. Returns the position after it.
uint32_t put_slice_header(uint32_t* buffer, uint32_t position, int mb_y, int quantiser_code);

// macroblock_address_increment >= 1: one escape for every 33 taken off while more than 33
// remain, then the code of the rest.
uint32_t put_address_increment(uint32_t* buffer, uint32_t position, int increment);

// One motion vector component: `delta` (the component minus its prediction, within
// -32 f .. 32 f - 1 half-pels for f = 1 << (f_code - 1)) as motion_code, sign and
// motion_residual, with f_code 1..9.
uint32_t put_motion_component(uint32_t* buffer, uint32_t position, int delta, int f_code);

// The two predictors of one direction, PMV[0] and PMV[1], each horizontal then vertical,
// in half-pels; vertical values of field vectors in frame units.
struct mv_predictors {
    int32_t pmv[2][2];
    void reset() { pmv[0][0] = pmv[0][1] = pmv[1][0] = pmv[1][1] = 0; }
};

// A frame vector of one direction: both components against PMV[0], after which both
// predictors hold the vector.
uint32_t put_frame_vector(uint32_t* buffer, uint32_t position, mv_predictors& pred, int mv_x, int mv_y,
                          int f_code_h, int f_code_v);

// The two field vectors of one direction (vertical components in frame units, as the loops
// hold them): for each field its motion_vertical_field_select, then the components against
// its own predictor, the vertical one in field units. Afterwards PMV[0] holds the first
// field's vector and PMV[1] the second's.
uint32_t put_field_vectors(uint32_t* buffer, uint32_t position, mv_predictors& pred, const int select[2],
                           const int mv_x[2], const int mv_y[2], int f_code_h, int f_code_v);

}  // namespace tam
