/*
 * Runs the modal "Video trimming" dialog, which sets the in and out frames (encode_first and
 * encode_last) of a job's source, with a preview player. All state lives in the one global g,
 * which is reset before and after each run, so only one dialog runs at a time. The fields show
 * "dialog frames": the job's trim_position_converters map source frames to them, scaled to the
 * output rate when that differs, and back again. A dialog frame's time code comes from
 * frames_to_tc, counted from context.base. on_init fills the fields and the trackbar, then posts
 * msg_create_player. The player reports frames through trim_dialog_report_frame, which posts
 * msg_player_frame back. OK commits the fields to the source.
 */
#include "app/ui/trim_dialog.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include <QAbstractButton>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "app/job.h"
#include "app/settings.h"
#include "app/ui/players.h"
#include "app/ui/resources.h"
#include "media/log.h"
#include "media/source_reader.h"
#include "media/timecode.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"

namespace app_ui {

using namespace trim_ids;

namespace {

// ---------------------------------------------------------------------------------------------
// Trim position converters

int32_t same_frame(const encode_job*, int32_t frame) { return frame; }

// Frames of the job's output rate; 0 when the code names none.
double output_rate(const encode_job* job) { return frame_rate_of_code(job->video.frame_rate_idx2); }

// Truncation toward zero, held within the 32-bit range.
int32_t truncated(double x)
{
    // NaN is the only value unequal to itself and becomes 0; infinities clamp to the int32_t
    // limits.
    if (!(x == x))
        return 0;
    return static_cast<int32_t>(std::clamp(x, double(INT32_MIN), double(INT32_MAX)));
}

int32_t source_to_output_frame(const encode_job* job, int32_t frame)
{
    // Rounds to nearest: with output 30 and source 25 fps, frame 10 gives 12.5 and so 12, and
    // frame 11 gives 13.7 and so 13.
    return truncated(output_rate(job) / job->source.fps * frame + 0.5);
}

int32_t output_to_source_frame(const encode_job* job, int32_t frame)
{
    // Truncates without rounding: with source 25 and output 30 fps, dialog frame 12 gives 10, and
    // 13 gives 10.83 and so 10.
    return truncated(job->source.fps / output_rate(job) * frame);
}

// ---------------------------------------------------------------------------------------------
// The dialog's state: one dialog at a time

struct trim_state {
    trim_context context;
    int32_t first = 0;    // dialog frame of the source's first frame
    int32_t last = 0;     // one past its last
    int32_t step = 1;     // dialog frames per trackbar unit
    int32_t current = 0;  // the frame the frame field shows
    // Becomes 1 once OK changes the source's range; it is the value the dialog ends with.
    intptr_t modified = 0;
    player* preview = nullptr;
    ui::dialog* reports = nullptr;     // where the players' reports go
    ui::dialog* end_handle = nullptr;  // what a player's close ends; cleared first on destruction
    bool focus_handled = false;        // a field's losing-the-focus handling ran
};
// Reset to defaults by run_trim_dialog before and after each run.
trim_state g;

// Converter [0] maps source frames to dialog frames and [1] maps them back; on_init installs both
// before any conversion.
int32_t to_dialog(int32_t source_frame) { return g.context.job->trim_position_converters[0](g.context.job, source_frame); }
int32_t to_source(int32_t dialog_frame) { return g.context.job->trim_position_converters[1](g.context.job, dialog_frame); }

// The time code of a dialog frame, and the dialog frame of a time code.
uint32_t tc_of(int32_t frame) { return g.context.frames_to_tc(g.context.base + static_cast<uint32_t>(frame)); }
// The difference is taken in unsigned arithmetic and then cast, so a time code before base gives a
// negative frame.
int32_t frame_of(uint32_t timecode) { return static_cast<int32_t>(g.context.tc_to_frames(timecode) - g.context.base); }

// ---------------------------------------------------------------------------------------------
// Fields

// A field's number: its leading digits (a sign allowed), 0 when it has none; held within the
// 32-bit range.
int32_t read_number(const std::string& text)
{
    // Leading spaces are skipped. Text with no digits, such as "" or "-", reads as 0, and "12ab"
    // reads as 12.
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
    value = negative ? -value : value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

int32_t read_frame_field(const ui::dialog& d, int id) { return read_number(d.text(id)); }

void write_frame_field(ui::dialog& d, int id, int32_t frame) { d.set_text(id, std::to_string(frame)); }

// The four fields packed as a time code: the low 8 bits of each field's number.
uint32_t read_tc_fields(const ui::dialog& d, const int (&ids)[4])
{
    uint32_t t = 0;
    for (int i = 0; i < 4; ++i)
        t = t << 8 | (static_cast<uint32_t>(read_number(d.text(ids[i]))) & 0xFF);
    return t;
}

// Each byte of the time code, taken as signed, as two digits; fields that already show their
// value are left alone.
void write_tc_fields(ui::dialog& d, const int (&ids)[4], uint32_t timecode)
{
    for (int i = 0; i < 4; ++i) {
        char text[8];
        // The top byte goes to the first field: 0x01020304 shows as "01", "02", "03", "04". A byte
        // of 0xFF prints as "-1".
        std::snprintf(text, sizeof text, "%02d", static_cast<int8_t>(timecode >> (24 - 8 * i)));
        if (d.text(ids[i]) != text)
            d.set_text(ids[i], text);
    }
}

template <size_t n>
bool holds(const int (&ids)[n], int id)
{
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

// ---------------------------------------------------------------------------------------------
// Transport glyphs (bitmaps 125 to 131 of app/art): 21 x 21 monochrome pictures.

constexpr int bitmap_play = 125;
constexpr int bitmap_pause = 126;
constexpr int bitmap_stop = 127;
constexpr int bitmap_begin = 128;
constexpr int bitmap_rewind = 129;
constexpr int bitmap_fast_forward = 130;
constexpr int bitmap_end = 131;

void digits_only(ui::dialog& d, int id)
{
    // The validator is parented to the edit, so it is deleted with it; typing accepts digits only.
    if (auto* edit = qobject_cast<QLineEdit*>(d.widget(id)))
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
}

// ---------------------------------------------------------------------------------------------
// The dialog

class trim_proc : public ui::dialog_handler {
public:
    void on_init(ui::dialog& d) override;
    void on_message(ui::dialog& d, uint32_t message, intptr_t wparam, intptr_t lparam) override;
    void on_command(ui::dialog& d, int id, ui::notify code) override;
    void on_scroll(ui::dialog& d, int id, ui::scroll code, int pos) override;
    void on_destroy(ui::dialog& d) override;

private:
    void create_player(ui::dialog& d);
    void show(int32_t frame);
    void move_to(ui::dialog& d, int32_t frame);
    void field_focus_lost(ui::dialog& d, int id);
    void on_ok(ui::dialog& d);
};

void trim_proc::on_init(ui::dialog& d)
{
    g.modified = 0;
    d.set_icons(icon_program, icon_program_small);
    g.reports = &d;
    g.end_handle = &d;
    encode_job* job = g.context.job;
    // Installed first, because every to_dialog below goes through these converters.
    install_trim_position_converters(job);

    for (const auto* ids : {&timecode, &in_timecode, &out_timecode})
        for (int id : *ids) {
            // Each time code field takes at most two characters.
            d.limit_text(id, 2);
            digits_only(d, id);
        }
    for (int id : {frame, in_frame, out_frame})
        digits_only(d, id);
    const std::pair<int, int> glyphs[] = {{play, bitmap_play},     {pause, bitmap_pause},
                                          {stop, bitmap_stop},     {begin, bitmap_begin},
                                          {rewind, bitmap_rewind}, {fast_forward, bitmap_fast_forward},
                                          {end, bitmap_end}};
    for (auto [id, bitmap] : glyphs)
        d.set_bitmap(id, bitmap);

    const job_source& source = job->source;
    g.first = to_dialog(source.frame_first);
    g.last = to_dialog(source.frame_last);
    const int32_t in = to_dialog(source.encode_first);
    const int32_t out = to_dialog(source.encode_last);
    // The current frame starts at the in point, moved up to the source's first frame when the in
    // point lies before it.
    g.current = std::max(in, g.first);

    write_frame_field(d, frame, g.current);
    write_frame_field(d, in_frame, in);
    write_frame_field(d, out_frame, out);
    write_tc_fields(d, timecode, tc_of(g.current));
    write_tc_fields(d, in_timecode, tc_of(in));
    write_tc_fields(d, out_timecode, tc_of(out));

    // Keeps the trackbar at no more than 32768 units. For 100000 frames from 0, (100000 >> 15) + 1
    // gives 4 frames a unit, and the range is 0 to 99999 / 4 = 24999.
    g.step = ((g.last - g.first) >> 15) + 1;
    d.set_range(search, g.first / g.step, (g.last - 1) / g.step);
    // Arrow keys move one unit and page keys move 30 units.
    d.set_steps(search, 1, 30);
    d.set_pos(search, g.current / g.step);

    // The player is created from the posted message, after initialisation has returned.
    d.post(msg_create_player);
}

void trim_proc::create_player(ui::dialog& d)
{
    // The player is created only once; a later msg_create_player only refreshes the buttons.
    if (!g.preview) {
        job_source* source = &g.context.job->source;
        // With the viewds setting and an open reader, AVI and MOV sources get their own player.
        // Any other case, or a failure, falls back to the default player. If that also fails, the
        // dialog ends with 0.
        if (current_settings.viewds && source->reader) {
            switch (source->reader->kind()) {
            case media::reader_avi1:
            case media::reader_avi2: g.preview = avi_player_create(&d, source); break;
            case media::reader_mov: g.preview = mov_player_create(&d, source); break;
            default: break;
            }
        }
        if (!g.preview)
            g.preview = default_player_create(&d, source);
        if (!g.preview) {
            d.end(0);
            return;
        }
    }
    player* p = g.preview;
    d.enable(play, p->can_play());
    d.enable(pause, p->can_pause());
    d.enable(stop, p->can_stop());
    d.enable(begin, p->can_go_first());
    // Rewind and fast-forward depend on whether the player can play slower or faster.
    d.enable(rewind, p->can_play_slower());
    d.enable(fast_forward, p->can_play_faster());
    d.enable(end, p->can_go_last());
}

void trim_proc::show(int32_t frame)
{
    if (!g.preview)
        return;
    char errbuf[512];
    errbuf[0] = '\0';
    // The dialog frame is converted back to a source frame for the player, and the error text is
    // not used.
    g.preview->show_frame(errbuf, to_source(frame));  // a failure keeps the previous picture
}

// The current position moves to a frame found by the trackbar.
void trim_proc::move_to(ui::dialog& d, int32_t n)
{
    // Nothing happens when the frame is unchanged, so moving the thumb within one frame does not
    // redraw the preview.
    if (n == g.current)
        return;
    g.current = n;
    show(n);
    write_frame_field(d, frame, n);
    write_tc_fields(d, timecode, tc_of(n));
}

void trim_proc::on_message(ui::dialog& d, uint32_t message, intptr_t, intptr_t lparam)
{
    switch (message) {
    case msg_create_player: create_player(d); return;
    case msg_player_frame: {
        // lparam already holds a dialog frame, converted by trim_dialog_report_frame.
        const auto p = static_cast<int32_t>(lparam);
        write_frame_field(d, frame, p);
        d.set_pos(search, static_cast<int>(static_cast<uint32_t>(p) / static_cast<uint32_t>(g.step)));
        write_tc_fields(d, timecode, tc_of(p));
        g.current = p;
        if (g.preview)
            g.preview->tick();
        return;
    }
    default: return;
    }
}

void trim_proc::on_scroll(ui::dialog& d, int id, ui::scroll code, int pos)
{
    if (id != search)
        return;
    int32_t n;
    switch (code) {
    case ui::scroll::line_up:
    case ui::scroll::line_down:
        // With several frames a unit, an arrow key moves exactly one frame: at step 4, current 10
        // and line_down gives 11, and the thumb goes to 11 / 4 = 2.
        if (g.step > 1) {
            // One frame a line, not one trackbar unit.
            n = g.current + (code == ui::scroll::line_up ? -1 : 1);
            n = std::max(g.first, std::min(n, g.last - 1));
            show(n);
            write_frame_field(d, frame, n);
            write_tc_fields(d, timecode, tc_of(n));
            d.set_pos(search, n / g.step);
            g.current = n;
            return;
        }
        // With one frame a unit, the trackbar has already moved, and its position is the frame.
        n = d.pos(search) * g.step;
        break;
    case ui::scroll::thumb_position:
    // The thumb's unit becomes the first frame of that unit: pos 5 at step 4 is frame 20.
    case ui::scroll::thumb_track: n = pos * g.step; break;
    case ui::scroll::end_track: return;
    default: n = d.pos(search) * g.step; break;
    }
    // A trackbar unit of several frames can start before the first frame.
    n = std::max(g.first, std::min(n, g.last - 1));
    move_to(d, n);
}

void trim_proc::field_focus_lost(ui::dialog& d, int id)
{
    // Tells on_ok that this handler ran while the focus moved.
    g.focus_handled = true;
    if (id == frame) {
        int32_t n = read_frame_field(d, frame);
        // The frame field is clamped to the source's frames, first through last - 1, and then the
        // time code, trackbar, preview and current frame follow it.
        if (n >= g.last) {
            n = g.last - 1;
            write_frame_field(d, frame, n);
        } else if (n < g.first) {
            n = g.first;
            write_frame_field(d, frame, n);
        }
        write_tc_fields(d, timecode, tc_of(n));
        d.set_pos(search, n / g.step);
        show(n);
        g.current = n;
    } else if (holds(timecode, id)) {
        // A time code outside the source is replaced by the nearest end, and then the frame field,
        // trackbar and preview follow.
        int32_t n = frame_of(read_tc_fields(d, timecode));
        if (n >= g.last || n < g.first) {
            n = n >= g.last ? g.last - 1 : g.first;
            write_tc_fields(d, timecode, tc_of(n));
        }
        write_frame_field(d, frame, n);
        d.set_pos(search, n / g.step);
        show(n);
        g.current = n;
    } else if (id == in_frame || id == out_frame) {
        int32_t n = read_frame_field(d, id);
        // In and out points may range from 0 to g.last, the position one past the last frame;
        // other values are clamped and rewritten.
        if (n < 0 || n > g.last) {
            n = n < 0 ? 0 : g.last;
            write_frame_field(d, id, n);
        }
        write_tc_fields(d, id == in_frame ? in_timecode : out_timecode, tc_of(n));
    } else if (holds(in_timecode, id) || holds(out_timecode, id)) {
        const bool in = holds(in_timecode, id);
        const auto& ids = in ? in_timecode : out_timecode;
        int32_t n = frame_of(read_tc_fields(d, ids));
        // The time code of an in or out point is checked against the same 0 to g.last range, and
        // the matching frame field is then updated.
        if (n < 0 || n > g.last) {
            n = n < 0 ? 0 : g.last;
            write_tc_fields(d, ids, tc_of(n));
        }
        write_frame_field(d, in ? in_frame : out_frame, n);
    }
}

void trim_proc::on_ok(ui::dialog& d)
{
    // The field that has the focus gives it up first, so that what it holds is checked.
    const int had_focus = d.focus_id();
    // If moving the focus to OK runs the focus-lost handling, the flag is set and the field is not
    // handled twice. Otherwise it is handled directly here, unless the focus was nowhere or
    // already on OK.
    g.focus_handled = false;
    d.set_focus(ui::id_ok);
    if (!g.focus_handled && had_focus != 0 && had_focus != ui::id_ok)
        field_focus_lost(d, had_focus);

    job_source& source = g.context.job->source;
    // Field values are dialog frames and are stored as source frames.
    const int32_t i = to_source(read_frame_field(d, in_frame));
    if (i != source.encode_first) {
        source.encode_first = i;
        g.modified = 1;
    }
    const int32_t o = to_source(read_frame_field(d, out_frame));
    if (o != source.encode_last) {
        source.encode_last = o;
        g.modified = 1;
    }
    // A reversed range is swapped, not rejected.
    if (source.encode_first > source.encode_last) {
        std::swap(source.encode_first, source.encode_last);
        g.modified = 1;
    } else if (source.encode_first == source.encode_last) {
        // An empty range takes one frame: after the point, or before it at the source's end.
        if (source.encode_last + 1 > source.frame_last)
            --source.encode_first;
        else
            ++source.encode_last;
        // With in = out = 50, the range becomes 50 to 51, or 49 to 50 when 50 is the source's last
        // frame.
        g.modified = 1;
    }
    d.end(g.modified);
}

void trim_proc::on_command(ui::dialog& d, int id, ui::notify code)
{
    // Focus-lost notices from every control go to field_focus_lost, which ignores ids it does not
    // know.
    if (code == ui::notify::focus_lost) {
        field_focus_lost(d, id);
        return;
    }
    if (code != ui::notify::clicked)
        return;
    switch (id) {
    case play:
        if (g.preview)
            g.preview->play();
        return;
    case stop:
        if (g.preview)
            g.preview->stop();
        return;
    case pause:
        if (g.preview)
            g.preview->pause();
        return;
    case begin:
        if (g.preview)
            g.preview->go_first();
        return;
    case end:
        if (g.preview)
            g.preview->go_last();
        return;
    case take_in:
    case take_out: {
        // The texts as they stand: nothing is checked or converted.
        const bool in = id == take_in;
        d.set_text(in ? in_frame : out_frame, d.text(frame));
        for (int k = 0; k < 4; ++k)
            d.set_text((in ? in_timecode : out_timecode)[k], d.text(timecode[k]));
        return;
    }
    case ui::id_ok: on_ok(d); return;
    case ui::id_cancel: d.end(0); return;
    default: return;
    }
}

// The preview is detached from g before close, so nothing called during close can reach it through
// trim_dialog_player.
void trim_proc::on_destroy(ui::dialog&)
{
    // The player's close must not end the dialog again.
    g.end_handle = nullptr;
    if (g.preview) {
        player* p = g.preview;
        g.preview = nullptr;
        p->close();
        p->destroy(1);
    }
    g.reports = nullptr;
}

ui::dialog_template trim_template()
{
    using ui::control;
    ui::dialog_template t;
    t.id = trim_dialog_id;
    t.caption = "Video trimming";
    t.cx = 219;
    t.cy = 143;
    // The template sets a 9-point font; x, y, cx and cy are the positions and sizes given for each
    // control.
    t.point_size = 9;
    auto& c = t.controls;
    c.push_back({control::group_box, -1, "&Frame search", 7, 7, 205, 52});
    c.push_back({control::trackbar, search, "", 13, 20, 153, 17});
    c.push_back({control::edit, frame, "", 168, 20, 35, 13});
    for (int k = 0; k < 4; ++k)
        c.push_back({control::edit, timecode[k], "", 143 + 15 * k, 40, 15, 13});
    c.push_back({control::push_button, play, "Play", 19, 40, 18, 14});
    // Pause and Stop meet their neighbours instead of covering their edges.
    c.push_back({control::push_button, pause, "Pause", 37, 40, 18, 14});
    c.push_back({control::push_button, stop, "Stop", 55, 40, 18, 14});
    c.push_back({control::push_button, begin, "Begin", 76, 40, 18, 14});
    c.push_back({control::push_button, end, "End", 95, 40, 18, 14});
    c.push_back({control::group_box, -1, "In / Out points", 7, 62, 205, 52});
    c.push_back({control::push_button, take_in, "&In", 36, 75, 22, 14});
    c.push_back({control::edit, in_frame, "", 61, 75, 35, 13});
    for (int k = 0; k < 4; ++k)
        c.push_back({control::edit, in_timecode[k], "", 36 + 15 * k, 94, 15, 13});
    c.push_back({control::push_button, take_out, "&Out", 143, 75, 22, 14});
    c.push_back({control::edit, out_frame, "", 168, 75, 35, 13});
    for (int k = 0; k < 4; ++k)
        c.push_back({control::edit, out_timecode[k], "", 143 + 15 * k, 94, 15, 13});
    c.push_back({control::default_button, ui::id_ok, "OK", 56, 122, 50, 14});
    c.push_back({control::push_button, ui::id_cancel, "Cancel", 113, 122, 50, 14});
    return t;
}

}  // namespace

// Installs the pair of converters that maps source frames to dialog frames and back.
void install_trim_position_converters(encode_job* job)
{
    // NaN and infinite source rates fail the fps test, and the negated comparison catches a NaN
    // output rate.
    const double fps = job->source.fps;
    // Without an output rate or a source rate there is nothing to scale by: frames stay
    // source frames.
    if (job->video.frame_rate_idx == job->video.frame_rate_idx2 || !(output_rate(job) > 0) ||
        !(fps > 0 && std::isfinite(fps))) {
        job->trim_position_converters[0] = job->trim_position_converters[1] = same_frame;
        return;
    }
    job->trim_position_converters[0] = source_to_output_frame;
    job->trim_position_converters[1] = output_to_source_frame;
}

intptr_t run_trim_dialog(ui::dialog* owner, const trim_context& context)
{
    // A job and both time code functions are required; without them the dialog does not open and 0
    // is returned.
    if (!context.job || !context.frames_to_tc || !context.tc_to_frames)
        return 0;
    g = trim_state{};
    g.context = context;
    trim_proc handler;
    const intptr_t result = ui::run_modal(trim_dialog_id, handler, owner);
    g = trim_state{};
    // A negative result from run_modal is reported as 0.
    return result < 0 ? 0 : result;
}

intptr_t run_job_trim_dialog(ui::dialog* owner, encode_job* job)
{
    // An unopened source is opened first; on failure the reader's error text is logged and 0 is
    // returned.
    if (!job->source.reader) {
        char errbuf[media::reader_error_room];
        errbuf[0] = '\0';
        if (source_open(errbuf, &job->source) != 0) {
            media::log_warning_text(errbuf);
            return 0;
        }
    }
    // The drop-frame flag selects entry 1 of the job's time code tables, and entry 0 otherwise.
    const int drop = job->video.drop_frame != 0;
    trim_context context;
    context.job = job;
    context.frames_to_tc = job->timecode.to_tc[drop];
    context.tc_to_frames = job->timecode.to_frames[drop];
    if (!context.frames_to_tc || !context.tc_to_frames)
        return 0;
    // base is the frame count of the job's time code offset, so dialog frame 0 shows that time
    // code.
    context.base = context.tc_to_frames(job->video.tc_offset);
    return run_trim_dialog(owner, context);
}

void trim_dialog_report_frame(intptr_t viewer, int32_t source_frame)
{
    // Reports arrive only while a dialog is between on_init and on_destroy. The viewer goes as
    // wparam, which on_message does not read.
    if (g.reports && g.context.job)
        g.reports->post(msg_player_frame, viewer, to_dialog(source_frame));
}

void trim_dialog_end_from_player()
{
    // Ends the dialog with 0, unless on_destroy has already cleared the handle.
    if (g.end_handle)
        g.end_handle->end(0);
}

player* trim_dialog_player() { return g.preview; }

void add_trim_resources()
{
    const ui::dialog_template english = trim_template();
    ui::add_dialog(ui::language::english, english);
    ui::dialog_template japanese = ui::translated(english, {{"Video trimming", "ビデオのトリミング"},
                                                            {"&Frame search", "フレーム検索(&F)"},
                                                            {"Play", "再生"},
                                                            {"Pause", "一時停止"},
                                                            {"Stop", "停止"},
                                                            {"Begin", "先頭"},
                                                            {"End", "末尾"},
                                                            {"In / Out points", "イン / アウト点"},
                                                            {"&In", "イン(&I)"},
                                                            {"&Out", "アウト(&O)"},
                                                            {"Cancel", "キャンセル"}});
    // In the Japanese layout, the Out button moves from x 143 to 138 and widens from 22 to 28, so
    // its right edge is at 166, still left of the out frame field at 168.
    if (ui::control_template* out = ui::find_control(japanese, take_out)) {
        out->x = 138;
        out->cx = 28;
    }
    ui::add_dialog(ui::language::japanese, japanese);
}

}  // namespace app_ui
