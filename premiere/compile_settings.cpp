#include "premiere/compile_settings.h"

#include <bit>
#include <cstring>

#include "media/log.h"

namespace prem {

namespace {

constexpr uint32_t timecode(uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t frames)
{
    return hours << 24 | minutes << 16 | seconds << 8 | frames;
}

// The highest bit rate any output type allows, in kbit/s, and the lowest the rate edits take.
constexpr int32_t video_rate_ceiling = 15000;
constexpr int32_t video_rate_floor = 500;

bool valid_timecode(uint32_t tc)
{
    return (tc >> 24) <= 23 && (tc >> 16 & 0xFF) <= 59 && (tc >> 8 & 0xFF) <= 59 && (tc & 0xFF) <= 29;
}

bool valid_video_type(int32_t type)
{
    return type > 0 && type <= video_type_vcd_mpc && std::has_single_bit(static_cast<uint32_t>(type));
}

bool terminated(const char (&text)[compile_path_size])
{
    return std::memchr(text, '\0', sizeof text) != nullptr;
}

// A 32-bit field of the record with the values it may take (inclusive).
struct int_rule {
    const char* name;
    int32_t compile_settings::*field;
    int32_t low;
    int32_t high;
};

constexpr int_rule int_rules[] = {
    {"tc_ref_frm", &compile_settings::tc_ref_frm, 0, INT32_MAX},
    {"drop_frame", &compile_settings::drop_frame, 0, 1},
    {"half_width", &compile_settings::half_width, 0, 1},
    {"half_height", &compile_settings::half_height, 0, 1},
    {"top_first", &compile_settings::top_first, 0, 1},
    {"offset_line", &compile_settings::offset_line, 0, 1},
    {"seq_hdr", &compile_settings::seq_hdr, 1, 128},
    {"gop_hdr", &compile_settings::gop_hdr, 1, 15},
    {"gop_nm", &compile_settings::gop_nm, 1, 5},
    {"gop_m", &compile_settings::gop_m, 1, 3},
    {"seq_endcode", &compile_settings::seq_endcode, 0, 1},
    {"aspect_ratio", &compile_settings::aspect_ratio, 1, 4},
    {"dvd", &compile_settings::dvd, 0, 1},
    {"all_closed_gop", &compile_settings::all_closed_gop, 0, 1},
    {"fix_gop_length", &compile_settings::fix_gop_length, 0, 1},
    {"fix_vbv_delay", &compile_settings::fix_vbv_delay, 0, 1},
    {"pulldown_detect", &compile_settings::pulldown_detect, 0, 1},
    {"remove_vaf", &compile_settings::remove_vaf, 0, 1},
    {"filter_on", &compile_settings::filter_on, 0, 1},
    {"pict_type", &compile_settings::pict_type, 0, 2},
    {"pict_complexity", &compile_settings::pict_complexity, 0, 4},
    {"pict_qchar", &compile_settings::pict_qchar, 0, 100},
    {"cbr_brate", &compile_settings::cbr_brate, video_rate_floor, video_rate_ceiling},
    {"pulldown_count", &compile_settings::pulldown_count, 0, compile_pulldown_count},
    {"brate_idx", &compile_settings::brate_idx, 0, audio_bit_rate_count - 1},
    {"stereo", &compile_settings::stereo, 0, 3},
    {"crc", &compile_settings::crc, 0, 1},
    {"samples_per_sec", &compile_settings::samples_per_sec, 0, INT32_MAX},
    {"video_out", &compile_settings::video_out, 0, 1},
};

struct byte_rule {
    const char* name;
    uint8_t compile_settings::*field;
    uint8_t high;
};

constexpr byte_rule byte_rules[] = {
    {"progressive", &compile_settings::progressive, 1},
    {"alternate_scan", &compile_settings::alternate_scan, 1},
    {"letter_box", &compile_settings::letter_box, 1},
    {"intra_dc_prec", &compile_settings::intra_dc_prec, 2},
};

void note_replaced(const char* name, long long value)
{
    media::log_printf("settings record: %s %lld is out of range, the default is used.\n", name, value);
}

// Puts the default in place of every field the plug-in could not use; true when one was.
bool replace_bad_fields(compile_settings& s, const compile_settings& d)
{
    bool replaced = false;
    auto replace = [&](const char* name, auto& field, auto fallback) {
        note_replaced(name, static_cast<long long>(field));
        field = fallback;
        replaced = true;
    };

    if (!valid_timecode(s.tc_ref))
        replace("tc_ref", s.tc_ref, d.tc_ref);
    if (!valid_video_type(s.video_type))
        replace("video_type", s.video_type, d.video_type);
    if (s.packet_size < 128 || s.packet_size > 2048 || s.packet_size % 4 != 0)
        replace("packet_size", s.packet_size, d.packet_size);
    for (const int_rule& r : int_rules) {
        if (s.*r.field < r.low || s.*r.field > r.high)
            replace(r.name, s.*r.field, d.*r.field);
    }
    for (const byte_rule& r : byte_rules) {
        if (s.*r.field > r.high)
            replace(r.name, s.*r.field, d.*r.field);
    }
    // The three variable rates are one setting: minimum <= average <= maximum within the rate
    // range, or all three go back to their defaults together.
    const bool vbr_ok = s.vbr_brate_min >= 0 && s.vbr_brate_avg >= video_rate_floor &&
                        s.vbr_brate_min <= s.vbr_brate_avg && s.vbr_brate_avg <= s.vbr_brate_max &&
                        s.vbr_brate_max <= video_rate_ceiling;
    if (!vbr_ok) {
        replace("vbr_brate_min", s.vbr_brate_min, d.vbr_brate_min);
        replace("vbr_brate_avg", s.vbr_brate_avg, d.vbr_brate_avg);
        replace("vbr_brate_max", s.vbr_brate_max, d.vbr_brate_max);
    }
    if (s.aud_mode != aud_mode_layer2 && s.aud_mode != aud_mode_wave && s.aud_mode != aud_mode_aiff)
        replace("aud_mode", s.aud_mode, d.aud_mode);
    // The pulldown list ends at its first entry without a time code; entries name field 0 or 1
    // and lie at or after the export's first frame.
    for (int32_t i = 0; i < s.pulldown_count; ++i) {
        const pulldown_entry& e = s.pulldown_list[i];
        if (e.timecode == 0 || e.field < 0 || e.field > 1 || s.pulldown_frames[i].offset < 0) {
            note_replaced("pulldown_count", s.pulldown_count);
            s.pulldown_count = i;
            replaced = true;
            break;
        }
    }
    if (!terminated(s.vid_file)) {
        media::log_printf("settings record: vid_file has no end, the default is used.\n");
        std::memset(s.vid_file, 0, sizeof s.vid_file);
        replaced = true;
    }
    if (!terminated(s.aud_file)) {
        media::log_printf("settings record: aud_file has no end, the default is used.\n");
        std::memset(s.aud_file, 0, sizeof s.aud_file);
        replaced = true;
    }
    return replaced;
}

const compile_settings& default_record();

}  // namespace

void compile_settings_default(compile_settings* record)
{
    std::memset(record, 0, sizeof *record);
    compile_settings& s = *record;
    s.version_tag = compile_settings_tag;
    s.tc_ref = timecode(1, 0, 0, 0);
    s.tc_ref_frm = 0;
    s.drop_frame = 0;
    s.video_type = video_type_program_cbr;
    s.packet_size = 2048;
    s.half_width = 0;
    s.half_height = 0;
    s.top_first = 1;
    s.offset_line = 1;
    s.lum_level = 0;
    s.cbr_brate = 6000;
    s.vbr_brate_avg = 6000;
    s.vbr_brate_min = 2000;
    s.vbr_brate_max = 9000;
    s.seq_hdr = 1;
    s.gop_hdr = 15;
    s.gop_nm = 5;
    s.gop_m = 3;
    s.seq_endcode = 1;
    s.aspect_ratio = 2;
    s.dvd = 1;
    s.all_closed_gop = 0;
    s.fix_gop_length = 0;
    s.fix_vbv_delay = 0;
    s.pulldown_detect = 0;
    s.remove_vaf = 1;
    s.filter_on = 0;
    s.pict_type = 0;
    s.pict_complexity = 2;
    s.pict_qchar = 16;
    s.pulldown_count = 0;
    s.progressive = 0;
    s.alternate_scan = 1;
    s.letter_box = 0;
    s.intra_dc_prec = 2;
    s.aud_mode = aud_mode_layer2;
    s.brate_idx = 7;  // 256 kbit/s
    s.stereo = 2;     // joint stereo
    s.crc = 1;
    s.samples_per_sec = 0;
    s.video_out = 1;
}

namespace {

const compile_settings& default_record()
{
    static const compile_settings* record = [] {
        static compile_settings r;
        compile_settings_default(&r);
        return &r;
    }();
    return *record;
}

}  // namespace

settings_acceptance compile_settings_accept(const compile_settings* host_record, compile_settings* out)
{
    if (!host_record || host_record->version_tag != compile_settings_tag) {
        compile_settings_default(out);
        return settings_acceptance::refused;
    }
    if (host_record != out)
        std::memcpy(out, host_record, sizeof *out);
    return replace_bad_fields(*out, default_record()) ? settings_acceptance::fields_replaced
                                                      : settings_acceptance::accepted;
}

}  // namespace prem
