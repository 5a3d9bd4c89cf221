// Our stand-in for the parts of the movie toolbox that the movie reader uses, over
// libavformat and libavcodec: a movie opened from a file, its box, time scale and duration
// (read from its own header), the first video track's sample count, media time scale and
// sample times, the video sample shown at a time (its stored bytes, or its picture decoded
// into 24-bit B, G, R rows), and the sound track's description and its samples decoded and
// converted into 16-bit PCM with the channels asked for.
//
// Times of the video side are in the video media's time scale and count from the first
// sample; audio positions are in samples of the sound. Sample bytes and pictures handed out
// belong to the movie and stay valid until its next video call: callers copy them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace media {

struct qt_movie;

// Results, as the toolbox numbers them.
constexpr int32_t qt_no_err = 0;
constexpr int32_t qt_eof_err = -39;          // no more data
constexpr int32_t qt_fnf_err = -43;          // the file cannot be opened
constexpr int32_t qt_io_err = -36;           // the file cannot be read
constexpr int32_t qt_invalid_movie = -2048;  // not a movie the toolbox reads
constexpr int32_t qt_invalid_track = -2009;  // no such track
constexpr int32_t qt_bad_image = -8961;      // the picture cannot be decoded
constexpr int32_t qt_no_memory = -108;

constexpr uint32_t qt_fourcc(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

// Opens the movie of a file (0, or one of the results above).
int32_t qt_open_movie(const char* path, qt_movie** movie);
void qt_dispose_movie(qt_movie* movie);
// What a file that qt_open_movie refuses as no movie (qt_invalid_movie) is, in words, for the
// message that refuses it: "MPEG-PS (MPEG-2 Program Stream), not a QuickTime movie or a DV
// stream", "a DVCPRO HD stream of 1080 lines, which is not read (...)", "a DV stream too short
// to hold a frame (479 bytes)".
void qt_describe_file(const char* path, char* text, size_t room);

struct qt_movie_info {
    int32_t width;        // the movie box
    int32_t height;
    uint32_t time_scale;  // the movie's
    uint64_t duration;    // in the movie's time scale
};
void qt_get_movie_info(const qt_movie* movie, qt_movie_info* info);

// The first video track: its sample count, media time scale, and the codec type and depth of
// its image description; what of it the file holds whole.
struct qt_video_track_info {
    uint32_t sample_count;
    uint32_t time_scale;
    uint32_t codec_type;  // four characters, the first in the top byte
    int32_t depth;
    // The samples stored wholly inside the file, and the end of the time they are shown: the
    // time of the first sample that is not whole, or the last sample's time plus its duration
    // (in the media's time scale, counted from the first sample). The last sample lasts until
    // the media's duration when that ends after it starts (a still of a slide show may last
    // minutes), else as long as the sample before it.
    uint32_t whole_samples;
    int64_t whole_end;
    int64_t end;  // the same for all samples, whole or not
    // When the movie's last track ends, from the movie's start (in the media's time scale): the
    // sound may outlast the pictures, and an edit may show the first picture late.
    int64_t movie_end;
    // When the last sample starts, counted from the first picture shown.
    int64_t last_start;
    // The movie is a raw DV stream: its samples are whole DV frames, which the toolbox leaves
    // to the DV decoder (qt_decompress_video refuses them).
    bool dv_stream;
    // Where a cut file ends inside a sample: the file's size, and the sample's place (its
    // number in stored order, offset and size); cut_size 0 when every sample is whole.
    int64_t file_size;
    uint32_t cut_sample;
    int64_t cut_offset;
    uint32_t cut_size;
};
int32_t qt_video_track(const qt_movie* movie, qt_video_track_info* info);

// The time of the first video sample after `time`, or -1 when there is none.
int64_t qt_next_sample_time(const qt_movie* movie, int64_t time);

// The stored bytes of the video sample shown at `time` (the last sample that starts at or
// before it): 0, qt_eof_err when the track has no sample there, or a failure.
int32_t qt_get_video_sample(qt_movie* movie, int64_t time, const uint8_t** data, uint32_t* size);
// Layouts of decoded pictures, rows top first without padding: B, G, R bytes, or packed
// 4:2:2 (Y0 U Y1 V), converted straight from the decoder's YUV.
enum qt_pixels { qt_pixels_bgr24, qt_pixels_yuy2 };
// The picture shown at `time`, decoded into the movie box's size in `layout`: 0, qt_eof_err,
// or a failure (qt_bad_image when it does not decode).
int32_t qt_decompress_video(qt_movie* movie, int64_t time, qt_pixels layout, const uint8_t** picture);

struct qt_sound_info {
    uint32_t data_format;  // four characters: 'twos', 'sowt', 'ima4', ...
    int32_t channels;
    int32_t bits;          // of a stored sample (16 for compressed sound that decodes to 16)
    uint32_t rate_fixed;   // samples a second, 16.16
};
// The movie's first sound track: 0, or qt_invalid_track when there is none.
int32_t qt_sound_track(const qt_movie* movie, qt_sound_info* info);

// At most `count` samples of the sound from sample `start` on, decoded and converted into
// 16-bit PCM with `channels` (1 or 2) channels: 0 with the samples delivered (fewer at the
// end, 0 past it), or a failure.
int32_t qt_get_sound(qt_movie* movie, int64_t start, int32_t count, int32_t channels, int16_t* out, int32_t* got);

}  // namespace media
