// The performance report dialog (102): how the last export's final pass spent its time.
#pragma once
#include <cstdint>

#include "platform/ui/dialog.h"
#include "premiere/perf_report.h"

namespace prem {

constexpr int perf_dialog_id = 102;

// Registers dialog 102 in both languages; once.
void add_perf_dialog();

// Runs dialog 102 with the report's texts in controls 1012 to 1020; returns the button that
// closed it (1 OK, 2 Cancel).
intptr_t run_perf_dialog(ui::dialog* owner, const perf_figures_text& texts);

// The plug-in's report routine: dialog 102 on the host's widgets application; false (nothing
// shown) when the host has none, so that the report falls back to a message box.
bool show_perf_window(const perf_figures_text& texts);

// Registers show_perf_window as the report routine.
void install_perf_dialog();

// The export's window-message routine: the host's pending Qt events, when it has an
// application (premiere/ui/message_pump.cpp).
void dispatch_host_events();
void install_message_pump();

}  // namespace prem
