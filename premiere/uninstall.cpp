// The uninstall export. Removing the plug-in is not in this version: the routine says so.
#include "premiere/entry.h"
#include "premiere/message_box.h"
#include "premiere/strings.h"

namespace prem {

void uninstall_plugin(host_window)
{
    plugin_message_box(plugin_string(string_uninstall_unavailable), box_icon::information, true);
}

}  // namespace prem
