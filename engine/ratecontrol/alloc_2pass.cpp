// The two-pass bit allocations. Before a final pass runs, every picture of the mapped video
// information file is planned: a rate model predicts each picture's size at any quantiser from
// the measurements of its record, the pictures are cut into allocation groups of at most 18
// and weighted, and the quantisers are searched so that the groups spend what the channel
// gives them (constant rate) or what one global scale gives them within a minimum and a maximum
// rate (variable rate), with the VBV buffer modelled across each group. The plan goes into the
// records' allocation fields, which the pass-2 preparation copies for the final pass.
//
// Everything is single precision, every stored or compared value rounded to float.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/core/log.h"
#include "engine/ratecontrol/rc_state.h"

namespace tam {

namespace {

// Every quantiser a search tries and every weighted quantiser stays within these.
constexpr float q_lo = 1.0f;
constexpr float q_hi = 104.0f;
constexpr int group_max = 18;

// Frames per second by frame-rate code, single precision.
constexpr float alloc_frame_rates[9] = {-1.0f,
                                        float(24000.0 / 1001.0),
                                        24.0f,
                                        25.0f,
                                        float(30000.0 / 1001.0),
                                        30.0f,
                                        50.0f,
                                        float(60000.0 / 1001.0),
                                        60.0f};

struct alloc_file {
    vinfo_header* header;
    vinfo_record* records;
    int32_t count;
};
alloc_file file;

bool load_file(char* errbuf)
{
    file.header = vinfo_header_ptr();
    file.records = nullptr;
    file.count = 0;
    vinfo_record* first = nullptr;
    if (!file.header || file.header->record_count <= 0 || vinfo_record_by_index(errbuf, 0, &first) != 0 || !first) {
        errbuf_set(errbuf, "The video information file holds no pictures to plan");
        return false;
    }
    file.records = first;
    file.count = file.header->record_count;
    return true;
}

float frame_rate_of_file()
{
    const int32_t code = file.header->frame_rate_index;
    return code >= 1 && code <= 8 ? alloc_frame_rates[code] : alloc_frame_rates[4];
}

float clamp_to(float x, float lo, float hi)
{
    if (!(x > lo))
        x = lo;
    if (!(x < hi))
        x = hi;
    return x;
}

// Walks the allocation groups: a group starts at record 0 and after the previous one and takes
// records until it has 18, the records end, or the next record has group_break set.
template <class F>
void for_each_group(F&& f)
{
    int32_t first = 0;
    while (first < file.count) {
        int32_t n = 1;
        int32_t fields = file.records[first].fields;
        while (n < group_max && first + n < file.count && !file.records[first + n].group_break) {
            fields += file.records[first + n].fields;
            ++n;
        }
        f(first, n, fields);
        first += n;
    }
}

// ---- The rate model -----------------------------------------------------------------------------

float rate_model_bits(vinfo_record& rec, float q)
{
    q = clamp_to(q, q_lo, q_hi);
    const float x = clamp_to(rec.weight * q, q_lo, q_hi);
    float best_below = 1e10f, best_above = 1e10f;
    int below = -1, above = -1;
    for (int s = 0; s < 3; ++s) {
        const vinfo_sample& m = rec.sample[s];
        if (!(m.size > 0.0f))
            continue;
        const float d = m.q - x;
        if (d < 0.0f) {
            const float dist = x - m.q;
            if (!(dist > best_below)) {
                best_below = dist;
                below = s;
            }
        } else if (!(d > best_above)) {
            best_above = d;
            above = s;
        }
    }
    const int chosen = best_below < best_above ? below : above;
    float cq = 0.0f, csize = 0.0f;
    if (chosen >= 0) {
        cq = rec.sample[chosen].q;
        csize = rec.sample[chosen].size;
    }
    float p = float(cq * csize) / x;
    const vinfo_sample& newest = rec.sample[0];
    if (newest.size > 0.0f)
        p = 0.96f * p + 0.04f * (float(newest.q * newest.size) / x);
    rec.alloc.base_q = q;
    rec.alloc.eff_q = x;
    rec.alloc.est_bytes = p;
    rec.alloc.alloc_bytes = p;
    return p;
}

float picture_fit(vinfo_record& rec, float q, float lo_bytes, float hi_bytes)
{
    float p = rate_model_bits(rec, q);
    const float floor = std::max(q_lo, rec.inv_weight * q);
    const float ceiling = q_hi;
    if (!(lo_bytes <= p && p <= hi_bytes)) {
        const float t = p >= hi_bytes ? hi_bytes : p;
        const float steps[7] = {-0.25f, 0.25f, -0.05f, 0.05f, -0.01f, 0.01f, -0.01f};
        for (const float step : steps) {
            if (step < 0.0f) {
                while (p < t) {
                    q = std::max(q + step, floor);
                    p = rate_model_bits(rec, q);
                    if (q <= floor)
                        break;
                }
            } else {
                while (p > t) {
                    q = std::min(q + step, ceiling);
                    p = rate_model_bits(rec, q);
                    if (q >= ceiling)
                        break;
                }
            }
        }
    }
    rec.alloc.eff_q = clamp_to(rec.weight * q, q_lo, q_hi);
    rec.alloc.base_q = q;
    rec.alloc.est_bytes = p;
    float a = p;
    if (a < lo_bytes)
        a = lo_bytes;
    if (a > hi_bytes)
        a = hi_bytes;
    rec.alloc.alloc_bytes = a;
    return p;
}

// ---- Groups and weights -------------------------------------------------------------------------

// The weights: each picture's relative group complexity times its activity and type weight,
// normalised to a mean of 1 over the file. `relative` maps a group's complexity ratio.
template <class R>
void weigh(R&& relative)
{
    double total = 0.0;
    for (int32_t k = 0; k < file.count; ++k)
        total += file.records[k].complexity;
    const float mean = float(total / file.count);
    double w_total = 0.0;
    for_each_group([&](int32_t first, int32_t n, int32_t) {
        double g = 0.0;
        for (int32_t k = first; k < first + n; ++k)
            g += file.records[k].complexity;
        const float ratio = mean > 0.0001f ? relative(float(g / n) / mean) : 1.0f;
        for (int32_t k = first; k < first + n; ++k) {
            vinfo_record& r = file.records[k];
            const float w = ratio * r.activity * rc_type_ratio(r.ratio_row, r.picture_type);
            r.weight = w;
            w_total += w;
        }
    });
    const float w_mean = float(w_total / file.count);
    for (int32_t k = 0; k < file.count; ++k) {
        vinfo_record& r = file.records[k];
        r.weight = w_mean > 0.0f && r.weight > 0.0f ? r.weight / w_mean : 1.0f;
        r.inv_weight = 1.0f / r.weight;
    }
}

void prepare_groups_cbr(float field_bytes)
{
    const vinfo_header& h = *file.header;
    const int32_t n_gop = (h.gop_anchors_minus1 + 1) * (h.gop_b_run + 1);
    for (int32_t i = 0; i < file.count; ++i) {
        int32_t k = 0, fields = 0;
        while (k < n_gop && i + k < file.count && (k == 0 || !file.records[i + k].segment_break)) {
            fields += file.records[i + k].fields;
            ++k;
        }
        file.records[i].alloc.window_size = uint16_t(std::max(k, 0));
        file.records[i].alloc.window_fields = uint16_t(std::max(fields, 0));
    }
    for_each_group([&](int32_t first, int32_t n, int32_t fields) {
        for (int32_t k = first; k < first + n; ++k) {
            vinfo_alloc& a = file.records[k].alloc;
            a.group_size = uint16_t(n);
            a.group_fields = uint16_t(fields);
            a.rate_lo = a.rate_hi = field_bytes;
        }
    });
    weigh([](float r) { return r; });
}

void prepare_groups_vbr(double exponent, float min_field_bytes, float max_field_bytes)
{
    for_each_group([&](int32_t first, int32_t n, int32_t fields) {
        float lo = min_field_bytes, hi = max_field_bytes;
        const vinfo_record& head = file.records[first];
        if (head.picture_type == PICTURE_TYPE_I) {
            if (head.rate_min_override != 0.0f)
                lo = head.rate_min_override;
            if (head.rate_max_override != 0.0f)
                hi = head.rate_max_override;
            if (head.rate_lock != 0 && fields > 0) {
                double bytes = 0.0;
                for (int32_t k = first; k < first + n; ++k)
                    bytes += file.records[k].coded_bytes;
                lo = hi = float(bytes / fields);
            }
            lo = std::min(std::max(lo, min_field_bytes), max_field_bytes);
            hi = std::min(std::max(hi, min_field_bytes), max_field_bytes);
        }
        if (lo < hi) {
            lo = lo * 1.005f;
            hi = hi * 0.9950249f;
        }
        lo = std::min(lo, 0.995f * hi);
        for (int32_t k = first; k < first + n; ++k) {
            vinfo_alloc& a = file.records[k].alloc;
            a.group_size = uint16_t(n);
            a.group_fields = uint16_t(fields);
            a.rate_lo = lo;
            a.rate_hi = hi;
        }
    });
    weigh([exponent](float r) { return float(std::pow(double(r), exponent)); });
}

// The per-group summaries after a search: the group's rate, the running and remaining bytes and
// its mean quantisers. `cbr_field_bytes` > 0 for two-pass CBR, whose group total is the
// channel's.
void finish_groups(float cbr_field_bytes)
{
    const bool cbr = cbr_field_bytes > 0.0f;
    for_each_group([&](int32_t first, int32_t n, int32_t fields) {
        float s = 0.0f;
        for (int32_t k = first; k < first + n; ++k)
            s += file.records[k].alloc.est_bytes;
        const float total = cbr ? float(fields) * cbr_field_bytes : s;
        const float rate = cbr ? cbr_field_bytes : (fields > 0 ? s / float(fields) : 0.0f);
        float running = 0.0f, q_sum = 0.0f;
        float type_sum[4] = {}, type_count[4] = {};
        for (int32_t k = first; k < first + n; ++k) {
            const vinfo_record& r = file.records[k];
            q_sum += r.alloc.eff_q;
            const int t = std::clamp<int>(r.picture_type, 0, 3);
            type_sum[t] += r.alloc.eff_q;
            type_count[t] += 1.0f;
        }
        for (int32_t k = first; k < first + n; ++k) {
            vinfo_alloc& a = file.records[k].alloc;
            running += cbr ? a.alloc_bytes : a.est_bytes;
            a.group_rate = rate;
            a.group_cum = running;
            a.group_left = total - running;
            a.group_mean_q = q_sum / float(n);
            a.mean_q_i = type_count[1] > 0.0f ? type_sum[1] / type_count[1] : 0.0f;
            a.mean_q_p = type_count[2] > 0.0f ? type_sum[2] / type_count[2] : 0.0f;
            a.mean_q_b = type_count[3] > 0.0f ? type_sum[3] / type_count[3] : 0.0f;
            a.group_size = uint16_t(n);
        }
    });
}

// ---- Two-pass CBR ---------------------------------------------------------------------------------

struct cbr_values {
    float field_bytes;
    int32_t vbv_bytes;
    float min_bytes, max_bytes;
    double start_fullness;  // F0: assumed at every group's start
    float margin;
};
cbr_values cv;

float cbr_group_fit(int32_t first, int32_t n, float q, float lo_bytes, float hi_bytes)
{
    float sum = 0.0f;
    for (int32_t k = first; k < first + n; ++k) {
        vinfo_record& r = file.records[k];
        picture_fit(r, q, lo_bytes, hi_bytes);
        q = std::max(q, 0.8f * r.alloc.base_q);
        sum += r.alloc.alloc_bytes;
    }
    return sum;
}

// The VBV buffer across the group: `a` counts the bytes removed, on the scale of
// field_position x field_bytes. commit: the pictures take their bytes held within the bounds.
float cbr_group_buffer(int32_t first, int32_t n, float q, float a0, bool commit)
{
    double a = a0;
    float sum = 0.0f;
    const double fb = cv.field_bytes;
    const double f0 = cv.start_fullness;
    for (int32_t k = first; k < first + n; ++k) {
        vinfo_record& r = file.records[k];
        const double p_pos = double(r.field_position) * fb;
        const int32_t f = r.fields;
        const float u = float((p_pos + f0 - a - 256.0) * double(0.9259259f));
        const float l1 = commit ? float(double(f) * fb / 12.0) : float(f * cv.field_bytes * 0.0833333358f);
        const float l2 = float(double(r.field_position + f) * fb + f0 - a - cv.vbv_bytes + 256.0);
        const float l = std::min(std::max(l1, l2), u);
        const float p = picture_fit(r, q, 0.0f, u);
        q = std::max(q, 0.8f * r.alloc.base_q);
        float c = p;
        if (c < l)
            c = l;
        if (c > u)
            c = u;
        a += c;
        if (commit) {
            sum += c;
            r.alloc.alloc_bytes = c;
        } else {
            sum += p;
        }
    }
    return sum;
}

// Steps q by `step` towards the budget: down while the group is below it, then up while above.
template <class E>
void sweep(float& q, float& e, float budget, float step, E&& eval)
{
    while (e < budget) {
        const float kept_q = q, kept_e = e;
        q = std::max(q - step, q_lo);
        e = eval(q);
        if (e == kept_e) {
            q = kept_q;
            e = kept_e;
            break;
        }
        if (q <= q_lo)
            break;
    }
    while (e > budget) {
        const float kept_q = q, kept_e = e;
        q = std::min(q + step, q_hi);
        e = eval(q);
        if (e == kept_e) {
            q = kept_q;
            e = kept_e;
            break;
        }
        if (q >= q_hi)
            break;
    }
}

template <class E>
void sweeps(float& q, float& e, float budget, E&& eval)
{
    for (float step = 2.0f; step > 0.01f; step *= 0.5f)
        sweep(q, e, budget, step, eval);
}

template <class E>
void tenth_steps(float& q, float budget, E&& eval)
{
    float e = eval(q);
    while (e < budget) {
        q = std::max(q - 0.1f, q_lo);
        e = eval(q);
        if (q <= q_lo)
            break;
    }
    while (e > budget) {
        q = std::min(q + 0.1f, q_hi);
        e = eval(q);
        if (q >= q_hi)
            break;
    }
}

void cbr_group_search()
{
    float q = 1.0f;
    for_each_group([&](int32_t first, int32_t n, int32_t fields) {
        const float budget = float(double(fields) * cv.field_bytes * cv.margin);
        auto fit = [&](float x) { return cbr_group_fit(first, n, x, cv.min_bytes, cv.max_bytes); };
        float e = fit(q);
        sweeps(q, e, budget, fit);
        const float a0 = float(double(file.records[first].field_position) * cv.field_bytes);
        auto vbv = [&](float x) { return cbr_group_buffer(first, n, x, a0, false); };
        e = vbv(q);
        sweeps(q, e, budget, vbv);
        tenth_steps(q, budget, vbv);
        auto commit = [&](float x) { return cbr_group_buffer(first, n, x, a0, true); };
        tenth_steps(q, budget, commit);
        q = q + 0.1f;
        cbr_group_buffer(first, n, q, a0, true);
    });
}

// ---- Two-pass VBR ---------------------------------------------------------------------------------

std::atomic<alloc_scale_observer> scale_observer{nullptr};

struct vbr_values {
    float min_bytes;
    float pic_max;
    int32_t vbv_bytes;
    float fill_rate;
    float lower;  // the smallest picture of the VBV evaluation
    double fullness;
};
vbr_values vv;

float vbr_eval_model(float s)
{
    float total = 0.0f;
    for_each_group([&](int32_t first, int32_t n, int32_t fields) {
        float sum = 0.0f;
        for (int32_t k = first; k < first + n; ++k)
            sum += clamp_to(rate_model_bits(file.records[k], s), vv.min_bytes, vv.pic_max);
        const vinfo_alloc& a = file.records[first].alloc;
        const float lo = float(fields) * a.rate_lo, hi = float(fields) * a.rate_hi;
        if (!(sum > lo))
            sum = lo;
        if (!(sum < hi))
            sum = hi;
        file.records[first].alloc.group_cum = sum;
        total += sum;
    });
    return total;
}

// The bracket search of one group: from scale s_g, the group's bytes are brought inside its rate
// bounds, or as near as the quantiser range allows.
template <class G>
float group_bracket(float s_g, float e, float lo_g, float hi_g, G&& g)
{
    if (lo_g <= e && e <= hi_g)
        return e;
    const float t = e < lo_g ? lo_g : hi_g;
    float slo = q_lo, shi = q_hi;
    if (e >= t)
        slo = s_g;
    else
        shi = s_g;
    for (float step = std::min((shi - slo) * 0.125f, 2.0f); step >= 0.01f; step *= 0.5f) {
        while (e < t) {
            const float before = e;
            s_g = std::max(s_g - step, slo);
            e = g(s_g);
            if (s_g <= slo || e == before)
                break;
        }
        while (e > t) {
            const float before = e;
            s_g = std::min(s_g + step, shi);
            e = g(s_g);
            if (s_g >= shi || e == before)
                break;
        }
    }
    return e;
}

float vbr_eval_fit(float s)
{
    float total = 0.0f;
    for_each_group([&](int32_t first, int32_t n, int32_t fields) {
        auto g = [&](float x) {
            float sum = 0.0f;
            for (int32_t k = first; k < first + n; ++k)
                sum += picture_fit(file.records[k], x, vv.min_bytes, vv.pic_max);
            return sum;
        };
        const vinfo_alloc& a = file.records[first].alloc;
        const float e = g(s);
        total += group_bracket(s, e, float(fields) * a.rate_lo, float(fields) * a.rate_hi, g);
    });
    return total;
}

float vbr_eval_vbv(float s)
{
    float total = 0.0f;
    vv.fullness = vv.vbv_bytes;
    vv.lower = vv.min_bytes;
    for_each_group([&](int32_t first, int32_t n, int32_t fields) {
        const double start = vv.fullness;
        auto h = [&](float x) {
            double fb = start;
            float sum = 0.0f;
            for (int32_t k = first; k < first + n; ++k) {
                vinfo_record& r = file.records[k];
                const float u = clamp_to(float(fb), vv.lower, vv.pic_max);
                float ub = (u - 256.0f) * 0.8888889f;
                if (!(ub > vv.lower))
                    ub = vv.lower;
                if (!(ub < u))
                    ub = u;
                const float p = picture_fit(r, x, vv.lower, ub);
                sum += p;
                fb = fb - (double(p) + 4.0) + double(r.fields) * vv.fill_rate;
                if (!(fb < vv.vbv_bytes))
                    fb = vv.vbv_bytes;
            }
            vv.fullness = fb;
            return sum;
        };
        float s_g = s;
        float e = h(s_g);
        const float shi = std::min(1.25f * s, q_hi);
        while (vv.fullness < vv.vbv_bytes) {
            s_g = std::min(s_g + 0.1f, shi);
            e = h(s_g);
            if (s_g >= shi)
                break;
        }
        vv.lower = 0.0f;
        const vinfo_alloc& a = file.records[first].alloc;
        total += group_bracket(s_g, e, float(fields) * a.rate_lo, float(fields) * a.rate_hi, h);
    });
    return total;
}

// The sweeps of the global scale: up while the file is above its budget, down while below,
// narrowing the bracket where a step takes the file the wrong way. A step that leaves the
// file's bytes as they were goes on: over a range of scales where every group is held at its
// rate bound the bytes do not move, and closing the bracket there would stop the search short
// of the budget, with the plan at the groups' bounds.
template <class E>
void scale_sweeps(float& s, float& e, float& lo, float& hi, float t, float first_step, E&& eval)
{
    for (float step = first_step; step > 0.01f; step *= 0.5f) {
        while (e > t) {
            const float kept_s = s, kept_e = e;
            s = std::min(s + step, hi);
            e = eval(s);
            if (s >= hi)
                break;
            if (e > kept_e) {
                s = kept_s;
                hi = kept_s;
                break;
            }
        }
        while (e < t) {
            const float kept_s = s, kept_e = e;
            s = std::max(s - step, lo);
            e = eval(s);
            if (s <= lo)
                break;
            if (e < kept_e) {
                s = kept_s;
                lo = kept_s;
                break;
            }
        }
    }
}

}  // namespace

void alloc_2pass_set_observer(alloc_scale_observer observer)
{
    scale_observer.store(observer, std::memory_order_release);
}

int alloc_2pass_cbr(char* errbuf, double rate, const rc_alloc_config& config, int32_t* vbv_size)
{
    if (!load_file(errbuf))
        return -1;
    const int32_t index = rc_two_pass_cbr_vbv_size(rate);
    *vbv_size = index;
    cv.margin = config.fix_gop_length ? 0.975f : 0.985f;
    cv.vbv_bytes = index * 2048;
    cv.field_bytes = float(rate * 0.0625 / frame_rate_of_file());
    cv.min_bytes = float(config.height * 8 / 16 + 128);
    cv.max_bytes = float(cv.vbv_bytes * double(0.9259259f));
    cv.start_fullness = rc_two_pass_cbr_start_fullness(cv.vbv_bytes, rate);

    prepare_groups_cbr(cv.field_bytes);
    file.header->alloc_scale_first = file.header->alloc_scale_final = -1.0f;
    cbr_group_search();
    finish_groups(cv.field_bytes);
    file.header->alloc_scale_final = 1.0f;

    float c = 0.0f;
    int64_t fields_so_far = 0;
    for (int32_t i = 0; i < file.count; ++i) {
        vinfo_record& r = file.records[i];
        if (r.gop_index == 0)
            c = std::max(c, float(double(fields_so_far) * cv.field_bytes));
        c += r.alloc.alloc_bytes;
        fields_so_far += r.fields;
        r.alloc.cum_target = c;
    }
    file.header->alloc_rate_avg = file.header->alloc_rate_min = file.header->alloc_rate_max = float(rate);
    return 0;
}

int alloc_2pass_vbr(char* errbuf, double average, double minimum, double maximum, int exponent_percent,
                    const rc_alloc_config& config, int32_t* vbv_size)
{
    if (!load_file(errbuf))
        return -1;
    *vbv_size = 112;
    const float fps = frame_rate_of_file();
    float a = float(average * 0.0625 / fps);
    float m = float(minimum * 0.0625 / fps);
    float mx = float(maximum * 0.0625 / fps);
    const float t = float(double(file.header->total_fields) * a);
    vv.vbv_bytes = 112 * 2048;
    vv.min_bytes = float(config.height * 4 / 16 + 128);
    vv.pic_max = 215883.296875f;

    m = std::min(m, a);
    mx = std::max(mx, a);
    if (config.dvd) {
        const float cap = float(9600000.0 * 0.0625 / fps);
        m = std::min(m, cap);
        mx = std::min(mx, cap);
    }
    m = m * 1.01f;
    mx = mx * 0.990099f;
    m = std::min(m, a);
    mx = std::max(mx, a);
    if (mx <= a * 1.01f) {
        a = a * 0.990099f;
        m = std::min(m, a);
    }
    if (m >= a * 0.990099f)
        m = m * 0.990099f;
    vv.fill_rate = mx;

    prepare_groups_vbr(exponent_percent * 0.01, m, mx);
    file.header->alloc_scale_first = file.header->alloc_scale_final = -1.0f;

    // Every evaluation of the three searches, as the observer sees them.
    auto observed = [](int search, float (*eval)(float)) {
        return [search, eval](float x) {
            const float bytes = eval(x);
            if (const auto tell = scale_observer.load(std::memory_order_acquire))
                tell(search, x, bytes);
            return bytes;
        };
    };
    const auto model = observed(1, vbr_eval_model);
    const auto fit = observed(2, vbr_eval_fit);
    const auto vbv = observed(3, vbr_eval_vbv);

    // Search 1: the rate model alone.
    float lo = q_lo, hi = q_hi;
    float s = 4.0f;
    float e = model(s);
    auto bracket = [&] {
        if (e < t)
            hi = s;
        else
            lo = s;
    };
    bracket();
    int count = 1;
    while (e < t) {
        const float next = s * (e / t) * 0.8333333f;
        if (next < lo || next > hi)
            break;
        s = next;
        e = model(s);
        bracket();
        ++count;
    }
    while (e > t) {
        const float next = s * (e / t) * 1.2f;
        if (next < lo || next > hi)
            break;
        s = next;
        e = model(s);
        bracket();
        ++count;
    }
    // The bisection shares the eight evaluations with the steps above, so it may not run at all.
    // It leaves s at the middle of the bracket and e at the last scale evaluated.
    s = (lo + hi) * 0.5f;
    while (count < 8) {
        e = model(s);
        bracket();
        s = (lo + hi) * 0.5f;
        if (hi - lo < 0.01f)
            break;
        ++count;
    }
    // The first step is hi less a quarter of lo, not a quarter of the bracket: it reaches
    // either end of the bracket from anywhere inside it, and the halvings come down to fine
    // steps around the budget even after the bisection has narrowed the bracket.
    scale_sweeps(s, e, lo, hi, t, hi - lo / 4.0f, model);
    file.header->alloc_scale_first = s;

    // Search 2: every picture fitted to the largest picture.
    lo = q_lo;
    hi = q_hi;
    e = fit(s);
    scale_sweeps(s, e, lo, hi, t, 1.0f, fit);

    // Search 3: the VBV buffer, refilled at the maximum rate.
    lo = q_lo;
    hi = q_hi;
    e = vbv(s);
    scale_sweeps(s, e, lo, hi, t, 1.0f, vbv);
    // The records keep the plan of the scale chosen, not of the last trial.
    vbr_eval_vbv(s);

    finish_groups(0.0f);
    file.header->alloc_scale_final = s;
    float c = 0.0f;
    for (int32_t i = 0; i < file.count; ++i) {
        c += file.records[i].alloc.est_bytes;
        file.records[i].alloc.cum_target = c;
    }
    file.header->alloc_rate_avg = float(average);
    file.header->alloc_rate_min = float(minimum);
    file.header->alloc_rate_max = float(maximum);
    file.header->alloc_exponent = float(exponent_percent);
    return 0;
}

}  // namespace tam
