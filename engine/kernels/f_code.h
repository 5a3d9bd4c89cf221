// The f_code choice of P and B pictures: after the coarse search, every macroblock's coarse
// vectors become its candidates (clamped to its mb_mv_range), each direction's f_codes follow
// from the largest candidate plus a margin for the coders' refinement, and the picture's
// quantiser multiplier copy is corrected by how much cheaper inter prediction looks than
// intra coding. The records keep the extents the f_codes came from, so that the engine can log
// a choice that reaches the limit of the stream's syntax.
#pragma once
#include <cstdint>

#include "engine/kernels/motion_records.h"

namespace tam {

// P picture with its forward record; returns the sum over the macroblocks of the smaller of
// the inter and the intra cost estimate (the picture's inter_cost_sum).
int32_t choose_f_code_P(const search_grid& grid, search_picture* picture, motion_record* fwd);
// B picture with its forward and backward records; the same sum.
int32_t choose_f_code_B(const search_grid& grid, search_picture* picture, motion_record* fwd, motion_record* bwd);

// The f_code whose vector range holds an extent e (a vector's size plus the margin), 1 to 9:
// the smallest f with e < 16 << (f - 1).
int f_code_of_extent(int extent);

// The largest f_code the choice gives in each direction: the one whose range holds the
// stream's vector limit. Every vector within mb_mv_range is coded with it, so the choice never
// needs more and never exceeds what the picture checks accept.
int f_code_limit_h(const search_grid& grid);
int f_code_limit_v(const search_grid& grid);

// Whether the choice for a record wanted more than the stream's syntax comfortably gives: a
// horizontal f_code of 8 or more, a vertical one of 6 or more (the engine logs these).
bool f_code_large_h(const motion_record& record);
bool f_code_large_v(const motion_record& record);

}  // namespace tam
