// The macroblock coder: coding loops that turn a run of macroblock rows of one picture into
// the slice, macroblock and block layers of an MPEG-2 or MPEG-1 video stream. There is one
// loop per picture type and syntax, built once for each kernel set; both builds of a loop
// write identical bits. A loop gets everything through its `mb_job` and hands its results
// back there; it allocates nothing, takes no locks and cannot fail.
#pragma once
#include <cstdint>

#include "engine/kernels/kernel_set.h"
#include "engine/kernels/layouts.h"
#include "engine/kernels/motion_records.h"

namespace tam {

// Rows of reference and reconstruction planes lie this many bytes apart.
constexpr int plane_pitch = 960;

// Largest batches of the P and B loops of each set: a batch is fetched, searched and decided
// whole before its macroblocks are coded one by one. The size changes no output.
constexpr int scalar_p_batch = 15, scalar_b_batch = 15;
constexpr int sse2_p_batch = 4, sse2_b_batch = 3;
constexpr int max_batch = 15;

// The prediction area of a batch. Each predicted macroblock's 384-byte prediction (luma, then
// chroma, laid out as an mb_buffer) lies at most 576 bytes into the place left for it, and
// the next place starts right after it: at most 960 bytes per macroblock. The last one needs
// room for its search: a prediction up to 544 bytes in, the other direction's 800-byte
// half-pel work area 256 bytes after it.
constexpr int pred_slot_bytes = 576 + 384;
constexpr int pred_area_bytes = (max_batch - 1) * pred_slot_bytes + 544 + 256 + halfpel_work_bytes;

// Intra and non-intra macroblocks larger than this many bits are coded again with the next
// quantiser_scale_code.
constexpr int32_t mb_bit_limit = 4480;

// Where the fetch reads the source picture: the first line of each field of the packed
// 4:2:2 frame (field line k lies 2 k pitch below it), or of each field's planes of a DV
// source. The macroblocks from source offset `below_from` on (the row below the picture of an
// MPEG-2 picture with an odd number of 16-line rows) come from the engine's own lines at
// `below`, `below_pitch` apart, when it is set.
struct mb_source {
    const uint8_t* top;
    const uint8_t* bottom;
    int32_t pitch;
    const uint8_t* below;
    int32_t below_pitch;
    int32_t below_from;
    int32_t dv;  // 1: the planar DV planes below, 0: the packed fields above
    const uint8_t* dv_luma[2];
    const uint8_t* dv_cb[2];
    const uint8_t* dv_cr[2];
    int32_t dv_luma_pitch;
    int32_t dv_chroma_pitch;
};

// One worker's share of a picture. The dispatcher fills everything above the results before
// the call; the loop fills the results.
struct mb_job {
    uint32_t* bit_buffer;  // room for coder_buffer_words(...) words from start_bit on
    uint32_t start_bit;    // worker 0: after the picture's headers; worker 1: 0
    int32_t intra_dc_precision;  // 0..2 (8 to 10 bits); 0 in MPEG-1 streams
    int32_t first_mb;            // the first macroblock of a row
    int32_t end_mb;              // one past the last macroblock
    int32_t intra_bit_limit;     // mb_bit_limit
    int32_t inter_bit_limit;     // mb_bit_limit
    float quant_factor;          // a macroblock's quantiser is its multiplier times this

    // The picture.
    mb_source source;
    const mb_info* mb_infos;  // the picture's macroblocks in raster order
    const mb_stat* mb_stats;
    int32_t progressive_frame;
    int32_t frame_pred_frame_dct;  // frame prediction and frame DCT only
    int32_t alternate_scan;
    const dct_offset_plane* intra_offsets;  // the picture's offset planes
    const dct_offset_plane* inter_offsets;
    // I pictures: 1 when later pictures predict from this one (the GOP has P or B pictures).
    int32_t reconstruct;
    // P and B pictures: 1 when every macroblock is predicted from the first reference searched
    // alone, at the vector found, never intra nor from both references (the rate control's last
    // resort, which also leaves only the zero vector and no non-intra coefficient: a copy of the
    // reference, of mostly skipped macroblocks).
    int32_t first_reference_only;
    void (*yield)();  // called after the slice headers of rows 3, 7, 11 ...; null: never

    // Planes: the reconstruction (I and P), the forward (P and B) and the backward (B)
    // reference; each luma and chroma plane has rows plane_pitch bytes apart.
    uint8_t* recon_luma;
    uint8_t* recon_chroma;
    const uint8_t* fwd_luma;
    const uint8_t* fwd_chroma;
    const uint8_t* bwd_luma;
    const uint8_t* bwd_chroma;
    int32_t fwd_number, bwd_number, cur_number;  // input frame numbers (B loops use differences)
    int32_t f_code[4];  // forward h, forward v, backward h, backward v; -1 when unused
    // Per macroblock: the start vectors of the coarse search against the forward and the
    // backward reference (P and B), and the bounds of every vector.
    const mb_candidates* fwd_candidates;
    const mb_candidates* bwd_candidates;
    const mb_mv_range* mv_ranges;

    // Quantiser tables of the run and of the picture's matrix set, indexed by
    // quantiser_scale_code 0..31: forward matrices (intra ones for the picture's DC
    // precision) and inverse-quantisation weights.
    const uint8_t* qscale_to_code;  // 113 entries
    const uint8_t* code_to_qscale;  // 32 entries
    const fdct_quant_matrix* intra_matrices;
    const fdct_quant_matrix* inter_matrices;
    const dequant_weights* intra_dequant;
    const dequant_weights* inter_dequant;

    // Results.
    int32_t qscale_sum;     // quantiser values of all macroblocks, skipped ones included
    int32_t intra_count;
    int32_t uncoded_count;  // non-intra macroblocks without coefficients, skipped ones included
    int32_t max_fwd_h, max_fwd_v, max_bwd_h, max_bwd_v;  // largest vector components, half-pels

    // Scratch. B loops also use the first 128 bytes of `coefs` for a chroma prediction.
    coef_blocks coefs;
    mb_buffer mb_buffers[max_batch];
    alignas(16) uint8_t pred_area[pred_area_bytes];
    // Search records by direction (P: forward only; B: the direction searched first, then
    // the other), kind (frame, first field, second field) and batch slot.
    mb_search search_records[2][3][max_batch];
};

using mb_coder_fn = uint32_t (*)(mb_job* job);

// The loops of each kernel set. Each codes macroblocks first_mb .. end_mb - 1 from start_bit
// and returns the position after the last one rounded up to a word boundary, the word there
// cleared.
namespace scalar_set {
uint32_t mb_coder_i(mb_job* job);
uint32_t mb_coder_p(mb_job* job);
uint32_t mb_coder_b(mb_job* job);
uint32_t mb_coder_i_mpeg1(mb_job* job);
uint32_t mb_coder_p_mpeg1(mb_job* job);
uint32_t mb_coder_b_mpeg1(mb_job* job);
}  // namespace scalar_set
namespace sse2_set {
uint32_t mb_coder_i(mb_job* job);
uint32_t mb_coder_p(mb_job* job);
uint32_t mb_coder_b(mb_job* job);
uint32_t mb_coder_i_mpeg1(mb_job* job);
uint32_t mb_coder_p_mpeg1(mb_job* job);
uint32_t mb_coder_b_mpeg1(mb_job* job);
}  // namespace sse2_set

// The loops of one set by picture type and syntax.
struct mb_coder_set {
    mb_coder_fn i, p, b;
    mb_coder_fn i_mpeg1, p_mpeg1, b_mpeg1;
};

// A DSP record: one kernel set and the coding loops built on it. The engine chooses one when
// it is created and reads the kernels and the loops of every pass from it.
struct engine_dsp {
    const kernel_set* kernels;
    mb_coder_set coders;
};
const engine_dsp& engine_dsp_scalar();
const engine_dsp& engine_dsp_sse2();
inline const engine_dsp& engine_dsp_for(bool sse2)
{
    return sse2 ? engine_dsp_sse2() : engine_dsp_scalar();
}

// ---- Rules all loops share ------------------------------------------------------------------

// The quantiser value 1..112 of a macroblock: its multiplier times the picture's factor,
// plus 0.5, rounded to the nearest integer (ties to even) in double precision; below 2 it is
// 1, above 111 it is 112.
int mb_quantiser_value(float multiplier, float quant_factor);

// Macroblocks in the next batch of a P or B loop with `remaining` macroblocks left in the row
// and batches of at most `largest`: the row's rest is split in two near halves when it is
// more than one batch but less than two.
constexpr int batch_size(int remaining, int largest)
{
    if (remaining > largest && remaining < 2 * largest)
        return remaining - remaining / 2;
    return remaining < largest ? remaining : largest;
}

// The most bits one macroblock can take: a macroblock still above its bit limit at
// quantiser_scale_code 31 is kept, so the bound is that of the syntax, not the limit. Six
// blocks of 64 escaped coefficients (24 bits in MPEG-2, 28 in MPEG-1) with their end codes
// or DC codes, and the largest header: an address increment with two escapes, type,
// motion type, DCT type, quantiser, two directions of two field vectors and the pattern.
constexpr uint32_t mb_max_header_bits = 2 * 11 + 11 + 6 + 2 + 1 + 5 + 2 * 2 * (1 + 2 * (11 + 8)) + 9;
constexpr uint32_t mb_max_block_bits = 64 * 28 + 21 + 4;
constexpr uint32_t mb_max_bits = mb_max_header_bits + 6 * mb_max_block_bits;

// Words a job's bit buffer needs behind a start_bit of 0 for `mb_count` macroblocks in
// `mb_rows` rows: every macroblock at its largest, a slice header with the padding before it
// per row, and the word the last write may spill into.
constexpr uint32_t coder_buffer_words(int mb_count, int mb_rows)
{
    return (uint32_t(mb_count) * mb_max_bits + uint32_t(mb_rows) * (31 + 38) + 31) / 32 + 2;
}

}  // namespace tam
