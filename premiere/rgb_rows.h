// RGB32 to packed 4:2:2 row conversions of the plug-in's frame capture: four-byte B, G, R, x
// pixels into Y0 Cb Y1 Cr pairs, the luma of each pixel and the chroma of the pair's first
// pixel. Studio kernels give luminance 16..235, full-range kernels 0..255. The half-width
// kernels average each pair of source pixels first and write n / 2 pixels. Each writes
// exactly its output pixels and reads exactly its n source pixels.
#pragma once
#include <cstdint>

namespace prem {

using rgb_row_fn = void (*)(uint8_t* dst, const uint8_t* src, int32_t n);

void rgb32_to_yuy2_studio(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb32_to_yuy2_half_studio(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb32_to_yuy2_full(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb32_to_yuy2_half_full(uint8_t* dst, const uint8_t* src, int32_t n);

}  // namespace prem
