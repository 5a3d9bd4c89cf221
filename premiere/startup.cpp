// Start-up and shutdown of the plug-in, and the process-wide state they make.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/tam.h"
#include "imaging/cpu.h"
#include "media/file_writer.h"
#include "media/log.h"
#include "platform/cpu.h"
#include "platform/thread.h"
#include "premiere/frame_pump.h"
#include "premiere/message_box.h"
#include "premiere/plugin.h"
#include "premiere/plugin_registry.h"
#include "premiere/strings.h"

namespace prem {

plugin_state plugin;
compile_settings working_settings;

namespace {

// "%Y/%m/%d %H:%M:%S" of a moment in local time, inside `format`.
void format_time(char (&out)[message_buffer_size], const char* format, std::time_t moment)
{
    std::tm local{};
    localtime_r(&moment, &local);
    if (std::strftime(out, sizeof out, format, &local) == 0)
        out[0] = '\0';
}

void log_banner(const char* format, std::time_t moment)
{
    char banner[message_buffer_size];
    format_time(banner, format, moment);
    if (plugin.log_file)
        media::log_line(banner);
}

void copy_text(char* dst, size_t size, const char* src)
{
    std::snprintf(dst, size, "%s", src);
}

// The steps of start-up; false when it failed (its message shown).
bool run_startup()
{
    const std::time_t now = std::time(nullptr);

    if (!plugin.stop_event.load())
        plugin.stop_event.store(plat::event_create(true, false));

    // The overlapped writer wherever the system's thread services allow it; no device exists
    // yet, so the table may change.
    if (!plugin.devices_created)
        media::fexp_select(plat::cpu_query().nt_family);

    copy_text(plugin.plugin_title, sizeof plugin.plugin_title, plugin_string(string_title));
    build_help_path(plugin.help_path, sizeof plugin.help_path);

    // A start-up that runs again after a failure keeps the log file it opened.
    if (!plugin.log_file) {
        plugin.log_file = open_log_file();
        if (plugin.log_file)
            media::log_stream.store(plugin.log_file);
    }
    log_banner("***** Tamvista started at %Y/%m/%d %H:%M:%S *****", now);

    set_plugin_language(english_requested() ? ui_language::english : system_language());
    std::printf("SDK version %s (built at %s %s)\n", "2.70 Tamvista", "Sep  5 2006", "17:45:52");
    std::fflush(stdout);

    select_plugin_primitives();
    load_extension_settings();
    // A failure is on the debugger output; an export then refuses to run.
    rings_alloc();
    compile_settings_default(&working_settings);

    tam_errbuf message;
    if (!plugin.engine_created) {
        char* errbuf = message.start("tam_create() failed: ");
        if (tam_create(errbuf, read_cpu_setting(), 1, 0, 0) != 0) {
            plugin_message_box(message.text, box_icon::warning);
            return false;
        }
        plugin.engine_created = true;
        media::log_printf("tam created.\n");
    }

    if (!plugin.devices_created) {
        if (media::fexp_devices_create() != 0) {
            media::fexp_devices_destroy();
            plugin_message_box("fexp_thr_create() failed.", box_icon::warning);
            return false;
        }
        plugin.devices_created = true;
    }
    return true;
}

void fill_compile_info(const host_interface* host, compile_info* info)
{
    info->file_type = fourcc("TAMV");
    info->class_id = fourcc("TAM2");
    constexpr int32_t capability[7] = {1, 1, 1, 0, 0, 1, 0};
    std::memcpy(info->capability, capability, sizeof capability);
    copy_text(info->name, sizeof info->name, "Lumenar MPEG");
    info->plugin_interface_version = host && host->version >= 4 ? 4 : 3;
}

}  // namespace

int32_t compile_startup(const host_interface* host, compile_info* info)
{
    if (!plugin.started) {
        if (!run_startup())
            return compile_ok;
        plugin.started = true;
    }
    fill_compile_info(host, info);
    return compile_ok;
}

int32_t compile_shutdown()
{
    if (plugin.shut_down)
        return compile_ok;
    const std::time_t now = std::time(nullptr);

    if (plat::event* stop = plugin.stop_event.exchange(nullptr))
        plat::event_destroy(stop);
    if (plugin.devices_created) {
        media::fexp_devices_destroy();
        plugin.devices_created = false;
    }
    if (plugin.engine_created) {
        tam_errbuf message;
        char* errbuf = message.start("tam_terminate() failed: ");
        if (tam_terminate(errbuf) != 0)
            plugin_message_box(message.text, box_icon::warning);
        plugin.engine_created = false;
    }
    rings_free();

    log_banner("***** Tamvista shutting down at %Y/%m/%d %H:%M:%S *****", now);
    if (std::FILE* file = plugin.log_file) {
        media::log_stream.store(nullptr);
        plugin.log_file = nullptr;
        // A writer on another thread that took the stream just before has time to finish.
        plat::sleep_ms(10);
        std::fclose(file);
    }
    plugin.shut_down = true;
    return compile_ok;
}

void select_plugin_primitives()
{
    const img::prim_kernel_set set = img::choose_kernel_set();
    const sample_ops ops = sample_ops_for(set);
    plugin.prims.fill_pixel32 = img::buffer_ops_for(set).fill_pixel32;
    plugin.prims.convert_f32_s16 = ops.convert_f32_s16;
    plugin.prims.interleave_s16 = ops.interleave_s16;
}

}  // namespace prem
