// The body of every pass: the frame loop that the workers run between pass_setup and the end
// of the pass. Worker 0 or 1 of the pinned pair, or -1 for the single worker.
//
// Each cycle runs the stages that the previous cycle's scheduling step chose (motion
// preparation of a queued anchor group, the neighbour search of the next picture, the input
// and analysis of the next source picture), then the scheduling step, then the coding of the
// scheduled picture with its post-coding and the audio pacing. With two workers both run every
// stage of a cycle: each takes its own picture, group or half of the coded picture; they meet
// at the stage barrier after the scheduling step. Pictures are input and analysed ahead of
// coding by the look-ahead the picture type decision needs.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/core/picture.h"

namespace tam {

// An anchor group queued by the picture type decision for the motion preparation: kind 1 an I
// picture; 2 a P picture and its forward anchor; 3 forward anchor, one B picture, P picture; 4
// forward anchor, two B pictures, P picture. Display order; unused places -1.
struct motion_group {
    int32_t pictures[4];
    int32_t kind;
};
constexpr int motion_queue_size = 128;

// The loop's state for one pass. Values per worker have one element for worker 0 (also used by
// the single worker) and one for worker 1. Between two barriers each item has one writer: the
// input counters under input_lock, the per-worker values by their worker, everything else by
// the worker whose turn it is (the scheduling step, or the post-coding); the other worker reads
// them only after the next barrier or parity increment.
struct frame_loop_state {
    int32_t coded_count;    // pictures coded; index of the next coding_order_entry to code
    int32_t coded_fields;   // their fields
    int64_t bytes_total;    // video bytes delivered, stuffing and end code included
    int32_t continue_flag;  // the scheduling step's copy of run_flag; 0 ends the loop
    int32_t stage_motion, stage_neighbour, stage_input, stage_code;
    std::atomic<int32_t> sched_parity;   // picks the worker that schedules a cycle
    std::atomic<int32_t> finish_parity;  // picks the worker that runs the post-coding
    int32_t recode_count;   // times in a row the current picture was sent back
    int32_t precode_mode;   // 1: the scheduled picture is coded for the rate control only
    int32_t precode_index;  // its coding index
    float frame_quantiser;  // the rate control's quantiser for the scheduled picture
    int32_t last_resort;    // its step beyond the largest quantiser (rc_last_resort), 0 none
    int32_t split_rows4;    // where worker 1's share begins, in quarter macroblock rows
    int32_t split_default;
    ref_picture fwd_planes;    // forward reference
    ref_picture recon_planes;  // reconstruction of the current anchor, backward reference of B
    int32_t matrix_set;
    int32_t intra_dc_precision;
    float dc_precision_quant;
    // The scheduled picture (from its coding_order_entry), set by the scheduling step.
    int32_t cur_type, cur_frame, cur_pts_field, cur_fields;
    // The sound paced for the pictures coded before it (samples), which with two workers its
    // post-coding waits for: when a frame of it failed, the picture is not delivered, so that
    // a pass whose sound fails stops after the same picture whatever the audio thread's pace.
    int64_t audio_due;
    int32_t picture_start_byte;
    int32_t end_bits[2];
    int32_t seq_header_in_picture;
    int32_t gops_since_seq_header;
    int32_t closed_gop;
    int32_t gop_first_index, gop_first_fields;
    int64_t gop_first_bytes;
    float q_sum[3];  // I, P, B since the GOP start
    int32_t q_count[3];
    double pass_q_sum;       // every delivered picture's mean quantiser, for the pass's summary
    int32_t pass_beyond;     // delivered pictures coded beyond the largest quantiser
    uint32_t max_timecode;

    // Input, neighbour search and motion preparation.
    int32_t input_count;    // input stage calls; the number of the next source picture
    int32_t input_ended;
    int32_t end_picture;    // first picture (from first_picture) not coded; -1 unknown
    int32_t first_picture;  // input number of the first picture to code; -1 unknown
    int32_t first_field;
    int32_t input_done[2];  // last input number each worker took
    std::atomic<int32_t> neighbour_next;
    int32_t neighbour_done[2];
    motion_group motion_queue[motion_queue_size];
    int32_t motion_queued;
    int32_t motion_taken[2];
    int32_t motion_done[2];
    // 1 once the first picture has set up the audio, the access-unit queue and the
    // multiplexer; only then does the end of the pass finish them.
    int32_t stream_started;
    // Set by worker 1 when it has left the loop's stages: worker 0 ends the pass only then, as
    // after a failure the barriers no longer hold worker 1 back, which may still be delivering
    // the picture whose post-coding it runs. Cleared once worker 1 has left the frame loop.
    std::atomic<int32_t> stages_left_1;
};
extern frame_loop_state loop;

// Resets the loop's per-pass state, the coding order and the picture type decision; the first
// step of pass_setup, before either worker enters the loop.
void frame_loop_reset();

// Runs the pass's cycles until the host stops the pass, the source ends or a failure is
// reported (tag "thri"); always returns 0. Worker 0 and the single worker set the loop up and
// call host_loop_hook first; with two workers both meet at the loop's barriers.
int frame_loop(int worker, char* errbuf);

// What rate control reads: the coding-order entry of a released coding index, and the analysis
// of a picture. False when there is none.
struct rc_entry;
struct rc_picture;
bool rc_entry_at(int32_t index, rc_entry* out);
bool rc_picture_at(int32_t number, rc_picture* out);

// The coding order around coded index i as rate control reads it (valid until the next call).
struct rc_order;
const rc_order& rc_order_at(int32_t i);

// Queued by the picture type decision; read by both workers' motion stages in later cycles.
void motion_queue_push(int kind, const int32_t pictures[4]);

}  // namespace tam
