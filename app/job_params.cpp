#include "app/job_params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/output_rules.h"
#include "app/setting_ranges.h"
#include "app/svcd_rules.h"
#include "media/log.h"

tam_params analysis_params;
tam_params final_params;

namespace {

// ---- Quality presets ----
// The picture parameter set's bytes under the names the settings use: qchar is the adaptive
// quantisation strength; tune_1 to tune_4 the first prefilter (on, strength, gain, variant);
// tune_5 and tune_6 the noise filter (on, threshold); tune_7 to tune_9 the offset planes (on,
// intra and non-intra strength); dc_tune_1 and dc_tune_2 the intra DC precision thresholds.
struct quality_preset {
    uint8_t qchar, tune_1, tune_2, tune_5, tune_6, tune_7, tune_8, tune_9;
};

constexpr int32_t preset_types = 3, preset_complexities = 5;
constexpr quality_preset presets[preset_types][preset_complexities] = {
    {   // natural pictures
        {24, 0, 8, 0, 2, 1, 8, 4},
        {20, 1, 8, 0, 2, 1, 8, 4},
        {16, 1, 8, 0, 4, 0, 8, 4},
        {12, 1, 6, 1, 6, 0, 8, 4},
        {8, 1, 4, 1, 8, 0, 8, 4},
    },
    {   // computer graphics
        {5, 0, 8, 0, 4, 1, 18, 9},
        {4, 1, 8, 0, 8, 1, 18, 9},
        {3, 1, 8, 0, 12, 1, 12, 6},
        {2, 1, 6, 1, 16, 0, 12, 6},
        {1, 1, 4, 1, 16, 0, 12, 6},
    },
    {   // animation
        {40, 0, 8, 0, 2, 1, 18, 9},
        {32, 1, 8, 0, 2, 1, 18, 9},
        {24, 1, 8, 0, 4, 0, 12, 6},
        {16, 1, 6, 1, 6, 0, 12, 6},
        {8, 1, 4, 1, 8, 0, 12, 6},
    },
};

constexpr uint8_t neutral_qchar = 16;

// Rates in kbit/s as the engine's units of 400 bit/s, truncated.
int32_t rate_units(int32_t kbps)
{
    const int64_t units = int64_t{kbps} * 1000 / 400;
    return units > INT32_MAX ? INT32_MAX : units < INT32_MIN ? INT32_MIN : static_cast<int32_t>(units);
}

constexpr int32_t vcd_rate_units = 1150000 / 400;

// ---- Output kind and rate control by video type ----
enum class rates { cbr, vcd, vbr };

struct type_row {
    int32_t video_type;
    int32_t xe_exec_mode;
    bool multiplexed;     // takes the pack size
    int32_t ve_exec_mode;
    rates rate_fields;
    bool mpeg1;
    bool not_dvd;         // ve_DVD cleared
    bool svcd_aspect;     // only 4:3 and 16:9
};

constexpr type_row final_rows[] = {
    {video_type_es_cbr, 0, false, VE_EXEC_MODE_CBR, rates::cbr, false, false, false},
    {video_type_es_cbr_2pass, 0, false, VE_EXEC_MODE_MPC, rates::cbr, false, false, false},
    // One-pass VBR has no final row of its own: it runs as its analysis row describes.
    {video_type_es_vbr, 0, false, VE_EXEC_MODE_MPVA, rates::vbr, false, false, false},
    {video_type_es_vbr_2pass, 0, false, VE_EXEC_MODE_VBR, rates::vbr, false, false, false},
    {video_type_ps_cbr, XE_EXEC_MODE_PS, true, VE_EXEC_MODE_CBR, rates::cbr, false, false, false},
    {video_type_ps_cbr_2pass, XE_EXEC_MODE_PS, true, VE_EXEC_MODE_MPC, rates::cbr, false, false, false},
    {video_type_mpeg1_es, 0, false, VE_EXEC_MODE_CBR, rates::cbr, true, true, false},
    {video_type_mpeg1_system, XE_EXEC_MODE_MPEG1_SYSTEM, true, VE_EXEC_MODE_CBR, rates::cbr, true, true, false},
    {video_type_svcd, XE_EXEC_MODE_SVCD, true, VE_EXEC_MODE_CBR, rates::cbr, false, true, true},
    {video_type_vcd, XE_EXEC_MODE_VCD, true, VE_EXEC_MODE_CBR, rates::vcd, true, true, false},
    {video_type_mpeg1_es_2pass, 0, false, VE_EXEC_MODE_MPC, rates::cbr, true, true, false},
    {video_type_mpeg1_system_2pass, XE_EXEC_MODE_MPEG1_SYSTEM, true, VE_EXEC_MODE_MPC, rates::cbr, true, true, false},
    {video_type_svcd_2pass, XE_EXEC_MODE_SVCD, true, VE_EXEC_MODE_MPC, rates::cbr, false, true, true},
    {video_type_vcd_2pass, XE_EXEC_MODE_VCD, true, VE_EXEC_MODE_MPC, rates::vcd, true, true, false},
};

// The analysis pass codes the stream alone at the job's constant or variable rate (a Video CD
// job at its own CBR setting); MPEG-1 syntax comes from the type (mpeg1 below).
constexpr type_row analysis_rows[] = {
    {video_type_es_cbr, 0, false, VE_EXEC_MODE_CBR, rates::cbr, false, false, false},
    {video_type_es_vbr, 0, false, VE_EXEC_MODE_MPVA, rates::vbr, false, false, false},
    {video_type_mpeg1_es, 0, false, VE_EXEC_MODE_CBR, rates::cbr, true, false, false},
    {video_type_svcd, 0, false, VE_EXEC_MODE_CBR, rates::cbr, false, false, false},
    {video_type_vcd, 0, false, VE_EXEC_MODE_CBR, rates::cbr, true, false, false},
};

template <size_t N>
const type_row* find_row(const type_row (&rows)[N], int32_t type)
{
    for (const type_row& r : rows) {
        if (r.video_type == type)
            return &r;
    }
    return nullptr;
}

// MPEG-1 pel aspect ratio codes for the display aspect at the frame rates that have one.
int32_t mpeg1_aspect_code(int32_t aspect_ratio, int32_t frame_rate_code)
{
    const bool rate_25 = frame_rate_code == 3, rate_30 = frame_rate_code == 4 || frame_rate_code == 5;
    if (aspect_ratio == 2)  // 4:3
        return rate_25 ? 8 : rate_30 ? 12 : 1;
    if (aspect_ratio == 3 || aspect_ratio == 4)  // 16:9, 2.21:1
        return rate_25 ? 3 : rate_30 ? 6 : 1;
    return 1;
}

int32_t round_down_16(int32_t x) { return x / 16 * 16; }

// The picture of a pass: the size the job hands the engine (resized, or the source's; a DVD
// frame at 25 and 29.97), and the coded size in whole macroblocks (halved from the source's
// size when asked, outside DVD).
struct coded_picture {
    int32_t out_width, out_height;
    int32_t width, height;
};

coded_picture picture_of(const encode_job& job, bool dvd)
{
    const video_setting& v = job.video;
    coded_picture c{};
    c.out_width = job.pre.resize_enable ? job.pre.resize_width : v.width;
    c.out_height = job.pre.resize_enable ? job.pre.resize_height : v.height;
    if (dvd) {
        if (v.frame_rate_idx2 == 3) {
            c.out_width = 720;
            c.out_height = 576;
        } else if (v.frame_rate_idx2 == 4) {
            c.out_width = 720;
            if (c.out_height < 480)
                c.out_height = 480;
        }
    }
    c.width = round_down_16(c.out_width);
    c.height = round_down_16(c.out_height);
    if (!dvd) {
        if (v.half_width)
            c.width = round_down_16(v.width / 2);
        if (v.half_height)
            c.height = round_down_16(v.height / 2);
    }
    return c;
}

// The GOP length of the job's passes: a whole number of I-picture periods, at least one.
int64_t gop_length_of(const video_setting& v)
{
    const int64_t period = int64_t{v.gop_nm} * v.gop_m;
    if (period <= 0)
        return 1;
    const int64_t length = v.gop_hdr - v.gop_hdr % period;
    return length != 0 ? length : period;
}

enum class pass { analysis, final };

// `notes`: whether the rules of the output type write what they change into the log (not when
// the record only answers a question about the job).
int32_t build(tam_params* p, encode_job* job, pass which, char* errbuf, bool notes = true)
{
    // Nothing is used before the job is known to be sound, and the re-selection keeps the
    // job's time-code conversions those of its output rate.
    if (job_check(job, errbuf) != 0 || job_select_timecode(job, job->video.frame_rate_idx2, errbuf) != 0)
        return -1;
    video_setting& v = job->video;
    const type_row* row = which == pass::final ? find_row(final_rows, v.video_type)
                                               : find_row(analysis_rows, v.video_type);
    if (!row) {
        std::snprintf(errbuf, job_error_size, "Video type %d has no analysis pass of its own", v.video_type);
        return -1;
    }
    if (std::strlen(job->vaf_file) >= sizeof p->xe_vinfo_name && (which == pass::analysis ||
                                                                   (v.video_type & video_type_two_pass_mask))) {
        std::snprintf(errbuf, job_error_size, "The video information file name is longer than %d characters",
                      static_cast<int>(sizeof p->xe_vinfo_name) - 1);
        return -1;
    }

    // Output files and switches.
    tam_params_default(p);
    const bool vinfo = which == pass::analysis || (v.video_type & video_type_two_pass_mask) != 0;
    p->xe_vinfo_on = vinfo ? 1 : 0;
    if (vinfo)
        std::snprintf(p->xe_vinfo_name, sizeof p->xe_vinfo_name, "%s", job->vaf_file);
    p->xe_video_out = which == pass::final ? 1 : 0;
    p->xe_audio_out = 0;

    // The job's own rules for the output rate.
    if (v.frame_rate_idx2 == 4) {
        if (v.pulldown_detect) {
            v.progressive = 0;
            if (v.dvd && v.gop_nm > 4)
                v.gop_nm = 4;
        }
    } else {
        v.pulldown_detect = 0;
        if (v.frame_rate_idx2 != 1)
            v.drop_frame = 0;
    }

    // The encode range as time codes, re-timed to the output rate when it differs. The range
    // holds as many frames as the reader loop delivers (job_frames), so that the engine codes
    // each of them and waits for no frame the loop never sends.
    int64_t first = job->source.encode_first, end = job->source.encode_last;
    if (const double ratio = job_conversion_ratio(job); ratio > 0) {
        const double x = frame_rate_of_code(v.frame_rate_idx2) / job->source.fps;
        const double t = x * static_cast<double>(first) + 0.5;
        first = t >= 2147483647.0 ? int64_t{INT32_MAX} : t <= -2147483648.0 ? int64_t{INT32_MIN} : static_cast<int64_t>(t);
        end = first + converted_frame_count(ratio, int64_t{job->source.encode_last} - job->source.encode_first);
    }
    const uint32_t base = job_tc_to_frames(job, v.tc_offset);
    p->ve_tc_begin_on = 1;
    p->ve_tc_end_on = 1;
    p->ve_tc_begin = job_frames_to_tc(job, base + static_cast<uint32_t>(first));
    p->ve_tc_end = job_frames_to_tc(job, base + static_cast<uint32_t>(end));
    p->ve_drop_frame = v.drop_frame;
    picture_param_set& pps = p->ve_pps_default;
    pps.start_tc = p->ve_tc_begin;

    // GOP structure: the length a whole number of I-picture periods, at least one.
    p->ve_gop_p_count = v.gop_nm - 1;
    p->ve_gop_b_count = v.gop_m - 1;
    const int64_t gop_length = gop_length_of(v);
    p->ve_gop_length = gop_length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(gop_length);
    p->ve_seq_hdr_gops = v.seq_hdr;
    if (v.video_type & video_type_svcd_mask) {
        // Both passes of a two-pass job: the final pass takes its GOPs from the analysis.
        char note[512];
        svcd_entry_gops(p, note, sizeof note);
        if (notes && note[0] != '\0' && (which == pass::analysis || !(v.video_type & video_type_two_pass_mask)))
            media::log_printf("%s\n", note);
    }
    p->ve_offset_line = v.offset_line;
    p->ve_top_first = v.top_first;
    p->ve_seq_end_code = v.seq_endcode;
    p->ve_aspect_ratio = v.aspect_ratio;
    p->ve_DVD = v.dvd;
    p->ve_all_closed_gop = v.all_closed_gop;
    p->ve_fix_gop_length = v.fix_gop_length;
    p->ve_fix_vbv_delay = v.fix_vbv_delay;
    p->ve_frame_rate_code = v.frame_rate_idx2;
    p->ve_i32_pulldown = v.pulldown_detect;
    p->ve_adjust_q_matrix = 0;
    pps.progressive = v.progressive;
    pps.scan = v.alternate_scan;
    pps.letter_box = v.letter_box;
    apply_dc_precision(&pps, v.intra_dc_prec);

    // Quality, and the inverse 3:2 commands of the last run re-timed to this range.
    if (v.filter_on) {
        apply_quality_preset(&pps, v.pict_type, v.pict_complexity);
    } else {
        pps.prefilter1_on = 0;
        pps.noise_filter_on = 0;
        pps.offset_planes_on = 0;
        pps.aq_strength = static_cast<uint8_t>(v.pict_qchar);
    }
    if (which == pass::final) {
        for (int32_t i = 0; i < v.pulldown_count; ++i) {
            p->ve_pulldown_list[i] = v.pulldown_list[i];
            p->ve_pulldown_list[i].timecode = job_frames_to_tc(job, base + static_cast<uint32_t>(v.pulldown_frames[i].offset));
        }
    }

    // Output kind and rate control.
    p->xe_exec_mode = row->xe_exec_mode;
    if (row->multiplexed)
        p->xe_packet_size = v.packet_size;
    p->ve_exec_mode = row->ve_exec_mode;
    switch (row->rate_fields) {
    case rates::cbr:
        p->ve_CBR_brate_avg_idx = rate_units(v.cbr_brate);
        break;
    case rates::vcd:
        p->ve_CBR_brate_avg_idx = vcd_rate_units;
        break;
    case rates::vbr:
        p->ve_VBR_brate_avg_idx = rate_units(v.vbr_brate_avg);
        p->ve_VBR_brate_min_idx = rate_units(v.vbr_brate_min);
        p->ve_VBR_brate_max_idx = rate_units(v.vbr_brate_max);
        break;
    }
    p->ve_mpeg1 = row->mpeg1 ? 1 : 0;
    if (row->not_dvd)
        p->ve_DVD = 0;
    if (row->svcd_aspect && p->ve_aspect_ratio != 2 && p->ve_aspect_ratio != 3)
        p->ve_aspect_ratio = 2;

    // The picture size handed to the engine (a DVD frame at 25 and 29.97), and the coded size
    // in whole macroblocks.
    const coded_picture picture = picture_of(*job, p->ve_DVD != 0);
    v.out_width = picture.out_width;
    v.out_height = picture.out_height;
    p->ve_w = picture.width;
    p->ve_h = picture.height;

    // MPEG-1 syntax.
    if (p->ve_mpeg1) {
        pps.dc_precision2_below = 0;
        pps.dc_precision1_below = 0;
        pps.scan = 0;
        p->ve_q_scale_type = 0;
        p->ve_aspect_ratio = mpeg1_aspect_code(v.aspect_ratio, v.frame_rate_idx2);
    }

    // Audio of the final pass: Layer II in the stream or in the audio file beside it. A type
    // that opens no audio file (one-pass VBR) asks the engine for no sound: nothing would take
    // the frames it codes.
    const job_audio& a = job->audio;
    const bool audio_file = job->aud_out && a.aud_mode == aud_mode_layer2 &&
                            (v.video_type & video_type_separate_audio_mask) != 0;
    if (which == pass::final && ((v.video_type & video_type_multiplexed_mask) || audio_file)) {
        p->ae_exec_mode = AE_EXEC_MODE_MPG;
        p->xe_audio_out = job->aud_out;
        p->ae_mpg_mode = a.stereo;
        p->ae_mpg_brate = audio_bitrate_table[a.brate_idx];
        p->ae_mpg_crc = a.crc;
        if (v.video_type & video_type_vcd_mask) {
            p->ae_mpg_mode = AE_MPG_MODE_STEREO;
            p->ae_mpg_brate = 224;
            p->ae_mpg_crc = 0;
        }
        if (a.output_format.nChannels == 1) {
            p->ae_mpg_mode = 0;
            p->ae_mpg_brate /= 2;
        }
    }
    if (which == pass::final && p->xe_exec_mode == XE_EXEC_MODE_SVCD) {
        char note[512];
        svcd_fit_video_rate(p, note, sizeof note);
        if (notes && note[0] != '\0')
            media::log_printf("%s\n", note);
    }
    return 0;
}

// ---- The least rate a job's pictures need ----
// The least rate of a pass is the engine's (tam_least_video_rate): below it even the smallest
// pictures the engine codes do not fit the buffer, whatever the source shows.

// The least rate of one pass and the pictures and GOPs it codes.
struct pass_least {
    int32_t kbps = 0;  // 0: nothing to check
    int32_t width = 0, height = 0, gop_length = 0;
};

// The least rate, in kbit/s, of the job's pass as `which` builds it, from a copy of the job
// (the builders settle some of the job's own settings). A pass that cannot be built has
// nothing to check here: the run gives its reason.
pass_least least_rate(const encode_job* job, pass which)
{
    encode_job copy = *job;
    if (which == pass::analysis)
        copy.video.video_type = video_type_analysis(job->video.video_type);
    const std::unique_ptr<tam_params> record(new tam_params);
    char text[job_error_size];
    pass_least least;
    if (build(record.get(), &copy, which, text, false) != 0)
        return least;
    const double least_bits = tam_least_video_rate(record.get());
    if (!(least_bits > 0))
        return least;
    least.kbps = static_cast<int32_t>(std::ceil(least_bits / 1000.0));
    while (static_cast<double>(rate_units(least.kbps)) * 400.0 < least_bits)
        ++least.kbps;
    least.width = record->ve_w;
    least.height = record->ve_h;
    least.gop_length = record->ve_gop_length;
    return least;
}

// The highest rate in kbit/s a job can ask for: the key's range `high` within the bound of its
// output type (fit_to_target).
int64_t highest_rate(const encode_job* job, int64_t high)
{
    const int32_t cap = output_rate_cap(job, job->video.video_type);
    return cap > 0 ? std::min<int64_t>(high, cap) : high;
}

}  // namespace

int32_t job_rate_check(const encode_job* job, char* errbuf)
{
    const video_setting& v = job->video;
    const type_row* row = find_row(final_rows, v.video_type);
    if (!row)
        return 0;
    const bool variable = row->rate_fields == rates::vbr;
    const char* const key = variable ? "vbr_brate_avg" : "cbr_brate";
    const int32_t kbps = variable ? v.vbr_brate_avg : v.cbr_brate;
    // The passes that code at the job's rate: the final one, except a Video CD's at its own
    // rate, and the analysis pass of two.
    pass_least least;
    if (row->rate_fields != rates::vcd)
        least = least_rate(job, pass::final);
    if (v.video_type & video_type_two_pass_mask) {
        const pass_least analysis = least_rate(job, pass::analysis);
        if (analysis.kbps > least.kbps)
            least = analysis;
    }
    if (least.kbps <= 0 || kbps >= least.kbps)
        return 0;
    const setting_range* range = setting_by_key(key);
    std::snprintf(errbuf, job_error_size,
                  "%s=%d is not allowed for this job (%d to %lld: the least rate in kbit/s that carries pictures "
                  "of %d x %d at %.5g frames a second in GOPs of %d)",
                  key, kbps, least.kbps, static_cast<long long>(highest_rate(job, range ? range->high : 0)),
                  least.width, least.height, frame_rate_of_code(v.frame_rate_idx2), least.gop_length);
    return -1;
}

void job_rate_too_low(const encode_job* job, const tam_overflow& figures, char* out, size_t size)
{
    if (size == 0)
        return;
    const int32_t t = figures.picture_type;
    const char* const kind = t == PICTURE_TYPE_I ? "an I picture" : t == PICTURE_TYPE_P ? "a P picture" : "a B picture";
    char what[160];
    std::snprintf(what, sizeof what, "picture %d, %s, takes %d bytes even at the coarsest coding, where the buffer holds %.0f",
                  figures.picture, kind, figures.bytes, std::floor(figures.room));
    const video_setting& v = job->video;
    const type_row* row = find_row(final_rows, v.video_type);
    if (row && row->rate_fields == rates::vcd)
        std::snprintf(out, size,
                      "the Video CD rate of 1150 kbit/s is too low for this source: %s; a Video CD takes no other "
                      "rate, so choose another output type for this source",
                      what);
    else if (row && row->rate_fields == rates::vbr)
        std::snprintf(out, size,
                      "vbr_brate_avg=%d and vbr_brate_max=%d are too low for this source: %s; give the job a higher "
                      "vbr_brate_avg and vbr_brate_max",
                      v.vbr_brate_avg, v.vbr_brate_max, what);
    else
        std::snprintf(out, size, "cbr_brate=%d is too low for this source: %s; give the job a higher cbr_brate",
                      v.cbr_brate, what);
}

void apply_dc_precision(picture_param_set* set, int32_t intra_dc_prec)
{
    switch (intra_dc_prec) {
    case 0:
        set->dc_precision2_below = 0;
        set->dc_precision1_below = 0;
        break;
    case 1:
        set->dc_precision2_below = 0;
        set->dc_precision1_below = 113;
        break;
    case 2:
        set->dc_precision2_below = 113;
        set->dc_precision1_below = 113;
        break;
    default:
        break;  // the engine's defaults
    }
}

void apply_quality_preset(picture_param_set* set, int32_t pict_type, int32_t complexity)
{
    if (pict_type < 0 || pict_type >= preset_types) {
        set->aq_strength = neutral_qchar;
        set->prefilter1_on = 0;
        set->noise_filter_on = 0;
        set->offset_planes_on = 0;
        return;
    }
    if (complexity < 0 || complexity >= preset_complexities)
        return;
    const quality_preset& q = presets[pict_type][complexity];
    set->aq_strength = q.qchar;
    set->prefilter1_on = q.tune_1;
    set->prefilter1_strength = q.tune_2;
    set->prefilter1_gain = 100;  // tune_3
    set->prefilter1_variant = 0;  // tune_4
    set->noise_filter_on = q.tune_5;
    set->noise_threshold = q.tune_6;
    set->offset_planes_on = q.tune_7;
    set->intra_offset_strength = q.tune_8;
    set->non_intra_offset_strength = q.tune_9;
}

int32_t quality_preset_qchar(int32_t pict_type, int32_t complexity)
{
    if (pict_type < 0 || pict_type >= preset_types || complexity < 0 || complexity >= preset_complexities)
        return neutral_qchar;
    return presets[pict_type][complexity].qchar;
}

int32_t prepare_analysis_params(tam_params* params, encode_job* job, char* errbuf)
{
    return build(params, job, pass::analysis, errbuf);
}

int32_t prepare_final_params(tam_params* params, encode_job* job, char* errbuf)
{
    return build(params, job, pass::final, errbuf);
}
