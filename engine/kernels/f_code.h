// The f_code choice of P and B pictures: after the coarse search, every macroblock's coarse
// vectors become its candidates (clamped to its mb_mv_range), each direction's f_codes follow
// from the largest candidate plus a margin for the coders' refinement, and the picture's
// quantiser multiplier copy is corrected by how much cheaper inter prediction looks than
// intra coding.
#pragma once
#include <cstdint>

#include "engine/kernels/motion_records.h"

namespace tam {

struct picture_info;

// P picture with its forward record; returns the sum over the macroblocks of the smaller of
// the inter and the intra cost estimate (the picture's inter_cost_sum).
int32_t choose_f_code_P(picture_info* picture, motion_record* fwd);
// B picture with its forward and backward records; the same sum.
int32_t choose_f_code_B(picture_info* picture, motion_record* fwd, motion_record* bwd);

// The f_code whose vector range holds an extent e (a vector's size plus the margin), 1 to 9:
// the smallest f with e < 16 << (f - 1).
int f_code_of_extent(int extent);

// The largest f_code the choice gives in each direction: the one whose range holds the
// stream's vector limit. Every vector within mb_mv_range is coded with it, so the choice never
// needs more and never exceeds what the picture checks accept.
int f_code_limit_h();
int f_code_limit_v();

}  // namespace tam
