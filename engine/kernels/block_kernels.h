// Families of the block and motion kernels: block variable-length coding, reconstruction,
// full-pel and half-pel motion search, bidirectional averaging and chroma prediction, with
// the records they share with the coder. Included by kernel_set.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/kernels/layouts.h"

namespace tam {

// Motion costs are unsigned sums of absolute differences; a candidate outside the vector
// bounds costs this, more than any real SAD, so it never replaces a best.
constexpr uint32_t out_of_bounds_cost = 65536;

// The search state of one macroblock for one vector (frame, or one field of one
// direction). Vectors are in half-pels; vertical components count half frame rows also in
// field searches (one field row is 4 units). Between steps `best_pos` is the reference
// position of (`mv_x`, `mv_y`) with both components even.
struct mb_search {
    int32_t mv_y;
    int32_t mv_y_min;  // inclusive bounds
    int32_t mv_y_max;
    int32_t mv_x;
    int32_t mv_x_min;
    int32_t mv_x_max;
    uint32_t best_cost;  // SAD at best_pos
    const uint8_t* best_pos;
    uint32_t left_cost;  // costs of the last horizontal pair (65536 when out of bounds)
    uint32_t right_cost;
    uint32_t hp_cost;  // after the half-pel step
    const uint8_t* hp_pred;
    int32_t field_select;  // reference field of a field search: 0 top, 1 bottom
    const uint8_t* prev_pos;
    uint32_t zero_cost;  // SAD of the zero vector, 131072 when unknown
};

// The half-pel work area of one macroblock (16-byte rows): the full-pel block at byte 0,
// the horizontal half-pel block at 256, 17 rows of vertical averages from 512 (the upper
// candidate from 512, the lower from 528). Field searches use every other row, the top
// field from byte 0 and the bottom field from byte 16.
constexpr int halfpel_work_bytes = 800;
struct alignas(16) halfpel_work {
    uint8_t bytes[halfpel_work_bytes];
};

// --- Block variable-length coding (one function per operation, shared by both sets) ---
//
// The bit buffer is an array of 32-bit words written from the most significant bit down;
// the bits after the current position are always zero. Each operation returns the
// position after its last bit. `dc_codes` holds one word per block, code << 5 | length.
using vlc_intra_fn = uint32_t (*)(uint32_t* bit_buffer, uint32_t bit_position, const uint32_t* dc_codes,
                                  coef_blocks* blocks);
using vlc_inter_b_fn = uint32_t (*)(uint32_t* bit_buffer, uint32_t bit_position, coef_blocks* blocks,
                                    int coded_block_pattern);
// Also replaces every coded level by its reconstruction value (`dequant_weights`: 64
// non-negative weights in natural order, matrix entry x quantiser_scale).
using vlc_inter_p_fn = uint32_t (*)(uint32_t* bit_buffer, uint32_t bit_position, coef_blocks* blocks,
                                    int coded_block_pattern, const int16_t* dequant_weights);

struct vlc_ops {
    vlc_intra_fn vlc_intra_alternate;
    vlc_intra_fn vlc_intra_zigzag;
    vlc_intra_fn vlc_intra_mpeg1;
    vlc_inter_b_fn vlc_inter_b_alternate;
    vlc_inter_b_fn vlc_inter_b_zigzag;
    vlc_inter_b_fn vlc_inter_b_mpeg1;
    vlc_inter_p_fn vlc_inter_p_alternate;
    vlc_inter_p_fn vlc_inter_p_zigzag;
    vlc_inter_p_fn vlc_inter_p_mpeg1;
};

// --- Inverse quantisation, inverse DCT and reconstruction ---
//
// The blocks' contents are undefined afterwards. Intra blocks hold levels in elements 1 to
// 63 and the reconstructed DC in element 0; inter blocks hold reconstruction values.
using idct_intra_block_fn = void (*)(int16_t* block, const int16_t* weights, uint8_t* dst, int pitch);
// Prediction rows 16 bytes apart (32 for the field member).
using idct_add_block_fn = void (*)(int16_t* block, const uint8_t* prediction, uint8_t* dst, int pitch);
using recon_intra_mb_fn = void (*)(coef_blocks* blocks, const int16_t* weights, uint8_t* luma, int luma_pitch,
                                   uint8_t* cb, uint8_t* cr, int chroma_pitch);
using recon_inter_mb_fn = void (*)(coef_blocks* blocks, int coded_block_pattern, const mb_buffer* prediction,
                                   uint8_t* luma, int luma_pitch, uint8_t* cb, uint8_t* cr, int chroma_pitch);
using store_pred_mb_fn = void (*)(const mb_buffer* prediction, uint8_t* luma, int luma_pitch, uint8_t* cb,
                                  uint8_t* cr, int chroma_pitch);

struct recon_ops {
    idct_intra_block_fn idct_intra_block;
    idct_intra_block_fn idct_intra_block_field;
    idct_intra_block_fn idct_intra_block_mpeg1;
    idct_add_block_fn idct_add_block;
    idct_add_block_fn idct_add_block_field;
    recon_intra_mb_fn recon_intra_mb;
    recon_intra_mb_fn recon_intra_mb_field;
    recon_intra_mb_fn recon_intra_mb_mpeg1;
    recon_inter_mb_fn recon_inter_mb;
    recon_inter_mb_fn recon_inter_mb_field;
    store_pred_mb_fn store_pred_mb;
};

// --- Full-pel motion search ---
//
// SAD of the 16x16 block at `ref` (or of 8 field rows two pitches apart against source
// rows 32 bytes apart).
using sad_fn = uint32_t (*)(const uint8_t* ref, int pitch, const uint8_t* src);
// One cross step around `centre` (the record's best_pos); returns the new best_pos.
using search_cross_fn = const uint8_t* (*)(const uint8_t* centre, int pitch, const uint8_t* src, mb_search* rec);

struct search_ops {
    sad_fn sad_mb;
    sad_fn sad_field;
    search_cross_fn search_cross2;
    search_cross_fn search_cross1;
    search_cross_fn search_cross2_field;
    search_cross_fn search_cross1_field;
};

// --- Half-pel search and bidirectional prediction ---
//
// `work` is the half-pel work area (field kernels: the field's start in it).
using halfpel_search_fn = void (*)(const uint8_t* centre, int pitch, const uint8_t* src, uint8_t* work,
                                   mb_search* rec);
// Rounding averages of two predictions; the output may be one of the inputs.
using bipred_mb_fn = uint32_t (*)(const uint8_t* forward, const uint8_t* backward, const uint8_t* src,
                                  uint8_t* out);
using bipred_chroma_fn = void (*)(const uint8_t* forward, const uint8_t* backward, uint8_t* out);

struct halfpel_ops {
    halfpel_search_fn halfpel_search_left;
    halfpel_search_fn halfpel_search_right;
    halfpel_search_fn halfpel_search_field_left;
    halfpel_search_fn halfpel_search_field_right;
    bipred_mb_fn bipred_mb;
    bipred_chroma_fn bipred_chroma;
};

// --- Chroma motion compensation ---
//
// Writes 8 rows of 8 Cb and 8 Cr samples 16 bytes apart (field kernels: 4 rows 32 bytes
// apart from field rows two pitches apart; the rows between stay untouched).
using chroma_pred_fn = void (*)(uint8_t* dst, int pitch, const uint8_t* cb, const uint8_t* cr);

constexpr int chroma_table_entries = 32;

// Each set dispatches through its own two tables. The scalar set's are indexed
// 16 x vertical half + (chroma horizontal vector & 15); the SSE2 set's frame table
// 2 x vertical half + horizontal half and its field table 16 x vertical half + horizontal
// half. chroma_frame_source and chroma_field_source pick the entry.
struct chroma_ops {
    const chroma_pred_fn* chroma_pred_frame;
    const chroma_pred_fn* chroma_pred_field;
    int frame_vertical_index;  // index step of the vertical half in the frame table
    int horizontal_mask;       // bits of the chroma horizontal vector in the index
    chroma_pred_fn chroma_pred_full;
    chroma_pred_fn chroma_pred_h;
    chroma_pred_fn chroma_pred_v;
    chroma_pred_fn chroma_pred_hv;
    chroma_pred_fn chroma_pred_field_full;
    chroma_pred_fn chroma_pred_field_h;
    chroma_pred_fn chroma_pred_field_v;
    chroma_pred_fn chroma_pred_field_hv;
};

// The kernel for a luma vector and where its Cb and Cr sources lie relative to the
// macroblock's chroma origins (`mb_info` Cb and Cr offsets in the reference plane).
struct chroma_source {
    chroma_pred_fn kernel;
    ptrdiff_t offset;
};

// Half of a luma vector component, truncated toward zero: the chroma vector of 4:2:0.
constexpr int chroma_half(int x)
{
    return (x < 0 ? x + 1 : x) >> 1;
}

// Frame vector (h, v) in luma half-pels.
inline chroma_source chroma_frame_source(const chroma_ops& ops, int h, int v, int pitch)
{
    const int ch = chroma_half(h), cv = chroma_half(v);
    const int index = ops.frame_vertical_index * (cv & 1) + (ch & ops.horizontal_mask);
    return {ops.chroma_pred_frame[index], ptrdiff_t(pitch) * (cv >> 1) + (ch >> 1)};
}

// Field vector: h in half-pels, vertical `v_frame` in frame units (twice the field
// half-pels), `field_select` the reference field.
inline chroma_source chroma_field_source(const chroma_ops& ops, int h, int v_frame, int field_select, int pitch)
{
    const int ch = chroma_half(h), cv = chroma_half(v_frame >> 1);
    const int index = 16 * (cv & 1) + (ch & ops.horizontal_mask);
    return {ops.chroma_pred_field[index], ptrdiff_t(pitch) * ((cv & ~1) + field_select) + (ch >> 1)};
}

}  // namespace tam
