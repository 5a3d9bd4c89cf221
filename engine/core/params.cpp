#include "engine/core/params.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/core/log.h"
#include "engine/mux/svcd_budget.h"

namespace tam {

const uint8_t standard_intra_matrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,
};

// Not the flat matrix of the standard: weights rise gently towards the high frequencies.
const uint8_t default_non_intra_matrix[64] = {
    16, 17, 18, 19, 20, 21, 22, 23,  //
    17, 18, 19, 20, 21, 22, 23, 24,  //
    18, 19, 20, 21, 22, 23, 24, 25,  //
    19, 20, 21, 22, 23, 24, 26, 27,  //
    20, 21, 22, 23, 25, 26, 27, 28,  //
    21, 22, 23, 24, 26, 27, 28, 30,  //
    22, 23, 24, 26, 27, 28, 30, 31,  //
    23, 24, 25, 27, 28, 30, 31, 33,
};

namespace {

// Indexed by frame-rate code 0..9; single precision, as the parameter checks use them.
constexpr float frame_rates[10] = {-1.0f, 23.976f, 24.0f, 25.0f, 29.97f, 30.0f, 50.0f, 59.94f, 60.0f, -1.0f};
constexpr const char* frame_rate_names[9] = {"forbidden", "23.976", "24.0",  "25.0", "29.97",
                                             "30.0",      "50.0",   "59.94", "60.0"};

constexpr uint32_t one_hour = 0x01000000u;  // 01:00:00:00

// Saturates a 64-bit count into the record's 32-bit field; the limits refuse what does not fit.
int32_t saturate(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Whether the check running on this thread logs its corrections: not when it prepares a copy
// of a host's record to answer a question about it (tam_least_video_rate).
thread_local bool log_corrections = true;

// A correction's line in the engine log.
void correction(const char* format, ...) __attribute__((format(printf, 1, 2)));
void correction(const char* format, ...)
{
    if (!log_corrections)
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    engine_log("%s", line);
}

// Sets a field to the value an output needs, logging the correction when it changes anything.
void correct(int32_t& field, int32_t value, const char* message)
{
    if (field == value)
        return;
    correction("%s", message);
    field = value;
}

int64_t gop_pattern(const tam_params& p)
{
    return (int64_t{p.ve_gop_p_count} + 1) * (int64_t{p.ve_gop_b_count} + 1);
}

}  // namespace

float frame_rate_of(int32_t code)
{
    return code >= 0 && code <= 9 ? frame_rates[code] : -1.0f;
}

double i_pictures_per_second(const tam_params& p)
{
    const tam_frame_rate rate = tam_frame_rate_of(p.ve_frame_rate_code);
    const int64_t n = gop_pattern(p);
    return n > 0 ? double(rate.frames) / rate.seconds / double(n) : 0.0;
}

int32_t svcd_video_rate(const tam_params& p)
{
    if (p.xe_exec_mode != XE_EXEC_MODE_SVCD)
        return p.ve_CBR_brate_avg_idx;
    return svcd_video_rate_fit(p.ve_CBR_brate_avg_idx, double(p.ae_mpg_brate) * 1000.0, i_pictures_per_second(p));
}

const char* frame_rate_name(int32_t code)
{
    return code >= 0 && code <= 8 ? frame_rate_names[code] : "reserved";
}

}  // namespace tam

int32_t tam_video_rate_units(const tam_params* params)
{
    return tam::svcd_video_rate(*params);
}

int32_t tam_svcd_entry_gops(tam_params* params)
{
    tam_params& p = *params;
    int32_t changed = 0;
    // A pattern of no pictures, or of more than a GOP may hold, is left for the limits.
    if (const int64_t n = tam::gop_pattern(p); n > 0 && n <= tam::max_gop_length && p.ve_gop_length != n) {
        p.ve_gop_length = static_cast<int32_t>(n);
        changed = 1;
    }
    if (p.ve_seq_hdr_gops > 1) {
        p.ve_seq_hdr_gops = 1;
        changed = 1;
    }
    return changed;
}

void tam_params_default(tam_params* params)
{
    std::memset(params, 0, sizeof *params);
    tam_params& p = *params;

    p.ve_tc_begin = tam::one_hour;
    p.ve_tc_end = tam::one_hour;
    p.ve_gop_tc_start = tam::one_hour;

    p.xe_packet_size = 2048;
    p.xe_packets_per_pack = 1;

    p.ve_w = 720;
    p.ve_h = 480;
    p.ve_offset_line = 1;
    p.ve_top_first = 1;

    p.ve_exec_mode = VE_EXEC_MODE_CBR;
    p.ve_CBR_brate_avg_idx = 15000;
    p.ve_OPV_brate_min_idx = 5000;
    p.ve_OPV_brate_max_idx = 22500;
    p.ve_OPV_factor = 60;
    p.ve_VBR_brate_avg_idx = 15000;
    p.ve_VBR_brate_min_idx = 5000;
    p.ve_VBR_brate_max_idx = 22500;
    p.ve_VBR_alloc_param = 30;
    p.ve_gop_p_count = 4;
    p.ve_gop_b_count = 2;
    p.ve_gop_length = 15;
    p.ve_seq_hdr_gops = 1;
    p.ve_VBV_buffer_size_idx = 112;
    p.ve_seq_end_code = 1;
    p.ve_aspect_ratio = 2;
    p.ve_DVD = 1;
    p.ve_q_scale_type = 1;
    p.ve_adjust_q_matrix = 1;
    p.ve_frame_rate_code = 4;
    p.ve_i32_ratio_a = 80;
    p.ve_i32_noise = 6;
    p.ve_mpeg1_cpf = 1;

    std::memcpy(p.ve_intra_matrix, tam::standard_intra_matrix, 64);
    std::memcpy(p.ve_non_intra_matrix, tam::default_non_intra_matrix, 64);
    p.ve_video_format = 2;
    p.ve_colour_primaries = 6;
    p.ve_transfer_characteristics = 6;
    p.ve_matrix_coefficients = 6;
    p.ve_display_w = p.ve_w;
    p.ve_display_h = p.ve_h;

    p.ae_exec_mode = AE_EXEC_MODE_WAVE;
    p.ae_mpg_mode = 2;
    p.ae_mpg_brate = 224;
    p.ae_mpg_crc = 1;

    picture_param_set& s = p.ve_pps_default;
    s.aq_strength = 25;
    s.scan = 2;
    s.prefilter1_strength = 8;
    s.prefilter1_gain = 100;
    s.prefilter2_strength = 6;
    s.prefilter2_gain = 25;
    s.noise_threshold = 4;
    s.dc_precision2_below = 113;
    s.dc_precision1_below = 113;
    s.luma_min = 16;
    s.luma_max = 235;
    s.blank_luma = 16;
    s.blank_chroma = 128;
    s.blank_top = 30;
    s.blank_bottom = 30;

    p.xe_video_out = 1;
    p.xe_source_name_ptr = p.xe_source_name;
}

namespace tam {

void tam_params_check(tam_params* params, bool logged)
{
    struct restore {
        bool was = log_corrections;
        ~restore() { log_corrections = was; }
    } keep;
    log_corrections = logged;
    tam_params& p = *params;

    // Video CD: only its three picture formats; then its fixed audio, syntax and rate.
    if (p.xe_exec_mode == XE_EXEC_MODE_VCD) {
        const int32_t code = p.ve_frame_rate_code;
        const bool vcd_format = (p.ve_w == 352 && p.ve_h == 240 && (code == 4 || code == 1)) ||
                                (p.ve_w == 352 && p.ve_h == 288 && code == 3);
        if (!vcd_format) {
            correction("xe_exec_mode will be set to XE_EXEC_MODE_MPEG1_SYSTEM.\n"
                       " reason: %dx%d / %s Hz Video format is not allowed in VCD.\n"
                       "       If you want to create VCD compatible stream.\n"
                       "       You should prepare one of following video formats.\n"
                       "       - 352x240 / 29.97 Hz\n"
                       "       - 352x240 / 23.976 Hz\n"
                       "       - 352x288 / 25 Hz\n",
                       p.ve_w, p.ve_h, frame_rate_name(p.ve_frame_rate_code));
            p.xe_exec_mode = XE_EXEC_MODE_MPEG1_SYSTEM;
            p.ve_mpeg1 = 1;
        }
    }
    if (p.xe_exec_mode == XE_EXEC_MODE_VCD) {
        correct(p.ae_exec_mode, AE_EXEC_MODE_MPG,
                "ae_exec_mode will be set to AE_EXEC_MODE_MPG. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n");
        correct(p.ae_mpg_mode, AE_MPG_MODE_STEREO,
                "ae_mpg_mode will be set to AE_MPG_MODE_STEREO. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n");
        correct(p.ae_mpg_brate, 224,
                "ae_mpg_brate will be set to 224. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n");
        correct(p.ae_mpg_crc, 0, "ae_mpg_crc will be set to 0. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n");
        correct(p.ve_mpeg1, 1, "ve_mpeg1 = 1. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n");
        correct(p.ve_mpeg1_cpf, 1, "ve_mpeg1_cpf = 1. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n");
        correct(p.ve_CBR_brate_avg_idx, 1150000 / 400,
                "ve_CBR_brate_avg_idx will be set to 1150000 / 400. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n");
    }

    // Super Video CD: only its two picture formats; then its audio and syntax.
    if (p.xe_exec_mode == XE_EXEC_MODE_SVCD) {
        const bool svcd_format = (p.ve_w == 480 && p.ve_h == 480 && p.ve_frame_rate_code == 4) ||
                                 (p.ve_w == 480 && p.ve_h == 576 && p.ve_frame_rate_code == 3);
        if (!svcd_format) {
            correction("xe_exec_mode will be set to XE_EXEC_MODE_PS.\n"
                       " reason: %dx%d / %s Hz Video format is not allowed in SVCD.\n"
                       "       If you want to create SVCD compatible stream.\n"
                       "       You should prepare one of following video formats.\n"
                       "       - 480x480 / 29.97 Hz\n"
                       "       - 480x576 / 25 Hz\n",
                       p.ve_w, p.ve_h, frame_rate_name(p.ve_frame_rate_code));
            p.xe_exec_mode = XE_EXEC_MODE_PS;
        }
    }
    if (p.xe_exec_mode == XE_EXEC_MODE_SVCD) {
        correct(p.ae_exec_mode, AE_EXEC_MODE_MPG,
                "ae_exec_mode will be set to AE_EXEC_MODE_MPG. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n");
        if (p.ae_mpg_crc == 0) {
            correction("ae_mpg_crc will be set to 1. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n");
            p.ae_mpg_crc = 1;
        }
        correct(p.ve_mpeg1, 0, "ve_mpeg1 = 0. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n");
        correct(p.ve_DVD, 0, "ve_DVD will be set to 0. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n");
        const int32_t gop_length = p.ve_gop_length, seq_hdr_gops = p.ve_seq_hdr_gops;
        if (tam_svcd_entry_gops(&p)) {
            if (p.ve_gop_length != gop_length)
                correction("ve_gop_length will be set to %d. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n",
                           p.ve_gop_length);
            if (p.ve_seq_hdr_gops != seq_hdr_gops)
                correction("ve_seq_hdr_gops will be set to 1. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n");
        }
        // The multiplex must carry the video, its sound and the packs' overhead at its largest
        // mux_rate, or pictures arrive after their decoding time.
        if (const int32_t fit = svcd_video_rate(p); fit < p.ve_CBR_brate_avg_idx) {
            correction("ve_CBR_brate_avg_idx will be set to %d. reason: the video, the audio and the packs of an "
                       "SVCD stream need more than mux_rate 6972\n",
                       fit);
            p.ve_CBR_brate_avg_idx = fit;
        }
    }

    // Frame rate. A code that names none is only reported here (the table lookups are
    // bounded); the limits refuse it before anything is built from it.
    const float frame_rate = frame_rate_of(p.ve_frame_rate_code);
    if (p.ve_frame_rate_code < 1 || p.ve_frame_rate_code > 8)
        correction("ve_frame_rate_code[=%d] is %s. reason: only codes 1 to 8 are frame rates\n", p.ve_frame_rate_code,
                   frame_rate_name(p.ve_frame_rate_code));

    // MPEG-1: its syntax has one rate-control mode, a linear quantiser scale and no DVD or
    // inverse 3:2 pulldown.
    if (p.ve_mpeg1) {
        correct(p.ve_exec_mode, VE_EXEC_MODE_CBR,
                "ve_exec_mode will be set to VE_EXEC_MODE_CBR. reason: ve_mpeg1\n");
        correct(p.ve_q_scale_type, 0, "ve_q_scale_type will be set to 0. reason: ve_mpeg1\n");
        correct(p.ve_DVD, 0, "ve_DVD will be set to 0. reason: ve_mpeg1\n");
        correct(p.ve_i32_pulldown, 0, "ve_i32_pulldown will be set to 0. reason: ve_mpeg1\n");
        correct(p.ve_adjust_q_matrix, 0, "ve_adjust_q_matrix be set to 0. reason: ve_mpeg1\n");
    }

    // DVD GOPs: a DVD with inverse 3:2 pulldown keeps its GOPs within 12 pictures, taking P
    // pictures away until the pattern fits or none is left: the most that fit, (p + 1) x
    // (b + 1) <= 12, or none. Counts are taken in 64 bits, so that no record can overflow them.
    if (p.ve_i32_pulldown && p.ve_DVD) {
        // A pattern above 12 with at least one P picture has b + 1 > 0.
        if (p.ve_gop_p_count > 0 && gop_pattern(p) > 12)
            p.ve_gop_p_count = static_cast<int32_t>(std::max<int64_t>(12 / (int64_t{p.ve_gop_b_count} + 1) - 1, 0));
        p.ve_gop_length = saturate(gop_pattern(p));
    }

    // GOP length: it is a multiple of the pattern. A pattern of no pictures (negative
    // counts) is left for the limits to refuse.
    if (const int64_t n = gop_pattern(p); n > 0) {
        if (p.ve_gop_length < n)
            p.ve_gop_length = saturate(n);
        else
            p.ve_gop_length = saturate(p.ve_gop_length - p.ve_gop_length % n);
    }

    // Matrices: those the host did not give are the defaults.
    if (!p.ve_user_intra_matrix)
        std::memcpy(p.ve_intra_matrix, standard_intra_matrix, 64);
    if (!p.ve_user_non_intra_matrix)
        std::memcpy(p.ve_non_intra_matrix, default_non_intra_matrix, 64);

    // VBV buffer. A Video CD player has a 40 KB buffer (index 20) whatever the picture size,
    // and a stream that names more is neither constrained nor a Video CD stream.
    if (!p.ve_mpeg1) {
        p.ve_VBV_buffer_size_idx = 112;
    } else if (p.xe_exec_mode == XE_EXEC_MODE_VCD) {
        p.ve_VBV_buffer_size_idx = 20;
    } else {
        p.ve_VBV_buffer_size_idx = std::max(p.ve_VBV_buffer_size_idx, 20);
        // area * 20 / 86400, divided first: the size may come from a stored file and be any
        // 32-bit number, whose area times 20 would not fit.
        const int64_t area = int64_t{p.ve_w} * p.ve_h;
        if (area > 86400)
            p.ve_VBV_buffer_size_idx = static_cast<int32_t>(std::clamp<int64_t>(area / 4320, 20, 112));
    }

    // Constrained parameters: every limit is checked and logged.
    if (p.ve_mpeg1 && p.ve_mpeg1_cpf) {
        if (p.ve_w > 768) {
            correction("ve_mpeg1_cpf will be set to 0. reason: ve_w[=%d] > 768\n", p.ve_w);
            p.ve_mpeg1_cpf = 0;
        }
        if (p.ve_h > 576) {
            correction("ve_mpeg1_cpf will be set to 0. reason: ve_h[=%d] > 576\n", p.ve_h);
            p.ve_mpeg1_cpf = 0;
        }
        const int64_t mbs = ((int64_t{p.ve_w} + 15) / 16) * ((int64_t{p.ve_h} + 15) / 16);
        if (mbs > 396) {
            correction("ve_mpeg1_cpf will be set to 0. reason: (((ve_w[=%d] + 15) / 16) * ((ve_h[=%d] + 15) / "
                       "16))[=%lld] > 396\n",
                       p.ve_w, p.ve_h, static_cast<long long>(mbs));
            p.ve_mpeg1_cpf = 0;
        }
        const float mb_rate = static_cast<float>(mbs) * frame_rate;
        if (mb_rate > 9900.0f) {
            correction("ve_mpeg1_cpf will be set to 0. reason: (((ve_w[=%d] + 15) / 16) * ((ve_h[=%d] + 15) / 16) "
                       "* frame_rate[=%f])[=%f] > 9900\n",
                       p.ve_w, p.ve_h, frame_rate, mb_rate);
            p.ve_mpeg1_cpf = 0;
        }
        if (frame_rate > 30.0f) {
            correction("ve_mpeg1_cpf will be set to 0. reason: frame_rate[=%f] > 30.0\n", frame_rate);
            p.ve_mpeg1_cpf = 0;
        }
        if (p.ve_CBR_brate_avg_idx > 4640) {
            correction("ve_mpeg1_cpf will be set to 0. reason: ve_CBR_brate_avg_idx[=%d] > 1856000/400\n",
                       p.ve_CBR_brate_avg_idx);
            p.ve_mpeg1_cpf = 0;
        }
        const int64_t vbv_bits = int64_t{p.ve_VBV_buffer_size_idx} * 16384;
        if (vbv_bits > 327680) {
            correction("ve_mpeg1_cpf will be set to 0. reason: ve_VBV_buffer_size_idx[=%d] %lld bit > 327680\n",
                       p.ve_VBV_buffer_size_idx, static_cast<long long>(vbv_bits));
            p.ve_mpeg1_cpf = 0;
        }
    }

    // Inverse 3:2 information file: it records the detector, which only runs with pulldown.
    if (!p.ve_i32_pulldown)
        p.xe_i32info_on = 0;
}

// The rates of the pass's mode must be above 0 and fit what the stream announces: Main profile
// at Main level for MPEG-2 (a DVD's variable rates are capped below it anyway), the 18-bit rate
// field for MPEG-1. 0, or -1 with the text.
int tam_params_rate_limits(char* errbuf, const tam_params& p)
{
    struct named_rate {
        const char* name;
        int32_t value;
    };
    named_rate rates[2] = {};
    int count = 0;
    switch (p.ve_exec_mode) {
    case VE_EXEC_MODE_CBR:
    case VE_EXEC_MODE_MPC:
        rates[count++] = {"ve_CBR_brate_avg_idx", p.ve_CBR_brate_avg_idx};
        break;
    case VE_EXEC_MODE_VBR:
    case VE_EXEC_MODE_MPVA:
        rates[count++] = {"ve_VBR_brate_avg_idx", p.ve_VBR_brate_avg_idx};
        if (!p.ve_DVD)
            rates[count++] = {"ve_VBR_brate_max_idx", p.ve_VBR_brate_max_idx};
        break;
    case VE_EXEC_MODE_OPV:
        if (!p.ve_DVD)
            rates[count++] = {"ve_OPV_brate_max_idx", p.ve_OPV_brate_max_idx};
        break;
    default:
        break;
    }
    for (int k = 0; k < count; ++k) {
        const named_rate& r = rates[k];
        if (r.value <= 0) {
            errbuf_set(errbuf, "%s[=%d] must be a bit rate above 0 (units of 400 bit/s)", r.name, r.value);
            return -1;
        }
        if (!p.ve_mpeg1 && r.value > main_level_max_rate) {
            errbuf_set(errbuf,
                       "%s[=%d] asks for %.2f Mbit/s, above the 15 Mbit/s that MPEG-2 Main Profile at Main Level "
                       "allows",
                       r.name, r.value, r.value * 400.0 / 1e6);
            return -1;
        }
        if (p.ve_mpeg1 && r.value >= mpeg1_variable_rate) {
            errbuf_set(errbuf, "%s[=%d] asks for %.2f Mbit/s, more than an MPEG-1 sequence header can announce",
                       r.name, r.value, r.value * 400.0 / 1e6);
            return -1;
        }
    }
    return 0;
}

int tam_params_limits(char* errbuf, const tam_params& p)
{
    if (p.ve_frame_rate_code < 1 || p.ve_frame_rate_code > 8) {
        errbuf_set(errbuf, "ve_frame_rate_code[=%d] is not a frame rate: use 1 (23.976) to 8 (60)",
                   p.ve_frame_rate_code);
        return -1;
    }
    if (p.ve_w < 16 || p.ve_w > max_picture_width || p.ve_w % 16 != 0 || p.ve_h < 16 ||
        p.ve_h > max_picture_height || p.ve_h % 16 != 0) {
        errbuf_set(errbuf,
                   "Picture size %dx%d is not supported: width and height must be multiples of 16, "
                   "at most %dx%d",
                   p.ve_w, p.ve_h, max_picture_width, max_picture_height);
        return -1;
    }
    if (p.ve_src_pitch > 0 && p.ve_src_pitch < 2 * p.ve_w) {
        errbuf_set(errbuf, "ve_src_pitch[=%d] is below the line length of the picture (2 x ve_w = %d bytes)",
                   p.ve_src_pitch, 2 * p.ve_w);
        return -1;
    }
    if (p.ve_offset_line != 0 && p.ve_offset_line != 1) {
        errbuf_set(errbuf, "ve_offset_line[=%d] must be 0 or 1", p.ve_offset_line);
        return -1;
    }
    const struct {
        const char* name;
        int32_t value;
    } counts[] = {{"ve_gop_p_count", p.ve_gop_p_count},
                  {"ve_gop_b_count", p.ve_gop_b_count},
                  {"ve_seq_hdr_gops", p.ve_seq_hdr_gops}};
    for (const auto& c : counts) {
        if (c.value < 0) {
            errbuf_set(errbuf, "%s[=%d] must not be negative", c.name, c.value);
            return -1;
        }
    }
    if (p.ve_gop_b_count > max_gop_b_count) {
        errbuf_set(errbuf, "ve_gop_b_count[=%d] is not supported: at most %d B pictures in a row", p.ve_gop_b_count,
                   max_gop_b_count);
        return -1;
    }
    if (gop_pattern(p) > max_gop_length || p.ve_gop_length > max_gop_length) {
        errbuf_set(errbuf, "GOP of %lld pictures is too long: at most %d",
                   static_cast<long long>(std::max<int64_t>(gop_pattern(p), p.ve_gop_length)), max_gop_length);
        return -1;
    }
    return 0;
}

}  // namespace tam
