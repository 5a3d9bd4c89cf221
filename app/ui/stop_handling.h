// What the window program does when a signal asks it to stop (app/stop_signals.h), on the
// user-interface thread, as Ctrl-C and the signals do on the console: SIGINT cancels the batch
// that runs (its job as Cancel does, the rest unencoded) or the job that "Encode Now" runs, or
// ends a program that waits; SIGTERM and SIGHUP cancel and end. Ending, a message box that
// waits ends at once without an answer, the other windows close once no job runs under them,
// and the batch window goes without asking about its list.
#pragma once

namespace app_ui {

// Takes the signals that came (stop_signals_take) and acts on them.
void take_stop_signals();

}  // namespace app_ui
