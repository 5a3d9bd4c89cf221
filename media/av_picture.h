// Decoded pictures from libavcodec converted by libswscale into one packed layout at a given
// size, for the decoders' stand-ins (video decompression, movies). Full-range YUV pictures
// (the old "J" layouts, or a picture marked full range) are converted as full range.
#pragma once
#include <cstddef>
#include <cstdint>

#include "media/chroma_rise.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace media {

struct av_picture_converter {
    // What the scaler was built for: a picture of another size, layout or range builds another.
    struct scaler_shape {
        int32_t source_width = 0, source_height = 0;
        int32_t source_layout = -1;
        bool full_range = false;
        int32_t width = 0, rows = 0;
        int32_t layout = -1;
        bool operator==(const scaler_shape&) const = default;
    };
    SwsContext* scaler = nullptr;
    scaler_shape shape;
    AVFrame* converted = nullptr;  // the output, rows with room for the converter's blocks
    // The straight 4:2:0 rows of chroma_rise.h, used for pictures of rise_width x rise_rows
    // once confirmed against the scaler; never once the scaler has been set up for a
    // full-range picture.
    enum class rise_use { untried, confirmed, differs, never };
    chroma_rise rise;
    int32_t rise_width = 0;
    int32_t rise_rows = 0;
    rise_use rise_state = rise_use::untried;
    bool own_rows = false;  // whether the last straight conversion took those rows
};

// Converts `f` to `layout` at w x rows into converter->converted (the converter writes whole
// blocks past the end of a row whose width is not a multiple of its block, so it never
// writes into the caller's memory). 0, -1 when memory is short, -2 when the conversion fails.
int av_picture_convert(av_picture_converter* c, const AVFrame* f, int32_t w, int32_t rows, AVPixelFormat layout);

// The converter's packed 4:2:2 writers store whole blocks of 8 pixels; a width that is a
// multiple of this many pixels ends every row on a whole block, so the converter can write
// the caller's rows straight, without the copy through `converted`.
constexpr int32_t straight_width_unit = 16;
bool av_picture_converts_in_place(int32_t w, AVPixelFormat layout);
// Converts `f` into the caller's rows (`stride` bytes apart, each of 2 x w bytes) where
// av_picture_converts_in_place says so: the same pixels av_picture_convert makes; -2 for
// other layouts and widths. A limited-range 4:2:0 picture at its own size goes through the
// straight rows of chroma_rise.h where they make the scaler's bytes (several times faster).
int av_picture_convert_into(av_picture_converter* c, const AVFrame* f, int32_t w, int32_t rows, AVPixelFormat layout,
                            uint8_t* destination, int stride);
void av_picture_converter_free(av_picture_converter* c);

// Once for the program: routes libav's own messages to the log (errors only), and bounds any
// single allocation libav makes (libav_max_allocation), so that a header that claims millions
// of entries in a file of a few kilobytes fails at once instead of filling gigabytes first.
constexpr size_t libav_max_allocation = size_t{256} << 20;
void libav_init();

}  // namespace media
