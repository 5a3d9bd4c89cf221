// The conversion of an AVI reader's own audio stream into the 16-bit PCM that a job takes, with
// the channels it asks for (the rate stays the source's: the job's resampler changes it). A
// stream that already is 16-bit PCM with those channels is read as it is stored; any other goes
// through a conversion stream of the audio compression manager stand-in (media/acm.h), one
// chunk of stored blocks per read, sized so that a read yields about one Layer II frame (1,152
// samples) once the job's resampler has brought it to the output rate.
//
// A read delivers at most the samples asked for and what the caller's buffer holds; what a
// chunk yields beyond that comes with the next read. The stream's last, short chunk is
// converted with the end of the stream, and after it reads yield nothing.
#pragma once
#include <cstdint>
#include <vector>

#include "media/acm.h"

namespace media {

class AVIbase;
class CAV;

// The conversion's state in the reader.
struct acm_conversion {
    acm_stream* stream = nullptr;   // none while the stream is read as stored
    acm_stream_header header{};     // size 0: not prepared
    uint32_t chunk_bytes = 0;       // stored bytes converted at a time
    int64_t read_position = 0;      // stored blocks read since the conversion was set up
    uint32_t blocks_per_chunk = 0;
    bool ended = false;             // the last chunk has been converted with the end flag
    std::vector<uint8_t> source;    // one chunk of stored blocks
};

// Prepares the reader's audio_read to deliver 16-bit PCM with `channels`; `rate` is the job's
// output rate, which sizes the chunks. 0, or -1 with the message in errbuf (also on the log).
int acm_open(AVIbase* reader, char* errbuf, int32_t rate, int32_t channels);
// The reader's audio_read while a conversion stream is open.
int acm_read(CAV* reader, char* errbuf, int32_t position, int32_t count, void* buffer, int32_t size, int32_t* bytes,
             int32_t* samples);
// Ends the conversion; 0 when there is none, else the last failure with its message.
int acm_close(AVIbase* reader, char* errbuf);

}  // namespace media
