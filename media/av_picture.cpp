#include "media/av_picture.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "media/log.h"

namespace media {

namespace {

// Old names of full-range YUV layouts: the range moves into the converter's settings.
AVPixelFormat plain_layout(AVPixelFormat f, bool* full_range)
{
    *full_range = true;
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: *full_range = false; return f;
    }
}

// The decoders' own lines go to the log, errors only.
void log_callback(void*, int level, const char* format, va_list ap)
{
    if (level > AV_LOG_ERROR)
        return;
    char line[1024];
    int prefix = 1;
    av_log_format_line(nullptr, level, format, ap, line, sizeof line, &prefix);
    log_printf("%s", line);
}

}  // namespace

void libav_init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_callback(log_callback);
        // The largest a real source needs is far below: a movie's index of two million pictures
        // takes 50 MB, a decoded picture a few.
        av_max_alloc(libav_max_allocation);
    });
}

namespace {

// The scaler for `f` to `layout` at w x rows, with a full-range source read as full range. The
// range goes in before the scaler is set up: the library chooses its paths then, and a range
// changed afterwards is not heeded by all of them (the unscaled 4:2:2 packer copies the samples
// as they are, and the paths for samples above 8 bits keep the range they were built with).
bool prepare_scaler(av_picture_converter* c, const AVFrame* f, int32_t w, int32_t rows, AVPixelFormat layout)
{
    bool full_range = false;
    const AVPixelFormat source = plain_layout(static_cast<AVPixelFormat>(f->format), &full_range);
    full_range = full_range || f->color_range == AVCOL_RANGE_JPEG;
    const av_picture_converter::scaler_shape shape{f->width, f->height, source, full_range, w, rows, layout};
    if (c->scaler && c->shape == shape)
        return true;
    sws_freeContext(c->scaler);
    c->shape = {};
    c->scaler = sws_alloc_context();
    if (!c->scaler)
        return false;
    SwsContext* s = c->scaler;
    if (av_opt_set_int(s, "srcw", f->width, 0) < 0 || av_opt_set_int(s, "srch", f->height, 0) < 0 ||
        av_opt_set_int(s, "src_format", source, 0) < 0 || av_opt_set_int(s, "dstw", w, 0) < 0 ||
        av_opt_set_int(s, "dsth", rows, 0) < 0 || av_opt_set_int(s, "dst_format", layout, 0) < 0 ||
        av_opt_set_int(s, "sws_flags", SWS_BICUBIC, 0) < 0 || av_opt_set_int(s, "src_range", full_range, 0) < 0 ||
        av_opt_set_int(s, "dst_range", 0, 0) < 0 || sws_init_context(s, nullptr, nullptr) < 0) {
        sws_freeContext(c->scaler);
        c->scaler = nullptr;
        return false;
    }
    c->shape = shape;
    return true;
}

}  // namespace

int av_picture_convert(av_picture_converter* c, const AVFrame* f, int32_t w, int32_t rows, AVPixelFormat layout)
{
    if (!prepare_scaler(c, f, w, rows, layout))
        return -1;
    if (!c->converted || c->converted->width != w || c->converted->height != rows || c->converted->format != layout) {
        av_frame_free(&c->converted);
        c->converted = av_frame_alloc();
        if (!c->converted)
            return -1;
        c->converted->width = w;
        c->converted->height = rows;
        c->converted->format = layout;
        if (av_frame_get_buffer(c->converted, 64) < 0) {
            av_frame_free(&c->converted);
            return -1;
        }
    }
    if (sws_scale(c->scaler, f->data, f->linesize, 0, f->height, c->converted->data, c->converted->linesize) != rows)
        return -2;
    return 0;
}

namespace {

// Whether the straight rows make the scaler's bytes at w x rows: random pictures through both,
// enough of them that every row of the output compares some four thousand chroma samples.
// Memory that cannot be had for the comparison only means the scaler converts.
bool rise_confirmed(av_picture_converter* c, int32_t w, int32_t rows)
{
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> probe(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    if (!probe)
        return false;
    probe->format = AV_PIX_FMT_YUV420P;
    probe->width = w;
    probe->height = rows;
    if (av_frame_get_buffer(probe.get(), 64) < 0)
        return false;
    try {
        if (!chroma_rise_make(rows, &c->rise))
            return false;
        const size_t row = 2 * static_cast<size_t>(w);
        std::vector<uint8_t> ours(row * static_cast<size_t>(rows)), theirs(ours.size());
        const int32_t pairs = w / 2;
        const int rounds = std::min(256, std::max(1, 4096 / (2 * pairs)));
        uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(w * 65599 + rows);
        for (int round = 0; round < rounds; ++round) {
            for (int plane = 0; plane < 3; ++plane) {
                const int32_t pw = plane ? (w + 1) / 2 : w;
                const int32_t ph = plane ? (rows + 1) / 2 : rows;
                for (int32_t y = 0; y < ph; ++y)
                    for (int32_t x = 0; x < pw; ++x) {
                        state ^= state << 13;
                        state ^= state >> 17;
                        state ^= state << 5;
                        probe->data[plane][static_cast<ptrdiff_t>(y) * probe->linesize[plane] + x] =
                            static_cast<uint8_t>(state >> 24);
                    }
            }
            uint8_t* const planes[4] = {theirs.data(), nullptr, nullptr, nullptr};
            const int strides[4] = {static_cast<int>(row), 0, 0, 0};
            if (sws_scale(c->scaler, probe->data, probe->linesize, 0, rows, planes, strides) != rows)
                return false;
            const yuv420_planes src{probe->data[0],     probe->data[1],     probe->data[2],
                                    probe->linesize[0], probe->linesize[1], probe->linesize[2]};
            sse2::yuv420_to_yuy2_rows(c->rise, src, w, rows, ours.data(), static_cast<int>(row));
            if (ours != theirs)
                return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

bool av_picture_converts_in_place(int32_t w, AVPixelFormat layout)
{
    return layout == AV_PIX_FMT_YUYV422 && w > 0 && w % straight_width_unit == 0;
}

int av_picture_convert_into(av_picture_converter* c, const AVFrame* f, int32_t w, int32_t rows, AVPixelFormat layout,
                            uint8_t* destination, int stride)
{
    if (!av_picture_converts_in_place(w, layout))
        return -2;
    if (!prepare_scaler(c, f, w, rows, layout))
        return -1;
    using rise_use = av_picture_converter::rise_use;
    c->own_rows = false;
    if (f->format == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG)
        c->rise_state = rise_use::never;
    if (f->format == AV_PIX_FMT_YUV420P && f->width == w && f->height == rows && c->rise_state != rise_use::never) {
        if (c->rise_state == rise_use::untried || c->rise_width != w || c->rise_rows != rows) {
            c->rise_width = w;
            c->rise_rows = rows;
            c->rise_state = rise_confirmed(c, w, rows) ? rise_use::confirmed : rise_use::differs;
        }
        if (c->rise_state == rise_use::confirmed) {
            const yuv420_planes src{f->data[0], f->data[1], f->data[2], f->linesize[0], f->linesize[1], f->linesize[2]};
            sse2::yuv420_to_yuy2_rows(c->rise, src, w, rows, destination, stride);
            c->own_rows = true;
            return 0;
        }
    }
    uint8_t* const planes[4] = {destination, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    return sws_scale(c->scaler, f->data, f->linesize, 0, f->height, planes, strides) == rows ? 0 : -2;
}

void av_picture_converter_free(av_picture_converter* c)
{
    sws_freeContext(c->scaler);
    c->scaler = nullptr;
    c->shape = {};
    c->rise = chroma_rise{};
    c->rise_width = c->rise_rows = 0;
    c->rise_state = av_picture_converter::rise_use::untried;
    c->own_rows = false;
    av_frame_free(&c->converted);
}

}  // namespace media
