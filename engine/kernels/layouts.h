// Buffers that pass between the coder, the picture analysis and the kernels. Every layout
// here is shared by both kernel sets, so its size and alignment are fixed.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tam {

// One macroblock in 4:2:0: 16 luma rows, then 8 chroma rows of 8 Cb followed by 8 Cr
// samples, every row 16 bytes with no gap. A prediction buffer has the same layout.
struct alignas(16) mb_buffer {
    uint8_t luma[16][16];
    uint8_t chroma[8][16];
};
static_assert(sizeof(mb_buffer) == 384);

// Six blocks of 64 levels in block order (four luma, Cb, Cr); element 8v + u is the
// coefficient of vertical frequency v and horizontal frequency u.
struct alignas(16) coef_blocks {
    int16_t block[6][64];
};
static_assert(sizeof(coef_blocks) == 768);

// Offsets added to every scaled sample before the transform clamps it, 64 per block in the
// row order in which the transform reads the block.
struct alignas(16) dct_offset_plane {
    int16_t block[6][64];
};
static_assert(sizeof(dct_offset_plane) == 768);

// Row-pass multipliers of the forward transform for one quantiser_scale_code: for each
// vertical frequency v, for each horizontal pair g, four multipliers of u = 2g then four
// of u = 2g + 1 (entry 32v + 8g + k, resp. 32v + 8g + 4 + k).
struct alignas(16) fdct_quant_matrix {
    int16_t m[256];
};
static_assert(sizeof(fdct_quant_matrix) == 512);

// Inverse quantisation weights of one quantiser_scale_code: weight x quantiser_scale, raster
// order.
struct alignas(16) dequant_weights {
    int16_t w[64];
};
static_assert(sizeof(dequant_weights) == 128);

// Per-macroblock measures of a picture, written by the analysis kernels (luma_sum,
// activity) and by the multiplier pass (multiplier).
struct mb_stat {
    uint16_t luma_sum;   // sum of the 256 luma samples, 0..65280
    uint16_t activity;   // deviation of the 16 coarse pixels from their mean, 0..4080
    float multiplier;    // quantiser multiplier
};
static_assert(sizeof(mb_stat) == 8 && offsetof(mb_stat, multiplier) == 4);

// Where macroblock i of the picture lies in every plane the kernels read. The engine keeps
// one per macroblock in raster order plus 16 spare copies of the last one, so a kernel may
// look one record ahead.
struct mb_info {
    int32_t src_offset;        // first byte in the packed 4:2:2 source: 16 r pitch + 32 c
    int32_t luma_offset;       // first luma sample in a reference luma plane
    int32_t cb_offset;         // first Cb sample in a reference chroma plane
    int32_t cr_offset;         // cb_offset + 480
    int32_t coarse_offset;     // first coarse pixel in the quarter-size picture
    int32_t dv_luma_offset;    // 16 r 768 + 16 c in the planar DV luma plane
    int32_t dv_chroma_offset;  // 16 r 256 + 4 c in the planar DV chroma planes
    uint8_t col;
    uint8_t row;
    uint8_t edge;  // 1 in the first and the last column
};
static_assert(sizeof(mb_info) == 32);

// Fills the mb_info records of a picture of mb_cols x mb_rows macroblocks in raster order,
// then 16 copies of the last one (`out` holds mb_cols x mb_rows + 16 records). `src_pitch`
// is the packed source's line pitch; the DV pitches are 0 unless the source is planar DV.
constexpr int mb_info_spare = 16;
void mb_info_build(mb_info* out, int mb_cols, int mb_rows, int src_pitch, int dv_luma_pitch, int dv_chroma_pitch);

// The quarter-size picture of the coarse search: rows 256 bytes apart.
constexpr int coarse_pitch = 256;

}  // namespace tam
