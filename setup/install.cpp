#include "setup/install.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "media/log.h"
#include "media/module_version.h"
#include "platform/art.h"
#include "platform/registry.h"
#include "setup/cabinet.h"
#include "setup/keys.h"
#include "setup/removal.h"
#include "setup/shell.h"
#include "setup/strings.h"

// The batch encoder's icon for the desktop's icon theme (app/art, rendered by the build).
extern const art::set desktop_art;

namespace setup {

namespace {

std::string error_code_text(int code) { return system_error_text(code); }

// A text value of a key, read into a buffer of `path_buffer_size` bytes; empty when it
// cannot be read.
std::string read_text(plat::reg_key root, const char* key, const char* name)
{
    plat::reg_key k;
    if (plat::reg_open_key(root, key, plat::key_query_value, &k) != 0)
        return {};
    char buffer[path_buffer_size] = {};
    uint32_t size = sizeof buffer;
    const int result = plat::reg_query_value(k, name, nullptr, buffer, &size);
    plat::reg_close_key(k);
    if (result != 0)
        return {};
    buffer[sizeof buffer - 1] = 0;
    return buffer;
}

// Writes values key by key and keeps a line for each that failed.
class registry_writer {
public:
    void text(plat::reg_key root, const char* key, const char* name, const std::string& value)
    {
        write(root, key, name, [&](plat::reg_key k) { return plat::reg_set_sz(k, name, value.c_str()); });
    }
    void number(plat::reg_key root, const char* key, const char* name, uint32_t value)
    {
        write(root, key, name, [&](plat::reg_key k) { return plat::reg_set_dword(k, name, value); });
    }
    std::vector<std::string> failures;

private:
    template <class set_value>
    void write(plat::reg_key root, const char* key, const char* name, set_value set)
    {
        plat::reg_key k;
        int result = plat::reg_create_key(root, key, plat::key_write, &k);
        if (result == 0) {
            result = set(k);
            plat::reg_close_key(k);
        }
        if (result != 0)
            failures.push_back(format_text("%s\\%s\\%s: %s", root == plat::hkey_local_machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER",
                                           key, name, error_code_text(result).c_str()));
    }
};

// Creates each missing level of `folder` (no trailing separator needed) and notes those made.
int make_folders(const std::string& folder, setup_state& state)
{
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != '/')
            continue;
        const std::string level = folder.substr(0, i);
        if (::mkdir(level.c_str(), 0755) == 0)
            state.created_folders.push_back(level);
        else if (errno != EEXIST)
            return errno;
    }
    return 0;
}

// Writes a whole file; 0 or an errno value.
int write_whole(const std::string& path, const unsigned char* data, size_t length)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return errno;
    int error = std::fwrite(data, 1, length, f) == length ? 0 : (errno ? errno : EIO);
    if (std::fclose(f) != 0 && error == 0)
        error = errno;
    return error;
}

// The icon at every size the drawing was rendered in, and the drawing itself, in the theme's
// "apps" folders.
void install_icons(setup_state& state, std::vector<std::string>& failures)
{
    const std::string theme = icon_theme_folder(state.nt);
    if (theme.empty())
        return;
    for (size_t i = 0; i < desktop_art.count; ++i) {
        const art::image& m = desktop_art.images[i];
        const bool scalable = m.what == art::kind::vector;
        const std::string folder =
            theme + "/" + (scalable ? std::string("scalable") : std::to_string(m.size) + "x" + std::to_string(m.size)) + "/apps";
        const std::string path = folder + "/" + program_icon_name + (scalable ? ".svg" : ".png");
        int error = make_folders(folder, state);
        if (!error)
            error = write_whole(path, m.data, m.length);
        if (error)
            failures.push_back(path + ": " + error_code_text(error));
        else
            state.desktop_files.push_back(path);
    }
}

// The menu folder of the desktop entries `entries` (below `applications`) as freedesktop menus
// show one: its ".directory" entry and the menu file that merges it into the applications
// menu, named after the maker and the title ("orvell-tamvista").
void describe_menu_folder(setup_state& state, const std::string& applications, const std::vector<std::string>& entries,
                          std::vector<std::string>& failures)
{
    std::string vendor = state.maker + "-" + state.title;
    for (char& c : vendor)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    std::vector<std::string> ids;
    for (const std::string& entry : entries)
        ids.push_back(desktop_file_id(applications, entry));
    const std::string directory = vendor + ".directory";
    const struct {
        std::string folder, name, text;
    } files[] = {
        {directory_entries_folder(state.nt), directory, directory_entry(state.title, program_icon_name)},
        {merged_menus_folder(state.nt), vendor + ".menu", merged_menu(state.title, directory, ids)},
    };
    for (const auto& f : files) {
        if (f.folder.empty())
            continue;
        const std::string path = f.folder + "/" + f.name;
        int error = make_folders(f.folder, state);
        if (!error)
            error = write_text_file(path, f.text);
        if (error)
            failures.push_back(path + ": " + error_code_text(error));
        else
            state.desktop_files.push_back(path);
    }
}

// The entries of the menu's folder `programs` that an earlier install made and this one,
// which wrote `written`, does not: those the earlier one recorded there, and the other
// language's entries of the documents.
std::vector<std::string> stale_menu_entries(const std::string& programs, const std::vector<std::string>& written,
                                            const std::string& language)
{
    std::vector<std::string> candidates;
    for (const std::string& path : recorded_paths(installed_files_value))
        if (path.size() > programs.size() + 1 && path.compare(0, programs.size() + 1, programs + "/") == 0 &&
            path.find('/', programs.size() + 1) == std::string::npos && path.size() > 8 &&
            path.compare(path.size() - 8, 8, ".desktop") == 0)
            candidates.push_back(path);
    const std::string other = language == "jp" ? "us" : "jp";
    for (const int id : {str_license_link, str_history_link, str_guide_link})
        candidates.push_back(format_text(setup_string(id, other), programs.c_str()));
    std::vector<std::string> stale;
    for (const std::string& path : candidates) {
        struct stat st;
        const bool folder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!folder && std::find(written.begin(), written.end(), path) == written.end() &&
            std::find(stale.begin(), stale.end(), path) == stale.end())
            stale.push_back(path);
    }
    return stale;
}

// A list of paths as one registry value, one path a line.
std::string joined_lines(const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& p : paths)
        text += p + "\n";
    return text;
}

// One box for a list of failures.
void tell_failures(setup_state& state, setup_ui& ui, const char* heading, const std::vector<std::string>& failures)
{
    if (failures.empty())
        return;
    std::string text = heading;
    for (const std::string& line : failures)
        text += "\n" + line;
    ui.message_box(text, state.title, box_icon::error, box_owner::progress);
    state.records_ok = false;
}

// Takes back the folder levels an install that did not finish created, deepest first (a level
// that holds anything else stays); the extraction has already taken back its files.
void remove_created_levels(const setup_state& state, int install_levels, int plugin_levels)
{
    const auto remove = [](const std::string& folder) { return ::rmdir(folder.c_str()) == 0; };
    if (state.plugin)
        remove_folder_levels(state.plugin_folder, static_cast<uint32_t>(plugin_levels), remove);
    remove_folder_levels(state.install_folder, static_cast<uint32_t>(install_levels), remove);
}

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

bool read_own_version(plat::fixed_file_info* record) { return media::get_module_version(record) != 0; }

platform_versions this_platform()
{
    // The window toolkit's library stands in for the common controls, and the system is of
    // the NT line.
    platform_versions v;
    void* toolkit = ::dlopen(TAM_TOOLKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    v.common_controls_loaded = toolkit != nullptr;
    v.common_controls_version = media::get_dll_version(toolkit);
    v.platform = platform_versions::windows_nt;
    v.major = 6;
    v.minor = 1;
    return v;
}

int check_platform(const platform_versions& v, setup_state& state, setup_ui& ui)
{
    if (!v.common_controls_loaded || v.common_controls_version < toolkit_version_needed) {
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

bool own_program_path(std::string* path)
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    path->assign(buf, static_cast<size_t>(n));
    return true;
}

void select_japanese(setup_state& state)
{
    state.language = "jp";
    state.english = false;
    set_error_language(state.language);
}

void select_english(setup_state& state)
{
    state.language = "us";
    state.english = true;
    set_error_language(state.language);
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

bool find_plugins_dir(setup_state& state)
{
    state.plugin_folder.clear();
    for (const char* key : premiere_keys) {
        std::string folder = read_text(plat::hkey_local_machine, key, "Plug-InsDir");
        if (folder.empty())
            continue;
        if (folder.back() != '/')
            folder += '/';
        state.plugin_folder = folder;
        return true;
    }
    return false;
}

std::string default_install_folder(const setup_state& state)
{
    const std::string last = read_text(plat::hkey_local_machine, product_key, "InstallPath");
    if (!last.empty())
        return last;
    std::string programs = shell_folder_path(shell_folder::program_files);
    if (programs.empty())
        programs = "/opt";
    return programs + "/" + state.maker + "/" + state.title;
}

void record_install(setup_state& state, int depth, int plugin_depth, setup_ui& ui)
{
    registry_writer w;
    const auto hklm = plat::hkey_local_machine;
    // A reinstall into the same folder finds the levels the install before it made in place,
    // and counts none of them: the uninstallers are to take those back too.
    const auto levels = [hklm](const char* key, const std::string& folder, int made) {
        uint32_t recorded = 0;
        plat::reg_key k;
        if (read_text(hklm, key, "InstallPath") == folder &&
            plat::reg_open_key(hklm, key, plat::key_query_value, &k) == 0) {
            plat::reg_query_dword(k, "DirDepth", &recorded);
            plat::reg_close_key(k);
        }
        return std::max(recorded, static_cast<uint32_t>(made));
    };
    depth = static_cast<int>(levels(product_key, state.install_folder, depth));
    if (state.plugin)
        plugin_depth = static_cast<int>(levels(plugin_key, state.plugin_folder, plugin_depth));
    w.text(hklm, product_uninstall_entry, "DisplayName", state.title);
    w.text(hklm, product_uninstall_entry, "UninstallString", state.install_folder + "remover.exe");
    w.text(hklm, product_key, "InstallPath", state.install_folder);
    w.number(hklm, product_key, "DirDepth", static_cast<uint32_t>(depth));
    w.text(plat::hkey_current_user, product_key, "lang", state.english ? "en" : "");
    if (state.plugin) {
        w.text(hklm, plugin_uninstall_entry, "DisplayName", state.title + " for Adobe Premiere");
        w.text(hklm, plugin_uninstall_entry, "UninstallString", state.install_folder + "remover2.exe");
        w.text(hklm, plugin_key, "InstallPath", state.plugin_folder);
        // The plug-in's uninstaller takes back as many levels of its folder as setup made.
        w.number(hklm, plugin_key, "DirDepth", static_cast<uint32_t>(plugin_depth));
    }
    tell_failures(state, ui, setup_string(str_records_failed, state.language), w.failures);
}

void create_shortcuts(setup_state& state, setup_ui& ui)
{
    std::vector<std::string> failures;
    const std::string applications = shell_folder_path(state.nt ? shell_folder::common_programs : shell_folder::programs);
    const std::string programs = applications + "/" + state.title;
    const std::string desktop = shell_folder_path(state.nt ? shell_folder::common_desktop : shell_folder::desktop);
    // The menu folder may not exist yet on a fresh account; a failure shows when the entries
    // are written.
    make_folders(programs, state);
    install_icons(state, failures);

    const std::string& lang = state.language;
    const std::string encoder = state.install_folder + setup_string(str_encoder_file, lang);
    // The program's folder of the menu holds the first four; the desktop gets the program.
    enum class place { menu, desktop };
    const struct {
        std::string link, target;
        shortcut_kind kind;
        place where;
    } shortcuts[] = {
        {programs + "/" + state.title + ".desktop", encoder, shortcut_kind::program, place::menu},
        {format_text(setup_string(str_license_link, lang), programs.c_str()), state.install_folder + "license.txt",
         shortcut_kind::text, place::menu},
        {format_text(setup_string(str_history_link, lang), programs.c_str()), state.install_folder + "history.txt",
         shortcut_kind::text, place::menu},
        {format_text(setup_string(str_guide_link, lang), programs.c_str()),
         state.install_folder + setup_string(str_manual_file, lang), shortcut_kind::document, place::menu},
        {desktop + "/" + state.title + ".desktop", encoder, shortcut_kind::program, place::desktop},
    };
    const std::string comment = setup_string(str_program_comment, lang);
    std::vector<std::string> menu_entries;
    for (const auto& s : shortcuts) {
        if (s.where == place::menu)
            menu_entries.push_back(s.link);
        // A fresh account may have no desktop yet; the menu entries are all it gets.
        if (s.where == place::desktop && desktop.empty()) {
            media::log_printf("%s\n", setup_string(str_no_desktop, lang));
            continue;
        }
        if (const int error = write_shortcut(s.link, s.target, s.kind, s.kind == shortcut_kind::program ? comment : ""))
            failures.push_back(s.link + ": " + error_code_text(error));
        else
            state.desktop_files.push_back(s.link);
    }
    describe_menu_folder(state, applications, menu_entries, failures);
    // A reinstall in the other language leaves the menu's folder with this language's entries
    // only: those of the install before (as it recorded them, or by the other language's names)
    // that this one did not write go.
    const std::vector<std::string> stale =
        applications.empty() ? std::vector<std::string>() : stale_menu_entries(programs, menu_entries, state.language);
    for (const std::string& entry : stale)
        ::unlink(entry.c_str());
    // What the uninstaller is to take back; after a reinstall also what the install before it
    // made, which this one found in place.
    const auto with_earlier = [&stale](const char* value, const std::vector<std::string>& made) {
        std::vector<std::string> all;
        for (const std::string& path : recorded_paths(value))
            if (std::find(stale.begin(), stale.end(), path) == stale.end())
                all.push_back(path);
        for (const std::string& path : made)
            if (std::find(all.begin(), all.end(), path) == all.end())
                all.push_back(path);
        return joined_lines(all);
    };
    registry_writer w;
    w.text(plat::hkey_local_machine, product_uninstall_entry, installed_files_value,
           with_earlier(installed_files_value, state.desktop_files));
    w.text(plat::hkey_local_machine, product_uninstall_entry, created_folders_value,
           with_earlier(created_folders_value, state.created_folders));
    failures.insert(failures.end(), w.failures.begin(), w.failures.end());
    tell_failures(state, ui, setup_string(str_shortcuts_failed, state.language), failures);
}

bool run_wizard(setup_state& state, setup_ui& ui)
{
    if (!read_agreement_text(state.program_path, state, ui))
        return false;
    state.install_folder = default_install_folder(state);
    return ui.wizard_pages(state);
}

install_result run_install(setup_state& state, setup_ui& ui)
{
    find_plugins_dir(state);
    if (!run_wizard(state, ui))
        return install_result::not_installed;

    int depth = 0;
    if (!create_folder_levels(state.install_folder, state, ui, &depth))
        return install_result::not_installed;
    int plugin_levels = 0;
    if (state.plugin && !create_folder_levels(state.plugin_folder, state, ui, &plugin_levels))
        return install_result::not_installed;

    // A refused cabinet or a failed extraction (each has told its failure) or a cancel stops
    // the install before anything is recorded, so no menu entry starts a program that is not
    // there; the folders' files are as they were before (an earlier install's too), and the
    // folders made for them go again. A file that alone could not be written has told so and
    // holds back the completion box; the rest is installed and recorded.
    const extract_result extracted = extract_files(state, ui);
    if (extracted != extract_result::done) {
        remove_created_levels(state, depth, plugin_levels);
        if (extracted == extract_result::failed)
            ui.message_box(setup_string(str_install_stopped, state.language), state.title, box_icon::error,
                           box_owner::progress);
        return install_result::not_installed;
    }

    record_install(state, depth, plugin_levels, ui);
    create_shortcuts(state, ui);
    return install_result::installed;
}

bool install_completed(install_result result, const setup_state& state)
{
    return result == install_result::installed && state.cabinet.extraction_ok && state.records_ok;
}

int install_status(install_result result, const setup_state& state) { return install_completed(result, state) ? 0 : 1; }

}  // namespace setup
