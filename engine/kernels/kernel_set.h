// The video coder's two kernel sets. Each family of operations is a record of function
// pointers; a set fills every record. The first set is portable scalar code that follows the
// arithmetic exactly and also serves the tests as the oracle; the second uses SSE2. Both give
// identical bits for every input, so the stream never depends on the processor. The engine
// chooses one set when it is created (its DSP record, engine/coder/coder.h) and keeps it until
// it is terminated.
//
// Every kernel is stateless, allocates nothing and cannot fail; its caller keeps the
// buffers valid (and, where a layout says so, 16-byte aligned).
#pragma once
#include <cstdint>

#include "engine/kernels/block_kernels.h"
#include "engine/kernels/layouts.h"
#include "engine/kernels/motion_records.h"

namespace tam {

// Picture analysis: line pre-processing of packed 4:2:2 lines in place, and per-macroblock
// measures with the coarse picture. A line is processed in whole 32-byte steps, from its
// start up to the first multiple of 32 bytes at or beyond `length`, at least one step.
using line_fill_fn = void (*)(uint8_t* line, int length, uint32_t pattern);
using line_clear_chroma_fn = void (*)(uint8_t* line, int length);
// `kernels` is the 80-word prefilter table (see prefilter_table_from_taps).
using prefilter_line_fn = void (*)(uint8_t* line, int length, const int16_t* kernels);
// `count` macroblocks from stat[0] and info[0]; `first` and `second` are the first lines of
// the two fields, `pitch` the distance of two frame lines (field line k lies 2 k pitch below
// its field's first line). The DV kernels read the planar luma with `pitch` = its row pitch.
using analyse_mb_fn = void (*)(mb_stat* stat, const mb_info* info, int count, const uint8_t* first,
                               const uint8_t* second, int pitch, uint8_t* coarse);
// The same after a vertical noise filter of the macroblock's lines, in place.
using denoise_analyse_mb_fn = void (*)(mb_stat* stat, const mb_info* info, int count, uint8_t* first,
                                       uint8_t* second, int pitch, uint8_t* coarse, int luma_threshold,
                                       int chroma_threshold);

struct analysis_ops {
    line_fill_fn line_fill;
    line_clear_chroma_fn line_clear_chroma;
    prefilter_line_fn prefilter_line;
    analyse_mb_fn analyse_mb_interlaced;
    analyse_mb_fn analyse_mb_progressive;
    denoise_analyse_mb_fn denoise_analyse_mb_interlaced;
    denoise_analyse_mb_fn denoise_analyse_mb_progressive;
    analyse_mb_fn analyse_mb_dv_interlaced;
    analyse_mb_fn analyse_mb_dv_progressive;
};

// Macroblock fetch into an mb_buffer with 4:2:2 (or DV 4:1:1) to 4:2:0 chroma; returns the
// sum of |luma - m| with m the rounded `mean` (luma sum of the macroblock, 0..65280).
using fetch_mb_fn = int (*)(const uint8_t* top, const uint8_t* bottom, int pitch, mb_buffer* dst, int mean);
using fetch_mb_dv_fn = int (*)(const uint8_t* luma_top, const uint8_t* luma_bottom, int luma_pitch,
                               const uint8_t* cb_top, const uint8_t* cb_bottom, const uint8_t* cr_top,
                               const uint8_t* cr_bottom, int chroma_pitch, mb_buffer* dst, int mean);

struct fetch_ops {
    fetch_mb_fn fetch_mb_interlaced;
    fetch_mb_fn fetch_mb_progressive;
    fetch_mb_dv_fn fetch_mb_dv_interlaced;
    fetch_mb_dv_fn fetch_mb_dv_progressive;
};

// Frame or field DCT: a score above 0 asks for field DCT.
using dct_type_intra_fn = int (*)(const mb_buffer* mb);
using dct_type_inter_fn = int (*)(const mb_buffer* mb, const mb_buffer* prediction);

struct dct_type_ops {
    dct_type_intra_fn dct_type_intra;
    dct_type_inter_fn dct_type_inter;
};

// Forward DCT with quantisation. Block operations read 8 rows of 8 samples 16 bytes apart
// (32 for the field variants); the residual ones return 1 when all 64 levels are 0.
using fdct_quant_block_fn = void (*)(int16_t* dst, const uint8_t* src, const int16_t* offsets,
                                     const fdct_quant_matrix* matrix);
using fdct_quant_residual_block_fn = int (*)(int16_t* dst, const uint8_t* src, const uint8_t* prediction,
                                             const int16_t* offsets, const fdct_quant_matrix* matrix);
using fdct_quant_mb_fn = void (*)(coef_blocks* dst, const mb_buffer* src, const fdct_quant_matrix* matrix,
                                  const dct_offset_plane* offsets);
// Returns the coded_block_pattern: bit 5 for block 0 down to bit 0 for Cr.
using fdct_quant_residual_mb_fn = int (*)(coef_blocks* dst, const mb_buffer* src, const mb_buffer* prediction,
                                          const fdct_quant_matrix* matrix, const dct_offset_plane* offsets);

struct fdct_ops {
    fdct_quant_block_fn fdct_quant_block;
    fdct_quant_block_fn fdct_quant_block_field;
    fdct_quant_mb_fn fdct_quant_mb;
    fdct_quant_mb_fn fdct_quant_mb_field;
    fdct_quant_residual_block_fn fdct_quant_residual_block;
    fdct_quant_residual_block_fn fdct_quant_residual_block_field;
    fdct_quant_residual_mb_fn fdct_quant_residual_mb;
    fdct_quant_residual_mb_fn fdct_quant_residual_mb_field;
};

// Line measures of the input stage's field statistics, over `pieces` pieces of 32 bytes of
// three lines p, q and r (read as they are, any alignment).
struct line_sad_sums {
    uint32_t a_squares, a_max, b_squares, b_max;
};
// Per piece i: a(i) = sum of |q - p|, b(i) = sum of |r - p|; the sums of their squares (modulo
// 2^32) and their maxima.
using line_sad_pair_fn = line_sad_sums (*)(const uint8_t* p, const uint8_t* q, const uint8_t* r, int pieces);
struct line_deviation {
    uint32_t squares, max;
};
// Per piece the sum of |median(p, q, r) - q| over the bytes where it is at least 8; the sum of
// the squares of the piece sums (modulo 2^32) and their maximum.
using line_median_deviation_fn = line_deviation (*)(const uint8_t* p, const uint8_t* q, const uint8_t* r,
                                                    int pieces);

struct line_measure_ops {
    line_sad_pair_fn line_sad_pair;
    line_median_deviation_fn line_median_deviation;
};

// The passes of the coarse motion search (engine/kernels/coarse_search.h gives what each does).
// Each runs over a block list (ended by an entry below 0) on the block array it updates,
// comparing the searched coarse picture `cur` with the reference `ref`; the members of the two
// sets differ only in how they take a block's sums of absolute differences.
using coarse_zero_pass_fn = void (*)(const int32_t* list, coarse_block* first, coarse_block* second,
                                     coarse_block* frame, const uint8_t* ref, const uint8_t* cur);
using coarse_pass_fn = void (*)(const int32_t* list, coarse_block* blocks, const uint8_t* ref, const uint8_t* cur);
using coarse_grid_pass_fn = void (*)(const search_grid& grid, const int32_t* list, coarse_block* blocks,
                                     const uint8_t* ref, const uint8_t* cur);
using coarse_chain_pass_fn = void (*)(const search_grid& grid, const int32_t* list, coarse_block* frame,
                                      const coarse_block* frame_a, const coarse_block* frame_b, const uint8_t* ref,
                                      const uint8_t* cur);
using coarse_seed_fn = void (*)(const int32_t* list, coarse_block* field, const coarse_block* frame,
                                const uint8_t* ref, const uint8_t* cur);

struct coarse_ops {
    coarse_zero_pass_fn coarse_zero_pass;
    coarse_pass_fn coarse_frame_step;
    coarse_pass_fn coarse_frame_neighbours;
    coarse_grid_pass_fn coarse_frame_clamp;
    coarse_grid_pass_fn coarse_frame_median;
    coarse_chain_pass_fn coarse_chain_pass;
    coarse_seed_fn coarse_first_field_seed;
    coarse_seed_fn coarse_second_field_seed;
    coarse_pass_fn coarse_field_step;
    coarse_pass_fn coarse_field_neighbours;
    coarse_grid_pass_fn coarse_field_clamp;
};

struct kernel_set {
    const char* name;
    analysis_ops analysis;
    line_measure_ops line_measure;
    fetch_ops fetch;
    dct_type_ops dct_type;
    fdct_ops fdct;
    vlc_ops vlc;  // one shared member per operation
    recon_ops recon;
    search_ops search;
    halfpel_ops halfpel;
    chroma_ops chroma;
    coarse_ops coarse;
};

// The scalar set takes the place the MMX set has on processors without SSE2.
const kernel_set& kernel_set_scalar();
// The SSE2 set; where the processor has AVX2, its motion searches and macroblock transforms
// take two rows or two blocks at a time, with the same results.
const kernel_set& kernel_set_sse2();
// The SSE2 set without those, for the tests that hold both forms to the scalar set.
const kernel_set& kernel_set_sse2_plain();
// Whether the processor has AVX2 and the environment does not set TAM_NO_AVX2 (to anything but
// "" or "0"), which makes the SSE2 set the plain one for a whole process: a machine without
// AVX2, for the streams' tests and for a comparison.
bool kernels_have_avx2();

}  // namespace tam
