// The row kernels of the colour conversions, for the operations' entries and their tests.
// Each converts one row of w pixels (w >= the operation's minimum width; the planar ones an
// even w >= 2) and checks nothing. The SSE2 kernels serve the SSE3 set too. An aligned kernel
// needs 16-byte aligned row addresses and writes the same bytes as its general twin.
#pragma once
#include <cstddef>
#include <cstdint>

namespace img::conv {

// Default set.
void yuy2_to_bgr24_default(const uint8_t* s, uint8_t* d, size_t w);
void uyvy_to_bgra32_default(const uint8_t* s, uint8_t* d, size_t w, uint8_t alpha);
void bgr24_to_yuy2_default(const uint8_t* s, uint8_t* d, size_t w);
void rgb555_to_yuy2_default(const uint8_t* s, uint8_t* d, size_t w);
void bgra32_to_uyvy_default(const uint8_t* s, uint8_t* d, size_t w);
void rgb24_to_yuy2_default(const uint8_t* s, uint8_t* d, size_t w);
void yuy2_to_planar422_default(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, size_t w);
void planar422_to_yuy2_default(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* d, size_t w);

// SSE2 set. The aligned uyvy_to_bgra32 and bgra32_to_uyvy kernels need both row addresses
// aligned; the aligned yuy2_to_planar422 kernel the source and the Y plane row, and w a
// multiple of 16. planar422_to_yuy2 chooses aligned access itself.
void yuy2_to_bgr24_sse2(const uint8_t* s, uint8_t* d, size_t w);
void uyvy_to_bgra32_sse2_aligned(const uint8_t* s, uint8_t* d, size_t w, uint8_t alpha);
void uyvy_to_bgra32_sse2_general(const uint8_t* s, uint8_t* d, size_t w, uint8_t alpha);
void bgr24_to_yuy2_sse2(const uint8_t* s, uint8_t* d, size_t w);
void rgb555_to_yuy2_sse2(const uint8_t* s, uint8_t* d, size_t w);
void bgra32_to_uyvy_sse2_aligned(const uint8_t* s, uint8_t* d, size_t w);
void bgra32_to_uyvy_sse2_general(const uint8_t* s, uint8_t* d, size_t w);
void rgb24_to_yuy2_sse2(const uint8_t* s, uint8_t* d, size_t w);
void yuy2_to_planar422_sse2_aligned(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, size_t w);
void yuy2_to_planar422_sse2_general(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, size_t w);
void planar422_to_yuy2_sse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* d, size_t w);

}  // namespace img::conv
