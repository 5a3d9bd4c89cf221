// The setup wizard's four pages: welcome, licence agreement, install location, finish.
#pragma once
#include "platform/ui/dialog.h"
#include "setup/setup_state.h"

namespace setup_ui {

// Runs the wizard over the state's licence text and default folders, owned by the progress
// dialog (which the welcome page shows). 1 when the user finished it, 0 when cancelled, -1
// when it could not run.
int run_wizard_pages(setup::setup_state& state, ui::dialog* progress);

// The window language that goes with a language code ("jp": Japanese, else English).
void use_language_of(const setup::setup_state& state);

}  // namespace setup_ui
