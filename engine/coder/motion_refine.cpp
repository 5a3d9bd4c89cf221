// Motion estimation of one macroblock against one reference.
#include "engine/coder/motion_refine.h"

#include <algorithm>
#include <cstring>

namespace tam {

void search_setup(const kernel_set& k, mb_search& r, int kind, const mb_candidates& candidate,
                  const mb_mv_range& range, const uint8_t* origin, const mb_buffer* src)
{
    int x, y;
    switch (kind) {
    case frame_record:
        x = candidate.frame_x;
        y = candidate.frame_y;
        r.mv_y_min = range.v_min;
        r.mv_y_max = range.v_max;
        break;
    case first_field_record:
        x = candidate.first_x;
        y = candidate.first_y;
        r.mv_y_min = range.first_v_min;
        r.mv_y_max = range.first_v_max;
        break;
    default:
        x = candidate.second_x;
        y = candidate.second_y;
        r.mv_y_min = range.second_v_min;
        r.mv_y_max = range.second_v_max;
        // The second field's rows start one frame row down.
        origin += plane_pitch;
        break;
    }
    r.mv_x_min = range.h_min;
    r.mv_x_max = range.h_max;
    r.mv_x = std::clamp(x, r.mv_x_min, r.mv_x_max);
    r.mv_y = std::clamp(y, r.mv_y_min, r.mv_y_max);
    r.best_pos = origin + ((plane_pitch * r.mv_y + r.mv_x) >> 1);
    if (kind == frame_record) {
        r.best_cost = k.search.sad_mb(r.best_pos, plane_pitch, src->luma[0]);
        r.zero_cost = r.mv_x == 0 && r.mv_y == 0 ? r.best_cost : zero_cost_unknown;
    } else {
        r.best_cost = k.search.sad_field(r.best_pos, plane_pitch, src->luma[kind == second_field_record ? 1 : 0]);
        r.zero_cost = zero_cost_unknown;
    }
    r.left_cost = r.right_cost = out_of_bounds_cost;
    r.hp_cost = 0;
    r.hp_pred = nullptr;
    r.field_select = 0;
    r.prev_pos = nullptr;
}

void search_rounds(search_cross_fn step, mb_search& r, const uint8_t* src, int calls)
{
    for (; calls > 0 && r.best_pos != r.prev_pos; --calls) {
        r.prev_pos = r.best_pos;
        step(r.best_pos, plane_pitch, src, &r);
    }
}

void search_full_pel(const kernel_set& k, mb_search& r, int kind, const mb_buffer* src, int distance1_calls)
{
    const bool field = kind != frame_record;
    const uint8_t* rows = src->luma[kind == second_field_record ? 1 : 0];
    r.prev_pos = nullptr;
    search_rounds(field ? k.search.search_cross2_field : k.search.search_cross2, r, rows, 3);
    r.prev_pos = nullptr;
    search_rounds(field ? k.search.search_cross1_field : k.search.search_cross1, r, rows, distance1_calls);
}

void adopt_field_vector(mb_search& frame, const mb_search& first, const mb_search& second)
{
    const uint32_t sum = first.best_cost + second.best_cost;
    if (first.mv_x != second.mv_x || first.mv_y != second.mv_y || sum >= frame.best_cost)
        return;
    if (first.mv_x < frame.mv_x_min || first.mv_x > frame.mv_x_max || first.mv_y < frame.mv_y_min ||
        first.mv_y > frame.mv_y_max)
        return;
    frame.mv_x = first.mv_x;
    frame.mv_y = first.mv_y;
    frame.best_pos = first.best_pos;
    frame.best_cost = sum;
    frame.prev_pos = nullptr;
}

uint32_t halfpel_refine(const kernel_set& k, mb_search& r, const mb_buffer* src, const uint8_t* zero_block,
                        uint8_t* area)
{
    // Equal costs refine on the right.
    (r.left_cost < r.right_cost ? k.halfpel.halfpel_search_left : k.halfpel.halfpel_search_right)(
        r.best_pos, plane_pitch, src->luma[0], area, &r);
    if ((r.mv_x == 0 && r.mv_y == 0) || r.mv_x < -3 || r.mv_x > 3 || r.mv_y < -3 || r.mv_y > 3)
        return r.hp_cost;
    uint32_t zero = r.zero_cost;
    if (zero == zero_cost_unknown)
        zero = k.search.sad_mb(zero_block, plane_pitch, src->luma[0]);
    // A vector this close to zero that buys little is not worth its bits.
    if (zero <= 16 || (zero <= r.hp_cost + (r.hp_cost >> 3) && zero <= 768)) {
        r.mv_x = r.mv_y = 0;
        for (int row = 0; row < 16; ++row)
            std::memcpy(area + 16 * row, zero_block + row * plane_pitch, 16);
        r.hp_pred = area;
    }
    return r.hp_cost;
}

namespace {

// A pointer into the work area from the const one a kernel left in a record.
uint8_t* in_area(uint8_t* area, const uint8_t* p)
{
    return area + (p - area);
}

}  // namespace

uint32_t field_refine(const kernel_set& k, mb_search& first, mb_search& second, const mb_buffer* src, uint8_t* area)
{
    // A displacement of d frame rows (y = 2 d) reaches, from the top field, field d & 1 at
    // floor(d / 2) field rows; from the bottom field, the other field at (d + 1) / 2 rows when
    // d is odd, else its own field at d / 2 rows. Field vectors keep frame units (4 per row).
    first.field_select = (first.mv_y >> 1) & 1;
    first.mv_y = std::clamp(first.mv_y & ~3, first.mv_y_min, first.mv_y_max);
    (first.left_cost < first.right_cost ? k.halfpel.halfpel_search_field_left : k.halfpel.halfpel_search_field_right)(
        first.best_pos, plane_pitch, src->luma[0], area, &first);

    const int odd = (second.mv_y >> 1) & 1;
    second.field_select = 1 - odd;
    second.mv_y = std::clamp((second.mv_y & ~3) + 4 * odd, second.mv_y_min, second.mv_y_max);
    (second.left_cost < second.right_cost ? k.halfpel.halfpel_search_field_left
                                          : k.halfpel.halfpel_search_field_right)(
        second.best_pos, plane_pitch, src->luma[1], area + 16, &second);

    // Interleave the two field predictions into one block: the later-placed one moves down
    // to lie one row after the other. The move always goes to a lower address, so copying
    // the rows in order never overwrites a row still to be read.
    if (second.hp_pred != first.hp_pred + 16) {
        const uint8_t* from;
        uint8_t* to;
        if (second.hp_pred > first.hp_pred + 16) {
            from = second.hp_pred;
            to = in_area(area, first.hp_pred + 16);
            second.hp_pred = to;
        } else {
            from = first.hp_pred;
            to = in_area(area, second.hp_pred - 16);
            first.hp_pred = to;
        }
        for (int row = 0; row < 8; ++row)
            std::memmove(to + 32 * row, from + 32 * row, 16);
    }
    return first.hp_cost + second.hp_cost;
}

void predict_chroma(const chroma_ops& c, uint8_t* dst, const uint8_t* ref_chroma, const mb_info& info, bool field,
                    const mb_search& frame, const mb_search& first, const mb_search& second)
{
    const uint8_t* cb = ref_chroma + info.cb_offset;
    const uint8_t* cr = ref_chroma + info.cr_offset;
    if (!field) {
        const chroma_source s = chroma_frame_source(c, frame.mv_x, frame.mv_y, plane_pitch);
        s.kernel(dst, plane_pitch, cb + s.offset, cr + s.offset);
        return;
    }
    const chroma_source top = chroma_field_source(c, first.mv_x, first.mv_y, first.field_select, plane_pitch);
    top.kernel(dst, plane_pitch, cb + top.offset, cr + top.offset);
    const chroma_source bottom = chroma_field_source(c, second.mv_x, second.mv_y, second.field_select, plane_pitch);
    bottom.kernel(dst + 16, plane_pitch, cb + bottom.offset, cr + bottom.offset);
}

}  // namespace tam
