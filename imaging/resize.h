// Resizing a region of an image by independent horizontal and vertical factors.
//
// Each kernel set has the same entry points; they differ only in the row drivers and
// kernels that produce the pixels (imaging/rowfilters/). Callers reach one set's entries
// through resize_ops_for(choose_kernel_set()) or the slot table and never name a set,
// except tests and benchmarks.
#pragma once
#include <cstdint>

#include "imaging/cpu.h"
#include "imaging/prims.h"

namespace img {

// Interpolation codes.
constexpr int32_t RESIZE_NEAREST = 1;
constexpr int32_t RESIZE_LINEAR = 2;
constexpr int32_t RESIZE_CUBIC = 4;
constexpr int32_t RESIZE_SUPERSAMPLE = 8;
constexpr int32_t RESIZE_LANCZOS3 = 16;

// Sample types of resize_general.
constexpr int32_t RESIZE_U8 = 0;
constexpr int32_t RESIZE_U16 = 1;
constexpr int32_t RESIZE_F32 = 2;

// An 8-bit image: `src` is the image's first pixel, rows `src_step` bytes apart (negative for
// bottom-up images); `src_roi` the region to scale; `dst` the destination region's first
// pixel; `dst_size` the most it may receive. The factors are destination pixels per source
// pixel. The destination receives min(dst_size, trunc(factor x region + 1e-7)) columns and
// rows (at least one when the product reaches 0.5); a failure writes nothing. The
// interpolation is RESIZE_NEAREST, RESIZE_LINEAR or RESIZE_CUBIC; every other code, area
// averaging and Lanczos-3 included, is refused with PRIM_ERR_INTERPOLATION.
using resize_fn = prim_status (*)(const uint8_t* src, image_size src_size, int32_t src_step, image_rect src_roi,
                                  uint8_t* dst, int32_t dst_step, image_size dst_size, double x_factor,
                                  double y_factor, int32_t interpolation);

// The general form behind the entry points:
// - steps are in bytes; samples of `sample_type` (RESIZE_U8, RESIZE_U16, RESIZE_F32);
// - `x_shift` and `y_shift` move the first destination column and row off source position 0
//   (the entry points pass 0); positions are kept inside the image;
// - `channels_in_memory` samples per pixel (1, 3 or 4), of which `channels_processed` are
//   resized (equal, or 3 of 4: the fourth destination sample of every pixel is left as it
//   was);
// - `planar` non-zero: `src` and `dst` point to arrays of plane pointers, one plane per
//   channel (3 or 4, channels in memory equal to channels processed), all with the same
//   steps;
// - `interpolation`: RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC or RESIZE_LANCZOS3; every
//   other code is refused with PRIM_ERR_INTERPOLATION, and so is RESIZE_LANCZOS3 with a
//   non-zero `y_shift` (its windows are built from the region's first row).
// Sources narrower or lower than 8 pixels are resized cubically instead of by Lanczos-3,
// below 4 bilinearly, and below 2 by nearest neighbour. The first destination column and row
// map to source position 0 (plus the shift) for bilinear, cubic and Lanczos-3 interpolation,
// and to the centre of the first destination pixel, half a source step in, for nearest
// neighbour. Lanczos-3 windows reaching past the image repeat its edge rows and columns.
using resize_general_fn = prim_status (*)(const void* src, image_size src_size, int32_t src_step,
                                          image_rect src_roi, void* dst, int32_t dst_step, image_size dst_size,
                                          double x_factor, double y_factor, double x_shift, double y_shift,
                                          int32_t channels_in_memory, int32_t channels_processed,
                                          int32_t sample_type, int32_t planar, int32_t interpolation);

struct row_driver_table;

// One kernel set's resize entries: single 8-bit planes, 4-byte pixels, 3-byte pixels, and
// 4-byte pixels of which the fourth byte is kept.
struct resize_ops {
    const char* name;
    resize_fn resize_plane8;
    resize_fn resize_pixel32;
    resize_fn resize_pixel24;
    resize_fn resize_pixel32_keep4;
    resize_general_fn resize_general;
    const row_driver_table* rows;
};

const resize_ops& resize_ops_for(prim_kernel_set set);

}  // namespace img
