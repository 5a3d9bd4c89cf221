/*
 * Offers a decompressor interface keyed by FourCC codes and bitmap-format headers, backed by
 * libavcodec decoders. ic_open and ic_locate map a FourCC through libavformat's RIFF video tag
 * table to a decoder (never DV) and allocate a handle. ic_decompress_query and
 * ic_decompress_get_format check or propose formats. ic_decompress_begin opens a codec context and
 * a packet. Each ic_decompress call then sends one compressed frame, or the end of the stream when
 * given no data, queues the pictures that come out and writes the oldest into the caller's buffer
 * in the output layout, numbering it from packet positions. ic_decompress_end closes the context,
 * and ic_close also deletes the handle.
 */
#include "media/icm.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "media/av_picture.h"
#include "media/log.h"

namespace media {

// A decoder handle. It holds the codec chosen at open and, from ic_decompress_begin until
// ic_decompress_end or ic_close, the context, the packet reused for every frame and the queued
// pictures, which it owns and frees.
struct ic_decoder {
    AVCodecID id = AV_CODEC_ID_NONE;
    const AVCodec* codec = nullptr;
    AVCodecContext* context = nullptr;
    av_picture_converter converter;
    AVPacket* packet = nullptr;
    std::deque<AVFrame*> pictures;  // decoded and not handed out yet
    bool drained = false;           // the end of the stream was sent
    int64_t sent = 0;               // frames sent since ic_decompress_begin
    int64_t number = -1;            // picture number of the last picture handed out
    // Set once palette side data has gone out with a packet, so the palette is sent once per
    // begin.
    bool palette_sent = false;
    // The formats given to ic_decompress_begin. out is replaced by each ic_decompress call's
    // format.
    bitmap_info in{};
    bitmap_info out{};
};

namespace {

constexpr uint32_t fcc_yuy2 = make_fourcc("YUY2");

void init_once() { libav_init(); }

AVCodecID codec_of(uint32_t fourcc)
{
    // The tag table list ends with a null entry. A FourCC of 0, or one not in the table, gives
    // AV_CODEC_ID_NONE.
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    return fourcc ? av_codec_get_id(tags, fourcc) : AV_CODEC_ID_NONE;
}

// DV is decoded by the DV bridge, never by a decompressor here.
bool is_dv(AVCodecID id) { return id == AV_CODEC_ID_DVVIDEO; }

const AVCodec* decoder_of(AVCodecID id)
{
    // Also null when libavcodec has no decoder for the id.
    if (id == AV_CODEC_ID_NONE || is_dv(id))
        return nullptr;
    return avcodec_find_decoder(id);
}

hic new_decoder(AVCodecID id)
{
    const AVCodec* codec = decoder_of(id);
    if (!codec)
        return nullptr;
    // The handle has no context yet; ic_decompress_begin opens one.
    auto* h = new ic_decoder;
    h->id = id;
    h->codec = codec;
    return h;
}

void free_pictures(hic h)
{
    // av_frame_free nulls only the loop's copy of each pointer, which is why the deque is cleared
    // right after.
    for (AVFrame* f : h->pictures)
        av_frame_free(&f);
    h->pictures.clear();
}

// avcodec_free_context and av_packet_free set their pointers to null, so begin and the failure
// paths can run this again on a handle already closed.
void close_context(hic h)
{
    free_pictures(h);
    avcodec_free_context(&h->context);
    av_picture_converter_free(&h->converter);
    av_packet_free(&h->packet);
}

// The libav pixel layout of an output format; AV_PIX_FMT_NONE for one not delivered.
AVPixelFormat output_layout(const bitmap_info_header& out)
{
    if (out.biCompression == fcc_yuy2 && out.biBitCount == 16)
        return AV_PIX_FMT_YUYV422;
    if (out.biCompression != bi_rgb)
        return AV_PIX_FMT_NONE;
    switch (out.biBitCount) {
    case 32: return AV_PIX_FMT_BGR0;
    case 24: return AV_PIX_FMT_BGR24;
    // 16-bit RGB output is 5-5-5, little-endian.
    case 16: return AV_PIX_FMT_RGB555LE;
    case 8: return AV_PIX_FMT_PAL8;
    default: return AV_PIX_FMT_NONE;
    }
}

// A negative height marks a top-down picture; the row count is its absolute value.
int32_t rows_of(const bitmap_info_header& h) { return h.biHeight < 0 ? -h.biHeight : h.biHeight; }

// A context set up from the source format; its extra bytes (behind a header longer than 40
// bytes) are the codec's set-up data.
AVCodecContext* open_context(hic h, const bitmap_info& in)
{
    AVCodecContext* c = avcodec_alloc_context3(h->codec);
    if (!c)
        return nullptr;
    c->codec_tag = in.header.biCompression;
    c->width = in.header.biWidth;
    c->height = rows_of(in.header);
    c->bits_per_coded_sample = in.header.biBitCount;
    // Slice threads only: frame threads would hold pictures back.
    c->thread_type = FF_THREAD_SLICE;
    // Zero lets libavcodec choose the thread count.
    c->thread_count = 0;
    // The set-up data is read from the bytes that follow the 40-byte header inside the
    // bitmap_info. Example: biSize 52 gives 12 bytes, and the cap at sizeof in keeps the copy
    // inside the structure.
    const uint32_t extra = in.header.biSize > 40 ? std::min<uint32_t>(in.header.biSize, sizeof in) - 40 : 0;
    if (extra > 0) {
        // libavcodec requires zeroed padding behind the set-up data. If this allocation fails, the
        // context is opened without set-up data.
        c->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (c->extradata) {
            std::memcpy(c->extradata, reinterpret_cast<const uint8_t*>(&in) + 40, extra);
            c->extradata_size = static_cast<int>(extra);
        }
    }
    // On a failed open the context is freed and null is returned, since avcodec_free_context nulls
    // c.
    if (avcodec_open2(c, h->codec, nullptr) < 0)
        avcodec_free_context(&c);
    return c;
}

bool sizes_match(const bitmap_info_header& in, const bitmap_info_header& out)
{
    // Only row counts are compared, so the two headers may differ in orientation.
    return in.biWidth > 0 && out.biWidth == in.biWidth && rows_of(out) == rows_of(in) && rows_of(in) > 0;
}

// Writes a decoded picture into the destination in the output format.
long write_picture(hic h, const AVFrame* f, void* destination)
{
    const bitmap_info_header& out = h->out.header;
    const AVPixelFormat layout = output_layout(out);
    const int32_t w = out.biWidth;
    const int32_t rows = rows_of(out);
    // Destination rows are dib_row_bytes apart, which may be more than the pixel bytes of a row.
    const int stride = static_cast<int>(dib_row_bytes(w, out.biBitCount));
    auto* base = static_cast<uint8_t*>(destination);
    // Bottom-up RGB: the first row in memory is the picture's last.
    const bool bottom_up = layout != AV_PIX_FMT_YUYV422 && out.biHeight > 0;
    // A bottom-up write starts at the last row in memory and steps back one stride per picture
    // row.
    uint8_t* first = bottom_up ? base + static_cast<ptrdiff_t>(rows - 1) * stride : base;
    const int step = bottom_up ? -stride : stride;

    if (layout == AV_PIX_FMT_PAL8) {
        // Palette output copies the decoder's indices unconverted, so the decoded frame must
        // already be palettised at the output size. No colours are written.
        if (f->format != AV_PIX_FMT_PAL8 || f->width != w || f->height != rows)
            return icerr_badformat;
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(first + static_cast<ptrdiff_t>(y) * step, f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0],
                        static_cast<size_t>(w));
        return icerr_ok;
    }
    // A top-down destination whose rows are exactly two bytes per pixel wide is converted into
    // directly. Every other case goes through the converter's own picture and is copied row by
    // row.
    if (!bottom_up && stride == 2 * w && av_picture_converts_in_place(w, layout)) {
        const int straight = av_picture_convert_into(&h->converter, f, w, rows, layout, first, stride);
        // A converter result of -1 means memory; any other failure is internal.
        return straight == 0 ? icerr_ok : straight == -1 ? icerr_memory : icerr_internal;
    }
    const int converted = av_picture_convert(&h->converter, f, w, rows, layout);
    if (converted)
        return converted == -1 ? icerr_memory : icerr_internal;
    const AVFrame* picture = h->converter.converted;
    // Example: 24 bits at width 100 copies 300 bytes a row and zeroes the stride - 300 bytes
    // behind them.
    const size_t row_bytes = static_cast<size_t>(w) * (out.biBitCount / 8);
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* to = first + static_cast<ptrdiff_t>(y) * step;
        std::memcpy(to, picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0], row_bytes);
        std::memset(to + row_bytes, 0, static_cast<size_t>(stride) - row_bytes);
    }
    return icerr_ok;
}

// Takes every picture the decoder has ready.
void collect(hic h)
{
    for (;;) {
        // Ends at the first receive that fails, whether for more input, at the end of the stream
        // or on an error. A failed frame allocation ends it too.
        AVFrame* f = av_frame_alloc();
        if (!f || avcodec_receive_frame(h->context, f) < 0) {
            av_frame_free(&f);
            return;
        }
        h->pictures.push_back(f);
    }
}

long send(hic h, const AVPacket* packet)
{
    for (;;) {
        // A null packet starts draining, and AVERROR_EOF counts as success.
        const int r = avcodec_send_packet(h->context, packet);
        if (r != AVERROR(EAGAIN))
            return r < 0 && r != AVERROR_EOF ? icerr_error : icerr_ok;
        // The decoder has pictures to give first.
        const size_t before = h->pictures.size();
        // EAGAIN means pictures must be received first. If none come, retrying would never end, so
        // it fails as internal.
        collect(h);
        if (h->pictures.size() == before)
            return icerr_internal;
    }
}

}  // namespace

hic ic_open(uint32_t type, uint32_t handler, uint32_t mode)
{
    init_once();
    // Only video decompression is offered; the handler FourCC picks the codec.
    if (type != icm_type_video || mode != icm_mode_decompress)
        return nullptr;
    return new_decoder(codec_of(handler));
}

hic ic_locate(uint32_t type, uint32_t handler, const bitmap_info* in, const bitmap_info* out, uint32_t mode)
{
    init_once();
    if (type != icm_type_video || mode != icm_mode_decompress || !in)
        return nullptr;
    // The handler's FourCC is tried first, then the input's compression FourCC. A handle whose
    // query fails is closed and null is returned.
    hic h = handler ? new_decoder(codec_of(handler)) : nullptr;
    if (!h)
        h = new_decoder(codec_of(in->header.biCompression));
    if (h && ic_decompress_query(h, in, out) != icerr_ok) {
        ic_close(h);
        return nullptr;
    }
    return h;
}

long ic_get_info(hic h, ic_info* info)
{
    if (!h || !info)
        return icerr_badformat;
    std::memset(info, 0, sizeof *info);
    std::snprintf(info->name, sizeof info->name, "%s", h->codec->name);
    std::snprintf(info->description, sizeof info->description, "%s",
                  h->codec->long_name ? h->codec->long_name : h->codec->name);
    std::snprintf(info->driver, sizeof info->driver, "libavcodec %d.%d.%d", LIBAVCODEC_VERSION_MAJOR,
                  LIBAVCODEC_VERSION_MINOR, LIBAVCODEC_VERSION_MICRO);
    // On success the answer is the size of the filled structure, not icerr_ok.
    return sizeof *info;
}

long ic_decompress_query(hic h, const bitmap_info* in, const bitmap_info* out)
{
    if (!h || !in)
        return icerr_badformat;
    // The data must be this decompressor's kind, where its FourCC says so.
    const AVCodecID id = codec_of(in->header.biCompression);
    // A zero or unknown FourCC passes this check.
    if (id != AV_CODEC_ID_NONE && id != h->id)
        return icerr_badformat;
    // Without an output format, only the input is checked.
    if (!out)
        return icerr_ok;
    const AVPixelFormat layout = output_layout(out->header);
    if (layout == AV_PIX_FMT_NONE || !sizes_match(in->header, out->header))
        return icerr_badformat;
    // Palette output only where the source's own palette describes it.
    if (layout == AV_PIX_FMT_PAL8 && in->header.biBitCount != 8)
        return icerr_badformat;
    return icerr_ok;
}

long ic_decompress_get_format(hic h, const bitmap_info* in, bitmap_info* out)
{
    if (!h || !in || !out || in->header.biWidth <= 0 || rows_of(in->header) <= 0)
        return icerr_badformat;
    // Opening a throwaway context picks the depth from the decoder's pixel format. RGB555 gives
    // 16, palettised output with 8-bit input gives 8, and anything else gives 24. The context is
    // freed at once.
    uint32_t bits = 24;
    if (AVCodecContext* c = open_context(h, *in)) {
        if (c->pix_fmt == AV_PIX_FMT_RGB555LE)
            bits = 16;
        else if (c->pix_fmt == AV_PIX_FMT_PAL8 && in->header.biBitCount == 8)
            bits = 8;
        avcodec_free_context(&c);
    }
    const uint32_t palette[256] = {};
    // Only 8-bit output keeps the input's palette; other depths get a zeroed one.
    std::memcpy(out->palette, bits == 8 ? in->palette : palette, sizeof palette);
    bitmap_info_header& o = out->header;
    o = in->header;
    o.biSize = 40;
    // A positive height makes the proposed RGB output bottom-up.
    o.biHeight = rows_of(in->header);
    o.biPlanes = 1;
    o.biBitCount = static_cast<uint16_t>(bits);
    o.biCompression = bi_rgb;
    o.biSizeImage = dib_row_bytes(o.biWidth, bits) * static_cast<uint32_t>(o.biHeight);
    o.biClrUsed = bits == 8 ? 256 : 0;
    o.biClrImportant = 0;
    return icerr_ok;
}

long ic_decompress_begin(hic h, const bitmap_info* in, const bitmap_info* out)
{
    if (!h || !in || !out)
        return icerr_badformat;
    // The formats are checked before any state is touched, so a refused pair leaves the handle as
    // it was.
    const long query = ic_decompress_query(h, in, out);
    if (query != icerr_ok)
        return query;
    // Closes any earlier context, so begin may be called again to restart with new formats.
    close_context(h);
    h->in = *in;
    h->out = *out;
    h->drained = false;
    h->palette_sent = false;
    h->sent = 0;
    h->number = -1;
    h->context = open_context(h, *in);
    h->packet = av_packet_alloc();
    // Either failure leaves no context and answers icerr_memory.
    if (!h->context || !h->packet) {
        close_context(h);
        return icerr_memory;
    }
    return icerr_ok;
}

long ic_decompress(hic h, uint32_t flags, const bitmap_info* in, const void* data, const bitmap_info* out,
                   void* destination)
{
    // A handle without a context, before begin or after end, is refused.
    if (!h || !h->context || !in || !out || !destination)
        return icerr_badformat;
    // Each call must keep begin's layout and size, but its orientation may change. The new format
    // is the one the picture is written in.
    if (output_layout(out->header) != output_layout(h->out.header) || !sizes_match(h->out.header, out->header))
        return icerr_badformat;
    h->out = *out;
    const uint32_t n = in->header.biSizeImage;
    long result = icerr_ok;
    // Data with a size is one compressed frame. No data or a zero size asks the decoder to drain.
    if (n > 0 && data) {
        if (h->drained) {
            // A new run after the end of the stream: start the decoder afresh.
            avcodec_flush_buffers(h->context);
            free_pictures(h);
            h->drained = false;
        }
        av_packet_unref(h->packet);
        // av_new_packet adds libav's input padding behind the n bytes.
        if (av_new_packet(h->packet, static_cast<int>(n)) < 0)
            return icerr_memory;
        std::memcpy(h->packet->data, data, n);
        if (!(flags & icdecompress_notkeyframe))
            h->packet->flags |= AV_PKT_FLAG_KEY;
        // The frame's place in the data, which comes back with the picture it lets out.
        h->packet->dts = h->sent++;
        // The palette goes with the first palettised packet after begin, each entry with its top
        // byte forced to 0xFF. If the side data cannot be allocated, the next packet tries again.
        if (!h->palette_sent && in->header.biBitCount <= 8) {
            // Palettised data takes its colours from the source format.
            if (uint8_t* side = av_packet_new_side_data(h->packet, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE)) {
                for (int i = 0; i < 256; ++i) {
                    const uint32_t entry = in->palette[i] | 0xFF000000u;
                    std::memcpy(side + 4 * i, &entry, 4);
                }
                h->palette_sent = true;
            }
        }
        result = send(h, h->packet);
    } else if (!h->drained) {
        // Only the first call without data drains; later ones just collect what is still queued.
        h->drained = true;
        result = send(h, nullptr);
    }
    collect(h);
    // With no picture ready, the answer is icerr_dontdraw, or the send's error if it failed.
    if (h->pictures.empty())
        return result == icerr_ok ? icerr_dontdraw : result;
    AVFrame* f = h->pictures.front();
    h->pictures.pop_front();
    // A decoder that holds `has_b_frames` pictures back lets picture n out when frame
    // n + has_b_frames goes in; at the end of the data the pictures follow one another.
    int64_t number = h->number + 1;
    // Example: with has_b_frames 2, the picture let out by the packet with dts 5 is number 3. If
    // the last number handed out was already 3 or more, it is one past that number instead.
    if (f->pkt_dts != AV_NOPTS_VALUE)
        number = std::max(number, f->pkt_dts - h->context->has_b_frames);
    h->number = number;
    // Preroll pictures are decoded and numbered but not written.
    const long written = (flags & icdecompress_preroll) ? icerr_ok : write_picture(h, f, destination);
    av_frame_free(&f);
    return written;
}

// -1 for a null handle, and also before the first picture after a begin.
long ic_decompress_picture_number(hic h) { return h ? static_cast<long>(h->number) : -1; }

long ic_decompress_end(hic h)
{
    if (!h)
        return icerr_badformat;
    // The handle stays open for another begin.
    close_context(h);
    return icerr_ok;
}

long ic_close(hic h)
{
    if (!h)
        return icerr_badformat;
    // The handle is deleted and must not be used again.
    close_context(h);
    delete h;
    return icerr_ok;
}

}  // namespace media
