// The one-pass variable-bitrate frame quantiser (mode MPVA, the analysis pass of two-pass VBR)
// and its VBV check. One window quantiser Q, which every picture divides by its own norm, is
// searched so that the look-ahead window's predicted bytes meet the average rate; it is then
// corrected so that the current GOP stays between its lower and upper budgets, and turned into
// the picture's own quantiser, target and size limit. All sums are single precision.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/log.h"
#include "engine/ratecontrol/rc_state.h"
#include "engine/ratecontrol/rc_window.h"

namespace tam {

namespace {

// Kept free below the buffer's fullness, as the final passes keep it.
constexpr double buffer_margin = 256.0;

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

// Room for the next I picture in a pass that writes its stream. The buffer refills at the
// maximum rate and never above full; the pictures up to the next I picture, at the window
// quantiser's predictions, must leave it what the last I picture would take at its type's
// largest quantiser (bytes taken as inversely proportional to the quantiser). Where they do
// not, the P and B pictures up to it each give up their share of the shortfall: the result is
// what the current picture may take, or no limit. An I picture is not held back for the next
// one, and only an I picture within the window is looked at: past it the pictures are not
// decided yet.
float keep_room_for_next_i(const rc_order& order, int32_t i, float q)
{
    const rc_mpva_block& m = rc_state.mpva;
    constexpr float no_limit = std::numeric_limits<float>::max();
    if (!(m.last_i_bytes > 0.0f) || win.at(i).type == PICTURE_TYPE_I)
        return no_limit;
    const float lo = m.min_picture_bytes, hi = m.max_picture_bytes;
    double fullness = m.fullness;
    int32_t sharing = 0;
    int32_t next_i = -1;
    for (int32_t j = i; j < win.base + win.count; ++j) {
        const rc_entry* e = order.entry(j);
        if (!e)
            return no_limit;
        if (e->picture_type == PICTURE_TYPE_I) {
            next_i = j;
            break;
        }
        fullness = std::min(fullness - predicted(j, q, lo, hi) + m.fill_field_bytes * e->fields, m.vbv_size);
        ++sharing;
    }
    if (next_i < 0)
        return no_limit;
    const double needed =
        double(m.last_i_bytes) * m.last_i_q / rc_state.type_q_max[PICTURE_TYPE_I] + buffer_margin;
    const double short_by = needed - fullness;
    if (short_by <= 0.0)
        return no_limit;
    return float(predicted(i, q, lo, hi) - short_by / sharing);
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
    const float budget = m.mean_field_bytes * float(field_position(order, a, e) - field_position(order, a, a));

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
    rc_state.keep_bytes = rc_state.max_bytes;
    if (m.keeps_buffer) {
        rc_state.max_bytes = float(std::min(m.vbv_size, m.fullness - buffer_margin));
        rc_state.keep_bytes = std::min(rc_state.max_bytes, keep_room_for_next_i(order, i, q));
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
    if (rc_state.target_bytes > rc_state.keep_bytes) {
        while (pq < q_max - 0.01f) {
            pq += 0.1f;
            rc_state.target_bytes = bytes_at(pq);
            rc_state.q_model = pq;
            if (rc_state.target_bytes <= rc_state.keep_bytes)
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
    // room the next I picture needs (keep_bytes). A picture coded at its type's largest
    // quantiser comes out the same at every attempt: one above that goes beyond the quantiser at
    // once.
    const float limit = std::min(rc_state.keep_bytes, rc_state.max_bytes);
    if (m.keeps_buffer && b > limit && rc_state.frame_q >= rc_state.frame_q_ceiling && rc_last_resort_next())
        return -1;
    if (retry < 3 && b > limit) {
        m.ovf_scale *= 1.1f;
        m.ovf_bias += 0.1f;
        return -1;
    }
    if (retry < 1 && b > 2.0f * m.low_field_bytes && mean_quant > 3.0f &&
        (bytes > rc_nearest(rc_state.target_bytes * 1.5f) || bytes < rc_nearest(rc_state.target_bytes * 0.25f)))
        return -1;
    if (b > limit && rc_last_resort_next())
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
        return -2;
    }
    m.ovf_scale = 1.0f;
    m.ovf_bias = 0.0f;
    rc_state.last_resort = 0;
    if (m.keeps_buffer) {
        m.fullness = std::min(m.fullness - bytes + m.fill_field_bytes * entry.fields, m.vbv_size);
        if (entry.picture_type == PICTURE_TYPE_I) {
            m.last_i_bytes = b;
            m.last_i_q = rc_state.frame_q;
        }
    }
    return 0;
}

}  // namespace tam
