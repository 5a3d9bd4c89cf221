#include "engine/core/analysis.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace tam {

namespace {

inline uint8_t* frame_line(uint8_t* first, uint8_t* second, int pitch, int y)
{
    return ((y & 1) ? second : first) + ptrdiff_t(y >> 1) * 2 * pitch;
}

}  // namespace

void analyse_packed_picture(const analysis_ops& kernels, const analysis_geometry& geometry,
                            const analysis_settings& settings, bool progressive, uint8_t* first, uint8_t* second,
                            const mb_info* info, mb_stat* stat, uint8_t* coarse)
{
    const int length = geometry.line_bytes;
    const int pitch = geometry.pitch;
    const int threshold = settings.noise_threshold;
    const int columns = geometry.mb_cols;
    const int count = columns * geometry.mb_rows;
    int measured = 0;
    const auto measure_row = [&] {
        if (threshold > 0)
            (progressive ? kernels.denoise_analyse_mb_progressive : kernels.denoise_analyse_mb_interlaced)(
                stat + measured, info + measured, columns, first, second, pitch, coarse, threshold, threshold);
        else
            (progressive ? kernels.analyse_mb_progressive : kernels.analyse_mb_interlaced)(
                stat + measured, info + measured, columns, first, second, pitch, coarse);
        measured += columns;
    };

    for (int j = 0; j < geometry.height; j += 2) {
        // Field line j / 2 of each field (frame lines j and j + 1 when the fields interleave).
        uint8_t* a = first + ptrdiff_t(j) * pitch;
        uint8_t* b = second + ptrdiff_t(j) * pitch;
        // Both lines of a pair are treated alike: the top band includes the pair that starts
        // on blank_top, the bottom band every pair from blank_bottom on.
        if (settings.blank_fill != 0 && (j <= settings.blank_top || j >= settings.blank_bottom)) {
            kernels.line_fill(a, length, settings.blank_fill);
            kernels.line_fill(b, length, settings.blank_fill);
        } else {
            if (settings.prefilter_on) {
                kernels.prefilter_line(a, length, settings.prefilter_kernels);
                kernels.prefilter_line(b, length, settings.prefilter_kernels);
            }
            if (settings.chroma_clear) {
                kernels.line_clear_chroma(a, length);
                kernels.line_clear_chroma(b, length);
            }
        }
        // Row r reads lines up to 16r + 17 (the noise filter's lines below it), all of them
        // pre-processed once the pair at 16r + 20 is; measuring it now keeps them in the cache.
        if (j >= 20 && (j - 20) % 16 == 0 && measured < count)
            measure_row();
    }

    // Rows reaching below the picture: the missing lines repeat the last one.
    const int covered = 16 * geometry.mb_rows;
    if (geometry.height > 0 && covered > geometry.height) {
        const uint8_t* last = frame_line(first, second, pitch, geometry.height - 1);
        for (int y = geometry.height; y < covered; ++y)
            std::memcpy(frame_line(first, second, pitch, y), last, size_t(length));
    }
    while (measured < count)
        measure_row();
}

void analyse_dv_picture(const analysis_ops& kernels, bool progressive, const uint8_t* luma_first,
                        const uint8_t* luma_second, int luma_pitch, const mb_info* info, int mb_count, mb_stat* stat,
                        uint8_t* coarse)
{
    (progressive ? kernels.analyse_mb_dv_progressive : kernels.analyse_mb_dv_interlaced)(
        stat, info, mb_count, luma_first, luma_second, luma_pitch, coarse);
}

analysis_totals quantiser_multipliers(mb_stat* stat, int mb_count, float aq_strength, float inv_mb_count)
{
    analysis_totals totals{0.0f, 0, 0, 0.0f};
    const float e = aq_strength / 200.0f;
    float sum = 0.0f;
    for (int i = 0; i < mb_count; ++i) {
        mb_stat& s = stat[i];
        totals.luma_sum_f = float(totals.luma_sum_f + float(s.luma_sum));
        totals.luma_checksum += s.luma_sum;
        totals.activity_sum += s.activity;
        const float lm = float(std::log(double(s.luma_sum) + 2.0));
        const double x = double(s.activity) / double(lm) + 1.0;
        s.multiplier = float(double(lm) * std::pow(x, double(e)));
        sum = float(sum + s.multiplier);
    }
    totals.mean_mult = float(sum * inv_mb_count);
    return totals;
}

void display_timecode_step(uint32_t& timecode, int& field_carry, int fields, int frame_rate_code, bool drop_frame)
{
    // Nominal frames per second of frame-rate codes 1 to 8.
    static const int frame_counts[9] = {30, 24, 24, 25, 30, 30, 50, 60, 60};
    const int rate = frame_counts[frame_rate_code >= 1 && frame_rate_code <= 8 ? frame_rate_code : 0];
    int frames = int8_t(timecode), seconds = int8_t(timecode >> 8);
    int minutes = int8_t(timecode >> 16), hours = int8_t(timecode >> 24);
    for (int f = 0; f < fields; ++f) {
        if (++field_carry < 2)
            continue;
        field_carry = 0;
        if (++frames >= rate) {
            frames = 0;
            if (++seconds >= 60) {
                seconds = 0;
                if (++minutes >= 60) {
                    minutes = 0;
                    if (++hours >= 24)
                        hours = 0;
                }
            }
        }
        if (drop_frame && frame_rate_code == 4 && frames == 0 && seconds == 0 && minutes % 10 != 0)
            frames = 2;
    }
    timecode = uint32_t(uint8_t(hours)) << 24 | uint32_t(uint8_t(minutes)) << 16 | uint32_t(uint8_t(seconds)) << 8 |
               uint8_t(frames);
}

}  // namespace tam
