// The shell's folders and shortcuts as this platform has them: menu and desktop entries are
// freedesktop desktop entry files.
#pragma once
#include <string>
#include <vector>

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
// starts the program (with its icon, menu categories and `comment`) or opens the document
// `target` with the desktop's handler (xdg-open): entries of applications, which every menu
// shows. 0 or an errno value.
int write_shortcut(const std::string& path, const std::string& target, shortcut_kind kind,
                   const std::string& comment = {});

// The text of such an entry.
std::string desktop_entry(const std::string& name, const std::string& target, shortcut_kind kind,
                          const std::string& comment = {});

// A folder of the applications menu, as freedesktop menus define one: a menu file merged into
// the applications menu names the folder, the ".directory" entry that gives its shown name and
// icon, and the desktop entries it holds by their ids. The folders these files go to, of the
// user or of everyone (`common`, when the machine's folders may be written); empty when there
// is none.
std::string directory_entries_folder(bool common);  // .../desktop-directories
std::string merged_menus_folder(bool common);       // .../menus/applications-merged

// The ".directory" entry of a menu folder.
std::string directory_entry(const std::string& name, const std::string& icon);

// The menu file of a folder `name` of the applications menu, described by the ".directory"
// entry `directory` and holding the desktop entries `entry_ids`.
std::string merged_menu(const std::string& name, const std::string& directory, const std::vector<std::string>& entry_ids);

// The id by which menus know the desktop entry `path` below the applications folder
// `applications`: its path below that folder with "/" as "-" ("Tamvista/History.desktop"
// gives "Tamvista-History.desktop").
std::string desktop_file_id(const std::string& applications, const std::string& path);

// Writes a whole file with the given mode; 0 or an errno value.
int write_text_file(const std::string& path, const std::string& text, unsigned mode = 0644);

}  // namespace setup
