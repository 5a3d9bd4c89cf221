/*
 * Shows one job's encoding progress in a modal dialog, and turns the user's Cancel, the close box
 * and a cancel from outside into aborts of the encoding session. on_init fills in the frame total,
 * greys Cancel and posts msg_start_thread, so the session's thread starts only once the dialog's
 * loop runs. The encoding and engine threads report through the encode_display methods, and each
 * of these only posts a message. on_message then does the work on the user-interface thread:
 * refresh reads the shared encode_stats, and msg_end closes the dialog with the thread's result. A
 * cancel from outside waits in a file-level flag until the shown dialog's current pass has
 * refreshed, and on_destroy waits for a started thread before the proc and the job it reads can
 * go.
 */
#include "app/ui/encoding_dialog.h"

#include <cinttypes>
#include <cstdio>

#include "app/numbers.h"
#include "app/timecode_conversion.h"
#include "app/ui/resources.h"
#include "platform/clock.h"
#include "platform/ui/resources.h"

namespace app_ui {
namespace {

// The English layout. add_encoding_resources builds the Japanese dialog from this template and a
// list of its English captions paired with Japanese texts, so a caption changed here must be
// changed in that list too.
ui::dialog_template encoding_template() {
    using ui::control;
    ui::dialog_template t;
    t.id = encoding_dialog_id;
    t.caption = "Encoding";
    t.cx = 224;
    t.cy = 150;
    // Right-aligned style shared by every numeric read-out.
    const uint32_t value = ui::align_right;
    t.controls = {
        {control::static_text, -1, "Saving", 7, 7, 34, 8},
        {control::static_text, enc_saving, "", 42, 7, 175, 8, ui::no_prefix},
        {control::static_text, -1, "Total frames", 7, 22, 58, 8},
        {control::static_text, enc_total_frames, "0", 66, 22, 42, 8, value},
        {control::static_text, -1, "Encoded frames", 7, 33, 58, 8},
        {control::static_text, enc_frames, "0", 66, 33, 42, 8, value},
        {control::static_text, -1, "Encoded fields", 7, 44, 58, 8},
        {control::static_text, enc_fields, "0", 66, 44, 42, 8, value},
        {control::static_text, -1, "File size (KB)", 7, 55, 58, 8},
        {control::static_text, enc_file_size, "0", 66, 55, 42, 8, value},
        {control::static_text, -1, "Elapsed", 7, 66, 58, 8},
        {control::static_text, enc_elapsed, "00:00:00", 66, 66, 42, 8, value},
        {control::static_text, -1, "Time left", 7, 77, 58, 8},
        {control::static_text, enc_time_left, "00:00:00", 66, 77, 42, 8, value},
        {control::group_box, -1, "Quantizer scale", 116, 18, 101, 27},
        {control::static_text, -1, "I", 122, 30, 6, 8},
        {control::static_text, enc_quant_i, "0.00", 128, 30, 22, 8, value},
        {control::static_text, -1, "P", 154, 30, 6, 8},
        {control::static_text, enc_quant_p, "0.00", 160, 30, 22, 8, value},
        {control::static_text, -1, "B", 186, 30, 6, 8},
        {control::static_text, enc_quant_b, "0.00", 192, 30, 22, 8, value},
        {control::group_box, -1, "Bitrate (Mbps)", 116, 48, 101, 27},
        {control::static_text, -1, "Curr.", 122, 60, 22, 8},
        {control::static_text, enc_rate_current, "0.00", 144, 60, 22, 8, value},
        {control::static_text, -1, "Avg.", 170, 60, 20, 8},
        {control::static_text, enc_rate_average, "0.00", 190, 60, 24, 8, value},
        {control::static_text, -1, "Speed", 122, 80, 40, 8},
        {control::static_text, enc_speed, "0.00", 168, 80, 30, 8, value},
        {control::static_text, -1, "GOP", 122, 91, 40, 8},
        {control::static_text, enc_gop, "", 168, 91, 30, 8, value},
        {control::progress_bar, enc_progress, "", 7, 108, 210, 12},
        {control::push_button, ui::id_cancel, "Cancel", 84, 128, 56, 14},
    };
    return t;
}

// Hours, minutes and seconds of a span in milliseconds.
std::string clock_text(uint64_t ms) {
    // Integer division drops the milliseconds: 3,725,900 ms is 3,725 s, shown as "01:02:05".
    const uint64_t seconds = ms / 1000;
    char text[32];
    // Hours do not wrap at 24 and %02u only pads, so 90,000 s reads "25:00:00".
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    return text;
}

std::string two_places(double v) {
    char text[64];
    // Two decimals in a field at least four wide: 3.14159 gives "3.14", and 12.5 gives "12.50".
    std::snprintf(text, sizeof text, "%4.2f", v);
    return text;
}

std::string thousands(int64_t v) {
    // The buffer is sized by format_thousands64_size, the constant that goes with
    // format_thousands64.
    char text[format_thousands64_size];
    format_thousands64(text, v);
    return text;
}

}  // namespace

void add_encoding_resources() {
    // Registered for both languages; the Japanese dialog is produced from this English template by
    // ui::translated with the caption pairs below.
    const ui::dialog_template english = encoding_template();
    ui::add_dialog(ui::language::english, english);
    ui::add_dialog(ui::language::japanese,
                   ui::translated(english, {{"Encoding", "エンコード中"},
                                            {"Saving", "保存先"},
                                            {"Total frames", "総フレーム数"},
                                            {"Encoded frames", "処理フレーム数"},
                                            {"Encoded fields", "処理フィールド数"},
                                            {"File size (KB)", "サイズ (KB)"},
                                            {"Elapsed", "経過時間"},
                                            {"Time left", "残り時間"},
                                            {"Quantizer scale", "量子化スケール"},
                                            {"Bitrate (Mbps)", "ビットレート (Mbps)"},
                                            {"Curr.", "現在"},
                                            {"Avg.", "平均"},
                                            {"Speed", "速度"},
                                            {"Cancel", "キャンセル"}}));
}

namespace {

// On the user-interface thread: the dialog shown, and a cancel asked for from outside it.
encoding_dialog_proc* shown_dialog = nullptr;
// Set by encoding_cancel_request and kept until a dialog takes it or
// encoding_cancel_request(false) clears it, so it can also reach the dialog of a later pass or
// job.
bool cancel_requested = false;

}  // namespace

void encoding_cancel_request(bool on) {
    // Stored first, so that when no dialog is shown, between jobs, the next dialog takes it at its
    // first refresh.
    cancel_requested = on;
    // With a dialog up, the cancel is tried at once; take_cancel_request leaves it pending while
    // the pass has not refreshed yet.
    if (on && shown_dialog != nullptr) shown_dialog->take_cancel_request();
}

void encoding_dialog_proc::take_cancel_request() {
    // Held back until the current pass has refreshed. A pass clears any abort when it starts, so
    // an earlier abort would be lost, and Cancel is enabled only from that point.
    if (!cancel_requested || !pass_refreshed_) return;
    // Cleared before the abort, so one request aborts once.
    cancel_requested = false;
    std::fprintf(stderr, "tamenc: cancelling the encoding\n");
    session_.user_abort();
}

void encoding_dialog_proc::on_init(ui::dialog& d) {
    shown_dialog = this;
    // Kept for the thread-side methods, which post to the window instead of touching it.
    window_ = d.ref();
    d.set_icons(icon_program, icon_program_small);
    ui::center_window(d);
    // Greyed until the first refresh, the point from which an abort is taken.
    d.enable(ui::id_cancel, false);
    d.set_range(enc_progress, 0, 100);
    refreshed_ = false;
    d.set_text(enc_total_frames, thousands(job_.job_frames));
    // Posted, not called: the thread starts after the dialog exists and window_ is set, so its
    // first reports have a window to post to.
    d.post(msg_start_thread);
}

void encoding_dialog_proc::on_message(ui::dialog& d, uint32_t message, intptr_t wparam, intptr_t) {
    switch (message) {
    case msg_start_thread:
        // started_ tells on_destroy whether there is a thread to wait for.
        started_ = session_.start(*this);
        // A thread that never started reports nothing: the dialog ends as after a failure.
        if (!started_) d.end(0);
        break;
    case msg_refresh: refresh(d); break;
    // The dialog's result is the value the thread passed to finished.
    case msg_end: d.end(wparam); break;
    // The engine thread reports its stop, and session_.stop runs here on the user-interface
    // thread.
    case msg_engine_stopped: session_.stop(); break;
    case msg_saving: {
        // Until this pass refreshes, take_cancel_request keeps a cancel pending.
        pass_refreshed_ = false;  // a new pass
        // saving() writes the path on the encoding thread; the lock keeps the copy whole.
        const std::lock_guard<std::mutex> hold(saving_lock_);
        d.set_text(enc_saving, saving_path_);
        break;
    }
    default: break;
    }
}

void encoding_dialog_proc::on_command(ui::dialog&, int id, ui::notify) {
    // Only asks for an abort; the dialog stays until the thread's msg_end.
    if (id == ui::id_cancel) session_.user_abort();
}

// The close box acts as Cancel, and the dialog still ends only at msg_end.
void encoding_dialog_proc::on_close(ui::dialog&) { session_.user_abort(); }

// The dialog goes only after the thread's last report, so the wait is short; the thread must
// be gone before the job and this display may go.
void encoding_dialog_proc::on_destroy(ui::dialog&) {
    // Cleared only when it is this dialog, so a dialog registered later is kept.
    if (shown_dialog == this) shown_dialog = nullptr;
    if (started_) session_.wait();
}

void encoding_dialog_proc::refresh(ui::dialog& d) {
    const uint32_t now = plat::tick_ms();
    // The refresh time goes back into the shared encode_stats.
    encode_stats.last_refresh_tick = now;
    const int32_t pictures = encode_stats.pictures;
    const int32_t fields = encode_stats.fields;
    const int64_t total = job_.job_frames;
    // Frames done count whole field pairs: 501 fields give 250.
    const int64_t done = fields / 2;
    // Unsigned 32-bit subtraction, so the span stays right across a wrap of the millisecond tick.
    const uint32_t elapsed = now - encode_stats.pass_start_tick.load();

    d.set_text(enc_frames, thousands(pictures));
    d.set_text(enc_fields, thousands(fields));
    d.set_text(enc_file_size, thousands(encode_stats.bytes / 1024));
    d.set_text(enc_elapsed, clock_text(elapsed));
    // Time left scales the elapsed time by frames left over frames done: 60,000 ms for 250 of
    // 1,000 frames gives 180,000 ms, "00:03:00". Before any frame is done it reads "--:--:--", and
    // frames beyond the total count as none left.
    d.set_text(enc_time_left, done > 0 ? clock_text(static_cast<uint64_t>(elapsed) *
                                                    static_cast<uint64_t>(std::max<int64_t>(total - done, 0)) /
                                                    static_cast<uint64_t>(done))
                                       : std::string("--:--:--"));
    d.set_text(enc_quant_i, two_places(encode_stats.quant_i));
    d.set_text(enc_quant_p, two_places(encode_stats.quant_p));
    d.set_text(enc_quant_b, two_places(encode_stats.quant_b));
    d.set_text(enc_rate_current, two_places(encode_stats.current_mbps));
    d.set_text(enc_rate_average, two_places(encode_stats.average_mbps));
    // Speed relative to real time; nothing measured yet reads 0.
    const double fps = frame_rate_of_code(job_.video.frame_rate_idx2);
    // Frames per elapsed second over the output rate: 250 frames in 5,000 ms at 25 fps give 250 ×
    // 1000 / (5000 × 25) = 2.00, twice real time.
    const double speed = elapsed > 0 && fps > 0 ? static_cast<double>(done) * 1000.0 / (elapsed * fps) : 0.0;
    d.set_text(enc_speed, two_places(speed));
    // fields × 50 / total is the percentage of frames done: 500 fields of a 1,000-frame job give
    // 25.
    d.set_pos(enc_progress, total > 0 ? static_cast<int>(int64_t{fields} * 50 / total) : 0);
    d.set_text(enc_gop, encode_stats.closed_gop ? "Closed" : "Open");
    char title[32];
    // The caption shows the same percentage from whole frames, such as "25 %".
    std::snprintf(title, sizeof title, "%u %%", total > 0 ? static_cast<unsigned>(done * 100 / total) : 0u);
    d.set_caption(title);
    // Cancel is enabled and focused at the first refresh only.
    if (!refreshed_) {
        refreshed_ = true;
        d.enable(ui::id_cancel, true);
        d.set_focus(ui::id_cancel);
    }
    // Marks this pass as able to take a cancel, then takes one that is already waiting.
    pass_refreshed_ = true;
    take_cancel_request();
}

void encoding_dialog_proc::saving(const char* path) {
    {
        const std::lock_guard<std::mutex> hold(saving_lock_);
        // A null path shows as an empty field.
        saving_path_ = path != nullptr ? path : "";
    }
    // The text is set when msg_saving arrives, from the copy made under the lock.
    window_.post(msg_saving);
}

// Each report only posts, so the threads never touch the window.
void encoding_dialog_proc::progress() { window_.post(msg_refresh); }
void encoding_dialog_proc::engine_stopped() { window_.post(msg_engine_stopped); }
void encoding_dialog_proc::finished(int result) { window_.post(msg_end, result); }

intptr_t run_encoding_dialog(encode_session& session, const encode_job& job, ui::dialog* owner) {
    // The proc that the thread reports to lives on this stack for the whole modal run.
    encoding_dialog_proc proc(session, job);
    return ui::run_modal(encoding_dialog_id, proc, owner);
}

}  // namespace app_ui
