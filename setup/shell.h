// The shell's folders and shortcuts as this platform has them: menu and desktop entries are
// freedesktop desktop entry files.
#pragma once
#include <string>

namespace setup {

enum class shell_folder {
    programs,         // the user's menu entries
    common_programs,  // everyone's menu entries (the user's own when they may not be written)
    desktop,
    common_desktop,   // there is no desktop of all users here: the user's
    program_files,    // where programs are installed
};

// The folder without a trailing separator; empty when there is none (no home folder).
std::string shell_folder_path(shell_folder folder);

enum class shortcut_kind { program, document };

// Writes a desktop entry at `path` (its name without ".desktop" is the entry's name) that
// starts the program or opens the document `target`. 0 or an errno value.
int write_shortcut(const std::string& path, const std::string& target, shortcut_kind kind);

// The text of such an entry.
std::string desktop_entry(const std::string& name, const std::string& target, shortcut_kind kind);

}  // namespace setup
