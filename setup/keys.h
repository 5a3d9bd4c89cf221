// Registry keys that setup writes and the uninstaller and the other programs read.
#pragma once

namespace setup {

// product_key: "InstallPath" and "DirDepth" on the machine, "lang" for the user.
inline constexpr const char* product_key = "SOFTWARE\\Orvell\\Tamvista";
// plugin_key: "InstallPath" and "DirDepth" (the levels of the plug-in folder setup made) on the
// machine; the plug-in's own settings (and "resource") for the user.
inline constexpr const char* plugin_key = "SOFTWARE\\Orvell\\Tamvista for Adobe Premiere";
// uninstall_entry of the standalone program and of the plug-in.
inline constexpr const char* product_uninstall_entry = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tamvista";
inline constexpr const char* plugin_uninstall_entry =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tamvista for Adobe Premiere";

// The host's keys that may name its plug-in folder ("Plug-InsDir"), in the order tried.
inline constexpr const char* premiere_keys[] = {
    "SOFTWARE\\Adobe\\Premiere Pro\\CurrentVersion",
    "SOFTWARE\\Adobe\\Premiere\\CurrentVersion",
    "SOFTWARE\\Adobe\\Premiere\\5.0",
};

// Values of the standalone program's uninstall entry that list, one path a line, the files
// setup wrote outside the install folder and the folders it made for them.
inline constexpr const char* installed_files_value = "InstalledFiles";
inline constexpr const char* created_folders_value = "CreatedFolders";

// The files the cabinet puts into the install folder for the standalone program, whatever the
// language; the plug-in's (remover2.exe, tampremt.pdf) are its uninstaller's.
inline constexpr const char* program_files[] = {
    "license.txt", "history.txt", "tamenct.com", "tamenct.exe", "remover.exe", "tamenct.hlp", "tamenct.pdf",
};

// Every name the cabinet puts into the install or the plug-in folder, whatever the language and
// the choice; a setup that did not end leaves hidden files named after them (removal.h).
inline constexpr const char* setup_file_names[] = {
    "license.txt", "history.txt", "tamenct.com", "tamenct.exe", "remover.exe", "tamenct.hlp", "tamenct.pdf",
    "remover2.exe", "tampremt.pdf", "tampremt.prm", "tampremt.hlp",
};

// The registry's buffers for folders: 259 characters and the terminating zero.
inline constexpr unsigned path_buffer_size = 260;

}  // namespace setup
