// The settings selector (selector 5): the host-held record is accepted or replaced, the dialog
// edits the working copy, and OK gives it back to the host.
#include <atomic>
#include <cstring>

#include "premiere/message_box.h"
#include "premiere/plugin.h"
#include "premiere/settings_dialog.h"
#include "premiere/strings.h"

namespace prem {

namespace {

std::atomic<settings_dialog_routine> dialog_routine{nullptr};

// A new record with the defaults in place of the holder's; false when the host has no memory.
bool replace_record(const host_interface* host, settings_holder* holder)
{
    auto* fresh = static_cast<compile_settings*>(host_allocate(host, sizeof(compile_settings)));
    if (!fresh)
        return false;
    compile_settings_default(fresh);
    if (holder->settings)
        host_free(host, holder->settings);
    holder->settings = fresh;
    return true;
}

int32_t run_dialog(const host_interface* host, settings_holder* holder)
{
    if (!holder->settings) {
        if (!replace_record(host, holder))
            return compile_failed;
    } else if (holder->settings->version_tag != compile_settings_tag) {
        plugin_message_box(plugin_string(string_invalid_settings), box_icon::warning);
        if (!replace_record(host, holder))
            return compile_failed;
    }
    compile_settings* record = holder->settings;
    compile_settings_accept(record, &working_settings);

    const settings_dialog_routine dialog = dialog_routine.load(std::memory_order_acquire);
    const int result = dialog ? dialog(plugin.host_main_window, record) : dialog_unavailable;
    if (result == dialog_unavailable)
        compile_settings_accept(record, &working_settings);
    else if (result == dialog_ok)
        std::memcpy(record, &working_settings, sizeof *record);
    return compile_ok;
}

}  // namespace

void set_settings_dialog_routine(settings_dialog_routine routine)
{
    dialog_routine.store(routine, std::memory_order_release);
}

int32_t compile_settings_dialog(const host_interface* host, settings_holder* holder)
{
    // The dialog is modal on this thread; a second request while it is open is answered at once.
    if (plugin.dialog_open)
        return compile_ok;
    plugin.dialog_open = true;
    const int32_t result = run_dialog(host, holder);
    plugin.dialog_open = false;
    return result;
}

}  // namespace prem
