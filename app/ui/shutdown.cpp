#include "app/ui/shutdown.h"

#include <cerrno>

#include "app/numbers.h"
#include "app/ui/resources.h"
#include "media/log.h"
#include "platform/ui/power.h"
#include "platform/ui/resources.h"

namespace app_ui {
namespace {

ui::dialog_template shutdown_template() {
    using ui::control;
    ui::dialog_template t;
    t.id = shutdown_dialog_id;
    t.caption = "Shutdown";
    t.cx = 166;
    t.cy = 77;
    t.controls = {
        {control::static_text, -1, "Encoding finished.", 54, 7, 59, 8},
        {control::static_text, -1, "Shutdown after", 42, 19, 51, 8},
        {control::static_text, shutdown_seconds_id, "15", 96, 19, 9, 8, ui::align_right},
        {control::static_text, -1, "sec.", 110, 19, 15, 8},
        {control::progress_bar, shutdown_progress_id, "", 12, 34, 142, 14},
        {control::default_button, ui::id_ok, "Shutdown Now", 25, 56, 59, 14},
        {control::push_button, ui::id_cancel, "Cancel", 91, 56, 50, 14},
    };
    return t;
}

void show_seconds(ui::dialog& d, int32_t seconds) {
    char text[format_thousands_size];
    format_thousands(text, seconds);
    d.set_text(shutdown_seconds_id, text);
}

}  // namespace

void add_shutdown_resources() {
    const ui::dialog_template english = shutdown_template();
    ui::add_dialog(ui::language::english, english);
    ui::dialog_template japanese = ui::translated(english, {{"Shutdown", "シャットダウン"},
                                                            {"Encoding finished.", "エンコードが終了しました。"},
                                                            {"Shutdown after", "シャットダウンまで"},
                                                            {"sec.", "秒"},
                                                            {"Shutdown Now", "今すぐ終了"},
                                                            {"Cancel", "キャンセル"}});
    // The Japanese sentence is wider: it keeps the middle of the dialog.
    if (ui::control_template* c = ui::find_control(japanese, -1, "エンコードが終了しました。")) {
        c->x = 42;
        c->cx = 82;
    }
    ui::add_dialog(ui::language::japanese, japanese);
}

void shutdown_countdown_proc::on_init(ui::dialog& d) {
    counter_ = 0;
    d.set_range(shutdown_progress_id, 0, shutdown_seconds);
    d.set_text(shutdown_seconds_id, "30");
    d.set_timer(shutdown_timer_id, 1000);
}

// The text reads 30 at opening and again after the first tick, then 29 down to 0; the 31st
// tick fills the bar and ends the dialog as if "Shutdown Now" had been pressed.
void shutdown_countdown_proc::on_timer(ui::dialog& d, int) {
    show_seconds(d, shutdown_seconds - counter_);
    d.set_pos(shutdown_progress_id, counter_);
    counter_ += 1;
    if (counter_ > shutdown_seconds) {
        d.kill_timer(shutdown_timer_id);
        d.end(ui::id_ok);
    }
}

void shutdown_countdown_proc::on_command(ui::dialog& d, int id, ui::notify) {
    if (id == ui::id_ok) {
        d.kill_timer(shutdown_timer_id);
        d.end(ui::id_ok);
    } else if (id == ui::id_cancel) {
        d.kill_timer(shutdown_timer_id);
        d.end(0);
    }
}

intptr_t run_shutdown_countdown(ui::dialog* owner) {
    shutdown_countdown_proc proc;
    return ui::run_modal(shutdown_dialog_id, proc, owner);
}

// Powering off is a permission the system grants per request; there is nothing to hold and
// give back. A system that cannot say (no logind) is asked anyway, as one without security.
bool enable_shutdown_privilege(bool enable) {
    if (!enable) return true;
    if (ui::power().may_power_off() == ui::power_permission::refused) {
        char reason[media::error_text_size];
        media::log_warning("Error in AdjustTokenPrivileges: %s", media::format_error_code(reason, EPERM));
        return false;
    }
    return true;
}

void shutdown_nt() {
    if (!enable_shutdown_privilege(true)) return;
    const uint32_t failure = ui::power().power_off();
    if (failure == 0)
        media::log_printf("Shutting down shortly.\n");
    else {
        // The system's power-off request (logind's PowerOff) in place of the call it stands for.
        char reason[media::error_text_size];
        media::log_warning("Error in PowerOff: %s", media::format_error_code(reason, failure));
    }
    enable_shutdown_privilege(false);
}

// Every system this runs on has the permission model of the NT family.
void shutdown_system() { shutdown_nt(); }

}  // namespace app_ui
