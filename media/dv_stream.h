// A raw DV stream: DV frames one after the other with nothing around them, as a camcorder's
// ".dv" and ".dif" files hold them (what ffmpeg's -target ntsc-dv and pal-dv write). The first
// frame's header says what kind of DV the stream is and so how long each of its frames is:
// 525 or 625 lines, 25 or 50 Mbit/s, consumer DV or DVCPRO. Only bytes that were read are
// looked at, whatever the file holds.
#pragma once
#include <cstddef>
#include <cstdint>

namespace media {

// Bytes of a stream's start that the probe looks at: the header block and the video
// auxiliary blocks of the first DIF sequence.
constexpr size_t dv_stream_head_bytes = 6 * 80;

struct dv_stream_format {
    uint32_t frame_bytes;  // 120,000 (525 lines) or 144,000 (625); twice that at 50 Mbit/s
    int32_t lines;         // 480 or 576
    bool fifty_fields;     // 625 lines, 25 frames a second
    bool fifty_mbit;
    // The video's type as the movie toolbox names a DV stream's: 'dvc ' (525 lines), 'dvcp'
    // (625 lines, 4:2:0), 'dvpp' (DVCPRO at 625 lines, 4:1:1), 'dv5n' and 'dv5p' (50 Mbit/s).
    uint32_t codec_type;
};

enum dv_stream_kind {
    dv_stream_none,      // not a DV stream
    dv_stream_readable,  // DV of 480 or 576 lines, with its format
    dv_stream_unread,    // a DV stream of a kind not read (high definition), said in words
    dv_stream_short,     // the start of a DV stream that ends inside its first header, said in words
};

// What a file that begins with `head` (the `size` bytes read from its start) is. For a stream
// of a kind that is not read, or one too short to hold a frame, `what` (room for `room`
// bytes) says which it is.
dv_stream_kind dv_stream_probe(const uint8_t* head, size_t size, dv_stream_format* format, char* what, size_t room);

}  // namespace media
