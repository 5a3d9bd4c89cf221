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

// What the removal took away and what it left, in the terms a user knows them by: files and
// folders by their paths, the menu's folder and entries and the desktop's icon by the names
// they show, settings by what they are for.
struct removal_report {
    enum class item {
        program_file,      // a file of the program, named in the install folder
        menu_folder,       // the menu's folder, by its name
        menu_entry,        // an entry of the menu, by its name
        desktop_entry,     // an icon on the desktop, by its name
        icon,              // one size of the program's icon in the icon theme
        file,              // any other file, by its path
        folder,            // a folder, by its path
        install_location,  // the settings that say where the program is installed
        language,          // the language chosen in setup
        uninstall_record,  // the record of the installation that the uninstaller reads
    };
    enum class reason {
        user_settings,   // the user's own settings of the program stay
        plugin_needs,    // the install location stays for the plug-in's uninstaller
        folder_in_use,   // the folder holds files that setup did not install
        cannot_remove,   // the file could not be removed; `detail` says why
    };
    struct removed {
        item what;
        std::string name;
    };
    struct kept {
        reason why;
        std::string name, detail;
    };
    std::string install_folder;
    std::vector<removed> removed_items;
    std::vector<kept> kept_items;
};

// The removal itself; false when the program is not installed (nothing is touched then).
bool remove_program(removal_report* report);

// The report's text for the closing box, one thing a line, in the language ("jp" or "us").
std::string removal_report_text(const removal_report& report, const std::string& language);

// The whole run: the question, the removal on Yes, the closing box. Returns 0, or 1 when the
// program was not installed.
int program_removal_run(const std::string& language, setup_ui& ui);

}  // namespace setup
