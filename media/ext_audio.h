// External audio files (WAVE, AIFF, or the audio of another AVI file) that a job takes in
// place of its source's own audio. Every source reader embeds one ext_audio_reader; `file`
// and `parser` are null while no external file is open.
//
// The files must hold 16-bit PCM with one or two channels at a plausible rate and at least
// one sample frame: anything else is refused with a message when the file opens. The samples come out as 16-bit PCM with the
// channels the job asked for (mono and stereo are converted into each other), and `format`
// describes what comes out. Positions count sample frames from the start of the data; a seek
// past the end is an empty rest. Whatever a file's headers say, nothing is read outside the
// file's data nor written outside the caller's buffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "media/riff.h"

namespace plat {
struct file;
}

namespace media {

struct avi_parser;

constexpr size_t ext_audio_error_size = 2048;

struct ext_audio_reader;
using ext_audio_seek_fn = int (*)(ext_audio_reader* reader, int64_t position);
using ext_audio_read_fn = int (*)(ext_audio_reader* reader, int64_t position, int32_t count, void* buffer,
                                  int32_t size, int32_t* bytes, int32_t* samples);

struct ext_audio_reader {
    ext_audio_seek_fn seek = nullptr;
    ext_audio_read_fn read = nullptr;
    plat::file* file = nullptr;
    uint32_t remaining = 0;        // sample frames not yet read (WAVE, AIFF)
    wave_format_stored format{};   // what the reads deliver
    char error_text[ext_audio_error_size] = {};
    avi_parser* parser = nullptr;  // an AVI file's, null otherwise

    // The data as stored: where it starts, its sample frames, its channels, its byte order.
    int64_t data_start = 0;
    uint32_t data_frames = 0;
    uint16_t stored_channels = 0;
    bool big_endian = false;
    // The sample frames the data chunk's header gives (WAVE, AIFF): more than data_frames when
    // the file was cut inside its data. A read past what is there then fails, naming the file,
    // where a file that ends with its data simply ends.
    uint32_t declared_frames = 0;
    char path[4096] = {};
};

// Opens the file and reads its headers. channels: what the reads deliver (1 or 2; 0 keeps
// the file's own). 0, or -1 with the reader's error_text.
int ext_audio_open(ext_audio_reader* reader, const char* path, int32_t channels = 0);
// Closes the file and frees the parser; 0.
int ext_audio_close(ext_audio_reader* reader);
// Positions and counts in sample frames of the file.
int ext_audio_seek(ext_audio_reader* reader, int64_t position);
// At most `count` sample frames and `size` bytes into the buffer; 0 frames at the end of the
// data. 0, or -1 with the reader's error_text.
int ext_audio_read(ext_audio_reader* reader, int64_t position, int32_t count, void* buffer, int32_t size,
                   int32_t* bytes, int32_t* samples);
// True while a file is open.
inline bool ext_audio_is_open(const ext_audio_reader* reader) { return reader->file || reader->parser; }

// What ext_audio_open does after the file is open: reads the 'RIFF'/'FORM' header and, for WAVE
// and AIFF, the format and the place of the samples. 0 for WAVE and AIFF (the file at the
// first sample), 1 for a RIFF 'AVI ' file, -1 with a message otherwise.
int ext_audio_read_header(ext_audio_reader* reader);

}  // namespace media
