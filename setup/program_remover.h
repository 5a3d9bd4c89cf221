// The standalone program's uninstaller `remover`, which the program's uninstall entry starts.
// It asks first, then takes back what setup installed for the program: the files it copied
// into the install folder, the menu and desktop entries and icons, the folders it made when
// they are empty, the uninstall entry and the product's registry values; the user's own
// settings and files stay. While the plug-in is still installed, its uninstaller needs the
// install folder's values, and they stay too.
#pragma once
#include <string>
#include <vector>

#include "setup/setup_ui.h"

namespace setup {

struct removal_report {
    std::vector<std::string> removed;  // files, folders and registry entries taken away
    std::vector<std::string> kept;     // what stayed, with the reason
};

// The removal itself; false when the program is not installed (nothing is touched then).
bool remove_program(removal_report* report);

// The report's text for the closing box.
std::string removal_report_text(const removal_report& report, const std::string& language);

// The whole run: the question, the removal on Yes, the closing box. Returns 0, or 1 when the
// program was not installed.
int program_removal_run(const std::string& language, setup_ui& ui);

}  // namespace setup
