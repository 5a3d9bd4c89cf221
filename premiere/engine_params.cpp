#include "premiere/engine_params.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/quality_presets.h"
#include "app/svcd_rules.h"
#include "media/log.h"
#include "premiere/message_box.h"
#include "premiere/plugin.h"
#include "premiere/strings.h"


namespace prem {

namespace {

int32_t f16(int32_t x) { return x / 16 * 16; }

int32_t rate_units(int32_t kbps)
{
    const int64_t units = int64_t{kbps} * 1000 / 400;
    return units > INT32_MAX ? INT32_MAX : units < INT32_MIN ? INT32_MIN : static_cast<int32_t>(units);
}

constexpr int32_t vcd_rate_units = 2875;  // 1,150 kbit/s
constexpr int32_t svcd_max_rate = 2460;   // kbit/s

enum class pass { analysis, final };

// "<prefix><reason>" as a warning box; the reason formatted with its number.
void refuse(int prefix, int reason, int32_t number = 0)
{
    char text[480];
    char format[128];
    std::snprintf(format, sizeof format, "%s", plugin_string(reason));
    char why[128];
    std::snprintf(why, sizeof why, format, number);
    std::snprintf(text, sizeof text, "%s%s", plugin_string(prefix), why);
    plugin_message_box(text, box_icon::warning);
}

// MPEG-1 pel aspect ratio codes of the display aspect at the frame rates that have one.
int32_t mpeg1_aspect_code(int32_t aspect_ratio, int32_t rate_code)
{
    const bool rate_25 = rate_code == 3, rate_30 = rate_code == 4 || rate_code == 5;
    if (aspect_ratio == 2)
        return rate_25 ? 8 : rate_30 ? 12 : 1;
    if (aspect_ratio == 3 || aspect_ratio == 4)
        return rate_25 ? 3 : rate_30 ? 6 : 1;
    return 1;
}

// The Super Video CD checks; true when the pass may run (the settings then follow its rules).
bool svcd_accepts(const export_input& in, int32_t rate_code, tam_params* p)
{
    compile_settings& s = working_settings;
    const bool height_ok = (rate_code == 3 && in.height == 576) || (rate_code == 4 && f16(in.height) == 480);
    const double off = in.sample_rate - 44100.0;
    if (in.width == 480 && off < 1.0 && off > -1.0 && height_ok) {
        s.dvd = 0;
        s.half_width = 0;
        s.half_height = 0;
        if (s.cbr_brate > svcd_max_rate)
            s.cbr_brate = svcd_max_rate;
        if (s.aspect_ratio != 2 && s.aspect_ratio != 3)
            s.aspect_ratio = 2;
        p->ve_aspect_ratio = s.aspect_ratio;
        p->ve_DVD = 0;
        return true;
    }
    if (in.width != 480)
        refuse(string_svcd_prefix, string_width_must_be, 480);
    else if (s.samples_per_sec != 44100)
        refuse(string_svcd_prefix, string_sampling_44100);
    else if (rate_code == 3 || rate_code == 4)
        refuse(string_svcd_prefix, string_height_must_be, rate_code == 3 ? 576 : 480);
    else
        refuse(string_svcd_prefix, string_frame_rate_2997_25);
    return false;
}

bool vcd_accepts(const export_input& in, int32_t rate_code, tam_params* p)
{
    compile_settings& s = working_settings;
    const int32_t w = in.width, h = in.height;
    const bool width_ok = w == 352 || w == 704 || w == 720;
    const bool height_ok = (rate_code == 3 && (h == 288 || h == 576)) || (rate_code == 4 && (h == 240 || f16(h) == 480));
    if (width_ok && s.samples_per_sec == 44100 && in.stereo && height_ok) {
        s.dvd = 0;
        s.half_width = w == 720 || w == 704 ? 1 : 0;
        s.half_height = h == 576 || f16(h) == 480 ? 1 : 0;
        s.brate_idx = 6;
        s.stereo = 1;
        p->ve_CBR_brate_avg_idx = vcd_rate_units;
        p->ve_DVD = 0;
        return true;
    }
    if (!width_ok)
        refuse(string_vcd_prefix, string_width_must_be, 352);
    else if (s.samples_per_sec != 44100)
        refuse(string_vcd_prefix, string_sampling_44100);
    else if (!in.stereo)
        refuse(string_vcd_prefix, string_monaural);
    else if (rate_code == 3 || rate_code == 4)
        refuse(string_vcd_prefix, string_height_must_be, rate_code == 3 ? 288 : 240);
    else
        refuse(string_vcd_prefix, string_frame_rate_2997_25);
    return false;
}

// Output kind and rate control of the final pass; false after a refusal.
bool final_type_rules(tam_params* p, const export_input& in, int32_t rate_code)
{
    compile_settings& s = working_settings;
    const int32_t type = s.video_type;
    const bool multiplexed = (type & multiplexed_types) != 0;
    const bool mpeg1 = (type & mpeg1_types) != 0;
    switch (type) {
    case video_type_mpeg2_cbr:
    case video_type_program_cbr:
    case video_type_mpeg1_cbr:
    case video_type_system_cbr:
    case video_type_svcd_cbr:
    case video_type_vcd_cbr:
        p->ve_exec_mode = VE_EXEC_MODE_CBR;
        break;
    case video_type_mpeg2_mpc:
    case video_type_program_mpc:
    case video_type_mpeg1_mpc:
    case video_type_system_mpc:
    case video_type_svcd_mpc:
    case video_type_vcd_mpc:
        p->ve_exec_mode = VE_EXEC_MODE_MPC;
        break;
    case video_type_mpeg2_vbr:
        p->ve_exec_mode = VE_EXEC_MODE_VBR;
        break;
    default:
        return true;  // no row: the engine's defaults stand
    }
    p->xe_exec_mode = 0;
    if (type & (video_type_program_cbr | video_type_program_mpc))
        p->xe_exec_mode = XE_EXEC_MODE_PS;
    else if (type & (video_type_system_cbr | video_type_system_mpc))
        p->xe_exec_mode = XE_EXEC_MODE_MPEG1_SYSTEM;
    else if (type & svcd_types)
        p->xe_exec_mode = XE_EXEC_MODE_SVCD;
    else if (type & vcd_types)
        p->xe_exec_mode = XE_EXEC_MODE_VCD;
    if (multiplexed)
        p->xe_packet_size = s.packet_size;
    p->ve_mpeg1 = mpeg1 ? 1 : 0;
    if (mpeg1) {
        p->ve_DVD = 0;
        s.dvd = 0;
    }
    if (type & svcd_types) {
        if (!svcd_accepts(in, rate_code, p))
            return false;
    }
    if (type & vcd_types)
        return vcd_accepts(in, rate_code, p);
    if (type == video_type_mpeg2_vbr) {
        p->ve_VBR_brate_avg_idx = rate_units(s.vbr_brate_avg);
        p->ve_VBR_brate_min_idx = rate_units(s.vbr_brate_min);
        p->ve_VBR_brate_max_idx = rate_units(s.vbr_brate_max);
    } else {
        p->ve_CBR_brate_avg_idx = rate_units(s.cbr_brate);
    }
    return true;
}

// Output kind and rate control of the analysis pass; false for a type without one.
bool analysis_type_rules(tam_params* p)
{
    const compile_settings& s = working_settings;
    switch (s.video_type) {
    case video_type_mpeg2_vbr_analysis:
        p->ve_exec_mode = VE_EXEC_MODE_MPVA;
        p->ve_VBR_brate_avg_idx = rate_units(s.vbr_brate_avg);
        p->ve_VBR_brate_min_idx = rate_units(s.vbr_brate_min);
        p->ve_VBR_brate_max_idx = rate_units(s.vbr_brate_max);
        break;
    case video_type_mpeg2_cbr:
    case video_type_mpeg1_cbr:
    case video_type_svcd_cbr:
    case video_type_vcd_cbr:
        p->xe_exec_mode = 0;
        p->ve_exec_mode = VE_EXEC_MODE_CBR;
        p->ve_CBR_brate_avg_idx = rate_units(s.cbr_brate);
        break;
    default:
        return false;
    }
    p->ve_mpeg1 = (s.video_type & mpeg1_types) ? 1 : 0;
    return true;
}

void log_timecode(const char* name, uint32_t tc, int32_t frame)
{
    media::log_printf("%s: %02d:%02d:%02d:%02d (%d)\n", name, static_cast<int>(tc >> 24 & 0xFF),
                      static_cast<int>(tc >> 16 & 0xFF), static_cast<int>(tc >> 8 & 0xFF), static_cast<int>(tc & 0xFF),
                      frame);
}

uint32_t seconds_30_tc(uint32_t start_tc, int32_t position, double sample_rate)
{
    const int64_t s = int64_t{static_cast<int8_t>(start_tc >> 24)} * 108000 +
                      int64_t{static_cast<int8_t>(start_tc >> 16)} * 1800 +
                      int64_t{static_cast<int8_t>(start_tc >> 8)} * 30 + static_cast<int8_t>(start_tc);
    const double frames = sample_rate > 0 ? static_cast<double>(position) * 30.0 / sample_rate : 0.0;
    return frames_to_tc_30(static_cast<uint32_t>(s + static_cast<int64_t>(frames)));
}

int32_t build(tam_params* p, const export_timing& t, const export_input& in, pass which, int32_t* out_width,
              int32_t* out_height)
{
    compile_settings& s = working_settings;
    const bool final = which == pass::final;
    tam_params_default(p);

    // An export without audio falls back from the one-pass multiplexed types.
    if (final && !in.audio) {
        switch (s.video_type) {
        case video_type_program_mpc:
            s.video_type = video_type_mpeg2_mpc;
            break;
        case video_type_program_cbr:
            s.video_type = video_type_mpeg2_cbr;
            break;
        case video_type_system_cbr:
            s.video_type = video_type_mpeg1_cbr;
            break;
        case video_type_svcd_cbr:
            refuse(string_svcd_prefix, string_audio_missing);
            s.video_type = video_type_mpeg2_cbr;
            break;
        case video_type_vcd_cbr:
            refuse(string_vcd_prefix, string_audio_missing);
            s.video_type = video_type_mpeg1_cbr;
            break;
        default:
            break;
        }
    }
    if (final && in.audio) {
        const double rate = in.sample_rate + 0.000001;
        s.samples_per_sec = rate >= 2147483647.0 ? INT32_MAX : rate <= 0 ? 0 : static_cast<int32_t>(rate);
        if (!in.video)
            s.video_out = 0;
    }

    // Frame-rate rules.
    if (t.rate_code == 4) {
        if (s.pulldown_detect) {
            s.progressive = 0;
            if (s.dvd && s.gop_nm > 4)
                s.gop_nm = 4;
        }
    } else {
        s.pulldown_detect = 0;
        if (t.rate_code != 1)
            s.drop_frame = 0;
    }

    // The video information file: the video path and ".vaf".
    const bool vinfo = !final || (s.video_type & two_pass_types) != 0;
    p->xe_vinfo_on = vinfo ? 1 : 0;
    if (vinfo) {
        // The export run refuses a video name without room for the extension.
        const size_t n = std::min(std::strlen(s.vid_file), sizeof p->xe_vinfo_name - 5);
        std::memcpy(p->xe_vinfo_name, s.vid_file, n);
        std::memcpy(p->xe_vinfo_name + n, ".vaf", 5);
    }
    p->xe_video_out = final && in.video ? 1 : 0;
    p->xe_audio_out = 0;

    // Time codes of the range.
    const uint32_t base = t.to_frames(s.tc_ref) - static_cast<uint32_t>(s.tc_ref_frm);
    p->ve_tc_begin_on = 1;
    p->ve_tc_end_on = 1;
    p->ve_tc_begin = t.to_tc(base + static_cast<uint32_t>(in.first_frame));
    p->ve_tc_end = t.to_tc(base + static_cast<uint32_t>(in.end_frame));
    p->ve_drop_frame = s.drop_frame;
    if (final) {
        log_timecode("TCi", p->ve_tc_begin, in.first_frame);
        log_timecode("TCo", p->ve_tc_end, in.end_frame);
    }
    if (final && !in.video) {
        p->xe_video_out = 0;
        p->xe_exec_mode = 0;
        if (in.suites) {
            p->ve_tc_begin = seconds_30_tc(t.start_tc, in.first_frame, in.sample_rate);
            p->ve_tc_end = seconds_30_tc(t.start_tc, in.end_frame, in.sample_rate);
        }
    }

    // The settings' fields, the GOP and the picture parameters.
    p->ve_offset_line = s.offset_line;
    p->ve_top_first = s.top_first;
    p->ve_gop_p_count = s.gop_nm - 1;
    p->ve_gop_b_count = s.gop_m - 1;
    const int64_t period = int64_t{s.gop_nm} * s.gop_m;
    const int64_t length = period > 0 ? s.gop_hdr - s.gop_hdr % period : s.gop_hdr;
    const int64_t gop_length = length != 0 ? length : period;
    p->ve_gop_length = gop_length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(gop_length);
    p->ve_seq_hdr_gops = s.seq_hdr;
    if (s.video_type & svcd_types) {
        // Both passes of a two-pass export: the final pass takes its GOPs from the analysis.
        char note[512];
        svcd_entry_gops(p, note, sizeof note);
        if (note[0] != '\0' && (!final || !(s.video_type & two_pass_types)))
            media::log_printf("%s\n", note);
    }
    p->ve_seq_end_code = s.seq_endcode;
    p->ve_aspect_ratio = s.aspect_ratio;
    p->ve_DVD = s.dvd;
    p->ve_all_closed_gop = s.all_closed_gop;
    p->ve_fix_gop_length = s.fix_gop_length;
    p->ve_fix_vbv_delay = s.fix_vbv_delay;
    p->ve_i32_pulldown = s.pulldown_detect;
    p->ve_frame_rate_code = t.rate_code;
    p->ve_adjust_q_matrix = 0;
    picture_param_set& pps = p->ve_pps_default;
    pps.start_tc = p->ve_tc_begin;
    pps.progressive = s.progressive;
    pps.scan = s.alternate_scan;
    pps.letter_box = s.letter_box;
    apply_dc_precision(&pps, s.intra_dc_prec);
    if (s.filter_on) {
        apply_quality_preset(&pps, s.pict_type, s.pict_complexity);
    } else {
        pps.prefilter1_on = 0;
        pps.noise_filter_on = 0;
        pps.offset_planes_on = 0;
        pps.aq_strength = static_cast<uint8_t>(s.pict_qchar);
    }

    // The inverse 3:2 commands of the last export, re-timed to this range.
    if (final) {
        const uint32_t start = t.to_frames(t.start_tc);
        const int32_t count = s.pulldown_count < 0 ? 0 : s.pulldown_count > tam_pulldown_count - 1 ? tam_pulldown_count - 1 : s.pulldown_count;
        for (int32_t i = 0; i < count; ++i) {
            p->ve_pulldown_list[i] = s.pulldown_list[i];
            p->ve_pulldown_list[i].timecode = t.to_tc(start + static_cast<uint32_t>(s.pulldown_frames[i].offset));
        }
    }

    // Output kind, rate control and picture size.
    int32_t ow = in.width, oh = in.height;
    if (final && !in.video) {
        p->ve_w = p->ve_h = 32;
        ow = oh = 32;
        p->ve_exec_mode = VE_EXEC_MODE_OPV;
        p->ve_OPV_brate_min_idx = 0;
        p->ve_OPV_factor = 200;
    } else {
        if (final) {
            if (!final_type_rules(p, in, t.rate_code))
                return 1;
        } else if (!analysis_type_rules(p)) {
            return 1;
        }
        if (p->ve_DVD) {
            if (t.rate_code == 3) {
                ow = 720;
                oh = 576;
            } else if (t.rate_code == 4) {
                ow = 720;
                if (oh < 480)
                    oh = 480;
            }
        }
        p->ve_w = f16(ow);
        p->ve_h = f16(oh);
        if (!p->ve_DVD) {
            if (s.half_width)
                p->ve_w = f16(in.width / 2);
            if (s.half_height)
                p->ve_h = f16(in.height / 2);
        }
    }
    *out_width = ow;
    *out_height = oh;

    // MPEG-1 syntax.
    if (p->ve_mpeg1) {
        pps.dc_precision2_below = 0;
        pps.dc_precision1_below = 0;
        pps.scan = 0;
        p->ve_q_scale_type = 0;
        p->ve_aspect_ratio = mpeg1_aspect_code(s.aspect_ratio, t.rate_code);
    }

    // Layer II audio of the final pass.
    if (final && ((s.video_type & multiplexed_types) || (in.audio && s.aud_mode == aud_mode_layer2))) {
        p->ae_exec_mode = AE_EXEC_MODE_MPG;
        p->xe_audio_out = 1;
        p->ae_mpg_mode = s.stereo;
        p->ae_mpg_brate = audio_bit_rates[s.brate_idx >= 0 && s.brate_idx < audio_bit_rate_count ? s.brate_idx : 7];
        p->ae_mpg_crc = s.crc;
        if (s.video_type & vcd_types) {
            p->ae_mpg_mode = AE_MPG_MODE_STEREO;
            p->ae_mpg_brate = 224;
            p->ae_mpg_crc = 0;
        }
        if (!in.stereo) {
            p->ae_mpg_mode = 0;
            p->ae_mpg_brate /= 2;
        }
    }
    if (final && p->xe_exec_mode == XE_EXEC_MODE_SVCD) {
        char note[512];
        svcd_fit_video_rate(p, note, sizeof note);
        if (note[0] != '\0')
            media::log_printf("%s\n", note);
    }
    return 0;
}

}  // namespace

int32_t analysis_type(int32_t video_type)
{
    switch (video_type) {
    case video_type_mpeg2_vbr:
        return video_type_mpeg2_vbr_analysis;
    case video_type_mpeg2_mpc:
    case video_type_program_mpc:
        return video_type_mpeg2_cbr;
    case video_type_mpeg1_mpc:
    case video_type_system_mpc:
        return video_type_mpeg1_cbr;
    case video_type_svcd_mpc:
        return video_type_svcd_cbr;
    case video_type_vcd_mpc:
        return video_type_vcd_cbr;
    default:
        return 0;
    }
}

int32_t params_from_settings_analysis(tam_params* params, const export_timing& timing, const export_input& in,
                                      int32_t* out_width, int32_t* out_height)
{
    return build(params, timing, in, pass::analysis, out_width, out_height);
}

int32_t params_from_settings(tam_params* params, const export_timing& timing, const export_input& in,
                             int32_t* out_width, int32_t* out_height)
{
    return build(params, timing, in, pass::final, out_width, out_height);
}

}  // namespace prem
