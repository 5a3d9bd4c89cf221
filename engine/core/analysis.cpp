#include "engine/core/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

#include "engine/coder/coder.h"
#include "engine/core/engine.h"
#include "engine/core/input_stage.h"
#include "engine/core/params.h"
#include "engine/core/picture.h"
#include "engine/core/settings.h"
#include "engine/core/tables.h"

namespace tam {

namespace {

inline uint8_t* frame_line(uint8_t* first, uint8_t* second, int pitch, int y)
{
    return ((y & 1) ? second : first) + ptrdiff_t(y >> 1) * 2 * pitch;
}

constexpr int max_mb_columns = max_picture_width / 16;

}  // namespace

const uint8_t* analyse_packed_picture(const analysis_ops& kernels, const analysis_geometry& geometry,
                                      const analysis_settings& settings, bool progressive, uint8_t* first,
                                      uint8_t* second, const mb_info* info, mb_stat* stat, uint8_t* coarse,
                                      uint8_t* edge)
{
    const int length = geometry.line_bytes;
    const int pitch = geometry.pitch;
    const int height = geometry.height;
    const int threshold = settings.noise_threshold;
    const int columns = geometry.mb_cols;
    const int count = columns * geometry.mb_rows;
    // Lines the kernel reads beyond a row's sixteen: the noise filter's two on either side.
    const int reach = threshold > 0 ? 2 : 0;
    uint8_t* const window = edge + 2 * size_t(length);  // line 0 of the row measured in `edge`
    uint8_t* const last = edge + size_t(analysis_window_lines) * size_t(length);
    const uint8_t* below = nullptr;
    mb_info row_info[max_mb_columns];
    int measured = 0;

    const auto run_kernel = [&](const mb_info* row, int n, uint8_t* a, uint8_t* b, int p) {
        if (threshold > 0)
            (progressive ? kernels.denoise_analyse_mb_progressive : kernels.denoise_analyse_mb_interlaced)(
                stat + measured, row, n, a, b, p, coarse, threshold, threshold);
        else
            (progressive ? kernels.analyse_mb_progressive : kernels.analyse_mb_interlaced)(stat + measured, row, n,
                                                                                          a, b, p, coarse);
    };
    const auto measure_row = [&] {
        const int top = 16 * (measured / columns);
        if (top - reach >= 0 && top + 16 + reach <= height) {
            run_kernel(info + measured, columns, first, second, pitch);
        } else {
            for (int k = -2; k < analysis_window_lines - 2; ++k) {
                const int y = top + k;
                const uint8_t* from = y < 0        ? frame_line(first, second, pitch, y + 2)
                                      : y < height ? frame_line(first, second, pitch, y)
                                                   : last;
                std::memcpy(window + ptrdiff_t(k) * length, from, size_t(length));
            }
            // The row's macroblocks with their places in the window (pictures are at most
            // max_mb_columns wide).
            const int n = std::min(columns, max_mb_columns);
            for (int c = 0; c < n; ++c) {
                row_info[c] = info[measured + c];
                row_info[c].src_offset = info[measured + c].src_offset - info[measured].src_offset;
            }
            run_kernel(row_info, n, window, window + length, length);
            // The coder fetches the picture's own lines from the source.
            if (threshold > 0)
                for (int y = std::max(top, 0); y < std::min(top + 16, height); ++y)
                    std::memcpy(frame_line(first, second, pitch, y), window + ptrdiff_t(y - top) * length,
                                size_t(length));
            if (top + 16 > height)
                below = window;
        }
        measured += columns;
    };

    for (int j = 0; j < height; j += 2) {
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
        // Such a row never reaches below the picture.
        if (j >= 20 && (j - 20) % 16 == 0 && measured < count)
            measure_row();
    }

    // The rows left reach the last line, and those below the picture repeat it as it stands
    // now, before the noise filter of the rows above has changed it.
    if (height > 0)
        std::memcpy(last, frame_line(first, second, pitch, height - 1), size_t(length));
    while (measured < count)
        measure_row();
    return below;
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

// ---- The picture analysis stage ------------------------------------------------------------

namespace {

// A pass's black picture of one progressive flag: both fields read the same lines, laid out in
// the source's pitch, with its own lines for the rows that reach outside the picture; measured
// once at set-up, read-only while the pass runs.
struct black_picture {
    std::unique_ptr<uint8_t[]> frame;
    size_t bytes = 0;
    uint8_t* first_line = nullptr;
    std::unique_ptr<uint8_t[]> edge = std::make_unique<uint8_t[]>(edge_lines_bytes);
    const uint8_t* below_row = nullptr;
    std::unique_ptr<mb_stat[]> stat = std::make_unique<mb_stat[]>(mb_stat_entries);
    std::unique_ptr<uint8_t[]> coarse = std::make_unique<uint8_t[]>(coarse_bytes);
    analysis_totals totals{};
};
black_picture black_pictures[2];

analysis_settings settings_of(const settings_record& s)
{
    return {s.prefilter_on, s.prefilter_kernels, s.blank_fill,     s.blank_top,
            s.blank_bottom, s.chroma_clear,      s.noise_threshold};
}

// Pre-processing, macroblock measures and multipliers of one picture whose eight field planes
// are given, rows reaching outside the picture measured in `edge` (*below_row: the row below
// the picture there, or null). A DV source is measured from its planar luma, when the host
// supplies it.
analysis_totals measure(const settings_record& s, bool progressive, uint8_t* const planes[8], mb_stat* stat,
                        uint8_t* coarse, uint8_t* edge, const uint8_t** below_row)
{
    static_assert(analysis_edge_bytes(2 * max_picture_width) <= edge_lines_bytes);
    *below_row = nullptr;
    const analysis_ops& k = dsp().kernels->analysis;
    const picture_geometry& geometry = tables().geometry;
    const mb_info* const mb_infos = tables().mb_infos;
    if (engine_params().ve_dv_source && planes[2])
        analyse_dv_picture(k, progressive, planes[2], planes[3], geometry.dv_luma_pitch, mb_infos, geometry.mb_count,
                           stat, coarse);
    else
        *below_row = analyse_packed_picture(k,
                                            {geometry.line_bytes, geometry.src_pitch, geometry.height,
                                             geometry.mb_cols, geometry.mb_rows},
                                            settings_of(s), progressive, planes[0], planes[1], mb_infos, stat,
                                            coarse, edge);
    return quantiser_multipliers(stat, geometry.mb_count, s.aq_strength, geometry.inv_mb_count);
}

const black_picture* black_of(const picture_info& pic)
{
    for (const black_picture& b : black_pictures)
        if (b.first_line && pic.field_planes[0] == b.first_line)
            return &b;
    return nullptr;
}

}  // namespace

void black_pictures_prepare()
{
    const picture_geometry& geometry = tables().geometry;
    const int pitch = geometry.src_pitch;
    const int rows = 16 * geometry.mb_rows;
    // The picture's lines with a few to spare; the DV kernels read 16 x 768-byte rows per
    // macroblock row instead.
    const size_t bytes = std::max(size_t(pitch) * size_t(rows + 6), size_t(768) * size_t(rows + 6));
    for (int progressive = 0; progressive < 2; ++progressive) {
        black_picture& b = black_pictures[progressive];
        if (b.bytes < bytes) {
            b.frame = std::make_unique<uint8_t[]>(bytes);
            b.bytes = bytes;
        }
        static constexpr uint8_t black[4] = {16, 128, 16, 128};
        for (size_t row = 0; row * size_t(pitch) < b.bytes; ++row) {
            uint8_t* line = b.frame.get() + row * size_t(pitch);
            const size_t n = std::min(size_t(pitch), b.bytes - row * size_t(pitch));
            for (size_t i = 0; i < n; ++i)
                line[i] = black[i & 3];
        }
        b.first_line = b.frame.get() + 2 * size_t(pitch);
        // The border of every coarse picture is the same pattern; the measures rewrite the rest.
        std::memcpy(b.coarse.get(), picture_infos[0]->coarse_picture, coarse_bytes);
        uint8_t* planes[8];
        for (uint8_t*& plane : planes)
            plane = b.first_line;
        b.totals = measure(settings_records[0], progressive != 0, planes, b.stat.get(), b.coarse.get(), b.edge.get(),
                           &b.below_row);
    }
}

picture_info* picture_analysis_begin(input_picture& in)
{
    const tam_params& p = engine_params();
    if (p.ve_mpeg1)
        in.progressive = 1;
    if (!in.first_line || !in.settings || in.settings->black) {
        uint8_t* const line = black_pictures[in.progressive ? 1 : 0].first_line;
        in.first_line = in.second_line = line;
        for (uint8_t*& plane : in.dv)
            plane = line;
        in.settings = &settings_records[0];
    }

    picture_info& pic = *picture_infos[in.number % picture_slots];
    for (motion_record* m : {&pic.fwd_motion, &pic.bwd_motion})
        m->f_code_h = m->f_code_v = -1;
    pic.number = in.number;
    pic.field_number = in.first_field;
    pic.src_tc = in.tc;
    pic.src_flags = in.flags;
    pic.top_first = in.top_first;
    pic.repeat_first = in.repeat_first;
    pic.settings = in.settings;
    pic.mark_a = pic.mark_b = in.settings->mark ? 1 : 0;
    pic.progressive = pic.progressive_coded = in.progressive;
    uint8_t* const planes[8] = {in.first_line, in.second_line, in.dv[0], in.dv[3],
                                in.dv[1],      in.dv[4],       in.dv[2], in.dv[5]};
    std::memcpy(pic.field_planes, planes, sizeof planes);
    pic.noise = tables().noise_table[in.number % 256];

    pic.count_tc = display_timecode.timecode;
    display_timecode_step(display_timecode.timecode, display_timecode.field_carry, in.repeat_first ? 3 : 2,
                          p.ve_frame_rate_code, p.ve_drop_frame != 0);
    return &pic;
}

void picture_analysis_measure(picture_info& pic)
{
    analysis_totals totals;
    if (const black_picture* b = black_of(pic)) {
        std::memcpy(pic.mb_stat, b->stat.get(), size_t(tables().geometry.mb_count) * sizeof(mb_stat));
        std::memcpy(pic.coarse_picture, b->coarse.get(), coarse_bytes);
        totals = b->totals;
        pic.below_row = b->below_row;
    } else {
        totals = measure(*pic.settings, pic.progressive != 0, pic.field_planes, pic.mb_stat, pic.coarse_picture,
                         pic.edge_lines, &pic.below_row);
    }
    pic.mean_mult = pic.mean_mult_copy = totals.mean_mult;
    pic.luma_sum_f = totals.luma_sum_f;
    pic.luma_checksum = totals.luma_checksum;
    pic.activity_sum = totals.activity_sum;

    pic.prev_search_cost = -1;
    pic.inter_cost_sum = -1;
    for (motion_record* m : {&pic.prev_motion, &pic.fwd_motion, &pic.aux_motion, &pic.bwd_motion})
        m->block_count = -1;
}

void picture_analysis(input_picture& in)
{
    picture_analysis_measure(*picture_analysis_begin(in));
}

}  // namespace tam
