// The plug-in's string table: the texts of its messages by id. The language of the user
// interface is chosen once at start-up.
#pragma once

namespace prem {

enum plugin_string_id : int {
    string_title = 1,               // caption of every message box
    string_invalid_settings = 2,    // a host-held settings record of another version
    // Texts of the export run.
    string_frame_rate_unsupported = 3,  // "%d/%d"
    string_uninstall_done = 4,
    string_width_multiple_16 = 5,
    string_disk_space = 8,              // "%lld" megabytes
    string_svcd_prefix = 23,
    string_vcd_prefix = 24,
    string_audio_missing = 25,
    string_width_must_be = 26,          // "%d"
    string_frame_rate_2997_25 = 27,
    string_height_must_be = 28,         // "%d"
    string_sampling_44100 = 29,
    string_monaural = 30,
    string_video_output_file = 31,      // titles of the settings dialog's file choosers
    string_audio_output_file = 33,
    string_video_or_audio_missing = 42,
    string_not_started = 200,       // an export after a failed start-up
    string_picture_too_large = 203,     // "%d x %d"
};

enum class ui_language { english, japanese };

// The language of the user's environment (LC_ALL, LC_MESSAGES or LANG naming Japanese gives
// Japanese).
ui_language system_language();
void set_plugin_language(ui_language language);
ui_language plugin_language();

// The text of an id in the current language; an empty text for an unknown id.
const char* plugin_string(int id);
// The text of an id in a language (English where the language has none); empty when unknown.
const char* plugin_string_in(ui_language language, int id);

}  // namespace prem
