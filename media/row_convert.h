// Row kernels of the frame fetchers: one row of decoded source pixels into packed 4:2:2
// (Y0 Cb Y1 Cr per pair of pixels).
//
// RGB sources are B, G, R bytes (a fourth, ignored byte for RGB32). Every output pair takes its
// luma from its two pixels and its chroma from the pair's first pixel alone, without averaging.
// The half-width kernels first average each pair of source pixels channel by channel (rounding
// up) and then convert the averaged pixels the same way. Two luminance levels: studio (16 to
// 235, chroma 16 to 240) and full range (0 to 255, chroma clamped).
//
// A kernel converts n source pixels into whole output pairs: n / 2 pairs at full width,
// n / 4 pairs at half width; a last odd pixel (or, halving, an odd pair) is left out. It never
// reads past the n source pixels nor writes past the pairs it makes.
#pragma once
#include <atomic>
#include <cstdint>

namespace media {

// Converts one row: destination, source, count of source pixels.
using row_kernel = void (*)(uint8_t* dst, const uint8_t* src, int32_t n);

void rgb32_to_yuy2_studio(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb32_to_yuy2_half_studio(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb24_to_yuy2_studio(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb24_to_yuy2_half_studio(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb32_to_yuy2_full(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb32_to_yuy2_half_full(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb24_to_yuy2_full(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb24_to_yuy2_half_full(uint8_t* dst, const uint8_t* src, int32_t n);
// n YUY2 pixels to n / 2: luma and chroma of neighbouring pixels (pairs) averaged, rounding up.
void yuy2_half_width_row(uint8_t* dst, const uint8_t* src, int32_t n);

// The same kernels with SSE2, eight output pixels a step (the scalar ones above are their
// oracle and finish the pixels that do not fill a step).
namespace sse2 {
void rgb32_to_yuy2_studio(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb32_to_yuy2_half_studio(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb24_to_yuy2_studio(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb24_to_yuy2_half_studio(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb32_to_yuy2_full(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb32_to_yuy2_half_full(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb24_to_yuy2_full(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb24_to_yuy2_half_full(uint8_t* dst, const uint8_t* src, int32_t n);
void yuy2_half_width_row(uint8_t* dst, const uint8_t* src, int32_t n);
}  // namespace sse2

// One kernel set's nine kernels.
struct row_kernel_set {
    const char* name;
    row_kernel rgb32_studio, rgb32_half_studio, rgb24_studio, rgb24_half_studio;
    row_kernel rgb32_full, rgb32_half_full, rgb24_full, rgb24_half_full;
    row_kernel yuy2_half_width;
};
// The scalar set, and the SSE2 set (the same bytes).
const row_kernel_set& row_kernels_scalar();
const row_kernel_set& row_kernels_sse2();

// The kernels a run uses: the RGB ones chosen by its luminance level before its first frame,
// and the YUY2 halving of the processor's set.
struct row_kernel_slots {
    std::atomic<row_kernel> rgb32_row{rgb32_to_yuy2_studio};
    std::atomic<row_kernel> rgb32_half_row{rgb32_to_yuy2_half_studio};
    std::atomic<row_kernel> rgb24_row{rgb24_to_yuy2_studio};
    std::atomic<row_kernel> rgb24_half_row{rgb24_to_yuy2_half_studio};
    std::atomic<row_kernel> yuy2_half_row{yuy2_half_width_row};
};
extern row_kernel_slots row_kernels;

// Luminance levels of a job.
constexpr int32_t lum_level_studio = 0;  // 16 to 235; any other value is full range

// Fills the slots from the processor's kernel set (SSE2 where the image primitives use an SSE
// set, else scalar): the studio kernels for level 0, else the full-range kernels.
void select_row_kernels(int32_t lum_level);
// The same from a given set (tests and benchmarks).
void select_row_kernels(int32_t lum_level, const row_kernel_set& set);

}  // namespace media
