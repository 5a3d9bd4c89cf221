// The "Encoder setting" dialog (103): output kind and rate control, bit rates, quality preset,
// aspect ratio, Layer II audio, time code and the output paths of one export. It writes every
// choice into the working record as it is made; the settings selector keeps the record only
// when the dialog ends with 1.
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "app/numbers.h"
#include "app/output_rules.h"
#include "app/ui/job_setting.h"
#include "app/ui/video_setting.h"
#include "platform/ui/resources.h"
#include "premiere/plugin_registry.h"
#include "premiere/ui/plugin_dialogs.h"

namespace prem {

namespace {

using namespace encoder_ids;

// Bit-rate limits of the rate edits, kbit/s.
constexpr int32_t rate_floor = 500;
constexpr int32_t rate_ceiling = 15000;
constexpr int32_t dvd_ceiling = 9800;
constexpr int32_t svcd_cbr_limit = 2460;
constexpr int32_t rate_arrow_step = 500;
constexpr int32_t vcd_video_rate = 1150;
constexpr int32_t vcd_bitrate_position = 6;  // 224 kbit/s

constexpr int stereo_ids[3] = {stereo, joint_stereo, dual_channel};  // by stereo mode 1, 2, 3
constexpr int aspect_ids[4] = {aspect_square, aspect_4_3, aspect_16_9, aspect_221};  // by aspect code 1..4
constexpr int picture_ids[3] = {natural, graphics, animation};
constexpr int rate_ids[3] = {cbr_1pass, cbr_2pass, vbr_2pass};
constexpr int timecode_ids[4] = {tc_hours, tc_minutes, tc_seconds, tc_frames};
constexpr app_ui::quality_ids quality_group = {complexity, qchar_bar, qchar};

enum class out_mode { mpeg2, dvd, mpeg1, svcd, vcd };
enum class rate_mode { cbr_1pass, cbr_2pass, vbr_2pass };

bool svcd_type(int32_t t) { return t == video_type_svcd_cbr || t == video_type_svcd_mpc; }
bool vcd_type(int32_t t) { return t == video_type_vcd_cbr || t == video_type_vcd_mpc; }

std::string thousands(int32_t value)
{
    char text[format_thousands_size];
    format_thousands(text, value);
    return text;
}

void copy_text(char* buffer, size_t size, const std::string& text)
{
    std::snprintf(buffer, size, "%s", text.c_str());
}

// The extension setting of an output type.
const char* type_extension(int32_t type)
{
    const extension_settings& e = plugin_extensions;
    switch (type) {
    case video_type_program_cbr:
    case video_type_program_mpc:
        return e.programext;
    case video_type_mpeg1_cbr:
    case video_type_mpeg1_mpc:
        return e.video1ext;
    case video_type_system_cbr:
    case video_type_system_mpc:
        return e.systemext;
    case video_type_svcd_cbr:
    case video_type_svcd_mpc:
        return e.svcdext;
    case video_type_vcd_cbr:
    case video_type_vcd_mpc:
        return e.vcdext;
    default:
        return e.video2ext;
    }
}

// The description line of an output type in the video file chooser.
const char* type_filter(int32_t type)
{
    switch (type) {
    case video_type_program_cbr:
    case video_type_program_mpc:
        return "MPEG-2 Program Streams (*.%s)";
    case video_type_mpeg1_cbr:
    case video_type_mpeg1_mpc:
        return "MPEG-1 Video Files (*.%s)";
    case video_type_system_cbr:
    case video_type_system_mpc:
        return "MPEG-1 System Streams (*.%s)";
    case video_type_svcd_cbr:
    case video_type_svcd_mpc:
        return "Super Video CD Files (*.%s)";
    case video_type_vcd_cbr:
    case video_type_vcd_mpc:
        return "Video CD Files (*.%s)";
    default:
        return "MPEG-2 Video Files (*.%s)";
    }
}

// The extension of an audio kind: audioext, "wav" or "aif"; null for another kind.
const char* audio_extension(int32_t aud_mode)
{
    switch (aud_mode) {
    case aud_mode_layer2: return plugin_extensions.audioext;
    case aud_mode_wave: return "wav";
    case aud_mode_aiff: return "aif";
    default: return nullptr;
    }
}

// The text after the last "." of a path's file name, or null when the name has none.
const char* name_extension(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(slash ? slash + 1 : path, '.');
    return dot ? dot + 1 : nullptr;
}

// The audio kind a path's extension names, or -1 for another.
int32_t audio_kind_of(const char* path)
{
    const char* ext = name_extension(path);
    if (!ext)
        return -1;
    if (strcasecmp(ext, plugin_extensions.audioext) == 0)
        return aud_mode_layer2;
    if (strcasecmp(ext, "wav") == 0)
        return aud_mode_wave;
    if (strcasecmp(ext, "aif") == 0)
        return aud_mode_aiff;
    return -1;
}

// Replaces a path's extension, or adds one; an empty path stays empty.
void replace_extension(char* path, size_t size, const char* extension)
{
    if (path[0] != '\0' && extension)
        set_extension(path, size, extension);
}

class encoder_setting_proc : public ui::dialog_handler {
public:
    encoder_setting_proc(const compile_settings* host_record, compile_settings* working)
        : host_(host_record), s_(*working)
    {
    }

    void on_init(ui::dialog& d) override;
    void on_command(ui::dialog& d, int id, ui::notify code) override;
    void on_scroll(ui::dialog& d, int id, ui::scroll code, int pos) override;
    bool on_updown(ui::dialog& d, int id, int pos, int& delta) override;

private:
    void mark_setting_changed(ui::dialog& d);

    // Output-type rules.
    out_mode checked_mode(const ui::dialog& d) const;
    rate_mode checked_rate(const ui::dialog& d) const;
    bool system_checked(const ui::dialog& d) const { return d.checked(system_stream); }
    int32_t type_for(out_mode mode, rate_mode rate, bool system) const;
    void show_type(ui::dialog& d);
    void check_aspect(ui::dialog& d, int32_t code);
    void show_audio_from_fields(ui::dialog& d, bool enabled);
    void setup_mode(ui::dialog& d, out_mode mode);
    void setup_rate(ui::dialog& d, rate_mode rate, out_mode mode);
    void show_audio_file_controls(ui::dialog& d, bool shown);
    void check_audio_kind(ui::dialog& d);
    void set_type(ui::dialog& d, int32_t type, bool new_extension);
    void on_mode_button(ui::dialog& d, int id);
    void on_rate_button(ui::dialog& d, int id);
    void on_stream_button(ui::dialog& d, int id);
    void on_audio_kind_button(ui::dialog& d, int id);

    // Bit rates.
    int32_t cbr_limit() const { return svcd_type(s_.video_type) ? svcd_cbr_limit : ceiling_; }
    void show_rate(ui::dialog& d, int id, int32_t value) { d.set_text(id, thousands(value)); }
    void lower_to_ceiling(ui::dialog& d);
    void on_rate_edit(ui::dialog& d, int id);
    void on_rate_arrow(ui::dialog& d, int id, int direction);

    // Quality, time code, paths.
    void set_quality(ui::dialog& d, bool on);
    void on_edit_left(ui::dialog& d, int id);
    void on_video_browse(ui::dialog& d);
    void on_audio_browse(ui::dialog& d);
    void refresh_extensions(ui::dialog& d);
    bool paths_differ() const;
    void on_advanced(ui::dialog& d);
    void on_ok(ui::dialog& d);

    const compile_settings* host_;
    compile_settings& s_;
    bool changed_ = false;
    int32_t ceiling_ = rate_ceiling;
};

void encoder_setting_proc::mark_setting_changed(ui::dialog& d)
{
    changed_ = true;
    d.enable(ui::id_ok, true);
}

// ---------------------------------------------------------------------------------------------
// Opening

void encoder_setting_proc::on_init(ui::dialog& d)
{
    d.set_icons(icon_plugin, icon_plugin_small);
    ceiling_ = s_.dvd ? dvd_ceiling : rate_ceiling;

    d.set_text(vcd_rate, thousands(vcd_video_rate));
    d.enable(ui::id_ok, false);
    changed_ = false;

    for (int id : timecode_ids)
        d.limit_text(id, 2);
    d.clear_items(audio_bitrate);
    for (int32_t rate : audio_bit_rates)
        d.add_item(audio_bitrate, std::to_string(rate));
    show_audio_from_fields(d, true);

    char text[16];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(text, sizeof text, "%02u", (s_.tc_ref >> (24 - 8 * i)) & 0xFF);
        d.set_text(timecode_ids[i], text);
    }
    d.check(drop_frame, s_.drop_frame != 0);
    d.set_text(ref_frame, std::to_string(s_.tc_ref_frm));
    d.set_text(video_file, s_.vid_file);
    d.set_text(audio_file, s_.aud_file);
    check_audio_kind(d);

    show_type(d);

    for (int id : {cbr, vbr_min, vbr_avg, vbr_max})
        d.limit_text(id, 5);
    show_rate(d, cbr, s_.cbr_brate);
    show_rate(d, vbr_min, s_.vbr_brate_min);
    show_rate(d, vbr_avg, s_.vbr_brate_avg);
    show_rate(d, vbr_max, s_.vbr_brate_max);

    d.set_range(complexity, 0, 4);
    d.set_steps(complexity, 1, 1);
    d.set_range(qchar_bar, 0, 100);
    d.set_steps(qchar_bar, 1, 10);
    d.set_tick_interval(qchar_bar, 10);
    set_quality(d, s_.filter_on != 0);

    d.check(remove_vaf, s_.remove_vaf != 0);
    check_aspect(d, s_.aspect_ratio);
    d.bring_to_front();
}

// The buttons of the stored output type, with their set-ups.
void encoder_setting_proc::show_type(ui::dialog& d)
{
    const int32_t t = s_.video_type;
    out_mode mode = s_.dvd ? out_mode::dvd : out_mode::mpeg2;
    rate_mode rate = rate_mode::cbr_1pass;
    bool system = false;
    switch (t) {
    case video_type_mpeg2_cbr: break;
    case video_type_mpeg2_mpc: rate = rate_mode::cbr_2pass; break;
    case video_type_mpeg2_vbr: rate = rate_mode::vbr_2pass; break;
    case video_type_program_mpc: rate = rate_mode::cbr_2pass; system = true; break;
    case video_type_mpeg1_cbr: mode = out_mode::mpeg1; break;
    case video_type_system_cbr: mode = out_mode::mpeg1; system = true; break;
    case video_type_mpeg1_mpc: mode = out_mode::mpeg1; rate = rate_mode::cbr_2pass; break;
    case video_type_system_mpc: mode = out_mode::mpeg1; rate = rate_mode::cbr_2pass; system = true; break;
    case video_type_svcd_cbr: mode = out_mode::svcd; system = true; break;
    case video_type_svcd_mpc: mode = out_mode::svcd; rate = rate_mode::cbr_2pass; system = true; break;
    case video_type_vcd_cbr: mode = out_mode::vcd; system = true; break;
    case video_type_vcd_mpc: mode = out_mode::vcd; rate = rate_mode::cbr_2pass; system = true; break;
    default:
        // A type the dialog does not offer (the analysis pass of a variable rate) shows as the
        // program stream of the defaults.
        system = true;
        s_.video_type = video_type_program_cbr;
        break;
    }
    static constexpr int mode_ids[5] = {mode_mpeg2, mode_dvd, mode_mpeg1, mode_svcd, mode_vcd};
    for (int i = 0; i < 5; ++i)
        d.check(mode_ids[i], i == static_cast<int>(mode));
    setup_mode(d, mode);
    setup_rate(d, rate, mode);
    d.check(elementary_stream, !system);
    d.check(system_stream, system);
    show_audio_file_controls(d, !system);
}

// ---------------------------------------------------------------------------------------------
// Output-type rules

out_mode encoder_setting_proc::checked_mode(const ui::dialog& d) const
{
    if (d.checked(mode_mpeg1))
        return out_mode::mpeg1;
    if (d.checked(mode_svcd))
        return out_mode::svcd;
    if (d.checked(mode_vcd))
        return out_mode::vcd;
    if (d.checked(mode_dvd))
        return out_mode::dvd;
    return out_mode::mpeg2;
}

rate_mode encoder_setting_proc::checked_rate(const ui::dialog& d) const
{
    if (d.checked(vbr_2pass))
        return rate_mode::vbr_2pass;
    if (d.checked(cbr_2pass))
        return rate_mode::cbr_2pass;
    return rate_mode::cbr_1pass;
}

int32_t encoder_setting_proc::type_for(out_mode mode, rate_mode rate, bool system) const
{
    const bool two_pass = rate != rate_mode::cbr_1pass;
    switch (mode) {
    case out_mode::mpeg1:
        return two_pass ? (system ? video_type_system_mpc : video_type_mpeg1_mpc)
                        : (system ? video_type_system_cbr : video_type_mpeg1_cbr);
    case out_mode::svcd:
        return two_pass ? video_type_svcd_mpc : video_type_svcd_cbr;
    case out_mode::vcd:
        return two_pass ? video_type_vcd_mpc : video_type_vcd_cbr;
    default:
        switch (rate) {
        case rate_mode::vbr_2pass: return video_type_mpeg2_vbr;
        case rate_mode::cbr_2pass: return system ? video_type_program_mpc : video_type_mpeg2_mpc;
        default: return system ? video_type_program_cbr : video_type_mpeg2_cbr;
        }
    }
}

void encoder_setting_proc::check_aspect(ui::dialog& d, int32_t code)
{
    for (int i = 0; i < 4; ++i)
        d.check(aspect_ids[i], code == i + 1);
}

// The audio group's list, stereo buttons and CRC box as the fields hold them.
void encoder_setting_proc::show_audio_from_fields(ui::dialog& d, bool enabled)
{
    d.select_item(audio_bitrate, std::clamp(s_.brate_idx, 0, audio_bit_rate_count - 1));
    for (int i = 0; i < 3; ++i)
        d.check(stereo_ids[i], s_.stereo == i + 1);
    d.check(crc, s_.crc != 0);
    for (int id : {audio_bitrate, stereo, joint_stereo, dual_channel, crc})
        d.enable(id, enabled);
}

void encoder_setting_proc::lower_to_ceiling(ui::dialog& d)
{
    const std::pair<int, int32_t*> rates[] = {
        {cbr, &s_.cbr_brate}, {vbr_avg, &s_.vbr_brate_avg}, {vbr_min, &s_.vbr_brate_min}, {vbr_max, &s_.vbr_brate_max}};
    for (auto [id, field] : rates) {
        if (*field > ceiling_) {
            *field = ceiling_;
            show_rate(d, id, *field);
        }
    }
}

void encoder_setting_proc::setup_mode(ui::dialog& d, out_mode mode)
{
    const auto enable_rates = [&](bool two_cbr, bool two_vbr) {
        d.enable(cbr_1pass, true);
        d.enable(cbr_2pass, two_cbr);
        d.enable(vbr_2pass, two_vbr);
    };
    const auto enable_aspects = [&](bool square, bool four_three, bool sixteen_nine, bool wide) {
        d.enable(aspect_square, square);
        d.enable(aspect_4_3, four_three);
        d.enable(aspect_16_9, sixteen_nine);
        d.enable(aspect_221, wide);
    };
    // A checked button that the mode greys gives way to one it keeps.
    const auto move_aspect = [&](int from_code, int32_t to_code) {
        if (d.checked(aspect_ids[from_code - 1]) || s_.aspect_ratio == from_code) {
            s_.aspect_ratio = to_code;
            check_aspect(d, to_code);
        }
    };
    switch (mode) {
    case out_mode::mpeg2:
        enable_rates(true, true);
        enable_aspects(true, true, true, true);
        show_audio_from_fields(d, true);
        ceiling_ = rate_ceiling;
        break;
    case out_mode::dvd:
        enable_rates(true, true);
        enable_aspects(false, true, true, false);
        move_aspect(4, 3);
        move_aspect(1, 2);
        show_audio_from_fields(d, true);
        ceiling_ = dvd_ceiling;
        lower_to_ceiling(d);
        break;
    case out_mode::mpeg1:
        enable_rates(false, false);
        enable_aspects(true, true, true, false);
        move_aspect(4, 3);
        show_audio_from_fields(d, true);
        ceiling_ = rate_ceiling;
        break;
    case out_mode::svcd:
        enable_rates(true, false);
        enable_aspects(false, true, true, false);
        move_aspect(1, 2);
        move_aspect(4, 3);
        show_audio_from_fields(d, true);
        d.check(crc, true);
        d.enable(crc, false);
        if (parse_digits(d.text(cbr).c_str()) > svcd_cbr_limit || s_.cbr_brate > svcd_cbr_limit) {
            s_.cbr_brate = std::min(s_.cbr_brate, svcd_cbr_limit);
            show_rate(d, cbr, s_.cbr_brate);
        }
        break;
    case out_mode::vcd:
        enable_rates(false, false);
        enable_aspects(false, true, false, false);
        s_.aspect_ratio = 2;
        check_aspect(d, 2);
        d.select_item(audio_bitrate, vcd_bitrate_position);
        for (int i = 0; i < 3; ++i)
            d.check(stereo_ids[i], i == 0);
        d.check(crc, false);
        for (int id : {audio_bitrate, stereo, joint_stereo, dual_channel, crc})
            d.enable(id, false);
        break;
    }
    if (mode == out_mode::svcd || mode == out_mode::vcd) {
        d.check(elementary_stream, false);
        d.check(system_stream, true);
    }
}

void encoder_setting_proc::setup_rate(ui::dialog& d, rate_mode rate, out_mode mode)
{
    for (int i = 0; i < 3; ++i)
        d.check(rate_ids[i], i == static_cast<int>(rate));
    const bool vbr = rate == rate_mode::vbr_2pass;
    d.enable(cbr, !vbr);
    d.enable(cbr_arrows, !vbr);
    for (int id : {vbr_min, vbr_min_arrows, vbr_avg, vbr_avg_arrows, vbr_max, vbr_max_arrows})
        d.enable(id, vbr);
    if (vbr) {
        d.check(elementary_stream, true);
        d.enable(elementary_stream, true);
        d.check(system_stream, false);
        d.enable(system_stream, false);
        d.show(cbr, true);
        d.show(cbr_arrows, true);
        d.show(vcd_rate, false);
        return;
    }
    d.enable(system_stream, true);
    // Video CD has one video rate: the label takes the edit's place.
    const bool hide_cbr = mode == out_mode::vcd;
    d.show(cbr, !hide_cbr);
    d.show(cbr_arrows, !hide_cbr);
    d.show(vcd_rate, hide_cbr);
    d.enable(elementary_stream, mode != out_mode::vcd && mode != out_mode::svcd);
}

void encoder_setting_proc::show_audio_file_controls(ui::dialog& d, bool shown)
{
    for (int id : {audio_mpeg1, audio_wave, audio_aiff})
        d.show(id, shown);
    d.enable(audio_file, shown);
    d.enable(audio_browse, shown);
}

void encoder_setting_proc::check_audio_kind(ui::dialog& d)
{
    d.check(audio_mpeg1, s_.aud_mode == aud_mode_layer2);
    d.check(audio_wave, s_.aud_mode == aud_mode_wave);
    d.check(audio_aiff, s_.aud_mode == aud_mode_aiff);
}

// A new output type; with `new_extension` the video path takes the type's extension.
void encoder_setting_proc::set_type(ui::dialog& d, int32_t type, bool new_extension)
{
    s_.video_type = type;
    if (new_extension) {
        replace_extension(s_.vid_file, sizeof s_.vid_file, type_extension(type));
        d.set_text(video_file, s_.vid_file);
    }
}

void encoder_setting_proc::on_mode_button(ui::dialog& d, int id)
{
    const out_mode mode = id == mode_dvd    ? out_mode::dvd
                          : id == mode_mpeg1 ? out_mode::mpeg1
                          : id == mode_svcd  ? out_mode::svcd
                          : id == mode_vcd   ? out_mode::vcd
                                             : out_mode::mpeg2;
    s_.dvd = mode == out_mode::dvd ? 1 : 0;
    setup_mode(d, mode);
    rate_mode rate = checked_rate(d);
    switch (mode) {
    case out_mode::mpeg2:
    case out_mode::dvd:
        break;
    default:
        // The Video CD kinds and MPEG-1 have no variable rate: a checked 2-pass button gives
        // the two-pass constant rate.
        if (rate == rate_mode::vbr_2pass)
            rate = rate_mode::cbr_2pass;
        break;
    }
    setup_rate(d, rate, mode);
    set_type(d, type_for(mode, rate, system_checked(d)), true);
    if (mode == out_mode::svcd || mode == out_mode::vcd) {
        s_.aud_mode = aud_mode_layer2;
        check_audio_kind(d);
    }
    show_audio_file_controls(d, d.checked(elementary_stream));
    mark_setting_changed(d);
}

void encoder_setting_proc::on_rate_button(ui::dialog& d, int id)
{
    const rate_mode rate = id == cbr_2pass ? rate_mode::cbr_2pass
                           : id == vbr_2pass ? rate_mode::vbr_2pass
                                             : rate_mode::cbr_1pass;
    const out_mode mode = checked_mode(d);
    setup_rate(d, rate, mode);
    set_type(d, type_for(mode, rate, system_checked(d)), rate != rate_mode::cbr_1pass);
    show_audio_file_controls(d, d.checked(elementary_stream));
    mark_setting_changed(d);
}

void encoder_setting_proc::on_stream_button(ui::dialog& d, int id)
{
    const out_mode mode = checked_mode(d);
    const rate_mode rate = checked_rate(d);
    const bool system = id == system_stream;
    set_type(d, type_for(mode, rate, system), true);
    if (system) {
        // MPEG-1 and Video CD run their rate's set-up again (the CBR edit and the
        // elementary-stream button follow the kind).
        if (mode == out_mode::mpeg1 || mode == out_mode::vcd)
            setup_rate(d, rate, mode);
        s_.aud_mode = aud_mode_layer2;
        check_audio_kind(d);
        show_audio_file_controls(d, false);
    } else {
        if (const int32_t kind = audio_kind_of(s_.aud_file); kind >= 0)
            s_.aud_mode = kind;
        check_audio_kind(d);
        show_audio_file_controls(d, true);
    }
    mark_setting_changed(d);
}

void encoder_setting_proc::on_audio_kind_button(ui::dialog& d, int id)
{
    s_.aud_mode = id == audio_wave ? aud_mode_wave : id == audio_aiff ? aud_mode_aiff : aud_mode_layer2;
    replace_extension(s_.aud_file, sizeof s_.aud_file, audio_extension(s_.aud_mode));
    d.set_text(audio_file, s_.aud_file);
    mark_setting_changed(d);
}

// ---------------------------------------------------------------------------------------------
// Bit rates

void encoder_setting_proc::on_rate_edit(ui::dialog& d, int id)
{
    int32_t* field = id == cbr       ? &s_.cbr_brate
                     : id == vbr_avg ? &s_.vbr_brate_avg
                     : id == vbr_min ? &s_.vbr_brate_min
                                     : &s_.vbr_brate_max;
    int32_t value = parse_digits(d.text(id).c_str());
    if (value == *field) {
        show_rate(d, id, value);
        return;
    }
    if (id == cbr) {
        value = std::clamp(value, rate_floor, cbr_limit());
    } else if (id == vbr_avg) {
        value = std::min(std::max(value, std::max(rate_floor, s_.vbr_brate_min)), s_.vbr_brate_max);
    } else if (id == vbr_min) {
        value = std::min(std::max(value, 0), s_.vbr_brate_avg);
    } else {
        value = std::min(std::max(value, s_.vbr_brate_avg), ceiling_);
    }
    show_rate(d, id, value);
    *field = value;
    mark_setting_changed(d);
}

// One arrow step: the edit's value to the nearest multiple of 500, one step on, clamped; the
// other VBR rates follow so that minimum <= average <= maximum.
void encoder_setting_proc::on_rate_arrow(ui::dialog& d, int id, int direction)
{
    const int edit = id == cbr_arrows ? cbr : id == vbr_min_arrows ? vbr_min : id == vbr_avg_arrows ? vbr_avg : vbr_max;
    const int64_t typed = static_cast<uint32_t>(parse_digits(d.text(edit).c_str()));
    const int32_t stepped =
        static_cast<int32_t>(std::clamp<int64_t>(((typed + 250) / rate_arrow_step + direction) * rate_arrow_step,
                                                 INT32_MIN, INT32_MAX));
    int32_t& min = s_.vbr_brate_min;
    int32_t& avg = s_.vbr_brate_avg;
    int32_t& max = s_.vbr_brate_max;
    if (edit == cbr) {
        s_.cbr_brate = std::clamp(stepped, rate_floor, cbr_limit());
    } else if (edit == vbr_min) {
        min = std::clamp(stepped, 0, ceiling_);
        avg = std::max(avg, min);
        max = std::max(max, min);
    } else if (edit == vbr_avg) {
        avg = std::clamp(stepped, rate_floor, ceiling_);
        if (avg < min)
            min = avg;
        else if (avg > max)
            max = avg;
    } else {
        max = std::clamp(stepped, rate_floor, ceiling_);
        avg = std::min(avg, max);
        min = std::min(min, max);
    }
    const std::pair<int, int32_t> shown[] = {{cbr, s_.cbr_brate}, {vbr_min, min}, {vbr_avg, avg}, {vbr_max, max}};
    for (auto [rate_edit, value] : shown)
        if (d.text(rate_edit) != thousands(value))
            show_rate(d, rate_edit, value);
    mark_setting_changed(d);
}

bool encoder_setting_proc::on_updown(ui::dialog& d, int id, int, int& delta)
{
    switch (id) {
    case cbr_arrows:
    case vbr_min_arrows:
    case vbr_avg_arrows:
    case vbr_max_arrows:
        // The arrows keep their default range, upside down: the up arrow reports -1, so the
        // reported step is subtracted.
        on_rate_arrow(d, id, delta < 0 ? 1 : -1);
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Quality, time code, paths

void encoder_setting_proc::set_quality(ui::dialog& d, bool on)
{
    s_.filter_on = on ? 1 : 0;
    d.check(quality, on);
    for (int id : {natural, graphics, animation, complexity})
        d.enable(id, on);
    d.enable(qchar_bar, !on);
    d.enable(qchar, !on);
    if (on) {
        s_.pict_qchar = app_ui::default_qchar(s_.pict_complexity, s_.pict_type);
        for (int i = 0; i < 3; ++i)
            d.check(picture_ids[i], s_.pict_type == i);
        d.set_pos(complexity, s_.pict_complexity);
    } else {
        for (int id : picture_ids)
            d.check(id, false);
        d.set_pos(complexity, 2);
    }
    d.set_pos(qchar_bar, s_.pict_qchar);
    d.set_text(qchar, std::to_string(s_.pict_qchar));
}

bool encoder_setting_proc::paths_differ() const
{
    return std::strcmp(s_.vid_file, host_->vid_file) != 0 || std::strcmp(s_.aud_file, host_->aud_file) != 0;
}

void encoder_setting_proc::on_edit_left(ui::dialog& d, int id)
{
    switch (id) {
    case ref_frame: {
        const int32_t frame =
            static_cast<int32_t>(std::clamp<long>(std::strtol(d.text(id).c_str(), nullptr, 10), INT32_MIN, INT32_MAX));
        if (frame != s_.tc_ref_frm) {
            s_.tc_ref_frm = frame;
            mark_setting_changed(d);
        }
        return;
    }
    case tc_hours:
    case tc_minutes:
    case tc_seconds:
    case tc_frames: {
        const uint32_t value = app_ui::read_timecode_fields(d, timecode_ids);
        if (value != s_.tc_ref) {
            s_.tc_ref = value;
            mark_setting_changed(d);
        }
        return;
    }
    case video_file:
        copy_text(s_.vid_file, sizeof s_.vid_file, d.text(id));
        if (paths_differ())
            mark_setting_changed(d);
        return;
    case audio_file:
        copy_text(s_.aud_file, sizeof s_.aud_file, d.text(id));
        if (const int32_t kind = audio_kind_of(s_.aud_file); kind >= 0)
            s_.aud_mode = kind;
        check_audio_kind(d);
        if (paths_differ())
            mark_setting_changed(d);
        return;
    case cbr:
    case vbr_min:
    case vbr_avg:
    case vbr_max:
        on_rate_edit(d, id);
        return;
    case qchar: {
        const int32_t value = std::min(parse_digits(d.text(id).c_str()), 100);
        if (value != s_.pict_qchar)
            mark_setting_changed(d);
        s_.pict_qchar = value;
        d.set_text(qchar, std::to_string(value));
        d.set_pos(qchar_bar, value);
        return;
    }
    default:
        return;
    }
}

void encoder_setting_proc::on_video_browse(ui::dialog& d)
{
    const char* extension = type_extension(s_.video_type);
    char description[128];
    std::snprintf(description, sizeof description, type_filter(s_.video_type), extension);
    std::string path = s_.vid_file;
    int filter = 1;
    if (!app_ui::save_file_dialog(&d, path, {{description, std::string("*.") + extension}, {"All Files", "*.*"}},
                                  &filter, string_video_output_file, extension))
        return;
    copy_text(s_.vid_file, sizeof s_.vid_file, path);
    d.set_text(video_file, s_.vid_file);
    // The audio file goes beside the video file, under the same name.
    if (name_extension(s_.vid_file)) {
        if (const char* audio = audio_extension(s_.aud_mode)) {
            with_extension(s_.aud_file, sizeof s_.aud_file, s_.vid_file, audio);
            d.set_text(audio_file, s_.aud_file);
        }
    }
    if (paths_differ())
        mark_setting_changed(d);
}

void encoder_setting_proc::on_audio_browse(ui::dialog& d)
{
    const std::string layer2 = plugin_extensions.audioext;
    char description[64];
    std::snprintf(description, sizeof description, "MPEG-1 Audio Files (*.%s)", layer2.c_str());
    int filter = s_.aud_mode == aud_mode_wave ? 2 : s_.aud_mode == aud_mode_aiff ? 3 : 1;
    std::string path = s_.aud_file;
    // The name typed in the chooser follows the chosen filter's extension.
    const auto keep_extension = [layer2](int index, const std::string& name) -> std::string {
        const char* extensions[3] = {layer2.c_str(), "wav", "aif"};
        if (index < 1 || index > 3 || !name_extension(name.c_str()))
            return {};
        char result[compile_path_size];
        with_extension(result, sizeof result, name.c_str(), extensions[index - 1]);
        return result;
    };
    if (!app_ui::save_file_dialog(&d, path,
                                  {{description, "*." + layer2},
                                   {"Wave Files (*.wav)", "*.wav"},
                                   {"AIFF Files (*.aif)", "*.aif"},
                                   {"All Files", "*.*"}},
                                  &filter, string_audio_output_file, "wav", keep_extension))
        return;
    const int32_t old_mode = s_.aud_mode;
    copy_text(s_.aud_file, sizeof s_.aud_file, path);
    d.set_text(audio_file, s_.aud_file);
    if (filter >= 1 && filter <= 3)
        s_.aud_mode = filter == 1 ? aud_mode_layer2 : filter == 2 ? aud_mode_wave : aud_mode_aiff;
    check_audio_kind(d);
    if (paths_differ() || s_.aud_mode != old_mode)
        mark_setting_changed(d);
}

// After the Extensions dialog changed the settings: the paths take the new extensions.
void encoder_setting_proc::refresh_extensions(ui::dialog& d)
{
    if (name_extension(s_.vid_file)) {
        set_extension(s_.vid_file, sizeof s_.vid_file, type_extension(s_.video_type));
        d.set_text(video_file, s_.vid_file);
    }
    const char* audio = name_extension(s_.aud_file);
    if (s_.aud_file[0] != '\0' && !(audio && (strcasecmp(audio, "wav") == 0 || strcasecmp(audio, "aif") == 0))) {
        set_extension(s_.aud_file, sizeof s_.aud_file, plugin_extensions.audioext);
        d.set_text(audio_file, s_.aud_file);
    }
}

void encoder_setting_proc::on_advanced(ui::dialog& d)
{
    app_ui::video_setting_values v = {
        s_.gop_m, s_.gop_nm, s_.gop_hdr, s_.seq_hdr,
        s_.seq_endcode, s_.all_closed_gop, s_.fix_gop_length, s_.fix_vbv_delay,
        s_.half_width, s_.half_height, s_.pulldown_detect, s_.top_first,
        static_cast<uint32_t>(s_.offset_line),
        s_.lum_level, s_.packet_size,
        s_.letter_box, s_.progressive, s_.intra_dc_prec, s_.alternate_scan,
        s_.video_type, s_.dvd, 0,
    };
    if (app_ui::run_video_setting_dialog(&d, app_ui::plugin_video_setting_ids, &v) != 1)
        return;
    s_.gop_m = v.gop_m;
    s_.gop_nm = v.gop_nm;
    s_.gop_hdr = v.gop_hdr;
    s_.seq_hdr = v.seq_hdr;
    s_.seq_endcode = v.seq_endcode;
    s_.all_closed_gop = v.all_closed_gop;
    s_.fix_gop_length = v.fix_gop_length;
    s_.fix_vbv_delay = v.fix_vbv_delay;
    s_.half_width = v.half_width;
    s_.half_height = v.half_height;
    s_.pulldown_detect = v.pulldown_detect;
    s_.top_first = v.top_first;
    s_.offset_line = static_cast<int32_t>(v.offset_line);
    s_.lum_level = v.lum_level;
    s_.packet_size = v.packet_size;
    s_.letter_box = v.letter_box;
    s_.progressive = v.progressive;
    s_.intra_dc_prec = v.intra_dc_prec;
    s_.alternate_scan = v.alternate_scan;
    mark_setting_changed(d);
}

void encoder_setting_proc::on_ok(ui::dialog& d)
{
    // Enter presses OK without taking the focus from an edit: take its text first.
    if (const int focus = d.focus_id(); focus != 0 && focus != ui::id_ok)
        on_edit_left(d, focus);
    if (!changed_) {
        d.end(0);
        return;
    }
    if (svcd_type(s_.video_type)) {
        s_.dvd = 0;
        s_.half_width = 0;
        s_.half_height = 0;
        s_.cbr_brate = std::min(s_.cbr_brate, svcd_cbr_limit);
        if (s_.aspect_ratio != 2 && s_.aspect_ratio != 3)
            s_.aspect_ratio = 2;
        s_.crc = 1;
    } else if (vcd_type(s_.video_type)) {
        s_.dvd = 0;
        s_.stereo = 1;
        s_.brate_idx = vcd_bitrate_position;
        s_.crc = 0;
    }
    s_.tc_ref = app_ui::read_timecode_fields(d, timecode_ids);
    d.end(1);
}

// ---------------------------------------------------------------------------------------------
// Commands

void encoder_setting_proc::on_command(ui::dialog& d, int id, ui::notify code)
{
    if (code == ui::notify::focus_lost) {
        on_edit_left(d, id);
        return;
    }
    if (code == ui::notify::selection_changed) {
        if (id == audio_bitrate && d.selected_item(id) >= 0) {
            s_.brate_idx = d.selected_item(id);
            mark_setting_changed(d);
        }
        return;
    }
    if (code != ui::notify::clicked)
        return;
    switch (id) {
    case ui::id_ok:
        on_ok(d);
        return;
    case ui::id_cancel:
        d.end(0);
        return;
    case mode_mpeg2:
    case mode_dvd:
    case mode_mpeg1:
    case mode_svcd:
    case mode_vcd:
        on_mode_button(d, id);
        return;
    case cbr_1pass:
    case cbr_2pass:
    case vbr_2pass:
        on_rate_button(d, id);
        return;
    case elementary_stream:
    case system_stream:
        on_stream_button(d, id);
        return;
    case audio_mpeg1:
    case audio_wave:
    case audio_aiff:
        on_audio_kind_button(d, id);
        return;
    case stereo:
    case joint_stereo:
    case dual_channel:
        s_.stereo = id == stereo ? 1 : id == joint_stereo ? 2 : 3;
        mark_setting_changed(d);
        return;
    case crc:
        s_.crc = d.checked(crc) ? 1 : 0;
        mark_setting_changed(d);
        return;
    case drop_frame:
        s_.drop_frame = d.checked(drop_frame) ? 1 : 0;
        mark_setting_changed(d);
        return;
    case remove_vaf:
        s_.remove_vaf = d.checked(remove_vaf) ? 1 : 0;
        mark_setting_changed(d);
        return;
    case quality:
        set_quality(d, d.checked(quality));
        mark_setting_changed(d);
        return;
    case natural:
    case graphics:
    case animation:
        s_.pict_type = id == natural ? 0 : id == graphics ? 1 : 2;
        app_ui::apply_default_qchar(d, quality_group, s_.pict_complexity, s_.pict_type, &s_.pict_qchar);
        mark_setting_changed(d);
        return;
    case video_browse:
        on_video_browse(d);
        return;
    case audio_browse:
        on_audio_browse(d);
        return;
    case advanced:
        on_advanced(d);
        return;
    case about:
        run_about_dialog(&d);
        return;
    case extensions:
        if (run_extensions_dialog(&d) != 0) {
            refresh_extensions(d);
            mark_setting_changed(d);
        }
        return;
    default:
        for (int i = 0; i < 4; ++i) {
            if (id == aspect_ids[i]) {
                s_.aspect_ratio = i + 1;
                mark_setting_changed(d);
                return;
            }
        }
        return;
    }
}

void encoder_setting_proc::on_scroll(ui::dialog& d, int id, ui::scroll code, int pos)
{
    if (app_ui::on_quality_trackbar(d, quality_group, id, code, pos, s_.pict_type, &s_.pict_complexity,
                                    &s_.pict_qchar))
        mark_setting_changed(d);
}

}  // namespace

intptr_t run_encoder_setting_dialog(ui::dialog* owner, const compile_settings* host_record, compile_settings* working)
{
    encoder_setting_proc proc(host_record, working);
    return ui::run_modal(encoder_setting_dialog_id, proc, owner);
}

}  // namespace prem
