#include "media/prefilters.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/slots.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/perf_counters.h"
#include "media/source_reader.h"

namespace media {

namespace {

constexpr int32_t plane_align = 128;  // every plane row starts on 128 bytes
constexpr int32_t most_out_width = frame_width;
constexpr int32_t most_out_height = frame_height;

int32_t round_up(int32_t v, int32_t m) { return (v + m - 1) / m * m; }

// One picture's planes in the block: luma and two chroma planes for YUY2 (frame-wise at
// full height, field-wise as two half-height sets), two field buffers for RGB.
struct plane_set {
    int32_t width = 0;          // luma samples (pixels) a row
    int32_t height = 0;
    int32_t luma_stride = 0;    // width rounded up
    int32_t chroma_stride = 0;  // width / 2 rounded up
    int32_t field_stride = 0;   // 4 x width rounded up, for RGB fields
    uint8_t* frame_planes[3] = {};  // Y, Cb, Cr of the whole picture
    uint8_t* field_planes[6] = {};  // Y0, Y1, Cb0, Cb1, Cr0, Cr1
    uint8_t* rgb_fields[2] = {};
    size_t bytes = 0;

    void measure(int32_t w, int32_t h)
    {
        width = w;
        height = h;
        luma_stride = round_up(w, plane_align);
        chroma_stride = round_up(w / 2, plane_align);
        field_stride = round_up(4 * w, plane_align);
        const size_t planes = (size_t{static_cast<uint32_t>(luma_stride)} + 2u * chroma_stride) * h;
        const size_t fields = 2u * field_stride * static_cast<size_t>(h / 2);
        bytes = round_up(static_cast<int32_t>(std::max(planes, fields)), plane_align);
    }
    void place(uint8_t* at)
    {
        const int32_t h = height, h2 = height / 2;
        frame_planes[0] = at;
        frame_planes[1] = at + size_t{static_cast<uint32_t>(luma_stride)} * h;
        frame_planes[2] = frame_planes[1] + size_t{static_cast<uint32_t>(chroma_stride)} * h;
        field_planes[0] = at;
        field_planes[1] = at + size_t{static_cast<uint32_t>(luma_stride)} * h2;
        field_planes[2] = field_planes[1] + size_t{static_cast<uint32_t>(luma_stride)} * h2;
        field_planes[3] = field_planes[2] + size_t{static_cast<uint32_t>(chroma_stride)} * h2;
        field_planes[4] = field_planes[3] + size_t{static_cast<uint32_t>(chroma_stride)} * h2;
        field_planes[5] = field_planes[4] + size_t{static_cast<uint32_t>(chroma_stride)} * h2;
        rgb_fields[0] = at;
        rgb_fields[1] = at + size_t{static_cast<uint32_t>(field_stride)} * h2;
    }
};

// The run's work block: source planes, destination planes and the RGB result, one after the
// other, zero-filled when allocated.
struct resize_work {
    uint8_t* block = nullptr;
    prefilter_setup setup{};
    plane_set source;
    plane_set destination;
    uint8_t* result = nullptr;  // W x H RGB pixels, rows of 4W or 3W bytes
    double x_factor = 0;
    double y_factor = 0;
    int32_t interp = 0;
};
resize_work work;

// The deinterlace's copy of the picture's unfiltered lines.
std::vector<uint8_t> line_copy;

uint8_t* row(uint8_t* base, int32_t stride, int32_t y) { return base + static_cast<ptrdiff_t>(stride) * y; }
const uint8_t* row(const uint8_t* base, int32_t stride, int32_t y)
{
    return base + static_cast<ptrdiff_t>(stride) * y;
}

void fill_black_yuy2(uint8_t* p, int32_t pixels)
{
    for (int32_t k = 0; k + 1 < pixels; k += 2, p += 4)
        std::memcpy(p, black_yuy2, 4);
}

const uint8_t* resize_rgb(const uint8_t* picture, int32_t bytes)
{
    const int64_t started = perf_tick();
    const resize_work& r = work;
    const int32_t w = r.setup.width, h = r.setup.height, W = r.setup.out_width, H = r.setup.out_height;
    const img::resize_fn resize = bytes == 4 ? img::primitive_slots.resize_pixel32 : img::primitive_slots.resize_pixel24;
    if (r.setup.progressive) {
        resize(picture, {w, h}, bytes * w, {0, 0, w, h}, r.result, bytes * W, {W, H}, r.x_factor, r.y_factor, r.interp);
    } else {
        const plane_set& s = r.source;
        const plane_set& d = r.destination;
        split_fields(s.rgb_fields[0], s.rgb_fields[1], picture, s.field_stride, bytes * w, h / 2);
        for (int f = 0; f < 2; ++f)
            resize(s.rgb_fields[f], {w, h / 2}, s.field_stride, {0, 0, w, h / 2}, d.rgb_fields[f], d.field_stride,
                   {W, H / 2}, r.x_factor, r.y_factor, r.interp);
        merge_fields(d.rgb_fields[0], d.rgb_fields[1], d.field_stride, r.result, bytes * W, H / 2);
    }
    perf_add(perf_resizing, started);
    return r.result;
}

}  // namespace

int32_t resize_interp_code(int32_t resize_intplt)
{
    switch (resize_intplt) {
    case 0:
        return img::RESIZE_NEAREST;
    case 1:
        return img::RESIZE_LINEAR;
    case 2:
        return img::RESIZE_CUBIC;
    default:
        return 0;
    }
}

int32_t prefilter_check(const prefilter_setup& s, char* errbuf, size_t room)
{
    const int32_t w = s.width, h = s.height;
    const blank_margins& m = s.margins;
    if (w < 1 || h < 1) {
        std::snprintf(errbuf, room, "The source picture of %d x %d is empty.", w, h);
        return -1;
    }
    if (s.deinterlace && h < 2) {
        std::snprintf(errbuf, room, "A picture of one line cannot be deinterlaced.");
        return -1;
    }
    if (s.blank && (m.top < 0 || m.left < 0 || m.right < 0 || m.bottom < 0 || int64_t{m.top} + m.bottom > h ||
                    int64_t{m.left} + m.right > w)) {
        std::snprintf(errbuf, room, "The blanking margins (top %d, left %d, right %d, bottom %d) do not fit the %d x %d picture.",
                      m.top, m.left, m.right, m.bottom, w, h);
        return -1;
    }
    if (s.resize) {
        if (resize_interp_code(s.resize_intplt) == 0) {
            std::snprintf(errbuf, room, "The resize interpolation setting %d is not valid.", s.resize_intplt);
            return -1;
        }
        if (s.out_width < 2 || s.out_height < 2 || s.out_width > most_out_width || s.out_height > most_out_height) {
            std::snprintf(errbuf, room, "A resize to %d x %d is outside 2 x 2 to %d x %d.", s.out_width, s.out_height,
                          most_out_width, most_out_height);
            return -1;
        }
        if (w < 2 || h < 2) {
            std::snprintf(errbuf, room, "A picture of %d x %d cannot be resized.", w, h);
            return -1;
        }
    }
    return 0;
}

int32_t resize_buffers_alloc(const prefilter_setup& s, char* errbuf, size_t room)
{
    resize_buffers_free();
    if (prefilter_check(s, errbuf, room) != 0)
        return -1;
    resize_work r;
    r.setup = s;
    const int32_t W = s.resize ? s.out_width : s.width;
    const int32_t H = s.resize ? s.out_height : s.height;
    r.setup.out_width = W;
    r.setup.out_height = H;
    r.source.measure(s.width, s.height);
    r.destination.measure(W, H);
    const size_t result_bytes = static_cast<size_t>(round_up(4 * W, plane_align)) * H;
    const size_t total = r.source.bytes + r.destination.bytes + result_bytes;
    r.block = static_cast<uint8_t*>(std::aligned_alloc(plane_align, (total + plane_align - 1) / plane_align * plane_align));
    if (!r.block) {
        debug_printf("VirtualAlloc failed: err = %lu\n", 12ul);
        std::snprintf(errbuf, room, "The picture work block of %zu bytes cannot be allocated.", total);
        return -1;
    }
    std::memset(r.block, 0, total);
    r.source.place(r.block);
    r.destination.place(r.block + r.source.bytes);
    r.result = r.block + r.source.bytes + r.destination.bytes;
    r.x_factor = static_cast<double>(W) / s.width;
    r.y_factor = static_cast<double>(H) / s.height;
    r.interp = resize_interp_code(s.resize_intplt);
    work = r;
    return 0;
}

void resize_buffers_free()
{
    std::free(work.block);
    work = resize_work{};
}

bool resize_buffers_ready(const prefilter_setup& s)
{
    const prefilter_setup& held = work.setup;
    return work.block && held.width == s.width && held.height == s.height &&
           (!s.resize || (held.resize && held.out_width == s.out_width && held.out_height == s.out_height &&
                          held.progressive == s.progressive && held.resize_intplt == s.resize_intplt));
}

void deinterlace_frame(uint8_t* picture, int32_t width, int32_t height, int32_t bytes_per_pixel)
{
    if (!picture || width < 1 || height < 2 || bytes_per_pixel < 1)
        return;
    const size_t line = static_cast<size_t>(width) * bytes_per_pixel;
    // Two unfiltered lines at a time: the one above the line being filtered and that line.
    line_copy.resize(2 * line);
    uint8_t* above = line_copy.data();
    uint8_t* current = above + line;
    std::memcpy(above, picture, line);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = picture + line * y;
        const uint8_t* below = y + 1 < height ? p + line : nullptr;
        if (y > 0)
            std::memcpy(current, p, line);
        const uint8_t* self = y > 0 ? current : above;
        for (size_t i = 0; i < line; ++i) {
            int32_t v;
            if (y == 0)
                v = (3 * self[i] >> 2) + (below[i] >> 2);
            else if (!below)
                v = (3 * self[i] >> 2) + (above[i] >> 2);
            else
                v = (self[i] >> 1) + (above[i] >> 2) + (below[i] >> 2);
            p[i] = static_cast<uint8_t>(std::min(v, 255));
        }
        if (y > 0)
            std::swap(above, current);
    }
}

void blank_yuy2(uint8_t* picture, int32_t width, int32_t height, blank_margins m)
{
    const int32_t pitch = 2 * width;
    const int32_t top = std::clamp(m.top, 0, height);
    const int32_t bottom = std::clamp(m.bottom, 0, height - top);
    for (int32_t y = 0; y < top; ++y)
        fill_black_yuy2(row(picture, pitch, y), width);
    for (int32_t y = height - bottom; y < height; ++y)
        fill_black_yuy2(row(picture, pitch, y), width);
    if (m.left != 0 || m.right != 0)
        blank_yuy2_sides(picture, width, height, m);
}

void blank_yuy2_sides(uint8_t* picture, int32_t width, int32_t height, blank_margins m)
{
    const int32_t pairs = width / 2;
    const int32_t left = std::clamp(m.left, 0, 2 * pairs);
    const int32_t right = std::clamp(m.right, 0, 2 * pairs - left);
    const int32_t left_pairs = left / 2, right_pairs = right / 2;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = row(picture, 2 * width, y);
        fill_black_yuy2(p, 2 * left_pairs);
        fill_black_yuy2(p + 4 * (pairs - right_pairs), 2 * right_pairs);
        if (left & 1)
            p[4 * left_pairs] = 16;                          // first luma of the next pair
        if (right & 1)
            p[4 * (pairs - right_pairs - 1) + 2] = 16;       // second luma of the pair before
    }
}

void blank_rgb(uint8_t* picture, int32_t width, int32_t height, int32_t bytes, bool bottom_up, blank_margins m)
{
    const int32_t pitch = bytes * width;
    const int32_t top = std::clamp(m.top, 0, height);
    const int32_t bottom = std::clamp(m.bottom, 0, height - top);
    const int32_t left = std::clamp(m.left, 0, width);
    const int32_t right = std::clamp(m.right, 0, width - left);
    // Memory row of picture line y.
    auto line = [&](int32_t y) { return row(picture, pitch, bottom_up ? height - 1 - y : y); };
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = line(y);
        if (y < top || y >= height - bottom) {
            std::memset(p, 0, static_cast<size_t>(pitch));
        } else {
            std::memset(p, 0, static_cast<size_t>(left) * bytes);
            std::memset(p + static_cast<ptrdiff_t>(width - right) * bytes, 0, static_cast<size_t>(right) * bytes);
        }
    }
}

void blank_rgb32_bu(uint8_t* p, int32_t w, int32_t h, blank_margins m) { blank_rgb(p, w, h, 4, true, m); }
void blank_rgb32_td(uint8_t* p, int32_t w, int32_t h, blank_margins m) { blank_rgb(p, w, h, 4, false, m); }
void blank_rgb24_bu(uint8_t* p, int32_t w, int32_t h, blank_margins m) { blank_rgb(p, w, h, 3, true, m); }
void blank_rgb24_td(uint8_t* p, int32_t w, int32_t h, blank_margins m) { blank_rgb(p, w, h, 3, false, m); }

void split_fields(uint8_t* field0, uint8_t* field1, const uint8_t* src, int32_t field_stride, int32_t src_stride,
                  int32_t height)
{
    const size_t bytes = static_cast<size_t>(std::min(field_stride, src_stride));
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(row(field0, field_stride, y), row(src, src_stride, 2 * y), bytes);
        std::memcpy(row(field1, field_stride, y), row(src, src_stride, 2 * y + 1), bytes);
    }
}

void merge_fields(const uint8_t* field0, const uint8_t* field1, int32_t field_stride, uint8_t* dst,
                  int32_t dst_stride, int32_t height)
{
    const size_t bytes = static_cast<size_t>(std::min(field_stride, dst_stride));
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(row(dst, dst_stride, 2 * y), row(field0, field_stride, y), bytes);
        std::memcpy(row(dst, dst_stride, 2 * y + 1), row(field1, field_stride, y), bytes);
    }
}

void yuy2_to_planar_fields(const uint8_t* src, int32_t src_stride, uint8_t* const planes[6], const int32_t strides[3],
                           int32_t width, int32_t height)
{
    // Each field is every other source row: the same conversion at twice the row step.
    for (int f = 0; f < 2; ++f) {
        uint8_t* const field[3] = {planes[f], planes[2 + f], planes[4 + f]};
        img::primitive_slots.yuy2_to_planar422(row(src, src_stride, f), 2 * src_stride, field, strides, {width, height});
    }
}

void planar_fields_to_yuy2(const uint8_t* const planes[6], const int32_t strides[3], uint8_t* dst, int32_t dst_stride,
                           int32_t width, int32_t height)
{
    for (int f = 0; f < 2; ++f) {
        const uint8_t* const field[3] = {planes[f], planes[2 + f], planes[4 + f]};
        img::primitive_slots.planar422_to_yuy2(field, strides, row(dst, dst_stride, f), 2 * dst_stride, {width, height});
    }
}

void resize_yuy2(const uint8_t* picture, uint8_t* frame, int32_t frame_step, int32_t frame_width)
{
    const int64_t started = perf_tick();
    const resize_work& r = work;
    const int32_t w = r.setup.width, h = r.setup.height, W = r.setup.out_width, H = r.setup.out_height;
    const plane_set& s = r.source;
    const plane_set& d = r.destination;
    const int32_t source_strides[3] = {s.luma_stride, s.chroma_stride, s.chroma_stride};
    const int32_t destination_strides[3] = {d.luma_stride, d.chroma_stride, d.chroma_stride};
    const int32_t out_width = std::min(frame_width, W);
    const img::resize_fn resize = img::primitive_slots.resize_plane8;
    if (r.setup.progressive) {
        img::primitive_slots.yuy2_to_planar422(picture, 2 * w, s.frame_planes, source_strides, {w, h});
        for (int p = 0; p < 3; ++p) {
            const int32_t sw = p ? w / 2 : w, dw = p ? W / 2 : W;
            resize(s.frame_planes[p], {sw, h}, source_strides[p], {0, 0, sw, h}, d.frame_planes[p],
                   destination_strides[p], {dw, H}, r.x_factor, r.y_factor, r.interp);
        }
        const uint8_t* const planes[3] = {d.frame_planes[0], d.frame_planes[1], d.frame_planes[2]};
        img::primitive_slots.planar422_to_yuy2(planes, destination_strides, frame, frame_step, {out_width, H});
    } else {
        yuy2_to_planar_fields(picture, 2 * w, s.field_planes, source_strides, w, h / 2);
        for (int p = 0; p < 6; ++p) {
            const int32_t sw = p >= 2 ? w / 2 : w, dw = p >= 2 ? W / 2 : W;
            resize(s.field_planes[p], {sw, h / 2}, source_strides[p / 2], {0, 0, sw, h / 2}, d.field_planes[p],
                   destination_strides[p / 2], {dw, H / 2}, r.x_factor, r.y_factor, r.interp);
        }
        const uint8_t* const planes[6] = {d.field_planes[0], d.field_planes[1], d.field_planes[2],
                                          d.field_planes[3], d.field_planes[4], d.field_planes[5]};
        planar_fields_to_yuy2(planes, destination_strides, frame, frame_step, out_width, H / 2);
    }
    perf_add(perf_resizing, started);
}

const uint8_t* resize_rgb32(const uint8_t* picture) { return resize_rgb(picture, 4); }
const uint8_t* resize_rgb24(const uint8_t* picture) { return resize_rgb(picture, 3); }

}  // namespace media
