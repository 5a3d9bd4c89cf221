// The fixed plan of coarse searches: which searches run for each picture, against which
// reference, from which starting state and in which order, and where the f_code choice comes
// in. The frame loop runs it at two points:
//
// - the neighbour search stage, once for every input picture n from the second on, with the
//   records of pictures n and n - 1, both analysed;
// - the motion stage, once for every group that the picture type decision queues, with the
//   group's records in display order: the previous anchor, zero, one or two B pictures, and
//   the new anchor.
//
// Ordering the caller keeps (nothing here takes a lock): a group is prepared only after the
// neighbour searches of all its pictures, whose prev_motion records and initial bwd_motion
// states it reads. Then the neighbour search of a picture writes only its own records and the
// previous picture's bwd_motion, which no group uses at that time; two groups share at most
// an anchor, whose coarse picture both only read. So neighbour searches of different
// pictures, and groups, may run on two workers at once, with the same results as one worker.
#pragma once

#include "engine/kernels/kernel_set.h"
#include "engine/kernels/motion_records.h"

namespace tam {

// `k` are the coarse search passes of the engine's kernel set.

// Picture `cur` against the previous input picture `prev`: its prev_motion search with the
// still test (which may mark cur's fields still), its prev_zero_cost and prev_search_cost, and
// the zero-vector state of prev's bwd_motion.
void coarse_neighbour_search(const coarse_ops& k, const search_grid& grid, search_picture* cur, search_picture* prev);

// The group's searches and f_code choices: `group` holds `count` records in display order
// (anchor, B pictures, anchor). A group of one picture (an I picture alone) needs nothing;
// two records are an anchor and the P picture that directly follows it; three and four hold
// one and two B pictures between the anchors. Sets the f_codes and inter_cost_sum of every
// picture after the first.
void coarse_group_prepare(const coarse_ops& k, const search_grid& grid, search_picture* const* group, int count);

}  // namespace tam
