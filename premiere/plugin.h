// What lives for the whole time the plug-in is loaded: the process-wide state (one host, one
// engine and one export at a time per process), start-up and shutdown, the answers to each
// selector of the entry point, and the small functions the export run uses.
//
// Every selector runs on the host's user-interface thread, so the state needs no lock; the
// engine's threads reach only what the host hooks read (the stop event, the audio routines and
// the working settings' sample rate), each set before a pass starts.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "imaging/prims.h"
#include "platform/event.h"
#include "premiere/compile_settings.h"
#include "premiere/host_interface.h"
#include "premiere/sample_prims.h"

namespace prem {

constexpr size_t plugin_title_size = 32;
constexpr size_t plugin_path_size = 260;
constexpr size_t message_buffer_size = 8192;

// Which export selector is running.
constexpr int32_t run_mode_callbacks = 6;  // selector 8
constexpr int32_t run_mode_suites = 7;     // selector 13

// The routines behind the engine's audio hooks, chosen before each export: `count` samples per
// channel. 0 on success.
using audio_stereo_routine = int32_t (*)(int32_t count, int16_t* left, int16_t* right);
using audio_mono_routine = int32_t (*)(int32_t count, int16_t* samples);

// The three primitives the plug-in uses, of the kernel set chosen for the processor.
struct plugin_primitive_slots {
    img::fill_pixel32_fn fill_pixel32;
    convert_f32_s16_fn convert_f32_s16;
    interleave_s16_fn interleave_s16;
};

struct plugin_state {
    host_window host_main_window = nullptr;  // asked from the host at every call
    char plugin_title[plugin_title_size] = {};
    char help_path[plugin_path_size] = {};
    std::atomic<plat::event*> stop_event{nullptr};  // manual reset; set when a pass ends

    // What start-up has made; shutdown frees exactly these, and a start-up that failed part
    // way reuses them when it runs again.
    bool engine_created = false;
    bool devices_created = false;
    std::FILE* log_file = nullptr;

    bool started = false;    // start-up has succeeded
    bool shut_down = false;  // shutdown has run
    bool dialog_open = false;

    int32_t run_mode = 0;
    std::atomic<audio_stereo_routine> audio_stereo_callback{nullptr};
    std::atomic<audio_mono_routine> audio_mono_callback{nullptr};
    plugin_primitive_slots prims{};
};

extern plugin_state plugin;

// The copy of the settings that the dialogs edit and that each export fills from the host's
// record.
extern compile_settings working_settings;

// ---- Selectors ---------------------------------------------------------------------------------

// Selector 0: start-up (until it has once succeeded), then compile_info. A failed start-up shows
// its message, leaves compile_info alone and still answers compile_ok.
int32_t compile_startup(const host_interface* host, compile_info* info);
// Selector 1: once; later calls do nothing.
int32_t compile_shutdown();
// Selectors 2, 3 and 12: compile_no_more_formats for any index but 0, with nothing written.
int32_t describe_video_format(video_format_info* info, intptr_t index);
int32_t describe_audio_format(const host_interface* host, audio_format_info* info, intptr_t index, bool float_rates);
// Selector 5.
int32_t compile_settings_dialog(const host_interface* host, settings_holder* holder);
// Selectors 8 and 13, after start-up has succeeded.
int32_t compile_run(const host_interface* host, const compile_record* record);
int32_t compile_run_suites(const host_interface* host, const compile_record_suites* record);

// ---- Start-up pieces ----------------------------------------------------------------------------

// Stores the chosen kernel set's fill_pixel32, convert_f32_s16 and interleave_s16 in
// plugin.prims; the plug-in uses no other primitive.
void select_plugin_primitives();

// ---- Small functions of the export run --------------------------------------------------------

// The frame-rate index (1 to 8) of numerator / denominator, or 0 for any other rate.
int32_t frame_rate_code(int32_t numerator, int32_t denominator);

// The last "/" or "\" of a zero-terminated path, or null when there is none or no path.
const char* last_path_separator(const char* path);

// The host's utility functions; each answers null (or does nothing) when the host does not
// offer it.
void* host_allocate(const host_interface* host, size_t bytes);
void host_free(const host_interface* host, void* block);
suite_broker* host_suite_broker(const host_interface* host);
host_window host_main_window(const host_interface* host);

}  // namespace prem
