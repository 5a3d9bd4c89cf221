// The conversion of an AVI reader's own audio stream into the 16-bit PCM that a job takes,
// with the channels and rate it asks for. It is built with the audio input; until then
// acm_open refuses with a message, so a source's own audio cannot be opened yet.
#pragma once
#include <cstdint>

#include "media/avi_parser.h"

namespace media {

class AVIbase;

// The conversion's state in the reader.
struct acm_conversion {
    void* stream = nullptr;           // the conversion stream, null when none is open
    avi_stream_header header{};       // of the source's audio stream
    uint32_t chunk_bytes = 0;         // source bytes converted at a time
    int64_t read_position = 0;        // in source blocks
    uint32_t blocks_per_chunk = 0;
};

// Prepares the reader's audio_read to deliver 16-bit PCM at `rate` with `channels`; 0, or
// nonzero with the message in errbuf.
int acm_open(AVIbase* reader, char* errbuf, int32_t rate, int32_t channels);
// Ends the conversion; 0 when there is none.
int acm_close(AVIbase* reader, char* errbuf);

}  // namespace media
