// The plug-in's entry point: every call asks the host for its main window, then runs the
// selector.
#include "premiere/entry.h"

#include <cstdio>
#include <mutex>

#include "media/log.h"
#include "premiere/message_box.h"
#include "premiere/plugin.h"
#include "premiere/strings.h"

namespace prem {

namespace {

// Warnings of the shared log helpers come as the plug-in's boxes.
int warning_box(const char* text, const char*)
{
    plugin_message_box(text, box_icon::warning);
    return 0;
}

// What the library sets up once before its first call: it logs nowhere until the log file is
// open, and its warnings are its own boxes under its title.
void attach()
{
    media::log_stream.store(nullptr);
    std::snprintf(plugin.plugin_title, sizeof plugin.plugin_title, "%s", plugin_string(string_title));
    media::app_title.store(plugin.plugin_title);
    media::log_warning_box.store(warning_box);
}

std::once_flag attached;

// The exports need what start-up made: a plug-in that did not start (or has shut down) says
// so and fails the export.
bool ready_to_export()
{
    if (plugin.started && !plugin.shut_down)
        return true;
    plugin_message_box(plugin_string(string_not_started), box_icon::error, true);
    return false;
}

int32_t dispatch(int32_t selector, host_interface* host, void* param1, intptr_t param2)
{
    switch (selector) {
    case selector_startup:
        return compile_startup(host, static_cast<compile_info*>(param1));
    case selector_shutdown:
        return compile_shutdown();
    case selector_video_format:
        return describe_video_format(static_cast<video_format_info*>(param1), param2);
    case selector_audio_format:
        return describe_audio_format(host, static_cast<audio_format_info*>(param1), param2, false);
    case selector_audio_format_float:
        return describe_audio_format(host, static_cast<audio_format_info*>(param1), param2, true);
    case selector_settings_dialog:
        return compile_settings_dialog(host, static_cast<settings_holder*>(param1));
    case selector_compile:
        if (!ready_to_export())
            return compile_failed;
        plugin.run_mode = run_mode_callbacks;
        return compile_run(host, static_cast<const compile_record*>(param1));
    case selector_compile_suites:
        if (!ready_to_export())
            return compile_failed;
        plugin.run_mode = run_mode_suites;
        return compile_run_suites(host, static_cast<const compile_record_suites*>(param1));
    default:
        return compile_unsupported;
    }
}

bool needs_record(int32_t selector)
{
    switch (selector) {
    case selector_startup:
    case selector_video_format:
    case selector_audio_format:
    case selector_audio_format_float:
    case selector_settings_dialog:
    case selector_compile:
    case selector_compile_suites:
        return true;
    default:
        return false;
    }
}

}  // namespace

}  // namespace prem

extern "C" __attribute__((visibility("default"))) int32_t xCompileEntry(int32_t selector, prem::host_interface* host,
                                                                       void* param1, intptr_t param2)
{
    using namespace prem;
    std::call_once(attached, attach);

    plugin.host_main_window = host_main_window(host);
    if (needs_record(selector) && !param1)
        return compile_failed;
    return dispatch(selector, host, param1, param2);
}

extern "C" __attribute__((visibility("default"))) void uninstall_16(prem::host_window owner, intptr_t, intptr_t,
                                                                   int32_t)
{
    std::call_once(prem::attached, prem::attach);
    prem::uninstall_plugin(owner);
}
