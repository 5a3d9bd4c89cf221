// Row drivers and row kernels of the resize: the table layout, the calling contract between
// resize_general and the drivers, and each kernel set's drivers and kernels by name.
//
// A driver walks the destination rows from top to bottom; the nearest drivers copy samples,
// the others filter each source row they need horizontally into a work row, keep filtered
// rows in a small ring so that each source row is filtered once, and blend the ring's rows
// vertically into each destination row.
//
// Contract (resize_general guarantees it; drivers and kernels check nothing):
// - steps, offsets and pixel steps count samples of the driver's type, not bytes; steps may
//   be negative (bottom-up images) or zero;
// - row offsets are k x source step, column offsets k x channels in memory (k alone for one
//   channel), relative to the region's first sample; every window a group reads around an
//   offset lies inside the source image; row offsets never run against the source step;
// - bilinear 8/16-bit: Q14 row weights (uint16, the lower row's share) and Q14 column pairs
//   (left, right) summing to 16384, 16-bit work rows; float: float shares and float rows;
// - cubic: float positions t of the row (column) relative to the window's second sample,
//   float work rows;
// - Lanczos-3: offsets of the window centre k itself (no move at the edges), six coefficients
//   per row and per column for the taps k - 2 .. k + 3, six float work rows; the drivers
//   replace taps outside the image by its edge rows and columns from the region's origin and
//   the extent to the image's right and bottom edges, and rely on a first row offset of 0;
// - tables and work rows are separate 32-byte aligned blocks; work rows hold width + 4
//   elements for one channel, 3 x width + 12 for three channels, 4 x width + 16 for four;
// - channels in memory and channels processed differ only for four-sample pixels of which
//   three are resized: the fourth destination sample of every pixel is then left as it was.
#pragma once
#include <cstddef>
#include <cstdint>

#include "imaging/cpu.h"
#include "imaging/prims.h"

namespace img {

// Sample groups of the table: entry = group x 3 + sample type (0 u8, 1 u16, 2 f32).
namespace row_group {
constexpr int nearest_c3 = 0;
constexpr int nearest_c1 = 1;
constexpr int nearest_c4 = 2;
constexpr int linear = 3;
constexpr int linear_c1 = 4;
constexpr int cubic = 5;
constexpr int cubic_c1 = 6;
constexpr int lanczos3 = 7;
constexpr int lanczos3_c1 = 8;
constexpr int lanczos3_inner = 9;
constexpr int lanczos3_inner_c1 = 10;
}  // namespace row_group

// (source at the region's origin, destination, destination step, width, height, row offsets,
// column offsets, channels in memory: the pixel step of the three-channel drivers)
using nearest_driver = void (*)(const void* src, void* dst, int32_t dst_step, int32_t width, int32_t height,
                                const int32_t* row_offsets, const int32_t* col_offsets, int32_t channels);
// The first eight arguments of the filtering groups, then the group's tables and work rows.
using linear_driver = void (*)(const void* src, void* dst, int32_t src_step, int32_t dst_step, int32_t width,
                               int32_t height, const int32_t* row_offsets, const int32_t* col_offsets,
                               const void* row_weights, const void* col_weights, void* work0, void* work1,
                               int32_t channels_in_memory, int32_t channels_processed);
using cubic_driver = void (*)(const void* src, void* dst, int32_t src_step, int32_t dst_step, int32_t width,
                              int32_t height, const int32_t* row_offsets, const int32_t* col_offsets,
                              const float* row_t, const float* col_t, float* work0, float* work1, float* work2,
                              float* work3, int32_t channels_in_memory, int32_t channels_processed);
// The Lanczos-3 groups: six coefficients per row and column, six work rows, then the region's
// origin, the extent available to the image's right and bottom edges and the enlargement flag.
using lanczos3_c1_driver = void (*)(const void* src, void* dst, int32_t src_step, int32_t dst_step, int32_t width,
                                    int32_t height, const int32_t* row_offsets, const int32_t* col_offsets,
                                    const float* row_coefs, const float* col_coefs, float* work0, float* work1,
                                    float* work2, float* work3, float* work4, float* work5, int32_t roi_x,
                                    int32_t roi_y, int32_t avail_width, int32_t avail_height, int32_t enlarging);
using lanczos3_driver = void (*)(const void* src, void* dst, int32_t src_step, int32_t dst_step, int32_t width,
                                 int32_t height, const int32_t* row_offsets, const int32_t* col_offsets,
                                 const float* row_coefs, const float* col_coefs, float* work0, float* work1,
                                 float* work2, float* work3, float* work4, float* work5, int32_t roi_x,
                                 int32_t roi_y, int32_t avail_width, int32_t avail_height, int32_t enlarging,
                                 int32_t channels_in_memory, int32_t channels_processed);
using lanczos3_inner_c1_driver = void (*)(const void* src, void* dst, int32_t src_step, int32_t dst_step,
                                          int32_t width, int32_t height, const int32_t* row_offsets,
                                          const int32_t* col_offsets, const float* row_coefs,
                                          const float* col_coefs, float* work0, float* work1, float* work2,
                                          float* work3, float* work4, float* work5);
using lanczos3_inner_driver = void (*)(const void* src, void* dst, int32_t src_step, int32_t dst_step,
                                       int32_t width, int32_t height, const int32_t* row_offsets,
                                       const int32_t* col_offsets, const float* row_coefs, const float* col_coefs,
                                       float* work0, float* work1, float* work2, float* work3, float* work4,
                                       float* work5, int32_t channels_in_memory, int32_t channels_processed);

// 33 driver pointers in entry order; resize_general refuses an interpolation whose entry is
// null (a table under test may leave entries empty).
struct row_driver_table {
    nearest_driver nearest[9];                       // entries 0-8
    linear_driver linear[6];                         // 9-14
    cubic_driver cubic[6];                           // 15-20
    lanczos3_driver lanczos3[3];                     // 21-23
    lanczos3_c1_driver lanczos3_c1[3];               // 24-26
    lanczos3_inner_driver lanczos3_inner[3];         // 27-29
    lanczos3_inner_c1_driver lanczos3_inner_c1[3];   // 30-32
};
static_assert(sizeof(row_driver_table) == 33 * sizeof(void*));
static_assert(offsetof(row_driver_table, linear) == 9 * sizeof(void*));
static_assert(offsetof(row_driver_table, cubic) == 15 * sizeof(void*));
static_assert(offsetof(row_driver_table, lanczos3_inner_c1) == 30 * sizeof(void*));

// Entry e of a table as an untyped pointer (null when empty).
const void* row_driver_entry(const row_driver_table& table, int entry);

// The Lanczos-3 kernel 3 sin(pi x) sin(pi x / 3) / (pi x)^2 at x = 0, 0.01, .. 3.00 (301
// floats; 1 at 0, 0 at 3).
constexpr int lanczos3_table_size = 301;
const float* lanczos3_table();
// For each of `count` fractions f, six weights of the taps at distances (k - 2) - f, k = 0 to
// 5, interpolated linearly in the table and divided by their sum.
void lanczos3_coeffs(const float* fractions, int32_t count, float* coefficients);

extern const row_driver_table row_driver_table_default;
extern const row_driver_table row_driver_table_sse2;
extern const row_driver_table row_driver_table_sse3;
// The x87 kernel set: a fourth build that no dispatcher chooses (imaging/rowfilters/x87/);
// a caller reaches it through resize_general_over.
extern const row_driver_table row_driver_table_x87;

// resize_general over a given driver table, allocating through a kernel set's aligned
// allocator: each set's resize_general is this with its own table (tests pass a recording one).
prim_status resize_general_over(const row_driver_table& rows, prim_kernel_set alloc_set, const void* src,
                                image_size src_size, int32_t src_step, image_rect src_roi, void* dst,
                                int32_t dst_step, image_size dst_size, double x_factor, double y_factor,
                                double x_shift, double y_shift, int32_t channels_in_memory,
                                int32_t channels_processed, int32_t sample_type, int32_t planar,
                                int32_t interpolation);

// The column-sum accumulators of one kernel set's area-averaging resize: (first source row,
// row step in bytes, width in pixels, row count, column-sum row) and, for three channels,
// the pixel step (3 or 4). The sums of 8- and 16-bit samples are 32-bit integers that wrap.
struct colsum_table {
    void (*u8_c1)(const uint8_t*, int32_t, int32_t, int32_t, int32_t*);
    void (*u8_c3)(const uint8_t*, int32_t, int32_t, int32_t, int32_t*, int32_t);
    void (*u8_c4)(const uint8_t*, int32_t, int32_t, int32_t, int32_t*);
    void (*u16_c1)(const uint16_t*, int32_t, int32_t, int32_t, int32_t*);
    void (*u16_c3)(const uint16_t*, int32_t, int32_t, int32_t, int32_t*, int32_t);
    void (*u16_c4)(const uint16_t*, int32_t, int32_t, int32_t, int32_t*);
    void (*f32_c1)(const float*, int32_t, int32_t, int32_t, float*);
    void (*f32_c3)(const float*, int32_t, int32_t, int32_t, float*, int32_t);
    void (*f32_c4)(const float*, int32_t, int32_t, int32_t, float*);
};
extern const colsum_table colsum_table_default;
extern const colsum_table colsum_table_sse2;
extern const colsum_table colsum_table_sse3;
const colsum_table& colsum_table_for(prim_kernel_set set);

// The area-averaging resize of resize_general: the region (at `src`, already clipped) of
// `avail` pixels to the image's right and bottom edges, into width x height destination
// pixels, both factors at most 1. Allocates through `set`'s aligned allocator and uses its
// column sums; PRIM_ERR_NO_MEMORY leaves the destination as it was.
prim_status resize_supersample(prim_kernel_set set, const void* src, int32_t src_step, image_size avail,
                               void* dst, int32_t dst_step, image_size dst_size, double x_factor, double y_factor,
                               int32_t channels_in_memory, int32_t channels_processed, int32_t sample_type);

// Each kernel set's drivers and kernels under the same names.
namespace rowfilters::default_set {
#include "imaging/rowfilters/set_names.inc"
#include "imaging/rowfilters/colsum_names.inc"
}
namespace rowfilters::sse2 {
#include "imaging/rowfilters/set_names.inc"
#include "imaging/rowfilters/colsum_names.inc"
}
namespace rowfilters::sse3 {
#include "imaging/rowfilters/set_names.inc"
#include "imaging/rowfilters/colsum_names.inc"
}
namespace rowfilters::x87 {
#include "imaging/rowfilters/set_names.inc"
// count 4-byte units copied with plain integer moves; PRIM_ERR_NULL_PTR or PRIM_ERR_SIZE (a
// count below 1) copy nothing.
prim_status copy_u32(const void* src, void* dst, int32_t count);
}

}  // namespace img
