// The rate-control state and its life: the pass start of every mode, the current-picture
// context, the mode dispatch, the window normalisation shared by the model-based quantisers,
// vbv_delay, and what the multiplexer asks for.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/log.h"
#include "engine/ratecontrol/rc_state.h"
#include "engine/ratecontrol/rc_window.h"

namespace tam {

quant_memory_record quant_memory[quant_memory_size];
quant_model_limits quant_model;
rc_state_record rc_state;

namespace {

// Frames per second by frame-rate code, as rate control computes with them: single precision.
constexpr float rc_frame_rates[9] = {-1.0f,
                                     float(24000.0 / 1001.0),
                                     24.0f,
                                     25.0f,
                                     float(30000.0 / 1001.0),
                                     30.0f,
                                     50.0f,
                                     float(60000.0 / 1001.0),
                                     60.0f};

// A rate in bit/s is rate / 16 bytes per field (8 bits a byte, two fields a frame).
constexpr double bits_to_field_bytes = 16.0;

// The VBV size is counted in units of 16,384 bits; the largest, of Main level, is 112 units.
constexpr int32_t vbv_unit_bytes = 16384 / 8;
constexpr int32_t vbv_max_size = 112;

// The DVD caps of the levels: 9.5 Mbit/s for the constant-rate modes, 9.6 Mbit/s for the
// levels of mode OPV, 9.8 Mbit/s for its largest picture rate.
constexpr double dvd_cbr_rate = 9500000.0;
constexpr float dvd_opv_rate = 9600000.0f;
constexpr double dvd_peak_rate = 9800000.0;

// The largest VBV size a mode's buffer may take, in VBV units per bit/s of the average rate:
// 0.72 s of it (then lowered by 5%, to 0.684 s).
constexpr double vbv_seconds_per_unit = 0.72 / 16384.0;

// The complexity scale compares the picture rate of the pass with that of 720 x 480 at 29.97
// pictures a second, and its bit rate with 32 Mbit/s.
constexpr double reference_pixel_rate = 720.0 * 480.0 * 30000.0 / 1001.0;
constexpr double reference_rate = 32000000.0;

// The constant-rate levels in bytes per field: high and low, and the nominal one 2% of the
// field bytes above high; lower with a fixed vbv_delay.
constexpr double level_high = 0.98, level_low = 0.96;
constexpr double level_high_fixed = 0.92, level_low_fixed = 0.90;
constexpr double nominal_above_high = 0.02;

// The first picture of a constant-rate stream waits at most 58,981.5 ticks of 90 kHz.
constexpr double start_delay_ticks = 58981.5;
constexpr double ticks_per_byte_second = 8.0 * 90000.0;

// 9.5 Mbit/s in bytes per field: the DVD cap of the constant-rate levels.
float dvd_cap(float frame_rate)
{
    constexpr double cap = dvd_cbr_rate / bits_to_field_bytes;
    return float(cap / frame_rate);
}

// Bytes per field at `rate` bit/s from the exact frame rate: the constant-rate buffer models
// fill at this pace and vbv_delay follows them, so a rounded rate would let vbv_delay drift
// from the bytes' real arrival over a long stream.
double exact_field_bytes(double rate)
{
    const tam_frame_rate f = rc_state.exact_rate;
    return f.frames > 0 ? rate * f.seconds / (double(f.frames) * bits_to_field_bytes) : -rate / bits_to_field_bytes;
}

// The constant-rate buffer starts 90% full, or where the first picture waits 58,981.5 ticks when
// that is sooner.
double cbr_start_fullness(int32_t vbv_bytes, double rate)
{
    double start = 0.9 * vbv_bytes;
    if (std::rint(start * ticks_per_byte_second / rate) > start_delay_ticks)
        start = start_delay_ticks / ticks_per_byte_second * rate;
    return start;
}

// The VBV size index of the modes whose buffer holds at most 0.684 s of the average rate.
int32_t lowered_vbv_size(int32_t vbv_buffer_size, double rate)
{
    const int32_t lowered = int32_t(std::rint(rate * vbv_seconds_per_unit * 0.95));
    return std::min({vbv_buffer_size, lowered, vbv_max_size});
}

// The final pass of two-pass CBR starts its buffer 85% full.
constexpr double two_pass_start_share = 0.85;

// The VBV size of the final pass of two-pass CBR: about 0.684 s of the rate (the factor lies one
// step below 0.684 / 16,384), but no less than holds, 85% full, what its analysis pass started
// with: the one pass at the same rate, whose buffer starts where the first picture waits 58,981.5
// ticks, 0.655 s of the rate below 2.5 Mbit/s, more than 85% of 0.684 s. At the least rates a
// stream with every picture at its least may lose a little at every I picture, and the one pass
// codes as long as what it started with lasts: a final pass that started with less ran dry
// before an I picture where the one pass codes.
int32_t final_pass_vbv_size(double rate)
{
    constexpr double k = 4.1748046874999996e-05;
    const double analysis_start = cbr_start_fullness(vbv_max_size * vbv_unit_bytes, rate);
    const double holding = std::ceil(analysis_start / two_pass_start_share / vbv_unit_bytes);
    return int32_t(std::min(std::max(std::trunc(rate * k), holding), double(vbv_max_size)));
}

// vbv_delay says at most 0xFFFE ticks; 0xFFFF says that the stream gives none.
constexpr double largest_delay_ticks = 0xFFFE;

// The final pass of two-pass CBR starts its buffer 85% full, but no fuller than vbv_delay can say
// of its first picture: below about 190 kbit/s 85% of the buffer that holds the analysis pass's
// start is more than 0xFFFE ticks of the rate, the first picture carried 0xFFFF, and a decoder
// took the constant-rate stream for one of variable rate. It then still starts with more than
// its analysis pass, whose first picture waits 58,981.5 ticks.
double final_pass_start_fullness(int32_t vbv_bytes, double rate)
{
    return std::min(two_pass_start_share * vbv_bytes, largest_delay_ticks / ticks_per_byte_second * rate);
}

// Smallest and largest planned picture: a picture never takes less than its slice headers and
// an eighth of a frame, never more than the GOP can give it or the buffer can hold.
void picture_bounds(double field_bytes, double vbv, double hi_frames, float* min_bytes, float* max_bytes)
{
    const double fb = 2.0 * field_bytes;
    const double k = rc_state.gop_pictures;
    const double lo = std::max(4.0 * rc_state.config.mb_rows + 128.0, fb / 8.0);
    const double hi = std::min(k * fb - (k - 1.0) * lo, hi_frames * fb);
    const double cap = vbv / 1.25;
    *max_bytes = float(std::min(cap, hi));
    *min_bytes = float(std::min({lo, cap, double(*max_bytes)}));
}

// Each mode's pass start returns the VBV size its sequence headers announce.
int32_t init_cbr(const rc_config& p)
{
    rc_cbr_block& c = rc_state.cbr;
    const float fr = rc_state.frame_rate;
    const double r = p.cbr_rate;
    c.rate = float(r);
    c.field_bytes = exact_field_bytes(r);
    c.half_inv_field_bytes = 0.5 / c.field_bytes;
    if (p.fix_vbv_delay) {
        c.level_high = float(level_high_fixed * c.field_bytes);
        c.level_low = float(level_low_fixed * c.field_bytes);
        c.level_nominal = float((level_high_fixed + nominal_above_high) * c.field_bytes);
    } else {
        c.level_high = float(level_high * c.field_bytes);
        c.level_low = float(level_low * c.field_bytes);
        c.level_nominal = float((level_high + nominal_above_high) * c.field_bytes);
    }
    if (p.dvd) {
        const float cap = dvd_cap(fr);
        c.level_high = std::min(c.level_high, cap);
        c.level_low = std::min(c.level_low, cap);
        c.level_nominal = std::min(c.level_nominal, cap);
    }
    const int32_t vbv_size = std::min(p.vbv_buffer_size, vbv_max_size);
    c.vbv_bytes = vbv_size * vbv_unit_bytes;
    c.start_fullness = cbr_start_fullness(c.vbv_bytes, r);
    picture_bounds(c.field_bytes, c.vbv_bytes, 10.0, &c.min_picture_bytes, &c.max_picture_bytes);
    const double d = std::rint(0.625 * c.vbv_bytes);
    float t = float(1.125 * c.field_bytes);
    if (p.dvd)
        t = float(std::max(double(std::min(t, dvd_cap(fr))), c.field_bytes));
    c.max_drift = int32_t(std::rint(std::min(d, (t - c.field_bytes) * 2.0 * rc_state.gop_pictures)));
    c.q_level = 6.0f;
    c.complexity_scale = float(double(fr) * p.height * p.width * (reference_rate / r) / reference_pixel_rate);
    c.ovf_scale = 1.0f;
    c.ovf_bias = 0.0f;
    return vbv_size;
}

int32_t init_mpva(const rc_config& p)
{
    rc_mpva_block& m = rc_state.mpva;
    const float fr = rc_state.frame_rate;
    const double r = p.vbr_average;
    const double r_lo = p.vbr_minimum;
    const double r_hi = p.vbr_maximum;
    m.avg_field_bytes = r / fr / bits_to_field_bytes;
    float a = float(m.avg_field_bytes);
    float l = float(r_lo / fr / bits_to_field_bytes);
    float h = float(r_hi / fr / bits_to_field_bytes);
    if (p.dvd) {
        const float cap = dvd_cap(fr);
        a = std::min(a, cap);
        l = std::min(l, cap);
        h = std::min(h, cap);
    }
    m.mean_field_bytes = a;
    m.low_field_bytes = std::min(std::max(0.5f * a, 1.025f * l), a);
    m.high_field_bytes = std::max(std::min(1.5f * a, 0.975f * h), a);
    // The buffer never holds more than 0.684 s at the average rate.
    const int32_t vbv_size = lowered_vbv_size(p.vbv_buffer_size, r);
    m.vbv_size = double(vbv_size) * vbv_unit_bytes;
    picture_bounds(m.avg_field_bytes, m.vbv_size, 8.0, &m.min_picture_bytes, &m.max_picture_bytes);
    m.q_level = 6.0f;
    m.complexity_scale = float(double(p.height) * p.width * (reference_rate / r) * fr / reference_pixel_rate);
    m.ovf_scale = 1.0f;
    m.ovf_bias = 0.0f;
    m.keeps_buffer = p.writes_video ? 1 : 0;
    m.fullness = m.vbv_size;
    m.fill_field_bytes = r_hi / fr / bits_to_field_bytes;
    return vbv_size;
}

int32_t init_mpc(const rc_config& p)
{
    rc_mpc_block& m = rc_state.mpc;
    const double r = p.cbr_rate;
    m.rate = float(r);
    m.field_bytes = exact_field_bytes(r);
    m.min_picture_bytes = float(8 * p.mb_rows + 128);
    // From the size the parameters give, before the lowering below.
    m.max_picture_bytes = float(double(p.vbv_buffer_size) * vbv_unit_bytes / 1.0625);
    const int32_t vbv_size = std::min(p.vbv_buffer_size, final_pass_vbv_size(r));
    m.vbv_bytes = vbv_size * vbv_unit_bytes;
    m.start_fullness = final_pass_start_fullness(m.vbv_bytes, r);
    m.q_correction = 1.0;
    m.matrix_set = 2;
    for (float& b : m.bias.by_type)
        b = 1.0f;
    return vbv_size;
}

int32_t init_vbr(const rc_config& p)
{
    rc_vbr_block& v = rc_state.vbr;
    double r_lo = p.vbr_minimum;
    double r_hi = p.vbr_maximum;
    if (r_lo > r_hi)
        std::swap(r_lo, r_hi);
    v.vbv_bytes = p.vbv_buffer_size * vbv_unit_bytes;
    v.min_picture_bytes = float(4 * p.mb_rows + 128);
    v.max_picture_bytes = float(v.vbv_bytes / 1.0625);
    v.fullness = v.vbv_bytes;  // the model starts full
    v.max_field_bytes = r_hi * (1.0 / bits_to_field_bytes) / rc_state.frame_rate;
    v.q_correction = 1.0;
    v.matrix_set = 2;
    for (float& b : v.bias.by_type)
        b = 1.0f;
    return p.vbv_buffer_size;
}

int32_t init_opv(const rc_config& p)
{
    rc_opv_block& o = rc_state.opv;
    const float fr = rc_state.frame_rate;
    o.q_start = 1.0f + 0.1f * float(p.opv_factor);
    const float rmin = float(p.opv_minimum);
    const float rmax = float(p.opv_maximum);
    o.rate_low = 1.005f * rmin;
    o.rate_high = rmax / 1.005f;
    if (o.rate_high < o.rate_low) {
        o.rate_low = rmin;
        o.rate_high = rmax;
    }
    o.min_picture_bytes = float(8 * p.mb_rows + 128);
    o.max_picture_bytes = float(double(vbv_max_size * vbv_unit_bytes) / 1.0625);
    o.low_field_bytes = o.rate_low / fr / float(bits_to_field_bytes);
    o.high_field_bytes = o.rate_high / fr / float(bits_to_field_bytes);
    if (p.dvd) {
        o.low_field_bytes = std::min(o.low_field_bytes, rc_state.dvd_field_bytes);
        o.high_field_bytes = std::min(o.high_field_bytes, rc_state.dvd_field_bytes);
    }
    o.vbv_bytes = float(vbv_max_size * vbv_unit_bytes);
    o.vbv_bits = float(vbv_max_size * 16384);
    o.fullness = double(vbv_max_size * vbv_unit_bytes);
    o.max_field_bytes = p.dvd ? dvd_peak_rate / bits_to_field_bytes / fr : double(o.rate_high) / bits_to_field_bytes / fr;
    o.lookahead_q = o.q_start;
    o.prev_q = -1.0f;
    return vbv_max_size;
}

}  // namespace

bool one_pass_mode(int32_t mode)
{
    return mode != VE_EXEC_MODE_VBR && mode != VE_EXEC_MODE_MPC;
}

int32_t rc_two_pass_cbr_vbv_size(double rate)
{
    return final_pass_vbv_size(rate);
}

double rc_two_pass_cbr_start_fullness(int32_t vbv_bytes, double rate)
{
    return final_pass_start_fullness(vbv_bytes, rate);
}

int64_t rc_nearest(double x)
{
    return int64_t(std::rint(x));
}

int32_t rc_size_basis(int32_t type, const rc_picture& pic)
{
    return 8 * rc_state.config.mb_count + (type == PICTURE_TYPE_I ? pic.intra_cost : pic.inter_cost);
}

int rc_sub_class(int32_t type, int32_t n)
{
    return type != PICTURE_TYPE_I && n >= 48 * rc_state.config.mb_count ? 1 : 0;
}

float rc_type_ratio(int32_t, int32_t type)
{
    // The same weights in every ratio row: B pictures count sqrt 2 times an anchor.
    static const float weights[3] = {1.0f, 1.0f, std::sqrt(2.0f)};
    return weights[type - PICTURE_TYPE_I];
}

int rc_job_check(char* errbuf, const rc_config& config)
{
    if (config.mode < VE_EXEC_MODE_OPV || config.mode > VE_EXEC_MODE_MPVA) {
        errbuf_set(errbuf, "ve_exec_mode[=%d] names no rate control mode: 0 OPV, 1 CBR, 2 VBR, 3 MPC or 4 MPVA",
                   config.mode);
        return -1;
    }
    return 0;
}

namespace {

// Whether a pass of `mode` at `rate` bit/s keeps its buffer with the smallest pictures: the
// first fits the buffer's start within the check's limit, and each I-picture period takes no
// more than the rate brings in its time.
bool keeps_buffer(const rc_config& c, int32_t mode, double rate)
{
    const rc_least_pictures& least = c.least;
    const tam_frame_rate f = tam_frame_rate_of(c.frame_rate_code);
    if (f.frames <= 0 || f.seconds <= 0)
        return true;
    const double period_seconds = double(least.period_pictures) * f.seconds / f.frames;
    const bool periods = least.period_bytes * 8.0 <= rate * period_seconds;
    const double first = least.first_bytes + rc_buffer_margin;
    switch (mode) {
    case VE_EXEC_MODE_CBR: {
        const int32_t vbv_size = std::min(c.vbv_buffer_size, vbv_max_size);
        return periods && first <= cbr_start_fullness(vbv_size * vbv_unit_bytes, rate);
    }
    case VE_EXEC_MODE_MPC: {
        // The plan sets the final pass's VBV size from the rate; the analysis pass codes at it.
        const int32_t vbv_size = final_pass_vbv_size(rate);
        return periods && first <= final_pass_start_fullness(vbv_size * vbv_unit_bytes, rate) &&
               keeps_buffer(c, VE_EXEC_MODE_CBR, rate);
    }
    case VE_EXEC_MODE_MPVA:
        return periods && least.first_bytes <= double(lowered_vbv_size(c.vbv_buffer_size, rate)) * vbv_unit_bytes;
    case VE_EXEC_MODE_VBR:
        // The buffer of the final pass starts full at the plan's largest size and refills at the
        // maximum rate; the analysis pass codes at the average.
        return least.first_bytes + rc_buffer_margin <= double(vbv_max_size) * vbv_unit_bytes &&
               keeps_buffer(c, VE_EXEC_MODE_MPVA, rate);
    default:
        return true;
    }
}

}  // namespace

double rc_least_rate(const rc_config& config)
{
    const int32_t mode = config.mode;
    if (mode != VE_EXEC_MODE_CBR && mode != VE_EXEC_MODE_MPC && mode != VE_EXEC_MODE_MPVA &&
        mode != VE_EXEC_MODE_VBR)
        return 0.0;
    // Rates in the record's units of 400 bit/s, up to far beyond any stream's.
    constexpr double unit = 400.0;
    int32_t lo = 0, hi = 1 << 22;
    if (!keeps_buffer(config, mode, hi * unit))
        return hi * unit;
    while (hi - lo > 1) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (keeps_buffer(config, mode, mid * unit))
            hi = mid;
        else
            lo = mid;
    }
    return hi * unit;
}

int32_t rate_control_init(const rc_config& p)
{
    for (int t = PICTURE_TYPE_I; t <= PICTURE_TYPE_B; ++t) {
        quant_model.model_overhead[t] = float(4 * p.mb_rows);
        quant_model.model_coef_min[t] = 1.0f;
        quant_model.model_coef_max[t] = 100.0f;
    }
    std::memset(&rc_state, 0, sizeof rc_state);
    rc_state.config = p;
    // Until a quantiser has spoken, no picture is held below its buffer limit or known to be at
    // its largest quantiser.
    rc_state.keep_bytes = std::numeric_limits<float>::max();
    rc_state.room_bytes = std::numeric_limits<float>::max();
    rc_state.frame_q_ceiling = std::numeric_limits<float>::max();
    for (quant_memory_record& s : quant_memory) {
        s.coded_index = -1;
        s.picture_type = -1;
        s.norm = 0.0f;
        for (int r = 0; r < rc_ratio_rows; ++r)
            for (int u = 0; u < 3; ++u) {
                s.model.coef[r][u] = 0.0f;
                s.model.coef_stamp[r][u] = rc_stamp_empty;
            }
        s.var_bytes = 0.0f;
        s.overhead = 0.0f;
    }
    for (int t = PICTURE_TYPE_I; t <= PICTURE_TYPE_B; ++t)
        for (int r = 0; r < rc_ratio_rows; ++r)
            for (int u = 0; u < 3; ++u) {
                rc_state.type_model[t].coef[r][u] = 0.0f;
                rc_state.type_model[t].coef_stamp[r][u] = rc_stamp_empty;
            }
    const int32_t code = p.frame_rate_code;
    rc_state.frame_rate = code >= 0 && code <= 8 ? rc_frame_rates[code] : -1.0f;
    rc_state.exact_rate = tam_frame_rate_of(code);
    rc_state.dvd_field_bytes = dvd_opv_rate / rc_state.frame_rate / float(bits_to_field_bytes);
    rc_state.q_min = p.q_min;
    rc_state.q_max = p.q_max;
    for (int t = PICTURE_TYPE_I; t <= PICTURE_TYPE_B; ++t) {
        rc_state.type_q_min[t] = rc_state.q_min;
        rc_state.type_q_max[t] = rc_state.q_max;
        rc_state.type_inv_q_min[t] = 1.0f / rc_state.q_min;
        rc_state.type_inv_q_max[t] = 1.0f / rc_state.q_max;
    }
    const int32_t pattern = (p.gop_p_count + 1) * (p.gop_b_count + 1);
    rc_state.window = std::min(pattern, p.i32_pulldown ? 15 : rc_window_max);
    // The one-pass modes plan an I-picture period at a time (rc_picture_context): a GOP of
    // several periods holds an I picture at each, and a budget that ran to the GOP's end kept
    // no room for them. The final passes take their groups from their plan.
    rc_state.gop_pictures = one_pass_mode(p.mode) ? pattern : (p.gop_length + pattern - 1) / pattern * pattern;
    // Twelve bytes a macroblock: a busy picture's DC levels with the ends of their blocks and
    // the macroblock headers (720 x 480 pictures of fresh noise take 10 to 11), with the slice
    // headers and the picture's own.
    rc_state.least_i_bytes = float(12 * p.mb_count + 8 * p.mb_rows + 128);
    rc_state.cur_slot = &quant_memory[0];

    switch (p.mode) {
    case VE_EXEC_MODE_OPV: return init_opv(p);
    case VE_EXEC_MODE_CBR: return init_cbr(p);
    case VE_EXEC_MODE_VBR: return init_vbr(p);
    case VE_EXEC_MODE_MPC: return init_mpc(p);
    case VE_EXEC_MODE_MPVA: return init_mpva(p);
    default: return p.vbv_buffer_size;
    }
}

int rc_picture_context(char* errbuf, const rc_order& order, int64_t stream_bytes, int32_t pass_pictures)
{
    const int32_t mode = rc_state.config.mode;
    // The one-pass modes budget from one I picture to the next. Where every GOP holds one
    // I-picture period, as it does unless its header interval is longer, those are the GOPs; in a
    // longer GOP each I picture starts a budget of its own, so that the pictures before it keep
    // its room in the buffer, as those before a GOP's first picture do.
    const bool one_pass = one_pass_mode(mode);
    auto starts_group = [one_pass](const rc_entry& e) {
        return e.gop_start || (one_pass && e.picture_type == PICTURE_TYPE_I);
    };
    const int32_t i = order.current;
    const rc_entry* decided = order.entry(i);
    if (!decided) {
        errbuf_set(errbuf, "Rate control: picture %d of the coding order is not decided", i);
        return -1;
    }
    const rc_entry& e = *decided;
    rc_state.cur_entry = e;
    rc_state.cur_slot = &quant_memory[i % quant_memory_size];
    rc_state.cur_index = i;
    rc_state.cur_fields = e.fields_to_next_removal;
    rc_state.cur_field_position = e.removal_field;
    rc_state.pic_start_bytes = stream_bytes;
    if (!starts_group(e))
        return 0;

    rc_state.gop_start_index = i;
    rc_state.gop_start_fields = e.removal_field;
    rc_state.gop_start_bytes = stream_bytes;
    rc_state.gop_end_open = 0;
    if (!one_pass) {
        vinfo_record* rec = nullptr;
        if (vinfo_record_by_index(errbuf, i, &rec) != 0 || !rec) {
            errbuf_set(errbuf, "Rate control: the video information file has no record of picture %d", i);
            return -1;
        }
        rc_state.gop_end_index = i + rec->work.group_size;
        rc_state.gop_end_fields = e.removal_field + rec->work.group_fields;
        return 0;
    }
    int32_t limit = i + rc_state.window;
    if (pass_pictures > 0)
        limit = std::min(limit, pass_pictures);
    int32_t j = i + 1;
    for (; j < limit; ++j) {
        const rc_entry* next = order.entry(j);
        if (!next)
            break;
        if (starts_group(*next)) {
            if (next->segment_break)
                rc_state.gop_end_open = 1;
            break;
        }
    }
    if (j >= limit)
        rc_state.gop_end_open = 1;
    rc_state.gop_end_index = j;
    rc_state.gop_end_fields = removal_field(order, i, j);
    return 0;
}

float rc_frame_quant(char* errbuf, const rc_order& order, int32_t retry, int64_t stream_bytes, int32_t* matrix_set)
{
    switch (rc_state.config.mode) {
    case VE_EXEC_MODE_OPV: return quant_opv(errbuf, order, retry, stream_bytes, matrix_set);
    case VE_EXEC_MODE_CBR: return quant_cbr(errbuf, order, retry, stream_bytes, matrix_set);
    case VE_EXEC_MODE_VBR: return quant_vbr(errbuf, order, retry, stream_bytes, matrix_set);
    case VE_EXEC_MODE_MPC: return quant_mpc(errbuf, order, retry, stream_bytes, matrix_set);
    case VE_EXEC_MODE_MPVA: return quant_mpva(errbuf, order, retry, stream_bytes, matrix_set);
    default:
        errbuf_set(errbuf, "ve_exec_mode[=%d] names no rate control mode", rc_state.config.mode);
        return -1.0f;
    }
}

namespace {

int32_t check_of_mode(char* errbuf, int32_t retry, const rc_entry& entry, const rc_picture& picture,
                      float mean_quant, int32_t bytes)
{
    switch (rc_state.config.mode) {
    case VE_EXEC_MODE_OPV: return vbv_check_opv(errbuf, retry, entry, picture, mean_quant, bytes);
    case VE_EXEC_MODE_CBR: return vbv_check_cbr(errbuf, retry, entry, picture, mean_quant, bytes);
    case VE_EXEC_MODE_VBR: return vbv_check_vbr(errbuf, retry, entry, picture, mean_quant, bytes);
    case VE_EXEC_MODE_MPC: return vbv_check_mpc(errbuf, retry, entry, picture, mean_quant, bytes);
    case VE_EXEC_MODE_MPVA: return vbv_check_mpva(errbuf, retry, entry, picture, mean_quant, bytes);
    default: return 0;
    }
}

}  // namespace

int32_t vbv_check(char* errbuf, int32_t retry, const rc_entry& entry, const rc_picture& picture, float mean_quant,
                  int32_t bytes)
{
    const int32_t verdict = check_of_mode(errbuf, retry, entry, picture, mean_quant, bytes);
    if (verdict >= 0 && entry.picture_type == PICTURE_TYPE_I)
        rc_state.last_i_bytes = float(bytes);
    return verdict;
}

int32_t rc_window_norm(const rc_order& order, int32_t first, int32_t end, int32_t first_new)
{
    // Only the last quant_memory_size records can be told apart; a longer window would count
    // reused records twice.
    first = std::max(first, end - quant_memory_size);
    const rc_coef_table* latest[4] = {nullptr, &rc_state.type_model[1], &rc_state.type_model[2],
                                      &rc_state.type_model[3]};
    float sum = 0.0f;
    int32_t count = 0;
    for (int32_t j = first; j < end; ++j) {
        quant_memory_record& s = quant_memory[j % quant_memory_size];
        const rc_entry* decided = order.entry(j);
        if (!decided)
            continue;
        const rc_entry& e = *decided;
        ++count;
        const int32_t t = e.picture_type;
        if (s.coded_index == j)
            latest[t] = &s.model;
        if (j >= first_new) {
            rc_picture pic{};
            if (const rc_picture* analysed = order.picture(j)) {
                pic = *analysed;
            } else {
                // The quant stage waits for the analysis; without it the picture counts as
                // average and unmeasured.
                pic.activity = 1.0f;
                pic.intra_cost = pic.inter_cost = 0;
            }
            const int32_t n = rc_size_basis(t, pic);
            s.picture_type = t;
            s.activity = pic.activity;
            s.var_bytes = latest[t]->coef[e.ratio_row][rc_sub_class(t, n)] * float(n);
            s.overhead = quant_model.model_overhead[t];
        }
        sum += s.activity;
    }
    if (count == 0)
        return end;
    const float mean = sum / float(count);
    for (int32_t j = first; j < end; ++j) {
        quant_memory_record& s = quant_memory[j % quant_memory_size];
        const rc_entry* e = order.entry(j);
        if (!e)
            continue;
        const float weight = rc_type_ratio(e->ratio_row, e->picture_type) * s.activity;
        s.norm = mean / weight;
    }
    return end;
}

void quant_memory_update(char*, const rc_entry& entry, const rc_picture& picture, float mean_quant, int32_t bytes)
{
    const int32_t mode = rc_state.config.mode;
    if (mode == VE_EXEC_MODE_VBR || mode == VE_EXEC_MODE_MPC)
        return;
    quant_memory_record& s = quant_memory[entry.coded_index % quant_memory_size];
    s.coded_index = entry.coded_index;
    const int32_t t = entry.picture_type;
    const float measured = float(std::rint(float(float(bytes) * 1.025f)));
    const int32_t n = rc_size_basis(t, picture);
    float c = (measured - quant_model.model_overhead[t]) * mean_quant / float(n);
    c = std::min(std::max(c, quant_model.model_coef_min[t]), quant_model.model_coef_max[t]);
    for (int r = 0; r < rc_ratio_rows; ++r)
        for (int u = 0; u < 2; ++u) {
            s.model.coef[r][u] = c;
            s.model.coef_stamp[r][u] = picture.source_field;
        }
}

void rc_note_overflow(const rc_entry& entry, int32_t bytes, double room)
{
    rc_state.overflow = tam_overflow{entry.coded_index, entry.picture_type, bytes, room};
    rc_state.stopped = 1;
}

bool rc_overflow(tam_overflow* out)
{
    if (!rc_state.stopped)
        return false;
    *out = rc_state.overflow;
    return true;
}

int32_t rc_last_resort()
{
    return rc_state.last_resort;
}

int rc_last_resort_band(int32_t step)
{
    // Step 1 only raises the quantisers; each later one halves the band.
    static constexpr int bands[rc_last_resort_steps + 1] = {rc_band_all, rc_band_all, 8, 4, 2, 1, 0};
    return bands[std::clamp<int32_t>(step, 0, rc_last_resort_steps)];
}

bool rc_last_resort_next()
{
    if (rc_state.last_resort >= rc_last_resort_steps)
        return false;
    ++rc_state.last_resort;
    return true;
}

uint16_t rc_vbv_delay(int64_t bytes_through_start_code, int32_t removal_field)
{
    const int32_t mode = rc_state.config.mode;
    double start, field_bytes;
    float rate;
    if (mode == VE_EXEC_MODE_CBR) {
        start = rc_state.cbr.start_fullness;
        field_bytes = rc_state.cbr.field_bytes;
        rate = rc_state.cbr.rate;
    } else if (mode == VE_EXEC_MODE_MPC) {
        start = rc_state.mpc.start_fullness;
        field_bytes = rc_state.mpc.field_bytes;
        rate = rc_state.mpc.rate;
    } else {
        return 0xffff;
    }
    const float fullness = float(start + field_bytes * removal_field - double(bytes_through_start_code));
    const double delay = std::rint(double(fullness) * 8.0 * 90000.0 / rate);
    if (!(delay > 0.0))
        return 0;
    if (delay > 65535.0)
        return 0xffff;
    return uint16_t(delay);
}

float rc_lookahead_quant(const rc_entry* e)
{
    const float ratio = e ? rc_type_ratio(e->ratio_row, e->picture_type) : 1.0f;
    switch (rc_state.config.mode) {
    case VE_EXEC_MODE_CBR: return ratio * rc_state.cbr.complexity_scale;
    case VE_EXEC_MODE_MPVA: return ratio * rc_state.mpva.complexity_scale;
    case VE_EXEC_MODE_OPV: return ratio * rc_state.opv.lookahead_q;
    case VE_EXEC_MODE_MPC:
    case VE_EXEC_MODE_VBR: return -1.0f;
    default: return 0.0f;
    }
}

int32_t rc_vbv_bytes()
{
    switch (rc_state.config.mode) {
    case VE_EXEC_MODE_CBR: return rc_state.cbr.vbv_bytes;
    case VE_EXEC_MODE_MPVA: return int32_t(rc_state.mpva.vbv_size);
    case VE_EXEC_MODE_OPV: return int32_t(rc_state.opv.vbv_bytes);
    default: return 0;  // MPC and VBR keep the multiplexer's own buffer size
    }
}

}  // namespace tam
