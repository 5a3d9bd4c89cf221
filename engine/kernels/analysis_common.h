// Helpers shared by the two sets' analysis kernels. Internal to engine/kernels.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/kernels/kernel_set.h"
#include "engine/kernels/lanes.h"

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

// The prefilter reads 8 samples beyond each end of the line. Both ends are mirrored
// without repeating the end sample, so a line never reads its neighbour in memory (which
// another worker may be filtering at the same time).
constexpr int prefilter_margin = 8;
constexpr int prefilter_max_samples = 4096;  // 12-bit picture widths

// Luma samples of a line the prefilter processes; the engine's pictures are far narrower
// than the bound, which only keeps the window inside its buffer.
inline int prefilter_samples(int length)
{
    const int samples = line_extent(length) / 2;
    return samples < prefilter_max_samples ? samples : prefilter_max_samples;
}

inline void prefilter_load(int16_t* y, const uint8_t* line, int samples)
{
    for (int n = 0; n < samples; ++n)
        y[prefilter_margin + n] = line[2 * n];
    for (int k = 1; k <= prefilter_margin; ++k) {
        y[prefilter_margin - k] = y[prefilter_margin + k];
        y[prefilter_margin + samples - 1 + k] = y[prefilter_margin + samples - 1 - k];
    }
}


// The macroblock kernels of one set from its per-macroblock steps. `Impl` provides:
// `sums` (the 16 x 4 group sums of a macroblock), `packed_sums` and `planar_sums` (from the
// source lines), `denoise_sums` (noise filter in place, then the sums of the filtered lines),
// `finish<field_rows>` (coarse rows, luma sum and activity), `prefetch` (the next
// macroblock's lines) and the three line operations `fill`, `clear_chroma`, `prefilter`.
template <class Impl>
struct analysis_family {
    using sums = typename Impl::sums;

    template <bool field_rows>
    static void analyse(mb_stat* stat, const mb_info* info, int count, const uint8_t* first, const uint8_t* second,
                        int pitch, uint8_t* coarse)
    {
        for (int i = 0; i < count; ++i) {
            if (i + 1 < count)
                Impl::prefetch(first + info[i + 1].src_offset, second + info[i + 1].src_offset, pitch);
            sums s;
            Impl::packed_sums(s, first + info[i].src_offset, second + info[i].src_offset, pitch);
            Impl::template finish<field_rows>(stat[i], coarse + info[i].coarse_offset, s);
        }
    }

    template <bool field_rows>
    static void denoise_analyse(mb_stat* stat, const mb_info* info, int count, uint8_t* first, uint8_t* second,
                                int pitch, uint8_t* coarse, int luma_threshold, int chroma_threshold)
    {
        for (int i = 0; i < count; ++i) {
            if (i + 1 < count)
                Impl::prefetch(first + info[i + 1].src_offset, second + info[i + 1].src_offset, pitch);
            sums s;
            Impl::denoise_sums(s, first + info[i].src_offset, second + info[i].src_offset, pitch, luma_threshold,
                               chroma_threshold);
            Impl::template finish<field_rows>(stat[i], coarse + info[i].coarse_offset, s);
        }
    }

    template <bool field_rows>
    static void analyse_dv(mb_stat* stat, const mb_info* info, int count, const uint8_t* first,
                           const uint8_t* second, int pitch, uint8_t* coarse)
    {
        for (int i = 0; i < count; ++i) {
            if (i + 1 < count)
                Impl::prefetch(first + info[i + 1].dv_luma_offset, second + info[i + 1].dv_luma_offset, pitch);
            sums s;
            Impl::planar_sums(s, first + info[i].dv_luma_offset, second + info[i].dv_luma_offset, pitch);
            Impl::template finish<field_rows>(stat[i], coarse + info[i].coarse_offset, s);
        }
    }

    static constexpr analysis_ops ops = {
        Impl::fill,
        Impl::clear_chroma,
        Impl::prefilter,
        analyse<true>,
        analyse<false>,
        denoise_analyse<true>,
        denoise_analyse<false>,
        analyse_dv<true>,
        analyse_dv<false>,
    };
};

}  // namespace tam
