// Motion estimation of one macroblock against one reference, as the P and B loops run it:
// search records set up from the coarse candidates, full-pel cross rounds, the adoption of a
// common field vector as frame vector, and the half-pel refinement that also leaves the luma
// prediction in the batch's prediction area; then the chroma half of a prediction. The
// kernels come from the caller's set, so one body serves both. Internal to engine/coder.
#pragma once
#include <cstdint>

#include "engine/coder/coder.h"

namespace tam {

// A search record's zero-vector cost before anyone has measured it.
constexpr uint32_t zero_cost_unknown = 131072;

// Record kinds: the frame vector, the vector of the macroblock's first (top, even rows) and of
// its second (bottom, odd rows) field. The index of mb_job::search_records.
enum search_kind : int { frame_record = 0, first_field_record = 1, second_field_record = 2 };

// Sets record `r` of `kind` up for the macroblock whose luma block in the reference plane is
// `origin`: bounds from `range`, the kind's candidate clamped into them, its position, and
// its cost against the source. The candidates' components are even (full-pel).
void search_setup(const kernel_set& k, mb_search& r, int kind, const mb_candidates& candidate,
                  const mb_mv_range& range, const uint8_t* origin, const mb_buffer* src);

// Cross rounds of one step kernel on `r`: each call starts from the position the previous one
// left, and the rounds go on while the last one moved the position, up to `calls` calls. A
// record whose previous position is null (fresh, or after an adoption) counts as moved.
// `src` is the source block: the buffer, or 16 bytes into it for the second field.
void search_rounds(search_cross_fn step, mb_search& r, const uint8_t* src, int calls);

// The search a record gets before its loop decides the prediction mode: up to 3 distance-2
// rounds, then `distance1_calls` distance-1 rounds (frame-only pictures 4, else 1).
void search_full_pel(const kernel_set& k, mb_search& r, int kind, const mb_buffer* src, int distance1_calls);

// After the field searches of one direction: when both fields found the same vector, their
// summed cost beats the frame vector's and the vector lies within the frame bounds, the frame
// record takes it (its next distance-1 round then always runs).
void adopt_field_vector(mb_search& frame, const mb_search& first, const mb_search& second);

// Half-pel refinement of a frame record, with the kernel's work area at `area`; a refined
// vector within 3 half-pels of zero gives way to the zero vector when that is hardly worse
// (its block, at `zero_block` in the reference, is then copied to `area`). Returns the refined
// cost; the record's vector and hp_pred are the prediction's.
uint32_t halfpel_refine(const kernel_set& k, mb_search& r, const mb_buffer* src, const uint8_t* zero_block,
                        uint8_t* area);

// Half-pel refinement of the two field records: each becomes a vector within its reference
// field (field_select) and is refined with its rows of the work area at `area`; the two field
// predictions are then interleaved into one block, whose start is `first`'s hp_pred. Returns
// the sum of the two refined costs.
uint32_t field_refine(const kernel_set& k, mb_search& first, mb_search& second, const mb_buffer* src, uint8_t* area);

// Whether a refined prediction beats intra coding of a macroblock whose fetch cost was
// `intra_cost`: a frame prediction of cost `cost`, a field prediction of field costs a and b.
constexpr bool frame_prediction_passes(uint32_t cost, int intra_cost)
{
    return cost < 0x8000 && (cost < 2048 || cost <= uint32_t(intra_cost));
}
constexpr bool field_prediction_passes(uint32_t a, uint32_t b, int intra_cost)
{
    return frame_prediction_passes(a + b, intra_cost) && (a < 1536 || 2 * a <= uint32_t(intra_cost)) &&
           (b < 1536 || 2 * b <= uint32_t(intra_cost));
}

// The chroma rows of a prediction (`dst`: the 128 bytes after its luma, or a scratch block)
// from a reference chroma plane: with the frame record's vector, or with the two field
// records' vectors into the even and the odd rows.
void predict_chroma(const chroma_ops& c, uint8_t* dst, const uint8_t* ref_chroma, const mb_info& info, bool field,
                    const mb_search& frame, const mb_search& first, const mb_search& second);

}  // namespace tam
