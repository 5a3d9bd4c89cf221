#include "media/quicktime.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/av_picture.h"
#include "media/dv_audio.h"
#include "media/dv_bridge.h"
#include "media/dv_stream.h"
#include "media/qt_atoms.h"
#include "platform/file.h"

namespace media {

namespace {

// A stored FourCC (first character in the low byte) as the toolbox writes it.
uint32_t type_of_tag(uint32_t tag)
{
    return (tag & 0xFF) << 24 | (tag >> 8 & 0xFF) << 16 | (tag >> 16 & 0xFF) << 8 | tag >> 24;
}

// Pictures further ahead than this (in seconds) are reached by a seek, not by decoding on.
constexpr double seek_distance_seconds = 2.0;
// Times a seek steps back to find a picture shown at or before the time asked for.
constexpr int seek_retries = 6;

// One picture in display order: its time (from the first sample) and what it carries.
struct shown {
    bool valid = false;
    int64_t time = 0;
    std::vector<uint8_t> bytes;  // the stored sample, or the decoded B, G, R picture
};

// A raw DV stream read as a movie, as the toolbox imports one: each frame is a sample of the
// video track, read straight from the file; the sound is what the frames carry, taken as the
// DV type 1 AVI reader takes it.
struct dv_movie {
    int fd = -1;
    dv_stream_format format{};
    uint32_t frame_duration = 1;  // in the video's time scale
    int64_t frames = 0;           // whole frames in the file
    std::vector<uint8_t> frame;   // the frame last read
    int64_t frame_number = -1;    // which one that is
    dv_frame_audio audio{};
    int64_t sound_frame = 0;   // the next frame whose sound is taken
    int64_t sound_sample = 0;  // the sample that frame's sound starts at
    std::vector<uint8_t> sound_bytes;  // the frame the sound side read
};

}  // namespace

struct qt_movie {
    std::string path;
    dv_movie* dv = nullptr;  // a raw DV stream, read without libavformat
    AVFormatContext* video_format = nullptr;
    AVFormatContext* sound_format = nullptr;
    int video_index = -1;
    int sound_index = -1;
    qt_movie_info info{};
    qt_video_track_info video{};
    std::vector<int64_t> sample_times;  // sorted, from 0
    int64_t first_time = 0;             // stream time of the first sample
    AVRational video_base{1, 1};

    // Video: the stored bytes or the decoder's pictures, in display order.
    bool decoding = false;
    qt_pixels layout = qt_pixels_bgr24;  // of decoded pictures
    AVCodecContext* decoder = nullptr;
    av_picture_converter converter;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    bool demuxer_done = false;
    bool decoder_done = false;
    shown current;
    shown next;

    // Sound.
    qt_sound_info sound{};
    AVCodecContext* sound_decoder = nullptr;
    SwrContext* resampler = nullptr;
    int resampler_channels = 0;
    AVPacket* sound_packet = nullptr;
    AVFrame* sound_frame = nullptr;
    bool sound_seekable = false;   // every packet decodes on its own (PCM)
    bool sound_failed = false;     // the sound cannot be decoded
    int sound_rate = 0;            // samples a second of the decoded sound
    // Sound positions are samples of the sound's own time line, which the movie's edits have
    // placed against the pictures'; `sound_origin` is where the first picture is shown on it.
    int64_t sound_origin = 0;
    int64_t sound_begin = INT64_MIN;  // the sound's first sample, once a decode has met it
    bool sound_positioned = false;
    int64_t sound_position = 0;    // sample of pending[0]
    std::vector<int16_t> pending;  // converted samples not handed out yet
    int pending_channels = 0;
    bool sound_done = false;
};

namespace {

// libavformat reads the movie through a descriptor of ours, opened as a regular file: what it
// would open itself could be a FIFO or a device that holds the program in the open or a read.
int read_descriptor(void* opaque, uint8_t* buffer, int size)
{
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(opaque));
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t seek_descriptor(void* opaque, int64_t offset, int whence)
{
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(opaque));
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// The descriptor a format reads through.
int format_descriptor(const AVFormatContext* format)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(format->pb->opaque));
}

void free_reader(AVIOContext** io)
{
    if (!*io)
        return;
    ::close(static_cast<int>(reinterpret_cast<intptr_t>((*io)->opaque)));
    av_freep(&(*io)->buffer);
    avio_context_free(io);
}

void close_format(AVFormatContext** format)
{
    if (!*format)
        return;
    AVIOContext* io = (*format)->pb;
    avformat_close_input(format);
    free_reader(&io);
}

int32_t open_format(const char* path, AVFormatContext** format)
{
    *format = nullptr;
    libav_init();
    const int fd = plat::open_regular_file(path);
    if (fd < 0)
        return qt_fnf_err;
    constexpr int buffer_size = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(buffer_size));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, buffer_size, 0, reinterpret_cast<void*>(intptr_t{fd}),
                                                  read_descriptor, nullptr, seek_descriptor)
                             : nullptr;
    if (!io) {
        av_free(buffer);
        ::close(fd);
        return qt_no_memory;
    }
    *format = avformat_alloc_context();
    if (!*format) {
        free_reader(&io);
        return qt_no_memory;
    }
    (*format)->pb = io;
    if (avformat_open_input(format, path, nullptr, nullptr) < 0) {
        free_reader(&io);
        return qt_invalid_movie;
    }
    if (avformat_find_stream_info(*format, nullptr) < 0) {
        close_format(format);
        return qt_invalid_movie;
    }
    return qt_no_err;
}

// ---- Video ----

void reset_video(qt_movie* m)
{
    m->current = shown{};
    m->next = shown{};
    m->demuxer_done = m->decoder_done = false;
    if (m->decoder)
        avcodec_flush_buffers(m->decoder);
}

int64_t packet_time(const qt_movie* m, const AVPacket* p)
{
    const int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    return t == AV_NOPTS_VALUE ? 0 : t - m->first_time;
}

// The next picture in display order into `out`; false at the end of the track.
bool read_shown(qt_movie* m, shown* out)
{
    out->valid = false;
    if (!m->decoding) {
        while (!m->demuxer_done) {
            if (av_read_frame(m->video_format, m->packet) < 0) {
                m->demuxer_done = true;
                break;
            }
            if (m->packet->stream_index == m->video_index) {
                out->time = packet_time(m, m->packet);
                out->bytes.assign(m->packet->data, m->packet->data + m->packet->size);
                out->valid = true;
                av_packet_unref(m->packet);
                return true;
            }
            av_packet_unref(m->packet);
        }
        return false;
    }
    while (!m->decoder_done) {
        const int r = avcodec_receive_frame(m->decoder, m->frame);
        if (r == 0) {
            const int64_t t = m->frame->best_effort_timestamp;
            out->time = t == AV_NOPTS_VALUE ? 0 : t - m->first_time;
            const int32_t w = m->info.width, h = m->info.height;
            const bool yuy2 = m->layout == qt_pixels_yuy2;
            const size_t row = size_t(w) * (yuy2 ? 2 : 3);
            const AVPixelFormat layout = yuy2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGR24;
            out->bytes.resize(row * h);
            const bool straight = av_picture_converts_in_place(w, layout);
            const bool converted =
                straight ? av_picture_convert_into(&m->converter, m->frame, w, h, layout, out->bytes.data(),
                                                   static_cast<int>(row)) == 0
                         : av_picture_convert(&m->converter, m->frame, w, h, layout) == 0;
            if (converted && !straight) {
                const AVFrame* c = m->converter.converted;
                for (int32_t y = 0; y < h; ++y)
                    std::memcpy(out->bytes.data() + size_t(y) * row, c->data[0] + size_t(y) * c->linesize[0], row);
            }
            av_frame_unref(m->frame);
            if (!converted)
                continue;
            out->valid = true;
            return true;
        }
        if (r == AVERROR_EOF) {
            m->decoder_done = true;
            break;
        }
        if (r != AVERROR(EAGAIN))
            continue;  // a picture that does not decode is skipped
        if (m->demuxer_done) {
            avcodec_send_packet(m->decoder, nullptr);
            continue;
        }
        if (av_read_frame(m->video_format, m->packet) < 0) {
            m->demuxer_done = true;
            avcodec_send_packet(m->decoder, nullptr);
            continue;
        }
        if (m->packet->stream_index == m->video_index)
            avcodec_send_packet(m->decoder, m->packet);
        av_packet_unref(m->packet);
    }
    return false;
}

// Repositions at the key sample before `time` and reads the first picture and the one after.
void seek_video(qt_movie* m, int64_t time)
{
    int64_t target = time;
    const int64_t step = std::max<int64_t>(1, m->video.time_scale);
    for (int attempt = 0;; ++attempt) {
        const int64_t to = std::max<int64_t>(target, 0) + m->first_time;
        if (av_seek_frame(m->video_format, m->video_index, to, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(m->video_format, m->video_index, m->first_time, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        reset_video(m);
        read_shown(m, &m->current);
        // A key picture stored before pictures shown earlier than it: step further back.
        if (!m->current.valid || m->current.time <= time || target <= 0 || attempt >= seek_retries)
            break;
        target -= step << attempt;
    }
    if (m->current.valid)
        read_shown(m, &m->next);
}

// Positions `current` at the picture shown at `time`: false when the track has none.
bool show(qt_movie* m, int64_t time)
{
    const int64_t far = static_cast<int64_t>(seek_distance_seconds * m->video.time_scale);
    if (!m->current.valid || time < m->current.time || (m->next.valid && time - m->next.time > far))
        seek_video(m, time);
    while (m->current.valid && m->next.valid && m->next.time <= time) {
        std::swap(m->current, m->next);
        read_shown(m, &m->next);
    }
    return m->current.valid;
}


// Sets the video side up to hand out stored bytes (false) or decoded pictures (true).
int32_t use_decoder(qt_movie* m, bool decode, qt_pixels layout)
{
    if (m->decoding == decode && (m->decoder || !decode) && (!decode || m->layout == layout))
        return qt_no_err;
    m->decoding = decode;
    m->layout = layout;
    if (decode && !m->decoder) {
        const AVCodecParameters* par = m->video_format->streams[m->video_index]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec)
            return qt_bad_image;
        m->decoder = avcodec_alloc_context3(codec);
        if (!m->decoder)
            return qt_no_memory;
        if (avcodec_parameters_to_context(m->decoder, par) < 0 || avcodec_open2(m->decoder, codec, nullptr) < 0) {
            avcodec_free_context(&m->decoder);
            return qt_bad_image;
        }
    }
    m->current = shown{};  // the next request seeks afresh
    return qt_no_err;
}

// ---- Sound ----

void close_sound(qt_movie* m)
{
    avcodec_free_context(&m->sound_decoder);
    swr_free(&m->resampler);
    av_packet_free(&m->sound_packet);
    av_frame_free(&m->sound_frame);
    close_format(&m->sound_format);
    m->sound_rate = 0;
}

// A time of a stream as a sample at `rate`, bounded far beyond any sound (46 years at
// 192 kHz), so that the sums of positions that a damaged file's times give stay in range.
int64_t sample_of(int64_t time, AVRational time_base, int rate)
{
    constexpr int64_t bound = int64_t{1} << 48;
    const int64_t t = av_rescale_q(time, time_base, AVRational{1, rate});
    return t == INT64_MIN ? -bound : std::clamp<int64_t>(t, -bound, bound);
}

// The sound side's own demuxer and decoder, made on first use; a sound that cannot be
// decoded is not tried again.
int32_t open_sound(qt_movie* m)
{
    if (m->sound_rate > 0)
        return qt_no_err;
    if (m->sound_index < 0 || m->sound_failed)
        return qt_invalid_track;
    if (m->dv) {
        // A DV stream's frames carry 16-bit samples (12-bit ones expanded) at the rate of its
        // first source pack, from the first frame on.
        m->sound_frame = av_frame_alloc();
        if (!m->sound_frame)
            return qt_no_memory;
        m->sound_rate = static_cast<int>(m->sound.rate_fixed >> 16);
        m->sound_seekable = true;
        return qt_no_err;
    }
    int32_t r = open_format(m->path.c_str(), &m->sound_format);
    const AVCodec* codec = nullptr;
    // The same file opened again: its tracks must be those the movie was opened with.
    if (r == qt_no_err && (m->sound_index >= static_cast<int>(m->sound_format->nb_streams) ||
                           m->sound_format->streams[m->sound_index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO))
        r = qt_invalid_track;
    if (r == qt_no_err) {
        const AVCodecParameters* par = m->sound_format->streams[m->sound_index]->codecpar;
        codec = avcodec_find_decoder(par->codec_id);
        m->sound_decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        m->sound_packet = av_packet_alloc();
        m->sound_frame = av_frame_alloc();
        // The decoder keeps the frames' times when it drops samples a packet asks it to skip
        // (an encoder's delay that an edit cuts away) only when it knows the packets' time base.
        if (m->sound_decoder)
            m->sound_decoder->pkt_timebase = m->sound_format->streams[m->sound_index]->time_base;
        if (!codec || !m->sound_decoder || !m->sound_packet || !m->sound_frame ||
            avcodec_parameters_to_context(m->sound_decoder, par) < 0 ||
            avcodec_open2(m->sound_decoder, codec, nullptr) < 0 || m->sound_decoder->sample_rate <= 0) {
            r = qt_invalid_track;
        } else {
            // The reader's sound starts with the first picture: where that is shown, in samples.
            m->sound_rate = m->sound_decoder->sample_rate;
            if (m->video_index >= 0)
                m->sound_origin = sample_of(m->first_time, m->video_base, m->sound_rate);
            // Compressed sound may carry state from packet to packet (IMA 4:1 keeps its
            // predictor when the next block's header is close to it): it is decoded from its
            // start, never from a packet in the middle, so that every read gives the samples
            // of one decode.
            const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
            m->sound_seekable = d && (d->props & AV_CODEC_PROP_LOSSLESS) && (d->props & AV_CODEC_PROP_INTRA_ONLY);
        }
    }
    if (r != qt_no_err) {
        close_sound(m);
        m->sound_failed = true;
    }
    return r;
}

// Converts the decoded frame into 16-bit samples with `channels` channels, appended to pending.
bool convert_sound(qt_movie* m, int channels)
{
    AVFrame* f = m->sound_frame;
    if (!m->resampler || m->resampler_channels != channels) {
        swr_free(&m->resampler);
        AVChannelLayout out_layout;
        av_channel_layout_default(&out_layout, channels);
        AVChannelLayout in_layout;
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels == 0)
            av_channel_layout_default(&in_layout, std::max(1, f->ch_layout.nb_channels));
        else
            av_channel_layout_copy(&in_layout, &f->ch_layout);
        const int r = swr_alloc_set_opts2(&m->resampler, &out_layout, AV_SAMPLE_FMT_S16, f->sample_rate, &in_layout,
                                          static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        // One channel to two repeats it, two to one take their mean, as the sound converter
        // does (and the AVI readers): a mono movie keeps its level in a stereo stream.
        const int in_channels = in_layout.nb_channels;
        av_channel_layout_uninit(&in_layout);
        if (r >= 0 && in_channels == 1 && channels == 2) {
            const double repeat[2] = {1, 1};
            swr_set_matrix(m->resampler, repeat, 1);
        } else if (r >= 0 && in_channels == 2 && channels == 1) {
            const double mean[2] = {0.5, 0.5};
            swr_set_matrix(m->resampler, mean, 2);
        }
        if (r < 0 || swr_init(m->resampler) < 0) {
            swr_free(&m->resampler);
            return false;
        }
        m->resampler_channels = channels;
    }
    const size_t at = m->pending.size();
    m->pending.resize(at + size_t(f->nb_samples) * channels);
    uint8_t* out = reinterpret_cast<uint8_t*>(m->pending.data() + at);
    const int n = swr_convert(m->resampler, &out, f->nb_samples, const_cast<const uint8_t**>(f->extended_data),
                              f->nb_samples);
    m->pending.resize(at + size_t(std::max(n, 0)) * channels);
    return n >= 0;
}

// The bytes at `at` of a descriptor, as many as it holds up to `size`.
size_t read_at(int fd, int64_t at, uint8_t* out, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(at) + static_cast<off_t>(done));
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    return done;
}

// Reads the whole frame `number` of a DV stream into `into`; false when it cannot be read.
bool read_dv_frame(const dv_movie& d, int64_t number, std::vector<uint8_t>* into)
{
    if (number < 0 || number >= d.frames)
        return false;
    into->resize(d.format.frame_bytes);
    return read_at(d.fd, number * d.format.frame_bytes, into->data(), into->size()) == into->size();
}

// The sound of the next DV frame into pending: its samples, or the silence of its duration
// where the frame has none that can be used (as the DV type 1 AVI reader gives them, so that
// the sound keeps its time with the pictures); false at the end.
bool decode_dv_sound(qt_movie* m, int channels, int64_t* frame_start)
{
    dv_movie& d = *m->dv;
    while (!m->sound_done) {
        if (d.sound_frame >= d.frames) {
            m->sound_done = true;
            break;
        }
        const bool read = read_dv_frame(d, d.sound_frame, &d.sound_bytes);
        const uint8_t* frame = read ? d.sound_bytes.data() : nullptr;
        bool whole = false;
        const uint32_t n = dv_frame_audio_count(d.audio, d.sound_frame, frame, read ? d.format.frame_bytes : 0, &whole);
        AVFrame* f = m->sound_frame;
        av_frame_unref(f);
        f->format = AV_SAMPLE_FMT_S16;
        f->sample_rate = m->sound_rate;
        av_channel_layout_default(&f->ch_layout, static_cast<int>(d.audio.channels));
        f->nb_samples = static_cast<int>(n);
        if (n == 0 || av_frame_get_buffer(f, 0) < 0) {
            m->sound_done = true;
            break;
        }
        dv_frame_audio_take(&d.audio, frame, n, whole, reinterpret_cast<int16_t*>(f->data[0]));
        *frame_start = d.sound_sample;
        d.sound_sample += n;
        ++d.sound_frame;
        const bool ok = convert_sound(m, channels);
        av_frame_unref(f);
        if (ok)
            return true;
    }
    return false;
}

// Decodes the next frame of sound into pending: false at the end.
bool decode_sound(qt_movie* m, int channels, int64_t* frame_start)
{
    if (m->dv)
        return decode_dv_sound(m, channels, frame_start);
    while (!m->sound_done) {
        const int r = avcodec_receive_frame(m->sound_decoder, m->sound_frame);
        if (r == 0) {
            *frame_start = m->sound_frame->pts;
            const bool ok = convert_sound(m, channels);
            av_frame_unref(m->sound_frame);
            if (ok)
                return true;
            continue;
        }
        if (r == AVERROR_EOF) {
            m->sound_done = true;
            break;
        }
        if (r != AVERROR(EAGAIN))
            continue;
        if (av_read_frame(m->sound_format, m->sound_packet) < 0) {
            avcodec_send_packet(m->sound_decoder, nullptr);
            continue;
        }
        if (m->sound_packet->stream_index == m->sound_index)
            avcodec_send_packet(m->sound_decoder, m->sound_packet);
        av_packet_unref(m->sound_packet);
    }
    return false;
}

// Frames looked at for the sound's first source pack: a stream that carries none in its
// first second has no sound.
constexpr int64_t dv_sound_search_frames = 30;

enum dv_open_result { dv_not_a_stream, dv_opened, dv_unread };

// Opens the file as a raw DV stream when it is one: the video track of its frames, timed at
// exactly 30,000 / 1,001 or 25 frames a second, and the sound that the first frame with a
// source pack describes.
dv_open_result open_dv_stream(qt_movie* m)
{
    const int fd = plat::open_regular_file(m->path.c_str());
    if (fd < 0)
        return dv_not_a_stream;  // libavformat's open says why
    uint8_t head[dv_stream_head_bytes];
    dv_stream_format format{};
    struct stat st;
    const dv_stream_kind kind = ::fstat(fd, &st) == 0 && read_at(fd, 0, head, sizeof head) == sizeof head
                                    ? dv_stream_probe(head, sizeof head, &format, nullptr, 0)
                                    : dv_stream_none;
    if (kind != dv_stream_readable) {
        ::close(fd);
        return kind == dv_stream_unread ? dv_unread : dv_not_a_stream;
    }
    auto* d = new (std::nothrow) dv_movie;
    if (!d) {
        ::close(fd);
        return dv_not_a_stream;
    }
    m->dv = d;
    d->fd = fd;
    d->format = format;
    const auto file_size = static_cast<int64_t>(st.st_size);
    d->frames = file_size / format.frame_bytes;
    // 30,000 / 1,001 frames a second in a scale of 30,000, 25 in a scale of 25: every frame's
    // time is exact, however long the stream.
    const uint32_t scale = format.fifty_fields ? 25 : 30000;
    d->frame_duration = format.fifty_fields ? 1 : 1001;
    // A frame the file's end cuts is a sample that is not whole.
    const bool cut = file_size % format.frame_bytes != 0;
    const int64_t samples = std::min<int64_t>(d->frames + (cut ? 1 : 0), UINT32_MAX);
    const int64_t whole = std::min<int64_t>(d->frames, UINT32_MAX);
    m->info.width = dv_width;
    m->info.height = format.lines;
    m->info.time_scale = scale;
    m->info.duration = static_cast<uint64_t>(samples) * d->frame_duration;
    m->video_index = 0;
    m->video_base = AVRational{1, static_cast<int>(scale)};
    qt_video_track_info& v = m->video;
    v.sample_count = static_cast<uint32_t>(samples);
    v.time_scale = scale;
    v.codec_type = format.codec_type;
    v.depth = 24;
    v.whole_samples = static_cast<uint32_t>(whole);
    v.end = v.movie_end = samples * d->frame_duration;
    v.whole_end = whole * d->frame_duration;
    v.last_start = std::max<int64_t>(samples - 1, 0) * d->frame_duration;
    v.dv_stream = true;
    v.file_size = file_size;
    if (cut) {
        v.cut_sample = static_cast<uint32_t>(whole);
        v.cut_offset = whole * int64_t{format.frame_bytes};
        v.cut_size = format.frame_bytes;
    }
    // The sound: 16-bit or 12-bit samples in one or two channels (of a four-channel stream,
    // the first pair, as ffmpeg's first sound stream has it).
    for (int64_t k = 0; k < std::min(d->frames, dv_sound_search_frames); ++k) {
        uint8_t pack[5];
        if (read_at(fd, k * format.frame_bytes + dv_aaux_pack_offset, pack, sizeof pack) != sizeof pack ||
            pack[0] != dv_aaux_source_pack)
            continue;
        const uint32_t word = load_le32(pack + 1);
        if (dv_frame_audio_setup(&d->audio, word) != 0 || dv_audio_samples_per_frame(word) == 0)
            break;  // 20-bit samples, or no rate: no sound that is read
        wave_format_ex f{};
        dv_audio_format(word, &f);
        m->sound_index = 1;
        m->sound.data_format = qt_fourcc("dvca");
        m->sound.channels = f.nChannels;
        m->sound.bits = f.wBitsPerSample;
        m->sound.rate_fixed = f.nSamplesPerSec << 16;
        break;
    }
    return dv_opened;
}

}  // namespace

int32_t qt_open_movie(const char* path, qt_movie** movie)
{
    *movie = nullptr;
    auto* m = new (std::nothrow) qt_movie;
    if (!m)
        return qt_no_memory;
    m->path = path;
    // A raw DV stream is a movie of its frames; every other file is libavformat's to read.
    switch (open_dv_stream(m)) {
    case dv_opened:
        *movie = m;
        return qt_no_err;
    case dv_unread:
        qt_dispose_movie(m);
        return qt_invalid_movie;
    case dv_not_a_stream:
        break;
    }
    int32_t r = open_format(path, &m->video_format);
    if (r) {
        delete m;
        return r;
    }
    // Only movies: the toolbox reads QuickTime files, not everything libavformat does.
    const char* name = m->video_format->iformat->name;
    qt_movie_header header{};
    const bool has_header = qt_read_movie_header(format_descriptor(m->video_format), &header);
    if (!std::strstr(name, "mov") || !has_header) {
        qt_dispose_movie(m);
        return qt_invalid_movie;
    }
    m->info.time_scale = header.time_scale;
    m->info.duration = header.duration;
    m->video_index = av_find_best_stream(m->video_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    m->sound_index = av_find_best_stream(m->video_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // The first of each kind, as the toolbox's track order has them.
    for (unsigned i = 0; i < m->video_format->nb_streams; ++i) {
        const AVMediaType type = m->video_format->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && !(m->video_format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            m->video_index = static_cast<int>(i);
            break;
        }
    }
    for (unsigned i = 0; i < m->video_format->nb_streams; ++i)
        if (m->video_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            m->sound_index = static_cast<int>(i);
            break;
        }
    // The video side's reads skip the other tracks' data.
    for (unsigned i = 0; i < m->video_format->nb_streams; ++i)
        if (static_cast<int>(i) != m->video_index)
            m->video_format->streams[i]->discard = AVDISCARD_ALL;
    m->packet = av_packet_alloc();
    m->frame = av_frame_alloc();
    if (!m->packet || !m->frame) {
        qt_dispose_movie(m);
        return qt_no_memory;
    }
    if (m->video_index >= 0) {
        AVStream* st = m->video_format->streams[m->video_index];
        m->info.width = st->codecpar->width;
        m->info.height = st->codecpar->height;
        m->video_base = st->time_base;
        m->video.time_scale = st->time_base.num == 1 ? static_cast<uint32_t>(st->time_base.den) : 0;
        m->video.codec_type = type_of_tag(st->codecpar->codec_tag);
        m->video.depth = st->codecpar->bits_per_coded_sample;
        const int n = avformat_index_get_entries_count(st);
        m->sample_times.reserve(static_cast<size_t>(std::max(n, 0)));
        // A file cut short holds its samples up to the first that runs past its end (in stored
        // order); pictures shown from that sample's time on are not there.
        const int64_t file_size = m->video_format->pb ? avio_size(m->video_format->pb) : -1;
        m->video.file_size = file_size;
        int whole = n;
        int64_t first_missing = INT64_MAX;
        for (int i = 0; i < n; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(st, i);
            m->sample_times.push_back(e->timestamp);
            const bool inside = file_size < 0 || (e->pos >= 0 && e->size >= 0 && e->pos <= file_size &&
                                                  e->size <= file_size - e->pos);
            if (!inside && whole == n) {
                whole = i;
                m->video.cut_sample = static_cast<uint32_t>(i);
                m->video.cut_offset = e->pos;
                m->video.cut_size = static_cast<uint32_t>(std::max(e->size, 1));
            }
            if (i >= whole)
                first_missing = std::min(first_missing, e->timestamp);
        }
        std::sort(m->sample_times.begin(), m->sample_times.end());
        m->video.sample_count = static_cast<uint32_t>(m->sample_times.size());
        m->video.whole_samples = static_cast<uint32_t>(whole);
        // Pictures are timed from the first one shown; the samples from the first stored.
        m->first_time = st->start_time != AV_NOPTS_VALUE ? st->start_time
                        : m->sample_times.empty()        ? 0
                                                         : m->sample_times.front();
        const int64_t base = m->sample_times.empty() ? 0 : m->sample_times.front();
        for (int64_t& t : m->sample_times)
            t -= base;
        if (n > 0) {
            // The last sample lasts until the media's duration ends (libavformat's reading of it,
            // which an edit list may shorten), or, when that ends before the sample starts, as
            // long as the sample before it (one tick when it is alone).
            const int64_t last = m->sample_times.back();
            const int64_t step = std::max<int64_t>(n >= 2 ? last - m->sample_times[size_t(n) - 2] : 1, 1);
            const __int128 media_end = st->duration > 0 ? static_cast<__int128>(st->duration) - base : 0;
            if (media_end > last)
                m->video.end = media_end > INT64_MAX ? INT64_MAX : static_cast<int64_t>(media_end);
            else
                m->video.end = last > INT64_MAX - step ? INT64_MAX : last + step;
            const __int128 from_shown = static_cast<__int128>(last) + base - m->first_time;
            m->video.last_start = static_cast<int64_t>(std::clamp<__int128>(from_shown, 0, INT64_MAX));
        }
        m->video.whole_end = m->video.end;
        if (whole < n) {
            const __int128 from_first = static_cast<__int128>(first_missing) - base;
            m->video.whole_end = from_first > INT64_MAX ? INT64_MAX : std::max<int64_t>(static_cast<int64_t>(from_first), 0);
            // The samples shown from then on are not there: the sample times end before them.
            const auto kept = std::lower_bound(m->sample_times.begin(), m->sample_times.end(), m->video.whole_end);
            m->sample_times.erase(kept, m->sample_times.end());
        }
    }
    if (m->video_index >= 0) {
        // The movie's time: where each track's samples end, its edits applied.
        int64_t movie_end = m->video.end;
        for (const int index : {m->video_index, m->sound_index}) {
            const AVStream* st = index >= 0 ? m->video_format->streams[index] : nullptr;
            if (!st || st->start_time == AV_NOPTS_VALUE || st->duration <= 0)
                continue;
            const int64_t start = av_rescale_q(st->start_time, st->time_base, m->video_base);
            const int64_t length = av_rescale_q(st->duration, st->time_base, m->video_base);
            if (start > INT64_MIN / 2 && start < INT64_MAX / 2 && length < INT64_MAX / 2)
                movie_end = std::max(movie_end, start + length);
        }
        m->video.movie_end = movie_end;
    }
    if (m->sound_index >= 0) {
        const AVCodecParameters* par = m->video_format->streams[m->sound_index]->codecpar;
        m->sound.data_format = type_of_tag(par->codec_tag);
        // A sound description holds both in 16 bits; a file may claim anything.
        m->sound.channels = std::clamp(par->ch_layout.nb_channels, 0, 0xFFFF);
        m->sound.bits = std::clamp(par->bits_per_coded_sample, 0, 0xFFFF);
        m->sound.rate_fixed = static_cast<uint32_t>(std::clamp(par->sample_rate, 0, 0xFFFF)) << 16;
    }
    *movie = m;
    return qt_no_err;
}

void qt_describe_file(const char* path, char* text, size_t room)
{
    if (room == 0)
        return;
    text[0] = '\0';
    const int fd = plat::open_regular_file(path);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::snprintf(text, room, "a file that cannot be read");
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // What libavformat's probe makes of the first bytes, the name left out: an extension
    // would make it guess by the name.
    constexpr size_t probe_bytes = 1 << 16;
    std::vector<uint8_t> head(probe_bytes + AVPROBE_PADDING_SIZE, 0);
    const size_t got = read_at(fd, 0, head.data(), probe_bytes);
    ::close(fd);
    dv_stream_format format{};
    if (got == 0) {
        std::snprintf(text, room, "an empty file, not a QuickTime movie or a DV stream");
        return;
    }
    const dv_stream_kind dv = dv_stream_probe(head.data(), got, &format, text, room);
    if (dv == dv_stream_unread || dv == dv_stream_short)
        return;
    libav_init();
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = head.data();
    probe.buf_size = static_cast<int>(got);
    int score = 0;
    const AVInputFormat* kind = av_probe_input_format3(&probe, 1, &score);
    if (kind && std::strstr(kind->name, "mov"))
        std::snprintf(text, room, "a QuickTime file without a movie that can be read (damaged, or cut before its "
                      "movie header was written)");
    else if (kind && kind->long_name)
        std::snprintf(text, room, "%s, not a QuickTime movie or a DV stream", kind->long_name);
    else
        std::snprintf(text, room, "of no kind known (its first bytes are %02X %02X %02X %02X), not a QuickTime movie "
                      "or a DV stream", head[0], head[1], head[2], head[3]);
}

void qt_dispose_movie(qt_movie* m)
{
    if (!m)
        return;
    avcodec_free_context(&m->decoder);
    av_picture_converter_free(&m->converter);
    av_packet_free(&m->packet);
    av_frame_free(&m->frame);
    close_format(&m->video_format);
    close_sound(m);
    if (m->dv && m->dv->fd >= 0)
        ::close(m->dv->fd);
    delete m->dv;
    delete m;
}

void qt_get_movie_info(const qt_movie* m, qt_movie_info* info) { *info = m->info; }

int32_t qt_video_track(const qt_movie* m, qt_video_track_info* info)
{
    if (m->video_index < 0)
        return qt_invalid_track;
    *info = m->video;
    return qt_no_err;
}

int64_t qt_next_sample_time(const qt_movie* m, int64_t time)
{
    if (m->dv) {
        const int64_t next = time < 0 ? 0 : time / m->dv->frame_duration + 1;
        return next < m->dv->frames ? next * m->dv->frame_duration : -1;
    }
    const auto it = std::upper_bound(m->sample_times.begin(), m->sample_times.end(), time);
    return it == m->sample_times.end() ? -1 : *it;
}

int32_t qt_get_video_sample(qt_movie* m, int64_t time, const uint8_t** data, uint32_t* size)
{
    if (m->video_index < 0)
        return qt_invalid_track;
    if (m->dv) {
        // The frame shown at `time`: its bytes read from the file.
        dv_movie& d = *m->dv;
        const int64_t number = time < 0 ? -1 : time / d.frame_duration;
        if (number < 0 || number >= d.frames)
            return qt_eof_err;
        if (d.frame_number != number) {
            d.frame_number = -1;
            if (!read_dv_frame(d, number, &d.frame))
                return qt_io_err;
            d.frame_number = number;
        }
        *data = d.frame.data();
        *size = static_cast<uint32_t>(d.frame.size());
        return qt_no_err;
    }
    if (const int32_t r = use_decoder(m, false, m->layout))
        return r;
    if (!show(m, time))
        return qt_eof_err;
    *data = m->current.bytes.data();
    *size = static_cast<uint32_t>(m->current.bytes.size());
    return qt_no_err;
}

int32_t qt_decompress_video(qt_movie* m, int64_t time, qt_pixels layout, const uint8_t** picture)
{
    if (m->video_index < 0)
        return qt_invalid_track;
    // A DV stream's frames go to the DV bridge, as the readers take them.
    if (m->info.width <= 0 || m->info.height <= 0 || m->dv)
        return qt_bad_image;
    if (const int32_t r = use_decoder(m, true, layout))
        return r;
    if (!show(m, time))
        return qt_eof_err;
    *picture = m->current.bytes.data();
    return qt_no_err;
}

int32_t qt_sound_track(const qt_movie* m, qt_sound_info* info)
{
    if (m->sound_index < 0)
        return qt_invalid_track;
    *info = m->sound;
    return qt_no_err;
}

int32_t qt_get_sound(qt_movie* m, int64_t start, int32_t count, int32_t channels, int16_t* out, int32_t* got)
{
    *got = 0;
    if (const int32_t r = open_sound(m))
        return r;
    channels = channels == 1 ? 1 : 2;
    count = std::max(count, 0);
    // The sample of the sound's own time line shown with the reader's sample `start`.
    int64_t want = start + m->sound_origin;
    int32_t done = 0;
    // Time before the sound's first sample is silence: a sound that starts after the first
    // picture keeps its distance to it.
    const auto silence_before_sound = [&] {
        if (want >= m->sound_begin || done >= count)
            return;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count - done, m->sound_begin - want));
        std::memset(out + size_t(done) * channels, 0, size_t(n) * channels * 2);
        done += n;
        want += n;
    };
    silence_before_sound();
    if (done == count) {
        *got = done;
        return qt_no_err;
    }
    if (m->pending_channels != channels)
        m->sound_positioned = false;
    const int64_t end_of_pending = m->sound_position + int64_t(m->pending.size()) / channels;
    if (!m->sound_positioned || want < m->sound_position || (want > end_of_pending && m->sound_seekable)) {
        // Reposition: from the packet before `want` (from the start for compressed sound),
        // decoding up to it. A seek backward lands on the sound's first packet at the latest,
        // so a first frame after `want` is where the sound begins.
        const AVRational sample_time{1, m->sound_rate};
        AVRational frame_time = sample_time;
        if (m->dv) {
            dv_movie& d = *m->dv;
            d.sound_frame = dv_frame_audio_frame_of(d.audio, std::max<int64_t>(want, 0));
            d.sound_sample = dv_frame_audio_before(d.audio, d.sound_frame);
            d.audio.previous[0] = d.audio.previous[1] = 0;
        } else {
            AVStream* st = m->sound_format->streams[m->sound_index];
            frame_time = st->time_base;
            const int64_t to = av_rescale_q(want, sample_time, st->time_base);
            if (want <= 0 || !m->sound_seekable ||
                av_seek_frame(m->sound_format, m->sound_index, to, AVSEEK_FLAG_BACKWARD) < 0)
                av_seek_frame(m->sound_format, m->sound_index, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
            avcodec_flush_buffers(m->sound_decoder);
        }
        swr_free(&m->resampler);
        m->pending.clear();
        m->pending_channels = channels;
        m->sound_done = false;
        m->sound_positioned = false;
        int64_t frame_start = 0;
        while (decode_sound(m, channels, &frame_start)) {
            // The first frame's time places what was decoded; frames without one start at 0.
            if (!m->sound_positioned) {
                m->sound_position = frame_start == AV_NOPTS_VALUE ? 0 : sample_of(frame_start, frame_time, m->sound_rate);
                m->sound_positioned = true;
                if (m->sound_position > want)
                    m->sound_begin = m->sound_position;
            }
            const int64_t have_end = m->sound_position + int64_t(m->pending.size()) / channels;
            if (have_end > want)
                break;
            m->sound_position = have_end;
            m->pending.clear();
        }
        if (!m->sound_positioned) {
            m->sound_position = want;  // nothing to decode: the end of the sound
            m->sound_positioned = true;
        }
        silence_before_sound();
    }
    // Decode on up to `want` (sound read further on), drop what lies before it, then decode
    // until the samples asked for are there.
    int64_t skipped = 0;
    while (m->sound_position + int64_t(m->pending.size()) / channels <= want) {
        m->sound_position += int64_t(m->pending.size()) / channels;
        m->pending.clear();
        if (!decode_sound(m, channels, &skipped))
            break;
    }
    const size_t skip = static_cast<size_t>(
        std::clamp<int64_t>(want - m->sound_position, 0, int64_t(m->pending.size()) / channels));
    m->pending.erase(m->pending.begin(), m->pending.begin() + static_cast<ptrdiff_t>(skip * channels));
    m->sound_position += static_cast<int64_t>(skip);
    const int32_t wanted = count - done;
    int64_t ignored = 0;
    while (int64_t(m->pending.size()) / channels < wanted && decode_sound(m, channels, &ignored)) {
    }
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(wanted, int64_t(m->pending.size()) / channels));
    if (n > 0)
        std::memcpy(out + size_t(done) * channels, m->pending.data(), size_t(n) * channels * 2);
    m->pending.erase(m->pending.begin(), m->pending.begin() + static_cast<ptrdiff_t>(size_t(n) * channels));
    m->sound_position += n;
    *got = done + n;
    return qt_no_err;
}

}  // namespace media
