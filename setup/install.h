// The setup program: its options, the checks that the platform is fit, the language, the
// folders, and the install routine that runs the wizard, extracts the cabinet and records the
// installation.
#pragma once
#include <cstdint>
#include <string>

#include "platform/version_record.h"
#include "setup/setup_state.h"
#include "setup/setup_ui.h"

namespace setup {

enum class setup_option { run, help, detach, version };

// Looks for each option anywhere in the arguments (the command line without the program's own
// path), in the order "-help", "-detach", "-version"; "-en" sets English in the state and lets
// the run go on.
setup_option parse_options(const std::string& command_line, setup_state& state);

std::string usage_text();
// "This is a Setup Program for Tamvista Version 1.00.00.00."
std::string version_text(const setup_state& state);

// What the platform answers to setup's checks; tests make failing ones.
struct platform_versions {
    enum kind { windows_9x, windows_nt, other };
    bool common_controls_loaded = true;
    uint32_t common_controls_version = 0;  // major in the high 16 bits, minor in the low
    kind platform = windows_nt;
    uint32_t major = 0, minor = 0;
    std::string service_pack;
};

// The oldest window toolkit setup runs with, major << 16 | minor: the one it was built with,
// since a program of the toolkit runs only on that version or a later one of the same major
// version.
constexpr uint32_t toolkit_version_needed = TAM_TOOLKIT_BUILT_MAJOR << 16 | TAM_TOOLKIT_BUILT_MINOR;

// The answers of this machine.
platform_versions this_platform();

// The setup file's own version record; false (after a line in the log) when it has none.
bool read_own_version(plat::fixed_file_info* record);

// The common-controls and system checks: 0, or -1 after the box. Sets the state's NT flag.
int check_platform(const platform_versions& versions, setup_state& state, setup_ui& ui);

// The running program's own file; false when it cannot be had.
bool own_program_path(std::string* path);

// "jp", English off (the wizard's Japanese radio button).
void select_japanese(setup_state& state);
// "us", English on (the "-en" option and the wizard's English radio button).
void select_english(setup_state& state);

// Ends a folder in "/" (unless it is empty) and creates each missing level of it. False when
// a level cannot be created (after the box) or exists as something other than a folder; the
// count of levels created goes to *created.
bool create_folder_levels(std::string& folder, const setup_state& state, setup_ui& ui, int* created);

// Reads the host's plug-in folder from its keys into the state (with a trailing "/"); false
// when none names one.
bool find_plugins_dir(setup_state& state);

// The folder a wizard offers: the last install's "InstallPath", else the programs folder
// followed by the maker and the title.
std::string default_install_folder(const setup_state& state);

// The registry values and uninstall entries of an install whose folder setup created `depth`
// levels of, and `plugin_depth` levels of the plug-in's folder. Failures are told in one box
// and clear the state's records flag.
void record_install(setup_state& state, int depth, int plugin_depth, setup_ui& ui);

// The menu folder with its four entries and the desktop entry. Failures are told in one box
// and clear the state's records flag.
void create_shortcuts(setup_state& state, setup_ui& ui);

// The wizard around its pages: the licence from the cabinet and the default install folder
// first. True when the user finished it.
bool run_wizard(setup_state& state, setup_ui& ui);

enum class install_result { installed, not_installed };

// The whole install. Nothing is written to the machine unless the wizard was finished; a
// cancel in the progress dialog ends the install where it stands.
install_result run_install(setup_state& state, setup_ui& ui);

// The completion box is due: installed, every file written, every value and shortcut made.
bool install_completed(install_result result, const setup_state& state);

// Setup's exit status: 0 only for a completed install; 1 for one that did not complete (a
// cancel, a failure, or a value or shortcut that could not be written, each told in its box).
int install_status(install_result result, const setup_state& state);

}  // namespace setup
