// The decisions of the full-pel cross steps and the half-pel steps, shared by both sets;
// each set supplies the SADs and the interpolation. Internal to engine/kernels.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/kernels/kernel_set.h"

namespace tam {

// Each set supplies Impl::sad_rows(a, a_step, b, b_step, rows), the SAD of `rows` rows of
// 16 samples, and Impl::sad_rows2(a, c, a_step, b, b_step, rows, out), the SADs of two blocks
// `a` and `c` against the same `b`; the costs of the kernels follow from them.
template <class Impl>
struct costs {
    // A reference block at any position against a source block (field: 8 rows two pitches
    // apart against source rows 32 bytes apart).
    template <bool field>
    static uint32_t sad(const uint8_t* ref, int pitch, const uint8_t* src)
    {
        return field ? Impl::sad_rows(ref, 2 * ptrdiff_t(pitch), src, 32, 8) : Impl::sad_rows(ref, pitch, src, 16, 16);
    }

    // Two reference blocks against one source block: out[0] for `a`, out[1] for `c`.
    template <bool field>
    static void sad2(const uint8_t* a, const uint8_t* c, int pitch, const uint8_t* src, uint32_t out[2])
    {
        if (field)
            Impl::sad_rows2(a, c, 2 * ptrdiff_t(pitch), src, 32, 8, out);
        else
            Impl::sad_rows2(a, c, pitch, src, 16, 16, out);
    }

    // A work-area block against the source: 16 rows 16 bytes apart, or 8 field rows 32
    // bytes apart in both.
    template <bool field>
    static uint32_t block(const uint8_t* block, const uint8_t* src)
    {
        return field ? Impl::sad_rows(block, 32, src, 32, 8) : Impl::sad_rows(block, 16, src, 16, 16);
    }
};

// One cross step: `vr` reference rows up and down (a field block's rows are two rows
// apart, so one field row is vr = 2), then `d` samples left and right of the vertical
// winner; dy and dx are the vector units of those moves. Ties keep the earlier candidate:
// the centre, then upper, lower, left.
template <class Impl, bool field, int vr, int dy, int d, int dx>
const uint8_t* cross_step(const uint8_t* centre, int pitch, const uint8_t* src, mb_search* rec)
{
    const ptrdiff_t vertical = ptrdiff_t(vr) * pitch;
    uint32_t pair[2];
    costs<Impl>::template sad2<field>(centre - vertical, centre + vertical, pitch, src, pair);
    uint32_t upper = pair[0];
    uint32_t lower = pair[1];
    uint32_t best = rec->best_cost;
    int32_t mv_y = rec->mv_y;
    const uint8_t* middle = centre;
    if (rec->mv_y - dy < rec->mv_y_min)
        upper = out_of_bounds_cost;
    if (upper < best) {
        best = upper;
        mv_y = rec->mv_y - dy;
        middle = centre - vertical;
    }
    if (rec->mv_y + dy > rec->mv_y_max)
        lower = out_of_bounds_cost;
    if (lower < best) {
        best = lower;
        mv_y = rec->mv_y + dy;
        middle = centre + vertical;
    }
    rec->mv_y = mv_y;

    costs<Impl>::template sad2<field>(middle - d, middle + d, pitch, src, pair);
    uint32_t left = pair[0];
    uint32_t right = pair[1];
    int32_t mv_x = rec->mv_x;
    const uint8_t* pos = middle;
    if (rec->mv_x - dx < rec->mv_x_min)
        left = out_of_bounds_cost;
    if (left < best) {
        best = left;
        mv_x = rec->mv_x - dx;
        pos = middle - d;
    }
    if (rec->mv_x + dx > rec->mv_x_max)
        right = out_of_bounds_cost;
    if (right < best) {
        best = right;
        mv_x = rec->mv_x + dx;
        pos = middle + d;
    }
    rec->left_cost = left;
    rec->right_cost = right;
    rec->mv_x = mv_x;
    rec->best_cost = best;
    rec->best_pos = pos;
    return pos;
}

template <class Impl>
struct search_family {
    template <bool field>
    static uint32_t sad(const uint8_t* ref, int pitch, const uint8_t* src)
    {
        return costs<Impl>::template sad<field>(ref, pitch, src);
    }

    static constexpr search_ops ops = {
        sad<false>,
        sad<true>,
        cross_step<Impl, false, 2, 4, 2, 4>,
        cross_step<Impl, false, 1, 2, 1, 2>,
        cross_step<Impl, true, 2, 4, 2, 4>,
        cross_step<Impl, true, 2, 4, 1, 2>,
    };
};

// Work-area places of the half-pel candidates (field blocks: every other row).
constexpr int halfpel_horizontal = 256;
constexpr int halfpel_vertical = 512;

// The half-pel step after Impl::fill<field, side>(centre, pitch, work, src, costs), which
// writes the full-pel block, the horizontal block of side -1 or +1 and the vertical averages,
// and gives the SADs of the horizontal, the upper and the lower block against the source.
template <class Impl, bool field, int side>
void halfpel_step(const uint8_t* centre, int pitch, const uint8_t* src, uint8_t* work, mb_search* rec)
{
    constexpr int row = field ? 32 : 16;  // work-area row step
    constexpr int vertical_step = field ? 2 : 1;
    uint32_t candidates[3];
    Impl::template fill<field, side>(centre, pitch, work, src, candidates);
    uint32_t horizontal = candidates[0];
    uint32_t upper = candidates[1];
    uint32_t lower = candidates[2];

    if (rec->mv_x == (side < 0 ? rec->mv_x_min : rec->mv_x_max))
        horizontal = out_of_bounds_cost;
    bool upper_in, lower_in;
    if (!field) {
        upper_in = rec->mv_y != rec->mv_y_min;
        lower_in = rec->mv_y != rec->mv_y_max;
    } else if (side < 0) {  // the two field kernels draw the vertical bounds differently
        upper_in = rec->mv_y - 2 > rec->mv_y_min;
        lower_in = rec->mv_y + 2 < rec->mv_y_max;
    } else {
        upper_in = rec->mv_y - 2 >= rec->mv_y_min;
        lower_in = rec->mv_y + 2 <= rec->mv_y_max;
    }
    if (!upper_in)
        upper = out_of_bounds_cost;
    if (!lower_in)
        lower = out_of_bounds_cost;

    uint32_t best = rec->best_cost;
    const uint8_t* pred = work;
    int move_x = 0, move_y = 0;
    if (horizontal < best) {
        best = horizontal;
        pred = work + halfpel_horizontal;
        move_x = side;
    }
    if (upper < best) {
        best = upper;
        pred = work + halfpel_vertical;
        move_x = 0;
        move_y = -vertical_step;
    }
    if (lower < best) {
        best = lower;
        pred = work + halfpel_vertical + row;
        move_x = 0;
        move_y = vertical_step;
    }
    rec->hp_cost = best;
    rec->hp_pred = pred;
    rec->mv_x += move_x;
    rec->mv_y += move_y;
}

// Impl::bipred(forward, backward, out, bytes) averages two predictions.
template <class Impl>
struct halfpel_family {
    static uint32_t bipred_mb(const uint8_t* forward, const uint8_t* backward, const uint8_t* src, uint8_t* out)
    {
        Impl::bipred(forward, backward, out, 256);
        return costs<Impl>::template block<false>(out, src);
    }

    static void bipred_chroma(const uint8_t* forward, const uint8_t* backward, uint8_t* out)
    {
        Impl::bipred(forward, backward, out, 128);
    }

    static constexpr halfpel_ops ops = {
        halfpel_step<Impl, false, -1>, halfpel_step<Impl, false, 1>, halfpel_step<Impl, true, -1>,
        halfpel_step<Impl, true, 1>,   bipred_mb,                    bipred_chroma,
    };
};

}  // namespace tam
