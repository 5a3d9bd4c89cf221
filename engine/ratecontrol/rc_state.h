// The rate control's own state: the one `rc_state` record, rebuilt at every pass start, the 256
// per-picture `quant_memory` records (record = coded index mod 256) and the per-type model
// limits. Static storage; only the worker that runs a picture's quant and post-coding stages
// touches it, one stage at a time, so nothing here is locked.
//
// Arithmetic is single precision with each stored or compared intermediate rounded to float;
// bytes per field, VBV fullness and a few correction factors are double. The rounding points
// are part of the result.
#pragma once
#include <cstdint>

#include "engine/ratecontrol/rc_service.h"

namespace tam {

inline constexpr int rc_ratio_rows = 5;
inline constexpr int32_t rc_stamp_empty = -65536;

// Kept free below what the buffer holds when a picture is removed, by every mode's limits: the
// picture's own limit, the room kept for the next I picture and the plans of the simulations.
inline constexpr double rc_buffer_margin = 256.0;

// Model coefficients by ratio row and sub-class (element 2 of a row is never used), and the
// source field of the measurement that set each.
struct rc_coef_table {
    float coef[rc_ratio_rows][3];
    int32_t coef_stamp[rc_ratio_rows][3];
};

struct quant_memory_record {
    int32_t coded_index;   // whose measurement the coefficients hold; -1 empty
    int32_t picture_type;  // -1 empty
    float activity;
    float norm;       // written by rc_window_norm
    rc_coef_table model;
    float var_bytes;  // predicted bytes above the overhead at a relative quantiser of 1
    float overhead;
};
extern quant_memory_record quant_memory[quant_memory_size];

struct quant_model_limits {
    float model_overhead[4];  // 4 x macroblock rows bytes: the slice start codes
    float model_coef_min[4];
    float model_coef_max[4];
};
extern quant_model_limits quant_model;

struct rc_cbr_block {
    float rate;
    double field_bytes;
    double half_inv_field_bytes;
    float level_high, level_low, level_nominal;
    float min_picture_bytes, max_picture_bytes;
    int32_t vbv_bytes;
    double start_fullness;
    int32_t max_drift;
    float q_level;
    float complexity_scale;
    float ovf_scale, ovf_bias;
};

struct rc_mpva_block {
    double avg_field_bytes;
    float mean_field_bytes, low_field_bytes, high_field_bytes;
    float min_picture_bytes, max_picture_bytes;
    double vbv_size;
    float q_level;
    float complexity_scale;
    float ovf_scale, ovf_bias;
    // A pass that writes its stream keeps the buffer its sequence headers announce: it starts
    // full and refills at the maximum rate, as a decoder's buffer of a variable-rate stream does
    // (vbv_delay 0xFFFF). An analysis pass leaves it at 0 and bounds a picture by vbv_size alone.
    int32_t keeps_buffer;
    double fullness;
    double fill_field_bytes;
    // The last I picture accepted: its bytes and frame quantiser, from which the next one's
    // room is reckoned.
    float last_i_bytes, last_i_q;
};

// What the pictures of each type cost in a final pass against what the plan's rate model said
// they would (1.0 at the pass's start), and the last picture's plan. The plan's quantisers are
// in the analysis pass's unit, the mean macroblock quantiser, which the coder's rounding puts
// about half a step above the frame quantiser a final pass asks for; the pictures would come
// out smaller than planned all pass long, and the constant-rate check would fill the difference
// with stuffing.
struct rc_plan_bias {
    float by_type[4];
    float planned_bytes, planned_q;
};

struct rc_mpc_block {
    float rate;
    float min_picture_bytes, max_picture_bytes;
    double field_bytes;
    int32_t vbv_bytes;
    double start_fullness;
    double q_correction;
    int32_t gop_pos, gop_pictures;
    int32_t matrix_set;
    rc_plan_bias bias;
};

struct rc_vbr_block {
    float min_picture_bytes, max_picture_bytes;
    double fullness;
    double q_correction;
    double max_field_bytes;
    int32_t vbv_bytes;
    int32_t matrix_set;
    rc_plan_bias bias;
};

struct rc_opv_block {
    float q_start;
    float rate_low, rate_high;
    float min_picture_bytes, max_picture_bytes;
    float low_field_bytes, high_field_bytes;
    double fullness;
    double max_field_bytes;
    float vbv_bytes, vbv_bits;
    float lookahead_q;
    float prev_q;
};

struct rc_state_record {
    rc_config config;  // the pass's settings
    float frame_rate;
    tam_frame_rate exact_rate;  // the same rate as a ratio, for what the stream's time depends on
    float dvd_field_bytes;
    rc_coef_table type_model[4];  // the running model of modes MPVA, CBR and OPV, by type

    // Each mode has its own block: no mode ever reads another mode's values.
    rc_cbr_block cbr;
    rc_mpva_block mpva;
    rc_mpc_block mpc;
    rc_vbr_block vbr;
    rc_opv_block opv;

    // Current-picture context, set before each quantiser call.
    rc_entry cur_entry;
    quant_memory_record* cur_slot;
    int32_t cur_index;
    int32_t gop_start_index, gop_end_index;
    int32_t cur_fields, cur_field_position;
    int32_t gop_start_fields, gop_end_fields;
    int32_t gop_end_open;
    int64_t pic_start_bytes, gop_start_bytes;

    // The quantiser's results for its VBV check.
    float q_model;
    float target_bytes;
    float min_bytes, max_bytes;
    // What the picture may take so that the next I picture keeps its room in the buffer
    // (engine/ratecontrol/next_i_room.h; no less than max_bytes where the mode keeps none): above
    // keep_bytes, the soft room, the picture is coded again at a coarser quantiser; above
    // room_bytes, the hard room, it is coded beyond the largest quantiser its mode gives it.
    float keep_bytes;
    float room_bytes;
    // The frame quantiser of the latest attempt, and the largest the mode could have given it:
    // an attempt at that largest one comes out the same when it is coded again.
    float frame_q, frame_q_ceiling;

    // The last-resort step of the current picture's next attempt (rc_last_resort).
    int32_t last_resort;

    // The picture whose check stopped the pass (rc_overflow).
    tam_overflow overflow;
    int32_t stopped;

    float q_min, q_max;
    float type_q_min[4], type_q_max[4];
    float type_inv_q_min[4], type_inv_q_max[4];

    // Pass constants: the look-ahead window W and the GOP length K in pictures (in the one-pass
    // modes, the I-picture period they plan).
    int32_t window;
    int32_t gop_pictures;
    // The least an I picture takes even at the coarsest coding (its DC levels and headers), as
    // the pictures of a busy source take it, whatever the model or the plan expects of it.
    float least_i_bytes;
    // What the last I picture the pass accepted took (0 before the first).
    float last_i_bytes;
};
extern rc_state_record rc_state;

// Size basis and sub-class of a picture for the rate model.
int32_t rc_size_basis(int32_t picture_type, const rc_picture& picture);
int rc_sub_class(int32_t picture_type, int32_t size_basis);

// The picture-type weight of a ratio row and type.
float rc_type_ratio(int32_t row, int32_t type);

// Refreshes the model data of the window [first, end): the records of indices from first_new
// on take the model coefficients of the last measured picture of their type before them (or
// the running model), and every index's norm is set from the window's mean activity.
int32_t rc_window_norm(const rc_order& order, int32_t first, int32_t end, int32_t first_new);

// Teaches the rate model what a picture cost (modes MPVA, CBR and OPV); *clamped, when given,
// tells whether the measured coefficient had to be held within the model's limits.
void rc_model_update(const rc_entry& entry, const rc_picture& picture, int32_t bytes, bool* clamped = nullptr);

// The CBR quantiser and check.
float quant_cbr(char* errbuf, const rc_order& order, int32_t retry, int64_t stream_bytes, int32_t* matrix_set);
int32_t vbv_check_cbr(char* errbuf, int32_t retry, const rc_entry& entry, const rc_picture& picture,
                      float mean_quant, int32_t bytes);

// The quantisers and checks of the other modes.
float quant_mpva(char* errbuf, const rc_order& order, int32_t retry, int64_t stream_bytes, int32_t* matrix_set);
int32_t vbv_check_mpva(char* errbuf, int32_t retry, const rc_entry& entry, const rc_picture& picture,
                       float mean_quant, int32_t bytes);
float quant_mpc(char* errbuf, const rc_order& order, int32_t retry, int64_t stream_bytes, int32_t* matrix_set);
int32_t vbv_check_mpc(char* errbuf, int32_t retry, const rc_entry& entry, const rc_picture& picture,
                      float mean_quant, int32_t bytes);
float quant_vbr(char* errbuf, const rc_order& order, int32_t retry, int64_t stream_bytes, int32_t* matrix_set);
int32_t vbv_check_vbr(char* errbuf, int32_t retry, const rc_entry& entry, const rc_picture& picture,
                      float mean_quant, int32_t bytes);
float quant_opv(char* errbuf, const rc_order& order, int32_t retry, int64_t stream_bytes, int32_t* matrix_set);
int32_t vbv_check_opv(char* errbuf, int32_t retry, const rc_entry& entry, const rc_picture& picture,
                      float mean_quant, int32_t bytes);

// A check that stops the pass keeps the picture's figures for rc_overflow: its bytes and what
// the buffer held for it.
void rc_note_overflow(const rc_entry& entry, int32_t bytes, double room);

// A picture that still exceeds its buffer limit when its mode's re-coding is spent takes the next
// step of the last resort: true while there is one (the picture is coded again), false when the
// last step did not fit either and the pass must stop.
bool rc_last_resort_next();

// The VBV size index that the plan of two-pass CBR gives its final pass: about 0.684 s of the
// rate, or what holds its analysis pass's start where that is more, at most 112.
int32_t rc_two_pass_cbr_vbv_size(double rate);

// Where the buffer of that final pass starts, and its plan assumes every group to start: 85% of
// `vbv_bytes`, at most what vbv_delay can say at `rate` bit/s.
double rc_two_pass_cbr_start_fullness(int32_t vbv_bytes, double rate);

// Integer nearest to x, ties to even.
int64_t rc_nearest(double x);

// Whether a mode plans its pictures itself as it codes them (OPV, CBR, MPVA), rather than from
// the plan of an analysis pass (the final passes, VBR and MPC).
bool one_pass_mode(int32_t mode);

}  // namespace tam
