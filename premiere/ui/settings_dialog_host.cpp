// The settings selector's dialog as the plug-in shows it inside a host: on the host's Qt
// application, or on one the plug-in makes when the host has none.
#include <QApplication>
#include <QEvent>

#include <cstdlib>

#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "premiere/plugin.h"
#include "premiere/plugin_registry.h"
#include "premiere/settings_dialog.h"
#include "premiere/strings.h"
#include "premiere/ui/plugin_dialogs.h"

namespace prem {

namespace {

// Qt keeps the arguments it is given for the application's whole life.
int application_argc = 1;
char application_name[] = "tamprem";
char* application_argv[] = {application_name, nullptr};

// Whether the plug-in made the application: nobody else's event loop then runs, so the plug-in
// deletes what its dialogs leave to the loop.
bool own_application = false;

// The application the plug-in made outlives the library when the host unloads it: what of
// the library's code it holds goes before the code does (a host that loaded the plug-in again
// crashed in the first window it showed).
struct application_left {
    ~application_left()
    {
        if (own_application)
            ui::leave_application();
    }
} leave_on_unload;

// Whether Qt can be started here: without a platform named and without a display, starting it
// would end the host's process.
bool screen_available()
{
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// The widgets' application: the host's, or a new one; null when no window can be shown.
QApplication* widgets_application()
{
    if (QCoreApplication* existing = QCoreApplication::instance())
        return qobject_cast<QApplication*>(existing);  // a host without widgets has a core one
    if (!screen_available())
        return nullptr;
    ui::start(application_argc, application_argv);
    own_application = true;
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

ui_language dialog_language()
{
    if (plugin.started)
        return plugin_language();
    return english_requested() ? ui_language::english : system_language();
}

}  // namespace

int show_settings_dialog(host_window, const compile_settings* host_record)
{
    if (!widgets_application())
        return dialog_unavailable;
    add_plugin_resources();
    ui::set_language(dialog_language() == ui_language::japanese ? ui::language::japanese : ui::language::english);
    // Before start-up the output-file extensions are not loaded yet, and the help file's folder
    // not read: the dialogs would give paths without extensions and save empty ones.
    if (!plugin.started)
        load_extension_settings();
    if (plugin.help_path[0] != '\0') {
        ui::set_help_file(plugin.help_path);
    } else {
        char beside[sizeof plugin.help_path];
        help_path_beside_plugin(beside, sizeof beside);
        ui::set_help_file(beside);
    }

    const int result = static_cast<int>(run_encoder_setting_dialog(nullptr, host_record, &working_settings));
    if (own_application)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}

void install_settings_dialog()
{
    set_settings_dialog_routine(show_settings_dialog);
}

}  // namespace prem
