#include "setup/program_remover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "platform/folder_levels.h"
#include "platform/registry.h"
#include "setup/keys.h"
#include "setup/removal.h"
#include "setup/strings.h"

namespace setup {

namespace {

const char* const title = "Tamvista";

bool ends_with(const std::string& text, const char* end)
{
    const size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The name that a desktop entry, or the directory entry of a menu's folder, shows: its Name
// key (with the escapes desktop entries use), else the file's name without its extension.
std::string shown_name(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    bool entry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            entry = line == "[Desktop Entry]";
            continue;
        }
        if (!entry || line.compare(0, 5, "Name=") != 0)
            continue;
        std::string name;
        for (size_t i = 5; i < line.size(); ++i) {
            if (line[i] != '\\' || i + 1 == line.size()) {
                name += line[i];
                continue;
            }
            const char c = line[++i];
            name += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        }
        return name;
    }
    const size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

// Whether a path lies in an icon theme (or is the themes' folder itself).
bool in_icon_theme(const std::string& path)
{
    return path.find("/icons/") != std::string::npos || ends_with(path, "/icons");
}

using item = removal_report::item;
using reason = removal_report::reason;

// What a file setup wrote outside the install folder is to the user: entries of the menu (in
// a folder named "applications"), the menu's folder (its directory entry; its menu file adds
// nothing the user sees), an icon on the desktop, the program's icon in the icon theme, or a
// file.
removal_report::removed what_is(const std::string& path)
{
    if (ends_with(path, ".desktop"))
        return {path.find("/applications/") != std::string::npos ? item::menu_entry : item::desktop_entry,
                shown_name(path)};
    if (ends_with(path, ".directory"))
        return {item::menu_folder, shown_name(path)};
    if (ends_with(path, ".menu"))
        return {item::menu_folder, ""};
    if (in_icon_theme(path))
        return {item::icon, path};
    return {item::file, path};
}

class remover {
public:
    explicit remover(removal_report* report) : r_(*report) {}

    void file(const std::string& path, removal_report::removed as)
    {
        if (::unlink(path.c_str()) == 0)
            r_.removed_items.push_back(std::move(as));
        else if (errno != ENOENT)
            r_.kept_items.push_back({reason::cannot_remove, path, plat::error_description(errno)});
    }

    // Removes an empty folder; true when it went. The icon theme's folders are the program's
    // icon's, which the report names once.
    bool folder(const std::string& path)
    {
        if (::rmdir(path.c_str()) != 0)
            return false;
        if (!in_icon_theme(path))
            r_.removed_items.push_back({item::folder, path});
        return true;
    }

    // Deletes a key; true when it went. Only the keys the user knows of are reported: the
    // empty keys above them were no more than their place.
    bool key(plat::reg_key root, const char* key, std::optional<item> as = std::nullopt)
    {
        if (plat::reg_delete_key(root, key) != 0)
            return false;
        if (as)
            said(*as);
        return true;
    }

    void value(plat::reg_key root, const char* key, const char* name, item as)
    {
        plat::reg_key k;
        if (plat::reg_open_key(root, key, plat::key_set_value, &k) != 0)
            return;
        if (plat::reg_delete_value(k, name) == 0)
            said(as);
        plat::reg_close_key(k);
    }

    void keep(reason why, std::string name = {}) { r_.kept_items.push_back({why, std::move(name), {}}); }

private:
    // A setting is reported once, however many values it took.
    void said(item as)
    {
        for (const removal_report::removed& r : r_.removed_items)
            if (r.what == as)
                return;
        r_.removed_items.push_back({as, {}});
    }

    removal_report& r_;
};

const char* removal_string(int id, const std::string& language)
{
    const bool jp = language == "jp";
    switch (id) {
    case 1: return jp ? "%s をアンインストールします。よろしいですか。" : "Are you sure you want to uninstall %s ?";
    case 2: return jp ? "%s はインストールされていません。" : "%s is not installed.";
    case 3: return jp ? "%s を削除しました。" : "%s has been removed.";
    case 4: return jp ? "削除したもの:" : "Removed:";
    case 5: return jp ? "残したもの:" : "Kept:";
    case 6: return jp ? "%s のアンインストール" : "%s uninstall";
    case 7: return jp ? "%s 内のプログラム ファイル:" : "Program files in %s:";
    case 8: return jp ? "メニューのフォルダ: " : "Menu folder: ";
    case 9: return jp ? "メニュー項目: " : "Menu entries: ";
    case 10: return jp ? "デスクトップのアイコン: " : "Desktop icon: ";
    case 11: return jp ? "プログラムのアイコン (%d サイズ)" : "The program's icon (%d sizes)";
    case 12: return jp ? "ファイル:" : "Files:";
    case 13: return jp ? "フォルダ:" : "Folders:";
    case 14: return jp ? "設定: " : "Settings: ";
    case 15: return jp ? "%s のインストール先" : "where %s is installed";
    case 16: return jp ? "セットアップで選んだ言語" : "the language chosen in Setup";
    case 17: return jp ? "アンインストーラが読むインストールの記録" : "the record of the installation that the uninstaller reads";
    case 18: return jp ? "%s の設定 (オプション、テンプレート、バッチリストのレイアウト)"
                       : "Your settings of %s (options, templates and the batch list's layout)";
    case 19: return jp ? "%s のインストール先 (%s) の設定: プラグインがまだインストールされていて、そのアンインストーラが使います"
                       : "The settings that say where %s is installed (%s): the plug-in is still installed, and its "
                         "uninstaller needs them";
    case 20: return jp ? "%s: セットアップがインストールしていないファイルがあります"
                       : "%s: it holds files that Setup did not install";
    case 21: return jp ? "メニューのフォルダ" : "The menu's folder";
    }
    return "";
}

// A folder's path as shown: without the separator that ends it.
std::string folder_text(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The folder the program keeps its one-instance lock in when the session gives it no runtime
// folder ($XDG_STATE_HOME/tamvista, else ~/.local/state/tamvista). Once no program runs (every
// lock in it can be taken), its locks, the socket a program that ended abnormally left beside
// one, and the folder go, and then the levels above it that the program made for it (it lists
// them in the folder's "made-levels"), deepest first, as far as they are empty; while a program
// runs, all stays.
void remove_instance_folder()
{
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        base = state;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.local/state";
    else
        return;
    const std::string folder = base + "/tamvista";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> locks;
    std::vector<int> held;
    bool free = true;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".lock") != 0)
            continue;
        const int fd = ::open((folder + "/" + name).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (fd >= 0)
                ::close(fd);
            free = false;
            break;
        }
        locks.push_back(name);
        held.push_back(fd);
    }
    ::closedir(dir);
    if (free) {
        for (const std::string& lock : locks) {
            const std::string socket = folder + "/" + lock.substr(0, lock.size() - 5);
            struct stat st;
            if (::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
                ::unlink(socket.c_str());
            ::unlink((folder + "/" + lock).c_str());
        }
    }
    for (const int fd : held)
        ::close(fd);
    if (!free)
        return;
    plat::remove_folder_and_made_levels(folder);
}

}  // namespace

bool remove_program(removal_report* report)
{
    using namespace plat;
    const auto hklm = hkey_local_machine, hkcu = hkey_current_user;
    std::string install = read_whole_text(hklm, product_key, "InstallPath");
    if (install.empty() || install[0] != '/')
        return false;
    if (install.back() != '/')
        install += '/';
    uint32_t depth = 0;
    {
        reg_key k;
        if (reg_open_key(hklm, product_key, key_query_value, &k) == 0) {
            reg_query_dword(k, "DirDepth", &depth);
            reg_close_key(k);
        }
    }
    remover rm(report);

    report->install_folder = install;
    // The instance lock's folder goes first: the levels the program made for it lie beside
    // those setup and the settings stores made, which it would keep.
    remove_instance_folder();

    // The files setup copied for the program.
    for (const char* name : program_files)
        rm.file(install + name, {item::program_file, name});
    // What a setup that was killed or crashed left beside them: it would keep the folder.
    remove_setup_leftovers(install);

    // Menu and desktop entries, icons, and the folders made for them (deepest first).
    const std::vector<std::string> files = recorded_paths(installed_files_value);
    for (const std::string& path : files)
        if (path[0] == '/')
            rm.file(path, what_is(path));
    const std::vector<std::string> folders = recorded_paths(created_folders_value);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if ((*it)[0] == '/')
            rm.folder(*it);

    rm.key(hklm, product_uninstall_entry, item::uninstall_record);
    delete_empty_keys(hklm, product_uninstall_entry);

    const bool plugin_installed = key_exists(hklm, plugin_key);
    if (plugin_installed) {
        // The plug-in's uninstaller finds the install folder by these values.
        rm.keep(reason::plugin_needs, folder_text(install));
    } else {
        rm.value(hklm, product_key, "InstallPath", item::install_location);
        rm.value(hklm, product_key, "DirDepth", item::install_location);
        delete_empty_keys(hklm, product_key);
    }

    // The language setup chose; the program's own settings in the same key are the user's.
    rm.value(hkcu, product_key, "lang", item::language);
    if (key_exists(hkcu, product_key) && !key_empty(hkcu, product_key))
        rm.keep(reason::user_settings);
    delete_empty_keys(hkcu, product_key);
    // Once the stores hold nothing, they go too, with the levels made for them.
    remove_empty_stores();

    // Last, the levels setup made, from the install folder up, as far as they are empty: a
    // level it made may hold the folders of the stores and of the instance lock until then.
    if (!plugin_installed)
        remove_folder_levels(install, depth, [&rm](const std::string& folder) {
            if (rm.folder(folder))
                return true;
            rm.keep(reason::folder_in_use, folder);
            return false;
        });
    return true;
}

std::string removal_report_text(const removal_report& report, const std::string& language)
{
    const bool jp = language == "jp";
    const std::string list_separator = jp ? "、" : ", ";
    auto names = [&](item what) {
        std::vector<std::string> all;
        for (const removal_report::removed& r : report.removed_items)
            if (r.what == what && !r.name.empty() && std::find(all.begin(), all.end(), r.name) == all.end())
                all.push_back(r.name);
        return all;
    };
    auto count = [&](item what) {
        return std::count_if(report.removed_items.begin(), report.removed_items.end(),
                             [what](const removal_report::removed& r) { return r.what == what; });
    };
    auto joined = [&](const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& part : parts)
            text += (text.empty() ? "" : list_separator) + part;
        return text;
    };
    // A heading and one name a line below it.
    auto block = [](const std::string& heading, const std::vector<std::string>& lines) {
        std::string text = "\n  " + heading;
        for (const std::string& line : lines)
            text += "\n    " + line;
        return text;
    };

    std::string removed;
    if (const auto files = names(item::program_file); !files.empty())
        removed += block(format_text(removal_string(7, language), folder_text(report.install_folder).c_str()), files);
    if (count(item::menu_folder) > 0) {
        const auto folders = names(item::menu_folder);
        removed += "\n  " + (folders.empty() ? std::string(removal_string(21, language))
                                             : removal_string(8, language) + joined(folders));
    }
    if (const auto entries = names(item::menu_entry); !entries.empty())
        removed += "\n  " + (removal_string(9, language) + joined(entries));
    if (const auto icons = names(item::desktop_entry); !icons.empty())
        removed += "\n  " + (removal_string(10, language) + joined(icons));
    if (const auto sizes = count(item::icon); sizes > 0)
        removed += "\n  " + format_text(removal_string(11, language), static_cast<int>(sizes));
    if (const auto files = names(item::file); !files.empty())
        removed += block(removal_string(12, language), files);
    if (const auto folders = names(item::folder); !folders.empty())
        removed += block(removal_string(13, language), folders);
    std::vector<std::string> settings;
    if (count(item::install_location) > 0)
        settings.push_back(format_text(removal_string(15, language), title));
    if (count(item::language) > 0)
        settings.push_back(removal_string(16, language));
    if (count(item::uninstall_record) > 0)
        settings.push_back(removal_string(17, language));
    if (!settings.empty())
        removed += "\n  " + (removal_string(14, language) + joined(settings));

    std::string kept;
    for (const removal_report::kept& k : report.kept_items) {
        switch (k.why) {
        case reason::user_settings: kept += "\n  " + format_text(removal_string(18, language), title); break;
        case reason::plugin_needs: kept += "\n  " + format_text(removal_string(19, language), title, k.name.c_str()); break;
        case reason::folder_in_use: kept += "\n  " + format_text(removal_string(20, language), k.name.c_str()); break;
        case reason::cannot_remove: kept += "\n  " + k.name + ": " + k.detail; break;
        }
    }

    std::string text = format_text(removal_string(3, language), title);
    if (!removed.empty())
        text += std::string("\n\n") + removal_string(4, language) + removed;
    if (!kept.empty())
        text += std::string("\n\n") + removal_string(5, language) + kept;
    return text;
}

int program_removal_run(const std::string& language, setup_ui& ui)
{
    if (!ui.message_box(format_text(removal_string(1, language), title), title, box_icon::question, box_owner::none))
        return 0;
    removal_report report;
    if (!remove_program(&report)) {
        ui.message_box(format_text(removal_string(2, language), title), title, box_icon::information, box_owner::none);
        return 1;
    }
    ui.message_box(removal_report_text(report, language), format_text(removal_string(6, language), title),
                   box_icon::information, box_owner::none);
    return 0;
}

}  // namespace setup
