// The host's export module interface, as this plug-in and its test host share it: the one entry
// point the host calls with a selector, the host interface handed to every call (callback and
// utility tables: memory, window and suite functions), the suite broker with its three suites,
// and the records exchanged at each selector. Records are plain structs in their natural
// layout; the plug-in reads and writes only the fields declared here. The settings record that
// the host stores for the plug-in is opaque to the host (premiere/compile_settings.h).
//
// Pixels handed over by the host are 32-bit B, G, R and an unread byte, rows bottom-up: the
// picture's top row is the last row in memory.
#pragma once
#include <cstddef>
#include <cstdint>

struct compile_settings;

namespace prem {

// A four-character code as a 32-bit integer, the first character in the most significant byte
// (so "TAMV" lies in memory as the bytes V, M, A, T).
constexpr uint32_t fourcc(const char (&s)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// The host's main window, as the host hands it out (the owner of the plug-in's windows); opaque
// to the plug-in, null when the host has none.
using host_window = void*;

// ---- Selectors and results ---------------------------------------------------------------

enum compile_selector : int32_t {
    selector_startup = 0,           // compile_info
    selector_shutdown = 1,
    selector_video_format = 2,      // video_format_info, format index
    selector_audio_format = 3,      // audio_format_info with the integer rate list, format index
    selector_settings_dialog = 5,   // settings_holder
    selector_compile = 8,           // compile_record: frames and audio through the callbacks
    selector_audio_format_float = 12,  // audio_format_info with the floating-point rate list
    selector_compile_suites = 13,   // compile_record_suites: frames and audio through the suites
};

constexpr int32_t compile_ok = 0;
constexpr int32_t compile_no_more_formats = 1;  // a format index past the last format
constexpr int32_t compile_no_suite_broker = 9;  // the host gives no suite broker
constexpr int32_t compile_failed = -1;          // the plug-in has shown why
constexpr int32_t compile_unsupported = -100;   // a selector the plug-in does not answer

// ---- Frames and audio through the callbacks ---------------------------------------------

// What the host reports beside every frame it hands out: seven 32-bit words that the plug-in
// zeroes before the call; a nonzero first word is a failure.
struct frame_status {
    int32_t error;
    int32_t reserved[6];
};
static_assert(sizeof(frame_status) == 28);

// The pixel format the plug-in asks of the render suite: the bytes B, G, R, A in memory order.
constexpr uint32_t pixel_format_bgra32 = fourcc("argb");
static_assert(pixel_format_bgra32 == 0x61726762);

// Frame `frame` of the export: *pixels receives the bottom-up BGRx picture (width x 4 bytes a
// row). The plug-in passes 0 for `zero` and the record's export_reference. 0 on success.
using host_frame_video_fn = int32_t (*)(int32_t frame, void** pixels, int32_t* unused_out, frame_status* status,
                                        int32_t zero, void* export_reference);

// The audio of frame `frame`: *request is 1 on the way in; *byte_count receives the size and
// *samples a handle (a pointer to the pointer) to 16-bit signed little-endian samples,
// interleaved when stereo. 0 on success.
using sample_handle = int16_t**;
using host_frame_audio_fn = int32_t (*)(int32_t frame, int32_t* request, uint32_t* byte_count, int32_t zero,
                                        sample_handle* samples, void* export_reference);

struct host_audio_table {
    host_frame_audio_fn host_frame_audio;
};
struct host_video_table {
    host_frame_video_fn host_frame_video;
};
struct host_callbacks {
    const host_audio_table* audio;
    const host_video_table* video;
};

// ---- Suites --------------------------------------------------------------------------------

inline constexpr char render_suite_name[] = "Premiere Compiler Render Suite";
inline constexpr char audio_suite_name[] = "Premiere Compiler Audio Suite";
inline constexpr char error_suite_name[] = "Premiere Error Suite";
constexpr int32_t suite_version = 1;

// The render suite: frame `frame` in `*pixel_format` (pixel_format_bgra32); *row_bytes
// receives the host's row length. The plug-in passes 1 for `one`, 0 for `zero`. 0 on success.
struct render_suite {
    int32_t (*GetFrame)(int32_t frame, void** pixels, int32_t* row_bytes, const uint32_t* pixel_format, int32_t one,
                        frame_status* status, int32_t zero, void* export_reference);
};

// The audio suite: the next `count` samples of each channel as floats into channels[0] and
// channels[1]. 0 on success.
struct audio_suite {
    int32_t (*suite_get_audio)(uint32_t count, float** channels, void* export_reference);
};

// The error suite: acquired and released beside the others; the plug-in calls none of its
// functions, so its table is the host's own business.
struct error_suite;

// acquire: *suite receives the suite's function table, or null when the host has no such suite
// in that version; release gives one acquisition back. Both return 0 on success.
struct suite_broker {
    int32_t (*acquire)(const char* name, int32_t version, const void** suite);
    int32_t (*release)(const char* name, int32_t version);
};

// ---- Utilities -----------------------------------------------------------------------------

// Memory that the host owns once it is handed over (rate lists, settings records).
struct host_memory_table {
    void* (*allocate)(size_t bytes);  // null when it cannot
    void (*free)(void* block);
};
struct host_window_table {
    host_window (*main_window)();
};
struct host_suite_table {
    suite_broker* (*broker)();  // null when the host has no suites
};
struct host_utilities {
    const host_memory_table* memory;
    const host_window_table* window;
    const host_suite_table* suites;
};

// Handed to every call of the entry point.
struct host_interface {
    int32_t version;  // the host's interface version
    const host_callbacks* callbacks;
    const host_utilities* utilities;
};

// ---- Records of the selectors ----------------------------------------------------------------

constexpr size_t format_name_size = 256;
constexpr size_t host_path_size = 260;

// Selector 0: who the plug-in is.
struct compile_info {
    uint32_t file_type;   // "TAMV", the subtype of video_format_info
    uint32_t class_id;    // "TAM2"
    int32_t capability[7];  // host-defined capability words
    char name[format_name_size];  // display name, zero-terminated
    int32_t plugin_interface_version;  // the interface version the plug-in speaks: 3 or 4
};

// Selector 2: the video format it writes. The numeric fields are host-defined descriptions.
struct video_format_info {
    uint32_t subtype;  // "TAMV"
    char name[format_name_size];
    uint8_t lead_flag;
    int32_t format_values[5];
    int32_t max_width;
    int32_t max_height;
    uint8_t format_flags[6];
    int32_t limits[4];
};

// Entries of the two audio rate lists; the codes beside the rates are host-defined.
struct int_rate_entry {
    int32_t kind;
    int32_t rate;
};
struct float_rate_entry {
    int32_t kind;
    double rate;
    int32_t trail;
};

// Selectors 3 and 12: the audio format it writes, with a rate list that the plug-in allocates
// through the host's memory table and hands to the host.
struct audio_format_info {
    uint32_t subtype;  // "TAMA"
    uint8_t lead_flag;
    char name[format_name_size];
    int_rate_entry* int_rates;      // selector 3
    float_rate_entry* float_rates;  // selector 12
};

// Selector 5: where the host keeps the plug-in's settings record; null while it holds none. The
// plug-in may replace the record with one it allocated through the host's memory table.
struct settings_holder {
    compile_settings* settings;
};

// Selector 8: one export through the per-frame callbacks. The plug-in only reads it.
struct compile_record {
    compile_settings* settings;  // the host-held record, or null
    int32_t has_video;
    int32_t has_audio;
    int32_t width;   // pixels
    int32_t height;  // lines
    int32_t rate_numerator;    // frames a second = numerator / denominator
    int32_t rate_denominator;
    uint32_t sample_rate;  // Hz
    int32_t stereo;        // nonzero: two channels
    char output_path[host_path_size];  // zero-terminated
    int32_t first_frame;
    int32_t end_frame;     // the export covers end - first frames
    void* export_reference;  // handed back to the callbacks unchanged
};

// Selector 13: one export through the suites. The plug-in only reads it.
struct compile_record_suites {
    compile_settings* settings;
    int32_t has_video;
    int32_t has_audio;
    int32_t width;
    int32_t height;
    int32_t rate_numerator;
    int32_t rate_denominator;
    double sample_rate;     // Hz
    int32_t channel_count;  // 2: stereo
    char output_path[host_path_size];
    int32_t first_frame;
    int32_t end_frame;
    void* export_reference;  // handed to the render and audio suites
};

// ---- What a module exports ----------------------------------------------------------------

// The entry point every call goes through. param1 is the selector's record; param2 the format
// index of selectors 2, 3 and 12, ignored otherwise.
using compile_entry_fn = int32_t (*)(int32_t selector, host_interface* host, void* param1, intptr_t param2);
inline constexpr char compile_entry_symbol[] = "xCompileEntry";

// The property list through which the host recognises a module before calling it: a resource
// of type "PIPL" whose bytes are a 16-bit 1, a 32-bit version, a 32-bit property count, then
// the properties, each the vendor code, the key, a 32-bit id, a 32-bit data length and the data
// padded with zeros to a multiple of four; every number little-endian.
struct property_list_resource {
    uint32_t type;      // "PIPL"
    int32_t id;
    int32_t language;
    uint32_t size;      // bytes of data
    const uint8_t* data;
};
inline constexpr char property_list_symbol[] = "plugin_property_list";

}  // namespace prem
