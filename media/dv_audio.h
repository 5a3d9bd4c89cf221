// The DV type 1 audio side of the AVI parser: what the parser installs and calls for an
// interleaved 'iavs' stream. The audio of such a stream is carried inside the video frames.
#pragma once
#include <cstddef>
#include <cstdint>

struct avi_parser;

// Extraction state kept in the parser.
struct dv_audio_state {
    uint32_t aaux_source;  // AAUX source word: the DVINFO's first word until extraction starts
    uint8_t* ring;         // 16-bit PCM ring (malloc), null until extraction starts
    uint32_t read_offset;
    uint32_t write_offset;
    uint32_t capacity;
    int32_t buffered;  // samples in the ring
    uint32_t channels;
    uint32_t next_frame;  // next video frame whose audio is taken
};

// The default frame hook: only counts the frames read.
void count_frame(avi_parser* parser, const uint8_t* frame, uint32_t bytes);

// The parser's audio routines for an 'iavs' stream (positions and counts in samples).
int dv_audio_seek(avi_parser* parser, int64_t position);
int dv_audio_read(avi_parser* parser, int64_t position, uint32_t count, uint8_t* buffer, size_t size,
                  uint32_t* bytes, uint32_t* samples);

// Frees the ring; the parser's audio side calls it when it closes.
void dv_audio_release(dv_audio_state* state);
