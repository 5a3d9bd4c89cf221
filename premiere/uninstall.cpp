// The uninstall export: removes the plug-in's files from its folder and its registry keys and
// tells the user. The system lets a loaded library's file be deleted, so every file goes at
// once, the plug-in's own included; nothing waits for a restart.
#include <cstdio>

#include "platform/file.h"
#include "platform/registry.h"
#include "premiere/entry.h"
#include "premiere/message_box.h"
#include "premiere/plugin.h"
#include "premiere/plugin_registry.h"
#include "premiere/strings.h"
#include "setup/keys.h"

namespace prem {

namespace {

constexpr const char* plugin_files[] = {"license.txt", "tampremt.hlp", "tampremt.gid", "tampremt.pdf", "tampremt.prm"};

}  // namespace

void uninstall_plugin(host_window owner)
{
    char folder[plugin_path_size] = {};
    if (read_install_path(folder, sizeof folder) != 0) {
        for (const char* name : plugin_files) {
            char path[plugin_path_size + 16];
            std::snprintf(path, sizeof path, "%s/%s", folder, name);
            plat::file_delete(path);
        }
    }
    plat::reg_delete_key(plat::hkey_local_machine, setup::plugin_uninstall_entry);
    char profile[128];
    std::snprintf(profile, sizeof profile, "%s\\profile", plugin_key);
    plat::reg_delete_key(plat::hkey_current_user, profile);
    plat::reg_delete_key(plat::hkey_current_user, plugin_key);

    const host_window saved = plugin.host_main_window;
    plugin.host_main_window = owner;
    plugin_message_box_captioned(plugin_string(string_uninstall_done), "Tamvista uninstall", box_icon::information, true);
    plugin.host_main_window = saved;
}

}  // namespace prem
