// Our stand-in for the video compression manager: the installable video decompressors that
// the AVI readers open by FourCC. Each decompressor decodes with libavcodec and converts with
// libswscale into the output format it is given: YUY2 (top row first), or 8-, 16-, 24- or
// 32-bit RGB laid out as a device-independent bitmap (rows rounded up to 4 bytes; bottom row
// first for a positive height, top row first for a negative one). It decodes only.
//
// The DV FourCCs ('dvsd', 'cdvc', 'dv25' and the other DV tags) open no decompressor here:
// DV goes through the DV bridge (media/dv_bridge.h).
//
// Decoders that hold pictures back to reorder them (B pictures) answer icerr_dontdraw for a
// frame that gave no picture yet; a frame of no data (biSizeImage 0) then asks for the next
// picture held back, until icerr_dontdraw says none is left. A caller that wants picture k
// for frame k feeds frames ahead until it comes (media/avi_reader.h does), and learns each
// picture's place in display order from ic_decompress_picture_number.
#pragma once
#include <cstdint>

#include "media/riff.h"

namespace media {

struct ic_decoder;
using hic = ic_decoder*;

constexpr uint32_t icm_type_video = make_fourcc("vidc");
constexpr uint32_t icm_mode_decompress = 2;

// Results.
constexpr long icerr_ok = 0;
constexpr long icerr_dontdraw = 1;  // no picture came out of this frame
constexpr long icerr_unsupported = -1;
constexpr long icerr_badformat = -2;
constexpr long icerr_memory = -3;
constexpr long icerr_internal = -4;
constexpr long icerr_error = -100;

// ic_decompress flags (the AVI parser's decompress_notkeyframe and decompress_preroll are the
// same values).
constexpr uint32_t icdecompress_preroll = 0x20000000;
constexpr uint32_t icdecompress_notkeyframe = 0x08000000;

// What ic_get_info tells of a decompressor.
struct ic_info {
    char name[16];
    char description[128];
    char driver[128];
};

// A decompressor for `handler` (a FourCC; case does not matter), or null when there is none.
hic ic_open(uint32_t type, uint32_t handler, uint32_t mode);
// A decompressor that takes the input format (`handler` 0: any), or null.
hic ic_locate(uint32_t type, uint32_t handler, const bitmap_info* in, const bitmap_info* out, uint32_t mode);
long ic_get_info(hic h, ic_info* info);
// icerr_ok when the decompressor takes `in` and can deliver `out` (null: any output).
long ic_decompress_query(hic h, const bitmap_info* in, const bitmap_info* out);
// The output the decompressor suggests for `in`: its own pixel layout where that is 8-bit
// with the source's palette or 5-5-5, else 24-bit RGB, bottom row first.
long ic_decompress_get_format(hic h, const bitmap_info* in, bitmap_info* out);
// Starts decompression from `in` to `out` (again: from the start of a stream).
long ic_decompress_begin(hic h, const bitmap_info* in, const bitmap_info* out);
// Decodes one frame of in->header.biSizeImage bytes and writes the next picture into
// `destination` in the output format given to ic_decompress_begin; with
// icdecompress_preroll the picture is decoded but not written.
long ic_decompress(hic h, uint32_t flags, const bitmap_info* in, const void* data, const bitmap_info* out,
                   void* destination);
// The display order number of the picture the last ic_decompress handed out, counted from the
// first frame after ic_decompress_begin (which a caller starts at a key frame); -1 before any.
// Pictures that the decoder cannot make there (B pictures of an open GOP that come after
// their key frame in the data but go before it on screen) have no number, and the numbers
// after them say so.
long ic_decompress_picture_number(hic h);
long ic_decompress_end(hic h);
long ic_close(hic h);

// Bytes of one row of a bitmap of `width` pixels at `bits` per pixel: rounded up to 4.
inline uint32_t dib_row_bytes(int32_t width, uint32_t bits)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(width) * bits + 31) / 32 * 4);
}

}  // namespace media
