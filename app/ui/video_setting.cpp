/*
 * Implements the video setting dialog for either id set. on_init copies the record into the
 * controls and into the working GOP values `m_`, `nm_` and `k_`. Each later change reaches
 * on_typed, on_clicked, on_updown or the packet edit's focus-lost branch of on_command, which set
 * one change flag per control or radio group against the record; OK stays greyed unless some flag
 * is set. OK runs apply, which writes the controls and working values into the record before
 * ending with 1. The file also holds the GOP preview text, the job wrapper, and the template with
 * its English and Japanese registration.
 */
#include "app/ui/video_setting.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/job.h"
#include "app/numbers.h"
#include "app/ui/resources.h"
#include "platform/ui/resources.h"

namespace app_ui {

// The numbers are positional and follow the member order of video_setting_ids, so adding a member
// there shifts every number after it.
const video_setting_ids program_video_setting_ids = {
    video_setting_dialog_id,
    1038, 1039, 1040, 1041, 1042,
    1029, 1076, 1056, 1058, 1075,
    1030, 1057, 1071, 1072, 1031, 1160, 1152,
    1083, 1084, 1085, 1055, 1086, 1053, 1054, 1066,
    false,
};

// The same order as the program set; `plugin` true makes on_init grey the half-resolution boxes
// only for the locked video types.
const video_setting_ids plugin_video_setting_ids = {
    plugin_video_setting_dialog_id,
    1003, 1004, 1005, 1006, 1007,
    1001, 1051, 1032, 1031, 1052,
    1002, 1030, 1048, 1049, 1025, 1144, 1095,
    1086, 1087, 1088, 1037, 1089, 1027, 1028, 1033,
    true,
};

namespace {

// The longest GOP the dialog offers, in frames, and the room of the preview.
constexpr int32_t gop_frames_max = 15;
// gop_preview divides this by the characters of one GOP, its "/" included, to count the GOPs
// shown.
constexpr size_t preview_characters = 158;
// Bounds of the packet size, used by the focus-lost check, the arrows' flag check and apply.
constexpr int32_t packet_min = 128;
constexpr int32_t packet_max = 2048;
constexpr int32_t packet_step = 128;
// on_typed and apply both keep the sequence header interval within 1 to this value.
constexpr int32_t seq_hdr_max = 128;
// Video CD and Super Video CD types, one pass and two.
constexpr int32_t half_locked_types = 0x3300;

// What the change flags track: one per control, one per radio group.
enum flag : int {
    flag_m, flag_nm, flag_gop_hdr, flag_seq_hdr, flag_seq_endcode, flag_all_closed_gop, flag_fix_gop_length,
    flag_fix_vbv_delay, flag_half_width, flag_half_height, flag_pulldown, flag_letter_box, flag_progressive,
    flag_top_first, flag_offset_line, flag_dc, flag_scan, flag_lum, flag_packet, flag_count
};

// An edit's text read as a decimal number: its first 8 characters, 0 when it holds no number.
int32_t edit_number(const ui::dialog& d, int id)
{
    // Only the first 8 characters are read. strtol leaves `end` at the start when no digits
    // follow, which gives 0, so "12abc" gives 12 and "abc" gives 0. A negative text such as "-5"
    // comes through, and callers clamp it.
    const std::string text = d.text(id).substr(0, 8);
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end == text.c_str() ? 0 : static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

// Reads the whole text, unlike edit_number. A text starting with '-' gives 0, because strtoull
// would otherwise wrap it. Large values saturate, so "70000000000" gives 4294967295.
uint32_t edit_unsigned(const ui::dialog& d, int id)
{
    const std::string text = d.text(id);
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || text[0] == '-')
        return 0;
    return static_cast<uint32_t>(std::min<unsigned long long>(value, UINT32_MAX));
}

// Handler for one modal run. It keeps the GOP structure in working members, so the preview and
// limits can follow each keystroke while the record stays untouched until OK.
class video_setting_proc : public ui::dialog_handler {
public:
    // `ids_` is held by reference, so the id set must outlive the handler; the two global sets do.
    // `record_` is read for every flag comparison and written only by apply.
    video_setting_proc(const video_setting_ids& ids, video_setting_values* values) : ids_(ids), record_(values) {}

    void on_init(ui::dialog& d) override;
    void on_command(ui::dialog& d, int id, ui::notify code) override;
    bool on_updown(ui::dialog& d, int id, int pos, int& delta) override;

private:
    void set_flag(ui::dialog& d, flag f, bool differs);
    void build_preview(ui::dialog& d) { d.set_text(ids_.preview, gop_preview(m_, nm_, k_)); }
    void gop_header_limits(ui::dialog& d);
    void on_typed(ui::dialog& d, int id);
    void on_clicked(ui::dialog& d, int id);
    void update_check_flag(ui::dialog& d, int id);
    int checked_value(const ui::dialog& d, const int* ids, int count) const;
    void update_group_flags(ui::dialog& d);
    void apply(ui::dialog& d);

    const video_setting_ids& ids_;
    video_setting_values* record_;
    // `k_` counts GOP header units of `nm_ * m_` frames, and `kmax_` is the most units that fit in
    // 15 frames. With m 3 and N/M 5 one unit is 15 frames, so kmax_ is 1.
    int32_t m_ = 3, nm_ = 5, k_ = 1, kmax_ = 1;
    // True where a control differs from the record; set_flag enables OK while any entry is true.
    bool flags_[flag_count] = {};
    // While set, set_flag only records the flag and leaves OK alone; on_init clears it at its end.
    bool opening_ = false;
};

// OK is recomputed over all flags, so moving one control back to its stored value greys OK only
// when no other control still differs.
void video_setting_proc::set_flag(ui::dialog& d, flag f, bool differs)
{
    flags_[f] = differs;
    if (opening_)
        return;
    d.enable(ui::id_ok, std::any_of(std::begin(flags_), std::end(flags_), [](bool b) { return b; }));
}

void video_setting_proc::on_init(ui::dialog& d)
{
    const video_setting_values& r = *record_;
    opening_ = true;
    // A record from elsewhere may hold what no dialog could set: start from the nearest bounds.
    m_ = std::clamp(r.gop_m, 1, 3);
    nm_ = std::clamp(r.gop_nm, 1, 5);
    // Integer division by the unit size. A gop_hdr of 12 with m 2 and N/M 3 gives k 2 and kmax 15
    // / 6 = 2. A gop_hdr of 0 gives k 0.
    k_ = r.gop_hdr / (nm_ * m_);
    kmax_ = gop_frames_max / (nm_ * m_);

    updown_edit(d, ids_.gop_m, 1, 3, 1, m_, 1);
    updown_edit(d, ids_.gop_nm, 1, 5, 1, nm_, 1);
    updown_edit(d, ids_.gop_hdr, 2, kmax_, 1, k_, 1);
    updown_edit(d, ids_.seq_hdr, 3, seq_hdr_max, 1, r.seq_hdr, 1);
    // With one unit at most there is nothing to choose, so both the edit and its arrows (id +
    // 1000) are greyed.
    if (kmax_ == 1) {
        d.enable(ids_.gop_hdr, false);
        d.enable(ids_.gop_hdr + 1000, false);
    }

    d.check(ids_.fix_gop_length, r.fix_gop_length != 0);
    d.check(ids_.fix_vbv_delay, r.fix_vbv_delay != 0);
    d.check(ids_.all_closed_gop, r.all_closed_gop != 0);
    // All three GOP boxes set means multiangle, shown as its box checked and the three greyed, the
    // same state on_clicked produces.
    if (r.fix_gop_length && r.fix_vbv_delay && r.all_closed_gop) {
        d.check(ids_.multiangle, true);
        for (int id : {ids_.fix_gop_length, ids_.fix_vbv_delay, ids_.all_closed_gop})
            d.enable(id, false);
    }

    build_preview(d);

    d.check(ids_.seq_endcode, r.seq_endcode != 0);
    d.check(ids_.half_width, r.half_width != 0);
    d.check(ids_.half_height, r.half_height != 0);
    // Any set bit of the mask greys both half-resolution boxes. The program also greys them for
    // DVD compliance or resizing.
    const bool locked_type = (r.video_type & half_locked_types) != 0;
    if (locked_type || (!ids_.plugin && (r.dvd || r.resize_enable))) {
        d.enable(ids_.half_width, false);
        d.enable(ids_.half_height, false);
    }

    d.check(ids_.progressive, r.progressive != 0);
    // Each radio button checks when the stored value equals its index. An out-of-range value
    // leaves its group empty; checked_value then returns -1, and apply keeps the stored value.
    d.check(ids_.dc8, r.intra_dc_prec == 0);
    d.check(ids_.dc9, r.intra_dc_prec == 1);
    d.check(ids_.dc10, r.intra_dc_prec == 2);
    d.check(ids_.zigzag, r.alternate_scan == 0);
    d.check(ids_.alternate, r.alternate_scan == 1);
    d.check(ids_.lum_16_235, r.lum_level == 0);
    d.check(ids_.lum_0_255, r.lum_level == 1);
    d.set_text(ids_.offset_line, std::to_string(r.offset_line));
    updown_edit(d, ids_.packet_size, 5, packet_max, packet_min, r.packet_size, packet_step);
    d.check(ids_.top_first, r.top_first != 0);

    // Letterbox is only offered together with inverse pulldown.
    if (r.pulldown_detect) {
        d.check(ids_.pulldown, true);
        d.enable(ids_.letter_box, true);
        d.check(ids_.letter_box, r.letter_box != 0);
    } else {
        d.enable(ids_.letter_box, false);
    }

    // Flags set while the controls were filled are discarded, so the dialog opens with OK greyed
    // and nothing to apply.
    std::fill(std::begin(flags_), std::end(flags_), false);
    opening_ = false;
    d.enable(ui::id_ok, false);
}

// After M or N/M changed: the longest GOP that fits in 15 frames is offered at once.
void video_setting_proc::gop_header_limits(ui::dialog& d)
{
    // k_ is set to the new maximum, whatever it was. For example, m 2 and N/M 3 make a 6-frame
    // unit, so kmax and k become 2. The flag compares the frame count, not k alone.
    kmax_ = gop_frames_max / (nm_ * m_);
    d.enable(ids_.gop_hdr, kmax_ > 1);
    d.enable(ids_.gop_hdr + 1000, kmax_ > 1);
    k_ = kmax_;
    set_flag(d, flag_gop_hdr, k_ * nm_ * m_ != record_->gop_hdr);
    d.set_range(ids_.gop_hdr + 1000, 1, kmax_);
    d.set_text(ids_.gop_hdr, std::to_string(k_));
}

// A number edit's text changed (typed, stepped or set by the dialog itself).
void video_setting_proc::on_typed(ui::dialog& d, int id)
{
    // An out-of-range value is written back into the edit as the bound, and the bound is returned.
    // Typing 7 into N/M turns the text into 5.
    const auto clamp_text = [&](int32_t value, int32_t low, int32_t high) {
        if (value < low) {
            d.set_text(id, std::to_string(low));
            return low;
        }
        if (value > high) {
            d.set_text(id, std::to_string(high));
            return high;
        }
        return value;
    };
    if (id == ids_.gop_m || id == ids_.gop_nm) {
        const bool is_m = id == ids_.gop_m;
        const int32_t value = clamp_text(edit_number(d, id), 1, is_m ? 3 : 5);
        int32_t& working = is_m ? m_ : nm_;
        // The limits and preview are redone only on a real change, because gop_header_limits
        // resets k_ to the maximum and retyping the same value must not do that.
        if (value != working) {
            working = value;
            gop_header_limits(d);
            build_preview(d);
        }
        set_flag(d, is_m ? flag_m : flag_nm, working != (is_m ? record_->gop_m : record_->gop_nm));
    } else if (id == ids_.gop_hdr) {
        const int32_t value = clamp_text(edit_number(d, id), 1, kmax_);
        if (value != k_) {
            k_ = value;
            build_preview(d);
        }
        // Compares frames, so a k giving the stored frame count under the current M and N/M counts
        // as unchanged.
        set_flag(d, flag_gop_hdr, k_ * nm_ * m_ != record_->gop_hdr);
    } else if (id == ids_.seq_hdr) {
        const int32_t value = clamp_text(edit_number(d, id), 1, seq_hdr_max);
        set_flag(d, flag_seq_hdr, value != record_->seq_hdr);
    } else if (id == ids_.offset_line) {
        // Compared as unsigned, the way apply stores it.
        set_flag(d, flag_offset_line, edit_unsigned(d, id) != record_->offset_line);
    }
}

// Returns the index of the first checked button in `ids` order, which is the value the record
// stores, or -1 when none is checked.
int video_setting_proc::checked_value(const ui::dialog& d, const int* ids, int count) const
{
    for (int i = 0; i < count; ++i)
        if (d.checked(ids[i]))
            return i;
    return -1;
}

// A group with no button checked counts as unchanged, matching apply, which then keeps the stored
// value.
void video_setting_proc::update_group_flags(ui::dialog& d)
{
    const int dc[3] = {ids_.dc8, ids_.dc9, ids_.dc10};
    const int scan[2] = {ids_.zigzag, ids_.alternate};
    const int lum[2] = {ids_.lum_16_235, ids_.lum_0_255};
    const int dc_value = checked_value(d, dc, 3), scan_value = checked_value(d, scan, 2),
              lum_value = checked_value(d, lum, 2);
    set_flag(d, flag_dc, dc_value >= 0 && dc_value != record_->intra_dc_prec);
    set_flag(d, flag_scan, scan_value >= 0 && scan_value != record_->alternate_scan);
    set_flag(d, flag_lum, lum_value >= 0 && lum_value != record_->lum_level);
}

// Each row pairs a box with its flag and its stored state. An id with no row, such as multiangle,
// sets no flag.
void video_setting_proc::update_check_flag(ui::dialog& d, int id)
{
    const video_setting_values& r = *record_;
    const bool on = d.checked(id);
    struct box {
        int id;
        flag f;
        bool stored;
    };
    const box boxes[] = {
        {ids_.seq_endcode, flag_seq_endcode, r.seq_endcode != 0},
        {ids_.half_width, flag_half_width, r.half_width != 0},
        {ids_.half_height, flag_half_height, r.half_height != 0},
        {ids_.progressive, flag_progressive, r.progressive != 0},
        {ids_.top_first, flag_top_first, r.top_first != 0},
        {ids_.letter_box, flag_letter_box, r.letter_box != 0},
        {ids_.pulldown, flag_pulldown, r.pulldown_detect != 0},
        {ids_.all_closed_gop, flag_all_closed_gop, r.all_closed_gop != 0},
        {ids_.fix_gop_length, flag_fix_gop_length, r.fix_gop_length != 0},
        {ids_.fix_vbv_delay, flag_fix_vbv_delay, r.fix_vbv_delay != 0},
    };
    for (const box& b : boxes)
        if (b.id == id)
            set_flag(d, b.f, on != b.stored);
}

void video_setting_proc::on_clicked(ui::dialog& d, int id)
{
    // Multiangle drives the three GOP boxes: checking it checks and greys them, and unchecking
    // clears and re-enables them. Each box's own flag is updated, because apply stores the boxes,
    // not multiangle.
    const int gop_flags[3] = {ids_.all_closed_gop, ids_.fix_gop_length, ids_.fix_vbv_delay};
    if (id == ids_.multiangle) {
        const bool on = d.checked(id);
        for (int box : gop_flags) {
            d.check(box, on);
            d.enable(box, !on);
            update_check_flag(d, box);
        }
    } else if (id == ids_.all_closed_gop || id == ids_.fix_gop_length || id == ids_.fix_vbv_delay) {
        update_check_flag(d, id);
        // Checking the last unchecked of the three turns into multiangle. Unchecking fails the
        // first test and leaves the rest alone.
        if (d.checked(id) && std::all_of(std::begin(gop_flags), std::end(gop_flags),
                                         [&](int box) { return d.checked(box); })) {
            d.check(ids_.multiangle, true);
            for (int box : gop_flags)
                d.enable(box, false);
        }
    } else if (id == ids_.pulldown) {
        update_check_flag(d, id);
        // Turning pulldown off also unchecks and greys letterbox and updates its flag, since apply
        // stores the box as shown.
        if (d.checked(id)) {
            d.enable(ids_.letter_box, true);
        } else {
            d.check(ids_.letter_box, false);
            d.enable(ids_.letter_box, false);
            update_check_flag(d, ids_.letter_box);
        }
    } else if (id == ids_.dc8 || id == ids_.dc9 || id == ids_.dc10 || id == ids_.zigzag || id == ids_.alternate ||
               id == ids_.lum_16_235 || id == ids_.lum_0_255) {
        update_group_flags(d);
    } else {
        update_check_flag(d, id);
    }
}

// Check boxes and radio groups are read from the controls, but M, N/M and the GOP header come from
// the working members.
void video_setting_proc::apply(ui::dialog& d)
{
    video_setting_values& r = *record_;
    r.seq_endcode = d.checked(ids_.seq_endcode) ? 1 : 0;
    r.half_width = d.checked(ids_.half_width) ? 1 : 0;
    r.half_height = d.checked(ids_.half_height) ? 1 : 0;
    r.top_first = d.checked(ids_.top_first) ? 1 : 0;
    r.pulldown_detect = d.checked(ids_.pulldown) ? 1 : 0;
    r.progressive = d.checked(ids_.progressive) ? 1 : 0;
    r.letter_box = d.checked(ids_.letter_box) ? 1 : 0;

    const int dc[3] = {ids_.dc8, ids_.dc9, ids_.dc10};
    const int scan[2] = {ids_.zigzag, ids_.alternate};
    const int lum[2] = {ids_.lum_16_235, ids_.lum_0_255};
    if (const int v = checked_value(d, dc, 3); v >= 0)
        r.intra_dc_prec = static_cast<uint8_t>(v);
    if (const int v = checked_value(d, scan, 2); v >= 0)
        r.alternate_scan = static_cast<uint8_t>(v);
    if (const int v = checked_value(d, lum, 2); v >= 0)
        r.lum_level = v;

    // The nearest multiple of 4 (2 rounds up), within the pack sizes.
    const int64_t n = static_cast<uint32_t>(parse_digits(d.text(ids_.packet_size).c_str()));
    // Examples: 1001 becomes 1000, 1002 becomes 1004, and 100 is raised to 128.
    r.packet_size = static_cast<int32_t>(std::clamp<int64_t>((n + 2) / 4 * 4, packet_min, packet_max));

    r.gop_m = m_;
    r.gop_nm = nm_;
    // Stored in frames. For example, k 2, N/M 3 and m 2 give 12.
    r.gop_hdr = k_ * nm_ * m_;
    // Clamped here again, independent of what the edit's text shows.
    r.seq_hdr = std::clamp(edit_number(d, ids_.seq_hdr), 1, seq_hdr_max);
    r.fix_gop_length = d.checked(ids_.fix_gop_length) ? 1 : 0;
    r.fix_vbv_delay = d.checked(ids_.fix_vbv_delay) ? 1 : 0;
    r.all_closed_gop = d.checked(ids_.all_closed_gop) ? 1 : 0;
    r.offset_line = edit_unsigned(d, ids_.offset_line);
}

void video_setting_proc::on_command(ui::dialog& d, int id, ui::notify code)
{
    // Every text change goes to on_typed, which ignores ids it does not handle, such as the packet
    // size.
    if (code == ui::notify::changed) {
        on_typed(d, id);
        return;
    }
    if (code == ui::notify::focus_lost) {
        if (id != ids_.packet_size)
            return;
        // Only clamped, not rounded to a multiple of 4 as apply does; typing 5000 shows 2048. The
        // text is rewritten through format_thousands.
        const int32_t value =
            static_cast<int32_t>(std::clamp<int64_t>(static_cast<uint32_t>(parse_digits(d.text(id).c_str())),
                                                     packet_min, packet_max));
        char text[format_thousands_size];
        format_thousands(text, value);
        d.set_text(id, text);
        set_flag(d, flag_packet, value != record_->packet_size);
        return;
    }
    if (code != ui::notify::clicked)
        return;
    // Only OK writes the record; Cancel ends with 0 and leaves it as it was.
    if (id == ui::id_ok) {
        apply(d);
        d.end(1);
    } else if (id == ui::id_cancel) {
        d.end(0);
    } else {
        on_clicked(d, id);
    }
}

// The arrows step themselves and write their edit, whose change handling does the rest; the
// packet size, checked only when its edit is left, has its flag updated here.
bool video_setting_proc::on_updown(ui::dialog& d, int id, int pos, int& delta)
{
    // The flag uses the position the arrows are moving to, clamped to the pack sizes. Returning
    // false leaves `delta` as given.
    if (id == ids_.packet_size + 1000) {
        const int32_t value = std::clamp(pos + delta, packet_min, packet_max);
        set_flag(d, flag_packet, value != record_->packet_size);
    }
    return false;
}

}  // namespace

std::string gop_preview(int32_t m, int32_t nm, int32_t k)
{
    // Values below 1 count as 1, and so does any k below 1.
    m = std::max(m, 1);
    nm = std::max(nm, 1);
    const int32_t periods = k == 0 ? 1 : std::max(k, 1);
    const size_t gop_characters = static_cast<size_t>(nm) * m * periods + 1;
    const size_t gops = preview_characters / gop_characters;
    std::string period = "I";
    for (int32_t i = 0; i < nm; ++i)
        period += std::string(static_cast<size_t>(m - 1), 'B') + "P";
    period.pop_back();
    std::string text;
    for (size_t g = 0; g < gops; ++g) {
        text += "/";
        for (int32_t p = 0; p < periods; ++p)
            text += period;
    }
    return text;
}

intptr_t run_video_setting_dialog(ui::dialog* owner, const video_setting_ids& ids, video_setting_values* values)
{
    // The handler lives only for the modal run; its result is the code passed to end.
    video_setting_proc proc(ids, values);
    return ui::run_modal(ids.dialog, proc, owner);
}

intptr_t run_job_video_setting(ui::dialog* owner, encode_job* job)
{
    video_setting& v = job->video;
    // Aggregate initialisation follows the member order of video_setting_values. The last three
    // values come from the job only to decide what on_init greys.
    video_setting_values values = {
        v.gop_m, v.gop_nm, v.gop_hdr, v.seq_hdr,
        v.seq_endcode, v.all_closed_gop, v.fix_gop_length, v.fix_vbv_delay,
        v.half_width, v.half_height, v.pulldown_detect, v.top_first,
        static_cast<uint32_t>(v.offset_line),
        v.lum_level, v.packet_size,
        v.letter_box, v.progressive, v.intra_dc_prec, v.alternate_scan,
        v.video_type, v.dvd, job->pre.resize_enable,
    };
    const intptr_t result = run_video_setting_dialog(owner, program_video_setting_ids, &values);
    // On anything but 1 the job stays as it was.
    if (result != 1)
        return result;
    // The three read-only values are not written back.
    v.gop_m = values.gop_m;
    v.gop_nm = values.gop_nm;
    v.gop_hdr = values.gop_hdr;
    v.seq_hdr = values.seq_hdr;
    v.seq_endcode = values.seq_endcode;
    v.all_closed_gop = values.all_closed_gop;
    v.fix_gop_length = values.fix_gop_length;
    v.fix_vbv_delay = values.fix_vbv_delay;
    v.half_width = values.half_width;
    v.half_height = values.half_height;
    v.pulldown_detect = values.pulldown_detect;
    v.top_first = values.top_first;
    v.offset_line = static_cast<int32_t>(values.offset_line);
    v.lum_level = values.lum_level;
    v.packet_size = values.packet_size;
    v.letter_box = values.letter_box;
    v.progressive = values.progressive;
    v.intra_dc_prec = values.intra_dc_prec;
    v.alternate_scan = values.alternate_scan;
    return result;
}

ui::dialog_template video_setting_template(const video_setting_ids& ids)
{
    using ui::control;
    // Number edits are right-aligned.
    constexpr uint32_t number = ui::align_right;
    ui::dialog_template t;
    t.id = ids.dialog;
    t.caption = "Video setting";
    t.cx = 211;
    // The height differs by set, and OK and Cancel are placed from it, 16 units above the bottom.
    t.cy = ids.plugin ? 355 : 353;
    t.controls = {
        {control::group_box, -1, "MPEG Video setting", 7, 4, 197, 306},
        {control::static_text, -1, "GOP sequence", 14, 20, 60, 8},
        {control::static_text, ids.preview, "/IBBPBBPBBPBB/IBBPBBPBBPBB/", 14, 31, 183, 44, ui::sunken},
        {control::static_text, -1, "&M =", 14, 79, 18, 8},
        {control::edit, ids.gop_m, "", 34, 77, 26, 12, number},
        {control::static_text, -1, "&N/M =", 76, 79, 24, 8},
        {control::edit, ids.gop_nm, "", 102, 77, 26, 12, number},
        {control::static_text, -1, "&GOP header", 14, 97, 50, 8},
        {control::static_text, -1, "every (", 66, 97, 26, 8},
        {control::edit, ids.gop_hdr, "", 94, 95, 30, 12, number},
        {control::static_text, -1, "x N) frame(s)", 128, 97, 60, 8},
        {control::static_text, -1, "&SEQ header", 14, 115, 50, 8},
        {control::static_text, -1, "every", 66, 115, 26, 8},
        {control::edit, ids.seq_hdr, "", 94, 113, 30, 12, number},
        {control::static_text, -1, "GOP(s)", 128, 115, 40, 8},
        {control::check_box, ids.seq_endcode, "Add sequence &end code", 14, 131, 140, 10},
        {control::check_box, ids.multiangle, "DVD Video mul&tiangle", 14, 142, 140, 10},
        {control::check_box, ids.all_closed_gop, "Close &all GOPs", 24, 153, 140, 10},
        {control::check_box, ids.fix_gop_length, "&Restrict auto I frame insertion", 24, 164, 170, 10},
        {control::check_box, ids.fix_vbv_delay, "Equalize each GOP's &bit length", 24, 175, 170, 10},
        {control::check_box, ids.half_width, "&Half horizontal resolution", 14, 187, 170, 10},
        {control::check_box, ids.half_height, "Half &vertical resolution", 14, 198, 170, 10},
        {control::check_box, ids.pulldown, "Inverse &3:2 pulldown", 14, 209, 170, 10},
        {control::check_box, ids.letter_box, "Letterbox", 24, 220, 120, 10},
        {control::check_box, ids.progressive, "&Progressive source", 14, 231, 170, 10},
        {control::check_box, ids.top_first, "&Output top field first stream", 14, 242, 170, 10},
        {control::static_text, -1, "Offset &line", 14, 258, 50, 8},
        {control::edit, ids.offset_line, "", 66, 256, 30, 12, number},
        {control::static_text, -1, "Intra DC precision", 14, 273, 70, 8},
        {control::radio_button, ids.dc8, "&8", 90, 272, 24, 10, ui::group},
        {control::radio_button, ids.dc9, "&9", 118, 272, 24, 10},
        {control::radio_button, ids.dc10, "1&0", 146, 272, 28, 10},
        {control::static_text, -1, "Block scan order", 14, 286, 70, 8},
        {control::radio_button, ids.zigzag, "&Zigzag", 90, 285, 40, 10, ui::group},
        {control::radio_button, ids.alternate, "Alternate", 134, 285, 50, 10},
        {control::static_text, -1, "Luminance level", 14, 299, 70, 8},
        {control::radio_button, ids.lum_16_235, "&16 to 235", 90, 298, 50, 10, ui::group},
        {control::radio_button, ids.lum_0_255, "0 to 25&5", 142, 298, 50, 10},
        {control::group_box, -1, "MPEG System setting", 7, 312, 197, 22},
        {control::static_text, -1, "Pac&ket size", 14, 323, 50, 8},
        {control::edit, ids.packet_size, "", 66, 321, 40, 12, number},
        {control::default_button, ui::id_ok, "OK", 96, t.cy - 16, 50, 14},
        {control::push_button, ui::id_cancel, "Cancel", 154, t.cy - 16, 50, 14},
    };
    return t;
}

void add_video_setting_dialog(const video_setting_ids& ids)
{
    // The English template is registered as built. The Japanese one is derived from it through
    // text pairs keyed on the English captions, so a caption changed in the template needs its
    // pair changed too.
    const ui::dialog_template english = video_setting_template(ids);
    ui::add_dialog(ui::language::english, english);
    ui::dialog_template japanese =
                   ui::translated(english, {
                                               {"Video setting", "ビデオ設定"},
                                               {"MPEG Video setting", "MPEG ビデオ設定"},
                                               {"GOP sequence", "GOP 構成"},
                                               {"&GOP header", "GOP ヘッダ(&G)"},
                                               {"every (", "毎 ("},
                                               {"x N) frame(s)", "x N) フレーム"},
                                               {"&SEQ header", "SEQ ヘッダ(&S)"},
                                               {"every", "毎"},
                                               {"GOP(s)", "GOP"},
                                               {"Add sequence &end code", "シーケンスエンドコードを付加(&E)"},
                                               {"DVD Video mul&tiangle", "DVD ビデオマルチアングル(&T)"},
                                               {"Close &all GOPs", "すべての GOP をクローズ(&A)"},
                                               {"&Restrict auto I frame insertion", "自動 I フレーム挿入を制限(&R)"},
                                               {"Equalize each GOP's &bit length", "各 GOP のビット長を均一化(&B)"},
                                               {"&Half horizontal resolution", "水平解像度を半分(&H)"},
                                               {"Half &vertical resolution", "垂直解像度を半分(&V)"},
                                               {"Inverse &3:2 pulldown", "逆 3:2 プルダウン(&3)"},
                                               {"Letterbox", "レターボックス"},
                                               {"&Progressive source", "プログレッシブソース(&P)"},
                                               {"&Output top field first stream", "トップフィールドファーストで出力(&O)"},
                                               {"Offset &line", "オフセットライン(&L)"},
                                               {"Intra DC precision", "イントラ DC 精度"},
                                               {"Block scan order", "ブロックスキャン順"},
                                               {"&Zigzag", "ジグザグ(&Z)"},
                                               {"Alternate", "オルタネート"},
                                               {"Luminance level", "輝度レベル"},
                                               {"&16 to 235", "16～235(&1)"},
                                               {"0 to 25&5", "0～255(&5)"},
                                               {"MPEG System setting", "MPEG システム設定"},
                                               {"Pac&ket size", "パケットサイズ(&K)"},
                                               {"Cancel", "キャンセル"},
                                           });
    // Room for the wider Japanese texts: the offset label and the scan-order buttons.
    for (ui::control_template& c : japanese.controls) {
        // Static labels all share id -1, so the offset label is found by its Japanese text;
        // changing that translation would skip this width change.
        if (c.id == -1 && c.text == "オフセットライン(&L)")
            c.cx = 56;
        else if (c.id == ids.offset_line)
            c.x = 72;
        else if (c.id == ids.zigzag)
            c.cx = 48;
        else if (c.id == ids.alternate)
            c = {c.kind, c.id, c.text, 140, c.y, 56, c.cy, c.style};
    }
    ui::add_dialog(ui::language::japanese, japanese);
}

// The program registers dialog 120 with its own id set.
void add_video_setting_resources() { add_video_setting_dialog(program_video_setting_ids); }

}  // namespace app_ui
