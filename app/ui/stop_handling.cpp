#include "app/ui/stop_handling.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "app/stop_signals.h"
#include "app/ui/batch_window.h"
#include "app/ui/encoding_dialog.h"
#include "app/ui/output_dialog.h"
#include "app/ui/run_hooks.h"
#include "platform/ui/dialog.h"
#include "platform/ui/services.h"

namespace app_ui {

namespace {

bool shown_as(QWidget* window, int dialog_id)
{
    const ui::dialog* d = ui::find_open_dialog(dialog_id);
    return d != nullptr && d->window() == window;
}

// After a signal that ends the program: a message box that waits ends at once without an
// answer (a question of Yes and No too, which its close box leaves open); once the job that
// runs (a batch's, or one of "Encode Now") has stopped, the other windows close as their close
// boxes close them, and the batch window goes without asking about the list (nobody is there to
// answer). A window that will not close is given five seconds before the loops are ended
// around it.
void end_after_signal(int closes)
{
    QWidget* modal = QApplication::activeModalWidget();
    const bool run_shown = modal != nullptr && (shown_as(modal, encoding_dialog_id) ||
                                                shown_as(modal, output_dialog_id));
    // The setting dialog whose "Encode Now" runs a job waits under the job's own dialogs.
    const bool running = batch_running() || job_running();
    if (modal != nullptr && !run_shown && closes >= 50) {
        ui::quit(0);
        return;
    }
    if (modal != nullptr && !run_shown && ui::end_waiting_box()) {
        ++closes;
    } else if (modal != nullptr && !run_shown && !running) {
        modal->close();
        ++closes;
    } else if (modal == nullptr && !running) {
        if (ui::dialog* window = batch_window())
            window->destroy();
        return;
    }
    QTimer::singleShot(100, [closes] { end_after_signal(closes); });
}

}  // namespace

void take_stop_signals()
{
    const int came = stop_signals_take();
    if (came == 0)
        return;
    const bool cancelled = batch_cancel() || cancel_lone_job();
    if (stop_signals_ending() || (cancelled && (came & stop_signal_end) == 0))
        return;
    // Work on this thread that asks between its steps (a list being read) stops too.
    stop_signals_note_ending();
    end_after_signal(0);
}

}  // namespace app_ui
