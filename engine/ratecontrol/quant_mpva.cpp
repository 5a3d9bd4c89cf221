// The one-pass variable-bitrate frame quantiser (mode MPVA, the analysis pass of two-pass VBR)
// and its VBV check. One window quantiser Q, which every picture divides by its own norm, is
// searched so that the look-ahead window's predicted bytes meet the average rate; it is then
// corrected so that the current GOP stays between its lower and upper budgets, and turned into
// the picture's own quantiser, target and size limit. All sums are single precision.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/log.h"
#include "engine/ratecontrol/next_i_room.h"
#include "engine/ratecontrol/rc_state.h"
#include "engine/ratecontrol/rc_window.h"

namespace tam {

namespace {

look_ahead_window win;

void load(const rc_order& order, int32_t from, int32_t end)
{
    win.base = from;
    win.count = std::min(end - from, look_ahead_window::room);
    for (int32_t k = 0; k < win.count; ++k) {
        const int32_t j = from + k;
        const quant_memory_record& s = quant_memory[j % quant_memory_size];
        const rc_entry* e = order.entry(j);
        win.pic[k] = {s.norm, s.var_bytes, s.overhead, e ? e->picture_type : s.picture_type};
    }
}

// Predicted bytes of coded index j at window quantiser q, held within [lo, hi].
float predicted(int32_t j, float q, float lo, float hi)
{
    const window_picture& p = win.at(j);
    const int t = std::clamp<int>(p.type, PICTURE_TYPE_I, PICTURE_TYPE_B);
    const float inv = 1.0f / q;
    float r = p.norm * inv;
    r = std::min(r, rc_state.type_inv_q_min[t]);
    r = std::max(r, rc_state.type_inv_q_max[t]);
    float b = p.overhead + p.var_bytes * r;
    if (b < lo)
        b = lo;
    if (b > hi)
        b = hi;
    return b;
}

float window_sum(int32_t from, int32_t end, float q, float lo, float hi)
{
    float sum = 0.0f;
    for (int32_t j = from; j < end; ++j)
        sum += predicted(j, q, lo, hi);
    return sum;
}

// Room for the next I picture in a pass that writes its stream (engine/ratecontrol/next_i_room.h):
// the buffer refills at the maximum rate and never above full. The soft room counts the pictures
// up to the next I picture at the window quantiser's predictions and the I picture at what the
// last I picture would take at its type's largest quantiser (bytes taken as inversely
// proportional to the quantiser); where the current picture at its own prediction leaves the I
// picture less, each P and B picture up to it gives up its share of the shortfall. The hard room
// counts those pictures as copies and the I picture at its coarsest. The soft room holds no I
// picture back for the next one; the hard room does, from the second I picture on (before, there
// is nothing to reckon the next one's bytes from). Only an I picture within the window is looked
// at: past it the pictures are not decided yet.
next_i_rooms keep_room_for_next_i(const rc_order& order, int32_t i, float q)
{
    const rc_mpva_block& m = rc_state.mpva;
    next_i_rooms rooms;
    if (!(m.last_i_bytes > 0.0f))
        return rooms;
    const float lo = m.min_picture_bytes, hi = m.max_picture_bytes;
    const rc_entry* current = order.entry(i);
    if (!current)
        return rooms;
    const double copy = rc_state.config.least.copy_bytes;
    next_i_walk predicted_walk(m.fullness, m.fill_field_bytes * current->fields_to_next_removal, m.vbv_size);
    next_i_walk least_walk = predicted_walk;
    int32_t sharing = 1;
    bool found = false;
    for (int32_t j = i + 1; j < win.base + win.count; ++j) {
        const rc_entry* e = order.entry(j);
        if (!e)
            return rooms;
        if (e->picture_type == PICTURE_TYPE_I) {
            found = true;
            break;
        }
        const double fill = m.fill_field_bytes * e->fields_to_next_removal;
        predicted_walk.pass(predicted(j, q, lo, hi), fill);
        least_walk.pass(copy, fill);
        ++sharing;
    }
    if (!found)
        return rooms;
    const double expected = double(m.last_i_bytes) * m.last_i_q / rc_state.type_q_max[PICTURE_TYPE_I];
    const float own = predicted(i, q, lo, hi);
    const double short_by = expected - predicted_walk.left(own);
    if (short_by > 0.0 && current->picture_type != PICTURE_TYPE_I)
        rooms.soft = float(own - short_by / sharing);
    rooms.hard = float(least_walk.room(next_i_least(expected)));
    return rooms;
}

}  // namespace

float quant_mpva(char*, const rc_order& order, int32_t, int64_t stream_bytes, int32_t* matrix_set)
{
    rc_mpva_block& m = rc_state.mpva;
    *matrix_set = 2;
    const int32_t i = order.current;
    const int32_t w = rc_state.window;
    const int32_t gop_start = rc_state.gop_start_index;
    const int32_t gop_end = rc_state.gop_end_index;
    const float q_min = rc_state.q_min, q_max = rc_state.q_max;
    const float lo = m.min_picture_bytes, hi = m.max_picture_bytes;

    // Step 1, window: it ends before a forced GOP start, and then reaches back into the GOP;
    // only decided pictures take part.
    int32_t e = i + std::min(rc_state.gop_pictures, w);
    int32_t a = i;
    for (int32_t j = i + 1; j < e; ++j) {
        const rc_entry* next = order.entry(j);
        if (!next) {
            e = j;
            break;
        }
        if (next->segment_break) {
            e = j;
            a = j - std::min(j - gop_start, w);
            break;
        }
    }
    const int32_t end = std::max(e, gop_end);
    rc_window_norm(order, gop_start, end, i);
    load(order, std::min(a, i), end);
    const float budget = m.mean_field_bytes * float(removal_field(order, a, e) - removal_field(order, a, a));

    // Step 2, bracket; step 3, bisection.
    float low = q_min, high = m.q_level;
    if (!(window_sum(a, e, m.q_level, lo, hi) < budget)) {
        low = m.q_level;
        high = q_max;
    }
    float q;
    do {
        q = (low + high) * 0.5f;
        if (window_sum(a, e, q, lo, hi) < budget)
            high = q;
        else
            low = q;
    } while (high - low >= 0.001f);
    m.q_level = q;

    // Step 4, the lowest quantiser with the same window prediction.
    float step = std::min(std::max(0.25f * q, 0.5f), 1.0f);
    const float s0 = window_sum(a, e, q, lo, hi);
    const float threshold = s0 + 1.0f;
    float s_cur = s0;
    while (step >= 0.001f) {
        const float c = std::max(q_min, q - step);
        if (c != q) {
            const float s_c = window_sum(a, e, c, lo, hi);
            if (s_c < threshold && s_c != s_cur) {
                q = c;
                s_cur = s_c;
                continue;
            }
        }
        step *= 0.5f;
    }

    // Step 5, the GOP budget.
    const float f = float(rc_state.gop_end_fields - rc_state.gop_start_fields);
    const float spent = float(stream_bytes - rc_state.gop_start_bytes);
    const float low_b = m.low_field_bytes * f - spent;
    const float high_b = float(m.high_field_bytes * f - spent);
    const int32_t g_end = std::max(gop_end, i);
    const float p1 = window_sum(i, g_end, q, lo, hi);
    const float p1c = p1 < low_b ? low_b : std::min(p1, high_b);
    float cap = p1c - 1.25f * float(g_end - i - 1) * lo;
    cap = std::max(std::min(cap, hi), lo);
    float p_cur = window_sum(i, g_end, q, lo, cap);
    const float target = p_cur < low_b ? low_b : std::min(p_cur, high_b);

    // Step 6, toward the GOP target.
    const float q_lo = std::min(std::max(q / 8.0f, q_min), q_max);
    const float q_hi = std::min(std::max(8.0f * q, q_min), q_max);
    while (q > q_lo && p_cur < target) {
        const float q_n = std::max(q - step, q_lo);
        const float p_n = window_sum(i, g_end, q_n, lo, cap);
        if (p_n == p_cur)
            break;
        q = q_n;
        p_cur = p_n;
    }
    if (q < q_hi) {
        while (p_cur > target) {
            const float q_n = std::min(q + step, q_hi);
            const float p_n = window_sum(i, g_end, q_n, lo, cap);
            if (p_n == p_cur)
                break;
            q = q_n;
            p_cur = p_n;
            if (q_n >= q_hi)
                break;
        }
    }

    // Step 7, the picture's quantiser.
    const quant_memory_record& s = *rc_state.cur_slot;
    const int t = std::clamp<int>(rc_state.cur_entry.picture_type, PICTURE_TYPE_I, PICTURE_TYPE_B);
    const float t_min = rc_state.type_q_min[t], t_max = rc_state.type_q_max[t];
    rc_state.min_bytes = 0.0f;
    rc_state.max_bytes = float(m.vbv_size);
    rc_state.keep_bytes = rc_state.room_bytes = rc_state.max_bytes;
    if (m.keeps_buffer) {
        rc_state.max_bytes = float(std::min(m.vbv_size, m.fullness - rc_buffer_margin));
        const next_i_rooms rooms = keep_room_for_next_i(order, i, q);
        rc_state.keep_bytes = std::min(rc_state.max_bytes, rooms.soft);
        rc_state.room_bytes = std::min(rc_state.max_bytes, rooms.hard);
    }
    float pq = std::min(std::max(q / s.norm, t_min), t_max);
    rc_state.q_model = pq;
    auto bytes_at = [&](float x) { return s.overhead + s.var_bytes * (1.0f / x); };
    rc_state.target_bytes = bytes_at(pq);
    if (rc_state.target_bytes < 0.8f * rc_state.min_bytes) {
        const float floor = std::max(pq - 4.0f, q_min + 0.01f);
        while (pq > floor) {
            pq -= 0.1f;
            rc_state.target_bytes = bytes_at(pq);
            rc_state.q_model = pq;
            if (!(rc_state.target_bytes < 0.8f * rc_state.min_bytes))
                break;
        }
        pq = std::min(std::max(pq, t_min), t_max);
    }
    // The quantiser rises for the next I picture's room, the hard one too (which an I picture has
    // without a soft one).
    const float room = std::min(rc_state.keep_bytes, rc_state.room_bytes);
    if (rc_state.target_bytes > room) {
        while (pq < q_max - 0.01f) {
            pq += 0.1f;
            rc_state.target_bytes = bytes_at(pq);
            rc_state.q_model = pq;
            if (rc_state.target_bytes <= room)
                break;
        }
        pq = std::min(std::max(pq, t_min), t_max);
    }
    rc_state.q_model = pq;
    const float result = m.ovf_bias + m.ovf_scale * (pq * 1.0125f);
    rc_state.frame_q = std::min(std::max(result, t_min), t_max);
    rc_state.frame_q_ceiling = t_max;
    return rc_state.frame_q;
}

int32_t vbv_check_mpva(char* errbuf, int32_t retry, const rc_entry& entry, const rc_picture& picture,
                       float mean_quant, int32_t bytes)
{
    rc_mpva_block& m = rc_state.mpva;
    if (rc_state.last_resort == 0)
        rc_model_update(entry, picture, bytes);
    const float b = float(bytes);
    // What the picture may take: in a pass that writes its stream, the buffer's fullness and the
    // room the next I picture needs, soft (keep_bytes: a coarser quantiser while there is one)
    // and hard (room_bytes: beyond the largest quantiser). A picture coded at its type's largest
    // quantiser comes out the same at every attempt: one above the hard room goes beyond the
    // quantiser at once.
    const float keep = std::min(rc_state.keep_bytes, rc_state.max_bytes);
    const float room = std::min(rc_state.room_bytes, rc_state.max_bytes);
    const bool at_ceiling = rc_state.frame_q >= rc_state.frame_q_ceiling;
    if (m.keeps_buffer && b > room && at_ceiling && rc_last_resort_next())
        return -1;
    if (retry < 3 && (b > room || (b > keep && !at_ceiling))) {
        m.ovf_scale *= 1.1f;
        m.ovf_bias += 0.1f;
        return -1;
    }
    if (retry < 1 && b > 2.0f * m.low_field_bytes && mean_quant > 3.0f &&
        (bytes > rc_nearest(rc_state.target_bytes * 1.5f) || bytes < rc_nearest(rc_state.target_bytes * 0.25f)))
        return -1;
    if (b > room && rc_last_resort_next())
        return -1;
    if (b > rc_state.max_bytes) {
        const uint32_t tc = picture.time_code;
        const double frame = 2.0 * m.avg_field_bytes;
        errbuf_set(errbuf,
                   "MPVA VBV ovf frame# %d (%02d:%02d:%02d:%02d) %s %d(%.1f) max %.2f(%.1f) rel %.2f %.2f qsv "
                   "%.2f->%.2f\n",
                   entry.coded_index, int(int8_t(tc >> 24)), int(int8_t(tc >> 16)), int(int8_t(tc >> 8)),
                   int(int8_t(tc)), picture_type_name(entry.picture_type), bytes, bytes / frame,
                   double(rc_state.max_bytes), rc_state.max_bytes / frame, double(b - rc_state.max_bytes),
                   double(b / rc_state.max_bytes), double(rc_state.q_model), double(mean_quant));
        rc_note_overflow(entry, bytes, rc_state.max_bytes);
        return -2;
    }
    m.ovf_scale = 1.0f;
    m.ovf_bias = 0.0f;
    rc_state.last_resort = 0;
    if (m.keeps_buffer) {
        m.fullness = std::min(m.fullness - bytes + m.fill_field_bytes * entry.fields_to_next_removal, m.vbv_size);
        if (entry.picture_type == PICTURE_TYPE_I) {
            m.last_i_bytes = b;
            m.last_i_q = rc_state.frame_q;
        }
    }
    return 0;
}

}  // namespace tam
