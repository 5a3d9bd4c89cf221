// Colour conversions between packed 4:2:2 (YUY2, UYVY), planar 4:2:2 and RGB pixel layouts,
// in each kernel set.
//
// Layouts, all samples 8-bit: YUY2 Y0 U Y1 V and UYVY U Y0 V Y1 (two pixels share U and V;
// an odd width ends in a half pair, Y U or U Y); planar 4:2:2 as three planes Y (width
// samples), Cb and Cr (width / 2 samples); BGR24; RGB24; BGRA32 (the fourth byte ignored on
// input, the alpha argument on output); RGB555 (a little-endian word, bits 14-10 red, 9-5
// green, 4-0 blue, bit 15 ignored). Y, U and V are studio-range samples, RGB full range.
//
// Every operation checks its pointers (PRIM_ERR_NULL_PTR), then width against its minimum
// and height against 1 (PRIM_ERR_SIZE), and writes nothing when a check fails. Steps are
// signed byte distances between row starts: a bottom-up image is passed as its last row with
// a negative step. The planar operations convert the even part of the width only.
//
// The sets differ by 1 in some samples of the RGB conversions, because each follows its own
// fixed-point arithmetic (the SSE2 and SSE3 sets are the same code); the planar conversions
// move bytes and agree everywhere. Callers reach one set's operations through the slot table
// filled from conversion_ops_for(choose_kernel_set()) and never name a set, except tests and
// benchmarks.
#pragma once
#include <cstdint>

#include "imaging/prims.h"

namespace img {

// One image of `size` pixels from one packed layout to another.
using convert_fn = prim_status (*)(const uint8_t* src, int32_t src_step, uint8_t* dst, int32_t dst_step,
                                   image_size size);
// The same, writing `alpha` as the fourth byte of every destination pixel.
using convert_alpha_fn = prim_status (*)(const uint8_t* src, int32_t src_step, uint8_t* dst, int32_t dst_step,
                                         image_size size, uint8_t alpha);
// Planes and steps are arrays of three, in the order Y, Cb, Cr.
using planar422_to_yuy2_fn = prim_status (*)(const uint8_t* const* src_planes, const int32_t* src_steps, uint8_t* dst,
                                             int32_t dst_step, image_size size);
using yuy2_to_planar422_fn = prim_status (*)(const uint8_t* src, int32_t src_step, uint8_t* const* dst_planes,
                                             const int32_t* dst_steps, image_size size);

// One kernel set's conversions, in the order of their slots (the fourth slot, YUY2 to RGB24,
// has no operation: nothing calls it).
struct conversion_ops {
    const char* name;
    convert_fn yuy2_to_bgr24;                  // minimum width 2
    planar422_to_yuy2_fn planar422_to_yuy2;    // minimum width 2
    yuy2_to_planar422_fn yuy2_to_planar422;    // minimum width 2
    convert_alpha_fn uyvy_to_bgra32;           // minimum width 1
    convert_fn rgb555_to_yuy2;                 // minimum width 2
    convert_fn bgra32_to_uyvy;                 // minimum width 1
    convert_fn bgr24_to_yuy2;                  // minimum width 2
    convert_fn rgb24_to_yuy2;                  // minimum width 1
};

const conversion_ops& conversion_ops_for(prim_kernel_set set);

}  // namespace img
