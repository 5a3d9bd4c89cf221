// Pre-filters of a decoded source picture, run by the frame fetchers before the picture is
// placed in the engine's frame: a vertical 1-2-1 deinterlace, blanking of the four margins to
// black, and the resize to the output size, frame-wise or field by field.
//
// Pictures are in the reader's own layout: w x h pixels of YUY2 (2 bytes a pixel), RGB32
// (B, G, R and an ignored byte) or RGB24 (B, G, R), rows contiguous, bottom-up or top-down as
// the decoded layout says. The resizes go through the image primitives (primitive_slots) and
// a work block that a run lays out once for its picture and output sizes; everything runs on
// the encoding thread, one frame at a time.
#pragma once
#include <cstddef>
#include <cstdint>

namespace media {

// Lines at the top and bottom, pixels at the left and right.
struct blank_margins {
    int32_t top;
    int32_t left;
    int32_t right;
    int32_t bottom;
};

// What a run's pre-filters do to its pictures.
struct prefilter_setup {
    int32_t width;          // the source picture, w x h
    int32_t height;
    int32_t decode_format;  // media::decode_yuy2 ... decode_rgb24_td
    int32_t deinterlace;
    int32_t blank;
    blank_margins margins;
    int32_t resize;
    int32_t out_width;      // the resize target, W x H
    int32_t out_height;
    int32_t resize_intplt;  // 0 nearest, 1 linear, 2 cubic
    int32_t progressive;    // resize frame-wise when set, else field by field
};

// The resize primitives' interpolation code of a setting (0, 1, 2 -> nearest, linear, cubic),
// or 0 for any other setting, which no resize accepts.
int32_t resize_interp_code(int32_t resize_intplt);

// Whether the pre-filters can run on the setup's pictures: the margins inside the picture, a
// resize target of 2 x 2 to 720 x 576 from a picture of at least 2 x 2, a known interpolation
// setting, two lines for the deinterlace. 0, or -1 with the reason in errbuf (room for
// `errbuf_room` characters).
int32_t prefilter_check(const prefilter_setup& setup, char* errbuf, size_t errbuf_room);

// Lays out the work block for a run's setup (allocating it zero-filled; a block already held
// is released first). 0, or -1 with the reason in errbuf: a setup that prefilter_check refuses
// or memory that cannot be had. A run whose block cannot be laid out must not fetch frames.
int32_t resize_buffers_alloc(const prefilter_setup& setup, char* errbuf, size_t errbuf_room);
// Releases the block; nothing when none is held.
void resize_buffers_free();
// True while a block is laid out for a setup of this size and target.
bool resize_buffers_ready(const prefilter_setup& setup);

// The vertical 1-2-1 filter in place on every byte of w x h pixels of `bytes_per_pixel` bytes:
// line y becomes x[y]/2 + x[y-1]/4 + x[y+1]/4 (each term truncated), the first and last lines
// 3x/4 of themselves plus a quarter of their one neighbour. Pictures of fewer than two lines
// are left as they are.
void deinterlace_frame(uint8_t* picture, int32_t width, int32_t height, int32_t bytes_per_pixel);

// YUY2 blanking: the top and bottom margins black (16, 128, 16, 128); at the sides whole pairs
// go black and an odd margin's innermost pixel gets black luma, keeping the chroma it shares
// with its neighbour.
void blank_yuy2(uint8_t* picture, int32_t width, int32_t height, blank_margins margins);
void blank_yuy2_sides(uint8_t* picture, int32_t width, int32_t height, blank_margins margins);
// RGB blanking to zero bytes: the top and bottom margins, then the sides of the lines between
// them. A bottom-up picture keeps its top lines at the end of memory.
void blank_rgb(uint8_t* picture, int32_t width, int32_t height, int32_t bytes_per_pixel, bool bottom_up,
               blank_margins margins);
void blank_rgb32_bu(uint8_t* picture, int32_t width, int32_t height, blank_margins margins);
void blank_rgb32_td(uint8_t* picture, int32_t width, int32_t height, blank_margins margins);
void blank_rgb24_bu(uint8_t* picture, int32_t width, int32_t height, blank_margins margins);
void blank_rgb24_td(uint8_t* picture, int32_t width, int32_t height, blank_margins margins);

// Resizes a YUY2 picture of the laid-out setup to W x H through planar 4:2:2 and writes it into
// the frame at `frame_step` bytes a row, the left `frame_width` pixels of each row (the frame's
// own width, W rounded down to whole macroblocks). Field by field unless the setup is
// progressive: rows 0, 2, 4, ... and 1, 3, 5, ... are resized apart and interleaved again.
void resize_yuy2(const uint8_t* picture, uint8_t* frame, int32_t frame_step, int32_t frame_width);
// Resizes an RGB32 or RGB24 picture into a W x H picture of the same layout and row order in
// the work block (rows of 4W or 3W bytes) and answers its address.
const uint8_t* resize_rgb32(const uint8_t* picture);
const uint8_t* resize_rgb24(const uint8_t* picture);

// Even rows of the source (0, 2, 4, ...) to field 0, odd rows to field 1, `height` row pairs;
// each row copied whole (the shorter stride's bytes). merge_fields is the inverse.
void split_fields(uint8_t* field0, uint8_t* field1, const uint8_t* src, int32_t field_stride, int32_t src_stride,
                  int32_t height);
void merge_fields(const uint8_t* field0, const uint8_t* field1, int32_t field_stride, uint8_t* dst,
                  int32_t dst_stride, int32_t height);
// YUY2 rows 0, 2, 4, ... to the field 0 planes (Y, Cb, Cr) and rows 1, 3, 5, ... to the field 1
// planes, `height` row pairs of `width` pixels; planar_fields_to_yuy2 interleaves them back.
// planes[] is {Y0, Y1, Cb0, Cb1, Cr0, Cr1}, strides[] is {Y, Cb, Cr}.
void yuy2_to_planar_fields(const uint8_t* src, int32_t src_stride, uint8_t* const planes[6],
                           const int32_t strides[3], int32_t width, int32_t height);
void planar_fields_to_yuy2(const uint8_t* const planes[6], const int32_t strides[3], uint8_t* dst,
                           int32_t dst_stride, int32_t width, int32_t height);

}  // namespace media
