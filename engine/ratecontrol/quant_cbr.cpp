// The constant-bitrate frame quantiser. Every picture of a look-ahead window has a predicted
// size that falls with a common scale X; X is searched so that the window's predicted bytes
// match what the constant rate delivers, then corrected against the byte budget of the rest of
// the GOP and against a simulation of the VBV buffer over the next pictures, and finally turned
// into the picture's own quantiser. All sums are single precision.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/ratecontrol/next_i_room.h"
#include "engine/ratecontrol/rc_state.h"
#include "engine/ratecontrol/rc_window.h"

namespace tam {

namespace {

// What the sums read of each coded index of the window, copied once per call.
struct cbr_picture {
    float norm, var_bytes, overhead;
    int32_t type, fields_to_next_removal, removal_field;
    bool segment_break;
};

// Coded indices from base on; the window and the GOP reach at most W pictures either side.
constexpr int window_room = 2 * 18 + 4;

struct cbr_window {
    int32_t base;
    int32_t count;  // decided entries from base on
    cbr_picture pic[window_room];
    int32_t end_field;  // removal time of the first index after the decided ones

    const cbr_picture& at(int32_t k) const { return window_slot(pic, base, count, k); }
    int32_t removal_field(int32_t k) const { return k - base < count ? at(k).removal_field : end_field; }
};

cbr_window win;

// Reads the entries from base on while they are decided, at most up to `last`.
void snapshot(const rc_order& order, int32_t base, int32_t last)
{
    win.base = base;
    win.count = 0;
    win.end_field = 0;
    for (int32_t k = base; k <= last && win.count < window_room; ++k) {
        const rc_entry* decided = order.entry(k);
        if (!decided)
            break;
        const rc_entry& e = *decided;
        cbr_picture& w = win.pic[win.count++];
        w.type = e.picture_type;
        w.fields_to_next_removal = e.fields_to_next_removal;
        w.removal_field = e.removal_field;
        w.segment_break = e.segment_break != 0;
        win.end_field = std::max(win.end_field, e.removal_field + e.fields_to_next_removal);
    }
    // A decided last entry gives the window end its own removal time.
    if (win.count > 0 && base + win.count - 1 == last)
        win.end_field = win.at(last).removal_field;
}

// Model data after rc_window_norm.
void load_model(int32_t from, int32_t end)
{
    for (int32_t k = from; k < end; ++k) {
        const quant_memory_record& s = quant_memory[k % quant_memory_size];
        cbr_picture& w = win.pic[k - win.base];
        w.norm = s.norm;
        w.var_bytes = s.var_bytes;
        w.overhead = s.overhead;
    }
}

float clamp_to(float x, float lo, float hi)
{
    return std::max(std::min(x, hi), lo);
}

// Predicted bytes of coded index k at scale X.
float predicted(int32_t k, float x)
{
    const cbr_picture& w = win.at(k);
    float r = w.norm / x;
    r = std::min(r, rc_state.type_inv_q_min[w.type]);
    r = std::max(r, rc_state.type_inv_q_max[w.type]);
    return w.overhead + w.var_bytes * r;
}

float sum_predicted(int32_t from, int32_t end, float x, float upper)
{
    const float lo = rc_state.cbr.min_picture_bytes;
    float sum = 0.0f;
    for (int32_t k = from; k < end; ++k)
        sum += clamp_to(predicted(k, x), lo, upper);
    return sum;
}

struct vbv_sums {
    float planned;    // V: the bytes the simulation plans
    float excess;     // Ex: predicted bytes above the ceilings
    float shortfall;  // Sh: planned bytes the floors had to add
};

// A planned picture takes at most the buffer's fullness less the margin, over 1.0375: the factor
// in single precision.
constexpr double ceiling_share = double(float(1.0 / 1.0375));

// The VBV simulation from the current picture (stream byte count b at its start) over
// [from, end).
vbv_sums simulate(int32_t from, int32_t end, float x, float upper, int64_t b)
{
    const rc_cbr_block& c = rc_state.cbr;
    vbv_sums out{0.0f, 0.0f, 0.0f};
    for (int32_t k = from; k < end; ++k) {
        const cbr_picture& w = win.at(k);
        const double f = c.start_fullness + double(w.removal_field) * c.field_bytes - (double(b) + out.planned);
        float ceiling = clamp_to(float((f - rc_buffer_margin) * ceiling_share), c.min_picture_bytes, upper);
        float floor =
            clamp_to(float(f + w.fields_to_next_removal * c.field_bytes - c.vbv_bytes + rc_buffer_margin), c.min_picture_bytes, upper);
        floor = std::min(floor, ceiling);
        const float p = predicted(k, x);
        const float capped = std::min(p, ceiling);
        const float v = std::max(floor, capped);
        if (p > ceiling)
            out.excess += p - ceiling;
        if (capped < floor)
            out.shortfall += floor - capped;
        out.planned += v;
    }
    return out;
}

float start_step(float x)
{
    return clamp_to(x * 0.25f, 0.5f, 1.0f);
}

// What the current GOP's I picture takes at a scale: its model once it is coded (the current
// picture itself before that), at its own quantiser bounds.
struct i_picture_model {
    float norm = 0.0f, var_bytes = 0.0f, overhead = 0.0f;
    float bytes_at(float x) const
    {
        float r = norm / x;
        r = std::min(r, rc_state.type_inv_q_min[PICTURE_TYPE_I]);
        r = std::max(r, rc_state.type_inv_q_max[PICTURE_TYPE_I]);
        return overhead + var_bytes * r;
    }
};

// What the model expects an I picture to take at the largest quantiser.
float i_bytes_at_coarsest(float overhead, float var_bytes)
{
    return overhead + var_bytes * rc_state.type_inv_q_max[PICTURE_TYPE_I];
}

i_picture_model gop_i_picture(const rc_order& order, int32_t i)
{
    const int32_t g = rc_state.gop_start_index;
    const quant_memory_record& s = quant_memory[g % quant_memory_size];
    i_picture_model m;
    m.norm = s.norm;
    m.var_bytes = s.var_bytes;
    m.overhead = s.overhead;
    const rc_entry* e = order.entry(g);
    const rc_picture* p = order.picture(g);
    if (g < i && s.coded_index == g && e && p && e->picture_type == PICTURE_TYPE_I) {
        const int32_t n = rc_size_basis(PICTURE_TYPE_I, *p);
        m.var_bytes = s.model.coef[e->ratio_row][rc_sub_class(PICTURE_TYPE_I, n)] * float(n);
    }
    if (!e || e->picture_type != PICTURE_TYPE_I)
        m.var_bytes = 0.0f;
    return m;
}

// The coded indices one call works on: the current picture i, the fit window [s, e), and the
// rest of the current GOP [i, g_end), each within the decided entries of the snapshot. gop_end
// is the next GOP's start as the picture's context found it, which in a GOP longer than the
// look-ahead lies behind the later pictures of the GOP.
struct cbr_ranges {
    int32_t i, s, e, g_end, gop_end;
};

// Fit window [s, e), only over decided entries: it ends before the next forced GOP start and
// then reaches back into the current GOP. The window's model data are refreshed and copied in.
cbr_ranges choose_window(const rc_order& order, bool fix_vbv_delay)
{
    const int32_t i = order.current;
    const int32_t w = rc_state.window;
    const int32_t gop_start = rc_state.gop_start_index;
    const int32_t gop_end = rc_state.gop_end_index;
    int32_t s, e;
    if (!fix_vbv_delay) {
        e = i + std::min(rc_state.gop_pictures, w);
        snapshot(order, std::max(gop_start, i - w), std::max(e, gop_end));
        const int32_t decided_end = win.base + win.count;
        s = i;
        for (int32_t k = i + 1; k < e; ++k) {
            if (k >= decided_end || win.at(k).segment_break) {
                e = k;
                if (k < decided_end)
                    s = k - std::min(k - gop_start, w);
                break;
            }
        }
    } else {
        // The window is the GOP, at most W pictures back from its end; past a GOP end the
        // context found (a GOP longer than the look-ahead), the W pictures up to this one.
        e = std::max(gop_end, i + 1);
        s = e - std::min(e - gop_start, w);
        snapshot(order, s, e);
    }
    // The GOP's remaining pictures and the window both lie within the snapshot.
    const int32_t decided_end = win.base + win.count;
    e = std::min(e, decided_end);
    const int32_t g_end = std::min(gop_end, decided_end);

    // Model data: of the pictures from i on, norms of the whole GOP so far.
    rc_window_norm(order, gop_start, std::max(e, g_end), i);
    load_model(win.base, std::max(e, g_end));
    return {i, s, e, g_end, gop_end};
}

// Window fit: the scale whose predicted bytes fill the window, by bisection from the previous
// picture's scale, which it replaces.
float fit_window(const cbr_ranges& r)
{
    rc_cbr_block& c = rc_state.cbr;
    const float target = c.level_high * float(win.removal_field(r.e) - win.removal_field(r.s));
    const float max_pb = c.max_picture_bytes;
    float lo = rc_state.q_min, hi = c.q_level;
    if (sum_predicted(r.s, r.e, c.q_level, max_pb) >= target) {
        lo = c.q_level;
        hi = rc_state.q_max;
    }
    float x;
    do {
        x = (lo + hi) * 0.5f;
        if (sum_predicted(r.s, r.e, x, max_pb) < target)
            hi = x;
        else
            lo = x;
    } while (hi - lo >= 0.001f);
    c.q_level = x;
    return x;
}

// Finest scale: the smallest that keeps the window's size; *step becomes the step the search
// ended with, which the GOP budget moves by.
float finest_scale(const cbr_ranges& r, float x, float* step)
{
    const float max_pb = rc_state.cbr.max_picture_bytes;
    const float s0 = sum_predicted(r.s, r.e, x, max_pb);
    float d = start_step(x);
    float sp = s0;
    while (d >= 0.001f) {
        const float x1 = std::max(rc_state.q_min, x - d);
        if (x1 != x) {
            const float s1 = sum_predicted(r.s, r.e, x1, max_pb);
            if (s1 < s0 + 1.0f && s1 != sp) {
                x = x1;
                sp = s1;
                continue;
            }
        }
        d *= 0.5f;
    }
    *step = d;
    return x;
}

// What the rest of the GOP may take: between the low and the nominal level over the GOP's
// fields, less what the GOP has spent; a picture's cap keeps the smallest pictures' bytes for
// the GOP's later pictures.
struct gop_budget {
    float lo, hi, reserve;
    bool fix_vbv_delay;

    gop_budget(const cbr_ranges& r, int64_t b, bool fix) : fix_vbv_delay(fix)
    {
        const rc_cbr_block& c = rc_state.cbr;
        const float spent = float(b - rc_state.gop_start_bytes);
        const float gop_fields = float(rc_state.gop_end_fields - rc_state.gop_start_fields);
        lo = c.level_low * gop_fields - spent;
        hi = c.level_nominal * gop_fields - spent;
        reserve = float(r.g_end - r.i - 1) * c.min_picture_bytes * 1.025f;
    }
    float clamp(float v) const { return v < lo ? lo : (v > hi ? hi : v); }
    float cap_of(float budget) const
    {
        const rc_cbr_block& c = rc_state.cbr;
        if (fix_vbv_delay)
            budget -= 100.0f;
        return std::max(std::min(budget - reserve, c.max_picture_bytes), c.min_picture_bytes);
    }
};

// GOP budget: from the finest scale, one pass of steps of `step` towards the budget of the
// GOP's predicted bytes, within half and twice the scale.
float fit_gop_budget(const cbr_ranges& r, const gop_budget& g, float x, float step)
{
    const float q_min = rc_state.q_min, q_max = rc_state.q_max;
    const float u_g = g.cap_of(g.clamp(sum_predicted(r.i, r.g_end, x, rc_state.cbr.max_picture_bytes)));
    float sum = sum_predicted(r.i, r.g_end, x, u_g);
    const float b_t = g.clamp(sum);
    float x_lo = clamp_to(x / 2.0f, q_min, q_max);
    const float x_hi = clamp_to(2.0f * x, q_min, q_max);
    x_lo = std::min(x_lo, x_hi);
    while (x > x_lo && sum < b_t) {
        const float x1 = std::max(x_lo, x - step);
        const float s1 = sum_predicted(r.i, r.g_end, x1, u_g);
        if (s1 == sum)
            break;
        x = x1;
        sum = s1;
    }
    if (x < x_hi) {
        while (sum > b_t) {
            const float x1 = std::min(x_hi, x + step);
            const float s1 = sum_predicted(r.i, r.g_end, x1, u_g);
            if (s1 == sum)
                break;
            x = x1;
            sum = s1;
            if (x1 >= x_hi)
                break;
        }
    }
    return x;
}

// Buffer budget: the GOP budget as the VBV simulation plans it, approached from the side the
// simulated sum is on, within an eighth and eight times the scale.
float fit_buffer_budget(const cbr_ranges& r, const gop_budget& g, float x, int64_t b)
{
    const float q_min = rc_state.q_min, q_max = rc_state.q_max;
    const float u_v = g.cap_of(g.clamp(simulate(r.i, r.g_end, x, rc_state.cbr.max_picture_bytes, b).planned));
    float sum = simulate(r.i, r.g_end, x, u_v, b).planned;
    const float b3 = g.clamp(sum);
    float x_lo = clamp_to(x / 8.0f, q_min, q_max);
    const float x_hi = clamp_to(8.0f * x, q_min, q_max);
    x_lo = std::min(x_lo, x_hi);
    // Lowering the scale raises the sum: step towards b3 from the side the sum is on, halving
    // the step whenever a move would cross b3 or change nothing.
    for (const bool lower : {true, false}) {
        if (lower ? !(sum < b3) : !(sum > b3))
            continue;
        for (float d = start_step(x); d >= 0.001f;) {
            const float x1 = lower ? std::max(x_lo, x - d) : std::min(x_hi, x + d);
            if (x1 != x) {
                const float s1 = simulate(r.i, r.g_end, x1, u_v, b).planned;
                if ((lower ? s1 < b3 : s1 > b3) && s1 != sum) {
                    x = x1;
                    sum = s1;
                    continue;
                }
            }
            d *= 0.5f;
        }
    }
    return x;
}

// Ceilings against floors: balance what the fit window's ceilings cut off against what its
// floors add: raise the scale while the excess leads, lower it while the shortfall does.
float balance_ceilings_and_floors(const cbr_ranges& r, float x, int64_t b)
{
    const float max_pb = rc_state.cbr.max_picture_bytes;
    vbv_sums v = simulate(r.i, r.e, x, max_pb, b);
    for (int iteration = 0; iteration < 16; ++iteration) {
        const bool raise = v.shortfall <= v.excess;
        if (raise && v.excess <= 0.0f)
            break;
        auto watched = [raise](const vbv_sums& sums) { return raise ? sums.excess : sums.shortfall; };
        const float step = std::max(0.01f * x, 0.05f);
        const float limit = clamp_to(raise ? 1.1f * x : x / 1.1f, rc_state.q_min, rc_state.q_max);
        while (raise ? x < limit : x > limit) {
            const float x1 = raise ? std::min(x + step, limit) : std::max(x - step, limit);
            const vbv_sums v1 = simulate(r.i, r.e, x1, max_pb, b);
            if (watched(v1) == watched(v))
                break;
            x = x1;
            v = v1;
            if (watched(v) <= 0.0f)
                break;
        }
    }
    return x;
}

// The hard room for the next I picture (engine/ratecontrol/next_i_room.h): the pictures up to it
// as copies, the I picture at what the model expects of it at the largest quantiser. The next I
// picture is the GOP end the picture's context found where that is one; where the look-ahead has
// not decided that entry yet (early in a GOP) but it ends an I-picture period, the next I picture
// comes there at the latest, as the decided pictures' removals end at the earliest, and its
// bytes are reckoned from this GOP's I picture. A GOP end at the end of a look-ahead shorter than
// the I-picture period is no I picture, and holds nothing. Beyond the I picture the buffer keeps
// what a short period after it may lose (short_period_loss).
float hard_room(const rc_order& order, const cbr_ranges& r, int64_t b, const i_picture_model& proxy)
{
    const rc_cbr_block& c = rc_state.cbr;
    const int32_t end = rc_state.gop_end_index;
    if (end <= r.i)
        return std::numeric_limits<float>::max();
    const rc_entry* next = order.entry(end);
    const bool period_end = !next && end == rc_state.gop_start_index + rc_state.gop_pictures;
    if (!(next && next->picture_type == PICTURE_TYPE_I) && !period_end)
        return std::numeric_limits<float>::max();
    // The buffer fills at the rate without a stop: what arrives up to the I picture's removal.
    const double fullness = c.start_fullness + double(rc_state.cur_field_position) * c.field_bytes - double(b);
    const double arriving = double(rc_state.gop_end_fields - rc_state.cur_field_position) * c.field_bytes;
    next_i_walk least(fullness, arriving, next_i_walk::unbounded);
    for (int32_t k = r.i + 1; k < end; ++k)
        least.pass(rc_state.config.least.copy_bytes, 0.0);
    const float coarsest = end < r.e ? i_bytes_at_coarsest(win.at(end).overhead, win.at(end).var_bytes)
                                     : i_bytes_at_coarsest(proxy.overhead, proxy.var_bytes);
    const double need = next_i_least(coarsest);
    // A picture's worth of the rate: two fields (a repeated field brings more).
    least.pass(short_period_loss(need, 2.0 * c.field_bytes), 0.0);
    return float(least.room(need));
}

// Room for the next I picture (engine/ratecontrol/next_i_room.h). The buffer at the next I
// picture keeps what that picture takes at the same scale: its own prediction when the fit
// window reaches it, else that of this GOP's I picture. A fit window that ends with the GOP (a
// closed GOP or a scene cut follows, or the window is the GOP) never sees the next I picture,
// and a stream whose GOPs each come out a little above their budget would drain the buffer GOP
// by GOP until an I picture fits at no quantiser. The scale rises, never falls, until the rest
// of the GOP leaves that room; where even the largest quantiser does not, the GOP's P and B
// pictures make up the difference, each its share: the soft room, which holds no I picture back
// and looks only at a GOP end within the snapshot (a GOP longer than the look-ahead has no next
// I picture in sight). The hard room holds an I picture too, which at the least rates would
// otherwise take what the next one needs.
next_i_rooms keep_room_for_next_i(const rc_order& order, const cbr_ranges& r, int64_t b, float* x)
{
    const rc_cbr_block& c = rc_state.cbr;
    const float max_pb = c.max_picture_bytes;
    next_i_rooms rooms;
    const i_picture_model proxy = gop_i_picture(order, r.i);
    rooms.hard = hard_room(order, r, b, proxy);
    if (r.g_end != r.gop_end || r.i >= r.gop_end)
        return rooms;
    const double arriving =
        c.start_fullness + double(rc_state.gop_end_fields) * c.field_bytes - double(b) - rc_buffer_margin;
    auto next_i = [&](float scale) { return r.gop_end < r.e ? predicted(r.gop_end, scale) : proxy.bytes_at(scale); };
    auto short_of = [&](float scale) {
        return double(simulate(r.i, r.g_end, scale, max_pb, b).planned) + next_i(scale) - arriving;
    };
    double short_by = short_of(*x);
    if (short_by > 0.0) {
        float lo = *x, hi = rc_state.q_max;
        if (short_of(hi) > 0.0) {
            *x = hi;
        } else {
            while (hi - lo >= 0.001f) {
                const float m = (lo + hi) * 0.5f;
                if (short_of(m) > 0.0)
                    lo = m;
                else
                    hi = m;
            }
            *x = hi;
        }
        short_by = short_of(*x);
    }
    if (short_by > 0.0 && win.at(r.i).type != PICTURE_TYPE_I) {
        int32_t sharing = 0;
        for (int32_t k = r.i; k < r.g_end; ++k)
            sharing += win.at(k).type != PICTURE_TYPE_I ? 1 : 0;
        rooms.soft = float(simulate(r.i, r.i + 1, *x, max_pb, b).planned - short_by / sharing);
    }
    return rooms;
}

// Picture limits: the current picture's own VBV limits, for the check.
void set_picture_limits(int32_t i, int64_t b, const next_i_rooms& rooms)
{
    const rc_cbr_block& c = rc_state.cbr;
    const cbr_picture& cur = win.at(i);
    const double f_i = c.start_fullness + double(cur.removal_field) * c.field_bytes - double(b);
    rc_state.max_bytes = float(f_i - rc_buffer_margin);
    rc_state.min_bytes =
        std::min(float(f_i + cur.fields_to_next_removal * c.field_bytes - c.vbv_bytes + rc_buffer_margin), rc_state.max_bytes);
    rc_state.keep_bytes = std::min(rc_state.max_bytes, rooms.soft);
    rc_state.room_bytes = std::min(rc_state.max_bytes, rooms.hard);
}

// Picture quantiser: the scale over the picture's norm, moved a little where the model's bytes
// miss the picture's limits, then the check's corrections of a repeated attempt.
float picture_quantiser(int32_t i, float x)
{
    const rc_cbr_block& c = rc_state.cbr;
    const cbr_picture& cur = win.at(i);
    const float q_min = rc_state.q_min, q_max = rc_state.q_max;
    const int32_t t = cur.type;
    const float t_min = rc_state.type_q_min[t];
    const float t_max = rc_state.type_q_max[t];
    float q = clamp_to(x / cur.norm, t_min, t_max);
    auto bytes_at = [&](float qq) { return cur.overhead + cur.var_bytes / qq; };
    rc_state.target_bytes = bytes_at(q);
    if (rc_state.target_bytes < 0.8f * rc_state.min_bytes) {
        const float floor_q = std::max(q_min + 0.01f, q - 4.0f);
        while (q > floor_q && rc_state.target_bytes < 0.8f * rc_state.min_bytes) {
            q -= 0.1f;
            rc_state.target_bytes = bytes_at(q);
        }
        q = clamp_to(q, t_min, t_max);
    }
    if (rc_state.target_bytes > rc_state.max_bytes) {
        while (q < q_max - 0.01f && rc_state.target_bytes > rc_state.max_bytes) {
            q += 0.1f;
            rc_state.target_bytes = bytes_at(q);
        }
        q = clamp_to(q, t_min, t_max);
    }
    rc_state.q_model = q;
    rc_state.frame_q = clamp_to(c.ovf_bias + c.ovf_scale * q * 1.0125f, t_min, t_max);
    rc_state.frame_q_ceiling = t_max;
    return rc_state.frame_q;
}

}  // namespace

float quant_cbr(char*, const rc_order& order, int32_t, int64_t b, int32_t* matrix_set)
{
    const bool fix_vbv_delay = rc_state.config.fix_vbv_delay != 0;
    *matrix_set = 2;
    const cbr_ranges r = choose_window(order, fix_vbv_delay);
    float step;
    float x = finest_scale(r, fit_window(r), &step);
    const gop_budget budget(r, b, fix_vbv_delay);
    x = fit_gop_budget(r, budget, x, step);
    x = fit_buffer_budget(r, budget, x, b);
    x = balance_ceilings_and_floors(r, x, b);
    const next_i_rooms rooms = keep_room_for_next_i(order, r, b, &x);
    set_picture_limits(r.i, b, rooms);
    return picture_quantiser(r.i, x);
}

}  // namespace tam
