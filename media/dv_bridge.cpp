#include "media/dv_bridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media/log.h"
#include "media/perf_counters.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace media {

namespace {

constexpr size_t bridge_text_size = 256;

// The graph: the decoder with its packet and picture, one per process. One DV frame is
// decoded at a time in the process, on the thread that reads the source.
struct dv_graph {
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* picture = nullptr;
    bool built = false;
    bool ntsc = false;
};
dv_graph graph;

int32_t lines_of(bool ntsc) { return ntsc ? dv_lines_ntsc : dv_lines_pal; }

void free_graph()
{
    avcodec_free_context(&graph.decoder);
    av_packet_free(&graph.packet);
    av_frame_free(&graph.picture);
    graph.built = false;
}

int fail(char* errbuf, const char* text)
{
    std::snprintf(errbuf, bridge_text_size, "%s", text);
    return -1;
}

// The decoder's code as the graph's messages show it: its value in hexadecimal.
unsigned long code_of(int av_error) { return static_cast<unsigned long>(static_cast<uint32_t>(av_error)); }

// Bytes a frame of the standard may have: 25 Mbit/s or 50 Mbit/s.
bool frame_size_fits(size_t bytes, bool ntsc)
{
    return ntsc ? bytes == dv_frame_bytes_ntsc || bytes == 2 * dv_frame_bytes_ntsc
                : bytes == dv_frame_bytes_pal || bytes == 2 * dv_frame_bytes_pal;
}

// One output row of YUY2 from the decoded planes.
void pack_row(const AVFrame* f, int y, uint8_t* out)
{
    const uint8_t* luma = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
    const int pairs = dv_width / 2;
    switch (f->format) {
    case AV_PIX_FMT_YUV422P: {
        const uint8_t* cb = f->data[1] + static_cast<ptrdiff_t>(y) * f->linesize[1];
        const uint8_t* cr = f->data[2] + static_cast<ptrdiff_t>(y) * f->linesize[2];
        for (int m = 0; m < pairs; ++m) {
            out[4 * m] = luma[2 * m];
            out[4 * m + 1] = cb[m];
            out[4 * m + 2] = luma[2 * m + 1];
            out[4 * m + 3] = cr[m];
        }
        break;
    }
    case AV_PIX_FMT_YUV411P: {
        // A 4:1:1 site covers four pixels and sits on the first of them; the pair between two
        // sites takes their mean, the last pair repeats the last site.
        const uint8_t* cb = f->data[1] + static_cast<ptrdiff_t>(y) * f->linesize[1];
        const uint8_t* cr = f->data[2] + static_cast<ptrdiff_t>(y) * f->linesize[2];
        const int sites = dv_width / 4;
        for (int m = 0; m < pairs; ++m) {
            const int k = m / 2;
            const int next = std::min(k + 1, sites - 1);
            const bool between = m & 1;
            out[4 * m] = luma[2 * m];
            out[4 * m + 1] = between ? static_cast<uint8_t>((cb[k] + cb[next] + 1) >> 1) : cb[k];
            out[4 * m + 2] = luma[2 * m + 1];
            out[4 * m + 3] = between ? static_cast<uint8_t>((cr[k] + cr[next] + 1) >> 1) : cr[k];
        }
        break;
    }
    default: {  // AV_PIX_FMT_YUV420P
        // Chroma row r belongs to field r % 2; line y takes the row of its own field that
        // covers it (lines 4q + f and 4q + 2 + f share row 2q + f).
        const int rows = (lines_of(graph.ntsc) + 1) / 2;
        const int r = std::min(2 * (y / 4) + (y & 1), rows - 1);
        const uint8_t* cb = f->data[1] + static_cast<ptrdiff_t>(r) * f->linesize[1];
        const uint8_t* cr = f->data[2] + static_cast<ptrdiff_t>(r) * f->linesize[2];
        for (int m = 0; m < pairs; ++m) {
            out[4 * m] = luma[2 * m];
            out[4 * m + 1] = cb[m];
            out[4 * m + 2] = luma[2 * m + 1];
            out[4 * m + 3] = cr[m];
        }
        break;
    }
    }
}

}  // namespace

int build_dv_graph(char* errbuf, int ntsc)
{
    graph.ntsc = ntsc != 0;
    if (graph.built)
        return 0;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    if (!codec) {
        std::snprintf(errbuf, bridge_text_size, "Cannot get DV video decoder filter: %lx",
                      code_of(AVERROR_DECODER_NOT_FOUND));
        return -1;
    }
    graph.decoder = avcodec_alloc_context3(codec);
    graph.packet = av_packet_alloc();
    graph.picture = av_frame_alloc();
    if (!graph.decoder || !graph.packet || !graph.picture) {
        free_graph();
        std::snprintf(errbuf, bridge_text_size, "Cannot get DV video decoder filter: %lx", code_of(AVERROR(ENOMEM)));
        return -1;
    }
    // Every frame is decoded whole, on the calling thread.
    graph.decoder->thread_count = 1;
    graph.decoder->lowres = 0;
    if (const int r = avcodec_open2(graph.decoder, codec, nullptr); r < 0) {
        std::snprintf(errbuf, bridge_text_size, "Cannot set DV decoding resolution: %lx", code_of(r));
        free_graph();
        return -1;
    }
    graph.built = true;
    return 0;
}

bool dv_graph_built() { return graph.built; }

int32_t dv_graph_lines() { return lines_of(graph.ntsc); }

void dv_graph_release() { free_graph(); }

int dv_graph_decode(const uint8_t* frame, size_t bytes, uint8_t* yuy2, size_t capacity, char* errbuf)
{
    if (!graph.built)
        return fail(errbuf, "The DV decoder is not ready.");
    const int32_t lines = lines_of(graph.ntsc);
    if (!frame_size_fits(bytes, graph.ntsc)) {
        std::snprintf(errbuf, bridge_text_size, "A DV frame of %zu bytes cannot be a 720 x %d picture.", bytes,
                      static_cast<int>(lines));
        return -1;
    }
    const size_t picture_bytes = size_t{dv_width} * 2 * static_cast<size_t>(lines);
    if (capacity < picture_bytes)
        return fail(errbuf, "The DV picture does not fit its destination.");

    // The decoder reads past the end of its input by up to the padding: it gets a padded copy
    // only through the packet's own buffer.
    if (av_new_packet(graph.packet, static_cast<int>(bytes)) < 0)
        return fail(errbuf, "The DV decoder is out of memory.");
    std::memcpy(graph.packet->data, frame, bytes);
    int r = avcodec_send_packet(graph.decoder, graph.packet);
    av_packet_unref(graph.packet);
    if (r >= 0)
        r = avcodec_receive_frame(graph.decoder, graph.picture);
    if (r < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(r, text, sizeof text);
        std::snprintf(errbuf, bridge_text_size, "The DV decoder refused the frame: %s", text);
        // A refused frame may leave the decoder holding it; start the next one clean.
        avcodec_flush_buffers(graph.decoder);
        return -1;
    }
    const AVFrame* f = graph.picture;
    const bool known_layout =
        f->format == AV_PIX_FMT_YUV411P || f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUV422P;
    if (f->width != dv_width || f->height != lines || !known_layout) {
        std::snprintf(errbuf, bridge_text_size, "The DV decoder delivered a %d x %d picture, not 720 x %d.",
                      f->width, f->height, static_cast<int>(lines));
        av_frame_unref(graph.picture);
        return -1;
    }
    for (int y = 0; y < lines; ++y)
        pack_row(f, y, yuy2 + static_cast<size_t>(y) * dv_width * 2);
    av_frame_unref(graph.picture);
    return 0;
}

bool dv_graph_picture(const uint8_t* frame, size_t bytes, uint8_t* yuy2, size_t capacity, int32_t number, char* errbuf)
{
    const int64_t started = perf_tick();
    const int decoded = dv_graph_decode(frame, bytes, yuy2, capacity, errbuf);
    perf_add(perf_decoding, started);
    if (decoded != 0)
        log_printf("%s (frame %d)\n", errbuf, number);
    return decoded == 0;
}

}  // namespace media
