// What the plug-in's shared library exports; nothing else of it is visible outside.
// - xCompileEntry: the host's one entry point (premiere/host_interface.h).
// - plugin_property_list: the property list through which the host recognises the module.
// - uninstall_16: removes the plug-in from the machine, for outside callers; the owner window
//   first, three further arguments ignored.
#pragma once
#include <cstdint>

#include "premiere/host_interface.h"

extern "C" {

int32_t xCompileEntry(int32_t selector, prem::host_interface* host, void* param1, intptr_t param2);

extern const prem::property_list_resource plugin_property_list;

void uninstall_16(prem::host_window owner, intptr_t unused1, intptr_t unused2, int32_t unused3);

}

namespace prem {

inline constexpr char uninstall_symbol[] = "uninstall_16";

// Removes the plug-in's files and registry keys and tells the user.
void uninstall_plugin(host_window owner);

}  // namespace prem
