// Quality-scale rate control (mode OPV): every picture is planned at a nominal scale from the
// quality setting, and the scale moves only as far as the look-ahead window's bytes must stay
// between a minimum and a maximum rate and the VBV buffer, refilled at the maximum rate, must
// not run dry.
#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/ratecontrol/rc_state.h"
#include "engine/ratecontrol/rc_window.h"

namespace tam {

namespace {

// Shared between quant_opv, which fills it for the current picture, and predicted, which reads it;
// sum_at and excess are meaningful only after that fill.
look_ahead_window win;

float clamp_to(float x, float lo, float hi)
{
    return std::max(std::min(x, hi), lo);
}

// Predicted bytes of coded index k at scale x, held within the picture size bounds.
float predicted(int32_t k, float x)
{
    const rc_opv_block& o = rc_state.opv;
    const window_picture& p = win.at(k);
    // The type is held to the I..B range so that it can index the per-type inverse-quantiser
    // tables.
    const int t = std::clamp<int>(p.type, PICTURE_TYPE_I, PICTURE_TYPE_B);
    // r is an inverse quantiser, kept between 1/q_max and 1/q_min. With norm 1, x 0.5 and q_min 2,
    // r is 2 and is cut to 0.5.
    float r = p.norm / x;
    r = std::min(r, rc_state.type_inv_q_min[t]);
    r = std::max(r, rc_state.type_inv_q_max[t]);
    return clamp_to(p.overhead + p.var_bytes * r, o.min_picture_bytes, o.max_picture_bytes);
}

// Each picture's prediction falls or holds as x grows, so this sum does too, which the bisection
// in quant_opv relies on. An empty range gives 0.
float sum_at(int32_t from, int32_t end, float x)
{
    float sum = 0.0f;
    for (int32_t k = from; k < end; ++k)
        sum += predicted(k, x);
    return sum;
}

// Bytes above the buffer's cap c over [from, end).
float excess(int32_t from, int32_t end, float x, float c)
{
    // Only the part of each picture above c counts, so a small picture does not offset a large
    // one.
    float sum = 0.0f;
    for (int32_t k = from; k < end; ++k) {
        const float over = predicted(k, x) - c;
        if (over > 0.0f)
            sum += over;
    }
    return sum;
}

}  // namespace

// Returns the current picture's quantiser and sets matrix_set to 2. It finds a window scale x that
// puts the window's predicted bytes into the rate band, nudges x toward the GOP band, raises x
// while pictures would exceed the buffer cap, then turns x into the picture's quantiser.
float quant_opv(char*, const rc_order& order, int32_t, int64_t stream_bytes, int32_t* matrix_set)
{
    rc_opv_block& o = rc_state.opv;
    *matrix_set = 2;
    const int32_t i = order.current;
    const int32_t w = rc_state.window;
    const int32_t gop_start = rc_state.gop_start_index;
    const int32_t gop_end = std::max(rc_state.gop_end_index, i);
    const float q_min = rc_state.q_min, q_max = rc_state.q_max;

    // Window [s, e) over decided pictures: it ends before a forced GOP start and then reaches
    // back into the GOP.
    int32_t e = i + std::min(rc_state.gop_pictures, w);
    // The window ends at the first undecided picture. At a segment break it ends there and reaches
    // back up to w pictures, but not before the GOP start. For example, i 10, gop_start 6, w 8 and
    // a break at 12 give s 6 and e 12.
    int32_t s = i;
    for (int32_t j = i + 1; j < e; ++j) {
        const rc_entry* next = order.entry(j);
        if (!next) {
            e = j;
            break;
        }
        if (next->segment_break) {
            e = j;
            s = e - std::min(e - gop_start, w);
            break;
        }
    }
    // Normalisation and the window copy must cover both the look-ahead and the rest of the GOP,
    // since both are summed below.
    const int32_t end = std::max(e, gop_end);
    rc_window_norm(order, gop_start, end, i);
    win.base = std::min(s, i);
    win.count = std::min(end - win.base, look_ahead_window::room);
    for (int32_t k = 0; k < win.count; ++k) {
        const int32_t j = win.base + k;
        const quant_memory_record& r = quant_memory[j % quant_memory_size];
        const rc_entry* en = order.entry(j);
        // A decided entry's type takes precedence over the one kept in the record.
        win.pic[k] = {r.norm, r.var_bytes, r.overhead, en ? en->picture_type : r.picture_type};
    }

    // The window's rate band and the scale that meets it.
    const float fw = float(removal_field(order, s, e) - removal_field(order, s, s));
    // s0 is the window at the nominal scale, and t is s0 held within the band. For example, a band
    // of [300000, 600000] and s0 700000 give t 600000, so x is searched above q_start.
    const float s0 = sum_at(s, e, o.q_start);
    float t = s0;
    if (t < o.low_field_bytes * fw)
        t = o.low_field_bytes * fw;
    if (t > o.high_field_bytes * fw)
        t = o.high_field_bytes * fw;
    float a = q_min, b = o.q_start;
    if (t <= s0) {
        a = o.q_start;
        b = q_max;
    }
    float x;
    // A sum below t means x is too large, so b drops to x. The search stops once the interval is
    // narrower than 0.001.
    do {
        x = (a + b) * 0.5f;
        if (sum_at(s, e, x) < t)
            b = x;
        else
            a = x;
    } while (b - a >= 0.001f);

    // The GOP band: an eighth of the way into it.
    const float spent = float(stream_bytes - rc_state.gop_start_bytes);
    const float fg = float(rc_state.gop_end_fields - rc_state.gop_start_fields);
    const float g_min = o.low_field_bytes * fg - spent;
    const float g_max = o.high_field_bytes * fg - spent;
    float sg = sum_at(i, gop_end, x);
    float tg = sg;
    if (tg < g_min)
        tg = g_min;
    if (tg > g_max)
        tg = g_max;
    // The goal moves only an eighth of the way toward the band. With sg 800000 and tg 600000 it is
    // 775000.
    const float goal = sg + (tg - sg) * 0.125f;
    float x_lo = clamp_to(x / 8.0f, q_min, q_max);
    const float x_hi = clamp_to(8.0f * x, q_min, q_max);
    x_lo = std::min(x_lo, x_hi);
    // The steps run from max(1% of x, 0.1) and halve down to 0.001; for x 4 that is 0.1 down to
    // about 0.0016. A step that leaves the sum unchanged, because the clamps hold every picture,
    // ends that direction.
    for (float d = std::max(0.01f * x, 0.1f); d >= 0.001f; d *= 0.5f) {
        if (x > x_lo) {
            while (sg < goal) {
                const float x1 = std::max(x_lo, x - d);
                const float s1 = sum_at(i, gop_end, x1);
                if (s1 == sg)
                    break;
                x = x1;
                sg = s1;
                if (x1 <= x_lo)
                    break;
            }
        }
        if (x < x_hi) {
            while (sg > goal) {
                const float x1 = std::min(x_hi, x + d);
                const float s1 = sum_at(i, gop_end, x1);
                if (s1 == sg)
                    break;
                x = x1;
                sg = s1;
                if (x1 >= x_hi)
                    break;
            }
        }
    }

    // The buffer's cap over the window.
    const float c = clamp_to(0.98039216f * float(o.fullness) - 256.0f, o.min_picture_bytes, o.max_picture_bytes);
    float ex = excess(i, e, x, c);
    // Each round lets x rise by at most 10% of its value. There are at most 16 rounds, and they
    // stop early once x can no longer rise or a step changes nothing.
    for (int iteration = 0; iteration < 16 && ex > 0.0f; ++iteration) {
        const float limit = clamp_to(1.1f * x, q_min, q_max);
        const float d = std::max(0.01f * x, 0.05f);
        bool moved = false;
        while (ex > 0.0f && x < limit) {
            const float x1 = std::min(x + d, limit);
            const float ex1 = excess(i, e, x1, c);
            if (ex1 == ex) {
                ex = excess(i, e, x, c);
                break;
            }
            x = x1;
            ex = ex1;
            moved = true;
        }
        if (!moved)
            break;
    }

    // The picture's quantiser.
    rc_state.min_bytes = 0.0f;
    // A picture may never take more than the buffer now holds.
    rc_state.max_bytes = float(o.fullness);
    const quant_memory_record& cur = *rc_state.cur_slot;
    const int tt = std::clamp<int>(rc_state.cur_entry.picture_type, PICTURE_TYPE_I, PICTURE_TYPE_B);
    const float t_min = rc_state.type_q_min[tt], t_max = rc_state.type_q_max[tt];
    // A busier picture has a smaller norm and so a larger quantiser. For example, x 8 and norm 2
    // give q 4.
    float q = clamp_to(x / cur.norm, t_min, t_max);
    rc_state.target_bytes = cur.overhead + cur.var_bytes / q;
    const float limit = clamp_to(0.98039216f * rc_state.max_bytes, o.min_picture_bytes, o.max_picture_bytes);
    if (rc_state.target_bytes > limit) {
        // A buffer too empty for even the picture's overhead takes the type's largest
        // quantiser.
        if (limit - cur.overhead > 0.0f)
            q = clamp_to(cur.var_bytes / (limit - cur.overhead), t_min, t_max);
        else
            q = t_max;
        // q is solved so that the overhead plus var_bytes / q meets the limit, then recomputed
        // from the clamped target.
        rc_state.target_bytes =
            clamp_to(cur.overhead + cur.var_bytes / q, rc_state.min_bytes, rc_state.max_bytes);
        const float room_bytes = rc_state.target_bytes - cur.overhead;
        q = room_bytes > 0.0f ? cur.var_bytes / room_bytes : t_max;
    }
    rc_state.q_model = clamp_to(q, t_min, t_max);
    return rc_state.q_model;
}

int32_t vbv_check_opv(char* errbuf, int32_t retry, const rc_entry& entry, const rc_picture& picture, float q,
                      int32_t bytes)
{
    rc_opv_block& o = rc_state.opv;
    // p is the previous picture's quantiser; this picture's quantiser is stored before any check,
    // even on a retry.
    const float p = o.prev_q;
    o.prev_q = q;
    bool clamped = false;
    if (rc_state.last_resort == 0)
        rc_model_update(entry, picture, bytes, &clamped);
    const float b = float(bytes);
    auto message = [&] {
        const uint32_t tc = picture.time_code;
        errbuf_set(errbuf, "OPV VBV ovf frame# %d (%02d:%02d:%02d:%02d) %s %d max %.2f rel %.2f %.2f qsv %.2f->%.2f",
                   entry.coded_index, int(int8_t(tc >> 24)), int(int8_t(tc >> 16)), int(int8_t(tc >> 8)),
                   int(int8_t(tc)), picture_type_name(entry.picture_type), bytes, double(rc_state.max_bytes),
                   double(b - rc_state.max_bytes), double(b / rc_state.max_bytes), double(rc_state.q_model),
                   double(q));
    };
    // During the first five tries, an overflow asks for a retry rather than a last-resort step.
    if (retry < 5 && b > rc_state.max_bytes) {
        message();
        return -1;
    }
    // During the first three tries, a size that misses the target by more than twice it (I) or
    // four times it (others) asks for a retry when q moved over 0.2 from p. For example, a P
    // picture with target 10000 and 60000 bytes misses by 50000, which exceeds 40000.
    if (retry < 3) {
        const float factor = entry.picture_type == PICTURE_TYPE_I ? 2.0f : 4.0f;
        if (b > o.min_picture_bytes && !clamped && std::fabs(q - p) > 0.2f &&
            std::fabs(double(bytes - rc_nearest(rc_state.target_bytes))) > factor * rc_state.target_bytes)
            return -1;
    }
    if (b <= rc_state.max_bytes) {
        if (rc_state.gop_end_open)
            o.prev_q = -1.0f;
        // The buffer drains by the picture and refills at the maximum rate up to its size. For
        // example, 200000 − 50000 + 2 × 6000 gives 162000.
        o.fullness = std::min(double(o.vbv_bytes), o.fullness - b + entry.fields_to_next_removal * o.max_field_bytes);
        rc_state.last_resort = 0;
        return 0;
    }
    // Past the retries, each remaining last-resort step buys one more try; when none remain, the
    // overflow is recorded and −2 is returned.
    if (rc_last_resort_next())
        return -1;
    message();
    rc_note_overflow(entry, bytes, rc_state.max_bytes);
    return -2;
}

}  // namespace tam
