#include "app/setting_ranges.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "app/job.h"
#include "media/log.h"

namespace {

// Accessors of one field: its value widened (unsigned fields never negative), and a value put
// back into it.
#define FIELD(member)                                                                            \
    [](const encode_job& j) -> int64_t { return static_cast<int64_t>(j.member); },              \
        [](encode_job& j, int64_t v) { j.member = static_cast<decltype(j.member)>(v); }

constexpr int64_t int_max = INT32_MAX;
using r = setting_rule;

}  // namespace

// A value the engine codes is kept, one it refuses is not: a picture of at most 720 x 576,
// video rates above 0 and at most 15,000 kbit/s (all an MPEG-2 Main level stream may announce,
// and the ceiling of every output kind), a GOP of at most 65,535 pictures with at most two B
// pictures in a row, an offset line of 0 or 1. Packets keep the record's 128 to 2,048 bytes in
// steps of 4 (the engine refuses larger ones: their sound does not reach its 4 KB decoder
// buffer in time). Values the engine never sees keep the ranges of the job record (sequence
// headers every 1 to 128 GOPs, the quality presets); the flat-part priority and the intra DC
// precision are the bytes the engine takes (a precision above 2 leaves the engine its own), and
// every luminance level other than 0 means the full range.
const setting_range setting_ranges[] = {
    {"aud_out", "Audio out", r::range, 0, 1, false, FIELD(aud_out), "1 produces the sound"},
    {"aud_mode", "Audio mode", r::audio_mode, 0, 0, false, FIELD(audio.aud_mode),
     "0 Layer II, 2 a WAVE file, 3 an AIFF file"},
    {"file_focused", nullptr, r::any_value, 0, 0, false, FIELD(file_focused), "carried through lists, no effect"},
    {"video_type", "Video type", r::video_type, 0, 0, false, FIELD(video.video_type), "the output type (table above)"},
    {"packet_size", "Packet size", r::multiple_of_4, 128, 2048, false, FIELD(video.packet_size),
     "bytes per packet of program and system streams (DVD: 2048; larger packets' sound misses its 4 KB buffer)"},
    {"tc_offset", nullptr, r::timecode, 0, 0, true, FIELD(video.tc_offset),
     "time code of source frame 0 as one number, hh x 2^24 + mm x 2^16 + ss x 2^8 + ff"},
    {nullptr, "Timecode ref offset", r::timecode, 0, 0, true, FIELD(video.tc_ref),
     "time code that frame `tc_ref_frm` carries (templates)"},
    {"tc_ref_frm", "TC ref frame", r::range, 0, int_max, false, FIELD(video.tc_ref_frm),
     "the source frame of the reference time code (a job whose frame 0 would come before 00:00:00:00 is refused)"},
    {"drop_frame", "Drop frame", r::range, 0, 1, false, FIELD(video.drop_frame), "1 drop-frame time code"},
    {"width", nullptr, r::range, 0, 720, false, FIELD(video.width), "source picture width (the source's replaces it)"},
    {"height", nullptr, r::range, 0, 576, false, FIELD(video.height), "source picture height (the source's replaces it)"},
    {"frame_rate_idx", "Frame rate", r::range, 0, 8, false, FIELD(video.frame_rate_idx),
     "source rate: 0 none, 1 23.976, 2 24, 3 25, 4 29.97, 5 30, 6 50, 7 59.94, 8 60"},
    {"frame_rate_idx2", nullptr, r::range, 0, 8, false, FIELD(video.frame_rate_idx2), "output rate, codes as above"},
    {"frame_rate_idx_nearest", nullptr, r::range, 0, 8, false, FIELD(video.frame_rate_idx_nearest),
     "nearest standard source rate (read only)"},
    {"cbr_brate", "CBR bitrate", r::range, 1, 15000, false, FIELD(video.cbr_brate), "constant rate, kbit/s (a job is refused below the least rate its pictures need, below)"},
    {"vbr_brate_avg", "VBR bitrate (avg)", r::range, 1, 15000, false, FIELD(video.vbr_brate_avg),
     "variable rate's average, kbit/s (the same least rate holds)"},
    {"vbr_brate_min", "VBR bitrate (min)", r::range, 0, 15000, false, FIELD(video.vbr_brate_min),
     "its minimum, at most the average"},
    {"vbr_brate_max", "VBR bitrate (max)", r::range, 1, 15000, false, FIELD(video.vbr_brate_max),
     "its maximum, at least the average"},
    {"seq_endcode", "Sequence Endcode", r::range, 0, 1, false, FIELD(video.seq_endcode), "1 ends with a sequence end code"},
    {"dvd", "DVD compliant", r::range, 0, 1, false, FIELD(video.dvd), "1 DVD-compliant video"},
    {"half_width", "Half width", r::range, 0, 1, false, FIELD(video.half_width), "1 half the source's width"},
    {"half_height", "Half height", r::range, 0, 1, false, FIELD(video.half_height), "1 half its height"},
    {"offset_line", "Offset line", r::range, 0, 1, false, FIELD(video.offset_line),
     "1 (the default) starts the first coded field one line down, for bottom-field-first sources such as DV; 0 "
     "for top-field-first and progressive sources (fields, below)"},
    {"lum_level", "Luminance level", r::any_value, 0, 0, false, FIELD(video.lum_level),
     "0 luminance 16 to 235, any other 0 to 255"},
    {"aspect_ratio", "Aspect ratio", r::range, 1, 4, false, FIELD(video.aspect_ratio),
     "1 square samples, 2 4:3, 3 16:9, 4 2.21:1"},
    {"gop_m", "GOP (M)", r::range, 1, 3, false, FIELD(video.gop_m), "distance between anchor pictures"},
    {"gop_nm", "GOP (N/M)", r::range, 1, 65535, false, FIELD(video.gop_nm),
     "anchor pictures per I-picture period (N = N/M x M at most 65535)"},
    {"gop_hdr", "GOP length", r::range, 0, 65535, false, FIELD(video.gop_hdr),
     "GOP length in pictures, rounded down to whole I-picture periods (at least one)"},
    {"seq_hdr", "Sequence header", r::range, 1, 128, false, FIELD(video.seq_hdr), "a sequence header every n GOPs"},
    {"all_closed_gop", "All closed GOP", r::range, 0, 1, false, FIELD(video.all_closed_gop), "1 closes every GOP"},
    {"fix_gop_length", "Fixed GOP length", r::range, 0, 1, false, FIELD(video.fix_gop_length),
     "1 restricts inserted I pictures"},
    {"fix_vbv_delay", "Fixed VBV delay", r::range, 0, 1, false, FIELD(video.fix_vbv_delay),
     "1 equalises each GOP's bits"},
    {"pulldown_detect", "Pulldown detection", r::range, 0, 1, false, FIELD(video.pulldown_detect),
     "1 inverse 3:2 pulldown (29.97 output)"},
    {"remove_vaf", "Remove vaf", r::range, 0, 1, false, FIELD(video.remove_vaf),
     "1 removes the information file after the run"},
    {"samples_per_sec", "Sampling frequency", r::sampling, 0, 0, true, FIELD(audio.output_format.nSamplesPerSec),
     "output sound rate, Hz"},
    {"stereo", "Stereo mode", r::range, 0, 3, false, FIELD(audio.stereo), "0 mono, 1 stereo, 2 joint stereo, 3 dual"},
    {"brate_idx", "Audio bitrate index", r::range, 0, 9, false, FIELD(audio.brate_idx),
     "64, 96, 112, 128, 160, 192, 224, 256, 320, 384 kbit/s (half in mono)"},
    {"crc", "CRC", r::range, 0, 1, false, FIELD(audio.crc), "1 Layer II CRC"},
    {"pict_type", "Picture type", r::range, 0, 2, false, FIELD(video.pict_type),
     "quality preset: 0 natural, 1 graphics, 2 animation"},
    {"pict_complexity", "Picture complexity", r::range, 0, 4, false, FIELD(video.pict_complexity),
     "quality preset: simple to complex"},
    {"pict_qchar", "Qchar", r::range, 0, 255, false, FIELD(video.pict_qchar),
     "flat-part priority without the preset (the dialogs offer 0 to 100)"},
    {"progressive", "Progressive", r::range, 0, 1, false, FIELD(video.progressive), "1 progressive source"},
    {"filter_on", "Filter on", r::range, 0, 1, false, FIELD(video.filter_on), "1 applies the quality preset"},
    {"alternate_scan", "Alternate scan", r::range, 0, 1, false, FIELD(video.alternate_scan), "1 alternate scan"},
    {"intra_dc_prec", "Intra DC precision", r::range, 0, 255, false, FIELD(video.intra_dc_prec),
     "0, 1, 2: 8, 9, 10 bits; any other: the engine's own choice"},
    {"letter_box", "Letter box", r::range, 0, 1, false, FIELD(video.letter_box), "1 letterbox (with inverse 3:2)"},
    {"top_first", "Top field first", r::range, 0, 1, false, FIELD(video.top_first), "1 top field first"},
    {"is_pal", "Is PAL", r::range, 0, 1, false, FIELD(video.is_pal), "1 PAL, 0 NTSC (the output type's rules may decide it, below)"},
    {"deinterlace", "Deinterlace", r::range, 0, 1, false, FIELD(pre.deinterlace), "1 deinterlaces"},
    {"crop_enable", "Blanking", r::range, 0, 1, false, FIELD(pre.crop_enable), "1 blanks the margins below"},
    {"crop_top", "Blank top", r::range, 0, 576, false, FIELD(pre.crop_top), "lines, within the picture"},
    {"crop_left", "Blank left", r::range, 0, 720, false, FIELD(pre.crop_left), "pixels, within the picture"},
    {"crop_right", "Blank right", r::range, 0, 720, false, FIELD(pre.crop_right), "pixels, within the picture"},
    {"crop_bottom", "Blank bottom", r::range, 0, 576, false, FIELD(pre.crop_bottom), "lines, within the picture"},
    {"resize_enable", nullptr, r::range, 0, 1, false, FIELD(pre.resize_enable), "1 resizes to the size below (the output type's rules may decide it)"},
    {"resize_width", nullptr, r::range, 0, 720, false, FIELD(pre.resize_width), "at least 16 when resizing (the output type's rules may decide it)"},
    {"resize_height", nullptr, r::range, 0, 576, false, FIELD(pre.resize_height), "at least 16 when resizing (the output type's rules may decide it)"},
    {"resize_intplt", "Resize interpolation", r::range, 0, 2, false, FIELD(pre.resize_intplt),
     "0 nearest, 1 linear, 2 cubic"},
    {"ext_audio", nullptr, r::range, 0, 1, false, FIELD(source.ext_audio), "1 takes the sound from `audio`"},
    {"scale", nullptr, r::any_value, 0, 0, false, FIELD(source.scale), "the source's time scale (the source's replaces it)"},
    {"rate", nullptr, r::any_value, 0, 0, false, FIELD(source.rate), "the source's rate (the source's replaces it)"},
    {"frame_first", nullptr, r::any_value, 0, 0, false, FIELD(source.frame_first),
     "the source's first frame (the source's replaces it)"},
    {"frame_last", nullptr, r::any_value, 0, 0, false, FIELD(source.frame_last),
     "one past its last (the source's replaces it)"},
    {"encode_first", nullptr, r::range, 0, int_max, false, FIELD(source.encode_first),
     "first source frame to encode (one outside the source is replaced by its first, with a line)"},
    {"encode_last", nullptr, r::range, 0, int_max, false, FIELD(source.encode_last),
     "one past the last; 0 the source's end (one outside the source is replaced by its end, with a line)"},
};
const size_t setting_range_count = sizeof setting_ranges / sizeof setting_ranges[0];

#undef FIELD

bool setting_allows(const setting_range& row, int64_t value)
{
    switch (row.rule) {
    case r::range:
        return value >= row.low && value <= row.high;
    case r::multiple_of_4:
        return value >= row.low && value <= row.high && value % 4 == 0;
    case r::any_value:
        return true;
    case r::timecode: {
        if (value < 0 || value > 0xFFFFFFFF)
            return false;
        const uint32_t tc = static_cast<uint32_t>(value);
        return (tc >> 24) <= 23 && (tc >> 16 & 0xFF) <= 59 && (tc >> 8 & 0xFF) <= 59 && (tc & 0xFF) <= 29;
    }
    case r::video_type:
        return value >= INT32_MIN && value <= INT32_MAX && video_type_known(static_cast<int32_t>(value));
    case r::audio_mode:
        return value == aud_mode_layer2 || value == aud_mode_wave || value == aud_mode_aiff;
    case r::sampling:
        return value == 32000 || value == 44100 || value == 48000 || value == 0xFFFFFFFF;
    }
    return false;
}

namespace {

// The first row of each name, found by hashing: a list of many items has every value of every
// item checked, and comparing each name with every row's made that the most of reading it.
template <const char* setting_range::*name_of>
const setting_range* find_row(const char* name)
{
    static const std::unordered_map<std::string_view, const setting_range*> rows = [] {
        std::unordered_map<std::string_view, const setting_range*> index;
        for (size_t i = 0; i < setting_range_count; ++i)
            if (const char* n = setting_ranges[i].*name_of)
                index.emplace(n, &setting_ranges[i]);
        return index;
    }();
    const auto found = rows.find(name);
    return found == rows.end() ? nullptr : found->second;
}

}  // namespace

const setting_range* setting_by_key(const char* key) { return find_row<&setting_range::key>(key); }

const setting_range* setting_by_template_name(const char* name)
{
    return find_row<&setting_range::template_name>(name);
}

std::string setting_range_text(const setting_range& row)
{
    const auto number = [](int64_t v) { return std::to_string(v); };
    switch (row.rule) {
    case r::range:
        return row.high == 1 && row.low == 0 ? "0 or 1" : number(row.low) + " to " + number(row.high);
    case r::multiple_of_4:
        return number(row.low) + " to " + number(row.high) + ", a multiple of 4";
    case r::any_value:
        return "any";
    case r::timecode:
        return "a time code up to 23:59:59:29";
    case r::video_type:
        return "1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192";
    case r::audio_mode:
        return "0, 2, 3";
    case r::sampling:
        return "32000, 44100, 48000, 4294967295 (the source's rate)";
    }
    return "";
}

namespace {

const char* name_of(const setting_range& row) { return row.key ? row.key : row.template_name; }

// A video rate above the most a stream may announce is what a list's user asked for, not a
// value to be swapped for the default in silence: the list keeps it, and the run refuses its job
// with the key and the range (unless the output type's rules bring it down first, as a DVD's
// and a Super Video CD's do), so that no job is encoded at another rate with status 0.
bool rate_kept_above(const setting_range& row, int64_t value)
{
    return row.key != nullptr && value > row.high &&
           (std::strcmp(row.key, "cbr_brate") == 0 || std::strncmp(row.key, "vbr_brate_", 10) == 0);
}

}  // namespace

int settings_validate(encode_job* job, const encode_job& fallback, const char* origin, bool control_list)
{
    // A list's values are said on the status stream as well as the log (media/log.h): a user who
    // sends the log elsewhere still reads that a value of his list was replaced. A template's
    // or parameter file's go to the log.
    const auto say = control_list ? media::status_line : media::log_line;
    char text[media::log_message_size];
    int replaced = 0;
    for (const setting_range& row : setting_ranges) {
        if (!(control_list ? row.key : row.template_name))
            continue;
        const int64_t value = row.get(*job);
        if (setting_allows(row, value) || (control_list && rate_kept_above(row, value)))
            continue;
        const int64_t instead = row.get(fallback);
        if (control_list)
            std::snprintf(text, sizeof text, "%s: %s=%" PRId64 " cannot be used; %" PRId64 " is used instead.", origin,
                          row.key, value, instead);
        else
            std::snprintf(text, sizeof text, "%s: \"%s\" %" PRId64 " cannot be used; %" PRId64 " is used instead.",
                          origin, row.template_name, value, instead);
        say(text);
        row.set(*job, instead);
        ++replaced;
    }
    const video_setting& v = job->video;
    const setting_range* max_row = setting_by_key("vbr_brate_max");
    const bool rate_kept = control_list && (v.vbr_brate_avg > max_row->high || v.vbr_brate_max > max_row->high ||
                                            v.vbr_brate_min > max_row->high);
    if (!rate_kept && !(v.vbr_brate_min <= v.vbr_brate_avg && v.vbr_brate_avg <= v.vbr_brate_max)) {
        std::snprintf(text, sizeof text,
                      "%s: the variable bit rates %d, %d and %d are not minimum, average and maximum; they are not "
                      "used.",
                      origin, v.vbr_brate_min, v.vbr_brate_avg, v.vbr_brate_max);
        say(text);
        job->video.vbr_brate_min = fallback.video.vbr_brate_min;
        job->video.vbr_brate_avg = fallback.video.vbr_brate_avg;
        job->video.vbr_brate_max = fallback.video.vbr_brate_max;
        replaced += 3;
    }
    if (int64_t{v.gop_nm} * v.gop_m > 65535) {
        std::snprintf(text, sizeof text,
                      "%s: gop_nm=%d and gop_m=%d make an I-picture period of more than 65535 pictures; %d is used for "
                      "gop_nm.",
                      origin, v.gop_nm, v.gop_m, fallback.video.gop_nm);
        say(text);
        job->video.gop_nm = fallback.video.gop_nm;
        ++replaced;
    }
    return replaced;
}

int32_t settings_check(const encode_job& job, char* errbuf, size_t size)
{
    for (const setting_range& row : setting_ranges) {
        const int64_t value = row.get(job);
        if (!setting_allows(row, value)) {
            std::snprintf(errbuf, size, "%s=%" PRId64 " is not allowed (%s)", name_of(row), value,
                          setting_range_text(row).c_str());
            return -1;
        }
    }
    const video_setting& v = job.video;
    if (!(v.vbr_brate_min <= v.vbr_brate_avg && v.vbr_brate_avg <= v.vbr_brate_max)) {
        std::snprintf(errbuf, size, "the variable bit rates %d, %d and %d are not minimum, average and maximum",
                      v.vbr_brate_min, v.vbr_brate_avg, v.vbr_brate_max);
        return -1;
    }
    if (int64_t{v.gop_nm} * v.gop_m > 65535) {
        std::snprintf(errbuf, size, "gop_nm=%d and gop_m=%d make an I-picture period of more than 65535 pictures",
                      v.gop_nm, v.gop_m);
        return -1;
    }
    return 0;
}
