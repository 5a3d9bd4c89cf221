#include "app/output_rules.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/job.h"
#include "app/settings.h"
#include "app/templates.h"
#include "platform/registry.h"

namespace {

bool ntsc_height(int32_t h) { return h >= 480 && h <= 487; }
bool ntsc_like_height(int32_t h) { return h >= 480 && h <= 511; }  // its half rounds down to 240
bool pal_like_height(int32_t h) { return h >= 576 && h <= 607; }
bool full_width(int32_t w) { return w == 704 || w == 720; }
bool double_cif_width(int32_t w) { return w >= 704 && w <= 735; }  // its half rounds down to 352

// Sizes of the output types, in pixels.
constexpr int32_t dvd_width = 720;
constexpr int32_t ntsc_lines = 480;
constexpr int32_t pal_lines = 576;
constexpr int32_t svcd_width = 480;
constexpr int32_t vcd_width = 352;
constexpr int32_t vcd_ntsc_lines = 240;
constexpr int32_t vcd_pal_lines = 288;

// Bit-rate limits the types put on the job, kbit/s.
constexpr int32_t dvd_rate_cap = 9800;
constexpr int32_t svcd_rate_cap = 2460;

constexpr int32_t frame_rate_25 = 3;
constexpr int32_t frame_rate_2997 = 4;
constexpr int32_t frame_rate_30 = 5;

void set_ntsc(encode_job* job)
{
    job->video.is_pal = 0;
    job->video.standard = standard_ntsc;
    job->video.frame_rate_idx2 = frame_rate_2997;
    job_select_timecode(job, frame_rate_2997);
}

void set_pal(encode_job* job)
{
    job->video.is_pal = 1;
    job->video.standard = standard_pal;
    job->video.frame_rate_idx2 = frame_rate_25;
    job_select_timecode(job, frame_rate_25);
}

void set_standard(encode_job* job, bool pal)
{
    if (pal)
        set_pal(job);
    else
        set_ntsc(job);
}

void resize_on(encode_job* job, int32_t w, int32_t h)
{
    job->pre.resize_enable = 1;
    job->pre.resize_width = w;
    job->pre.resize_height = h;
}

void resize_size(encode_job* job, int32_t w, int32_t h)
{
    job->pre.resize_width = w;
    job->pre.resize_height = h;
}

void resize_off(encode_job* job)
{
    job->pre.resize_enable = 0;
    job->pre.resize_width = 0;
    job->pre.resize_height = 0;
}

void set_halves(encode_job* job, int32_t width, int32_t height)
{
    job->video.half_width = width;
    job->video.half_height = height;
}

void output_rate_of_source(encode_job* job)
{
    job->video.frame_rate_idx2 = job->video.frame_rate_idx_nearest;
    job_select_timecode(job, job->video.frame_rate_idx_nearest);
}

// The standard of a source whose height names none, from its rate; `is_pal` decides for rates
// that name none either. 25 and 29.97 set the output rate and `is_pal` but leave `standard`
// and the time-code conversions as they are. *pal tells which standard it became.
void standard_from_rate(encode_job* job, bool* pal)
{
    video_setting& v = job->video;
    switch (v.frame_rate_idx) {
    case frame_rate_25:
        v.is_pal = 1;
        v.frame_rate_idx2 = frame_rate_25;
        *pal = true;
        break;
    case frame_rate_2997:
        v.is_pal = 0;
        v.frame_rate_idx2 = frame_rate_2997;
        *pal = false;
        break;
    case frame_rate_30:
        set_ntsc(job);
        *pal = false;
        break;
    default:
        *pal = v.is_pal != 0;
        set_standard(job, *pal);
        break;
    }
}

// DVD and Super Video CD share their rules; only the width of the picture differs, and DVD
// sets only the resize size where Super Video CD turns resizing on.
void fit_full_height(encode_job* job, int32_t forced, int32_t target_width, bool switch_on)
{
    const int32_t w = job->video.width, h = job->video.height;
    const auto resize = [&](int32_t rw, int32_t rh) {
        if (switch_on)
            resize_on(job, rw, rh);
        else
            resize_size(job, rw, rh);
    };
    // DVD accepts both full widths for NTSC; Super Video CD only its own width.
    const bool ntsc_width = target_width == dvd_width ? full_width(w) : w == target_width;
    if (forced == standard_ntsc) {
        set_ntsc(job);
        if (ntsc_width && ntsc_height(h))
            resize_off(job);
        else
            resize(target_width, ntsc_height(h) ? h : ntsc_lines);
    } else if (forced == standard_pal) {
        set_pal(job);
        if (w == target_width && h == pal_lines)
            resize_off(job);
        else
            resize(target_width, pal_lines);
    } else if (ntsc_height(h)) {
        set_ntsc(job);
        if (w == target_width)
            resize_off(job);
        else
            resize(target_width, h);
    } else if (h == pal_lines) {
        set_pal(job);
        if (w == target_width)
            resize_off(job);
        else
            resize(target_width, pal_lines);
    } else {
        bool pal = false;
        standard_from_rate(job, &pal);
        resize(target_width, pal ? pal_lines : ntsc_lines);
    }
}

// Video CD rules with a forced standard (also those of MPEG-1 with one): the picture halves
// where a half gives the target size, else it is resized to it.
void fit_vcd_forced(encode_job* job, int32_t forced)
{
    const bool pal = forced == standard_pal;
    const int32_t w = job->video.width, h = job->video.height;
    const int32_t target_h = pal ? vcd_pal_lines : vcd_ntsc_lines;
    const bool full_h = pal ? h == pal_lines : ntsc_height(h);
    set_standard(job, pal);
    set_halves(job, 0, 0);
    resize_on(job, vcd_width, target_h);
    if (h == target_h && w == vcd_width) {
        resize_off(job);
    } else if (h == target_h && double_cif_width(w)) {
        set_halves(job, 1, 0);
        resize_off(job);
    } else if (full_h && w == vcd_width) {
        set_halves(job, 0, 1);
        resize_off(job);
    } else if (full_h && double_cif_width(w)) {
        set_halves(job, 1, 1);
        resize_off(job);
    }
}

// Video CD rules without a forced standard. Sources of a television height whose halves give
// no Video CD size (widths of 705 to 735 other than 720, and heights of 488 to 511 or 577 to
// 607 at full width) are resized to it, as every other size is.
void fit_vcd_free(encode_job* job)
{
    const int32_t w = job->video.width, h = job->video.height;
    const bool ntsc = ntsc_like_height(h), pal = pal_like_height(h);
    if (ntsc || pal) {
        set_standard(job, pal);
        if (full_width(w) && (ntsc_height(h) || h == pal_lines)) {
            set_halves(job, 1, 1);
            resize_off(job);
        } else {
            set_halves(job, 0, 0);
            resize_on(job, vcd_width, pal ? vcd_pal_lines : vcd_ntsc_lines);
        }
        return;
    }
    bool from_rate = false;
    standard_from_rate(job, &from_rate);
    resize_on(job, vcd_width, from_rate ? vcd_pal_lines : vcd_ntsc_lines);
}

// MPEG-1 and MPEG-2 without a forced standard decide only `is_pal`.
void is_pal_from_source(encode_job* job)
{
    video_setting& v = job->video;
    if (ntsc_like_height(v.height) || v.frame_rate_idx >= frame_rate_2997)
        v.is_pal = 0;
    else if (pal_like_height(v.height) || v.frame_rate_idx == frame_rate_25)
        v.is_pal = 1;
}

}  // namespace

int32_t forced_standard()
{
    uint32_t ntsc = 0, pal = 0;
    plat::reg_key key = nullptr;
    if (plat::reg_open_key(plat::hkey_current_user, template_store, plat::key_query_value, &key) == 0) {
        if (plat::reg_query_dword(key, "Force NTSC", &ntsc) != 0)
            ntsc = 0;
        if (plat::reg_query_dword(key, "Force PAL", &pal) != 0)
            pal = 0;
        plat::reg_close_key(key);
    }
    return ntsc > pal ? standard_ntsc : ntsc < pal ? standard_pal : standard_none;
}

int32_t output_rate_cap(const encode_job* job, int32_t video_type)
{
    if (job->video.dvd)
        return dvd_rate_cap;
    if (video_type & video_type_svcd_mask)
        return svcd_rate_cap;
    return 0;
}

int32_t fit_to_target(encode_job* job, int32_t video_type)
{
    const int32_t forced = forced_standard();
    video_setting& v = job->video;
    job_audio& a = job->audio;

    if (v.dvd) {
        if (v.aspect_ratio == 4)
            v.aspect_ratio = 3;
        else if (v.aspect_ratio == 1)
            v.aspect_ratio = 2;
        for (int32_t* rate : {&v.cbr_brate, &v.vbr_brate_avg, &v.vbr_brate_min, &v.vbr_brate_max})
            *rate = std::min(*rate, dvd_rate_cap);
        set_halves(job, 0, 0);
        a.output_format.nSamplesPerSec = 48000;
        fit_full_height(job, forced, dvd_width, false);
    } else if (video_type & video_type_svcd_mask) {
        set_halves(job, 0, 0);
        a.output_format.nSamplesPerSec = 44100;
        a.crc = 1;
        v.cbr_brate = std::min(v.cbr_brate, svcd_rate_cap);
        if (v.aspect_ratio == 1)
            v.aspect_ratio = 2;
        else if (v.aspect_ratio == 4)
            v.aspect_ratio = 3;
        fit_full_height(job, forced, svcd_width, true);
    } else if (video_type & video_type_vcd_mask) {
        v.aspect_ratio = 2;
        v.dvd = 0;
        a.stereo = 1;
        a.brate_idx = 6;  // 224 kbit/s
        a.crc = 0;
        a.output_format.nSamplesPerSec = 44100;
        if (forced != standard_none)
            fit_vcd_forced(job, forced);
        else
            fit_vcd_free(job);
    } else if (video_type & video_type_mpeg1_mask) {
        if (v.aspect_ratio == 4)
            v.aspect_ratio = 3;
        output_rate_of_source(job);
        if (forced != standard_none)
            fit_vcd_forced(job, forced);
        else
            is_pal_from_source(job);
        resize_size(job, vcd_width, v.is_pal ? vcd_pal_lines : vcd_ntsc_lines);
    } else {
        output_rate_of_source(job);
        if (forced == standard_ntsc) {
            v.frame_rate_idx2 = frame_rate_2997;
            job_select_timecode(job, frame_rate_2997);
            v.is_pal = 0;
            job->pre.resize_enable = full_width(v.width) && ntsc_height(v.height) ? 0 : 1;
        } else if (forced == standard_pal) {
            v.frame_rate_idx2 = frame_rate_25;
            job_select_timecode(job, frame_rate_25);
            v.is_pal = 1;
            job->pre.resize_enable = v.width == dvd_width && v.height == pal_lines ? 0 : 1;
        } else {
            is_pal_from_source(job);
        }
        if (v.is_pal)
            resize_size(job, dvd_width, pal_lines);
        else
            resize_size(job, dvd_width, ntsc_height(v.height) ? v.height : ntsc_lines);
    }
    return forced;
}

namespace {

// The "." that starts a path's extension: the last one after the last separator, or null.
const char* extension_dot(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    return std::strrchr(name, '.');
}

}  // namespace

void with_extension(char* destination, size_t size, const char* name, const char* extension)
{
    if (size == 0)
        return;
    const char* dot = extension_dot(name);
    const size_t stem = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    const std::string result = std::string(name, stem) + "." + extension;
    // Cut, the name could be another file's: one that does not fit is none at all.
    if (result.size() >= size) {
        destination[0] = '\0';
        return;
    }
    std::memcpy(destination, result.c_str(), result.size() + 1);
}

void set_extension(char* path, size_t size, const char* extension)
{
    with_extension(path, size, path, extension);
}

const char* video_type_extension(int32_t video_type)
{
    const app_settings& s = current_settings;
    switch (video_type) {
    case video_type_ps_cbr:
    case video_type_ps_cbr_2pass:
        return s.programext;
    case video_type_mpeg1_es:
    case video_type_mpeg1_es_2pass:
        return s.video1ext;
    case video_type_mpeg1_system:
    case video_type_mpeg1_system_2pass:
        return s.systemext;
    case video_type_svcd:
    case video_type_svcd_2pass:
        return s.svcdext;
    case video_type_vcd:
    case video_type_vcd_2pass:
        return s.vcdext;
    default:
        return s.video2ext;
    }
}

const char* audio_mode_extension(int32_t aud_mode)
{
    switch (aud_mode) {
    case aud_mode_layer2:
        return current_settings.audioext;
    case aud_mode_wave:
        return "wav";
    case aud_mode_aiff:
        return "aif";
    default:
        return nullptr;
    }
}

int32_t audio_mode_of_name(const char* name)
{
    const char* dot = extension_dot(name);
    if (!dot)
        return -1;
    for (int32_t mode : {aud_mode_layer2, aud_mode_wave, aud_mode_aiff})
        if (strcasecmp(dot + 1, audio_mode_extension(mode)) == 0)
            return mode;
    return -1;
}
