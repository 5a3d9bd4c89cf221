// The DV decoding bridge: AVI sources whose video is DV ('dvsd', 'cdvc', 'CDVC') and for
// which no other decompressor opens, and raw DV streams read as movies, are decoded here, one frame at a time on the thread that
// reads the source, into 720-wide YUY2 at the caller's destination. There is one bridge per
// process ("the graph"): a DV reader builds it when it prepares its decoder and releases it
// when it closes its decoders; the next DV source builds a fresh one.
//
// The decoder behind it delivers 4:1:1 (525-line and DVCPRO frames), 4:2:0 (625-line IEC
// frames) or 4:2:2 (50 Mbit/s frames) and the bridge packs each into YUY2: 4:1:1 chroma is
// interpolated between its sites, 4:2:0 chroma lines go to the two lines of their own field
// (the rows of an interlaced 4:2:0 frame alternate between the fields). Frames of any length
// other than 120,000, 144,000, 240,000 or 288,000 bytes, or of another line count than the
// graph was built for, are refused before the decoder sees them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace media {

// Line counts and frame bytes of the two standards.
constexpr int32_t dv_width = 720;
constexpr int32_t dv_lines_ntsc = 480;
constexpr int32_t dv_lines_pal = 576;
constexpr uint32_t dv_frame_bytes_ntsc = 120000;
constexpr uint32_t dv_frame_bytes_pal = 144000;

// Builds the graph for the standard (ntsc: 1 for 480-line sources), or only records the
// standard when the graph exists. 0, or -1 with a message in errbuf (room for 256 characters).
int build_dv_graph(char* errbuf, int ntsc);
bool dv_graph_built();
// 480 or 576: the picture the graph delivers.
int32_t dv_graph_lines();
// Tears the graph down; nothing when it is not built.
void dv_graph_release();

// Decodes one stored DV frame into a 720 x dv_graph_lines() YUY2 picture (rows of 1,440 bytes,
// top row first) at `yuy2`, which holds `capacity` bytes. 0, or -1 with a message in errbuf
// (room for 256 characters) and nothing written: no graph, a frame size that no DV frame of
// the graph's standard has, a picture that is not 720 x lines, or a frame the decoder refuses.
int dv_graph_decode(const uint8_t* frame, size_t bytes, uint8_t* yuy2, size_t capacity, char* errbuf);

// A source reader's DV frame (frame `number` of its source) decoded as dv_graph_decode does,
// its time counted as decoding. A frame the decoder refuses, a damaged one, is logged with its
// number and answers false: the reader keeps the picture before in its place, so that one
// dropout in a long capture does not end the job.
bool dv_graph_picture(const uint8_t* frame, size_t bytes, uint8_t* yuy2, size_t capacity, int32_t number, char* errbuf);

}  // namespace media
