#include "setup/removal.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <vector>

#include "setup/keys.h"

namespace setup {

std::string read_whole_text(plat::reg_key root, const char* key, const char* name)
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

std::vector<std::string> recorded_paths(const char* value)
{
    const std::string text = read_whole_text(plat::hkey_local_machine, product_uninstall_entry, value);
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

bool key_exists(plat::reg_key root, const std::string& key)
{
    plat::reg_key k;
    if (plat::reg_open_key(root, key.c_str(), plat::key_query_value, &k) != 0)
        return false;
    plat::reg_close_key(k);
    return true;
}

bool key_empty(plat::reg_key root, const std::string& key)
{
    plat::reg_key k;
    if (plat::reg_open_key(root, key.c_str(), plat::key_query_value, &k) != 0)
        return false;
    uint32_t subkeys = 1, values = 1;
    const bool empty = plat::reg_query_info_key(k, &subkeys, &values) == 0 && subkeys == 0 && values == 0;
    plat::reg_close_key(k);
    return empty;
}

void remove_folder_levels(std::string path, uint32_t levels, const std::function<bool(const std::string&)>& remove)
{
    if (path.empty() || path[0] != '/')
        return;
    for (uint32_t level = 0; level < levels; ++level) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return;
        path.resize(slash);
        if (!remove(path))
            return;
    }
}

void delete_empty_keys(plat::reg_key root, const std::string& key)
{
    for (std::string k = key; !k.empty();) {
        if (key_exists(root, k) && (!key_empty(root, k) || plat::reg_delete_key(root, k.c_str()) != 0))
            return;
        const size_t cut = k.rfind('\\');
        k.resize(cut == std::string::npos ? 0 : cut);
    }
}

std::string staged_name(const std::string& name, long process, int n)
{
    return "." + name + "." + std::to_string(process) + "-" + std::to_string(n);
}

namespace {

// The process of a hidden name made by staged_name for one of `names`; 0 for any other name.
long staged_by(const std::string& entry, const std::vector<std::string>& names)
{
    const auto digits = [](const std::string& text, size_t from, size_t to) {
        if (from >= to || to - from > 9)
            return false;
        for (size_t i = from; i < to; ++i)
            if (text[i] < '0' || text[i] > '9')
                return false;
        return true;
    };
    for (const std::string& name : names) {
        const size_t at = name.size() + 2;  // after "." name "."
        if (entry.size() <= at || entry[0] != '.' || entry.compare(1, name.size(), name) != 0 || entry[at - 1] != '.')
            continue;
        const size_t dash = entry.find('-', at);
        if (dash == std::string::npos || !digits(entry, at, dash) || !digits(entry, dash + 1, entry.size()))
            continue;
        return std::stol(entry.substr(at, dash - at));
    }
    return 0;
}

// Whether a process of that number runs (one of another user's counts, and so does this one).
bool process_runs(long process)
{
    return process == static_cast<long>(::getpid()) || ::kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM;
}

}  // namespace

int remove_setup_leftovers(const std::string& folder, const std::vector<std::string>& names)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    std::vector<std::string> leftovers;
    while (const dirent* e = ::readdir(dir)) {
        const long process = staged_by(e->d_name, names);
        if (process > 0 && !process_runs(process))
            leftovers.push_back(e->d_name);
    }
    ::closedir(dir);
    std::string base = folder;
    if (!base.empty() && base.back() != '/')
        base += '/';
    int removed = 0;
    for (const std::string& name : leftovers) {
        // Files only (a staged file, or what a swap left under its name), never a folder.
        struct stat st;
        const std::string path = base + name;
        if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

int remove_setup_leftovers(const std::string& folder)
{
    return remove_setup_leftovers(folder, std::vector<std::string>(std::begin(setup_file_names), std::end(setup_file_names)));
}

void remove_empty_stores()
{
    plat::reg_remove_empty_store(plat::hkey_current_user);
    plat::reg_remove_empty_store(plat::hkey_local_machine);
}

}  // namespace setup
