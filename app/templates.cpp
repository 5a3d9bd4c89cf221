#include "app/templates.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "app/job.h"
#include "app/setting_ranges.h"
#include "media/log.h"

int32_t current_template = 0;

namespace {

// Accessors of one field for the value table: the value as the registry holds it (byte fields
// zero-extended), and the store of a value read (32-bit fields modulo 2^32, byte fields their
// low byte).
#define TEMPLATE_FIELD(member)                                                                  \
    [](const encode_job& j) -> uint32_t { return static_cast<uint32_t>(j.member); },           \
        [](encode_job& j, uint32_t v) { j.member = static_cast<decltype(j.member)>(v); }

}  // namespace

const template_value template_values[template_value_count] = {
    {"Video type", 16, false, TEMPLATE_FIELD(video.video_type)},
    {"Audio out", 1, false, TEMPLATE_FIELD(aud_out)},
    {"Packet size", 2048, false, TEMPLATE_FIELD(video.packet_size)},
    {"Timecode ref offset", 0x1000000, true, TEMPLATE_FIELD(video.tc_ref)},
    {"TC ref frame", 0, false, TEMPLATE_FIELD(video.tc_ref_frm)},
    {"Drop frame", 0, false, TEMPLATE_FIELD(video.drop_frame)},
    {"Frame rate", 5, false, TEMPLATE_FIELD(video.frame_rate_idx)},
    {"CBR bitrate", 6000, false, TEMPLATE_FIELD(video.cbr_brate)},
    {"VBR bitrate (avg)", 6000, false, TEMPLATE_FIELD(video.vbr_brate_avg)},
    {"VBR bitrate (min)", 2000, false, TEMPLATE_FIELD(video.vbr_brate_min)},
    {"VBR bitrate (max)", 9000, false, TEMPLATE_FIELD(video.vbr_brate_max)},
    {"Sequence Endcode", 1, false, TEMPLATE_FIELD(video.seq_endcode)},
    {"Offset line", 1, false, TEMPLATE_FIELD(video.offset_line)},
    {"Half width", 0, false, TEMPLATE_FIELD(video.half_width)},
    {"Half height", 0, false, TEMPLATE_FIELD(video.half_height)},
    {"DVD compliant", 0, false, TEMPLATE_FIELD(video.dvd)},
    {"Luminance level", 0, false, TEMPLATE_FIELD(video.lum_level)},
    {"Aspect ratio", 2, false, TEMPLATE_FIELD(video.aspect_ratio)},
    {"GOP (M)", 3, false, TEMPLATE_FIELD(video.gop_m)},
    {"GOP (N/M)", 5, false, TEMPLATE_FIELD(video.gop_nm)},
    {"GOP length", 15, false, TEMPLATE_FIELD(video.gop_hdr)},
    {"Sequence header", 1, false, TEMPLATE_FIELD(video.seq_hdr)},
    {"All closed GOP", 0, false, TEMPLATE_FIELD(video.all_closed_gop)},
    {"Fixed GOP length", 0, false, TEMPLATE_FIELD(video.fix_gop_length)},
    {"Fixed VBV delay", 0, false, TEMPLATE_FIELD(video.fix_vbv_delay)},
    {"Pulldown detection", 0, false, TEMPLATE_FIELD(video.pulldown_detect)},
    {"Letter box", 0, false, TEMPLATE_FIELD(video.letter_box)},
    {"Remove vaf", 1, false, TEMPLATE_FIELD(video.remove_vaf)},
    {"Audio mode", 0, false, TEMPLATE_FIELD(audio.aud_mode)},
    {"Audio bitrate index", 7, false, TEMPLATE_FIELD(audio.brate_idx)},
    {"Stereo mode", 2, false, TEMPLATE_FIELD(audio.stereo)},
    {"CRC", 1, false, TEMPLATE_FIELD(audio.crc)},
    {"Sampling frequency", 0xFFFFFFFFu, true, TEMPLATE_FIELD(audio.output_format.nSamplesPerSec)},
    {"Filter on", 0, false, TEMPLATE_FIELD(video.filter_on)},
    {"Picture type", 0, false, TEMPLATE_FIELD(video.pict_type)},
    {"Picture complexity", 2, false, TEMPLATE_FIELD(video.pict_complexity)},
    {"Qchar", 16, false, TEMPLATE_FIELD(video.pict_qchar)},
    {"Progressive", 0, false, TEMPLATE_FIELD(video.progressive)},
    {"Alternate scan", 1, false, TEMPLATE_FIELD(video.alternate_scan)},
    {"Intra DC precision", 2, false, TEMPLATE_FIELD(video.intra_dc_prec)},
    {"Top field first", 1, false, TEMPLATE_FIELD(video.top_first)},
    {"Is PAL", 0, false, TEMPLATE_FIELD(video.is_pal)},
    {"Deinterlace", 0, false, TEMPLATE_FIELD(pre.deinterlace)},
    {"Blanking", 0, false, TEMPLATE_FIELD(pre.crop_enable)},
    {"Blank top", 0, false, TEMPLATE_FIELD(pre.crop_top)},
    {"Blank left", 0, false, TEMPLATE_FIELD(pre.crop_left)},
    {"Blank right", 0, false, TEMPLATE_FIELD(pre.crop_right)},
    {"Blank bottom", 0, false, TEMPLATE_FIELD(pre.crop_bottom)},
    {"Resize interpolation", 2, false, TEMPLATE_FIELD(pre.resize_intplt)},
};

#undef TEMPLATE_FIELD

namespace {

// Values read with only their low byte kept (older versions stored them as bytes).
bool low_byte_value(const template_value& t)
{
    return std::strcmp(t.name, "Picture type") == 0 || std::strcmp(t.name, "Picture complexity") == 0 ||
           std::strcmp(t.name, "Qchar") == 0;
}

// A job holding every default of the table, the fallback of values a template gets wrong.
const encode_job& template_defaults()
{
    static const encode_job* defaults = [] {
        auto* job = new encode_job();
        source_init(&job->source);
        job_init(job);
        for (const template_value& t : template_values)
            t.set(*job, t.default_value);
        return job;
    }();
    return *defaults;
}

enum class old_names { read, ignore };

// Reads the table's values of an open template key into the job: 4 bytes each, whatever the
// stored type; a value that cannot be read takes its default (top_first_missing for "Top field
// first"). The start time code and the resize target are cleared.
void read_values(plat::reg_key key, encode_job* job, uint32_t top_first_missing, old_names old)
{
    for (const template_value& t : template_values) {
        uint32_t v = 0;
        if (plat::reg_query_dword(key, t.name, &v) != 0)
            v = std::strcmp(t.name, "Top field first") == 0 ? top_first_missing : t.default_value;
        else if (low_byte_value(t))
            v &= 0xFF;
        t.set(*job, v);
    }
    job->video.tc_offset = 0;
    if (old == old_names::read) {
        uint32_t v = 0;
        if (plat::reg_query_dword(key, "filter_off", &v) == 0 && v == 0)
            job->video.filter_on = 1;
        if (plat::reg_query_dword(key, "pict_type", &v) == 0 && v != 0)
            job->video.pict_type = static_cast<int32_t>(v);
        if (plat::reg_query_dword(key, "pict_complexity", &v) == 0 && v != 2)
            job->video.pict_complexity = static_cast<int32_t>(v);
    }
    job->pre.resize_enable = 0;
    job->pre.resize_width = 0;
    job->pre.resize_height = 0;
}

// The output audio format that the settings' channel mode gives; with set_rate at `rate`,
// else at the rate the job has.
void derive_output_format(encode_job* job, uint32_t rate, bool set_rate)
{
    media::wave_format_ex& f = job->audio.output_format;
    const bool mono = job->audio.stereo == 0;
    f.nChannels = mono ? 1 : 2;
    f.nBlockAlign = mono ? 2 : 4;
    if (set_rate)
        f.nSamplesPerSec = rate;
    // The source's rate (-1) is not known yet: no byte rate until it is.
    f.nAvgBytesPerSec = f.nSamplesPerSec == 0xFFFFFFFFu ? 0 : f.nChannels * f.nSamplesPerSec * 2;
}

// The template settings that template_to_globals and copy_job_settings copy, title aside.
void copy_template_settings(encode_job* d, const encode_job* s)
{
    video_setting& dv = d->video;
    const video_setting& sv = s->video;
    d->aud_out = s->aud_out;
    dv.packet_size = sv.packet_size;
    dv.video_type = sv.video_type;
    dv.tc_offset = sv.tc_offset;
    dv.tc_ref = sv.tc_ref;
    dv.tc_ref_frm = sv.tc_ref_frm;
    dv.drop_frame = sv.drop_frame;
    dv.cbr_brate = sv.cbr_brate;
    dv.vbr_brate_avg = sv.vbr_brate_avg;
    dv.vbr_brate_min = sv.vbr_brate_min;
    dv.vbr_brate_max = sv.vbr_brate_max;
    dv.seq_endcode = sv.seq_endcode;
    dv.offset_line = sv.offset_line;
    dv.half_width = sv.half_width;
    dv.half_height = sv.half_height;
    dv.dvd = sv.dvd;
    dv.lum_level = sv.lum_level;
    dv.aspect_ratio = sv.aspect_ratio;
    dv.gop_m = sv.gop_m;
    dv.gop_nm = sv.gop_nm;
    dv.gop_hdr = sv.gop_hdr;
    dv.seq_hdr = sv.seq_hdr;
    dv.all_closed_gop = sv.all_closed_gop;
    dv.fix_gop_length = sv.fix_gop_length;
    dv.fix_vbv_delay = sv.fix_vbv_delay;
    dv.pulldown_detect = sv.pulldown_detect;
    dv.progressive = sv.progressive;
    dv.top_first = sv.top_first;
    dv.alternate_scan = sv.alternate_scan;
    dv.letter_box = sv.letter_box;
    dv.intra_dc_prec = sv.intra_dc_prec;
    dv.remove_vaf = sv.remove_vaf;
    dv.filter_on = sv.filter_on;
    dv.pict_type = sv.pict_type;
    dv.pict_complexity = sv.pict_complexity;
    dv.pict_qchar = sv.pict_qchar;
    d->audio.aud_mode = s->audio.aud_mode;
    d->audio.brate_idx = s->audio.brate_idx;
    d->audio.stereo = s->audio.stereo;
    d->audio.crc = s->audio.crc;
    dv.is_pal = sv.is_pal;
    d->pre = s->pre;
}

}  // namespace

int template_values_validate(encode_job* job, const encode_job& fallback, const char* origin)
{
    return settings_validate(job, fallback, origin, false);
}

bool template_value_ok(const template_value& t, uint32_t value)
{
    const setting_range* row = setting_by_template_name(t.name);
    return !row || setting_allows(*row, row->is_unsigned ? int64_t{value} : int64_t{static_cast<int32_t>(value)});
}

int32_t template_id_of(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

char template_id_char(int32_t id)
{
    return "0123456789abcdef"[id & 15];
}

bool template_ids_read(plat::reg_key store, size_t bytes, template_ids* ids)
{
    ids->text[0] = '\0';
    ids->count = 0;
    char buffer[64] = {};
    uint32_t size = static_cast<uint32_t>(bytes < sizeof buffer ? bytes : sizeof buffer - 1);
    if (plat::reg_query_value(store, "", nullptr, buffer, &size) != 0)
        return false;
    bool seen[template_count_max] = {};
    for (const char* p = buffer; *p && ids->count < template_count_max && p < buffer + size; ++p) {
        const int32_t id = template_id_of(*p);
        if (id < 0 || seen[id])
            continue;
        seen[id] = true;
        ids->text[ids->count++] = *p;
    }
    ids->text[ids->count] = '\0';
    return true;
}

size_t registry_key_read_default(size_t size, char* buffer, plat::reg_key key, const char* fallback)
{
    if (size == 0)
        return 0;
    std::memset(buffer, 0, size);
    uint32_t n = static_cast<uint32_t>(size - 1);
    if (!key || plat::reg_query_value(key, "", nullptr, buffer, &n) != 0) {
        std::snprintf(buffer, size, "%s", fallback);
    }
    buffer[size - 1] = '\0';
    return std::strlen(buffer) + 1;
}

void template_key_path(char* path, size_t size, int32_t id)
{
    if (id < 0)
        std::snprintf(path, size, "%sprev", template_store);
    else
        std::snprintf(path, size, "%s%x", template_store, static_cast<unsigned>(id));
}

bool template_read_name(int32_t id, char* name, size_t size, const char* fallback)
{
    char path[96];
    template_key_path(path, sizeof path, id);
    plat::reg_key key = nullptr;
    if (plat::reg_open_key(plat::hkey_current_user, path, plat::key_query_value, &key) != 0)
        return false;
    registry_key_read_default(size, name, key, fallback);
    plat::reg_close_key(key);
    return true;
}

void template_read(const char* path, encode_job* job)
{
    plat::reg_key key = nullptr;
    if (plat::reg_open_key(plat::hkey_current_user, path, plat::key_query_value, &key) != 0)
        return;
    registry_key_read_default(sizeof job->title, job->title, key, "");
    read_values(key, job, 1, old_names::read);
    plat::reg_close_key(key);
    template_values_validate(job, template_defaults(), path);
}

void template_write(const char* path, const encode_job* job)
{
    // Its forty-odd values reach the store's file in one write.
    plat::reg_write_group writes(plat::hkey_current_user);
    plat::reg_key key = nullptr;
    if (plat::reg_create_key(plat::hkey_current_user, path, plat::key_set_value, &key) != 0)
        return;
    plat::reg_set_sz(key, "", job->title);
    for (const template_value& t : template_values)
        plat::reg_set_dword(key, t.name, t.get(*job));
    plat::reg_close_key(key);
}

void template_load_index(int32_t id, encode_job* job)
{
    char path[96];
    template_key_path(path, sizeof path, id);
    template_read(path, job);
    current_template = id;
}

void template_load_prev()
{
    char path[96];
    template_key_path(path, sizeof path, -1);
    template_read(path, &default_job);
    current_template = -1;
}

bool template_select_by_name(const char* name)
{
    bool found = false;
    for (int32_t id = 0; id < template_count_max; ++id) {
        char path[96];
        template_key_path(path, sizeof path, id);
        plat::reg_key key = nullptr;
        if (plat::reg_open_key(plat::hkey_current_user, path, plat::key_query_value, &key) != 0)
            continue;
        char stored[256];
        registry_key_read_default(sizeof stored, stored, key, "");
        if (std::strcmp(stored, name) == 0) {
            read_values(key, &default_job, 0, old_names::ignore);
            template_values_validate(&default_job, template_defaults(), path);
            found = true;
        }
        plat::reg_close_key(key);
    }
    return found;
}

void template_save_index(const encode_job* job, int32_t id)
{
    char path[96];
    template_key_path(path, sizeof path, id);
    template_write(path, job);
    if (id == current_template)
        template_to_globals(job);
}

void template_save_prev(const encode_job* job)
{
    char path[96];
    template_key_path(path, sizeof path, -1);
    template_write(path, job);
    if (current_template < 0)
        template_to_globals(job);
}

void template_to_globals(const encode_job* job)
{
    if (job == &default_job)
        return;
    std::memcpy(default_job.title, job->title, sizeof default_job.title);
    copy_template_settings(&default_job, job);
    derive_output_format(&default_job, job->audio.output_format.nSamplesPerSec, true);
}

void copy_job_settings(encode_job* destination, const encode_job* source)
{
    if (destination == source)
        return;
    copy_template_settings(destination, source);
    const uint32_t rate = source->audio.output_format.nSamplesPerSec;
    derive_output_format(destination, rate, rate != 0xFFFFFFFFu);
}

void template_write_check(int32_t id)
{
    plat::reg_key key = nullptr;
    if (plat::reg_create_key(plat::hkey_current_user, template_store, plat::key_set_value, &key) != 0)
        return;
    plat::reg_set_dword(key, "check", static_cast<uint32_t>(id));
    plat::reg_close_key(key);
}
