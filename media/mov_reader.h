// The QuickTime movie reader, `MOV`: a reader of media/source_reader.h for the movie types
// the classes root names, over the movie toolbox stand-in (media/quicktime.h). It works out a
// standard frame rate and a frame count for the movie, decodes frames into YUY2 or 24-bit
// B, G, R rows (converting stored 4:2:2, RGB and BGRA samples itself, decoding the others),
// and delivers the sound as 16-bit PCM in the channels a job asks for.
#pragma once
#include <cstdint>
#include <vector>

#include <boost/rational.hpp>

#include "media/quicktime.h"
#include "media/source_reader.h"

namespace media {

// A frame rate num / den in lowest terms.
struct mov_rate {
    uint32_t num;
    uint32_t den;
};
inline bool operator==(mov_rate a, mov_rate b) { return a.num == b.num && a.den == b.den; }

// The standard rate of a movie from its video media's time scale, the first sample times
// (up to 128, in the data's time scale `export_scale`; none when the track has fewer than 3
// samples) and its average rate (movie scale x samples / duration). Where neither the scale
// nor the differences of the sample times name a rate, the average rate is classified.
mov_rate mov_frame_rate_rule(uint32_t media_scale, uint32_t export_scale, const int64_t* times, uint32_t count,
                             boost::rational<uint64_t> avg_rate);
// Frames of a movie at `rate`: its duration in frames, rounded to the nearest.
uint32_t mov_frame_count(mov_rate rate, uint64_t duration, uint32_t movie_scale);
// Frames at `rate` whose time (in export_scale, rounded as the reader times frames) lies
// before `end`: those a movie's samples show when they end there.
uint32_t mov_frames_before(mov_rate rate, uint32_t export_scale, int64_t end);

// "qtreadmethod": 0 frame times from the frame rate, 1 from the media's sample times.
void mov_set_read_method(uint8_t method);

class MOV : public CAV {
public:
    explicit MOV(uint8_t* read_buffer);
    ~MOV() override;

    CAV* clone() const override;
    int close_all(char* errbuf) override;
    int32_t kind() const override { return reader_mov; }
    int open_video(char* errbuf, const char* path) override;
    bool is_video_open() const override { return movie != nullptr && video_open; }
    int close_video(char* errbuf) override;
    int video_info(char* errbuf, source_video_info* info) override;
    // 1 (YUY2) is kept; anything else becomes 16 (24-bit top row first).
    int prepare_decoder0(char* errbuf, int32_t* format) override;
    bool has_audio() const override;
    bool is_audio_open() const override;
    int open_audio(char* errbuf, const char* external_path, int32_t rate, int32_t channels) override;

    // The time of frame f in export_scale: 0, 1 past the end, -1 out of range (with the text).
    int frame_time(char* errbuf, int32_t frame, int64_t* time);
    // Extends the sample-time table by up to n entries (never past the frame count nor the
    // track's last sample); -1 without a movie.
    int fill_sample_times(uint32_t n);

    qt_movie* movie = nullptr;
    bool video_open = false;
    bool sound_open = false;
    boost::rational<uint64_t> avg_rate{0};
    mov_rate frame_rate{0, 1};
    uint64_t duration = 0;
    uint32_t movie_scale = 1;
    uint32_t frame_count_info = 0;  // what video_info reports
    uint32_t frame_count = 0;       // what bounds frame numbers
    std::vector<int64_t> sample_times;
    uint32_t codec_type = 0;
    int32_t depth = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t export_scale = 0;
    uint32_t sample_count = 0;
    wave_format_ex src_audio{};
    wave_format_ex out_audio{};
    qt_sound_info sound{};
    // A raw DV stream: its frames go through the DV bridge, as DV in an AVI file does.
    bool dv_frames = false;
    bool dv_graph_held = false;  // prepare_decoder0 built the bridge's graph
    bool have_picture = false;   // a frame was delivered since the decoder was prepared
    int32_t samples_per_request = 0;
    int32_t out_channels = 2;
    uint8_t sample_mode = 0;
    bool audio_primed = false;
    // Closes the movie's sound (and the movie when its video is closed too); silence after.
    void close_sound();

    // Samples converted on their way to the destination, the reader's own.
    std::vector<uint8_t> scratch;

protected:
    void release() override;

private:
    void dispose_if_unused();
    // The video's frame rate and count from its header and samples (0), or the movie refused
    // and disposed of with its reason in errbuf (-1).
    int time_frames(char* errbuf, const char* path, const qt_video_track_info& track);
    // The movie's sound track as the source's sound, when it has one.
    void open_movie_sound(char* errbuf);
};

// A movie reader for the file (its construction opens it: check is_video_open), sharing the
// read buffer. Raw DV streams (".dv", ".dif") are read as movies of their frames and sound.
CAV* mov_create(char* errbuf, uint8_t* read_buffer, const char* path);

}  // namespace media
