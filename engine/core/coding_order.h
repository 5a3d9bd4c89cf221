// The coding order: the ring of `coding_order_entry` records that the frame loop codes in
// order, written by the picture type decision, which gives each analysed picture in display
// order its type and places sequences and GOPs; and the counters that tell the scheduling step
// how far the order is final.
#pragma once
#include <cstdint>

#include "engine/tam.h"

namespace tam {

struct coding_order_entry {
    int32_t type;           // 1 I, 2 P, 3 B; -1 empty
    int8_t seq_start;       // a sequence header and a closed GOP precede the picture
    int8_t closed;          // closed_gop of the GOP header before it
    int8_t precode_state;   // 0 none; 2 due; 1 pre-coded once (or first of its type); -1 twice
    int8_t gop_start;       // a GOP header precedes the picture
    int32_t picture;        // display order, from the pass's first picture
    int32_t pts_field;      // display position of the picture's first field
    int32_t index;          // the entry's own coding index; the slot holds index k only when equal
    int32_t fwd_anchor;     // picture number of the forward reference; -1 at a sequence start
    int32_t bwd_anchor;     // picture number of the backward reference (B); -1 otherwise
    int32_t fields;         // 2, or 3 with a repeated first field
    int32_t dts_field;      // fields of all entries before it in coding order
    float precode_quant;    // mean quantiser of its last pre-coding
    int8_t marks[4];
    int8_t mark_count;
};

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

// Resets the ring (type -1, all else 0) and the decision state for a pass (pass_setup).
void coding_order_reset(const tam_params& params);

// Types picture `next_typed` and writes what it can of the coding order; queues anchor groups
// for the motion preparation. 1, or -1 with the text in errbuf.
int picture_type_decide(char* errbuf, int worker);

}  // namespace tam
