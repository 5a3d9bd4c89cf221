// One item of the batch list: a source, the encoder settings and the output files of one
// encoding. Each batch row owns one `encode_job`; `default_job` holds the selected template's
// settings for new items, `edit_job` is the copy the setting dialogs edit, and `current_job`
// points at the job being encoded. Settings are kept in user units (kbit/s, the dialogs'
// codes); job_params.h turns a job into the engine's parameters for each pass.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/timecode_conversion.h"
#include "engine/tam.h"
#include "media/frame_ring.h"
#include "media/riff.h"

namespace media {
class CAV;  // a source reader; the job owns the one of its source
}

constexpr size_t job_path_size = 260;
constexpr size_t job_title_size = 128;
// Room the job's checks and builders need for a message, with the terminating zero.
constexpr size_t job_error_size = 256;

// Routines of a job.
using trim_converter = int32_t (*)(const encode_job* job, int32_t frame);
using frame_fetcher = int32_t (*)(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);

// The source part.
struct job_source {
    char video_path[job_path_size];
    char audio_path[job_path_size];   // external audio (WAVE, AIFF or AVI) in place of the source's
    media::CAV* reader;                      // owned; null until the source is opened
    double fps;                       // rate / scale
    int32_t scale;
    int32_t rate;
    int32_t frame_first;              // first frame number of the source's video
    int32_t frame_last;               // one past its last frame
    int32_t encode_first;             // first source frame to encode
    int32_t encode_last;              // one past the last
    int32_t audio_start;              // sample at which the source's audio starts
    int32_t ext_audio;                // 1: the audio comes from audio_path
    int32_t reserved;
    int32_t trim_start;               // source audio sample at encode_first
};

// Copies a path into one of a job's path fields. A path of job_path_size characters or more is
// refused (false, the field as it was): cut, it would name another file.
bool job_copy_path(char (&field)[job_path_size], const char* path);
// What the program says of such a path, which it does not use: "<path>: the path is longer
// than 259 characters".
std::string job_path_too_long(const char* path);

// The video path's file name: behind its last separator, or the whole path.
const char* source_file_name(const job_source* source);

// One inverse 3:2 command's place: its frame offset from the job's first time code, and a
// value that files carry through.
struct pulldown_frame {
    int32_t offset;
    int32_t carried;
};

// One of a job's two inverse 3:2 tables (tam_pulldown_count entries), held apart from the job
// and only as far as it has been written: a job without a list (every job until a run with
// inverse 3:2 detection or a control list's 3:2 lines fill one) costs only its settings, and
// one with a few lines only those entries, so that a list of many items each with a line or
// two stays small. Entries beyond those held read as zeros; copies are deep. The whole table
// is made only for the engine to write into (data()), and keep() gives back what follows the
// entries in use.
template <typename T>
class pulldown_table {
public:
    static constexpr size_t count = tam_pulldown_count;

    // Entry i, held (with the zeroed ones before it) from now on.
    T& operator[](size_t i)
    {
        if (i >= entries_.size())
            entries_.resize(std::min(i + 1, count));
        return entries_[i];
    }
    const T& operator[](size_t i) const
    {
        static const T zero{};
        return i < entries_.size() ? entries_[i] : zero;
    }
    // The whole table, for the engine to write into: every entry held.
    T* data()
    {
        entries_.resize(count);
        return entries_.data();
    }
    // Entries held; those after them read as zeros.
    size_t held() const { return entries_.size(); }
    bool made() const { return !entries_.empty(); }
    // Keeps the first n entries and gives back the memory of the rest.
    void keep(size_t n)
    {
        if (n < entries_.size())
            entries_.resize(n);
        entries_.shrink_to_fit();
    }
    // Gives the entries back: the table reads as zeros again.
    void clear() { std::vector<T>().swap(entries_); }

    // Every entry the same, bytes and all (an entry not held is zeros).
    friend bool operator==(const pulldown_table& a, const pulldown_table& b)
    {
        const size_t n = std::max(a.held(), b.held());
        for (size_t i = 0; i < n; ++i) {
            if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0)
                return false;
        }
        return true;
    }
    friend bool operator!=(const pulldown_table& a, const pulldown_table& b) { return !(a == b); }

private:
    std::vector<T> entries_;
};

// The block the encoder setting and video setting dialogs edit.
struct video_setting {
    uint32_t tc_offset;               // packed time code of source frame 0
    uint32_t tc_ref;                  // time code that frame tc_ref_frm must carry; 0: none pending
    int32_t tc_ref_frm;
    int32_t drop_frame;
    int32_t video_type;               // one of the video_type codes below
    int32_t packet_size;              // pack size of system streams
    int32_t frame_rate_idx;           // frame-rate code of the source (0: no standard rate)
    int32_t frame_rate_idx_nearest;   // nearest standard code of the source
    int32_t frame_rate_idx2;          // frame-rate code of the output
    int32_t width;                    // source picture size
    int32_t height;
    int32_t out_width;                // picture size handed to the engine
    int32_t out_height;
    int32_t half_width;
    int32_t half_height;
    int32_t top_first;
    int32_t offset_line;
    int32_t lum_level;                // 0: luminance 16 to 235; else 0 to 255
    int32_t cbr_brate;                // kbit/s
    int32_t vbr_brate_avg;
    int32_t vbr_brate_min;
    int32_t vbr_brate_max;
    int32_t seq_hdr;                  // a sequence header every n GOPs
    int32_t gop_hdr;                  // GOP length in frames
    int32_t gop_nm;                   // anchor pictures per I-picture period
    int32_t gop_m;                    // distance between anchor pictures
    int32_t seq_endcode;
    int32_t aspect_ratio;             // 1 square samples, 2 4:3, 3 16:9, 4 2.21:1
    int32_t dvd;
    int32_t all_closed_gop;
    int32_t fix_gop_length;
    int32_t fix_vbv_delay;
    int32_t pulldown_detect;
    int32_t remove_vaf;
    int32_t filter_on;                // apply the quality preset
    int32_t pict_type;                // preset picture type: 0 natural, 1 graphics, 2 animation
    int32_t pict_complexity;          // preset complexity 0 to 4
    int32_t pict_qchar;               // flat-part priority without the preset
    int32_t pulldown_count;           // valid entries of the two tables
    int32_t is_pal;
    int32_t standard;                 // standard forced by the output rules: 0 none, 1 NTSC, 2 PAL
    uint8_t progressive;
    uint8_t alternate_scan;
    uint8_t letter_box;
    uint8_t intra_dc_prec;            // 0, 1, 2: 8, 9, 10 bits
    pulldown_table<pulldown_entry> pulldown_list;
    pulldown_table<pulldown_frame> pulldown_frames;
};

// The audio group, copied as one block.
struct job_audio {
    int32_t aud_mode;                 // 0 Layer II, 2 WAVE file, 3 AIFF file
    int32_t brate_idx;                // Layer II bit rate, index into audio_bitrate_table
    int32_t stereo;                   // 0 mono, 1 stereo, 2 joint stereo, 3 dual channel
    int32_t crc;
    // The audio feed's state for a run: first output sample of the pass, end sample, source
    // read position, resampling chunk size.
    int32_t feed_first_sample;
    int32_t feed_end_sample;
    int32_t feed_read_position;
    int32_t feed_chunk_size;
    // The source's sound has ended (a read gave no sample): silence up to the end sample.
    int32_t feed_source_ended;
    media::wave_format_ex source_format;  // the source's PCM format as the reader reports it
    media::wave_format_ex output_format;  // the audio handed to the engine or written to a file;
                                          // nSamplesPerSec 0xFFFFFFFF (-1): the source's rate
    int16_t last_samples[2];          // last left and right sample handed to the engine
};

// The preprocessing group, copied as one block.
struct job_preprocess {
    int32_t deinterlace;
    int32_t crop_enable;              // blanking
    int32_t crop_top;
    int32_t crop_left;
    int32_t crop_right;
    int32_t crop_bottom;
    int32_t resize_enable;
    int32_t resize_width;
    int32_t resize_height;
    int32_t resize_intplt;            // 0 nearest, 1 linear, 2 cubic
};

struct encode_job {
    trim_converter trim_position_converters[2];  // source to trimming-dialog frame, and back
    timecode_conversions timecode;               // chosen for the output frame rate
    job_source source;
    video_setting video;
    job_audio audio;
    job_preprocess pre;

    int32_t file_focused;             // carried through control lists
    int32_t job_frames;               // output frames of the job
    int32_t aud_out;
    int32_t template_action;          // 2 overwrite, 3 delete (a template's setting dialog)
    char title[job_title_size];
    char vid_file[job_path_size];     // output video or system stream
    char vaf_file[job_path_size];     // video information file of two-pass jobs
    char aud_file[job_path_size];     // output audio (Layer II stream, WAVE or AIFF)
    // Set when the source opens for a run.
    frame_fetcher fetcher;
    media::job_audio_routine audio_reader;
    media::job_audio_routine pcm_reader;
    uint8_t* compressed_buffer;
    uint8_t* decode_buffer;
};

// Video types: one bit each, output kind with rate control and passes.
constexpr int32_t video_type_es_cbr = 1;               // MPEG-2 video, CBR
constexpr int32_t video_type_es_cbr_2pass = 2;         // MPEG-2 video, CBR, two passes
constexpr int32_t video_type_es_vbr = 4;               // MPEG-2 video, one-pass VBR
constexpr int32_t video_type_es_vbr_2pass = 8;         // MPEG-2 video, VBR, two passes
constexpr int32_t video_type_ps_cbr = 16;              // MPEG-2 program stream
constexpr int32_t video_type_ps_cbr_2pass = 32;
constexpr int32_t video_type_mpeg1_es = 64;            // MPEG-1 video
constexpr int32_t video_type_mpeg1_system = 128;       // MPEG-1 system stream
constexpr int32_t video_type_svcd = 256;               // Super Video CD
constexpr int32_t video_type_vcd = 512;                // Video CD, 1,150 kbit/s
constexpr int32_t video_type_mpeg1_es_2pass = 1024;
constexpr int32_t video_type_mpeg1_system_2pass = 2048;
constexpr int32_t video_type_svcd_2pass = 4096;
constexpr int32_t video_type_vcd_2pass = 8192;

constexpr int32_t video_type_two_pass_mask = 0x3C2A;
constexpr int32_t video_type_multiplexed_mask = 0x3BB0;  // always carry audio fields
constexpr int32_t video_type_mpeg1_mask = 0x2EC0;
constexpr int32_t video_type_vcd_mask = 0x2200;
constexpr int32_t video_type_svcd_mask = 0x1100;
constexpr int32_t video_type_separate_audio_mask = 0x44B;  // elementary streams with an audio file

// True for exactly one of the fourteen codes.
bool video_type_known(int32_t video_type);
// The type the analysis pass of a two-pass type runs as; 0 for a one-pass type.
int32_t video_type_analysis(int32_t video_type);

// Audio output kinds (`aud_mode`).
constexpr int32_t aud_mode_layer2 = 0;
constexpr int32_t aud_mode_wave = 2;
constexpr int32_t aud_mode_aiff = 3;

// Layer II bit rates in kbit/s by `brate_idx`.
constexpr int32_t audio_bitrate_count = 10;
inline constexpr int32_t audio_bitrate_table[audio_bitrate_count] = {64, 96, 112, 128, 160, 192, 224, 256, 320, 384};

// The jobs that live for the whole program, and the one being encoded.
extern encode_job default_job;
extern encode_job edit_job;
extern encode_job* current_job;

void source_init(job_source* source);
// Copies one source into another (nothing when they are the same): the destination's reader
// is destroyed and replaced by a clone of the source's, which is not open.
void source_copy(job_source* destination, const job_source* source);

void video_setting_defaults(video_setting* video);
// Item defaults, the video setting defaults, and the audio and preprocessing defaults; the
// time-code conversions of 29.97 (frame-rate code 4).
void job_init(encode_job* job);
// A new item with its source emptied and the defaults, or null when memory is short.
encode_job* job_alloc();
// Copies a job (nothing when they are the same); the copy gets a clone of the source's reader,
// never the reader itself. Returns the destination.
encode_job* job_copy(encode_job* destination, const encode_job* source);
void job_release_reader(encode_job* job);
void job_free(encode_job* job);

// Frame-rate conversion by the reader loop: output frame g shows source frame
// trunc(g x ratio) of the encode range, ratio being the source rate over the output rate.
int32_t converted_source_frame(double ratio, int64_t g);
// The output frames of a conversion of `frames` source frames: every output frame that shows
// one of them, so that the last output frame shows the last source frame when the output
// rate is the higher one, and none shows a frame past the range.
int32_t converted_frame_count(double ratio, int64_t frames);
// The job's conversion ratio (source fps over the output rate), or 0 when it converts nothing:
// equal rate codes, or no usable source rate.
double job_conversion_ratio(const encode_job* job);

// job_frames: the frames to encode, counted at the output rate when it differs from the source's.
void job_frame_count(encode_job* job);

// Installs the time-code conversions of a frame-rate code (1 to 5). For any other code the
// job keeps the conversions it has, and -1 comes back with the reason in errbuf (room for
// job_error_size characters; may be null).
int32_t job_select_timecode(encode_job* job, int32_t frame_rate_code, char* errbuf = nullptr);

// Frame count to time code and back with the job's conversions and drop-frame flag.
uint32_t job_frames_to_tc(const encode_job* job, uint32_t frames);
uint32_t job_tc_to_frames(const encode_job* job, uint32_t timecode);

// Whether a job can be encoded as its settings stand: every setting within its row of
// app/setting_ranges.h (the ranges control lists, templates and parameter files are read
// with), an output rate with time-code counting, a source rate where the output rate differs,
// inverse 3:2 tables within their size and output paths that fit the engine. 0, or -1 with the reason in errbuf (job_error_size characters).
// Settings read from files go through it before any of them is used.
int32_t job_check(const encode_job* job, char* errbuf);

// The source reader's own operations that the job uses: the readers' own (media/
// source_reader.h) unless a test installs others; null puts the readers' back.
struct source_reader_ops {
    void (*destroy)(media::CAV* reader);
    media::CAV* (*clone)(const media::CAV* reader);  // a reader of the same kind and file, not open
};
void job_set_reader_ops(const source_reader_ops* ops);

// Builds and opens the reader of the source's video path and keeps it in the source (a
// reader it held is destroyed first): 0, or -1 with the message in errbuf (reader_error_room
// characters) and no reader.
int source_open(char* errbuf, job_source* source);
// Keeps the source's new reader when its video is open (0); otherwise destroys it, clears the
// source's reader and answers -1.
int source_check_open(job_source* source);

// What the frame ring and the engine's input hooks read of `current_job`; the program hands it
// to frame_ring_link_job at start-up.
extern const media::frame_ring_job_link encode_job_ring_link;
