#include "setup/program_remover.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/registry.h"
#include "setup/keys.h"
#include "setup/strings.h"

namespace setup {

namespace {

const char* const title = "Tamvista";
const char* const uninstall_parents[] = {
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "Software\\Microsoft\\Windows\\CurrentVersion",
    "Software\\Microsoft\\Windows", "Software\\Microsoft", "Software",
};
const char* const product_parents[] = {"SOFTWARE\\Orvell", "SOFTWARE"};

const char* hive_name(plat::reg_key root)
{
    return root == plat::hkey_local_machine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\";
}

// A text value of any length; empty when it cannot be read.
std::string read_text(plat::reg_key root, const char* key, const char* name)
{
    plat::reg_key k;
    if (plat::reg_open_key(root, key, plat::key_query_value, &k) != 0)
        return {};
    uint32_t size = 0;
    std::string text;
    if (plat::reg_query_value(k, name, nullptr, nullptr, &size) == 0 && size > 0) {
        std::vector<char> buffer(size + 1, '\0');
        if (plat::reg_query_value(k, name, nullptr, buffer.data(), &size) == 0)
            text = buffer.data();
    }
    plat::reg_close_key(k);
    return text;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty())
            lines.push_back(line);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return lines;
}

bool key_exists(plat::reg_key root, const char* key)
{
    plat::reg_key k;
    if (plat::reg_open_key(root, key, plat::key_query_value, &k) != 0)
        return false;
    plat::reg_close_key(k);
    return true;
}

// True for a key that holds neither values nor subkeys.
bool key_empty(plat::reg_key root, const char* key)
{
    plat::reg_key k;
    if (plat::reg_open_key(root, key, plat::key_query_value, &k) != 0)
        return false;
    uint32_t subkeys = 1, values = 1;
    const bool empty = plat::reg_query_info_key(k, &subkeys, &values) == 0 && subkeys == 0 && values == 0;
    plat::reg_close_key(k);
    return empty;
}

class remover {
public:
    explicit remover(removal_report* report) : r_(*report) {}

    void file(const std::string& path)
    {
        if (::unlink(path.c_str()) == 0)
            r_.removed.push_back(path);
        else if (errno != ENOENT)
            r_.kept.push_back(path + ": " + plat::error_description(errno));
    }

    // Removes an empty folder; true when it went.
    bool folder(const std::string& path)
    {
        if (::rmdir(path.c_str()) != 0)
            return false;
        r_.removed.push_back(path + "/");
        return true;
    }

    void key(plat::reg_key root, const char* key)
    {
        if (plat::reg_delete_key(root, key) == 0)
            r_.removed.push_back(hive_name(root) + std::string(key));
    }

    void empty_key(plat::reg_key root, const char* key)
    {
        if (key_empty(root, key))
            this->key(root, key);
    }

    void value(plat::reg_key root, const char* key, const char* name)
    {
        plat::reg_key k;
        if (plat::reg_open_key(root, key, plat::key_set_value, &k) != 0)
            return;
        if (plat::reg_delete_value(k, name) == 0)
            r_.removed.push_back(hive_name(root) + std::string(key) + " \"" + name + "\"");
        plat::reg_close_key(k);
    }

    void keep(const std::string& what) { r_.kept.push_back(what); }

private:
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
    }
    return "";
}

}  // namespace

bool remove_program(removal_report* report)
{
    using namespace plat;
    const auto hklm = hkey_local_machine, hkcu = hkey_current_user;
    std::string install = read_text(hklm, product_key, "InstallPath");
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

    // The files setup copied for the program.
    for (const char* name : program_files)
        rm.file(install + name);

    // Menu and desktop entries, icons, and the folders made for them (deepest first).
    const std::vector<std::string> files = lines_of(read_text(hklm, product_uninstall_entry, installed_files_value));
    for (const std::string& path : files)
        if (path[0] == '/')
            rm.file(path);
    const std::vector<std::string> folders = lines_of(read_text(hklm, product_uninstall_entry, created_folders_value));
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if ((*it)[0] == '/')
            rm.folder(*it);

    rm.key(hklm, product_uninstall_entry);
    for (const char* parent : uninstall_parents)
        rm.empty_key(hklm, parent);

    if (key_exists(hklm, plugin_key)) {
        // The plug-in's uninstaller finds the install folder by these values.
        rm.keep(std::string(hive_name(hklm)) + product_key + " \"InstallPath\", \"DirDepth\" (" + install +
                "): the plug-in is still installed");
    } else {
        rm.value(hklm, product_key, "InstallPath");
        rm.value(hklm, product_key, "DirDepth");
        rm.empty_key(hklm, product_key);
        for (const char* parent : product_parents)
            rm.empty_key(hklm, parent);
        // The levels setup made, from the install folder up, as far as they are empty.
        std::string path = install + "remover.exe";
        for (uint32_t level = 0; level < depth; ++level) {
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos || slash == 0)
                break;
            path.resize(slash);
            if (!rm.folder(path)) {
                rm.keep(path + "/: it holds files that setup did not install");
                break;
            }
        }
    }

    // The language setup chose; the program's own settings in the same key are the user's.
    rm.value(hkcu, product_key, "lang");
    if (key_exists(hkcu, product_key) && !key_empty(hkcu, product_key))
        rm.keep(std::string(hive_name(hkcu)) + product_key + ": the program's settings");
    rm.empty_key(hkcu, product_key);
    for (const char* parent : product_parents)
        rm.empty_key(hkcu, parent);
    return true;
}

std::string removal_report_text(const removal_report& report, const std::string& language)
{
    std::string text = format_text(removal_string(3, language), title);
    if (!report.removed.empty()) {
        text += std::string("\n\n") + removal_string(4, language);
        for (const std::string& line : report.removed)
            text += "\n  " + line;
    }
    if (!report.kept.empty()) {
        text += std::string("\n\n") + removal_string(5, language);
        for (const std::string& line : report.kept)
            text += "\n  " + line;
    }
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
