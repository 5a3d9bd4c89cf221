#include "setup/remover.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/registry.h"
#include "setup/keys.h"
#include "setup/removal.h"
#include "setup/strings.h"

extern char** environ;

namespace setup {

namespace {

const char* const title = "Tamvista";
const char* const copy_prefix = "tam";
const char* const copy_suffix = ".tmp";

const char* remover_string(int id, const std::string& language)
{
    const bool jp = language == "jp";
    switch (id) {
    case 1:
        return jp ? "%s for Adobe Premiere をアンインストールします。よろしいですか。"
                  : "Are you sure you want to uninstall %s for Adobe Premiere ?";
    case 2:
        return jp ? "プログラムは正常に削除されました。" : "The program is successfully removed.";
    }
    return "";
}

// Copies one open file into another; false on any failure.
bool copy_file(int from, int to)
{
    std::vector<char> buffer(size_t(1) << 16);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

// A text value, read into a buffer of `path_buffer_size` bytes; false when it cannot be read.
bool query_text(plat::reg_key key, const char* name, std::string* value)
{
    char buffer[path_buffer_size] = {};
    uint32_t size = sizeof buffer;
    if (plat::reg_query_value(key, name, nullptr, buffer, &size) != 0)
        return false;
    buffer[sizeof buffer - 1] = 0;
    *value = buffer;
    return true;
}

// True when `path` names a file at or below `folder` once both are resolved (links, "..").
bool inside_folder(const std::string& path, const std::string& folder)
{
    if (path.empty() || path[0] != '/' || folder.empty() || folder[0] != '/')
        return false;
    std::error_code ec;
    namespace fs = std::filesystem;
    // The file itself may be a link: the link is what is deleted, so its own folder counts.
    const fs::path file(path);
    const fs::path parent = fs::weakly_canonical(file.parent_path(), ec);
    if (ec)
        return false;
    const fs::path base = fs::weakly_canonical(fs::path(folder), ec);
    if (ec || file.filename().empty() || file.filename() == "." || file.filename() == "..")
        return false;
    const std::string p = parent.string() + "/";
    std::string b = base.string();
    if (b.empty() || b.back() != '/')
        b += '/';
    return p.compare(0, b.size(), b) == 0;
}

}  // namespace

bool is_removal_run(int argc, const char* const* argv)
{
    return argc == 2 && std::strcmp(argv[1], "-doit") == 0;
}

std::string temporary_folder()
{
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir && dir[0] == '/' ? dir : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

bool is_temporary_copy(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::string folder = path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    const size_t prefix = std::strlen(copy_prefix), suffix = std::strlen(copy_suffix);
    return folder == temporary_folder() && name.size() > prefix + suffix && name.compare(0, prefix, copy_prefix) == 0 &&
           name.compare(name.size() - suffix, suffix, copy_suffix) == 0;
}

int start_removal_copy(const std::string& own_path, setup_ui& ui, int* started)
{
    std::string copy = temporary_folder() + copy_prefix + "XXXXXX" + copy_suffix;
    const int to = ::mkstemps(copy.data(), static_cast<int>(std::strlen(copy_suffix)));
    const int from = ::open(own_path.c_str(), O_RDONLY | O_CLOEXEC);
    bool copied = to >= 0 && from >= 0 && copy_file(from, to) && ::fchmod(to, 0700) == 0;
    if (from >= 0)
        ::close(from);
    if (to >= 0 && ::close(to) != 0)
        copied = false;
    if (!copied) {
        if (to >= 0)
            ::unlink(copy.c_str());
        ui.message_box("Cannot run uninstaller !!", title, box_icon::error, box_owner::none);
        return -1;
    }

    // The copy's arguments go as they are: no command line is split, whatever the folder's name.
    char doit[] = "-doit";
    char* const argv[] = {copy.data(), doit, nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv, environ) != 0) {
        ::unlink(copy.c_str());  // nothing will run it
        return 0;
    }
    if (started)
        *started = pid;
    return 0;
}

int removal_run(const std::string& own_path, const std::string& language, setup_ui& ui)
{
    // The running program keeps its file open; the name can go at once.
    if (is_temporary_copy(own_path))
        ::unlink(own_path.c_str());
    const std::string question = format_text(remover_string(1, language), title);
    if (ui.message_box(question, title, box_icon::question, box_owner::none))
        remove_plugin(language, ui);
    return 0;
}

void remove_plugin(const std::string& language, setup_ui& ui)
{
    using namespace plat;
    const auto hklm = hkey_local_machine;
    reg_key key;
    if (reg_open_key(hklm, plugin_key, key_query_value, &key) != 0)
        return;
    std::string plugin_folder;
    uint32_t plugin_depth = 0;
    if (query_text(key, "InstallPath", &plugin_folder)) {
        for (const char* name : {"tampremt.prm", "tampremt.hlp", "tampremt.gid"})
            ::unlink((plugin_folder + name).c_str());
        // And what a setup that was killed left beside them, which would keep the folder.
        remove_setup_leftovers(plugin_folder);
        // The levels of the plug-in folder that setup made for it.
        reg_query_dword(key, "DirDepth", &plugin_depth);
    }
    reg_close_key(key);
    // The program's install folder and the levels setup made for it, once its files went.
    std::string program_path;
    uint32_t program_depth = 0;
    bool have_program_depth = false;

    if (reg_open_key(hklm, product_key, key_query_value, &key) == 0) {
        std::string path;
        if (query_text(key, "InstallPath", &path)) {
            // The plug-in's guide, which the cabinet's language folder puts beside the
            // programs, goes with it; left behind it would keep every folder level.
            ::unlink((path + "tampremt.pdf").c_str());
            remove_setup_leftovers(path);
            path += "remover2.exe";
            ::unlink(path.c_str());
            have_program_depth = reg_query_dword(key, "DirDepth", &program_depth) == 0;
            program_path = path;
            reg_close_key(key);
        } else {
            reg_close_key(key);
        }
    }

    // "resource" is the user's to write: it may name only a file of the plug-in's folder.
    if (reg_open_key(hkey_current_user, plugin_key, key_query_value, &key) == 0) {
        std::string resource;
        const bool read = query_text(key, "resource", &resource);
        reg_close_key(key);
        if (read && !resource.empty() && inside_folder(resource, plugin_folder))
            ::unlink(resource.c_str());
    }

    reg_delete_key(hklm, plugin_key);
    reg_delete_key(hklm, plugin_uninstall_entry);
    reg_delete_key(hkey_current_user, plugin_key);

    // The program's uninstaller leaves the install folder's values to this one while the
    // plug-in is installed; once the program is gone as well, nothing reads them.
    if (!key_exists(hklm, product_uninstall_entry) && reg_open_key(hklm, product_key, key_set_value, &key) == 0) {
        reg_delete_value(key, "InstallPath");
        reg_delete_value(key, "DirDepth");
        reg_close_key(key);
    }
    // The keys that were only the place of the deleted ones, and the stores that hold nothing
    // any more.
    for (const auto& [root, deleted] : {std::pair{hklm, product_key}, std::pair{hklm, plugin_key},
                                        std::pair{hklm, plugin_uninstall_entry},
                                        std::pair{hkey_current_user, plugin_key}})
        delete_empty_keys(root, deleted);
    remove_empty_stores();
    // Last, the folder levels setup made, the plug-in's, then the program's: one of them may
    // hold the stores' folders until they went. The first cut takes the uninstaller's name
    // away, so the install folder itself goes first, then its parents; a folder that still
    // holds files ends the walk.
    const auto remove_folder = [](const std::string& folder) { return ::rmdir(folder.c_str()) == 0; };
    remove_folder_levels(plugin_folder, plugin_depth, remove_folder);
    if (have_program_depth)
        remove_folder_levels(program_path, program_depth, remove_folder);

    ui.message_box(remover_string(2, language), "Tamvista for Adobe Premiere uninstall", box_icon::information,
                   box_owner::none);
}

}  // namespace setup
