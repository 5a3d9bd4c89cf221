#include "media/mov_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "imaging/slots.h"
#include "media/dv_bridge.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/perf_counters.h"

namespace media {

namespace {

std::atomic<uint8_t> g_read_method{0};

// Sample times looked at by the frame-rate rule, and how many the table grows by at a time.
constexpr uint32_t rule_samples = 128;
constexpr uint32_t sample_time_step = 1024;

using rational = boost::rational<uint64_t>;

MOV* mov(CAV* reader) { return static_cast<MOV*>(reader); }

mov_rate classify_average(rational r)
{
    if (r <= rational(24000, 1001))
        return {24000, 1001};
    if (r <= rational(24))
        return {24, 1};
    if (r <= rational(25))
        return {25, 1};
    if (r <= rational(30000, 1001))
        return {30000, 1001};
    return {30, 1};
}

// ---- Frames ----

// Bytes a sample must hold for its layout at w x h, 0 for layouts the reader does not
// convert itself.
uint64_t stored_bytes(uint32_t type, int32_t depth, int32_t w, int32_t h)
{
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    switch (type) {
    case qt_fourcc("yuvs"): case qt_fourcc("yuvu"): case qt_fourcc("yuv2"): case qt_fourcc("2vuy"):
    case qt_fourcc("2Vuy"): case qt_fourcc("2VUY"): case qt_fourcc("UYVY"): case qt_fourcc("AV1x"):
        return 2 * pixels;
    case qt_fourcc("24BG"):
        return 3 * pixels;
    case qt_fourcc("BGRA"):
        return 4 * pixels;
    case qt_fourcc("raw "):
        switch (depth) {
        case 32: return 4 * pixels;
        case 24: return 3 * pixels;
        // 16-bit rows are read at 8 x ceil(w / 4) bytes.
        case 16: return uint64_t(8) * ((uint64_t(w) + 3) / 4) * uint64_t(h);
        default: return 0;
        }
    default:
        return 0;
    }
}

bool converts_itself(uint32_t type, int32_t depth) { return stored_bytes(type, depth, 2, 2) != 0; }

// What the frame read hands the converters: the stored sample, or the decoded B, G, R picture.
struct movie_frame {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool decoded = false;
};

int mov_convert_yuy2(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);

// Shared first step of both converters: the frame's time, then its sample or picture.
int read_movie_frame(MOV* r, char* errbuf, int32_t frame, movie_frame* out)
{
    int64_t time = 0;
    const int t = r->frame_time(errbuf, frame, &time);
    if (t)
        return t;
    const int64_t started = perf_tick();
    int32_t err = 0;
    // Stored samples: those the reader converts itself, and a DV stream's frames for the bridge
    // (which checks their size itself).
    if (r->dv_frames || converts_itself(r->codec_type, r->depth)) {
        err = qt_get_video_sample(r->movie, time, &out->data, &out->size);
        const uint64_t need = stored_bytes(r->codec_type, r->depth, r->width, r->height);
        if (err == 0 && out->size < need) {
            perf_add(perf_file_reading, started);
            reader_error(errbuf, "Frame %d holds %u bytes where a picture of %d x %d needs %llu.", frame, out->size,
                         r->width, r->height, static_cast<unsigned long long>(need));
            return -1;
        }
    } else {
        const bool yuy2 = r->convert0 == mov_convert_yuy2;
        err = qt_decompress_video(r->movie, time, yuy2 ? qt_pixels_yuy2 : qt_pixels_bgr24, &out->data);
        out->decoded = true;
        out->size = static_cast<uint32_t>(size_t(r->width) * r->height * (yuy2 ? 2 : 3));
    }
    perf_add(perf_file_reading, started);
    if (err == qt_eof_err) {
        reader_error(errbuf, "%d: past end of file.", frame);
        return 1;
    }
    if (err) {
        reader_error(errbuf, out->decoded ? "DecompressSequenceFrameS() failed : error = %d (%d)"
                                          : "GetVideo() failed : error = %d",
                     static_cast<int>(static_cast<int16_t>(err)), frame);
        return -1;
    }
    return 0;
}

uint8_t* scratch_of(MOV* r, size_t bytes)
{
    if (r->scratch.size() < bytes)
        r->scratch.resize(bytes);
    return r->scratch.data();
}

// Each 4-byte group with its two chroma bytes' top bits flipped (signed to offset chroma).
void flip_chroma(const uint8_t* s, uint8_t* d, size_t groups)
{
    for (size_t i = 0; i < groups; ++i) {
        d[4 * i] = s[4 * i];
        d[4 * i + 1] = s[4 * i + 1] ^ 0x80;
        d[4 * i + 2] = s[4 * i + 2];
        d[4 * i + 3] = s[4 * i + 3] ^ 0x80;
    }
}

// A DV stream's frame through the DV bridge into YUY2 (at the destination, or through the
// scratch picture into B, G, R). A frame the decoder refuses keeps its place with the picture
// before, black before the first.
int convert_dv(MOV* r, char* errbuf, int32_t frame, const movie_frame& f, uint8_t* destination, bool yuy2)
{
    const int32_t w = r->width, h = r->height;
    const size_t pixels = size_t(w) * h;
    uint8_t* target = yuy2 ? destination : scratch_of(r, 2 * pixels);
    if (!dv_graph_picture(f.data, f.size, target, 2 * pixels, frame, errbuf)) {
        const size_t bytes = pixels * (yuy2 ? 2 : 3);
        if (r->have_picture && r->last_destination && r->last_destination != destination)
            std::memmove(destination, r->last_destination, bytes);
        else if (!r->have_picture && yuy2)
            for (size_t i = 0; i + 4 <= bytes; i += 4)
                std::memcpy(destination + i, black_yuy2, 4);
        else if (!r->have_picture)
            std::memset(destination, 0, bytes);
    } else if (!yuy2) {
        const int64_t started = perf_tick();
        img::primitive_slots.yuy2_to_bgr24(target, 2 * w, destination, 3 * w, img::image_size{w, h});
        perf_add(perf_decoding, started);
    }
    r->have_picture = true;
    r->last_destination = destination;
    return 0;
}

int mov_convert_yuy2(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    MOV* r = mov(reader);
    movie_frame f;
    if (const int rc = read_movie_frame(r, errbuf, frame, &f))
        return rc;
    if (r->dv_frames)
        return convert_dv(r, errbuf, frame, f, destination, true);
    const int64_t started = perf_tick();
    const img::primitive_slot_table& slots = img::primitive_slots;
    const int32_t w = r->width, h = r->height;
    const size_t pixels = size_t(w) * h;
    const img::image_size size{w, h};
    const uint8_t* s = f.data;
    if (f.decoded) {
        std::memcpy(destination, s, 2 * pixels);
    } else {
        switch (r->codec_type) {
        case qt_fourcc("yuvs"):
            std::memcpy(destination, s, 2 * pixels);
            break;
        case qt_fourcc("yuvu"): case qt_fourcc("yuv2"):
            flip_chroma(s, destination, pixels / 2);
            break;
        case qt_fourcc("2vuy"): case qt_fourcc("2Vuy"): case qt_fourcc("2VUY"): case qt_fourcc("UYVY"):
            slots.swap16_copy(reinterpret_cast<const uint16_t*>(s), reinterpret_cast<uint16_t*>(destination),
                              static_cast<int32_t>(pixels));
            break;
        case qt_fourcc("AV1x"):
            slots.swap16_copy(reinterpret_cast<const uint16_t*>(s + f.size - 2 * pixels),
                              reinterpret_cast<uint16_t*>(destination), static_cast<int32_t>(pixels));
            break;
        case qt_fourcc("24BG"):
            slots.bgr24_to_yuy2(s, 3 * w, destination, 2 * w, size);
            break;
        case qt_fourcc("BGRA"): {
            uint8_t* rgb = scratch_of(r, 3 * pixels);
            for (size_t i = 0; i < pixels; ++i) {
                rgb[3 * i] = s[4 * i + 2];
                rgb[3 * i + 1] = s[4 * i + 1];
                rgb[3 * i + 2] = s[4 * i];
            }
            slots.rgb24_to_yuy2(rgb, 3 * w, destination, 2 * w, size);
            break;
        }
        case qt_fourcc("raw "):
            if (r->depth == 32) {
                uint8_t* rgb = scratch_of(r, 3 * pixels);
                for (size_t i = 0; i < pixels; ++i)
                    std::memcpy(rgb + 3 * i, s + 4 * i + 1, 3);
                slots.rgb24_to_yuy2(rgb, 3 * w, destination, 2 * w, size);
            } else if (r->depth == 24) {
                slots.rgb24_to_yuy2(s, 3 * w, destination, 2 * w, size);
            } else {
                // Big-endian words, swapped in a copy: the sample is never written.
                const int32_t row = 8 * ((w + 3) / 4);
                uint8_t* words = scratch_of(r, size_t(row) * h);
                slots.swap16_copy(reinterpret_cast<const uint16_t*>(s), reinterpret_cast<uint16_t*>(words), row / 2 * h);
                slots.rgb555_to_yuy2(words, row, destination, 2 * w, size);
            }
            break;
        default:
            return -1;
        }
    }
    perf_add(perf_decoding, started);
    r->last_destination = destination;
    return 0;
}

int mov_convert_rgb24(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    MOV* r = mov(reader);
    movie_frame f;
    if (const int rc = read_movie_frame(r, errbuf, frame, &f))
        return rc;
    if (r->dv_frames)
        return convert_dv(r, errbuf, frame, f, destination, false);
    const int64_t started = perf_tick();
    const img::primitive_slot_table& slots = img::primitive_slots;
    const int32_t w = r->width, h = r->height;
    const size_t pixels = size_t(w) * h;
    const img::image_size size{w, h};
    const uint8_t* s = f.data;
    auto from_yuy2 = [&](const uint8_t* yuy2) { slots.yuy2_to_bgr24(yuy2, 2 * w, destination, 3 * w, size); };
    if (f.decoded) {
        std::memcpy(destination, s, 3 * pixels);
    } else {
        switch (r->codec_type) {
        case qt_fourcc("24BG"):
            std::memcpy(destination, s, 3 * pixels);
            break;
        case qt_fourcc("2vuy"): case qt_fourcc("2Vuy"): case qt_fourcc("2VUY"): case qt_fourcc("UYVY"):
        case qt_fourcc("AV1x"): {
            uint8_t* yuy2 = scratch_of(r, 2 * pixels);
            const uint8_t* from = r->codec_type == qt_fourcc("AV1x") ? s + f.size - 2 * pixels : s;
            slots.swap16_copy(reinterpret_cast<const uint16_t*>(from), reinterpret_cast<uint16_t*>(yuy2),
                              static_cast<int32_t>(pixels));
            from_yuy2(yuy2);
            break;
        }
        case qt_fourcc("BGRA"):
            for (size_t i = 0; i < pixels; ++i)
                std::memcpy(destination + 3 * i, s + 4 * i, 3);
            break;
        case qt_fourcc("yuvu"): case qt_fourcc("yuv2"): {
            uint8_t* yuy2 = scratch_of(r, 2 * pixels);
            flip_chroma(s, yuy2, pixels / 2);
            from_yuy2(yuy2);
            break;
        }
        case qt_fourcc("yuvs"):
            from_yuy2(s);
            break;
        case qt_fourcc("raw "):
            if (r->depth == 16) {
                // Rows of 2w bytes; the 5-bit fields widened by 3 bits.
                const int32_t row = 8 * ((w + 3) / 4);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        const uint8_t* p = s + size_t(y) * row + 2 * size_t(x);
                        const uint16_t v = uint16_t(p[0] << 8 | p[1]);
                        uint8_t* d = destination + 3 * (size_t(y) * w + x);
                        d[0] = uint8_t((v & 0x1F) << 3);
                        d[1] = uint8_t((v >> 5 & 0x1F) << 3);
                        d[2] = uint8_t((v >> 10 & 0x1F) << 3);
                    }
            } else if (r->depth == 24) {
                slots.swap24_copy(s, destination, static_cast<int32_t>(pixels));
            } else {
                for (size_t i = 0; i < pixels; ++i) {
                    destination[3 * i] = s[4 * i + 3];
                    destination[3 * i + 1] = s[4 * i + 2];
                    destination[3 * i + 2] = s[4 * i + 1];
                }
            }
            break;
        default:
            return -1;
        }
    }
    perf_add(perf_decoding, started);
    r->last_destination = destination;
    return 0;
}

// ---- Sound ----

int mov_audio_close(CAV* reader, char*)
{
    mov(reader)->close_sound();
    return 0;
}

int mov_audio_format(CAV* reader, char*, wave_format_ex* format, int32_t* start)
{
    MOV* r = mov(reader);
    *format = r->out_audio.nSamplesPerSec ? r->out_audio : r->src_audio;
    *start = 0;
    return 0;
}

int32_t sound_block(const MOV* r) { return r->out_channels * 2; }

// `count` samples (as many as the buffer holds) from `start`; silence where the sound cannot
// be read.
int read_sound(MOV* r, int32_t start, int32_t count, void* buffer, int32_t size, int32_t* bytes, int32_t* samples,
               bool silence_on_error)
{
    const int32_t block = sound_block(r);
    const int32_t n = std::max(0, std::min(count, size / block));
    int32_t got = 0;
    const int64_t started = perf_tick();
    const int32_t err = qt_get_sound(r->movie, start, n, r->out_channels, static_cast<int16_t*>(buffer), &got);
    perf_add(perf_file_reading, started);
    if (err && silence_on_error) {
        std::memset(buffer, 0, size_t(n) * block);
        got = n;
    }
    *samples = err && !silence_on_error ? 0 : got;
    *bytes = *samples * block;
    return 0;
}

int mov_audio_read_direct(CAV* reader, char*, int32_t start, int32_t count, void* buffer, int32_t size,
                          int32_t* bytes, int32_t* samples)
{
    MOV* r = mov(reader);
    r->audio_primed = true;
    return read_sound(r, start, count, buffer, size, bytes, samples, true);
}

int mov_audio_read_convert(CAV* reader, char*, int32_t start, int32_t count, void* buffer, int32_t size,
                           int32_t* bytes, int32_t* samples)
{
    MOV* r = mov(reader);
    r->audio_primed = true;
    // A request's worth at a time; the end of the sound ends the stream.
    return read_sound(r, start, std::min(count, r->samples_per_request), buffer, size, bytes, samples, false);
}

}  // namespace

mov_rate mov_frame_rate_rule(uint32_t media_scale, uint32_t export_scale, const int64_t* times, uint32_t count,
                             rational avg_rate)
{
    switch (media_scale) {
    case 24: case 2400: return {24, 1};
    case 25: case 2500: return {25, 1};
    case 2398: case 23976: return {24000, 1001};
    case 5994: return {30000, 1001};
    default: break;
    }
    const uint64_t scale = export_scale;
    for (uint32_t i = 2; i < count; ++i) {
        const int64_t diff = times[i] - times[i - 1];
        if (diff <= 0)
            continue;
        const uint64_t d = static_cast<uint64_t>(diff);
        if (media_scale == 2997) {
            if (d == 50 || d == 100)
                return {30000, 1001};
            if (d == 125)
                return {24000, 1001};
            continue;
        }
        if (d * 25 == scale)
            return {25, 1};
        if (d * 24 == scale)
            return {24, 1};
        if (d * 15 == scale)
            return {30, 1};  // 30000 / 1000 in lowest terms: a 15 fps movie read at 30
        if (d * 1001 == scale && media_scale == 30000)
            return {30000, 1001};
        if (d * 1001 == scale && media_scale == 24000)
            return {24000, 1001};
    }
    // Neither the scale nor the sample times name a rate (a 2997 movie included, which would
    // otherwise keep 0 / 1 and no frames): the average rate decides.
    return classify_average(avg_rate);
}

uint32_t mov_frame_count(mov_rate rate, uint64_t duration, uint32_t movie_scale)
{
    const unsigned __int128 denominator = static_cast<unsigned __int128>(rate.den) * movie_scale;
    if (denominator == 0)
        return 0;
    const unsigned __int128 n =
        (static_cast<unsigned __int128>(rate.num) * duration + denominator / 2) / denominator;
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

uint32_t mov_frames_before(mov_rate rate, uint32_t export_scale, int64_t end)
{
    if (rate.num == 0 || rate.den == 0 || export_scale == 0 || end <= 0)
        return 0;
    using u128 = unsigned __int128;
    // The frame times of MOV::frame_time, rounded to the nearest tick.
    const auto time = [&](u128 f) { return (f * rate.den * export_scale + rate.num / 2) / rate.num; };
    const u128 e = static_cast<u128>(end);
    u128 n = (e * rate.num + u128{rate.den} * export_scale - 1) / (u128{rate.den} * export_scale);
    while (n > 0 && time(n - 1) >= e)
        --n;
    while (n < UINT32_MAX && time(n) < e)
        ++n;
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

void mov_set_read_method(uint8_t method) { g_read_method.store(method); }

MOV::MOV(uint8_t* buffer) : CAV(buffer) {}

MOV::~MOV() { MOV::release(); }

void MOV::release()
{
    char errbuf[reader_error_room];
    if (sound_open)
        mov_audio_close(this, errbuf);
    if (video_open)
        close_video(errbuf);
    dispose_if_unused();
    CAV::release();
}

void MOV::close_sound()
{
    sound_open = false;
    close_external_audio();
    install_audio_defaults();
    dispose_if_unused();
}

void MOV::dispose_if_unused()
{
    if (movie && !video_open && !sound_open) {
        qt_dispose_movie(movie);
        movie = nullptr;
    }
}

CAV* MOV::clone() const
{
    auto* copy = new MOV(read_buffer);
    copy->avg_rate = avg_rate;
    copy->frame_rate = frame_rate;
    copy->duration = duration;
    copy->movie_scale = movie_scale;
    copy->frame_count_info = frame_count_info;
    copy->frame_count = frame_count;
    return copy;
}

int MOV::close_all(char* errbuf)
{
    const int video = close_video(errbuf);
    return video + (audio_close ? audio_close(this, errbuf) : 0);
}

int MOV::open_video(char* errbuf, const char* path)
{
    char ignored[reader_error_room];
    if (movie) {
        close_all(ignored);
        sound_open = false;
        dispose_if_unused();
    }
    codec_type = 0;
    sample_times.clear();
    const int32_t opened = qt_open_movie(path, &movie);
    if (opened == qt_fnf_err) {
        // Why the file cannot be opened: missing, unreadable, or not a regular file.
        char sys[error_text_size];
        reader_error(errbuf, "OpenMovieFile(\"%s\") failed (%d) : %s", path, opened, format_open_failure(sys, path));
        movie = nullptr;
        return -1;
    }
    if (opened == qt_invalid_movie) {
        // What the file is, in words: the toolbox's number alone leaves the user guessing.
        char what[reader_error_room];
        qt_describe_file(path, what, sizeof what);
        reader_error(errbuf, "NewMovieFromFile() failed (%d): %s is %s.", opened, path, what);
        movie = nullptr;
        return -1;
    }
    if (opened) {
        reader_error(errbuf, "NewMovieFromFile() failed (%d).", opened);
        movie = nullptr;
        return -1;
    }
    qt_movie_info info{};
    qt_get_movie_info(movie, &info);
    width = info.width;
    height = info.height;
    duration = info.duration;
    movie_scale = info.time_scale;
    auto fail = [&](const char* format, int32_t code) {
        reader_error(errbuf, format, static_cast<int>(static_cast<int16_t>(code)));
        qt_dispose_movie(movie);
        movie = nullptr;
        return -1;
    };
    qt_video_track_info track{};
    if (const int32_t r = qt_video_track(movie, &track))
        return fail("GetMovieIndTrackType() failed : error = %d", r);
    // A movie without duration or time scale has no frames to give.
    if (duration == 0 || movie_scale == 0) {
        reader_error(errbuf, "%s : the movie has no duration.", path);
        qt_dispose_movie(movie);
        movie = nullptr;
        return -1;
    }
    if (track.time_scale == 0)
        return fail("GetMediaTimeScale() failed : error = %d", qt_invalid_track);
    export_scale = track.time_scale;
    sample_count = track.whole_samples;
    codec_type = track.codec_type;
    depth = track.depth;
    dv_frames = track.dv_stream;
    if (track.cut_size)
        log_printf("The file ends at byte %lld, inside video sample %u of %u bytes at byte %lld: %u of %u samples are "
                   "read.\n",
                   static_cast<long long>(track.file_size), track.cut_sample, track.cut_size,
                   static_cast<long long>(track.cut_offset), track.whole_samples, track.sample_count);
    video_open = true;
    if (time_frames(errbuf, path, track) != 0)
        return -1;

    convert0 = mov_convert_yuy2;
    sample_mode = g_read_method.load();
    if (sample_mode == 1)
        fill_sample_times(32);
    open_movie_sound(errbuf);
    return 0;
}

int MOV::time_frames(char* errbuf, const char* path, const qt_video_track_info& track)
{
    auto refuse = [&](const char* format, auto... values) {
        reader_error(errbuf, format, path, values...);
        video_open = false;
        qt_dispose_movie(movie);
        movie = nullptr;
        return -1;
    };
    if (sample_count == 0)
        return refuse("%s : the movie holds no whole video sample.");

    // The frame-rate rule looks at the first sample times.
    std::vector<int64_t> first;
    frame_count = sample_count;
    if (sample_count >= 3) {
        fill_sample_times(std::min(sample_count, rule_samples));
        first = sample_times;
    }
    const auto rate_and_count = [&](uint64_t length, uint32_t scale) {
        avg_rate = rational(uint64_t{scale} * track.sample_count, length);
        frame_rate = mov_frame_rate_rule(track.time_scale, export_scale, first.data(),
                                         static_cast<uint32_t>(first.size()), avg_rate);
        return mov_frame_count(frame_rate, length, scale);
    };
    // The header's duration is believed when it fits the samples: no longer than they last
    // (a tick of its scale for rounding) and at least a frame. A damaged one (a time scale or
    // duration that says days, or nothing) gives way to the samples' own time.
    using u128 = unsigned __int128;
    const auto lasts_longer = [&](int64_t end) {
        return u128{duration} * export_scale > u128(uint64_t(end)) * movie_scale + export_scale;
    };
    uint32_t frames = lasts_longer(track.end) ? 0 : rate_and_count(duration, movie_scale);
    const bool header_timed = frames != 0;
    // A movie whose sound outlasts its pictures, or whose first picture an edit shows late,
    // lasts longer than its video samples: their own time is the pictures', and that is no
    // damage to speak of.
    const bool outlasted = lasts_longer(track.end) && !lasts_longer(std::max(track.end, track.movie_end));
    if (frames == 0 && !outlasted) {
        log_printf("The movie's duration of %llu in a time scale of %u does not fit its video samples, which last %lld "
                   "in a time scale of %u: their time is taken.\n",
                   static_cast<unsigned long long>(duration), movie_scale, static_cast<long long>(track.end),
                   export_scale);
    }
    if (frames == 0)
        frames = track.end > 0 ? rate_and_count(static_cast<uint64_t>(track.end), export_scale) : 0;
    // Time scales that do not fit together are damaged, and the movie is refused rather than
    // read at a made-up pace: one too coarse to time the frames, or a movie that ends before
    // its last video sample is shown (the samples, timed by the media's scale, last far longer
    // than the movie's header says). A long sample as such is a still of a slide show.
    if (u128{export_scale} * frame_rate.den < frame_rate.num)
        return refuse("%s : the video's time scale of %u cannot time %u/%u frames a second.", export_scale,
                      frame_rate.num, frame_rate.den);
    if (header_timed && (u128{duration} + 1) * export_scale <= u128(uint64_t(track.last_start)) * movie_scale)
        return refuse("%s : the movie lasts %.3f seconds, but its last video sample starts at %.3f seconds: its time "
                      "scales disagree.",
                      double(duration) / movie_scale, double(track.last_start) / export_scale);
    // Never a frame past the samples the file holds whole.
    frame_count = frame_count_info = std::min(frames, mov_frames_before(frame_rate, export_scale, track.whole_end));
    if (frame_count == 0)
        return refuse("%s : the movie holds no whole frame.");
    return 0;
}

void MOV::open_movie_sound(char* errbuf)
{
    // The sound, when there is one; a movie without keeps its video.
    if (qt_sound_track(movie, &sound) != 0) {
        reader_error(errbuf, "MovieExportNewGetDataAndPropertiesProcs(Audio) failed (%ld).", long{qt_invalid_track});
        return;
    }
    sound_open = true;
    audio_close = mov_audio_close;
    std::memset(&src_audio, 0, sizeof src_audio);
    std::memset(&out_audio, 0, sizeof out_audio);
    const uint32_t rate = sound.rate_fixed >> 16;
    src_audio.wFormatTag = wave_format_pcm;
    src_audio.nChannels = static_cast<uint16_t>(sound.channels);
    src_audio.nSamplesPerSec = rate;
    src_audio.wBitsPerSample = static_cast<uint16_t>(sound.bits);
    src_audio.nBlockAlign = static_cast<uint16_t>(int64_t{sound.channels} * sound.bits / 8);
    src_audio.nAvgBytesPerSec = rate * src_audio.nBlockAlign;
    audio_format = mov_audio_format;
    log_printf("audio sample rate  = %lu\naudio sample size  = %d\naudio num channels = %d\n"
               "audio data format  = %c%c%c%c\n",
               static_cast<unsigned long>(rate), sound.bits, sound.channels, char(sound.data_format >> 24),
               char(sound.data_format >> 16), char(sound.data_format >> 8), char(sound.data_format));
}

int MOV::close_video(char*)
{
    if (dv_graph_held)
        dv_graph_release();
    dv_graph_held = false;
    video_open = false;
    sample_times.clear();
    sample_times.shrink_to_fit();
    dispose_if_unused();
    return 0;
}

int MOV::video_info(char*, source_video_info* info)
{
    info->handler = codec_type;
    info->scale = frame_rate.den;
    info->rate = frame_rate.num;
    info->start = 0;
    info->length = frame_count_info;
    info->width = width;
    info->height = height;
    info->bit_count = 16;
    return 0;
}

int MOV::prepare_decoder0(char* errbuf, int32_t* format)
{
    if (!is_video_open()) {
        reader_error_copy(errbuf, "Error : file is not opened.");
        return -1;
    }
    // The converters write whole pictures into the work buffers and the frame slots.
    if (width > frame_width || height > frame_height) {
        reader_error(errbuf, "A picture of %d x %d is too large.", width, height);
        return -1;
    }
    // 4:2:2 pixels come in pairs.
    if (width < 2 || height < 1 || width % 2) {
        reader_error(errbuf, "A picture of %d x %d cannot be read.", width, height);
        return -1;
    }
    if (dv_frames) {
        // The bridge decodes 720-wide pictures of its standard's lines only.
        if (build_dv_graph(errbuf, height == dv_lines_ntsc ? 1 : 0) != 0)
            return -1;
        dv_graph_held = true;
        if (width != dv_width || height != dv_graph_lines()) {
            reader_error(errbuf, "DV video of %d x %d cannot be decoded.", width, height);
            return -1;
        }
    }
    have_picture = false;
    if (*format == decode_yuy2) {
        convert0 = mov_convert_yuy2;
    } else {
        *format = decode_rgb24_td;
        convert0 = mov_convert_rgb24;
    }
    return 0;
}

bool MOV::has_audio() const { return CAV::has_audio() || sound_open; }

bool MOV::is_audio_open() const { return CAV::is_audio_open() || sound_open; }

int MOV::fill_sample_times(uint32_t n)
{
    if (!movie)
        return -1;
    if (sample_times.empty())
        sample_times.push_back(0);
    const size_t target = std::min<size_t>(sample_times.size() + n, frame_count ? frame_count : sample_count);
    while (sample_times.size() < target) {
        const int64_t next = qt_next_sample_time(movie, sample_times.back());
        if (next < 0)
            break;  // the track's last sample: later frames repeat it
        sample_times.push_back(next);
    }
    return 0;
}

int MOV::frame_time(char* errbuf, int32_t frame, int64_t* time)
{
    if (frame >= 0 && static_cast<uint32_t>(frame) >= frame_count) {
        reader_error(errbuf, "%d: past end of file.", frame);
        return 1;
    }
    if (frame < 0) {
        reader_error(errbuf, "frm_idx(%d) out of range.", frame);
        return -1;
    }
    if (frame == 0) {
        *time = 0;
        return 0;
    }
    if (sample_mode == 1) {
        while (sample_times.size() <= static_cast<size_t>(frame)) {
            const size_t before = sample_times.size();
            fill_sample_times(sample_time_step);
            if (sample_times.size() == before)
                break;
        }
        *time = sample_times[std::min(static_cast<size_t>(frame), sample_times.size() - 1)];
        return 0;
    }
    const unsigned __int128 scaled = static_cast<unsigned __int128>(frame) * frame_rate.den * export_scale;
    *time = static_cast<int64_t>((scaled + frame_rate.num / 2) / frame_rate.num);
    return 0;
}

int MOV::open_audio(char* errbuf, const char* external_path, int32_t rate, int32_t channels)
{
    audio_primed = false;
    out_channels = channels == 1 ? 1 : 2;
    if (external_path && *external_path) {
        if (sound_open)
            mov_audio_close(this, errbuf);
        dispose_if_unused();
        return CAV::open_audio(errbuf, external_path, rate, channels);
    }
    if (!movie) {
        reader_error_copy(errbuf, "theMovie == nil !!");
        return CAV::open_audio(errbuf, external_path, rate, channels);
    }
    if (!sound_open) {
        reader_error_copy(errbuf, "no audio.");
        return CAV::open_audio(errbuf, external_path, rate, channels);
    }
    close_external_audio();
    audio_close = mov_audio_close;
    audio_format = mov_audio_format;
    audio_seek = [](CAV*, char*, int32_t) { return 0; };
    if (sound.data_format == qt_fourcc("sowt") && sound.bits == 16 && sound.channels == channels) {
        std::memset(&out_audio, 0, sizeof out_audio);
        audio_read = mov_audio_read_direct;
        return 0;
    }
    const uint32_t source_rate = sound.rate_fixed >> 16;
    out_audio = wave_format_ex{wave_format_pcm, static_cast<uint16_t>(out_channels), source_rate,
                               source_rate * out_channels * 2, static_cast<uint16_t>(out_channels * 2), 16, 0};
    audio_read = mov_audio_read_convert;
    const int64_t wanted = rate > 0 ? rate : std::max<uint32_t>(source_rate, 1);
    samples_per_request = static_cast<int32_t>((int64_t{source_rate} * 1152 / wanted + 63) / 16 * 16);
    return 0;
}

CAV* mov_create(char* errbuf, uint8_t* read_buffer, const char* path)
{
    auto* reader = new MOV(read_buffer);
    reader->open_video(errbuf, path);
    return reader;
}

}  // namespace media
