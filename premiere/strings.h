// The plug-in's string table: the texts of its messages by id. The language of the user
// interface is chosen once at start-up.
#pragma once

namespace prem {

enum plugin_string_id : int {
    string_title = 1,               // caption of every message box
    string_invalid_settings = 2,    // a host-held settings record of another version
    string_not_started = 200,       // an export after a failed start-up
    string_export_unavailable = 201,  // an export before the export run exists
    string_uninstall_unavailable = 202,
};

enum class ui_language { english, japanese };

// The language of the user's environment (LC_ALL, LC_MESSAGES or LANG naming Japanese gives
// Japanese).
ui_language system_language();
void set_plugin_language(ui_language language);
ui_language plugin_language();

// The text of an id in the current language; an empty text for an unknown id.
const char* plugin_string(int id);

}  // namespace prem
