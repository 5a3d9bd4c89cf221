// Our stand-in for the audio compression manager's conversion streams, as the source audio
// conversion uses them: a stream opened for a stored source format (with its extra bytes) and
// a 16-bit PCM destination format of the same rate; a header prepared over a source and a
// destination buffer; conversions of one chunk of source bytes at a time (whole blocks, or
// the end of the stream, which flushes what the decoder holds); unpreparing and closing.
//
// Behind it libavcodec decodes (packets cut from the source bytes by the codec's parser, by
// block alignment, or taken whole for plain PCM) and libswresample turns the decoded samples
// into interleaved 16-bit ones with the destination's channels. A conversion never writes past
// the destination's length: decoded samples that do not fit are kept and come first in the
// next conversion, and so are source bytes that do not complete a frame.
//
// Formats that open: PCM (8, 16, 24, 32 bits), IEEE float, A-law, mu-law, MS ADPCM, IMA
// ADPCM, GSM 6.10, MPEG audio layers 1 to 3, AC-3, and each of them inside the extensible
// format. More channels than the destination's are mixed down as libswresample mixes them
// (5.1 into two: the centre and the surround channels into both sides, the LFE left out).
#pragma once
#include <cstdint>
#include <string>

#include "media/riff.h"

namespace media {

// Results: 0 or one of these codes.
constexpr uint32_t acm_err_invalid_handle = 5;   // MMSYSERR_INVALHANDLE
constexpr uint32_t acm_err_no_memory = 7;        // MMSYSERR_NOMEM
constexpr uint32_t acm_err_invalid_param = 11;   // MMSYSERR_INVALPARAM
constexpr uint32_t acm_err_not_possible = 512;   // ACMERR_NOTPOSSIBLE: no decoder for the format
constexpr uint32_t acm_err_unprepared = 514;     // ACMERR_UNPREPARED

// Conversion flags.
constexpr uint32_t acm_convert_block_align = 0x04;
constexpr uint32_t acm_convert_end = 0x20;

// Header status flags.
constexpr uint32_t acm_header_done = 0x00010000;
constexpr uint32_t acm_header_prepared = 0x00020000;

// The stream header: the caller's source and destination buffers and what a conversion used.
struct acm_stream_header {
    uint32_t size;  // sizeof(acm_stream_header); 0 marks a header that is not prepared
    uint32_t status;
    const uint8_t* source;
    uint32_t source_length;
    uint32_t source_length_used;
    uint8_t* destination;
    uint32_t destination_length;
    uint32_t destination_length_used;
};

struct acm_stream;

// Opens a stream from `source` (18 bytes and cbSize extra bytes, as stored: at most 64 extra
// bytes are read) to `destination`, which must be 16-bit PCM of the source's rate with one or
// two channels.
uint32_t acm_stream_open(acm_stream** stream, const wave_format_stored* source, const wave_format_ex* destination);
uint32_t acm_stream_prepare_header(acm_stream* stream, acm_stream_header* header);
// Converts header->source_length bytes of the source into the destination; sets the used
// lengths and the done status.
uint32_t acm_stream_convert(acm_stream* stream, acm_stream_header* header, uint32_t flags);
uint32_t acm_stream_unprepare_header(acm_stream* stream, acm_stream_header* header);
uint32_t acm_stream_close(acm_stream* stream);

// What the stored sound of `source` is, in words, for a message about a sound that cannot be
// read: its format by name where it has one, with its tag, whether it is inside the extensible
// format, its channels and rate ("DTS (tag 0x2001) in the extensible format, 6 channels at
// 48000 Hz").
std::string acm_format_words(const wave_format_stored& source);

}  // namespace media
