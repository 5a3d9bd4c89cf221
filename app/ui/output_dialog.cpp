/*
 * Shows export progress in a modeless dialog whose every change runs on the user-interface thread.
 * open, set_position and close each capture a shared pointer to the state, then either run at once
 * or are posted to that thread. Because a posted call holds its own reference, the state outlives
 * an output_dialog destroyed before the call runs. The state is also the dialog's handler: Cancel
 * and closing the window store 1 in output_abort. open creates the window only once, and close
 * clears the window pointer, so later calls find no window and do nothing.
 */
#include "app/ui/output_dialog.h"

#include <QCoreApplication>
#include <QThread>
#include <functional>
#include <string>

#include "app/ui/resources.h"
#include "platform/ui/resources.h"

namespace app_ui {

// What the posted calls share with the dialog object, which may go before they run.
struct output_dialog::state : ui::dialog_handler {
    ui::dialog* owner = nullptr;
    ui::dialog* window = nullptr;
    int32_t range = 0;
    std::string path;

    void on_init(ui::dialog& d) override
    {
        d.set_icons(app_ui::icon_program, app_ui::icon_program_small);
        d.set_text(out_path, path);
        d.set_range(out_progress, 0, range);
        d.set_pos(out_progress, 0);
        d.show(ui::id_ok, false);
        ui::center_window(d);
        d.bring_to_front();
    }
    void on_command(ui::dialog&, int id, ui::notify) override
    {
        if (id == ui::id_cancel)
            output_abort.store(1);
    }
    void on_close(ui::dialog&) override { output_abort.store(1); }
};

namespace {

bool on_ui_thread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // Before a QCoreApplication exists, or after it is gone, no thread counts as the
    // user-interface thread, so every call is posted.
    return app && QThread::currentThread() == app->thread();
}

// Runs at once on the user-interface thread, else posts it there.
void on_ui(std::function<void()> call)
{
    if (on_ui_thread())
        call();
    else
        ui::post_call(std::move(call));
}

}  // namespace

ui::dialog_template output_dialog_template()
{
    using ui::control;
    ui::dialog_template t;
    t.id = output_dialog_id;
    t.caption = "Outputting";
    t.cx = 224;
    t.cy = 62;
    t.controls = {
        {control::static_text, -1, "Saving:", 7, 7, 30, 8},
        {control::static_text, out_path, "", 38, 7, 179, 8, ui::no_prefix},
        {control::progress_bar, out_progress, "", 7, 22, 210, 12},
        {control::default_button, ui::id_ok, "OK", 54, 41, 56, 14, ui::hidden},
        {control::push_button, ui::id_cancel, "Cancel", 84, 41, 56, 14},
    };
    // The English template is the base, and only its three visible strings are swapped for
    // Japanese.
    if (ui::current_language() == ui::language::japanese)
        return ui::translated(t, {{"Outputting", "出力中"}, {"Saving:", "保存先:"}, {"Cancel", "キャンセル"}});
    return t;
}

output_dialog::output_dialog(ui::dialog* owner) : state_(std::make_shared<state>()) { state_->owner = owner; }

// Closing here posts a call that keeps the state alive, so it can run after this object is gone.
output_dialog::~output_dialog() { close(); }

void output_dialog::open(const char* path, int32_t range)
{
    std::shared_ptr<state> s = state_;
    std::string p = path ? path : "";
    on_ui([s, p, range] {
        // A second open while the window exists keeps the first path and range.
        if (s->window)
            return;
        s->path = p;
        s->range = range;
        s->window = ui::create_modeless(output_dialog_template(), *s, s->owner);
    });
}

void output_dialog::set_position(int32_t position)
{
    std::shared_ptr<state> s = state_;
    on_ui([s, position] {
        if (s->window)
            s->window->set_pos(out_progress, position);
    });
}

void output_dialog::pump()
{
    if (on_ui_thread())
        QCoreApplication::processEvents();
}

void output_dialog::close()
{
    std::shared_ptr<state> s = state_;
    on_ui([s] {
        if (s->window) {
            ui::dialog* d = s->window;
            // The pointer is cleared before destroy, so a set_position or close that runs later
            // sees no window.
            s->window = nullptr;
            d->destroy();
        }
    });
}

}  // namespace app_ui
