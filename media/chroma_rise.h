// Decoded 4:2:0 pictures into packed 4:2:2 rows (Y0 Cb Y1 Cr) at the same size, making the
// same bytes as the converter of av_picture.h makes on this machine, several times faster: the
// luma is copied and each chroma row of the output is a weighted sum of four neighbouring
// chroma rows of the source (a cubic interpolation, the converter's own weights).
//
// The sums are those of the library's packed vector writer: each tap the upper 16 bits of the
// product of (sample x 128) and its weight, the taps summed with 4 in 16 bits and shifted right
// by 3; the last two rows, which that writer leaves to the library's plain one, are the exact
// sum of (sample x 128) x weight with 2^18, shifted right by 19; both clamped to 0..255. How
// the converter sums depends on how the library was built, so the caller confirms these rows
// against the converter itself before using them (av_picture.cpp does, on random pictures of
// the size it is about to convert) and keeps the converter where they differ.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

// The weights that make `rows` chroma rows from the ceil(rows / 2) of a 4:2:0 picture: for
// output row r, source rows first[r] .. first[r] + taps - 1 with weights weights[r * taps ..],
// 12-bit fixed point summing to 4096 (the library's cubic with B = 0 and C = 0.6, the chroma
// sited between the luma rows, the taps past the picture's edge folded onto its edge rows).
struct chroma_rise {
    int32_t taps = 0;
    std::vector<int32_t> first;
    std::vector<int16_t> weights;
};
// False (and no weights) for a row count of 0 or less, or where some row's taps would reach
// past the source's rows.
bool chroma_rise_make(int32_t rows, chroma_rise* out);

// The source planes of a 4:2:0 picture: luma w x rows, chroma ceil(w / 2) x ceil(rows / 2).
struct yuv420_planes {
    const uint8_t* y;
    const uint8_t* cb;
    const uint8_t* cr;
    int y_stride;
    int cb_stride;
    int cr_stride;
};

// Writes the w x rows picture (w even) as rows of 2 x w bytes, `stride` bytes apart from
// `dst`. The scalar version is the oracle of the SSE2 one.
void yuv420_to_yuy2_rows(const chroma_rise& rise, const yuv420_planes& src, int32_t w, int32_t rows, uint8_t* dst,
                         int stride);
// Row r from pair x_begin to pair `pairs` - 1, scalar: the SSE2 rows finish with it.
void yuv420_to_yuy2_row_tail(const chroma_rise& rise, const yuv420_planes& src, int32_t rows, int32_t r,
                             int32_t x_begin, int32_t pairs, uint8_t* row);
namespace sse2 {
void yuv420_to_yuy2_rows(const chroma_rise& rise, const yuv420_planes& src, int32_t w, int32_t rows, uint8_t* dst,
                         int stride);
}

}  // namespace media
