// What the engine core calls of the rate control and of the information files.
//
// Per pass: rate_control_init with the pass's rc_config at the start of the frame loop; per
// coding attempt of a picture the quant stage calls rc_picture_context, then rc_frame_quant,
// both over the coding order around the picture (rc_order); the picture is coded with the
// result; the post-coding stage calls vbv_check (or quant_memory_update for a picture coded
// ahead of the normal order). The picture header writer takes vbv_delay from rc_vbv_delay,
// the MPEG-1 system multiplexer its VBV size from rc_vbv_bytes.
//
// Rate control reads nothing of the engine's records: its settings, the coding order and the
// pictures' analysis all come in as arguments.
#pragma once
#include <cstdint>

#include "engine/ratecontrol/vinfo.h"
#include "engine/tam.h"

namespace tam {

// ---- Settings ----------------------------------------------------------------------------------

// The smallest pictures a pass codes (those of the last resort), in bytes with their headers:
// the first picture, an I picture behind a sequence and a GOP header; a P or B picture that
// copies its reference; and one I-picture period of `period_pictures` on average, its I, P and
// B pictures with its share of GOP and sequence headers.
struct rc_least_pictures {
    double first_bytes;
    double copy_bytes;
    double period_bytes;
    int32_t period_pictures;
};

// What rate control needs to know of a pass, taken from the engine's parameter record and its
// tables once per pass. Rates are in bit/s.
struct rc_config {
    int32_t mode;  // ve_exec_mode: VE_EXEC_MODE_OPV ... VE_EXEC_MODE_MPVA
    int32_t frame_rate_code;
    double cbr_rate;        // average rate of the constant-rate modes (CBR, MPC)
    double vbr_average;     // the variable-rate modes (MPVA, VBR)
    double vbr_minimum;
    double vbr_maximum;
    double opv_minimum;     // mode OPV
    double opv_maximum;
    int32_t opv_factor;
    int32_t vbv_buffer_size;  // ve_VBV_buffer_size_idx: units of 16,384 bits
    int32_t fix_vbv_delay;
    int32_t dvd;
    int32_t width, height;
    int32_t mb_rows;   // macroblock rows: a slice header each
    int32_t mb_count;  // macroblocks of a picture
    int32_t gop_p_count, gop_b_count, gop_length;
    int32_t i32_pulldown;
    // The pass writes its video stream: a one-pass variable-rate stream then keeps the buffer
    // its headers announce (an analysis pass only measures).
    int32_t writes_video;
    // The smallest and the largest quantiser the stream's quantiser scales reach.
    float q_min, q_max;
    // What the pass's pictures take at the least (its last resort's smallest pictures).
    rc_least_pictures least;
};

// Whether rate control serves the pass: its mode and its information files. 0, or -1 with the
// reason in errbuf. Called by tam_encoding_init before a pass is prepared.
int rc_job_check(char* errbuf, const rc_config& config);

// The least rate, in bit/s and a whole number of 400 bit/s, at which a pass of the config's mode
// keeps its buffer with its least pictures (config.least): the first must fit the buffer's
// start within the check's limit, and every I-picture period the bytes the rate brings in its
// time (the average rate of the variable-rate modes). A final pass of two passes also needs its
// analysis pass's mode at the same rate. 0 for a mode that keeps no rate (OPV).
double rc_least_rate(const rc_config& config);

// ---- Inputs ------------------------------------------------------------------------------------

// What rate control reads of one entry of the coding order.
struct rc_entry {
    int32_t coded_index;     // the index the entry holds
    int32_t frame_number;    // key of the picture's analysis
    int32_t picture_type;    // 1 I, 2 P, 3 B
    // The buffer model's times, in field periods: how long from the decoder's buffer giving the
    // picture up until it gives up the next one (2, or 3 where the picture shown in between
    // repeats its first field), and when it gives the picture up, from the first picture's
    // removal.
    int32_t fields_to_next_removal;
    int32_t removal_field;
    int32_t ratio_row;       // 0..4: row of the picture-type weights and model cell
    int8_t gop_start;        // a GOP header precedes the picture
    int8_t segment_break;    // a forced GOP start (scene cut, sequence header)
};

// What rate control reads of a picture's analysis.
struct rc_picture {
    float activity;        // mean of the macroblocks' quantiser multipliers, above 0
    int32_t intra_cost;    // sum of the macroblocks' intra cost estimates
    int32_t inter_cost;    // sum of their inter costs (P and B pictures)
    int32_t source_field;  // the picture's first source field, from the pass's first picture
    uint32_t time_code;    // packed
};

// The quantisers look back over at most the last quant_memory_size pictures and ahead over at
// most rc_window_max pictures.
inline constexpr int quant_memory_size = 256;
inline constexpr int32_t rc_window_max = 18;

// The coding order around the picture rate control is asked about (coded index `current`): the
// entries of coded indices current - rc_order_before to current + rc_order_after, each with
// the analysis of its picture where that is complete. An entry is decided once it holds its
// coded index with its final type and GOP start.
inline constexpr int32_t rc_order_before = quant_memory_size - 1;
inline constexpr int32_t rc_order_after = rc_window_max;
struct rc_order_item {
    rc_entry entry;
    rc_picture picture;
    int8_t decided;
    int8_t analysed;
};
struct rc_order {
    int32_t current;
    rc_order_item items[rc_order_before + 1 + rc_order_after];  // items[0]: current - rc_order_before

    static constexpr int32_t span = rc_order_before + 1 + rc_order_after;

    // The item of a coded index in the view, else null.
    const rc_order_item* item(int32_t index) const
    {
        const int32_t k = index - (current - rc_order_before);
        return index >= 0 && k >= 0 && k < span ? &items[k] : nullptr;
    }
    // The entry of a coded index, or null when it is not decided or not in the view.
    const rc_entry* entry(int32_t index) const
    {
        const rc_order_item* i = item(index);
        return i && i->decided ? &i->entry : nullptr;
    }
    // The analysis of a decided entry's picture, or null while it is not complete.
    const rc_picture* picture(int32_t index) const
    {
        const rc_order_item* i = item(index);
        return i && i->decided && i->analysed ? &i->picture : nullptr;
    }
};

// ---- Per pass and per picture ------------------------------------------------------------------

// Rebuilds the whole rate-control state for a pass; returns the VBV size (in the units of
// ve_VBV_buffer_size_idx) that the pass's sequence headers announce: the configured one, or
// lower where the mode asks.
int32_t rate_control_init(const rc_config& config);

// Sets the current-picture context for coded index order.current before each quantiser call:
// stream_bytes is the stream byte count at the picture's start, pass_pictures the number of
// pictures the pass codes (-1 while unknown). 0, or -1 with the text in errbuf (the picture is
// not decided, or a final pass lacks the picture's information record).
int rc_picture_context(char* errbuf, const rc_order& order, int64_t stream_bytes, int32_t pass_pictures);

// The frame quantiser of the pass's mode for coded index order.current; may change
// *matrix_set. Negative on failure, with the text in errbuf (the caller reports it, tag
// "thri").
float rc_frame_quant(char* errbuf, const rc_order& order, int32_t retry, int64_t stream_bytes, int32_t* matrix_set);

// The frame quantiser for a picture coded ahead of the normal order (its entry, null while it
// is not decided).
float rc_lookahead_quant(const rc_entry* entry);

// Judges a coded picture: >= 0 accepted, that many zero bytes of stuffing follow it; -1 code it
// again (the retry count rises); -2 the pass stops with the text in errbuf.
int32_t vbv_check(char* errbuf, int32_t retry, const rc_entry& entry, const rc_picture& picture, float mean_quant,
                  int32_t bytes);

// Coding beyond the largest quantiser, for a picture that still breaks the buffer after the
// check's own re-coding: the step the next attempt of the current picture takes. 0 none; 1 every
// macroblock at the largest quantiser_scale_code; 2 to rc_last_resort_steps the same keeping
// only the coefficients of the lowest frequencies, fewer at each step, down to the DC level of
// an intra block and no coefficient of a non-intra one. Each mode's check takes these steps
// one by one before it gives up, and starts again at 0 with the next picture; a picture whose
// quantiser was already the largest the mode gives goes to the steps at once, since coding it
// again would change nothing.
inline constexpr int32_t rc_last_resort_steps = 6;
int32_t rc_last_resort();

// The coefficients a step of the last resort keeps: those of vertical frequency v and
// horizontal frequency u with u + v below the result (rc_band_all keeps them all, 0 none); an
// intra block keeps its DC level at every step. The last step also predicts every macroblock of
// a P or B picture from one reference at the zero vector: a copy of the reference.
inline constexpr int rc_band_all = 15;
int rc_last_resort_band(int32_t step);

// The figures of the picture whose check stopped the pass (result -2, the "VBV ovf" text): true
// and *out from that check until the next pass starts, false while no check stopped the pass.
// The post-coding stage hands them to the error latch with the text (tam_error_overflow).
bool rc_overflow(tam_overflow* out);

// Records a picture coded ahead of the normal order.
void quant_memory_update(char* errbuf, const rc_entry& entry, const rc_picture& picture, float mean_quant,
                         int32_t bytes);

// vbv_delay of a picture whose start code ends `bytes_through_start_code` bytes into the
// stream and which the decoder's buffer gives up `removal_field` field periods after the
// first picture (rc_entry).
uint16_t rc_vbv_delay(int64_t bytes_through_start_code, int32_t removal_field);

// The VBV size in bytes that an MPEG-1 system stream announces for the pass.
int32_t rc_vbv_bytes();

// ---- Information files -------------------------------------------------------------------------
// The video information file's calls are declared in engine/ratecontrol/vinfo.h.

// The inverse 3:2 information file: created before the frame loop, appended to by the input
// stage (one 256-byte field statistics record per picture, through a 16 KB buffer), closed
// after the loop. 0, or -1 with the three-line file text in errbuf.
constexpr int i32info_record_bytes = 256;
int i32info_create(char* errbuf, const char* name);
int i32info_append(char* errbuf, const uint8_t* record);
int i32info_close(char* errbuf);

// What the bit allocations read of the pass besides the file: the picture height, the fixed
// GOP length and the DVD caps.
struct rc_alloc_config {
    int32_t height;
    int32_t fix_gop_length;
    int32_t dvd;
};

// Bit allocation of a final pass over every record of the mapped file: constant rate (mode
// MPC) and variable rate (mode VBR), rates in bit/s, `exponent_percent` the weight of a
// group's complexity in percent. *vbv_size becomes the VBV size (units of 16,384 bits) that
// the final pass announces. 0, or negative with the text in errbuf.
int alloc_2pass_cbr(char* errbuf, double rate_bps, const rc_alloc_config& config, int32_t* vbv_size);
int alloc_2pass_vbr(char* errbuf, double average_bps, double minimum_bps, double maximum_bps, int exponent_percent,
                    const rc_alloc_config& config, int32_t* vbv_size);

// Tests only: told of every evaluation of the variable-rate plan's global scale, with the
// search (1 the rate model, 2 the pictures fitted to the largest picture, 3 the VBV buffer),
// the scale tried and the bytes of the whole file planned at it. Null: nobody is told.
using alloc_scale_observer = void (*)(int search, float scale, float bytes);
void alloc_2pass_set_observer(alloc_scale_observer observer);

}  // namespace tam
