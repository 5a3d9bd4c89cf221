#include "app/frame_fetchers.h"

#include <algorithm>
#include <cstring>

#include "imaging/slots.h"
#include "media/frame_ring.h"
#include "media/perf_counters.h"
#include "media/row_convert.h"
#include "media/source_reader.h"

namespace {

enum class size_mode { full, half_width, half_height, half_both };

bool halves_width(size_mode m) { return m == size_mode::half_width || m == size_mode::half_both; }
bool halves_height(size_mode m) { return m == size_mode::half_height || m == size_mode::half_both; }

int32_t down16(int32_t v) { return v / 16 * 16; }

// What a fetcher knows of its decoded layout.
struct layout {
    int32_t format;
    int32_t bytes;   // a pixel
    bool bottom_up;  // picture row 0 is the last row in memory
    bool yuy2;
};
constexpr layout yuy2_layout{media::decode_yuy2, 2, false, true};
constexpr layout rgb32_bu_layout{media::decode_rgb32_bu, 4, true, false};
constexpr layout rgb32_td_layout{media::decode_rgb32_td, 4, false, false};
constexpr layout rgb24_bu_layout{media::decode_rgb24_bu, 3, true, false};
constexpr layout rgb24_td_layout{media::decode_rgb24_td, 3, false, false};

// The sizes of one fetch: the source picture w x h and the output W x H. The half sizes
// always place the source itself (the engine's picture is then half the source), whatever a
// resize setting says.
struct sizes {
    int32_t w, h, W, H;
};

sizes job_sizes(const encode_job* job, size_mode mode)
{
    const video_setting& v = job->video;
    sizes s{v.width, v.height, v.out_width, v.out_height};
    if (s.W <= 0 || s.H <= 0) {
        s.W = job->pre.resize_enable ? job->pre.resize_width : s.w;
        s.H = job->pre.resize_enable ? job->pre.resize_height : s.h;
    }
    if (mode != size_mode::full) {
        s.W = s.w;
        s.H = s.h;
    }
    return s;
}

media::blank_margins job_margins(const encode_job* job)
{
    return {job->pre.crop_top, job->pre.crop_left, job->pre.crop_right, job->pre.crop_bottom};
}

// Rows of a picture in a frame F pixels wide at 2F bytes a line: how many lines the frame's
// buffer holds, and where each converted row goes.
struct placement {
    int32_t frame_width;   // F
    int32_t top;           // frame line of picture row 0 (may be negative: those rows are cropped)
    int32_t placed_width;  // pixels the picture is centred by (w, or wh when halved)
    int32_t rows;          // picture rows taken
};

int32_t frame_lines(int32_t frame_width)
{
    return frame_width > 0 ? static_cast<int32_t>(media::frame_bytes / (2 * static_cast<size_t>(frame_width))) : 0;
}

// Converts `rows` picture rows, the first at `first_row` and each next `step` bytes on, into
// the frame. The picture is centred by its placed width on a whole pixel pair (rounded toward
// the frame's left edge when it is narrower, cropped evenly when wider); rows outside the
// frame are left out. `halve` converts two source pixels into one.
template <class Convert>
void place_rows(uint8_t* frame, const placement& p, const uint8_t* first_row, ptrdiff_t step, int32_t bytes,
                int32_t source_width, bool halve, Convert convert)
{
    const int32_t F = p.frame_width;
    const int32_t made = halve ? source_width / 2 : source_width;
    const int32_t offset = (F - p.placed_width) / 4 * 2;  // whole pairs, toward zero
    const int32_t skip = std::max(0, -offset);
    const int32_t at = std::max(0, offset);
    const int32_t count = std::min(made - skip, F - at) / 2 * 2;
    if (count <= 0)
        return;
    const int32_t lines = frame_lines(F);
    const int32_t source_skip = (halve ? 2 * skip : skip) * bytes;
    for (int32_t r = 0; r < p.rows; ++r) {
        const int32_t y = p.top + r;
        if (y < 0)
            continue;
        if (y >= lines)
            break;
        convert(frame + static_cast<ptrdiff_t>(y) * 2 * F + 2 * at, first_row + step * r + source_skip,
                halve ? 2 * count : count);
    }
}

void copy_yuy2(uint8_t* dst, const uint8_t* src, int32_t n) { std::memcpy(dst, src, 2 * static_cast<size_t>(n)); }

uint8_t* work_picture(encode_job* job) { return job->decode_buffer ? job->decode_buffer : media::decode_buffer; }

// Deinterlace (never in the half-height modes) and blanking of the source picture.
void prefilter(encode_job* job, uint8_t* picture, const layout& l, size_mode mode, int32_t w, int32_t h)
{
    const bool deinterlace = job->pre.deinterlace && !halves_height(mode);
    if (!deinterlace && !job->pre.crop_enable)
        return;
    const int64_t started = media::perf_tick();
    if (deinterlace)
        media::deinterlace_frame(picture, w, h, l.bytes);
    if (job->pre.crop_enable) {
        if (l.yuy2)
            media::blank_yuy2(picture, w, h, job_margins(job));
        else
            media::blank_rgb(picture, w, h, l.bytes, l.bottom_up, job_margins(job));
    }
    media::perf_add(media::perf_deinterlace_blanking, started);
}

int32_t not_prepared(char* errbuf)
{
    media::reader_error_copy(errbuf, "The picture work block is not laid out for this job.");
    return -1;
}

// The full-size YUY2 fetcher's four ways: resize into the frame; a 720-wide DVD picture read
// straight into its place; another DVD picture centred by copying; and a picture that is
// already the frame's width read straight into the frame. Anything else (a width off the
// 16-pixel grid, a picture taller than the frame) goes through the work buffer and is placed
// like the RGB pictures.
int32_t fetch_yuy2_full(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture)
{
    const sizes s = job_sizes(job, size_mode::full);
    const int32_t F = down16(s.W);
    const bool dvd = job->video.dvd != 0;
    media::CAV* reader = job->source.reader;

    if (job->pre.resize_enable) {
        if (!media::resize_buffers_ready(job_prefilter_setup(job, media::decode_yuy2)))
            return not_prepared(errbuf);
        uint8_t* buffer = work_picture(job);
        const int32_t r = reader->read_frame(errbuf, frame, buffer);
        if (r)
            return r;
        prefilter(job, buffer, yuy2_layout, size_mode::full, s.w, s.h);
        media::resize_yuy2(buffer, picture, 2 * F, F);
        media::perf_count_frame();
        return 0;
    }

    const int32_t top = (s.H - s.h) / 2;
    const int32_t lines = frame_lines(F);
    if (F == s.w && top >= 0 && top + s.h <= lines && (!dvd || F == media::frame_width)) {
        // Straight into the frame: rows at 2w bytes, which is the frame's own pitch here.
        uint8_t* at = picture + static_cast<ptrdiff_t>(top) * 2 * F;
        const int32_t r = reader->read_frame(errbuf, frame, at);
        if (r)
            return r;
        prefilter(job, at, yuy2_layout, size_mode::full, s.w, s.h);
        if (dvd)
            fill_borders(picture, s.H, s.h, 2 * F);
        media::perf_count_frame();
        return 0;
    }

    uint8_t* buffer = work_picture(job);
    const int32_t r = reader->read_frame(errbuf, frame, buffer);
    if (r)
        return r;
    prefilter(job, buffer, yuy2_layout, size_mode::full, s.w, s.h);
    const int64_t started = media::perf_tick();
    // A DVD picture keeps all its lines; others are taken in whole macroblock rows.
    const placement p{F, top, s.w, dvd ? s.h : down16(s.h)};
    place_rows(picture, p, buffer, 2 * s.w, 2, s.w, false, copy_yuy2);
    if (dvd)
        fill_borders(picture, s.H, s.h, 2 * F);
    media::perf_add(media::perf_rgb_to_yuy2, started);
    media::perf_count_frame();
    return 0;
}

template <const layout& L, size_mode M>
int32_t fetch(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture)
{
    if constexpr (L.yuy2 && M == size_mode::full) {
        return fetch_yuy2_full(job, errbuf, frame, picture);
    } else {
        const sizes s = job_sizes(job, M);
        const bool resize = M == size_mode::full && job->pre.resize_enable;
        if (resize && !media::resize_buffers_ready(job_prefilter_setup(job, L.format)))
            return not_prepared(errbuf);
        uint8_t* buffer = work_picture(job);
        const int32_t r = job->source.reader->read_frame(errbuf, frame, buffer);
        if (r)
            return r;
        prefilter(job, buffer, L, M, s.w, s.h);

        const int64_t started = media::perf_tick();
        const bool halve = halves_width(M);
        const int32_t F = halve ? down16(s.W / 2) : down16(s.W);
        auto convert = [&](uint8_t* d, const uint8_t* src, int32_t n) {
            if constexpr (L.yuy2) {
                if (halve)
                    media::row_kernels.yuy2_half_row.load()(d, src, n);
                else
                    copy_yuy2(d, src, n);
            } else {
                const media::row_kernel k =
                    L.bytes == 4 ? (halve ? media::row_kernels.rgb32_half_row : media::row_kernels.rgb32_row).load()
                                 : (halve ? media::row_kernels.rgb24_half_row : media::row_kernels.rgb24_row).load();
                k(d, src, n);
            }
        };

        if (resize) {
            // The resized W x H picture, same layout and row order, its top H16 rows and left
            // W16 pixels.
            const uint8_t* resized = L.bytes == 4 ? media::resize_rgb32(buffer) : media::resize_rgb24(buffer);
            const ptrdiff_t stride = ptrdiff_t{L.bytes} * s.W;
            const uint8_t* first = L.bottom_up ? resized + stride * (s.H - 1) : resized;
            const placement p{F, 0, F, down16(s.H)};
            place_rows(picture, p, first, L.bottom_up ? -stride : stride, L.bytes, s.W, false, convert);
        } else {
            const ptrdiff_t stride = ptrdiff_t{L.bytes} * s.w;
            const uint8_t* first = L.bottom_up ? buffer + stride * (s.h - 1) : buffer;
            const int32_t row_step = halves_height(M) ? 2 : 1;
            const int32_t top = halves_height(M) ? down16((s.H - s.h) / 2) / 2 : (s.H - s.h) / 2;
            const int32_t rows = halves_height(M) ? down16(s.h / 2) : down16(s.h);
            const int32_t placed = halve ? down16(s.w / 2) : s.w;
            const placement p{F, top, placed, rows};
            place_rows(picture, p, first, (L.bottom_up ? -stride : stride) * row_step, L.bytes, s.w, halve, convert);
            if (M == size_mode::full)
                fill_borders(picture, s.H, s.h, 2 * F);
        }
        media::perf_add(media::perf_rgb_to_yuy2, started);
        media::perf_count_frame();
        return 0;
    }
}

}  // namespace

#define TAM_FETCHERS(name, layout_value)                                                                       \
    int32_t fetch_##name(encode_job* j, char* e, int32_t f, uint8_t* p)                                        \
    {                                                                                                          \
        return fetch<layout_value, size_mode::full>(j, e, f, p);                                               \
    }                                                                                                          \
    int32_t fetch_##name##_half_width(encode_job* j, char* e, int32_t f, uint8_t* p)                           \
    {                                                                                                          \
        return fetch<layout_value, size_mode::half_width>(j, e, f, p);                                         \
    }                                                                                                          \
    int32_t fetch_##name##_half_height(encode_job* j, char* e, int32_t f, uint8_t* p)                          \
    {                                                                                                          \
        return fetch<layout_value, size_mode::half_height>(j, e, f, p);                                        \
    }                                                                                                          \
    int32_t fetch_##name##_half_both(encode_job* j, char* e, int32_t f, uint8_t* p)                            \
    {                                                                                                          \
        return fetch<layout_value, size_mode::half_both>(j, e, f, p);                                          \
    }

TAM_FETCHERS(yuy2, yuy2_layout)
TAM_FETCHERS(rgb32_bu, rgb32_bu_layout)
TAM_FETCHERS(rgb32_td, rgb32_td_layout)
TAM_FETCHERS(rgb24_bu, rgb24_bu_layout)
TAM_FETCHERS(rgb24_td, rgb24_td_layout)
#undef TAM_FETCHERS

const frame_fetcher_table frame_fetchers = {
    {fetch_yuy2, fetch_yuy2_half_width, fetch_yuy2_half_height, fetch_yuy2_half_both},
    {fetch_rgb32_bu, fetch_rgb32_bu_half_width, fetch_rgb32_bu_half_height, fetch_rgb32_bu_half_both},
    {fetch_rgb32_td, fetch_rgb32_td_half_width, fetch_rgb32_td_half_height, fetch_rgb32_td_half_both},
    {fetch_rgb24_bu, fetch_rgb24_bu_half_width, fetch_rgb24_bu_half_height, fetch_rgb24_bu_half_both},
    {fetch_rgb24_td, fetch_rgb24_td_half_width, fetch_rgb24_td_half_height, fetch_rgb24_td_half_both},
};

void fill_borders(uint8_t* frame, int32_t H, int32_t h, int32_t line_bytes)
{
    if (H <= h || line_bytes < 4)
        return;
    const int32_t top = (H - h) / 2;
    const int32_t lines = static_cast<int32_t>(media::frame_bytes / static_cast<size_t>(line_bytes));
    for (const int32_t first : {top - 2, top + h}) {
        for (int32_t y = std::max(first, 0); y < std::min(first + 2, lines); ++y)
            img::primitive_slots.fill_pixel32(media::black_yuy2, frame + static_cast<ptrdiff_t>(y) * line_bytes,
                                              line_bytes, {line_bytes / 4, 1});
    }
}

media::prefilter_setup job_prefilter_setup(const encode_job* job, int32_t decode_format)
{
    const bool halved = !job->video.dvd && (job->video.half_width || job->video.half_height);
    const sizes s = job_sizes(job, halved ? size_mode::half_width : size_mode::full);
    media::prefilter_setup setup{};
    setup.width = s.w;
    setup.height = s.h;
    setup.decode_format = decode_format;
    setup.deinterlace = job->pre.deinterlace;
    setup.blank = job->pre.crop_enable;
    setup.margins = job_margins(job);
    setup.resize = job->pre.resize_enable && !halved;
    setup.out_width = s.W;
    setup.out_height = s.H;
    setup.resize_intplt = job->pre.resize_intplt;
    setup.progressive = job->video.progressive;
    return setup;
}

int32_t job_fetch_prepare(encode_job* job, int32_t decode_format, char* errbuf)
{
    media::select_row_kernels(job->video.lum_level);
    const media::prefilter_setup setup = job_prefilter_setup(job, decode_format);
    if (!setup.resize) {
        media::resize_buffers_free();
        return media::prefilter_check(setup, errbuf, media::reader_error_room);
    }
    return media::resize_buffers_alloc(setup, errbuf, media::reader_error_room);
}

void job_fetch_release() { media::resize_buffers_free(); }
