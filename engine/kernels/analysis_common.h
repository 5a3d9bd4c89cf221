// Helpers shared by the two sets' analysis kernels. Internal to engine/kernels.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tam {

// Bytes a line operation touches: whole 32-byte steps up to the first multiple of 32 at or
// beyond the length, at least one step.
inline int line_extent(int length)
{
    return length <= 32 ? 32 : (length + 31) & ~31;
}

// Frame line y of a macroblock whose fields start at `first` and `second` (lines -2, -1,
// 16 and 17 are the neighbours above and below).
template <class T>
inline T* frame_line(T* first, T* second, ptrdiff_t pitch, int y)
{
    return ((y & 1) ? second : first) + ptrdiff_t(y >> 1) * 2 * pitch;
}

inline uint8_t avg_byte(int a, int b)
{
    return uint8_t((a + b + 1) >> 1);
}

inline uint8_t clamp_byte(int v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The prefilter reads 8 samples beyond each end of the line. Both ends are mirrored
// without repeating the end sample, so a line never reads its neighbour in memory (which
// another worker may be filtering at the same time).
constexpr int prefilter_margin = 8;
constexpr int prefilter_max_samples = 4096;  // 12-bit picture widths

inline void prefilter_load(int16_t* y, const uint8_t* line, int samples)
{
    for (int n = 0; n < samples; ++n)
        y[prefilter_margin + n] = line[2 * n];
    for (int k = 1; k <= prefilter_margin; ++k) {
        y[prefilter_margin - k] = y[prefilter_margin + k];
        y[prefilter_margin + samples - 1 + k] = y[prefilter_margin + samples - 1 - k];
    }
}

}  // namespace tam
