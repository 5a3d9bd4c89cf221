// The plug-in's shared library carries its dialogs: the settings selector shows them from the
// moment the library is loaded. (Programs that link the plug-in's libraries, as its tests do,
// install them themselves.)
#include "premiere/ui/perf_dialog.h"
#include "premiere/ui/plugin_dialogs.h"

namespace prem {

namespace {

const bool dialogs_installed = (install_settings_dialog(), install_perf_dialog(), install_message_pump(), true);

}  // namespace

}  // namespace prem
