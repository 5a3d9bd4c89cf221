#include "setup/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "setup/cabinet.h"
#include "setup/strings.h"

namespace setup {

namespace {

// The oldest common controls setup runs with: 5.80.
constexpr uint32_t common_controls_needed = 5u << 16 | 80u;

}  // namespace

setup_option parse_options(const std::string& command_line, setup_state& state)
{
    const auto has = [&command_line](const char* option) { return command_line.find(option) != std::string::npos; };
    if (has("-help"))
        return setup_option::help;
    if (has("-detach"))
        return setup_option::detach;
    if (has("-version"))
        return setup_option::version;
    if (has("-en"))
        select_english(state);
    return setup_option::run;
}

std::string usage_text()
{
    return "Orvell Tamvista Setup Program\n"
           "\n"
           "Options:\n"
           "    -detach    detaches cabinet and exits.\n"
           "    -version   shows version number and exits.\n"
           "    -en        shows English messages on Japanese Windows.";
}

std::string version_text(const setup_state& state)
{
    return format_text("This is a Setup Program for %s Version %hu.%02hu.%02hu.%02hu.", state.title.c_str(), state.version[0],
                       state.version[1], state.version[2], state.version[3]);
}

platform_versions this_platform()
{
    // The toolkit stands in for the common controls and the system is of the NT line.
    platform_versions v;
    v.common_controls_version = 6u << 16;
    v.platform = platform_versions::windows_nt;
    v.major = 6;
    v.minor = 1;
    return v;
}

int check_platform(const platform_versions& v, setup_state& state, setup_ui& ui)
{
    if (!v.common_controls_loaded || v.common_controls_version < common_controls_needed) {
        ui.message_box(setup_string(str_update_controls, state.language), state.title, box_icon::error, box_owner::none);
        return -1;
    }
    bool fit = false;
    if (v.platform == platform_versions::windows_9x) {
        fit = v.minor > 0;
    } else if (v.platform == platform_versions::windows_nt) {
        state.nt = true;
        fit = v.major > 4 || (v.major == 4 && std::strcmp(v.service_pack.c_str(), "Service Pack 6") >= 0);
    }
    if (!fit) {
        ui.message_box(format_text(setup_string(str_unsupported_system, state.language), state.title.c_str()), state.title,
                       box_icon::error, box_owner::none);
        return -1;
    }
    return 0;
}

bool user_language_japanese()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return std::strncmp(value, "ja", 2) == 0;
    }
    return false;
}

void select_japanese(setup_state& state)
{
    state.language = "jp";
    state.english = false;
}

void select_english(setup_state& state)
{
    state.language = "us";
    state.english = true;
}

bool create_folder_levels(std::string& folder, const setup_state& state, setup_ui& ui, int* created)
{
    *created = 0;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    // Every prefix that ends before a separator, the root excepted.
    for (size_t i = 1; i < folder.size(); ++i) {
        if (folder[i] != '/')
            continue;
        const std::string level = folder.substr(0, i);
        struct stat st;
        if (::stat(level.c_str(), &st) != 0) {
            if (::mkdir(level.c_str(), 0777) != 0) {
                ui.message_box(format_text("CreateDirectory failed : %s", last_error_text().c_str()), state.title,
                               box_icon::error, box_owner::progress);
                return false;
            }
            ++*created;
        } else if (!S_ISDIR(st.st_mode)) {
            return false;
        }
    }
    return true;
}

bool run_wizard(setup_state& state, setup_ui& ui)
{
    if (!read_agreement_text(state.program_path, state, ui))
        return false;
    return ui.wizard_pages(state);
}

install_result run_install(setup_state& state, setup_ui& ui)
{
    if (!run_wizard(state, ui))
        return install_result::not_installed;

    int depth = 0;
    if (!create_folder_levels(state.install_folder, state, ui, &depth))
        return install_result::not_installed;
    int plugin_levels = 0;
    if (state.plugin && !create_folder_levels(state.plugin_folder, state, ui, &plugin_levels))
        return install_result::not_installed;

    // A failed extraction has told its failure and holds back the completion box; the
    // installation is still recorded. A cancel ends the install.
    if (extract_files(state, ui) == extract_result::cancelled)
        return install_result::not_installed;
    return install_result::installed;
}

}  // namespace setup
