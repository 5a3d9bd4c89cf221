// The DV type 1 audio side of the AVI parser: what the parser installs and calls for an
// interleaved 'iavs' stream. The audio of such a stream is carried inside the video frames:
// a frame hook run after every video read de-shuffles the frame's samples into a ring of
// 16-bit PCM, and the audio read takes them out of the ring, reading further frames itself
// when the ring holds too few.
//
// Frame layout used here: DIF sequences of 150 blocks of 80 bytes (12,000 bytes), 10 in a
// 525-line (60-field) frame and 12 in a 625-line (50-field) one; audio block b (0 to 8) of a
// sequence is DIF block 6 + 16 b, its samples from byte 8. The AAUX source pack (header 0x50)
// sits in sequence 0, audio block 3: header at byte 4,323, data word at 4,324.
//
// Every frame's audio is taken once, in frame order, whichever thread reads the frame: the
// video reads and the audio side's own reads go through one lock per parser, and a frame
// whose audio would overwrite samples not yet read is left for the audio side to read again.
#pragma once
#include <cstddef>
#include <cstdint>

#include "media/riff.h"

namespace plat {
class critical_section;
}

namespace media {

struct avi_parser;
struct avi_decoder;

// Ring of extracted samples: 497,664 bytes, 124,416 two-channel samples.
constexpr uint32_t dv_ring_bytes = 497664;
// Room for the largest frame the audio side reads itself (a 625-line 50 Mbit/s frame).
constexpr uint32_t dv_frame_buffer_bytes = 288000;

// Fields of the AAUX source word (the pack's four data bytes, little-endian).
constexpr uint32_t dv_aaux_af_size(uint32_t s) { return s & 0x3F; }
constexpr bool dv_aaux_50_fields(uint32_t s) { return (s >> 21) & 1; }
constexpr uint32_t dv_aaux_quantisation(uint32_t s) { return (s >> 24) & 7; }  // 0 16-bit, 1 12-bit
constexpr uint32_t dv_aaux_frequency(uint32_t s) { return (s >> 27) & 7; }     // 0 48k, 1 44.1k, 2 32k
constexpr uint32_t dv_quantisation_16bit = 0;
constexpr uint32_t dv_quantisation_12bit = 1;
// Channels from the CHN and AUDIO MODE fields: 1 or 2.
uint32_t dv_aaux_channels(uint32_t s);

// Where a frame keeps its AAUX source pack.
constexpr uint32_t dv_aaux_pack_offset = 4323;
constexpr uint8_t dv_aaux_source_pack = 0x50;

// The PCM format of the samples that a source word describes: tag 1, channels, rate, 12, 16
// or 20 bits as the stream states them.
void dv_audio_format(uint32_t aaux_source, wave_format_ex* format);
// Samples the frame of this source word carries: AF SIZE plus the minimum of its rate and
// field count; 0 for an undefined rate.
uint32_t dv_audio_samples_per_frame(uint32_t aaux_source);

// The 12-bit nonlinear code (-2,048 to 2,047) as a 16-bit sample.
int16_t dv_expand_12bit(int32_t code);

// Byte offset in the frame of sample n (0 to 1,943) of a frame structure: 50 or 60 fields,
// 16-bit (2 bytes a sample) or 12-bit (3 bytes a pair) quantisation. For stereo 16-bit the
// second channel is the same place N sequences later.
uint32_t dv_sample_offset(bool fifty_fields, uint32_t quantisation, uint32_t n);
// The samples a frame of that structure has room for (the de-shuffle table's length).
uint32_t dv_sample_limit(bool fifty_fields, uint32_t quantisation);

struct dv_frame_audio;
// Writes sample `offset` of the frame (one channel or a left, right pair) at out.
using dv_picker = void (*)(dv_frame_audio* audio, int16_t* out, uint32_t offset, const uint8_t* frame);

// How the frames of a stream carry their audio, as the source word that extraction starts on
// states it, with the last sample of each channel for concealment: what takes the samples of
// one frame, whatever holds the frames (a DV type 1 AVI file, a raw DV stream).
struct dv_frame_audio {
    bool fifty_fields;
    uint32_t quantisation;
    uint32_t frequency;
    uint32_t channels;  // 1 or 2
    dv_picker picker;
    int16_t previous[2];
};

// The most samples one frame yields (a 50-field 16-bit frame).
constexpr uint32_t dv_frame_audio_most = 1944;

// The structure of the source word's stream, concealment from silence. 0, or -1 for a
// quantisation that is not read (20-bit or undefined), with nothing picked.
int dv_frame_audio_setup(dv_frame_audio* audio, uint32_t aaux_source);
// The samples frame `number` yields: its own when it has the stream's structure and all its
// bytes (`whole`), else the silence of its duration at the stream's rate.
uint32_t dv_frame_audio_count(const dv_frame_audio& audio, int64_t number, const uint8_t* frame, uint32_t bytes,
                              bool* whole);
// Writes those samples (channels interleaved) at out: the frame's own, or zeros.
void dv_frame_audio_take(dv_frame_audio* audio, const uint8_t* frame, uint32_t samples, bool whole, int16_t* out);
// Samples of the stream's rate that lie before frame f (25 frames a second for 50 fields,
// 30,000 / 1,001 for 60), and the frame whose time holds a sample.
int64_t dv_frame_audio_before(const dv_frame_audio& audio, int64_t frame);
int64_t dv_frame_audio_frame_of(const dv_frame_audio& audio, int64_t position);

// Extraction state kept in the parser.
struct dv_audio_state {
    uint32_t aaux_source;  // AAUX source word: the DVINFO's first word until extraction starts
    uint8_t* ring;         // 16-bit PCM ring (malloc), null until extraction starts
    uint32_t read_offset;  // bytes from the ring's start
    uint32_t write_offset;
    uint32_t capacity;
    int32_t buffered;  // samples in the ring
    uint32_t next_frame;  // next video frame whose audio is taken

    // The structure every frame must have to be extracted (from the source word at start).
    dv_frame_audio audio;

    uint8_t* frame_buffer;  // the audio side's own frame reads (dv_frame_buffer_bytes)
    plat::critical_section* lock;  // serialises video reads and audio reads of the parser
    // The parser's own video routines, which the locking ones installed at start call.
    int (*inner_video_seek)(avi_parser*, uint32_t);
    int (*inner_video_preroll)(avi_parser*, uint32_t, avi_decoder*, const bitmap_info*, uint8_t*, size_t, void*);
    int (*inner_video_read)(avi_parser*, uint32_t, uint8_t*, size_t, uint32_t*, uint32_t*);
};

// The default frame hook: only counts the frames read.
void count_frame(avi_parser* parser, const uint8_t* frame, uint32_t bytes);

// (Re)starts extraction at a video frame: allocates the ring, takes the source word of that
// frame (the DVINFO's when it cannot be read), chooses the picker and installs the
// extracting frame hook and the locking video routines. 0, or -1 with the parser's error text
// (no ring memory; 20-bit or undefined quantisation).
int dv_audio_start(avi_parser* parser, uint32_t frame);

// The extracting frame hook.
void dv_audio_extract_frame(avi_parser* parser, const uint8_t* frame, uint32_t bytes);

// The parser's audio routines for an 'iavs' stream (positions and counts in samples). The
// read delivers what the ring holds, reading the frames it lacks itself, at most `count`
// samples and at most what `size` bytes hold. The seek empties the ring and makes the frame
// that holds the position the next one whose audio is taken.
int dv_audio_seek(avi_parser* parser, int64_t position);
int dv_audio_read(avi_parser* parser, int64_t position, uint32_t count, uint8_t* buffer, size_t size,
                  uint32_t* bytes, uint32_t* samples);

// Frees the ring and the lock and gives the parser back its own video routines; the parser's
// audio side calls it when it closes.
void dv_audio_release(avi_parser* parser);

}  // namespace media
