// The coarse motion search: one vector per macroblock, per field of each macroblock and per
// reference, found on the quarter-size coarse pictures by repeated passes over the block
// states of a motion_record (local steps, the neighbours' vectors, vectors chained through an
// intermediate picture, a median of the neighbours and clamps to the search windows). Each
// macroblock is a block of 4 x 4 coarse pixels; the grid, its cell lists and the windows come
// from the pass's search_grid.
//
// The drivers here are shared; the passes belong to the kernel sets, which take the same
// decisions and give the same results everywhere.
#pragma once
#include <cstdint>

#include "engine/kernels/kernel_set.h"
#include "engine/kernels/motion_records.h"

namespace tam {

// ---- Drivers ------------------------------------------------------------------------------
// `k` are the passes of the engine's kernel set, `cur` the searched picture, `ref` its
// reference. The list arguments are block lists from their first block (a record's
// list_odd + 1 ...); every started record holds the same lists. All drivers but
// coarse_search_start, coarse_state_copy and coarse_frame_vectors return at once when the
// record's skip is 1. The first driver of a pass that writes a record (a search or a copy into
// it) lays the zero-vector state over its block arrays first (the record's `laid`).

// Zero-vector state of every block against `ref`, the record's block lists rebuilt and its
// block_count set; returns the sum of the frame blocks' costs.
int32_t coarse_search_start(const coarse_ops& k, const search_grid& grid, const search_picture* cur,
                            const search_picture* ref, motion_record* record);

// Lays the zero-vector state (best and origin at the cell's nominal position, the second
// field's a coarse row lower, costs and tested 0) over every cell of the record's block arrays
// that the passes can reach: the picture's blocks and the border cells around them, which keep
// it for the whole pass, so that a border neighbour always offers the zero vector. Once per
// pass: nothing when the record's `laid` is set already.
void coarse_state_lay(const search_grid& grid, motion_record* record);

// Copies skip and the three block arrays from the picture's first block to its last.
void coarse_state_copy(const search_grid& grid, motion_record* dst, const motion_record* src);

// Still test of cur's two fields against ref (it may set cur's mark_a and mark_b), then
// three refinement rounds on the frame blocks.
void coarse_search_still_fields(const coarse_ops& k, const search_grid& grid, search_picture* cur,
                                const search_picture* ref, motion_record* record, const int32_t* odd,
                                const int32_t* even, const int32_t* all);

// Three rounds of local steps and neighbour passes on the frame blocks.
void coarse_search_rounds(const coarse_ops& k, const search_grid& grid, const search_picture* cur,
                          const search_picture* ref, motion_record* record, const int32_t* odd, const int32_t* even,
                          const int32_t* all);

// Frame search seeded with vectors chained through an intermediate picture: `a` holds where
// cur's blocks matched in it, `b` where its blocks matched in ref.
void coarse_search_temporal(const coarse_ops& k, const search_grid& grid, const search_picture* cur,
                            const search_picture* ref, motion_record* record, const motion_record* a,
                            const motion_record* b, const int32_t* odd, const int32_t* even, const int32_t* all);

// The field blocks' search, or only the final frame passes for a progressive picture (and for
// neighbouring pictures of which cur has both fields still).
void coarse_search_fields(const coarse_ops& k, const search_grid& grid, const search_picture* cur,
                          const search_picture* ref, motion_record* record, const int32_t* odd, const int32_t* even,
                          const int32_t* all, int progressive);

// Frame vectors (half-pel units, unclamped) into the record's candidates; returns the sum of
// the frame blocks' costs.
int32_t coarse_frame_vectors(const search_grid& grid, motion_record* record);

// ---- Passes -------------------------------------------------------------------------------
// The passes are the members of each kernel set's coarse_ops (kernel_set.h), one source for
// both sets (coarse_common.h):
//
// coarse_zero_pass: every listed block's three entries at the zero vector.
// coarse_frame_step, coarse_field_step: local moves of the blocks not yet stepped from their
//   best, twice when the first step moved (a block that still moves is stepped again next time).
// coarse_frame_neighbours, coarse_field_neighbours: the four neighbours' vectors, each taken
//   when strictly cheaper; run on the odd list, then on the even one.
// coarse_frame_clamp, coarse_field_clamp: best clamped into the cell's window, costed there
//   even when that costs more.
// coarse_frame_median: the median of the neighbours' and the block's own vectors, taken when
//   it costs at most 48 and at most the block's cost.
// coarse_chain_pass: the vector chained through an intermediate picture's blocks.
// coarse_first_field_seed, coarse_second_field_seed: the frame vector offered to a field's
//   block, ties going to the seed.

// Over the 8-byte groups from `cur` up to `end` (at least one group), with d = cur - ref:
// returns the sum of d squared and stores the sum of d.
int32_t diff_sum_ssd(const uint8_t* cur, const uint8_t* ref, const uint8_t* end, int32_t* sum);

// Whether a field of `cur` is still against `ref`: over the rows of the field (first: 0, 2,
// 4 ...; second: 1, 3, 5 ...) of a width x height picture, n^2 times the variance of each
// row's differences in its first n bytes, summed, stays below n^2 times the row count: the
// rows' differences vary by less than 1 on average. n is width / 4 rounded down to a multiple
// of 32, or of 8 for pictures narrower than 128; one narrower than 32 is never still.
bool coarse_field_still(const uint8_t* cur, const uint8_t* ref, int width, int height, int field);

// ---- Positions ----------------------------------------------------------------------------

// Positions are 16-bit, and the sums that make candidates (a neighbour's best and its offset,
// a step of two rows) can leave the coarse buffer. Every candidate is clamped first, so that
// a block read from it (4 rows of 4 bytes) and its cell lookup stay inside the buffer.
constexpr int coarse_last_position = coarse_bytes - 3 * 256 - 4;
inline uint16_t coarse_clamp(int position)
{
    return uint16_t(position < 0 ? 0 : position > coarse_last_position ? coarse_last_position : position);
}

// Sums of absolute differences of a block at reference position p against the searched
// block at o: 4 rows (frame) or rows 0 and 2 (field, two rows of one field). The scalar set's
// costs, the oracle of both.
int coarse_frame_cost(const uint8_t* ref, const uint8_t* cur, int p, int o);
int coarse_field_cost(const uint8_t* ref, const uint8_t* cur, int p, int o);

}  // namespace tam
