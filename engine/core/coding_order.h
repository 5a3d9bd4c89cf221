// The coding order: the ring of `coding_order_entry` records that the frame loop codes in
// order, written by the picture type decision, which gives each analysed picture in display
// order its type and places sequences and GOPs; and the counters that tell the scheduling step
// how far the order is final.
//
// The decision types picture t from what the analysis and the neighbour search know of pictures
// t - 1 to t + 6 (frame flags, marks, costs, brightness) and from where the source ends. The
// scheduling step calls it only once picture t + 1 is searched and pictures up to t + 6 (or up
// to the end) are taken in, and the decision sees the end only when it lies within that
// look-ahead, so the coding order never depends on how far the input happens to have run: one
// and two workers give the same stream.
#pragma once
#include <cstdint>

#include "engine/tam.h"

namespace tam {

struct coding_order_entry {
    int32_t type;           // 1 I, 2 P, 3 B; -1 empty
    int8_t seq_start;       // a sequence header and a closed GOP precede the picture
    int8_t closed;          // closed_gop of the GOP header before it
    int8_t precode_state;   // precode_none, precode_due, precode_once or precode_twice
    int8_t gop_start;       // a GOP header precedes the picture
    int32_t picture;        // display order, from the pass's first picture
    int32_t pts_field;      // display position of the picture's first field
    int32_t index;          // the entry's own coding index; the slot holds index k only when equal
    int32_t fwd_anchor;     // picture number of the forward reference; -1 at a sequence start
    int32_t bwd_anchor;     // picture number of the backward reference (B); -1 otherwise
    int32_t fields;         // 2, or 3 with a repeated first field
    // The decoder's buffer gives up a picture `dts_field` field periods after the first, and the
    // next one `removal_fields` after it: a B picture is shown from its removal, so its own
    // fields pass; from an I or P picture's removal the one before it is shown (the first
    // picture counts its own). Without repeated fields both are 2 a picture.
    int32_t dts_field;
    int32_t removal_fields;
    // When its display starts, on the same count: the first picture is shown from the second
    // removal on and each picture after it from where the one before it ends (pts_field plus
    // the first picture's removal_fields); a B picture's is its dts_field.
    int32_t display_field;
    float precode_quant;    // mean quantiser of its last pre-coding
    // Marks of the picture's two fields when it directly follows its forward anchor, then those
    // of its backward anchor when the picture directly precedes it; 0 otherwise.
    int8_t marks[4];
    int8_t mark_count;
};

// Pre-coding states of an entry: none; due (the first picture of a new scene, coded for the rate
// control first); pre-coded once (or the first of its type after a sequence start); twice.
inline constexpr int8_t precode_none = 0;
inline constexpr int8_t precode_due = 2;
inline constexpr int8_t precode_once = 1;
inline constexpr int8_t precode_twice = -1;

constexpr int coding_order_size = 1024;
extern coding_order_entry coding_order[coding_order_size];

inline coding_order_entry& coding_entry(int32_t index)
{
    return coding_order[index % coding_order_size];
}

// What the scheduling step reads of the type decision.
struct type_decision_counters {
    int32_t lookahead;   // how far the scheduling step looks ahead
    int32_t next_typed;  // the next picture number to type
    int32_t entries;     // entries written (the next coding index to fill)
    int32_t released;    // entries below it have final types and GOP starts
    int32_t horizon;     // entries up to it have their I pictures placed
};
extern type_decision_counters type_counters;

// Pictures after t whose analysis the decision of picture t reads.
constexpr int32_t type_lookahead_pictures = 6;

// Resets the ring (type -1, all else 0) and the decision state for a pass (pass_setup).
void coding_order_reset(const tam_params& params);

// Whether picture `next_typed` may be typed: the neighbour search has finished the picture
// after it (`searched`, the smaller of the workers' last searched numbers) and the input has
// taken every picture the decision looks at (`input`, the smaller of the workers' last input
// picture numbers), or the end of the input lies within the look-ahead.
bool picture_type_ready(int32_t searched, int32_t input);

// Types picture `next_typed` and writes what it can of the coding order; queues anchor groups
// for the motion preparation. 1, or -1 with the text in errbuf (a final pass whose video
// information record cannot be read).
int picture_type_decide(char* errbuf, int worker);

}  // namespace tam
