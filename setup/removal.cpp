#include "setup/removal.h"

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

void remove_empty_stores()
{
    plat::reg_remove_empty_store(plat::hkey_current_user);
    plat::reg_remove_empty_store(plat::hkey_local_machine);
}

}  // namespace setup
