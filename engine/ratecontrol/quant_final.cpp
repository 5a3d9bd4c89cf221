// The final-pass quantisers of two-pass CBR (mode MPC) and VBR (mode VBR) and their VBV checks.
// The quantiser follows the plan the allocation wrote into the picture's information record:
// it compares the bytes spent so far in the allocation group with the plan, scales the
// planned picture size by the group's progress, bounds it by the buffer model of the mode, and
// scales the planned quantiser by the ratio of planned to target size, and by what the pictures
// of its type have cost so far against the plan (rc_plan_bias). The check accepts a picture
// that fits the buffer (with the stuffing the model needs) or sends it back with a larger
// quantiser.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/log.h"
#include "engine/ratecontrol/next_i_room.h"
#include "engine/ratecontrol/rc_state.h"

namespace tam {

namespace {

constexpr float matrix_factor[4] = {0.25f, 0.5f, 1.0f, 2.0f};
constexpr float plan_q_max = 96.0f;

// How far ahead the final pass of two-pass CBR looks for the next I picture.
constexpr int32_t next_i_reach = 64;

int32_t round_up4(int64_t x)
{
    return int32_t((x + 3) & ~int64_t{3});
}

int32_t round_down4(int64_t x)
{
    return int32_t(x & ~int64_t{3});
}

void put_time_code(char* errbuf, const char* text, int32_t i, uint32_t tc, int32_t was, int32_t now)
{
    errbuf_set(errbuf, text, i, int(int8_t(tc >> 24)), int(int8_t(tc >> 16)), int(int8_t(tc >> 8)), int(int8_t(tc)),
               picture_type_name(was), picture_type_name(now));
}

// What a picture took when it was last measured (its newest valid sample: the analysis pass, or
// an earlier final pass over the same file), or `otherwise`.
double measured_bytes(const vinfo_record& r, double otherwise)
{
    for (const vinfo_sample& s : r.sample)
        if (s.size > 0.0f)
            return s.size;
    return otherwise;
}

float quant_final(char* errbuf, const rc_order& order, int64_t stream_bytes, int32_t* matrix_set, bool mpc,
                  int32_t retry)
{
    *matrix_set = 2;
    const int32_t i = order.current;
    vinfo_record* rec = nullptr;
    if (vinfo_record_by_index(errbuf, i, &rec) != 0 || !rec) {
        errbuf_set(errbuf, "The video information file has no record of picture %d", i);
        engine_error("thri", mpc ? 121 : 108, -1, errbuf);
        return -1.0f;
    }
    if (rec->picture_type != rc_state.cur_entry.picture_type) {
        put_time_code(errbuf, "Picture type mismatch %4d %02d:%02d:%02d:%02d %s->%s", i, rec->time_code,
                      rec->picture_type, rc_state.cur_entry.picture_type);
        engine_error("thri", mpc ? 133 : 120, -1, errbuf);
        return -1.0f;
    }
    const vinfo_alloc& w = rec->work;
    if (mpc) {
        rc_state.mpc.gop_pos = rec->gop_index;
        rc_state.mpc.gop_pictures = w.group_size;
    }
    const float e = mpc ? w.est_bytes : w.alloc_bytes;
    const float s = float(stream_bytes);
    const float k = mpc ? 0.06666667f : 0.033333335f;
    const float d = (s + e - w.cum_target) * k;
    const float ee = d * float(int32_t(w.group_size) - (i - rc_state.gop_start_index));
    const float g = float(stream_bytes - rc_state.gop_start_bytes);
    const float h = w.group_left + e;
    float x = g + h - ee;
    if (mpc)
        x = std::max(x, float(w.group_fields) * w.rate_lo);
    x = std::min(x, float(w.group_fields) * w.rate_hi);
    const float r_ratio = (x - g) / h;

    float r = !(r_ratio > 0.0f) ? 0.125f : std::min(std::max(r_ratio, 0.125f), 8.0f);
    if (w.group_rate > 0.0f)
        r = std::min(r, w.rate_hi / w.group_rate);
    const float min_pb = mpc ? rc_state.mpc.min_picture_bytes : rc_state.vbr.min_picture_bytes;
    const float max_pb = mpc ? rc_state.mpc.max_picture_bytes : rc_state.vbr.max_picture_bytes;
    float target = r * e;
    target = std::min(std::max(target, min_pb), max_pb);

    if (mpc) {
        const rc_mpc_block& m = rc_state.mpc;
        rc_state.max_bytes =
            float(m.start_fullness + m.field_bytes * rec->field_position - double(stream_bytes) - rc_buffer_margin);
        // Full at the next removal, which comes the entry's field periods later (the record's
        // fields are those the picture is shown for).
        rc_state.min_bytes = float(m.start_fullness + m.field_bytes * (rec->field_position + rc_state.cur_fields) -
                                   double(stream_bytes) - m.vbv_bytes + rc_buffer_margin);
    } else {
        rc_state.min_bytes = min_pb;
        rc_state.max_bytes = float(rc_state.vbr.fullness - rc_buffer_margin);
    }
    float upper = rc_state.max_bytes * 0.9411765f;
    upper = std::min(std::max(upper, min_pb), max_pb);
    const float lower = std::min({min_pb, max_pb, upper});
    rc_state.target_bytes = std::min(std::max(target, lower), upper);

    // Room for the next I picture (engine/ratecontrol/next_i_room.h), in the buffer filled at the
    // constant rate (MPC) or refilled at the maximum rate, never above full (VBR). Pictures that
    // come out above their plan (a plan made where the quantisers went beyond what this pass
    // allows) would otherwise drain the buffer until an I picture fits at no quantiser. The soft
    // room counts the pictures up to the I picture at what the plan's quantiser takes (in VBR
    // too: where the plan's buffer ran dry, its allocation is below that, down to nothing), and
    // the I picture at the plan's bytes, or at what its DC levels alone take where a plan made at
    // quantisers this pass cannot reach promises it fewer; a target above that room falls to it,
    // and the quantiser may then go beyond the plan's limit. The hard room counts the pictures as
    // copies and every I picture within reach at what it took when it was measured
    // (next_i_least): at the least rates a stream with every picture at its least may still lose
    // a little at every I picture, and an I picture that took more than its least while the next
    // one still fitted would leave one further on without its bytes. The plan shows that; the
    // one pass, which sees its look-ahead alone, cannot.
    float soft_room = std::numeric_limits<float>::max();
    float hard_room = soft_room;
    const vinfo_record* ahead[next_i_reach];
    int32_t count = 0;
    for (int32_t k = i + 1; k <= i + next_i_reach; ++k) {
        vinfo_record* next = nullptr;
        if (vinfo_record_by_index(errbuf, k, &next) != 0 || !next)
            break;
        ahead[count++] = next;
    }
    if (count > 0) {
        const rc_mpc_block& m = rc_state.mpc;
        const rc_vbr_block& vb = rc_state.vbr;
        // What arrives between two removals follows the records' removal times.
        const double fill_rate = mpc ? m.field_bytes : vb.max_field_bytes;
        auto fill = [&](const vinfo_record& from, const vinfo_record& to) {
            return fill_rate * (to.field_position - from.field_position);
        };
        const double fullness =
            mpc ? m.start_fullness + m.field_bytes * rec->field_position - double(stream_bytes) : vb.fullness;
        const double top = mpc ? next_i_walk::unbounded : double(vb.vbv_bytes);
        const double copy = rc_state.config.least.copy_bytes;
        const double least_i = rc_state.least_i_bytes;
        next_i_walk planned(fullness, fill(*rec, *ahead[0]), top);
        next_i_walk least = planned;
        bool soft_found = false;
        for (int32_t a = 0; a < count; ++a) {
            const vinfo_record& r = *ahead[a];
            double least_bytes = copy;
            if (r.picture_type == PICTURE_TYPE_I) {
                if (!soft_found)
                    soft_room = float(planned.room(std::max(double(r.work.est_bytes), least_i)));
                soft_found = true;
                least_bytes = next_i_least(measured_bytes(r, least_i));
                hard_room = std::min(hard_room, float(least.room(least_bytes)));
            }
            if (a + 1 == count)
                break;
            const double f = fill(r, *ahead[a + 1]);
            if (!soft_found)
                planned.pass(std::max(double(r.work.est_bytes), copy), f);
            least.pass(least_bytes, f);
        }
    }
    const bool short_of_room = rc_state.target_bytes > soft_room;
    if (short_of_room)
        rc_state.target_bytes = std::max(soft_room, lower);
    // The soft room holds no I picture back for the next one; the hard room does.
    rc_state.keep_bytes =
        rec->picture_type != PICTURE_TYPE_I ? std::min(soft_room, rc_state.max_bytes) : rc_state.max_bytes;
    rc_state.room_bytes = std::min(hard_room, rc_state.max_bytes);

    // The plan's model is the analysis pass's measurement scaled by the quantiser; what the
    // pictures of this type have cost against it so far in this pass corrects it.
    float q = e / rc_state.target_bytes;
    rc_plan_bias& bias = mpc ? rc_state.mpc.bias : rc_state.vbr.bias;
    q *= bias.by_type[std::clamp<int>(rec->picture_type, PICTURE_TYPE_I, PICTURE_TYPE_B)];
    bias.planned_bytes = e;
    bias.planned_q = w.eff_q;
    const double correction = mpc ? rc_state.mpc.q_correction : rc_state.vbr.q_correction;
    if (retry != 0)
        q = float(q * correction);
    float qq = q * w.eff_q;
    int32_t& set = mpc ? rc_state.mpc.matrix_set : rc_state.vbr.matrix_set;
    if (rec->gop_class >= 0)
        set = std::clamp<int32_t>(rec->gop_class, 0, 3);
    // The plan's quantisers stop at 96; a picture whose target the buffer cuts may go up to the
    // stream's largest, as a one-pass picture does, rather than drain the buffer.
    const float ceiling = target > upper || short_of_room ? std::max(plan_q_max, rc_state.q_max) : plan_q_max;
    qq = std::min(std::max(qq, matrix_factor[set]), ceiling);
    // A plan without bytes: where the plan's buffer ran dry (VBR) it gives a picture none, which
    // the scaling above would turn into the finest quantiser.
    if (!(qq == qq) || !(e > 0.0f))
        qq = ceiling;
    rc_state.q_model = qq;
    rc_state.frame_q = qq;
    rc_state.frame_q_ceiling = ceiling;
    *matrix_set = set;
    return qq;
}

int32_t check_final(char* errbuf, int32_t retry, const rc_entry& entry, const rc_picture& picture, float v,
                    int32_t bytes, bool mpc)
{
    double& correction = mpc ? rc_state.mpc.q_correction : rc_state.vbr.q_correction;
    const float b = float(bytes);
    // A picture above the next I picture's soft room is coded again at a coarser quantiser while
    // its quantiser can still rise; one above the hard room goes beyond the largest quantiser
    // once re-coding is spent or cannot make it smaller.
    const bool at_ceiling = rc_state.frame_q >= rc_state.frame_q_ceiling;
    const float keep = std::min(rc_state.keep_bytes, rc_state.room_bytes);
    if (b > keep && b <= rc_state.max_bytes && !at_ceiling && retry < 5) {
        correction *= keep > 0.0f ? std::max(b / keep * 1.025f, 1.2f) : rc_state.frame_q_ceiling / rc_state.frame_q;
        return -1;
    }
    if (b > rc_state.room_bytes && b <= rc_state.max_bytes && (at_ceiling || retry >= 5) && rc_last_resort_next())
        return -1;
    if (b > rc_state.max_bytes) {
        // Re-coding is spent, or cannot make the picture smaller: code it beyond the largest
        // quantiser.
        if ((retry >= 5 || at_ceiling) && rc_last_resort_next())
            return -1;
        if (retry >= 5) {
            const uint32_t tc = picture.time_code;
            errbuf_set(errbuf, "%s VBV ovf frame# %d (%02d:%02d:%02d:%02d) %s %d max %.2f pln %.2f rel %.2f %.2f qsv "
                               "%.2f->%.2f",
                       mpc ? "MPC" : "VBR", entry.coded_index, int(int8_t(tc >> 24)), int(int8_t(tc >> 16)),
                       int(int8_t(tc >> 8)), int(int8_t(tc)), picture_type_name(entry.picture_type), bytes,
                       double(rc_state.max_bytes), double(rc_state.target_bytes), double(b - rc_state.max_bytes),
                       double(b / rc_state.max_bytes), double(rc_state.q_model), double(v));
            rc_note_overflow(entry, bytes, rc_state.max_bytes);
            return -2;
        }
        float f = (b / rc_state.max_bytes) * 1.025f;
        f = std::max(f, 1.2f);
        const float g = (float(f * v - v) + v + 0.5f) / v;
        correction *= g;
        return -1;
    }
    int64_t z = 0;
    if (mpc) {
        const rc_mpc_block& m = rc_state.mpc;
        if (m.gop_pos + 1 == m.gop_pictures) {
            const float d = float(m.field_bytes * (rc_state.cur_field_position + rc_state.cur_fields) -
                                  double(rc_state.pic_start_bytes) - bytes);
            if (d > 0.0f)
                z = round_up4(rc_nearest(d));
        }
    }
    if (bytes + z < rc_state.min_bytes)
        z = round_up4(rc_nearest(rc_state.min_bytes)) - bytes;
    if (bytes + z > rc_state.max_bytes)
        z = round_down4(rc_nearest(rc_state.max_bytes)) - bytes;
    if (z < 0)
        z = 0;
    correction = 1.0;
    const bool beyond = rc_state.last_resort > 0;
    rc_state.last_resort = 0;
    // The model said planned_bytes at planned_q, so planned_bytes x planned_q / q at the
    // quantiser the picture took; a quarter of the new ratio goes into the type's bias.
    rc_plan_bias& bias = mpc ? rc_state.mpc.bias : rc_state.vbr.bias;
    const int t = std::clamp<int>(entry.picture_type, PICTURE_TYPE_I, PICTURE_TYPE_B);
    const float expected = bias.planned_bytes * bias.planned_q / rc_state.q_model;
    if (expected > 0.0f && bytes > 0 && !beyond) {
        const float ratio = std::min(std::max(b / expected, 0.5f), 2.0f);
        bias.by_type[t] = std::min(std::max(0.75f * bias.by_type[t] + 0.25f * ratio, 0.5f), 2.0f);
    }
    if (!mpc) {
        rc_vbr_block& vb = rc_state.vbr;
        vb.fullness = std::min(vb.fullness - double(bytes + z) + vb.max_field_bytes * entry.fields_to_next_removal, double(vb.vbv_bytes));
    }
    return int32_t(z);
}

}  // namespace

float quant_mpc(char* errbuf, const rc_order& order, int32_t retry, int64_t stream_bytes, int32_t* matrix_set)
{
    return quant_final(errbuf, order, stream_bytes, matrix_set, true, retry);
}

float quant_vbr(char* errbuf, const rc_order& order, int32_t retry, int64_t stream_bytes, int32_t* matrix_set)
{
    return quant_final(errbuf, order, stream_bytes, matrix_set, false, retry);
}

int32_t vbv_check_mpc(char* errbuf, int32_t retry, const rc_entry& entry, const rc_picture& picture, float v,
                      int32_t bytes)
{
    return check_final(errbuf, retry, entry, picture, v, bytes, true);
}

int32_t vbv_check_vbr(char* errbuf, int32_t retry, const rc_entry& entry, const rc_picture& picture, float v,
                      int32_t bytes)
{
    return check_final(errbuf, retry, entry, picture, v, bytes, false);
}

}  // namespace tam
