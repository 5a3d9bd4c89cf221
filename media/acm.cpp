#include "media/acm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace media {

namespace {

// Calls with nothing that flush a parser at the end of a stream: one gives what it holds; a
// few more are allowed for a parser that hands its last frames out one at a time.
constexpr int max_parser_flushes = 4;

constexpr uint16_t tag_pcm = 0x0001;
constexpr uint16_t tag_ms_adpcm = 0x0002;
constexpr uint16_t tag_ieee_float = 0x0003;
constexpr uint16_t tag_alaw = 0x0006;
constexpr uint16_t tag_mulaw = 0x0007;
constexpr uint16_t tag_ima_adpcm = 0x0011;
constexpr uint16_t tag_gsm610 = 0x0031;
constexpr uint16_t tag_mpeg = 0x0050;
constexpr uint16_t tag_mpeg_layer3 = 0x0055;
constexpr uint16_t tag_ac3 = 0x2000;

constexpr int max_source_channels = 8;

// How the source bytes become packets.
enum class packing {
    parsed,   // a stream of frames: the codec's parser finds them
    blocks,   // one packet per block of nBlockAlign bytes
    whole,    // plain samples: every whole block at once
};

}  // namespace

struct acm_stream {
    AVCodecContext* decoder = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* swr = nullptr;
    // What the converter was set up for: the decoded samples' format, layout and rate.
    int swr_format = -1;
    int swr_rate = 0;
    AVChannelLayout swr_layout{};
    packing mode = packing::whole;
    uint32_t block_align = 1;
    int rate = 0;
    int out_channels = 2;
    bool ended = false;  // the decoder was drained by an END conversion
    std::vector<uint8_t> pending_source;  // bytes short of a block
    std::vector<uint8_t> parser_input;    // the caller's bytes with the padding the parser reads past them
    std::vector<uint8_t> pending_output;  // converted bytes that did not fit the destination
    std::vector<uint8_t> converted;       // work room of one frame's conversion

    // The destination of the conversion under way.
    uint8_t* out = nullptr;
    uint32_t out_room = 0;
    uint32_t out_used = 0;

    ~acm_stream()
    {
        av_parser_close(parser);
        avcodec_free_context(&decoder);
        av_packet_free(&packet);
        av_frame_free(&frame);
        swr_free(&swr);
        av_channel_layout_uninit(&swr_layout);
    }
};

namespace {

// The decoder of a stored format's tag (for the extensible format, the tag of its sub-format:
// whatever a decoder reads bare it reads inside the wrapper too).
AVCodecID codec_of(uint16_t tag, uint16_t bits, const uint8_t* extra, uint16_t extra_size)
{
    switch (tag) {
    case tag_pcm:
        switch (bits) {
        case 8:
            return AV_CODEC_ID_PCM_U8;
        case 16:
            return AV_CODEC_ID_PCM_S16LE;
        case 24:
            return AV_CODEC_ID_PCM_S24LE;
        case 32:
            return AV_CODEC_ID_PCM_S32LE;
        default:
            return AV_CODEC_ID_NONE;
        }
    case tag_ieee_float:
        return bits == 32 ? AV_CODEC_ID_PCM_F32LE : bits == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_NONE;
    case tag_alaw:
        return AV_CODEC_ID_PCM_ALAW;
    case tag_mulaw:
        return AV_CODEC_ID_PCM_MULAW;
    case tag_ms_adpcm:
        return AV_CODEC_ID_ADPCM_MS;
    case tag_ima_adpcm:
        return AV_CODEC_ID_ADPCM_IMA_WAV;
    case tag_gsm610:
        return AV_CODEC_ID_GSM_MS;
    case tag_mpeg: {
        // MPEG1WAVEFORMAT: fwHeadLayer 1, 2 or 4; without it (as inside the extensible format)
        // layer 2.
        const uint16_t layer = extra_size >= 2 ? static_cast<uint16_t>(extra[0] | extra[1] << 8) : 2;
        return layer == 1 ? AV_CODEC_ID_MP1 : layer == 4 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_MP2;
    }
    case tag_mpeg_layer3:
        return AV_CODEC_ID_MP3;
    case tag_ac3:
        return AV_CODEC_ID_AC3;
    default:
        return AV_CODEC_ID_NONE;
    }
}

// The decoder of a stored format and the bytes that configure it: the format's extra bytes, or
// inside the extensible format those after the wrapper's own (as a sub-format's bytes follow it).
struct stored_codec {
    AVCodecID id;
    const uint8_t* extra;
    uint16_t extra_size;
};

stored_codec codec_of(const wave_format_stored& f, uint16_t extra_size)
{
    const uint16_t tag = wave_format_stored_tag(f);
    const uint16_t bits = f.format.wBitsPerSample;
    if (f.format.wFormatTag != wave_format_extensible)
        return {codec_of(tag, bits, f.extra, extra_size), f.extra, extra_size};
    if (tag == wave_format_extensible || extra_size < wave_format_extensible_bytes)
        return {AV_CODEC_ID_NONE, nullptr, 0};
    const uint8_t* after = f.extra + wave_format_extensible_bytes;
    const auto rest = static_cast<uint16_t>(extra_size - wave_format_extensible_bytes);
    return {codec_of(tag, bits, after, rest), after, rest};
}

packing packing_of(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AC3:
        return packing::parsed;
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_GSM_MS:
        return packing::blocks;
    default:
        return packing::whole;
    }
}

// Appends converted bytes to the destination, and what does not fit to the pending output.
void deliver(acm_stream* s, const uint8_t* data, size_t bytes)
{
    const size_t fit = std::min<size_t>(bytes, s->out_room - s->out_used);
    std::memcpy(s->out + s->out_used, data, fit);
    s->out_used += static_cast<uint32_t>(fit);
    s->pending_output.insert(s->pending_output.end(), data + fit, data + bytes);
}

// (Re)builds the sample converter for the decoded frame's format.
uint32_t prepare_converter(acm_stream* s, const AVFrame* f)
{
    AVChannelLayout in{};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels == 0)
        av_channel_layout_default(&in, std::max(f->ch_layout.nb_channels, 1));
    else if (av_channel_layout_copy(&in, &f->ch_layout) < 0)
        return acm_err_no_memory;
    if (s->swr && s->swr_format == f->format && s->swr_rate == f->sample_rate &&
        av_channel_layout_compare(&in, &s->swr_layout) == 0) {
        av_channel_layout_uninit(&in);
        return 0;
    }
    swr_free(&s->swr);
    av_channel_layout_uninit(&s->swr_layout);
    s->swr_layout = in;
    s->swr_format = f->format;
    s->swr_rate = f->sample_rate;
    AVChannelLayout out{};
    av_channel_layout_default(&out, s->out_channels);
    const int r = swr_alloc_set_opts2(&s->swr, &out, AV_SAMPLE_FMT_S16, s->rate, &s->swr_layout,
                                      static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    if (r < 0 || !s->swr)
        return acm_err_no_memory;
    // One channel to two repeats it; two to one take their mean, as a mixer would.
    const int in_channels = s->swr_layout.nb_channels;
    if (in_channels == 1 && s->out_channels == 2) {
        const double m[2] = {1, 1};
        swr_set_matrix(s->swr, m, 1);
    } else if (in_channels == 2 && s->out_channels == 1) {
        const double m[2] = {0.5, 0.5};
        swr_set_matrix(s->swr, m, 2);
    }
    if (swr_init(s->swr) < 0) {
        swr_free(&s->swr);
        return acm_err_not_possible;
    }
    return 0;
}

// Converts a decoded frame (or, with null, what the converter still holds) into the output.
uint32_t convert_frame(acm_stream* s, const AVFrame* f)
{
    if (f) {
        if (const uint32_t r = prepare_converter(s, f))
            return r;
    } else if (!s->swr) {
        return 0;
    }
    const int in_samples = f ? f->nb_samples : 0;
    const int room = swr_get_out_samples(s->swr, in_samples);
    if (room <= 0)
        return 0;
    s->converted.resize(static_cast<size_t>(room) * s->out_channels * 2);
    uint8_t* planes[1] = {s->converted.data()};
    const int n = swr_convert(s->swr, planes, room, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                              in_samples);
    if (n > 0)
        deliver(s, s->converted.data(), static_cast<size_t>(n) * s->out_channels * 2);
    return 0;
}

// Takes every frame the decoder has ready.
uint32_t drain_frames(acm_stream* s)
{
    for (;;) {
        const int r = avcodec_receive_frame(s->decoder, s->frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r == AVERROR(ENOMEM))
            return acm_err_no_memory;
        if (r < 0)
            continue;  // a damaged frame yields nothing
        const uint32_t c = convert_frame(s, s->frame);
        av_frame_unref(s->frame);
        if (c)
            return c;
    }
}

// Decodes one packet (null: drains the decoder).
uint32_t decode(acm_stream* s, const uint8_t* data, size_t size)
{
    if (s->ended && data) {
        // More data after the end of the stream: start the decoder afresh.
        avcodec_flush_buffers(s->decoder);
        s->ended = false;
    }
    if (data) {
        if (av_new_packet(s->packet, static_cast<int>(size)) < 0)
            return acm_err_no_memory;
        std::memcpy(s->packet->data, data, size);
    }
    for (;;) {
        const int r = avcodec_send_packet(s->decoder, data ? s->packet : nullptr);
        if (r == AVERROR(EAGAIN)) {
            // The decoder holds frames still: take them, then give it the packet again.
            if (const uint32_t c = drain_frames(s)) {
                av_packet_unref(s->packet);
                return c;
            }
            continue;
        }
        av_packet_unref(s->packet);
        if (r == AVERROR(ENOMEM))
            return acm_err_no_memory;
        // A packet the decoder refuses (damaged data) is skipped.
        break;
    }
    return drain_frames(s);
}

uint32_t feed(acm_stream* s, const uint8_t* data, size_t size, bool end)
{
    switch (s->mode) {
    case packing::parsed: {
        // The parser reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes beyond what it is given:
        // hand it a zero-padded copy, never the caller's buffer.
        std::vector<uint8_t>& input = s->parser_input;
        input.assign(data, data + size);
        input.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        data = input.data();
        // At the end, calls with nothing flush the frame the parser holds: it has seen no
        // following sync word to close it, and would otherwise be lost with its samples.
        for (int flushes = 0;;) {
            const bool flushing = size == 0;
            if (flushing && (!end || ++flushes > max_parser_flushes))
                break;  // the parser holds the rest until more data
            uint8_t* packet = nullptr;
            int packet_size = 0;
            const int used = av_parser_parse2(s->parser, s->decoder, &packet, &packet_size, data,
                                              static_cast<int>(std::min<size_t>(size, INT32_MAX / 2)), AV_NOPTS_VALUE,
                                              AV_NOPTS_VALUE, 0);
            if (used < 0)
                return acm_err_not_possible;
            data += used;
            size -= static_cast<size_t>(used);
            if (packet_size > 0) {
                if (const uint32_t c = decode(s, packet, static_cast<size_t>(packet_size)))
                    return c;
            } else if (flushing) {
                break;  // the parser holds nothing more
            }
        }
        return 0;
    }
    case packing::blocks:
    case packing::whole: {
        std::vector<uint8_t>& held = s->pending_source;
        held.insert(held.end(), data, data + size);
        const size_t align = s->block_align;
        size_t whole = held.size() / align * align;
        // At the end a short last block is decoded as it is.
        if (end)
            whole = held.size();
        const size_t step = s->mode == packing::blocks ? align : std::max(whole, size_t{1});
        for (size_t at = 0; at < whole; at += step)
            if (const uint32_t c = decode(s, held.data() + at, std::min(step, whole - at)))
                return c;
        held.erase(held.begin(), held.begin() + static_cast<ptrdiff_t>(whole));
        return 0;
    }
    }
    return 0;
}

}  // namespace

uint32_t acm_stream_open(acm_stream** stream, const wave_format_stored* source, const wave_format_ex* destination)
{
    if (!stream || !source || !destination)
        return acm_err_invalid_param;
    *stream = nullptr;
    const wave_format_ex& in = source->format;
    const uint16_t extra = std::min<uint16_t>(in.cbSize, sizeof source->extra);
    if (in.nChannels < 1 || in.nChannels > max_source_channels || in.nSamplesPerSec == 0 ||
        in.nSamplesPerSec > INT32_MAX)
        return acm_err_invalid_param;
    if (destination->wFormatTag != tag_pcm || destination->wBitsPerSample != 16 || destination->nChannels < 1 ||
        destination->nChannels > 2 || destination->nBlockAlign != destination->nChannels * 2)
        return acm_err_invalid_param;
    // The rate stays as it is: only decoding and the channel count are converted.
    if (destination->nSamplesPerSec != in.nSamplesPerSec)
        return acm_err_not_possible;
    const stored_codec stored = codec_of(*source, extra);
    const AVCodecID id = stored.id;
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!codec)
        return acm_err_not_possible;

    auto* s = new (std::nothrow) acm_stream;
    if (!s)
        return acm_err_no_memory;
    s->mode = packing_of(id);
    s->rate = static_cast<int>(in.nSamplesPerSec);
    s->out_channels = destination->nChannels;
    const uint32_t sample_bytes = std::max<uint32_t>(in.nChannels * in.wBitsPerSample / 8, 1);
    s->block_align = in.nBlockAlign ? in.nBlockAlign : s->mode == packing::whole ? sample_bytes : 1;
    if (s->mode == packing::blocks && in.nBlockAlign == 0) {
        delete s;
        return acm_err_not_possible;
    }
    s->decoder = avcodec_alloc_context3(codec);
    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (s->mode == packing::parsed)
        s->parser = av_parser_init(id);
    if (!s->decoder || !s->packet || !s->frame || (s->mode == packing::parsed && !s->parser)) {
        delete s;
        return acm_err_no_memory;
    }
    AVCodecContext* c = s->decoder;
    av_channel_layout_default(&c->ch_layout, in.nChannels);
    c->sample_rate = static_cast<int>(in.nSamplesPerSec);
    c->block_align = in.nBlockAlign;
    c->bit_rate = int64_t{in.nAvgBytesPerSec} * 8;
    c->bits_per_coded_sample = in.wBitsPerSample;
    c->thread_count = 1;
    if (stored.extra_size > 0) {
        c->extradata = static_cast<uint8_t*>(av_mallocz(stored.extra_size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) {
            delete s;
            return acm_err_no_memory;
        }
        std::memcpy(c->extradata, stored.extra, stored.extra_size);
        c->extradata_size = stored.extra_size;
    }
    if (avcodec_open2(c, codec, nullptr) < 0) {
        delete s;
        return acm_err_not_possible;
    }
    *stream = s;
    return 0;
}

uint32_t acm_stream_prepare_header(acm_stream* stream, acm_stream_header* header)
{
    if (!stream)
        return acm_err_invalid_handle;
    if (!header || !header->source || !header->destination)
        return acm_err_invalid_param;
    header->size = sizeof *header;
    header->status = acm_header_prepared;
    return 0;
}

uint32_t acm_stream_convert(acm_stream* stream, acm_stream_header* header, uint32_t flags)
{
    if (!stream)
        return acm_err_invalid_handle;
    if (!header)
        return acm_err_invalid_param;
    if (header->size != sizeof *header || !(header->status & acm_header_prepared))
        return acm_err_unprepared;
    acm_stream* s = stream;
    s->out = header->destination;
    s->out_room = header->destination_length;
    s->out_used = 0;

    // What the last conversion could not deliver comes first.
    if (!s->pending_output.empty()) {
        const size_t fit = std::min<size_t>(s->pending_output.size(), s->out_room);
        std::memcpy(s->out, s->pending_output.data(), fit);
        s->out_used = static_cast<uint32_t>(fit);
        s->pending_output.erase(s->pending_output.begin(), s->pending_output.begin() + static_cast<ptrdiff_t>(fit));
    }
    const bool end = flags & acm_convert_end;
    uint32_t result = feed(s, header->source, header->source_length, end);
    if (!result && end && !s->ended) {
        result = decode(s, nullptr, 0);
        if (!result)
            result = convert_frame(s, nullptr);
        s->ended = true;
    }
    header->source_length_used = header->source_length;
    header->destination_length_used = s->out_used;
    header->status |= acm_header_done;
    s->out = nullptr;
    return result;
}

uint32_t acm_stream_unprepare_header(acm_stream* stream, acm_stream_header* header)
{
    if (!stream)
        return acm_err_invalid_handle;
    if (!header)
        return acm_err_invalid_param;
    if (header->size != sizeof *header || !(header->status & acm_header_prepared))
        return acm_err_unprepared;
    header->status &= ~acm_header_prepared;
    return 0;
}

uint32_t acm_stream_close(acm_stream* stream)
{
    if (!stream)
        return acm_err_invalid_handle;
    delete stream;
    return 0;
}

namespace {

// Names of the wave format tags a user may meet, read or not.
const char* tag_name(uint16_t tag)
{
    switch (tag) {
    case tag_pcm: return "PCM";
    case tag_ms_adpcm: return "MS ADPCM";
    case tag_ieee_float: return "floating-point PCM";
    case tag_alaw: return "A-law";
    case tag_mulaw: return "mu-law";
    case tag_ima_adpcm: return "IMA ADPCM";
    case tag_gsm610: return "GSM 6.10";
    case tag_mpeg: return "MPEG audio";
    case tag_mpeg_layer3: return "MPEG Layer-3";
    case 0x00FF:
    case 0x1610: return "AAC";
    case tag_ac3: return "AC-3";
    case 0x2001: return "DTS";
    case 0xF1AC: return "FLAC";
    default: return nullptr;
    }
}

}  // namespace

std::string acm_format_words(const wave_format_stored& source)
{
    const wave_format_ex& in = source.format;
    const uint16_t tag = wave_format_stored_tag(source);
    char what[96];
    if (const char* name = tag_name(tag))
        std::snprintf(what, sizeof what, "%s (tag 0x%04X)", name, tag);
    else if (tag == wave_format_extensible)
        std::snprintf(what, sizeof what, "sound of an unknown sub-format");
    else
        std::snprintf(what, sizeof what, "sound of format 0x%04X", tag);
    char text[256];
    int n = std::snprintf(text, sizeof text, "%s%s, %u channel%s at %u Hz", what,
                          in.wFormatTag == wave_format_extensible ? " in the extensible format" : "", in.nChannels,
                          in.nChannels == 1 ? "" : "s", in.nSamplesPerSec);
    if ((tag == tag_pcm || tag == tag_ieee_float) && n > 0 && static_cast<size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - n, ", %u bits", in.wBitsPerSample);
    return text;
}

}  // namespace media
