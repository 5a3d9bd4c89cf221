// The constant-bitrate VBV check and the rate model update it shares with the other
// model-based modes: the model learns what the picture cost, the picture is accepted or sent
// back with a larger quantiser, and an accepted picture gets the zero bytes that bring the
// stream to its constant rate at a GOP end and keep it inside the buffer's limits.
#include <algorithm>
#include <cstdio>

#include "engine/core/log.h"
#include "engine/ratecontrol/rc_state.h"

namespace tam {

namespace {

int32_t round_up4(int64_t x)
{
    return int32_t((x + 3) & ~int64_t{3});
}

}  // namespace

void rc_model_update(const rc_entry& entry, const rc_picture& picture, int32_t bytes, bool* clamped)
{
    const int32_t t = entry.picture_type;
    const int32_t n = rc_size_basis(t, picture);
    const int sub = rc_sub_class(t, n);
    const int row = entry.ratio_row;
    const int32_t sf = picture.source_field;

    const float measured = float((float(bytes) - quant_model.model_overhead[t]) * rc_state.q_model) / float(n);
    float k = std::max(measured, quant_model.model_coef_min[t]);
    k = std::min(k, quant_model.model_coef_max[t]);
    if (clamped)
        *clamped = k != measured;

    // A repeated attempt (or a picture recorded while coded ahead) learns into its own record
    // first; a new picture learns into the running model of its type.
    quant_memory_record& slot = *rc_state.cur_slot;
    rc_coef_table* table;
    rc_coef_table* other;
    if (entry.coded_index == slot.coded_index) {
        table = &slot.model;
        other = &rc_state.type_model[t];
    } else {
        slot.coded_index = entry.coded_index;
        table = &rc_state.type_model[t];
        other = &slot.model;
    }
    // A measurement of the last few fields is blended in, nine tenths the new one (the weights
    // in single precision).
    constexpr float weight_new = 0.9f;
    if (table->coef_stamp[row][sub] >= sf - 4)
        k = table->coef[row][sub] * (1.0f - weight_new) + k * weight_new;
    table->coef[row][sub] = k;
    table->coef_stamp[row][sub] = sf;
    for (int r = 0; r < rc_ratio_rows; ++r)
        for (int u = 0; u < 2; ++u)
            if (table->coef_stamp[r][u] < sf - 10) {
                table->coef[r][u] = k;
                table->coef_stamp[r][u] = sf;
            }
    for (int r = 0; r < rc_ratio_rows; ++r)
        for (int u = 0; u < 2; ++u) {
            table->coef[r][u] = 0.75f * table->coef[r][u] + 0.25f * k;
            other->coef[r][u] = table->coef[r][u];
        }
}

int32_t vbv_check_cbr(char* errbuf, int32_t retry, const rc_entry& entry, const rc_picture& picture,
                      float mean_quant, int32_t bytes)
{
    rc_cbr_block& c = rc_state.cbr;
    const bool fix = rc_state.config.fix_vbv_delay != 0;
    // A picture coded beyond the largest quantiser says nothing of what the model's quantiser
    // costs.
    if (rc_state.last_resort == 0)
        rc_model_update(entry, picture, bytes);

    const float b = float(bytes);
    // Above the next I picture's soft room (keep_bytes) a picture is coded again at a coarser
    // quantiser while there is one; above its hard room (room_bytes) or the buffer's limit, beyond
    // the largest quantiser. A picture coded at its type's largest quantiser comes out the same at
    // every attempt: one too large goes beyond that quantiser at once.
    const float keep = std::min(rc_state.keep_bytes, rc_state.max_bytes);
    const float room = std::min(rc_state.room_bytes, rc_state.max_bytes);
    const bool at_ceiling = rc_state.frame_q >= rc_state.frame_q_ceiling;
    if (b > room && at_ceiling && rc_last_resort_next())
        return -1;
    if (retry < 3) {
        if (b > room || (b > keep && !at_ceiling)) {
            c.ovf_scale *= 1.1f;
            c.ovf_bias += 0.1f;
            return -1;
        }
        if (retry == 0) {
            const float target = rc_state.target_bytes;
            const int32_t rest = rc_state.gop_end_index - rc_state.cur_index - 1;
            const double left = c.field_bytes * rc_state.gop_end_fields - double(rc_state.pic_start_bytes) - bytes;
            // Rule A: a picture above its plan that leaves the rest of its GOP too little.
            if (b > target && b > 2.0f * c.level_low && rest > 0 && left < double(c.min_picture_bytes) * rest &&
                std::abs(double(bytes - rc_nearest(target))) > 0.1 * target) {
                c.ovf_scale *= 1.1f;
                c.ovf_bias += 0.1f;
                return -1;
            }
            // Rule B: a picture far off its plan; the updated model alone moves the next try.
            if (b > 2.0f * c.level_low && mean_quant > 3.0f &&
                (bytes > rc_nearest(1.5f * target) || bytes < rc_nearest(0.25f * target)))
                return -1;
        }
    }

    // Re-coding is spent and the picture is still too large: code it beyond the largest
    // quantiser.
    if (b > room && rc_last_resort_next())
        return -1;

    // GOP-end stuffing: the constant rate's bytes up to the end of this picture's display that
    // the stream has not used, less the drift the buffer may keep.
    int64_t s = 0;
    if (rc_state.cur_index == rc_state.gop_end_index - 1) {
        const double u = double(rc_state.cur_field_position + rc_state.cur_fields) * c.field_bytes -
                         double(rc_state.pic_start_bytes) - bytes;
        if (!rc_state.gop_end_open && !fix) {
            if (u > c.max_drift)
                s = rc_nearest(u) - c.max_drift;
        } else if (u > 0) {
            s = rc_nearest(u);
        }
        if (s != 0)
            s = round_up4(s);
    }
    if (bytes + s < rc_state.min_bytes)
        s = ((rc_nearest(rc_state.min_bytes) + 4) & ~int64_t{3}) - bytes;
    if (bytes + s > rc_state.max_bytes)
        s = (rc_nearest(rc_state.max_bytes) & ~int64_t{3}) - bytes;
    if (s < 0)
        s = 0;
    if (bytes + s > rc_state.max_bytes) {
        const uint32_t tc = picture.time_code;
        errbuf_set(errbuf,
                   "CBR VBV ovf frame# %d (%02d:%02d:%02d:%02d) %s %d(%.1f) max %.2f(%.1f) rel %.2f %.2f qsv "
                   "%.2f->%.2f\n",
                   entry.coded_index, int(int8_t(tc >> 24)), int(int8_t(tc >> 16)), int(int8_t(tc >> 8)),
                   int(int8_t(tc)), picture_type_name(entry.picture_type), bytes, bytes * c.half_inv_field_bytes,
                   double(rc_state.max_bytes), rc_state.max_bytes * c.half_inv_field_bytes,
                   double(b - rc_state.max_bytes), double(b / rc_state.max_bytes), double(rc_state.q_model),
                   double(mean_quant));
        rc_note_overflow(entry, bytes, rc_state.max_bytes);
        return -2;
    }
    c.ovf_scale = 1.0f;
    c.ovf_bias = 0.0f;
    rc_state.last_resort = 0;
    return int32_t(s);
}

}  // namespace tam
