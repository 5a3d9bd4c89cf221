#include "premiere/strings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace prem {

namespace {

struct string_entry {
    int id;
    const char* text;
};

constexpr string_entry english[] = {
    {string_title, "Tamvista"},
    {string_invalid_settings, "Received invalid parameter info. Using default."},
    {string_not_started, "Tamvista could not start, so it cannot export. Close and reopen the project to try again."},
    {string_frame_rate_unsupported, "Frame rate %d/%d is not supported."},
    {string_uninstall_done, "The plug-in has been removed."},
    {string_width_multiple_16, "The frame width must be a multiple of 16."},
    {string_disk_space, "There is not enough space on the disk. At least %lld MB of free space is required."},
    {string_svcd_prefix, "Cannot encode in SVCD mode : "},
    {string_vcd_prefix, "Cannot encode in VCD mode :"},
    {string_audio_missing, "audio is missing."},
    {string_width_must_be, "width must be %d."},
    {string_frame_rate_2997_25, "frame rate must be 29.97 or 25."},
    {string_height_must_be, "height must be %d."},
    {string_sampling_44100, "audio sampling frequency must be 44100 Hz."},
    {string_monaural, "monaural is not acceptable."},
    {string_video_or_audio_missing, "Video or audio is missing."},
    {string_picture_too_large, "A picture of %d x %d pixels cannot be exported: at most 720 x 576 pixels, at least 16 x 16."},
};

std::atomic<ui_language> current{ui_language::english};

template <size_t n>
const char* find(const string_entry (&table)[n], int id)
{
    for (const string_entry& e : table) {
        if (e.id == id)
            return e.text;
    }
    return nullptr;
}

}  // namespace

ui_language system_language()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return std::strncmp(value, "ja", 2) == 0 ? ui_language::japanese : ui_language::english;
    }
    return ui_language::english;
}

void set_plugin_language(ui_language language)
{
    current.store(language, std::memory_order_relaxed);
}

ui_language plugin_language()
{
    return current.load(std::memory_order_relaxed);
}

// The Japanese table arrives with the plug-in's dialogs; until then every language reads the
// English texts.
const char* plugin_string(int id)
{
    const char* text = find(english, id);
    return text ? text : "";
}

}  // namespace prem
