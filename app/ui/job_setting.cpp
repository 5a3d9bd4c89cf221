/*
 * Runs the encoder setting dialog on a job or, when the job has no output video name, on a
 * template. It edits a working copy, edit_job, and copies that back to the caller only on OK or as
 * a template action. on_init copies the caller, sets the control limits and calls fill, which sets
 * every control from the copy and clears the changed flag. Every notification reaches on_command,
 * whose handlers change edit_job and then re-run what depends on it: type radios go through
 * compose_type and apply_kind_limits, which in turn runs show_rate_display and
 * update_standard_group, and audio changes go through update_audio_group, which ends in the size
 * display. Rates and file sizes are converted both ways with duration_, and each real change calls
 * mark_setting_changed, which enables OK.
 */
#include "app/ui/job_setting.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/bitrate_size.h"
#include "app/job.h"
#include "app/numbers.h"
#include "app/output_rules.h"
#include "app/settings.h"
#include "app/templates.h"
#include "app/ui/batch_window.h"
#include "app/ui/params_dialogs.h"
#include "app/ui/resources.h"
#include "app/ui/video_setting.h"
#include "platform/ui/resources.h"

namespace app_ui {

namespace {

using namespace job_ids;

// Hooks set through set_job_setting_links; when trim is empty, the Trim button is greyed and
// on_trim returns.
job_setting_links links;

// Bit-rate limits of the rate edits, kbit/s.
constexpr int32_t rate_floor = 500;
// Non-DVD rates are capped by rate_ceiling and DVD rates by dvd_ceiling, both through ceiling_.
// svcd_cbr_limit caps only the CBR rate of Super Video CD types (see cbr_limit).
constexpr int32_t rate_ceiling = 15000;
constexpr int32_t dvd_ceiling = 9800;
constexpr int32_t svcd_cbr_limit = 2460;
// Each arrow click rounds a rate to a multiple of this value, then moves it by one step (see
// on_rate_arrow).
constexpr int32_t rate_arrow_step = 500;
// A Video CD stream: 1,150 kbit/s of video and 224 kbit/s of audio.
constexpr int32_t vcd_video_rate = 1150;
// update_vcd_size turns this sum into the Video CD size.
constexpr int32_t vcd_stream_rate = 1150 + 224;

constexpr int32_t sampling_rates[3] = {32000, 44100, 48000};
// Parallel to sampling_rates. The fourth radio is enabled only in template mode and stores
// 0xFFFFFFFFu instead of a rate (see on_audio_control).
constexpr int sampling_ids[4] = {rate_32000, rate_44100, rate_48000, rate_default};
constexpr int mode_ids[4] = {mono, joint_stereo, stereo, dual_channel};
// mode_ids[i] stores mode_values[i]: mono 0, joint stereo 2, stereo 1, dual channel 3. Only 0
// counts as monaural for the bit-rate labels.
constexpr int32_t mode_values[4] = {0, 2, 1, 3};  // `stereo` of each mode radio
constexpr int kind_ids[3] = {audio_mpeg1, audio_wave, audio_aiff};
// An aspect_ratio of 1 to 4 checks aspect_ids[0] to [3].
constexpr int aspect_ids[4] = {aspect_square, aspect_4_3, aspect_16_9, aspect_221};  // by aspect_ratio - 1
constexpr int picture_ids[3] = {natural, graphics, animation};
constexpr int timecode_ids[4] = {tc_hours, tc_minutes, tc_seconds, tc_frames};
constexpr quality_ids quality_group = {complexity, qchar_bar, qchar};

// Row 0 is used for the stereo modes and row 1 when stereo is 0. brate_idx indexes the row, so
// index 6 reads "224" in stereo and "112" in mono.
constexpr const char* bitrate_labels[2][audio_bitrate_count] = {
    {"64", "96", "112", "128", "160", "192", "224", "256", "320", "384"},
    {"32", "48", "56", "64", "80", "96", "112", "128", "160", "192"},  // monaural
};

// none means no kind radio is checked and the job is not DVD (see checked_kind).
enum class out_kind { none, mpeg2, dvd, mpeg1, svcd, vcd };
enum class rate_mode { cbr_1pass, cbr_2pass, vbr_2pass };

bool multiplexed(int32_t t) { return (t & video_type_multiplexed_mask) != 0; }
bool vcd_type(int32_t t) { return (t & video_type_vcd_mask) != 0; }
bool svcd_type(int32_t t) { return (t & video_type_svcd_mask) != 0; }

std::string thousands(int64_t value)
{
    char text[format_thousands64_size];
    format_thousands64(text, value);
    return text;
}

// One byte per part, hours highest: 01:02:03:04 packs to 0x01020304, and show_timecode unpacks it
// the same way.
uint32_t pack_timecode(uint32_t h, uint32_t m, uint32_t s, uint32_t f)
{
    return h << 24 | m << 16 | s << 8 | f;
}

// Copies with truncation at size − 1 and a terminating null.
void copy_text(char* buffer, size_t size, const std::string& text)
{
    std::snprintf(buffer, size, "%s", text.c_str());
}

// The type that the three radio groups name.
int32_t compose_type(out_kind kind, rate_mode rc, bool system_stream)
{
    // MPEG-1 has no VBR: every rate mode except one-pass CBR gives its two-pass type. Super Video
    // CD and Video CD ignore system_stream. The other kinds (MPEG-2, DVD, none) share the MPEG-2
    // types, where VBR is elementary whatever the stream radio says.
    switch (kind) {
    case out_kind::mpeg1:
        return rc == rate_mode::cbr_1pass ? (system_stream ? video_type_mpeg1_system : video_type_mpeg1_es)
                                          : (system_stream ? video_type_mpeg1_system_2pass : video_type_mpeg1_es_2pass);
    case out_kind::svcd:
        return rc == rate_mode::cbr_1pass ? video_type_svcd : video_type_svcd_2pass;
    case out_kind::vcd:
        return rc == rate_mode::cbr_1pass ? video_type_vcd : video_type_vcd_2pass;
    default:
        switch (rc) {
        case rate_mode::cbr_1pass: return system_stream ? video_type_ps_cbr : video_type_es_cbr;
        case rate_mode::cbr_2pass: return system_stream ? video_type_ps_cbr_2pass : video_type_es_cbr_2pass;
        case rate_mode::vbr_2pass: return video_type_es_vbr_2pass;
        }
    }
    // Reached only for a rate_mode value outside the three.
    return video_type_ps_cbr;
}

// Handles the dialog's messages for one caller job, working on edit_job, into which on_init copies
// *caller_.
class job_setting_proc : public ui::dialog_handler {
public:
    explicit job_setting_proc(encode_job* caller) : caller_(caller) {}

    void on_init(ui::dialog& d) override;
    void on_command(ui::dialog& d, int id, ui::notify code) override;
    void on_scroll(ui::dialog& d, int id, ui::scroll code, int pos) override;
    bool on_updown(ui::dialog& d, int id, int pos, int& delta) override;

private:
    // The working copy's video and audio settings. type() is its current output type, which the
    // handlers change before running the updates that read it.
    video_setting& v() const { return edit_job.video; }
    job_audio& a() const { return edit_job.audio; }
    int32_t type() const { return edit_job.video.video_type; }

    void mark_setting_changed(ui::dialog& d);
    void fill(ui::dialog& d);
    void fill_unit_lists(ui::dialog& d);
    void refill_bitrate_list(ui::dialog& d);

    std::string input_tooltip() const;
    std::string output_tooltip() const;

    // Output-type rules.
    out_kind checked_kind(const ui::dialog& d) const;
    rate_mode checked_rate(const ui::dialog& d) const;
    void set_output_extension(ui::dialog& d, const char* extension);
    void apply_kind_limits(ui::dialog& d, out_kind kind);
    void show_rate_display(ui::dialog& d, rate_mode rc);
    void update_standard_group(ui::dialog& d);
    void update_audio_group(ui::dialog& d);
    void apply_sampling_rule(ui::dialog& d);
    void check_audio_kind(ui::dialog& d);
    void on_mode_radio(ui::dialog& d, int id);
    void on_rate_radio(ui::dialog& d, int id);
    void on_stream_radio(ui::dialog& d, int id);
    void on_audio_control(ui::dialog& d, int id, ui::notify code);

    // Bit rates and sizes.
    int32_t unit(const ui::dialog& d, int list) const;
    // Super Video CD types cap CBR at 2,460 kbit/s, whatever ceiling_ is.
    int32_t cbr_limit() const { return svcd_type(type()) ? svcd_cbr_limit : ceiling_; }
    void show_rate(ui::dialog& d, int id, int32_t value) { d.set_text(id, thousands(value)); }
    void show_all_rates(ui::dialog& d);
    void update_video_size(ui::dialog& d);
    void update_vbr_size(ui::dialog& d);
    int64_t cbr_size_shown(ui::dialog& d);  // the CBR size that the CBR rate gives
    void update_vcd_size(ui::dialog& d);
    void update_audio_size(ui::dialog& d);
    void refresh_sizes(ui::dialog& d);
    void on_rate_edit(ui::dialog& d, int id);
    void on_rate_arrow(ui::dialog& d, int id, int direction);
    void on_cbr_size(ui::dialog& d, int64_t size);
    void on_vbr_size(ui::dialog& d, int64_t size);

    // Time code, files, quality, blanking.
    uint32_t to_frames(uint32_t tc) const { return job_tc_to_frames(&edit_job, tc); }
    uint32_t to_tc(uint32_t frames) const { return job_frames_to_tc(&edit_job, frames); }
    void show_timecode(ui::dialog& d, uint32_t tc);
    void settle_timecode_and_frames(ui::dialog& d);
    void on_edit_left(ui::dialog& d, int id);
    void on_video_browse(ui::dialog& d);
    void on_audio_browse(ui::dialog& d);
    void on_ext_audio_browse(ui::dialog& d);
    void set_quality(ui::dialog& d, bool on);
    bool blank_fits(int id, int32_t value) const;
    int32_t* blank_field(int id);

    // Buttons.
    void on_ok(ui::dialog& d);
    void on_cancel(ui::dialog& d);
    void on_encode_now(ui::dialog& d);
    void on_load(ui::dialog& d);
    void on_save(ui::dialog& d);
    void on_delete(ui::dialog& d);
    void on_trim(ui::dialog& d);

    // The job or template shown. It is written only on OK or by a template action, and the edit
    // handlers compare the working copy with it.
    encode_job* caller_;
    // Set when the caller has no output video name; the file, size and standard controls are then
    // hidden or greyed.
    bool template_mode_ = false;
    // The gate for OK: fill clears it and greys OK, and mark_setting_changed sets it.
    bool changed_ = false;
    // True while Encode runs, so OK and Cancel are ignored until the run returns.
    bool encoding_now_ = false;
    // The time code shown in the four fields, compared to notice a typed change.
    uint32_t displayed_tc_ = 0;
    // The highest rate the edits accept: 9,800 for DVD, 15,000 otherwise.
    int32_t ceiling_ = rate_ceiling;
    // Cached job_duration of the working copy, used by every rate and size conversion. It is
    // refreshed by fill and by a trim.
    double duration_ = 0;
};

// Any change enables OK, and only fill greys it again.
void job_setting_proc::mark_setting_changed(ui::dialog& d)
{
    changed_ = true;
    d.enable(ui::id_ok, true);
}

// ---------------------------------------------------------------------------------------------
// Opening and filling

void job_setting_proc::on_init(ui::dialog& d)
{
    // The dialog works on the copy; the caller changes only on OK or through a template action.
    job_copy(&edit_job, caller_);
    // A caller without an output video name is a template.
    template_mode_ = caller_->vid_file[0] == '\0';
    if (template_mode_)
        d.enable(trim, false);
    else
        d.set_bitmap(trim, bitmap_trim);
    d.set_icons(icon_program, icon_program_small);

    // The Video CD video rate is fixed, so its field only shows the constant.
    d.set_text(vcd_rate, thousands(vcd_video_rate));
    // Labels for the three rate radios; the fourth radio keeps its own label.
    for (int i = 0; i < 3; ++i)
        d.set_text(sampling_ids[i], thousands(sampling_rates[i]) + " Hz");

    // In template mode OK replaces the template, so it gets its own label. The standard group is
    // hidden, since update_standard_group does nothing for templates.
    if (template_mode_) {
        d.set_text(ui::id_ok, ui::load_string(str_replace));
        for (int id : {resize, ntsc, pal})
            d.show(id, false);
    } else {
        // Tooltips are built when they are shown, from the working copy as it is at that time.
        d.set_tooltip(input_video, [this] { return input_tooltip(); }, 400);
        d.set_tooltip(output_video, [this] { return output_tooltip(); }, 400);
    }

    // Two digits per time-code part; read_timecode_fields caps the values.
    for (int id : timecode_ids)
        d.limit_text(id, 2);
    // Five digits, so up to 99,999 kbit/s can be typed before the clamps apply.
    for (int id : {cbr, vbr_min, vbr_avg, vbr_max})
        d.limit_text(id, 5);
    for (int id : {cbr_size, vbr_size})
        d.limit_text(id, 12);
    for (int id : {blank_top, blank_bottom, blank_left, blank_right})
        d.limit_text(id, 3);
    // Text limits one below the buffers the texts are copied into.
    d.limit_text(title, static_cast<int>(job_title_size) - 1);
    for (int id : {ext_audio_path, output_video, output_audio})
        d.limit_text(id, static_cast<int>(job_path_size) - 1);
    d.limit_text(ref_frame, 9);
    d.limit_text(qchar, 3);
    // The arrows report every step to on_updown, which moves the values itself; the range only
    // gives the arrows their direction.
    for (int id : {cbr_arrows, vbr_min_arrows, vbr_avg_arrows, vbr_max_arrows, cbr_size_arrows, vbr_size_arrows,
                   blank_top_arrows, blank_bottom_arrows, blank_left_arrows, blank_right_arrows})
        d.set_range(id, 0, 100);
    // Complexity 0 to 4 matches the five columns of default_qchar's tables.
    d.set_range(complexity, 0, 4);
    d.set_steps(complexity, 1, 1);
    // 0 to 100, the same cap that on_edit_left puts on a typed value.
    d.set_range(qchar_bar, 0, 100);
    d.set_steps(qchar_bar, 1, 10);
    d.set_tick_interval(qchar_bar, 10);

    d.set_text(input_video, edit_job.source.video_path);
    // The external-audio box is set only when a path exists; its path edit and Browse are usable
    // only when both the path and the flag are set.
    if (edit_job.source.audio_path[0] != '\0') {
        d.check(ext_audio, edit_job.source.ext_audio != 0);
        d.set_text(ext_audio_path, edit_job.source.audio_path);
    }
    d.enable(ext_audio_path, edit_job.source.ext_audio != 0 && edit_job.source.audio_path[0] != '\0');
    d.enable(ext_audio_browse, d.enabled(ext_audio_path));
    d.set_text(output_video, edit_job.vid_file);
    d.set_text(output_audio, edit_job.aud_file);

    // A template has no files and no duration, so its file and size controls are greyed and Encode
    // is hidden; Delete is shown instead.
    if (template_mode_) {
        d.set_caption(ui::load_string(str_template_setting));
        for (int id : {input_video, ext_audio, ext_audio_path, ext_audio_browse, output_video, output_video_browse,
                       output_audio, output_audio_browse, audio_size, audio_size_unit, video_size_unit, cbr_size, vbr_size,
                       cbr_size_arrows, vbr_size_arrows})
            d.enable(id, false);
        // The default sampling rate is a choice for templates only.
        d.enable(rate_default, true);
        d.show(vcd_size, false);
        d.show(encode_now, false);
        d.show(delete_template, true);
    } else {
        // Only jobs show sizes, so only they get the unit lists.
        fill_unit_lists(d);
    }
    // Without their hooks, Trim and Encode stay greyed.
    if (!links.trim)
        d.enable(trim, false);
    if (!batch_services().encode_job_run)
        d.enable(encode_now, false);

    // fill runs after every control is set up, and it ends by greying OK.
    fill(d);
    d.bring_to_front();
}

// Each unit is added at its own index, so unit() can read the selection index as the unit;
// kilobytes are selected by default.
void job_setting_proc::fill_unit_lists(ui::dialog& d)
{
    for (int list : {video_size_unit, audio_size_unit}) {
        d.clear_items(list);
        for (int32_t i = 0; i < size_unit_count; ++i)
            d.add_item(list, size_unit_at(i).name, i);
        d.select_item(list, size_unit_kb);
    }
}

// The selection index is kept across the relabelling: index 3 reads "128" in stereo and "64" in
// mono, for the same brate_idx.
void job_setting_proc::refill_bitrate_list(ui::dialog& d)
{
    const int selected = d.selected_item(audio_bitrate);
    const auto& labels = bitrate_labels[a().stereo == 0 ? 1 : 0];
    d.clear_items(audio_bitrate);
    for (const char* label : labels)
        d.add_item(audio_bitrate, label);
    d.select_item(audio_bitrate, selected);
}

// Each byte of the packed code becomes a two-digit field.
void job_setting_proc::show_timecode(ui::dialog& d, uint32_t tc)
{
    const uint32_t parts[4] = {tc >> 24 & 0xFF, tc >> 16 & 0xFF, tc >> 8 & 0xFF, tc & 0xFF};
    for (int i = 0; i < 4; ++i) {
        char text[8];
        std::snprintf(text, sizeof text, "%02u", parts[i]);
        d.set_text(timecode_ids[i], text);
    }
}

// Sets every control from the working copy, fixes fields the type rules out, and leaves OK greyed.
void job_setting_proc::fill(ui::dialog& d)
{
    // The DVD flag sets the rate ceiling before any rate is shown.
    ceiling_ = v().dvd ? dvd_ceiling : rate_ceiling;

    // A template shows its tc_ref as it is.
    if (template_mode_) {
        displayed_tc_ = v().tc_ref;
    } else if (v().tc_ref != 0) {
        v().tc_offset = to_tc(to_frames(v().tc_ref) - static_cast<uint32_t>(v().tc_ref_frm));
        displayed_tc_ = v().tc_ref;
        v().tc_ref = 0;
    } else {
        // Without tc_ref, the shown code is rebuilt as tc_offset's frame plus the reference frame.
        displayed_tc_ = to_tc(to_frames(v().tc_offset) + static_cast<uint32_t>(v().tc_ref_frm));
    }

    d.set_text(title, edit_job.title);
    show_timecode(d, displayed_tc_);
    // Rates without drop-frame numbering have the same routine in both places.
    const bool has_drop = edit_job.timecode.to_tc[1] != edit_job.timecode.to_tc[0];
    if (!has_drop)
        v().drop_frame = 0;
    // Drop frame can be set only where the rate has it.
    d.enable(drop_frame, has_drop);
    d.check(drop_frame, v().drop_frame != 0);
    d.set_text(ref_frame, std::to_string(v().tc_ref_frm));

    // The labels follow the current mono or stereo mode.
    refill_bitrate_list(d);

    // All type and standard radios start cleared, so only those set below end up checked.
    for (int id : {mode_mpeg2, mode_mpeg1, mode_dvd, mode_svcd, mode_vcd, cbr_1pass, cbr_2pass, vbr_2pass, elementary_stream,
                   system_stream, ntsc, pal})
        d.check(id, false);
    const int32_t t = type();
    // MPEG-2 types show as DVD when the DVD flag is set.
    const auto mpeg2_or_dvd = [&] {
        if (v().dvd) {
            d.check(mode_dvd, true);
            apply_kind_limits(d, out_kind::dvd);
        } else {
            d.check(mode_mpeg2, true);
            apply_kind_limits(d, out_kind::mpeg2);
        }
    };
    switch (t) {
    case video_type_es_cbr:
    case video_type_ps_cbr:
    case video_type_ps_cbr_2pass:
    case video_type_es_cbr_2pass:
    case video_type_es_vbr_2pass:
        // One-pass elementary or program streams are one-pass CBR, the elementary VBR type is VBR,
        // and the rest are two-pass CBR.
        show_rate_display(d, t == video_type_es_cbr || t == video_type_ps_cbr   ? rate_mode::cbr_1pass
                             : t == video_type_es_vbr_2pass                     ? rate_mode::vbr_2pass
                                                                                : rate_mode::cbr_2pass);
        mpeg2_or_dvd();
        // The stream radios follow the type's multiplexed bit.
        d.check(multiplexed(t) ? system_stream : elementary_stream, true);
        d.check(multiplexed(t) ? elementary_stream : system_stream, false);
        break;
    case video_type_mpeg1_es:
    case video_type_mpeg1_system:
    case video_type_mpeg1_es_2pass:
    case video_type_mpeg1_system_2pass:
        // MPEG-1, Super Video CD and Video CD types are shown as not DVD, so a leftover DVD flag
        // is cleared.
        v().dvd = 0;
        d.check(mode_mpeg1, true);
        show_rate_display(d, t == video_type_mpeg1_es || t == video_type_mpeg1_system ? rate_mode::cbr_1pass
                                                                                      : rate_mode::cbr_2pass);
        apply_kind_limits(d, out_kind::mpeg1);
        d.check(multiplexed(t) ? system_stream : elementary_stream, true);
        d.check(multiplexed(t) ? elementary_stream : system_stream, false);
        break;
    case video_type_svcd:
    case video_type_svcd_2pass:
        v().dvd = 0;
        d.check(mode_svcd, true);
        show_rate_display(d, t == video_type_svcd ? rate_mode::cbr_1pass : rate_mode::cbr_2pass);
        apply_kind_limits(d, out_kind::svcd);
        break;
    case video_type_vcd:
    case video_type_vcd_2pass:
        v().dvd = 0;
        d.check(mode_vcd, true);
        show_rate_display(d, t == video_type_vcd ? rate_mode::cbr_1pass : rate_mode::cbr_2pass);
        apply_kind_limits(d, out_kind::vcd);
        break;
    default:
        break;  // the analysis-pass type 4 shows no radio
    }

    // The duration is taken before the sizes, which use it.
    show_all_rates(d);
    duration_ = job_duration(&edit_job);
    update_audio_group(d);
    refresh_sizes(d);
    // VBR shows its own size edit, Video CD shows neither editable size, and every other type
    // shows the CBR size.
    const bool vbr = t == video_type_es_vbr_2pass, vcd = vcd_type(t);
    for (int id : {cbr_size, cbr_size_arrows})
        d.show(id, !vbr && !vcd);
    for (int id : {vbr_size, vbr_size_arrows})
        d.show(id, vbr);

    d.check(remove_vaf, v().remove_vaf != 0);

    // With the quality filter on, the quantizer comes from picture type and complexity and cannot
    // be typed. With it off, the manual bar and edit are used and complexity shows its middle
    // value, 2.
    if (v().filter_on) {
        v().pict_qchar = default_qchar(v().pict_complexity, v().pict_type);
        d.check(quality, true);
        for (int id : {natural, graphics, animation, complexity})
            d.enable(id, true);
        d.enable(qchar_bar, false);
        d.enable(qchar, false);
        for (int i = 0; i < 3; ++i)
            d.check(picture_ids[i], v().pict_type == i);
        d.set_pos(complexity, v().pict_complexity);
    } else {
        d.check(quality, false);
        for (int id : picture_ids)
            d.check(id, false);
        d.set_pos(complexity, 2);
        for (int id : {natural, graphics, animation, complexity})
            d.enable(id, false);
        d.enable(qchar_bar, true);
        d.enable(qchar, true);
    }
    d.set_pos(qchar_bar, v().pict_qchar);
    d.set_text(qchar, std::to_string(v().pict_qchar));

    // Each aspect radio is checked when aspect_ratio equals its position plus 1.
    for (int i = 0; i < 4; ++i)
        d.check(aspect_ids[i], v().aspect_ratio == i + 1);
    d.check(deinterlace, edit_job.pre.deinterlace != 0);
    d.check(blanking, edit_job.pre.crop_enable != 0);
    for (int id : {blank_top, blank_bottom, blank_left, blank_right, blank_top_arrows, blank_bottom_arrows,
                   blank_left_arrows, blank_right_arrows})
        d.enable(id, edit_job.pre.crop_enable != 0);
    for (int id : {blank_top, blank_bottom, blank_left, blank_right})
        d.set_text(id, std::to_string(*blank_field(id)));

    // Cleared last: apply_kind_limits marks a change for DVD, Super Video CD and Video CD while
    // the copy is fitted, and opening the dialog must not enable OK.
    changed_ = false;
    d.enable(ui::id_ok, false);
}

// Shows the source video size and rate. The audio line is added only when the sampling rate is
// known (neither 0 nor 0xFFFFFFFFu) and the first line fitted the buffer.
std::string job_setting_proc::input_tooltip() const
{
    char text[128];
    const job_source& s = edit_job.source;
    int n = std::snprintf(text, sizeof text, "video : %d x %d, %.2lf fps", v().width, v().height, s.fps);
    const uint32_t rate = edit_job.audio.source_format.nSamplesPerSec;
    if (rate != 0xFFFFFFFFu && rate != 0 && n > 0 && n < static_cast<int>(sizeof text))
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "\r\naudio : %lu Hz, %d ch",
                      static_cast<unsigned long>(rate), edit_job.audio.source_format.nChannels);
    return text;
}

// Shows the size the output will have: a fixed size for Super Video CD, another for Video CD or
// resized MPEG-1, another for DVD or any resize. Otherwise it is the source size, halved where set
// and rounded down to a multiple of 16, so a width of 720 halved to 360 gives 352.
std::string job_setting_proc::output_tooltip() const
{
    char text[128];
    const int32_t t = type();
    const double ntsc_rate = frame_rate_of_code(4);
    const bool pal = v().is_pal != 0;
    const auto sized = [&](int w, int h_ntsc, int h_pal) {
        if (pal)
            std::snprintf(text, sizeof text, "%d x %d, 25 fps", w, h_pal);
        else
            std::snprintf(text, sizeof text, "%d x %d, %.2f fps", w, h_ntsc, ntsc_rate);
    };
    const bool mpeg1 = (t & video_type_mpeg1_mask) != 0;
    if (svcd_type(t)) {
        sized(480, 480, 576);
    } else if (vcd_type(t) || (mpeg1 && edit_job.pre.resize_enable)) {
        sized(352, 240, 288);
    } else if (v().dvd || edit_job.pre.resize_enable) {
        sized(720, 480, 576);
    } else {
        const int w = (v().width >> (v().half_width ? 1 : 0)) & ~15;
        const int h = (v().height >> (v().half_height ? 1 : 0)) & ~15;
        std::snprintf(text, sizeof text, "%d x %d, %.3f fps", w, h, frame_rate_of_code(v().frame_rate_idx2));
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Output-type rules

out_kind job_setting_proc::checked_kind(const ui::dialog& d) const
{
    if (d.checked(mode_dvd))
        return out_kind::dvd;
    if (d.checked(mode_mpeg1))
        return out_kind::mpeg1;
    if (d.checked(mode_svcd))
        return out_kind::svcd;
    if (d.checked(mode_vcd))
        return out_kind::vcd;
    if (d.checked(mode_mpeg2))
        return out_kind::mpeg2;
    return v().dvd ? out_kind::dvd : out_kind::none;
}

// VBR is checked first, then two-pass CBR; anything else counts as one pass.
rate_mode job_setting_proc::checked_rate(const ui::dialog& d) const
{
    if (d.checked(vbr_2pass))
        return rate_mode::vbr_2pass;
    if (d.checked(cbr_2pass))
        return rate_mode::cbr_2pass;
    return rate_mode::cbr_1pass;
}

// Outside template mode the output names follow the type: the video name takes the
// extension (and the edit shows it), the audio name the extension of its kind.
void job_setting_proc::set_output_extension(ui::dialog& d, const char* extension)
{
    if (template_mode_)
        return;
    set_extension(edit_job.vid_file, sizeof edit_job.vid_file, extension);
    d.set_text(output_video, edit_job.vid_file);
    // The audio name changes only when its mode has an extension.
    if (const char* audio = audio_mode_extension(a().aud_mode))
        set_extension(edit_job.aud_file, sizeof edit_job.aud_file, audio);
}

// Enables the controls the kind allows and brings the working copy within the kind's rules; the
// rate and standard displays follow afterwards.
void job_setting_proc::apply_kind_limits(ui::dialog& d, out_kind kind)
{
    // The arguments are, in order, the two-pass CBR, two-pass VBR, 16:9, 2.21 and square aspect
    // radios.
    const auto enable = [&](bool two_cbr, bool two_vbr, bool wide, bool cinema, bool square) {
        d.enable(cbr_2pass, two_cbr);
        d.enable(vbr_2pass, two_vbr);
        d.enable(aspect_16_9, wide);
        d.enable(aspect_221, cinema);
        d.enable(aspect_square, square);
    };
    const auto show_aspect = [&] {
        for (int i = 0; i < 4; ++i)
            d.check(aspect_ids[i], v().aspect_ratio == i + 1);
    };
    const auto system_only = [&] {
        d.check(elementary_stream, false);
        d.check(system_stream, true);
    };
    switch (kind) {
    case out_kind::mpeg2:
    case out_kind::none:
        // MPEG-2 allows every choice.
        enable(true, true, true, true, true);
        ceiling_ = rate_ceiling;
        break;
    case out_kind::dvd:
        // DVD: no 2.21 or square. 2.21 becomes 16:9, square becomes 4:3, and every rate is capped
        // at 9,800, so a CBR rate of 12,000 shows as 9,800.
        enable(true, true, true, false, false);
        ceiling_ = dvd_ceiling;
        if (v().aspect_ratio == 4)
            v().aspect_ratio = 3;
        else if (v().aspect_ratio == 1)
            v().aspect_ratio = 2;
        show_aspect();
        for (int32_t* rate : {&v().cbr_brate, &v().vbr_brate_avg, &v().vbr_brate_min, &v().vbr_brate_max})
            *rate = std::min(*rate, dvd_ceiling);
        show_all_rates(d);
        update_vbr_size(d);
        mark_setting_changed(d);
        break;
    case out_kind::mpeg1:
        // MPEG-1: the two-pass radios are greyed and there is no 2.21, which becomes 16:9.
        enable(false, false, true, false, true);
        ceiling_ = rate_ceiling;
        if (v().aspect_ratio == 4)
            v().aspect_ratio = 3;
        show_aspect();
        break;
    case out_kind::svcd:
        // Super Video CD: two-pass CBR but no VBR, system stream only, and CBR capped at 2,460.
        // Square becomes 4:3 and 2.21 becomes 16:9.
        enable(true, false, true, false, false);
        system_only();
        v().cbr_brate = std::min(v().cbr_brate, svcd_cbr_limit);
        show_rate(d, cbr, v().cbr_brate);
        if (v().aspect_ratio == 1)
            v().aspect_ratio = 2;
        else if (v().aspect_ratio == 4)
            v().aspect_ratio = 3;
        show_aspect();
        mark_setting_changed(d);
        break;
    case out_kind::vcd:
        // Video CD: no choice of passes, and the aspect is set to 4:3 with the other aspect radios
        // greyed.
        enable(false, false, false, false, false);
        system_only();
        v().aspect_ratio = 2;
        show_aspect();
        mark_setting_changed(d);
        break;
    }
    // The stream radios follow the kind too (Elementary is no choice for Video CD and Super
    // Video CD), so the display of the checked rate control runs again.
    show_rate_display(d, checked_rate(d));
    update_standard_group(d);
}

// Checks one rate radio and shows the edits that go with it. It reads type(), so callers set
// video_type first wherever the kind changes.
void job_setting_proc::show_rate_display(ui::dialog& d, rate_mode rc)
{
    const int radio = rc == rate_mode::cbr_1pass ? cbr_1pass : rc == rate_mode::cbr_2pass ? cbr_2pass : vbr_2pass;
    for (int id : {cbr_1pass, cbr_2pass, vbr_2pass})
        d.check(id, id == radio);
    const bool vbr = rc == rate_mode::vbr_2pass;
    const bool vcd = vcd_type(type()), svcd = svcd_type(type());
    for (int id : {cbr, cbr_arrows}) {
        d.enable(id, !vbr);
        d.show(id, !vcd);
    }
    d.show(vcd_rate, vcd);
    for (int id : {vbr_min, vbr_min_arrows, vbr_avg, vbr_avg_arrows, vbr_max, vbr_max_arrows})
        d.enable(id, vbr);
    // VBR output is elementary only: the system radio is greyed and unchecked.
    if (vbr) {
        d.enable(system_stream, false);
        d.check(system_stream, false);
        d.check(elementary_stream, true);
    } else {
        d.enable(system_stream, true);
    }
    // Video CD and Super Video CD are system streams only.
    d.enable(elementary_stream, !vcd && !svcd);
    for (int id : {cbr_size, cbr_size_arrows})
        d.show(id, !vbr && !vcd);
    for (int id : {vbr_size, vbr_size_arrows})
        d.show(id, vbr);
    d.show(vcd_size, vcd && !template_mode_);
}

void job_setting_proc::update_standard_group(ui::dialog& d)
{
    if (template_mode_)
        return;
    // fit_to_target adjusts the copy to its type and returns the standard that the branches below
    // compare with.
    const int32_t forced = fit_to_target(&edit_job, type());
    const int32_t t = type(), w = v().width, h = v().height;
    // NTSC size is 720 wide and 480 to 487 high, since the low three bits are dropped (486
    // counts); PAL size is exactly 720 × 576.
    const bool ntsc_size = w == 720 && (h & ~7) == 480, pal_size = w == 720 && h == 576;
    const bool dvd = v().dvd != 0;
    const bool mpeg1 = (t & video_type_mpeg1_mask) && !vcd_type(t);
    const bool mpeg2 = !mpeg1 && !vcd_type(t) && !svcd_type(t) && !dvd;

    struct group {
        bool resize_on, resize_checked, ntsc_on, ntsc_checked, pal_on, pal_checked;
    };
    // One standard shown checked and fixed, with Resize set as given.
    const auto ntsc_only = [](bool resize_on, bool resize_checked) {
        return group{resize_on, resize_checked, true, true, false, false};
    };
    const auto pal_only = [](bool resize_on, bool resize_checked) {
        return group{resize_on, resize_checked, false, false, true, true};
    };
    const bool resize_field = edit_job.pre.resize_enable != 0;
    const bool pal_field = v().is_pal != 0;
    group g{};
    // A forced standard shows only itself, and Resize is offered only for DVD when the source is
    // not already at that size.
    if (forced == standard_ntsc) {
        g = ntsc_only(dvd && !ntsc_size, resize_field);
    } else if (forced == standard_pal) {
        g = pal_only(dvd && !pal_size, resize_field);
    } else if (dvd) {
        if (ntsc_size)
            g = ntsc_only(false, false);
        else if (pal_size)
            g = pal_only(false, false);
        else if (v().standard == standard_ntsc)
            g = ntsc_only(true, resize_field);
        else if (v().standard == standard_pal)
            g = pal_only(true, resize_field);
        else
            g = {true, resize_field, true, !pal_field, true, pal_field};
    } else if (mpeg2 && ntsc_size) {
        g = ntsc_only(false, false);
    } else if (mpeg2 && pal_size) {
        g = pal_only(false, false);
    } else if (mpeg1 && ((w == 352 && h == 240) || ntsc_size)) {
        g = ntsc_only(false, false);
    } else if (mpeg1 && ((w == 352 && h == 288) || pal_size)) {
        g = pal_only(false, false);
    } else if (mpeg1 || mpeg2) {
        g.resize_on = true;
        g.resize_checked = resize_field;
        if (v().standard == standard_ntsc) {
            v().is_pal = 0;
            g.ntsc_on = true;
        } else if (v().standard == standard_pal) {
            v().is_pal = 1;
            g.pal_on = true;
        } else {
            g.ntsc_on = g.pal_on = true;
        }
        if (resize_field) {
            g.ntsc_checked = v().is_pal == 0;
            g.pal_checked = v().is_pal != 0;
        } else {
            g.ntsc_on = g.pal_on = false;
        }
    } else if (svcd_type(t) && w == 480 && h == 480) {
        g = ntsc_only(false, false);
    } else if (svcd_type(t) && w == 480 && h == 576) {
        g = pal_only(false, false);
    } else if (vcd_type(t) && ((w == 352 && h == 240) || ntsc_size)) {
        g = ntsc_only(false, false);
    } else if (vcd_type(t) && ((w == 352 && h == 288) || pal_size)) {
        g = pal_only(false, false);
    } else if (v().standard == standard_ntsc) {
        g = ntsc_only(false, true);
    } else if (v().standard == standard_pal) {
        g = pal_only(false, true);
    } else {
        g = {false, true, true, v().is_pal == 0, true, v().is_pal != 0};
    }
    d.enable(resize, g.resize_on);
    d.check(resize, g.resize_checked);
    d.enable(ntsc, g.ntsc_on);
    d.check(ntsc, g.ntsc_checked);
    d.enable(pal, g.pal_on);
    d.check(pal, g.pal_checked);
}

void job_setting_proc::apply_sampling_rule(ui::dialog& d)
{
    const bool elementary_type = !multiplexed(type());
    // DVD audio, whether multiplexed or a separate audio file, is fixed at 48,000 Hz.
    const bool dvd_audio = v().dvd && (!elementary_type || edit_job.aud_out);
    // The format record is packed: the rate is read and written by value.
    media::wave_format_ex& format = a().output_format;
    if (dvd_audio) {
        format.nSamplesPerSec = 48000;
        for (int i = 0; i < 4; ++i) {
            d.enable(sampling_ids[i], i == 2);
            d.check(sampling_ids[i], i == 2);
        }
        return;
    }
    for (int i = 0; i < 3; ++i)
        d.enable(sampling_ids[i], true);
    d.enable(rate_default, template_mode_);
    int match = -1;
    for (int i = 0; i < 3; ++i)
        if (format.nSamplesPerSec == static_cast<uint32_t>(sampling_rates[i]))
            match = i;
    // A rate not in the list shows as the default radio in template mode, but becomes 48,000 Hz
    // for a job, so 22,050 turns into 48,000.
    if (match < 0) {
        if (template_mode_) {
            match = 3;
        } else {
            format.nSamplesPerSec = 48000;
            match = 2;
        }
    }
    for (int i = 0; i < 4; ++i)
        d.check(sampling_ids[i], i == match);
}

void job_setting_proc::check_audio_kind(ui::dialog& d)
{
    d.check(audio_mpeg1, a().aud_mode == aud_mode_layer2);
    d.check(audio_wave, a().aud_mode == aud_mode_wave);
    d.check(audio_aiff, a().aud_mode == aud_mode_aiff);
}

// Sets the audio controls from the type and the audio-out flag, fixes values the type rules out,
// and then updates the audio size.
void job_setting_proc::update_audio_group(ui::dialog& d)
{
    const int32_t t = type();
    const auto modes = [&](bool on, bool checked) {
        for (int i = 0; i < 4; ++i) {
            d.enable(mode_ids[i], on);
            d.check(mode_ids[i], checked && a().stereo == mode_values[i]);
        }
    };
    const auto files = [&](bool on, bool show) {
        if (template_mode_)
            return;
        d.enable(output_audio, on);
        d.enable(output_audio_browse, on);
        d.set_text(output_audio, show ? edit_job.aud_file : "");
    };
    const auto kinds = [&](bool all_on) {
        d.enable(audio_mpeg1, true);
        d.enable(audio_wave, all_on);
        d.enable(audio_aiff, all_on);
    };
    const auto bitrate_list = [&](bool on) {
        d.enable(audio_bitrate, on);
        // Without a rate choice, the selection is cleared with -1.
        d.select_item(audio_bitrate, on ? a().brate_idx : -1);
    };
    const auto crc_box = [&](bool on, bool checked) {
        d.enable(crc, on);
        d.check(crc, checked);
    };

    // A multiplexed type carries layer II audio inside the stream, so the separate audio output
    // and its kinds are greyed.
    if (multiplexed(t)) {
        if (a().aud_mode != aud_mode_layer2) {
            a().aud_mode = aud_mode_layer2;
            // Outside template mode, the audio name's extension follows the mode.
            if (!template_mode_)
                set_extension(edit_job.aud_file, sizeof edit_job.aud_file, current_settings.audioext);
        }
        d.enable(audio_out, false);
        d.check(audio_out, false);
        files(false, false);
        kinds(false);
        check_audio_kind(d);
        // Video CD fixes 224 kbit/s stereo without CRC; the greyed list still shows the rate.
        if (vcd_type(t)) {
            a().brate_idx = 6;  // 224 kbit/s
            a().crc = 0;
            a().stereo = 1;
            bitrate_list(true);
            d.enable(audio_bitrate, false);
            crc_box(false, false);
            for (int i = 0; i < 4; ++i) {
                d.enable(mode_ids[i], mode_ids[i] == stereo);
                d.check(mode_ids[i], mode_ids[i] == stereo);
            }
        } else {
            // Super Video CD forces CRC on and greys the box.
            if (svcd_type(t))
                a().crc = 1;
            bitrate_list(true);
            crc_box(!svcd_type(t), a().crc != 0);
            modes(true, true);
        }
        // Both CD types fix 44,100 Hz.
        if (vcd_type(t) || svcd_type(t)) {
            a().output_format.nSamplesPerSec = 44100;
            for (int i = 0; i < 4; ++i) {
                d.enable(sampling_ids[i], sampling_ids[i] == rate_44100);
                d.check(sampling_ids[i], sampling_ids[i] == rate_44100);
            }
        } else {
            apply_sampling_rule(d);
        }
    } else if (edit_job.aud_out) {
        d.enable(audio_out, true);
        d.check(audio_out, true);
        files(true, true);
        kinds(true);
        check_audio_kind(d);
        if (a().aud_mode == aud_mode_layer2) {
            bitrate_list(true);
            crc_box(true, a().crc != 0);
            modes(true, true);
        } else {
            bitrate_list(false);
            crc_box(false, false);
            modes(false, false);
        }
        apply_sampling_rule(d);
    } else {
        d.enable(audio_out, true);
        d.check(audio_out, false);
        files(false, false);
        for (int id : kind_ids) {
            d.enable(id, false);
            d.check(id, false);
        }
        bitrate_list(false);
        crc_box(false, false);
        modes(false, false);
        for (int id : sampling_ids) {
            d.enable(id, false);
            d.check(id, false);
        }
    }
    update_audio_size(d);
}

// Changes the output kind. Clicking the kind already in use returns without a change; the rate and
// stream radios supply the pass count and the multiplexing.
void job_setting_proc::on_mode_radio(ui::dialog& d, int id)
{
    const rate_mode rc = checked_rate(d);
    const bool sys = d.checked(system_stream);
    const int32_t t = type();
    switch (id) {
    case mode_mpeg2:
        // MPEG-2 counts as already in use for a non-DVD job of any MPEG-2 type.
        if (!v().dvd && (t == video_type_es_cbr || t == video_type_es_cbr_2pass || t == video_type_es_vbr ||
                         t == video_type_es_vbr_2pass || t == video_type_ps_cbr || t == video_type_ps_cbr_2pass))
            return;
        // Changing kind drops a resize that was set for the old kind.
        v().dvd = 0;
        edit_job.pre.resize_enable = 0;
        v().video_type = compose_type(out_kind::mpeg2, rc, sys);
        set_output_extension(d, video_type_extension(type()));
        apply_kind_limits(d, out_kind::mpeg2);
        break;
    case mode_mpeg1:
        if (t == video_type_mpeg1_es || t == video_type_mpeg1_system || t == video_type_mpeg1_es_2pass ||
            t == video_type_mpeg1_system_2pass)
            return;
        v().dvd = 0;
        edit_job.pre.resize_enable = 0;
        v().video_type = compose_type(out_kind::mpeg1, rc, sys);
        // MPEG-1 has no VBR, so a checked VBR becomes two-pass CBR on the radios, as compose_type
        // already did.
        if (rc != rate_mode::cbr_1pass)
            show_rate_display(d, rate_mode::cbr_2pass);
        set_output_extension(d, video_type_extension(type()));
        apply_kind_limits(d, out_kind::mpeg1);
        break;
    case mode_dvd:
        if (v().dvd)
            return;
        v().dvd = 1;
        edit_job.pre.resize_enable = 0;
        // DVD and the CD kinds check a standard radio from is_pal.
        d.check(v().is_pal ? pal : ntsc, true);
        v().video_type = compose_type(out_kind::dvd, rc, sys);
        set_output_extension(d, video_type_extension(type()));
        apply_kind_limits(d, out_kind::dvd);
        break;
    case mode_svcd:
    case mode_vcd: {
        const bool vcd = id == mode_vcd;
        v().dvd = 0;
        d.check(v().is_pal ? pal : ntsc, true);
        // The CD kinds are system streams with layer II audio; here the limits are applied before
        // the extension.
        v().video_type = compose_type(vcd ? out_kind::vcd : out_kind::svcd, rc, true);
        if (rc != rate_mode::cbr_1pass)
            show_rate_display(d, rate_mode::cbr_2pass);
        a().aud_mode = aud_mode_layer2;
        apply_kind_limits(d, vcd ? out_kind::vcd : out_kind::svcd);
        set_output_extension(d, video_type_extension(type()));
        break;
    }
    default:
        return;
    }
    // Every kind change redoes the audio group and the CBR size, and enables OK.
    update_audio_group(d);
    update_video_size(d);
    mark_setting_changed(d);
}

void job_setting_proc::on_rate_radio(ui::dialog& d, int id)
{
    // VBR is always the elementary MPEG-2 VBR type, named with the MPEG-2 extension.
    if (id == vbr_2pass) {
        show_rate_display(d, rate_mode::vbr_2pass);
        v().video_type = video_type_es_vbr_2pass;
        set_output_extension(d, current_settings.video2ext);
        update_vbr_size(d);
    } else {
        // CBR keeps the checked kind and stream.
        const rate_mode rc = id == cbr_1pass ? rate_mode::cbr_1pass : rate_mode::cbr_2pass;
        show_rate_display(d, rc);
        v().video_type = compose_type(checked_kind(d), rc, d.checked(system_stream));
    }
    update_audio_group(d);
    mark_setting_changed(d);
}

// Switches between elementary and system output for the checked kind.
void job_setting_proc::on_stream_radio(ui::dialog& d, int id)
{
    const out_kind kind = checked_kind(d);
    const rate_mode rc = checked_rate(d);
    if (id == elementary_stream) {
        if (kind == out_kind::mpeg1) {
            // A two-pass MPEG-1 job stays two-pass, as its rate radio shows.
            v().video_type = compose_type(out_kind::mpeg1, rc, false);
            set_output_extension(d, current_settings.video1ext);
        } else if (kind == out_kind::mpeg2 || kind == out_kind::dvd || kind == out_kind::none) {
            v().video_type = compose_type(out_kind::mpeg2, rc, false);
            set_output_extension(d, current_settings.video2ext);
        } else {
            return;
        }
        // An audio name with a known extension sets the audio mode.
        const int32_t from_name = audio_mode_of_name(edit_job.aud_file);
        if (from_name >= 0)
            a().aud_mode = from_name;
        check_audio_kind(d);
    } else {
        // No kind checked counts as MPEG-2, and the layer II radio is checked for a system stream.
        v().video_type = compose_type(kind == out_kind::none ? out_kind::mpeg2 : kind, rc, true);
        // The rate radios show what the type is: two-pass MPEG-1 and Video CD keep their
        // (greyed) two-pass radio.
        show_rate_display(d, rc == rate_mode::cbr_1pass ? rate_mode::cbr_1pass : rate_mode::cbr_2pass);
        set_output_extension(d, video_type_extension(type()));
        d.check(audio_mpeg1, true);
        d.check(audio_wave, false);
        d.check(audio_aiff, false);
    }
    update_audio_group(d);
    update_video_size(d);
    mark_setting_changed(d);
}

// Applies one audio control. Radios also notify when they are unchecked, and those notifications
// are ignored.
void job_setting_proc::on_audio_control(ui::dialog& d, int id, ui::notify code)
{
    if (id == audio_bitrate) {
        // Only a new selection counts; an index outside the table leaves brate_idx as it was.
        if (code != ui::notify::selection_changed)
            return;
        const int index = d.selected_item(audio_bitrate);
        if (index >= 0 && index < audio_bitrate_count)
            a().brate_idx = index;
        update_audio_size(d);
        mark_setting_changed(d);
        return;
    }
    if (id == audio_out) {
        edit_job.aud_out = d.checked(audio_out) ? 1 : 0;
        update_audio_group(d);
        mark_setting_changed(d);
        return;
    }
    if (id == crc) {
        a().crc = d.checked(crc) ? 1 : 0;
        mark_setting_changed(d);
        return;
    }
    // Mode radios set 1 channel for mono and 2 otherwise, with a block alignment of 2 bytes per
    // channel. Switching between mono and another mode relabels the bit-rate list.
    for (int i = 0; i < 4; ++i) {
        if (id != mode_ids[i])
            continue;
        if (!d.checked(id))
            return;
        const bool was_mono = a().stereo == 0;
        a().stereo = mode_values[i];
        a().output_format.nChannels = a().stereo == 0 ? 1 : 2;
        a().output_format.nBlockAlign = static_cast<uint16_t>(2 * a().output_format.nChannels);
        if (was_mono != (a().stereo == 0))
            refill_bitrate_list(d);
        update_audio_size(d);
        mark_setting_changed(d);
        return;
    }
    // Sampling radios: the fourth stores 0xFFFFFFFFu instead of a rate.
    for (int i = 0; i < 4; ++i) {
        if (id != sampling_ids[i])
            continue;
        if (!d.checked(id))
            return;
        a().output_format.nSamplesPerSec = i < 3 ? static_cast<uint32_t>(sampling_rates[i]) : 0xFFFFFFFFu;
        update_audio_size(d);
        mark_setting_changed(d);
        return;
    }
    // Wave and AIFF take the source's channel count when the source audio is known, otherwise 2;
    // two channels turn a mono mode into stereo.
    if (id == audio_wave || id == audio_aiff) {
        if (!d.checked(id))
            return;
        a().aud_mode = id == audio_wave ? aud_mode_wave : aud_mode_aiff;
        const uint16_t source_channels = a().source_format.nChannels;
        const bool source_audio = source_channels != 0 && a().source_format.nSamplesPerSec != 0xFFFFFFFFu;
        a().output_format.nChannels = source_audio ? source_channels : 2;
        if (a().output_format.nChannels == 2 && a().stereo == 0) {
            a().stereo = 1;
            refill_bitrate_list(d);
        }
        if (!template_mode_)
            set_extension(edit_job.aud_file, sizeof edit_job.aud_file, audio_mode_extension(a().aud_mode));
        update_audio_group(d);
        mark_setting_changed(d);
        return;
    }
    // MPEG-1 audio takes the audio extension from the settings.
    if (id == audio_mpeg1) {
        if (!d.checked(id))
            return;
        a().aud_mode = aud_mode_layer2;
        if (!template_mode_)
            set_extension(edit_job.aud_file, sizeof edit_job.aud_file, current_settings.audioext);
        update_audio_group(d);
        mark_setting_changed(d);
    }
}

// ---------------------------------------------------------------------------------------------
// Bit rates and sizes

int32_t job_setting_proc::unit(const ui::dialog& d, int list) const
{
    return d.selected_item(list);
}

void job_setting_proc::show_all_rates(ui::dialog& d)
{
    show_rate(d, cbr, v().cbr_brate);
    show_rate(d, vbr_min, v().vbr_brate_min);
    show_rate(d, vbr_avg, v().vbr_brate_avg);
    show_rate(d, vbr_max, v().vbr_brate_max);
}

// A multiplexed size covers the video rate plus the stream's audio rate; an elementary size covers
// the video rate alone.
int64_t job_setting_proc::cbr_size_shown(ui::dialog& d)
{
    const int32_t u = unit(d, video_size_unit);
    return multiplexed(type()) ? rate_to_size_mux(v().cbr_brate + mux_audio_rate(&edit_job), duration_, u)
                               : rate_to_size_es(v().cbr_brate, duration_, u);
}

void job_setting_proc::update_video_size(ui::dialog& d)
{
    // Templates have no sizes.
    if (template_mode_)
        return;
    d.set_text(cbr_size, thousands(cbr_size_shown(d)));
}

void job_setting_proc::update_vbr_size(ui::dialog& d)
{
    if (template_mode_)
        return;
    d.set_text(vbr_size, thousands(rate_to_size_es(v().vbr_brate_avg, duration_, unit(d, video_size_unit))));
}

void job_setting_proc::update_vcd_size(ui::dialog& d)
{
    if (template_mode_)
        return;
    d.set_text(vcd_size, thousands(rate_to_size_mux(vcd_stream_rate, duration_, unit(d, video_size_unit))));
}

// A multiplexed stream has no audio file of its own; its audio is part of the CBR size, so that
// size is redone instead.
void job_setting_proc::update_audio_size(ui::dialog& d)
{
    if (template_mode_)
        return;
    if (multiplexed(type())) {
        d.set_text(audio_size, "");
        update_video_size(d);
    } else if (!edit_job.aud_out) {
        d.set_text(audio_size, "");
    } else {
        d.set_text(audio_size, thousands(audio_file_size(&edit_job, duration_, unit(d, audio_size_unit))));
    }
}

void job_setting_proc::refresh_sizes(ui::dialog& d)
{
    update_video_size(d);
    update_vbr_size(d);
    update_vcd_size(d);
    update_audio_size(d);
}

// Applies a typed rate; an unchanged value is only reformatted.
void job_setting_proc::on_rate_edit(ui::dialog& d, int id)
{
    int32_t* field = id == cbr       ? &v().cbr_brate
                     : id == vbr_avg ? &v().vbr_brate_avg
                     : id == vbr_min ? &v().vbr_brate_min
                                     : &v().vbr_brate_max;
    int32_t value = parse_digits(d.text(id).c_str());
    if (value == *field) {
        show_rate(d, id, value);
        return;
    }
    if (id == cbr) {
        // CBR is held between 500 and cbr_limit, so typing 20,000 for Super Video CD gives 2,460.
        value = std::clamp(value, rate_floor, cbr_limit());
    } else if (id == vbr_avg) {
        // The average becomes 500 when typed below 500, and is otherwise held between the minimum
        // and maximum.
        value = value < rate_floor ? rate_floor : std::clamp(value, v().vbr_brate_min, v().vbr_brate_max);
    } else if (id == vbr_min) {
        // The minimum runs from 0 up to the average.
        value = value < 0 ? 0 : std::min(value, v().vbr_brate_avg);
    } else {
        // The maximum runs from the average up to ceiling_. With an average of 4,000, typing 3,000
        // gives 4,000, and typing 20,000 for a non-DVD job gives 15,000.
        value = value < v().vbr_brate_avg ? v().vbr_brate_avg : std::min(value, ceiling_);
    }
    show_rate(d, id, value);
    *field = value;
    // Only the CBR and average rates feed a shown size.
    if (id == cbr)
        update_video_size(d);
    else if (id == vbr_avg)
        update_vbr_size(d);
    mark_setting_changed(d);
}

// One arrow step of a rate: the shown value goes to its nearest multiple of 500, then one
// step of 500 up or down, within the rate's limits; the other VBR rates make room for it.
void job_setting_proc::on_rate_arrow(ui::dialog& d, int id, int direction)
{
    const int target = id == cbr_arrows       ? cbr
                       : id == vbr_min_arrows ? vbr_min
                       : id == vbr_avg_arrows ? vbr_avg
                                              : vbr_max;
    // Worked example: a shown 4,260 rounds to (4,260 + 250) / 500 × 500 = 4,500, so up gives 5,000
    // and down gives 4,000.
    const int32_t shown = parse_digits(d.text(target).c_str());
    const int64_t rounded = (int64_t{shown} + rate_arrow_step / 2) / rate_arrow_step * rate_arrow_step;
    const int64_t moved = rounded + direction * int64_t{rate_arrow_step};
    const auto within = [](int64_t value, int32_t low, int32_t high) {
        return static_cast<int32_t>(std::clamp<int64_t>(value, low, high));
    };
    if (target == cbr) {
        v().cbr_brate = within(moved, rate_floor, cbr_limit());
        show_rate(d, cbr, v().cbr_brate);
        update_video_size(d);
    } else if (target == vbr_min) {
        // The minimum moves within 0 and ceiling_, and pushes the average and maximum up to it.
        v().vbr_brate_min = within(moved, 0, ceiling_);
        v().vbr_brate_avg = std::max(v().vbr_brate_avg, v().vbr_brate_min);
        v().vbr_brate_max = std::max(v().vbr_brate_max, v().vbr_brate_min);
        show_all_rates(d);
        update_vbr_size(d);
    } else if (target == vbr_avg) {
        // The average pushes the minimum down and the maximum up to it.
        v().vbr_brate_avg = within(moved, rate_floor, ceiling_);
        v().vbr_brate_min = std::min(v().vbr_brate_min, v().vbr_brate_avg);
        v().vbr_brate_max = std::max(v().vbr_brate_max, v().vbr_brate_avg);
        show_all_rates(d);
        update_vbr_size(d);
    } else {
        // The maximum pulls the average and the minimum down to it.
        v().vbr_brate_max = within(moved, rate_floor, ceiling_);
        v().vbr_brate_avg = std::min(v().vbr_brate_avg, v().vbr_brate_max);
        v().vbr_brate_min = std::min(v().vbr_brate_min, v().vbr_brate_max);
        show_all_rates(d);
        update_vbr_size(d);
    }
    mark_setting_changed(d);
}

// A size typed or stepped: the rate it gives, held within the limits. Without a duration no
// rate follows from a size: the rate stays and the size shows 0.
void job_setting_proc::on_cbr_size(ui::dialog& d, int64_t size)
{
    const int32_t u = unit(d, video_size_unit);
    const bool mux = multiplexed(type());
    const int32_t audio = mux ? mux_audio_rate(&edit_job) : 0;
    int32_t rate = 0;
    const bool known = mux ? size_to_rate_mux(size, duration_, u, &rate) : size_to_rate_es(size, duration_, u, &rate);
    if (!known) {
        d.set_text(cbr_size, thousands(0));
        return;
    }
    // A multiplexed size gives the whole stream's rate, so the audio rate is taken off to get the
    // video rate.
    rate = static_cast<int32_t>(std::clamp<int64_t>(int64_t{rate} - audio, INT32_MIN, INT32_MAX));
    // An unchanged rate keeps the size as typed.
    if (rate == v().cbr_brate) {
        d.set_text(cbr_size, thousands(size));
        return;
    }
    const auto size_at = [&](int32_t r) {
        return mux ? rate_to_size_mux(r + audio, duration_, u) : rate_to_size_es(r, duration_, u);
    };
    // A rate outside 500 to cbr_limit is clamped and the size is recomputed from it, so the edit
    // shows the size that rate really gives.
    if (rate > cbr_limit()) {
        rate = cbr_limit();
        size = size_at(rate);
    } else if (rate < rate_floor) {
        rate = rate_floor;
        size = size_at(rate);
    }
    v().cbr_brate = rate;
    show_rate(d, cbr, rate);
    d.set_text(cbr_size, thousands(size));
    mark_setting_changed(d);
}

// Works like on_cbr_size, for the VBR average: the floor applies first, then the minimum and
// maximum.
void job_setting_proc::on_vbr_size(ui::dialog& d, int64_t size)
{
    const int32_t u = unit(d, video_size_unit);
    int32_t rate = 0;
    if (!size_to_rate_es(size, duration_, u, &rate)) {
        d.set_text(vbr_size, thousands(0));
        return;
    }
    if (rate == v().vbr_brate_avg) {
        d.set_text(vbr_size, thousands(size));
        return;
    }
    if (rate < rate_floor) {
        rate = rate_floor;
        size = rate_to_size_es(rate, duration_, u);
    }
    // Outside the minimum and maximum, the nearer bound is taken: a size giving 7,000 with a
    // maximum of 6,000 becomes 6,000 and that rate's size.
    if (rate < v().vbr_brate_min || rate > v().vbr_brate_max) {
        rate = rate < v().vbr_brate_min ? v().vbr_brate_min : v().vbr_brate_max;
        size = rate_to_size_es(rate, duration_, u);
    }
    v().vbr_brate_avg = rate;
    show_rate(d, vbr_avg, rate);
    d.set_text(vbr_size, thousands(size));
    mark_setting_changed(d);
}

// ---------------------------------------------------------------------------------------------
// Time code, file names, quality, blanking

void job_setting_proc::settle_timecode_and_frames(ui::dialog& d)
{
    displayed_tc_ = read_timecode_fields(d, timecode_ids);
    v().tc_offset = to_tc(to_frames(displayed_tc_) - static_cast<uint32_t>(v().tc_ref_frm));
    if (multiplexed(type()))
        edit_job.aud_out = 0;
    job_frame_count(&edit_job);
}

// Any other id gives crop_right.
int32_t* job_setting_proc::blank_field(int id)
{
    job_preprocess& p = edit_job.pre;
    switch (id) {
    case blank_top: return &p.crop_top;
    case blank_bottom: return &p.crop_bottom;
    case blank_left: return &p.crop_left;
    default: return &p.crop_right;
    }
}

// A blanking value fits when the picture's size is unknown (0) or the value and the opposite
// side's together leave the picture its size.
bool job_setting_proc::blank_fits(int id, int32_t value) const
{
    const job_preprocess& p = edit_job.pre;
    const bool lines = id == blank_top || id == blank_bottom;
    const int32_t dimension = lines ? v().height : v().width;
    const int32_t opposite = id == blank_top      ? p.crop_bottom
                             : id == blank_bottom ? p.crop_top
                             : id == blank_left   ? p.crop_right
                                                  : p.crop_left;
    // Worked example: with a height of 480 and a bottom of 100, the top can be at most 380.
    return value >= 0 && (dimension == 0 || int64_t{value} + opposite <= dimension);
}

// Takes an edit's text into the working copy when the edit loses focus, and also from on_ok.
// Changes are judged against the caller's values.
void job_setting_proc::on_edit_left(ui::dialog& d, int id)
{
    switch (id) {
    case title: {
        copy_text(edit_job.title, sizeof edit_job.title, d.text(title));
        if (std::strcmp(edit_job.title, caller_->title) != 0)
            mark_setting_changed(d);
        return;
    }
    case ext_audio_path:
        copy_text(edit_job.source.audio_path, sizeof edit_job.source.audio_path, d.text(id));
        if (std::strcmp(edit_job.source.audio_path, caller_->source.audio_path) != 0)
            mark_setting_changed(d);
        return;
    case output_video:
        copy_text(edit_job.vid_file, sizeof edit_job.vid_file, d.text(id));
        // The video-info name follows the video name, with the vinfoext extension.
        if (edit_job.vid_file[0] != '\0')
            with_extension(edit_job.vaf_file, sizeof edit_job.vaf_file, edit_job.vid_file, current_settings.vinfoext);
        if (std::strcmp(edit_job.vid_file, caller_->vid_file) != 0)
            mark_setting_changed(d);
        return;
    case output_audio: {
        copy_text(edit_job.aud_file, sizeof edit_job.aud_file, d.text(id));
        // A recognised extension sets the audio mode.
        const int32_t mode = audio_mode_of_name(edit_job.aud_file);
        if (mode >= 0)
            a().aud_mode = mode;
        check_audio_kind(d);
        update_audio_group(d);
        if (std::strcmp(edit_job.aud_file, caller_->aud_file) != 0)
            mark_setting_changed(d);
        return;
    }
    case tc_hours:
    case tc_minutes:
    case tc_seconds:
    case tc_frames: {
        // In template mode the time code is stored as tc_ref itself; for a job it becomes
        // tc_offset, relative to the reference frame.
        const uint32_t value = read_timecode_fields(d, timecode_ids);
        if (template_mode_)
            v().tc_ref = value;
        else
            v().tc_offset = to_tc(to_frames(value) - static_cast<uint32_t>(v().tc_ref_frm));
        show_timecode(d, value);
        // A new time code is a change like any other: without it OK would stay greyed and the
        // typed time code be lost.
        if (value != displayed_tc_) {
            displayed_tc_ = value;
            mark_setting_changed(d);
        }
        return;
    }
    case ref_frame: {
        // tc_offset is recomputed from a new reference frame only when it is settled, in
        // settle_timecode_and_frames or on_trim.
        const int32_t frame = parse_digits(d.text(id).c_str());
        if (frame != v().tc_ref_frm) {
            v().tc_ref_frm = frame;
            mark_setting_changed(d);
        }
        return;
    }
    case cbr:
    case vbr_min:
    case vbr_avg:
    case vbr_max:
        on_rate_edit(d, id);
        return;
    // A size left as the rate showed it is only reformatted, as a rate is: the size is
    // truncated, so the rate read back from it may lie a unit below the rate it came from,
    // and passing through the edit would change the rate.
    case cbr_size:
        if (!template_mode_) {
            const int64_t size = parse_digits64(d.text(id).c_str());
            if (size == cbr_size_shown(d))
                d.set_text(cbr_size, thousands(size));
            else
                on_cbr_size(d, size);
        }
        return;
    case vbr_size:
        if (!template_mode_) {
            const int64_t size = parse_digits64(d.text(id).c_str());
            if (size == rate_to_size_es(v().vbr_brate_avg, duration_, unit(d, video_size_unit)))
                d.set_text(vbr_size, thousands(size));
            else
                on_vbr_size(d, size);
        }
        return;
    case qchar: {
        // Values over 100 become 100, and the bar follows.
        const int32_t value = std::min(parse_digits(d.text(id).c_str()), 100);
        v().pict_qchar = value;
        d.set_text(qchar, std::to_string(value));
        d.set_pos(qchar_bar, value);
        mark_setting_changed(d);
        return;
    }
    case blank_top:
    case blank_bottom:
    case blank_left:
    case blank_right: {
        int32_t* field = blank_field(id);
        const int32_t value = parse_digits(d.text(id).c_str());
        // A value that does not fit is refused, and the edit shows the value that was kept.
        if (blank_fits(id, value) && value != *field) {
            *field = value;
            mark_setting_changed(d);
        }
        d.set_text(id, std::to_string(*field));
        return;
    }
    default:
        return;
    }
}

// Asks for the output video name, with a filter for the current type.
void job_setting_proc::on_video_browse(ui::dialog& d)
{
    struct kind {
        int32_t types;
        const char* description;
    };
    static constexpr kind kinds[] = {
        {0x000F, "MPEG-2 Video Files (*.%s)"}, {0x0030, "MPEG-2 Program Streams (*.%s)"},
        {0x0440, "MPEG-1 Video Files (*.%s)"}, {0x0880, "MPEG-1 System Streams (*.%s)"},
        {0x1100, "Super Video CD Files (*.%s)"}, {0x2200, "Video CD Files (*.%s)"},
    };
    // The description is that of the last entry whose mask shares a bit with the type, or the
    // first entry when none does.
    const char* extension = video_type_extension(type());
    const char* description = kinds[0].description;
    for (const kind& k : kinds)
        if (type() & k.types)
            description = k.description;
    char text[128];
    std::snprintf(text, sizeof text, description, extension);
    const std::string pattern = std::string("*.") + extension;
    std::string path = edit_job.vid_file;
    // Filter 1 is the type's own filter; filter 2 is All Files.
    int filter = 1;
    if (!save_file_dialog(&d, path, {{text, pattern}, {"All Files", "*.*"}}, &filter, str_video_output_file,
                          extension))
        return;
    copy_text(edit_job.vid_file, sizeof edit_job.vid_file, path);
    d.set_text(output_video, edit_job.vid_file);
    // The name's other files follow it when it has an extension to replace.
    const char* slash = std::strrchr(edit_job.vid_file, '/');
    if (std::strchr(slash ? slash : edit_job.vid_file, '.')) {
        with_extension(edit_job.vaf_file, sizeof edit_job.vaf_file, edit_job.vid_file, current_settings.vinfoext);
        if (const char* audio = audio_mode_extension(a().aud_mode))
            with_extension(edit_job.aud_file, sizeof edit_job.aud_file, edit_job.vid_file, audio);
        // The audio edit shows the name only while it is enabled.
        d.set_text(output_audio, d.enabled(output_audio) ? edit_job.aud_file : "");
    }
    // A change is marked when either name differs from the caller's.
    if (std::strcmp(edit_job.vid_file, caller_->vid_file) != 0 || std::strcmp(edit_job.aud_file, caller_->aud_file) != 0)
        mark_setting_changed(d);
}

// Asks for the audio output name. Filters 1 to 3 stand for layer II, Wave and AIFF, and the chosen
// filter sets the mode.
void job_setting_proc::on_audio_browse(ui::dialog& d)
{
    const std::string layer2 = current_settings.audioext;
    char text[64];
    std::snprintf(text, sizeof text, "MPEG-1 Audio Files (*.%s)", layer2.c_str());
    int filter = a().aud_mode == aud_mode_wave ? 2 : a().aud_mode == aud_mode_aiff ? 3 : 1;
    std::string path = edit_job.aud_file;
    // Switching filters in the box renames the file to that filter's extension; All Files or an
    // empty name gives an empty string.
    const auto keep_extension = [layer2](int index, const std::string& name) -> std::string {
        const char* extensions[3] = {layer2.c_str(), "wav", "aif"};
        if (index < 1 || index > 3 || name.empty())
            return {};
        char result[job_path_size];
        with_extension(result, sizeof result, name.c_str(), extensions[index - 1]);
        return result;
    };
    if (!save_file_dialog(&d, path,
                          {{text, "*." + layer2},
                           {"Wave Files (*.wav)", "*.wav"},
                           {"AIFF Files (*.aif)", "*.aif"},
                           {"All Files", "*.*"}},
                          &filter, str_audio_output_file, "wav", keep_extension))
        return;
    copy_text(edit_job.aud_file, sizeof edit_job.aud_file, path);
    if (filter >= 1 && filter <= 3)
        a().aud_mode = filter == 1 ? aud_mode_layer2 : filter == 2 ? aud_mode_wave : aud_mode_aiff;
    check_audio_kind(d);
    update_audio_group(d);
    if (std::strcmp(edit_job.aud_file, caller_->aud_file) != 0)
        mark_setting_changed(d);
}

// The external audio source must be an existing file.
void job_setting_proc::on_ext_audio_browse(ui::dialog& d)
{
    ui::file_request request;
    request.filters = {{"Audio files (*.wav,*.aif)", "*.wav;*.aif"}, {"All Files", "*.*"}};
    request.path = d.text(ext_audio_path);
    request.must_exist = true;
    request.default_extension = "wav";
    if (!ui::current_services().choose_file(&d, request))
        return;
    copy_text(edit_job.source.audio_path, sizeof edit_job.source.audio_path, request.path);
    d.set_text(ext_audio_path, edit_job.source.audio_path);
    mark_setting_changed(d);
}

// Switches between the quality filter, where the quantizer comes from picture type and complexity,
// and the manual quantizer.
void job_setting_proc::set_quality(ui::dialog& d, bool on)
{
    v().filter_on = on ? 1 : 0;
    for (int id : {natural, graphics, animation, complexity})
        d.enable(id, on);
    d.enable(qchar_bar, !on);
    d.enable(qchar, !on);
    if (on) {
        v().pict_qchar = default_qchar(v().pict_complexity, v().pict_type);
        for (int i = 0; i < 3; ++i)
            d.check(picture_ids[i], v().pict_type == i);
        d.set_pos(complexity, v().pict_complexity);
    } else {
        for (int id : picture_ids)
            d.check(id, false);
        d.set_pos(complexity, 2);
    }
    d.set_pos(qchar_bar, v().pict_qchar);
    d.set_text(qchar, std::to_string(v().pict_qchar));
}

// ---------------------------------------------------------------------------------------------
// Buttons

void job_setting_proc::on_ok(ui::dialog& d)
{
    if (encoding_now_)
        return;
    // Enter presses OK without taking the focus from an edit: take its text first.
    if (const int focus = d.focus_id(); focus != 0 && focus != ui::id_ok)
        on_edit_left(d, focus);
    // When nothing changed, the caller stays as it was, and the copy with its shown time code is
    // saved as the previous setting.
    if (!changed_) {
        job_release_reader(&edit_job);
        v().tc_ref = read_timecode_fields(d, timecode_ids);
        template_save_prev(&edit_job);
        d.end(0);
        return;
    }
    // A template takes the shown code as tc_ref and is marked to be overwritten.
    if (template_mode_) {
        v().tc_ref = read_timecode_fields(d, timecode_ids);
        job_copy(caller_, &edit_job);
        caller_->template_action = template_action_overwrite;
        d.end(1);
        return;
    }
    // A job is settled first and goes back with tc_ref still 0 and tc_offset set; only the copy
    // saved as the previous setting gets the shown code in tc_ref.
    settle_timecode_and_frames(d);
    job_copy(caller_, &edit_job);
    job_release_reader(&edit_job);
    v().tc_ref = displayed_tc_;
    template_save_prev(&edit_job);
    d.end(1);
}

// Ignored while an encode is running.
void job_setting_proc::on_cancel(ui::dialog& d)
{
    if (encoding_now_)
        return;
    job_release_reader(&edit_job);
    d.end(0);
}

// Encodes the working copy without closing the dialog; pending changes are settled first.
void job_setting_proc::on_encode_now(ui::dialog& d)
{
    const auto& run = batch_services().encode_job_run;
    if (encoding_now_ || !run)
        return;
    if (changed_)
        settle_timecode_and_frames(d);
    encoding_now_ = true;
    int32_t aborted = 0;
    run(&edit_job, &d, &aborted);
    encoding_now_ = false;
    // A run can change the pulldown list, so a different count or entry marks the setting changed
    // and OK then keeps it.
    const video_setting& before = caller_->video;
    bool list_changed = v().pulldown_count != before.pulldown_count;
    for (int32_t i = 0; !list_changed && i < v().pulldown_count && i < tam_pulldown_count; ++i)
        list_changed = std::memcmp(&v().pulldown_list[i], &before.pulldown_list[i], sizeof v().pulldown_list[i]) != 0;
    if (list_changed)
        mark_setting_changed(d);
}

// Loads parameters from a file into the working copy.
void job_setting_proc::on_load(ui::dialog& d)
{
    char kept_title[job_title_size];
    std::memcpy(kept_title, edit_job.title, sizeof kept_title);
    // In template mode the load starts from the defaults, so that the template's name or the
    // file's "Title" line names it. A cancelled load gives the working copy back as it was.
    encode_job* saved = nullptr;
    if (template_mode_) {
        saved = job_alloc();
        if (!saved)
            return;
        job_copy(saved, &edit_job);
        job_init(&edit_job);
    }
    const intptr_t loaded = run_load_params_dialog(&d, &edit_job);
    // A job keeps its title, and a default output rate takes the source's rate.
    if (loaded) {
        if (!template_mode_) {
            std::memcpy(edit_job.title, kept_title, sizeof kept_title);
            if (a().output_format.nSamplesPerSec == 0xFFFFFFFFu)
                a().output_format.nSamplesPerSec = a().source_format.nSamplesPerSec;
        }
        fill(d);
        mark_setting_changed(d);
    } else if (saved) {
        job_copy(&edit_job, saved);
    }
    job_free(saved);
}

// Saves the working copy with the shown time code as tc_ref for the file, then clears tc_ref
// again; the title is restored whatever the save did to it.
void job_setting_proc::on_save(ui::dialog& d)
{
    char kept_title[job_title_size];
    std::memcpy(kept_title, edit_job.title, sizeof kept_title);
    if (!template_mode_)
        v().tc_ref = read_timecode_fields(d, timecode_ids);
    run_save_params_dialog(&d, &edit_job);
    if (!template_mode_)
        v().tc_ref = 0;
    std::memcpy(edit_job.title, kept_title, sizeof kept_title);
}

// Template Delete: asks for confirmation using the template's title, marks the caller for deletion
// and ends the dialog with 1.
void job_setting_proc::on_delete(ui::dialog& d)
{
    char text[512];
    std::snprintf(text, sizeof text, ui::load_string(str_confirm_delete).c_str(), edit_job.title);
    const int answer = ui::current_services().message_box(&d, text, ui::load_string(str_confirmation),
                                                          ui::box_yes_no | ui::box_icon_question);
    if (answer != ui::id_yes)
        return;
    caller_->template_action = template_action_delete;
    d.end(1);
}

// The trim hook sees the typed reference frame and time code. A successful trim changes the
// duration, and so every size.
void job_setting_proc::on_trim(ui::dialog& d)
{
    if (!links.trim)
        return;
    v().tc_ref_frm = parse_digits(d.text(ref_frame).c_str());
    v().tc_offset = to_tc(to_frames(read_timecode_fields(d, timecode_ids)) - static_cast<uint32_t>(v().tc_ref_frm));
    if (!links.trim(&d, &edit_job))
        return;
    duration_ = job_duration(&edit_job);
    refresh_sizes(d);
    mark_setting_changed(d);
}

// ---------------------------------------------------------------------------------------------
// Messages

void job_setting_proc::on_command(ui::dialog& d, int id, ui::notify code)
{
    if (code == ui::notify::focus_lost) {
        on_edit_left(d, id);
        return;
    }
    if (code == ui::notify::changed)
        return;
    // A unit change redoes the sizes shown in that unit.
    if (code == ui::notify::selection_changed) {
        if (id == audio_bitrate)
            on_audio_control(d, id, code);
        else if (id == video_size_unit && !template_mode_) {
            update_vbr_size(d);
            update_video_size(d);
            update_vcd_size(d);
        } else if (id == audio_size_unit) {
            update_audio_size(d);
        }
        return;
    }
    switch (id) {
    case ui::id_ok: on_ok(d); return;
    case ui::id_cancel: on_cancel(d); return;
    case encode_now: on_encode_now(d); return;
    case load: on_load(d); return;
    case save: on_save(d); return;
    case delete_template: on_delete(d); return;
    case trim: on_trim(d); return;
    case advanced:
        // The advanced video dialog edits the working copy directly.
        if (run_job_video_setting(&d, &edit_job))
            mark_setting_changed(d);
        return;
    case output_video_browse: on_video_browse(d); return;
    case output_audio_browse: on_audio_browse(d); return;
    case ext_audio_browse: on_ext_audio_browse(d); return;
    case mode_mpeg2:
    case mode_mpeg1:
    case mode_dvd:
    case mode_svcd:
    case mode_vcd:
        // Radios also notify when they are unchecked; only the checked one acts.
        if (d.checked(id))
            on_mode_radio(d, id);
        return;
    case cbr_1pass:
    case cbr_2pass:
    case vbr_2pass:
        if (d.checked(id))
            on_rate_radio(d, id);
        return;
    case elementary_stream:
    case system_stream:
        if (d.checked(id))
            on_stream_radio(d, id);
        return;
    // Resize changes which standard radios apply.
    case resize:
        edit_job.pre.resize_enable = d.checked(resize) ? 1 : 0;
        update_standard_group(d);
        mark_setting_changed(d);
        return;
    case ntsc:
    case pal:
        if (!d.checked(id))
            return;
        // is_pal follows the checked standard.
        v().is_pal = id == pal ? 1 : 0;
        update_standard_group(d);
        mark_setting_changed(d);
        return;
    case remove_vaf:
        v().remove_vaf = d.checked(id) ? 1 : 0;
        mark_setting_changed(d);
        return;
    case deinterlace:
        edit_job.pre.deinterlace = d.checked(id) ? 1 : 0;
        mark_setting_changed(d);
        return;
    case drop_frame:
        v().drop_frame = d.checked(id) ? 1 : 0;
        mark_setting_changed(d);
        return;
    case ext_audio:
        edit_job.source.ext_audio = d.checked(id) ? 1 : 0;
        d.enable(ext_audio_path, edit_job.source.ext_audio != 0);
        d.enable(ext_audio_browse, edit_job.source.ext_audio != 0);
        mark_setting_changed(d);
        return;
    case blanking: {
        edit_job.pre.crop_enable = d.checked(id) ? 1 : 0;
        for (int c : {blank_top, blank_bottom, blank_left, blank_right, blank_top_arrows, blank_bottom_arrows,
                      blank_left_arrows, blank_right_arrows})
            d.enable(c, edit_job.pre.crop_enable != 0);
        mark_setting_changed(d);
        return;
    }
    case quality:
        set_quality(d, d.checked(id));
        mark_setting_changed(d);
        return;
    case natural:
    case graphics:
    case animation:
        if (!d.checked(id))
            return;
        v().pict_type = id == natural ? 0 : id == graphics ? 1 : 2;
        apply_default_qchar(d, quality_group, v().pict_complexity, v().pict_type, &v().pict_qchar);
        mark_setting_changed(d);
        return;
    default:
        break;
    }
    // Aspect radios set aspect_ratio to their position plus 1.
    for (int i = 0; i < 4; ++i) {
        if (id == aspect_ids[i]) {
            if (d.checked(id)) {
                v().aspect_ratio = i + 1;
                mark_setting_changed(d);
            }
            return;
        }
    }
    // Any id not handled above is treated as an audio control.
    on_audio_control(d, id, code);
}

void job_setting_proc::on_scroll(ui::dialog& d, int id, ui::scroll code, int pos)
{
    // A change is marked when the trackbar moved the complexity or the quantizer.
    if (on_quality_trackbar(d, quality_group, id, code, pos, v().pict_type, &v().pict_complexity, &v().pict_qchar))
        mark_setting_changed(d);
}

// Handles arrow clicks; returning true means this code has set the values itself.
bool job_setting_proc::on_updown(ui::dialog& d, int id, int, int& delta)
{
    const int direction = delta > 0 ? 1 : -1;
    switch (id) {
    case cbr_arrows:
    case vbr_min_arrows:
    case vbr_avg_arrows:
    case vbr_max_arrows:
        on_rate_arrow(d, id, direction);
        return true;
    case cbr_size_arrows:
        // Size arrows step the typed size by one unit and pass it through the size rules.
        if (!template_mode_)
            on_cbr_size(d, parse_digits64(d.text(cbr_size).c_str()) + direction);
        return true;
    case vbr_size_arrows:
        if (!template_mode_)
            on_vbr_size(d, parse_digits64(d.text(vbr_size).c_str()) + direction);
        return true;
    case blank_top_arrows:
    case blank_bottom_arrows:
    case blank_left_arrows:
    case blank_right_arrows: {
        // Each arrow's id lies at the same fixed distance from its edit's id, so subtracting that
        // distance finds the edit.
        const int edit = id - (blank_top_arrows - blank_top);
        int32_t* field = blank_field(edit);
        const int32_t value = *field + direction;
        if (value >= 0 && blank_fits(edit, value)) {
            *field = value;
            d.set_text(edit, std::to_string(value));
            mark_setting_changed(d);
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared pieces and the entry

void set_job_setting_links(const job_setting_links& l) { links = l; }

// Gives the default quantizer for picture type 0 natural, 1 graphics or 2 animation, at complexity
// 0 to 4: complexity 2 gives 16, 3 and 24. A complexity outside 0 to 4 gives 16, 3 and 16, and any
// other type gives 16.
int32_t default_qchar(int32_t complexity, int32_t picture_type)
{
    static constexpr int32_t natural_values[5] = {24, 20, 16, 12, 8};
    static constexpr int32_t graphics_values[5] = {5, 4, 3, 2, 1};
    static constexpr int32_t animation_values[5] = {40, 32, 24, 16, 8};
    const bool listed = complexity >= 0 && complexity <= 4;
    switch (picture_type) {
    case 0: return listed ? natural_values[complexity] : 16;
    case 1: return listed ? graphics_values[complexity] : 3;
    case 2: return listed ? animation_values[complexity] : 16;
    default: return 16;
    }
}

void apply_default_qchar(ui::dialog& d, const quality_ids& ids, int32_t complexity, int32_t picture_type,
                         int32_t* qchar)
{
    *qchar = default_qchar(complexity, picture_type);
    d.set_pos(ids.qchar_bar, *qchar);
    d.set_text(ids.qchar, std::to_string(*qchar));
}

bool on_quality_trackbar(ui::dialog& d, const quality_ids& ids, int id, ui::scroll code, int pos,
                         int32_t picture_type, int32_t* complexity, int32_t* qchar)
{
    // The end of a drag brings no new position.
    if (code == ui::scroll::end_track)
        return false;
    if (id == ids.complexity) {
        // Thumb notifications carry the position; the others ask the trackbar.
        const bool thumb = code == ui::scroll::thumb_position || code == ui::scroll::thumb_track;
        *complexity = thumb ? pos : d.pos(ids.complexity);
        apply_default_qchar(d, ids, *complexity, picture_type, qchar);
        return true;
    }
    // The quantizer bar sets the value directly.
    if (id == ids.qchar_bar) {
        *qchar = pos;
        d.set_text(ids.qchar, std::to_string(pos));
        return true;
    }
    return false;
}

// Reads the four fields, caps each one (hours at 23, minutes and seconds at 59, frames at 29) and
// packs them, so "75" minutes becomes 59.
uint32_t read_timecode_fields(const ui::dialog& d, const int (&ids)[4])
{
    static constexpr uint32_t limits[4] = {23, 59, 59, 29};
    uint32_t parts[4];
    for (int i = 0; i < 4; ++i)
        parts[i] = std::min(static_cast<uint32_t>(parse_digits(d.text(ids[i]).c_str())), limits[i]);
    return pack_timecode(parts[0], parts[1], parts[2], parts[3]);
}

// Runs a save-file box and returns false when it is cancelled, leaving path and filter_index as
// they were. The title is cut to 64 characters and the path to job_path_size − 1, so the path fits
// a job's buffers.
bool save_file_dialog(ui::dialog* owner, std::string& path, const std::vector<ui::file_filter>& filters,
                      int* filter_index, int title_id, const char* default_extension,
                      std::function<std::string(int, const std::string&)> on_type_change)
{
    ui::file_request request;
    request.save = true;
    request.title = ui::load_string(title_id).substr(0, 64);
    request.filters = filters;
    request.filter_index = *filter_index;
    request.path = path;
    request.default_extension = default_extension ? default_extension : "";
    request.overwrite_prompt = true;
    request.on_type_change = std::move(on_type_change);
    if (!ui::current_services().choose_file(owner, request))
        return false;
    path = request.path.substr(0, job_path_size - 1);
    *filter_index = request.filter_index;
    return true;
}

// Returns 1 when OK changed the caller or Delete marked it, and 0 otherwise.
intptr_t run_job_setting_dialog(ui::dialog* owner, encode_job* job)
{
    job_setting_proc proc(job);
    return ui::run_modal(job_setting_dialog_id, proc, owner);
}

}  // namespace app_ui
