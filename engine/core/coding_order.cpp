// The picture type decision: new sequences at the start, at flagged frames, at scene cuts and
// for forced closed GOPs; types from a cyclic pattern per B count, with a P forced at mark
// boundaries; B pictures held until their backward anchor and written after it; the anchor
// groups queued for the motion preparation; and the GOP placement, which releases the coding
// order up to where GOP starts and I pictures are final.
#include "engine/core/coding_order.h"

#include <algorithm>
#include <cstdlib>

#include "engine/core/engine.h"
#include "engine/core/frame_loop.h"
#include "engine/core/picture.h"
#include "engine/core/tables.h"
#include "engine/ratecontrol/vinfo.h"

namespace tam {

coding_order_entry coding_order[coding_order_size];
type_decision_counters type_counters;

namespace {

// Type patterns by B count + 1, in display order from a sequence start: the start pattern, the
// cycle after it and, last, the single P that a mark boundary forces.
struct type_pattern {
    int8_t types[10];
    int8_t start_length;  // the cycle starts here
    int8_t single_p;      // the position of the single P; the cycle ends here
};
constexpr int8_t I = PICTURE_TYPE_I, P = PICTURE_TYPE_P, B = PICTURE_TYPE_B;
constexpr type_pattern patterns[4] = {
    {},
    {{I, P, P, P}, 2, 3},
    {{I, B, P, B, P, B, P, P}, 5, 7},
    {{I, B, P, B, B, P, B, B, P, P}, 6, 9},
};

struct decision_state {
    int32_t gop_pictures;  // N: distance of I pictures
    int32_t gop_max;       // G: longest distance of two GOP headers
    const type_pattern* pattern;
    int32_t position;  // the next type's place in the pattern
    int32_t dts_fields;
    int32_t anchor_fields;  // of the last I or P entry written; 0 before the first
    int32_t display_lag;    // display_field - pts_field, from the first entry
    int32_t prev_anchor;
    int32_t held_count;
    int32_t held[2];
    int32_t last_new_gop;
    int32_t last_precode_cut;
    int8_t type_state[4];  // by picture type: the precode_state the next entry of the type gets
    int32_t last_gop;      // L
    int32_t last_intra;    // A
    int32_t last_entries;
};
decision_state st;

bool final_pass(const tam_params& p)
{
    return p.ve_exec_mode == VE_EXEC_MODE_VBR || p.ve_exec_mode == VE_EXEC_MODE_MPC;
}

// The end of the input as the decision of picture t may see it: only within its look-ahead,
// where the scheduling step has made sure it is known.
int32_t end_seen(int32_t t)
{
    const int32_t end = loop.end_picture;
    return end >= 0 && end <= t + type_lookahead_pictures ? end : -1;
}

// The analysis of picture n for the decision: null for a negative number, at or past the end,
// or when it is not analysed.
const picture_info* analysed(int32_t n, int32_t end)
{
    if (n < 0 || (end >= 0 && n >= end))
        return nullptr;
    return picture_info_find(n);
}

bool marked(const picture_info* p)
{
    return p && (p->mark_a || p->mark_b);
}

// Scene cut between t - 1 and t, from the neighbour-search costs and the brightness.
bool scene_cut(const picture_info& before, const picture_info& cur, const picture_info& after)
{
    const picture_geometry& geometry = tables().geometry;
    const int64_t k = geometry.mb_count;
    const int64_t c = cur.prev_search_cost;
    const int64_t c_before = before.prev_search_cost, c_after = after.prev_search_cost;
    if (c > 2 * std::max(c_before, c_after) + 16 && c >= 240 * k)
        return true;
    if (c >= 384 * k && (c_before <= 64 * k || c_after <= 64 * k))
        return true;
    const float area = float(geometry.width) * float(geometry.height);
    const float dark = 16.0f * area, bright = 64.0f * area;
    return (before.luma_sum_f <= dark && cur.luma_sum_f > bright) ||
           (before.luma_sum_f > bright && cur.luma_sum_f <= dark);
}

struct sequence_test {
    bool starts;
    int8_t precode;
};

sequence_test new_sequence(const tam_params& p, int32_t t, int32_t end)
{
    const int32_t n = st.gop_pictures;
    const picture_info* cur = analysed(t, end);
    if (!cur)
        return {true, 0};
    if (p.ve_gop_option && !analysed(t + 1, end))
        return {true, 0};
    if (cur->src_flags)
        return {true, 2};
    // The first picture of a pass always starts one, also with a flagged frame close behind it.
    if (t == 0)
        return {true, 2};
    bool flag_ahead = false;
    for (int32_t k = 1; k <= type_lookahead_pictures; ++k)
        if (const picture_info* q = analysed(t + k, end); q && q->src_flags)
            flag_ahead = true;
    const picture_info* before = analysed(t - 1, end);
    const picture_info* after = analysed(t + 1, end);
    const bool scene_test = !flag_ahead && t > 1 && before && after &&
                            4 * int64_t(cur->prev_motion.block_count) >= tables().geometry.mb_count && !p.ve_fix_gop_length;
    if (scene_test && scene_cut(*before, *cur, *after)) {
        // A cut too soon after the last forced start starts nothing, not even a closed GOP.
        if (t - st.last_new_gop > n / 2)
            return {true, t - st.last_precode_cut > 60 ? precode_due : precode_none};
        return {false, 0};
    }
    if (p.ve_all_closed_gop && t - st.last_new_gop >= n)
        return {true, 0};
    return {false, 0};
}

void advance_pattern()
{
    const type_pattern& pat = *st.pattern;
    const int32_t next = st.position + 1;
    st.position = next >= pat.single_p ? pat.start_length : next;
}

void queue_group(int kind, int32_t a, int32_t b, int32_t c, int32_t d)
{
    const int32_t group[4] = {a, b, c, d};
    motion_queue_push(kind, group);
}

// Writes the next entry of the coding order.
coding_order_entry& write_entry(int32_t type, int32_t picture, int32_t fwd, int32_t bwd, int8_t precode)
{
    const int32_t index = type_counters.entries;
    const picture_info* pic = picture_info_find(picture);
    coding_order_entry& e = coding_entry(index);
    e = coding_order_entry{};
    e.type = type;
    e.picture = picture;
    e.pts_field = pic ? pic->field_number : 0;
    e.index = index;
    e.fwd_anchor = fwd;
    e.bwd_anchor = bwd;
    e.fields = pic && pic->repeat_first ? 3 : 2;
    e.dts_field = st.dts_fields;
    e.precode_state = precode;
    if (fwd >= 0 && picture == fwd + 1 && pic) {
        e.marks[0] = int8_t(pic->mark_a != 0);
        e.marks[1] = int8_t(pic->mark_b != 0);
    }
    if (bwd >= 0 && picture == bwd - 1)
        if (const picture_info* anchor = picture_info_find(bwd)) {
            e.marks[2] = int8_t(anchor->mark_a != 0);
            e.marks[3] = int8_t(anchor->mark_b != 0);
        }
    e.mark_count = int8_t(e.marks[0] + e.marks[1] + e.marks[2] + e.marks[3]);
    const bool first = st.anchor_fields == 0;
    e.removal_fields = type == PICTURE_TYPE_B || first ? e.fields : st.anchor_fields;
    if (first)
        st.display_lag = e.dts_field + e.removal_fields - e.pts_field;
    e.display_field = e.pts_field + st.display_lag;
    if (type != PICTURE_TYPE_B)
        st.anchor_fields = e.fields;
    st.dts_fields += e.removal_fields;
    ++type_counters.entries;
    return e;
}

int8_t take_state(int32_t type)
{
    const int8_t s = st.type_state[type];
    st.type_state[type] = precode_none;
    return s;
}

// An anchor that does not start a sequence, then the B pictures held for it.
void write_anchor(int32_t type, int32_t t)
{
    write_entry(type, t, st.prev_anchor, -1, take_state(type));
    for (int k = 0; k < st.held_count; ++k)
        write_entry(PICTURE_TYPE_B, st.held[k], st.prev_anchor, t, take_state(PICTURE_TYPE_B));
    if (st.gop_pictures == 1 || st.prev_anchor < 0)
        queue_group(1, t, -1, -1, -1);
    else if (st.held_count == 0)
        queue_group(2, st.prev_anchor, t, -1, -1);
    else if (st.held_count == 1)
        queue_group(3, st.prev_anchor, st.held[0], t, -1);
    else
        queue_group(4, st.prev_anchor, st.held[0], st.held[1], t);
    st.held_count = 0;
    st.prev_anchor = t;
}

// An I picture that starts a sequence: the held B pictures are closed off first, the last of
// them turned into a P picture on the previous anchor.
void write_sequence_start(int32_t t, int8_t precode)
{
    if (st.held_count == 2) {
        write_entry(PICTURE_TYPE_P, st.held[1], st.prev_anchor, -1, precode_none);
        write_entry(PICTURE_TYPE_B, st.held[0], st.prev_anchor, st.held[1], precode_none);
        queue_group(3, st.prev_anchor, st.held[0], st.held[1], -1);
    } else if (st.held_count == 1) {
        write_entry(PICTURE_TYPE_P, st.held[0], st.prev_anchor, -1, precode_none);
        queue_group(2, st.prev_anchor, st.held[0], -1, -1);
    }
    coding_order_entry& e = write_entry(PICTURE_TYPE_I, t, -1, -1, precode);
    e.seq_start = e.closed = e.gop_start = 1;
    queue_group(1, t, -1, -1, -1);
    st.type_state[PICTURE_TYPE_I] = precode_none;
    st.type_state[PICTURE_TYPE_P] = st.type_state[PICTURE_TYPE_B] = precode;
    st.held_count = 0;
    st.prev_anchor = t;
}

// The first entry that is not a B picture, preferring one without marks, from `from` to `to`
// (either direction, both included); -1 when every one is a B picture.
int32_t choose_anchor(int32_t from, int32_t to)
{
    const int32_t step = from <= to ? 1 : -1;
    int32_t any = -1;
    for (int32_t k = from; step > 0 ? k <= to : k >= to; k += step) {
        const coding_order_entry& e = coding_entry(k);
        if (e.type == PICTURE_TYPE_B)
            continue;
        if (e.mark_count == 0)
            return k;
        if (any < 0)
            any = k;
    }
    return any;
}

void make_intra(int32_t index, bool gop_start)
{
    coding_order_entry& e = coding_entry(index);
    e.type = PICTURE_TYPE_I;
    if (gop_start)
        e.gop_start = 1;
}

// One step of the GOP placement. True when the released horizon moved.
bool place_gops(int32_t end)
{
    type_decision_counters& c = type_counters;
    const int32_t g = st.gop_max;
    const int32_t r_before = c.released;
    int32_t lim = c.entries;
    if (end >= 0)
        lim = std::min(lim, end);
    bool found = false;
    for (int32_t k = c.released + 1; k < lim; ++k)
        if (coding_entry(k).gop_start) {
            lim = k;
            found = true;
            break;
        }
    if (end >= 0 && lim >= end) {
        lim = end;
        found = true;
    }
    const int32_t span = lim - st.last_gop;
    if (span <= g) {
        if (found && lim != st.last_gop)
            st.last_gop = c.released = lim;
        else if (!found && c.lookahead <= span && span < g)
            c.released = lim;
    } else if (found) {
        // The longest GOP is split where an anchor lies nearest its middle.
        const int32_t l = st.last_gop;
        const int32_t h = std::min((span + 1) / 2, g);
        const int32_t lo = std::min(std::max(l + h, c.released), lim);
        const int32_t hi = std::min(l + g, lim);
        // Released entries are final (and may be coded): nothing below the horizon changes.
        const int32_t floor = std::max(l + 1, c.released);
        const int32_t up = lo + 1 <= hi ? choose_anchor(lo + 1, hi) : -1;
        const int32_t down = lo >= floor ? choose_anchor(lo, floor) : -1;
        int32_t chosen = up;
        if (up < 0 || (down >= 0 && std::abs((down - l) - (lim - down)) < std::abs((up - l) - (lim - up))))
            chosen = down;
        if (chosen >= 0) {
            make_intra(chosen, true);
            st.last_gop = c.released = chosen;
        }
    } else if (span > g + std::min(g / 2, c.lookahead)) {
        const int32_t chosen = choose_anchor(st.last_gop + g, std::max(st.last_gop + 1, c.released));
        if (chosen >= 0) {
            make_intra(chosen, true);
            st.last_gop = c.released = chosen;
        }
    }

    // I pictures inside a GOP, at most N apart.
    const int32_t n = st.gop_pictures;
    while (c.horizon < c.released) {
        int32_t intra = -1;
        for (int32_t k = st.last_intra + 1; k < std::min(st.last_intra + n + 1, c.released); ++k)
            if (coding_entry(k).type == PICTURE_TYPE_I) {
                intra = k;
                break;
            }
        if (intra >= 0) {
            st.last_intra = c.horizon = intra;
        } else if (c.released <= st.last_intra + n) {
            c.horizon = c.released;
        } else {
            const int32_t chosen = choose_anchor(st.last_intra + n, st.last_intra + 1);
            if (chosen < 0) {  // cannot happen: N entries in a row always hold an anchor
                c.horizon = c.released;
                break;
            }
            make_intra(chosen, false);
            st.last_intra = c.horizon = chosen;
        }
    }
    return c.released != r_before;
}

// Final pass: the types and starts that the analysis pass recorded. 0, or -1 with the text.
int recorded_type(char* errbuf, int32_t t, int32_t* type, bool* starts)
{
    const vinfo_header* h = vinfo_header_ptr();
    if (!h || t >= h->record_count) {
        *type = PICTURE_TYPE_I;
        *starts = true;
        return 0;
    }
    vinfo_record* rec = nullptr;
    if (vinfo_record_by_frame(errbuf, t, &rec) != 0 || !rec)
        return -1;
    *type = rec->picture_type;
    *starts = rec->picture_type == PICTURE_TYPE_I && rec->segment_break;
    return 0;
}

}  // namespace

void coding_order_reset(const tam_params& p)
{
    for (coding_order_entry& e : coding_order) {
        e = coding_order_entry{};
        e.type = -1;
    }
    const int32_t m = p.ve_gop_b_count + 1;
    const int32_t n = (p.ve_gop_p_count + 1) * m;
    type_counters = type_decision_counters{};
    type_counters.lookahead = std::min(n, p.ve_i32_pulldown ? 15 : 18);
    st = decision_state{};
    st.gop_pictures = n;
    st.gop_max = (p.ve_gop_length + n - 1) / n * n;
    st.pattern = &patterns[std::clamp(m, 1, 3)];
    st.position = 0;
    st.prev_anchor = -1;
    st.type_state[PICTURE_TYPE_I] = st.type_state[PICTURE_TYPE_P] = st.type_state[PICTURE_TYPE_B] = precode_once;
    st.last_entries = -1;
}

bool picture_type_ready(int32_t searched, int32_t input)
{
    const int32_t t = type_counters.next_typed;
    if (searched <= t)
        return false;
    int32_t last = t + type_lookahead_pictures;
    if (loop.end_picture >= 0)
        last = std::min(last, loop.end_picture - 1);
    return input >= last;
}

int picture_type_decide(char* errbuf, int)
{
    const tam_params& p = engine_params();
    const int32_t t = type_counters.next_typed;
    const int32_t end = end_seen(t);
    int32_t type;
    bool starts;
    int8_t precode = precode_none;

    if (final_pass(p)) {
        if (recorded_type(errbuf, t, &type, &starts) != 0)
            return -1;
    } else {
        const sequence_test s = new_sequence(p, t, end);
        starts = s.starts;
        precode = s.precode;
        if (precode == precode_due)
            st.last_precode_cut = t;
        if (starts) {
            st.last_new_gop = t;
            st.position = 0;
        } else if (!p.ve_fix_gop_length && t > st.last_new_gop + 2) {
            const bool before = marked(analysed(t - 1, end)), now = marked(analysed(t, end)),
                       after = marked(analysed(t + 1, end));
            if ((before && now && !after) || (!before && (now || after)))
                st.position = st.pattern->single_p;
        }
        type = starts ? PICTURE_TYPE_I : st.pattern->types[st.position];
        advance_pattern();
        if (st.gop_pictures == 1)
            type = PICTURE_TYPE_I;
    }

    if (starts)
        write_sequence_start(t, precode);
    else if (type == PICTURE_TYPE_B && st.held_count < 2)
        st.held[st.held_count++] = t;
    else
        write_anchor(type == PICTURE_TYPE_B ? PICTURE_TYPE_P : type, t);
    type_counters.next_typed = t + 1;

    type_decision_counters& c = type_counters;
    if (final_pass(p)) {
        for (int32_t k = c.released; k < c.entries; ++k) {
            coding_order_entry& e = coding_entry(k);
            vinfo_record* rec = nullptr;
            if (vinfo_record_by_index(errbuf, k, &rec) != 0 || !rec) {
                e.gop_start = e.seq_start = 1;
                break;
            }
            e.gop_start = rec->group_break ? 1 : 0;
        }
        c.released = c.horizon = c.entries;
        return 1;
    }
    if (c.entries != st.last_entries) {
        st.last_entries = c.entries;
        while (place_gops(end)) {
        }
    }
    return 1;
}

}  // namespace tam
