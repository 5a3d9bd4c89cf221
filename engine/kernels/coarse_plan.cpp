#include "engine/kernels/coarse_plan.h"

#include "engine/kernels/coarse_search.h"
#include "engine/kernels/f_code.h"

namespace tam {

namespace {

// The block lists every started record holds; taken from a record the neighbour search
// started, since a record filled by a copy keeps the lists of its slot's earlier use.
struct block_lists {
    const int32_t* odd;
    const int32_t* even;
    const int32_t* all;
    explicit block_lists(const motion_record& started)
        : odd(started.list_odd + 1), even(started.list_even + 1), all(started.list_all + 1)
    {
    }
};

void fields(const coarse_ops& k, const search_grid& grid, search_picture* cur, const search_picture* ref,
            motion_record& record, const block_lists& l, int progressive)
{
    coarse_search_fields(k, grid, cur, ref, &record, l.odd, l.even, l.all, progressive);
}

void rounds(const coarse_ops& k, const search_grid& grid, search_picture* cur, const search_picture* ref,
            motion_record& record, const block_lists& l)
{
    coarse_search_rounds(k, grid, cur, ref, &record, l.odd, l.even, l.all);
}

// A search of cur against ref that starts from the zero vectors and, unless `still`, is
// seeded through an intermediate picture: `a` where cur matched in it, `b` where it matched
// in ref.
void chained(const coarse_ops& k, const search_grid& grid, search_picture* cur, const search_picture* ref, motion_record& record,
             const motion_record& a, const motion_record& b, bool still, const block_lists& l)
{
    coarse_search_start(k, grid, cur, ref, &record);
    record.skip = still;
    if (!still)
        coarse_search_temporal(k, grid, cur, ref, &record, &a, &b, l.odd, l.even, l.all);
}

void finish_p(const coarse_ops& k, const search_grid& grid, search_picture* p, const search_picture* a,
              const block_lists& l)
{
    fields(k, grid, p, a, p->fwd_motion, l, p->progressive_coded);
    p->inter_cost_sum = choose_f_code_P(grid, p, &p->fwd_motion);
}

void finish_b(const coarse_ops& k, const search_grid& grid, search_picture* b, const search_picture* a, const search_picture* p,
              int bwd_progressive, const block_lists& l)
{
    fields(k, grid, b, a, b->fwd_motion, l, b->progressive_coded);
    fields(k, grid, b, p, b->bwd_motion, l, bwd_progressive);
    b->inter_cost_sum = choose_f_code_B(grid, b, &b->fwd_motion, &b->bwd_motion);
}

}  // namespace

void coarse_neighbour_search(const coarse_ops& k, const search_grid& grid, search_picture* cur,
                             search_picture* prev)
{
    motion_record& m = cur->prev_motion;
    cur->prev_zero_cost = coarse_search_start(k, grid, cur, prev, &m);
    // The zero-vector costs are the same in both directions: prev's later search against cur
    // starts from them.
    coarse_state_copy(grid, &prev->bwd_motion, &m);
    m.skip = cur->mark_a && cur->mark_b;
    const block_lists l(m);
    coarse_search_still_fields(k, grid, cur, prev, &m, l.odd, l.even, l.all);
    cur->prev_search_cost = coarse_frame_vectors(grid, &m);
}

void coarse_group_prepare(const coarse_ops& k, const search_grid& grid, search_picture* const* group, int count)
{
    if (count < 2)
        return;
    search_picture* a = group[0];
    search_picture* p = group[count - 1];
    const block_lists l(p->prev_motion);
    const bool p_still = p->prev_motion.skip;

    if (count == 2) {
        // P follows A: its search against A is the neighbour search, refined for the fields.
        coarse_state_copy(grid, &p->fwd_motion, &p->prev_motion);
        finish_p(k, grid, p, a, l);
        return;
    }

    if (count == 3) {
        search_picture* b = group[1];
        const bool b_still = b->prev_motion.skip;
        coarse_state_copy(grid, &b->fwd_motion, &b->prev_motion);
        // P's blocks chained through B.
        chained(k, grid, p, a, p->fwd_motion, p->prev_motion, b->fwd_motion, p_still && b_still, l);
        // B's backward record holds the zero-vector state from P's neighbour search.
        b->bwd_motion.skip = p_still;
        rounds(k, grid, b, p, b->bwd_motion, l);
        finish_b(k, grid, b, a, p, p->progressive_coded, l);
        finish_p(k, grid, p, a, l);
        return;
    }

    search_picture* b1 = group[1];
    search_picture* b2 = group[2];
    const bool b1_still = b1->prev_motion.skip;
    const bool b2_still = b2->prev_motion.skip;
    coarse_state_copy(grid, &b1->fwd_motion, &b1->prev_motion);
    chained(k, grid, b2, a, b2->fwd_motion, b2->prev_motion, b1->fwd_motion, b2_still && b1_still, l);
    chained(k, grid, p, a, p->fwd_motion, p->prev_motion, b2->fwd_motion, p_still && b2_still && b1_still, l);
    // B2's backward record is refined before B1's is chained through it.
    b2->bwd_motion.skip = p_still;
    rounds(k, grid, b2, p, b2->bwd_motion, l);
    coarse_state_copy(grid, &b1->aux_motion, &b1->bwd_motion);
    b1->aux_motion.skip = b2_still;
    rounds(k, grid, b1, b2, b1->aux_motion, l);
    chained(k, grid, b1, p, b1->bwd_motion, b1->aux_motion, b2->bwd_motion, p_still && b2_still, l);
    finish_b(k, grid, b1, a, p, b1->progressive_coded, l);
    finish_b(k, grid, b2, a, p, p->progressive_coded, l);
    finish_p(k, grid, p, a, l);
}

}  // namespace tam
