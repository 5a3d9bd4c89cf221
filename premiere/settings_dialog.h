// The settings selector's dialog, as the user interface provides it: shown modally over the
// host's window on the working settings, with the host-held record for comparison. The dialog
// returns dialog_ok when the working settings are to go back to the host, dialog_unavailable
// when it could not be shown, anything else to leave both records as they are.
#pragma once
#include "premiere/compile_settings.h"
#include "premiere/host_interface.h"

namespace prem {

constexpr int dialog_ok = 1;
constexpr int dialog_unavailable = -1;

using settings_dialog_routine = int (*)(host_window owner, const compile_settings* host_record);

// Installs the dialog; without one the selector answers as for a dialog that cannot be shown.
void set_settings_dialog_routine(settings_dialog_routine routine);

}  // namespace prem
