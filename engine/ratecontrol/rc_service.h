// What the engine core calls of the rate control and of the information files.
//
// Per pass: rate_control_init at the start of the frame loop; per coding attempt of a picture
// the quant stage calls rc_picture_context, then rc_frame_quant; the picture is coded with
// the result; the post-coding stage calls vbv_check (or quant_memory_update for a picture
// coded ahead of the normal order). The picture header writer takes vbv_delay from
// rc_vbv_delay, the MPEG-1 system multiplexer its VBV size from rc_vbv_bytes.
//
// Rate control reads the coding order and the pictures' analysis through the readers the core
// installs with rc_set_inputs, so it depends on no layout of the core's records.
#pragma once
#include <cstdint>

#include "engine/ratecontrol/vinfo.h"
#include "engine/tam.h"

namespace tam {

// Whether rate control serves the (checked) record: its mode and its information files.
// 0, or -1 with the reason in errbuf. Called by tam_encoding_init before a pass is prepared.
int rc_job_check(char* errbuf, const tam_params& params);

// ---- Inputs ------------------------------------------------------------------------------------

// What rate control reads of one entry of the coding order.
struct rc_entry {
    int32_t coded_index;     // the index the entry holds; any other value: not decided yet
    int32_t frame_number;    // key of the picture's analysis
    int32_t picture_type;    // 1 I, 2 P, 3 B
    int32_t fields;          // 2, or 3 with repeat_first_field
    int32_t field_position;  // fields displayed before the picture since the stream start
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

struct rc_inputs {
    // The coding-order entry of coded index i (the ring slot it lives in); false when there is
    // none.
    bool (*entry)(int32_t coded_index, rc_entry* out);
    // The analysis of a frame once it is complete; false while it is not.
    bool (*picture)(int32_t frame_number, rc_picture* out);
};

// Installs the readers; until then every entry reads as undecided. Only while no pass runs.
void rc_set_inputs(const rc_inputs& inputs);

// ---- Per pass and per picture ------------------------------------------------------------------

// Rebuilds the whole rate-control state from the engine's parameter record and tables; lowers
// the record's VBV size index where the mode asks (before the sequence header is written).
void rate_control_init();

// Sets the current-picture context for coded index i before each quantiser call:
// stream_bytes is the stream byte count at the picture's start, pass_pictures the number of
// pictures the pass codes (-1 while unknown). 0, or -1 with the text in errbuf (the final
// passes need the picture's information record).
int rc_picture_context(char* errbuf, int32_t coded_index, int64_t stream_bytes, int32_t pass_pictures);

// The frame quantiser of the pass's mode for coded index i; may change *matrix_set. Negative
// on failure, with the text in errbuf (the caller reports it, tag "thri").
float rc_frame_quant(char* errbuf, int32_t coded_index, int32_t retry, int64_t stream_bytes, int32_t* matrix_set);

// The frame quantiser for a picture coded ahead of the normal order.
float rc_lookahead_quant(int32_t coded_index);

// Judges a coded picture: >= 0 accepted, that many zero bytes of stuffing follow it; -1 code it
// again (the retry count rises); -2 the pass stops with the text in errbuf.
int32_t vbv_check(char* errbuf, int32_t retry, const rc_entry& entry, const rc_picture& picture, float mean_quant,
                  int32_t bytes);

// Records a picture coded ahead of the normal order.
void quant_memory_update(char* errbuf, const rc_entry& entry, const rc_picture& picture, float mean_quant,
                         int32_t bytes);

// vbv_delay of a picture whose start code ends `bytes_through_start_code` bytes into the
// stream and which is displayed `field_position` fields after the stream start.
uint16_t rc_vbv_delay(int64_t bytes_through_start_code, int32_t field_position);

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

// Bit allocation of a final pass over every record of the mapped file: constant rate (mode
// MPC) and variable rate (mode VBR), rates in bit/s. 0, or negative with the text in errbuf.
int alloc_2pass_cbr(char* errbuf, double rate_bps);
int alloc_2pass_vbr(char* errbuf, double average_bps, double minimum_bps, double maximum_bps, int alloc_param);

}  // namespace tam
