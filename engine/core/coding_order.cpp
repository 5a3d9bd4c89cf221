// Stands in for the picture type decision until it is built: every picture is an I picture
// that starts its own sequence, as with a GOP of one picture, in display order; each is
// released for coding as soon as it is typed and queued as a group of its own. No picture is
// marked for pre-coding.
#include "engine/core/coding_order.h"

#include <algorithm>

#include "engine/core/frame_loop.h"
#include "engine/core/picture.h"

namespace tam {

coding_order_entry coding_order[coding_order_size];
type_decision_counters type_counters;

namespace {

int32_t dts_fields = 0;

}  // namespace

void coding_order_reset(const tam_params& p)
{
    for (coding_order_entry& e : coding_order) {
        e = coding_order_entry{};
        e.type = -1;
    }
    const int32_t n = (p.ve_gop_p_count + 1) * (p.ve_gop_b_count + 1);
    type_counters = type_decision_counters{};
    type_counters.lookahead = std::min(n, p.ve_i32_pulldown ? 15 : 18);
    dts_fields = 0;
}

int picture_type_decide(char*, int)
{
    const int32_t t = type_counters.next_typed;
    const picture_info* pic = picture_info_find(t);
    coding_order_entry& e = coding_entry(type_counters.entries);
    e = coding_order_entry{};
    e.type = 1;
    e.seq_start = e.closed = e.gop_start = 1;
    e.picture = t;
    e.pts_field = pic ? pic->field_number : dts_fields;
    e.index = type_counters.entries;
    e.fwd_anchor = e.bwd_anchor = -1;
    e.fields = pic && pic->repeat_first ? 3 : 2;
    e.dts_field = dts_fields;
    dts_fields += e.fields;
    const int32_t group[4] = {t, -1, -1, -1};
    motion_queue_push(1, group);
    ++type_counters.entries;
    type_counters.released = type_counters.horizon = type_counters.entries;
    ++type_counters.next_typed;
    return 1;
}

}  // namespace tam
