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

// The folder without a trailing separator; empty when there is none (no home folder, or for
// the desktop, an account without one).
std::string shell_folder_path(shell_folder folder);

// The desktop as the freedesktop desktops find it: XDG_DESKTOP_DIR as the user's
// user-dirs.dirs (in $XDG_CONFIG_HOME, else ~/.config) sets it when read by the shell, else
// as the environment has it, else ~/Desktop. A folder that does not exist is no desktop (it
// is not created), nor is the home folder itself, which is how an account turns its desktop
// off. Empty when the account has none.
std::string desktop_folder();

// The value that a file of shell assignments such as user-dirs.dirs leaves in the variable
// `name` when the shell reads it: quotes, backslashes, a leading "~" and $VARIABLE or
// ${VARIABLE} (from the environment) as the shell takes them; the last assignment wins. Lines
// that are anything other than assignments are passed over. Empty when none sets it.
std::string shell_assignment(const std::string& text, const std::string& name);


// The name of the batch encoder's icon in the desktop's icon theme.
inline constexpr const char* program_icon_name = "tamvista";

// The icon theme folder ("hicolor") that icons of the user, or of everyone (`common`, when
// the machine's folders may be written), go to; empty when there is none.
std::string icon_theme_folder(bool common);

// A program, a text file, a PDF document.
enum class shortcut_kind { program, text, document };

// Writes a desktop entry at `path` (its name without ".desktop" is the entry's name) that
// starts the program (with its icon and menu categories) or opens the document `target`.
// 0 or an errno value.
int write_shortcut(const std::string& path, const std::string& target, shortcut_kind kind);

// The text of such an entry.
std::string desktop_entry(const std::string& name, const std::string& target, shortcut_kind kind);

}  // namespace setup
