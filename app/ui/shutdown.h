// Shutdown after a batch: the countdown dialog (141) that powers the machine off after 30
// seconds unless the user cancels, and the request to the system.
#pragma once
#include <cstdint>

#include "platform/ui/dialog.h"

namespace app_ui {

constexpr int shutdown_dialog_id = 141;
constexpr int shutdown_seconds_id = 1199;   // static: the seconds left
constexpr int shutdown_progress_id = 1198;  // progress bar 0..30
constexpr int shutdown_timer_id = 32785;
constexpr int shutdown_seconds = 30;

// The dialog's procedure: a tick a second; the 31st ends it as "Shutdown Now" does.
class shutdown_countdown_proc : public ui::dialog_handler {
public:
    void on_init(ui::dialog& d) override;
    void on_timer(ui::dialog& d, int timer_id) override;
    void on_command(ui::dialog& d, int id, ui::notify code) override;

private:
    int32_t counter_ = 0;
};

// Runs dialog 141 modally over `owner`: 1 (OK) to shut down, 0 not to.
intptr_t run_shutdown_countdown(ui::dialog* owner);

// Asks the system to power off; the outcome goes to the log (and failures of the request to
// a warning box unless unattended).
void shutdown_system();
void shutdown_nt();
bool enable_shutdown_privilege(bool enable);

}  // namespace app_ui
