// The standalone program's resources: its string table and the dialogs and menus of its
// windows, in English and Japanese. add_tamenc_resources registers all of them once; each
// window's file contributes its own part.
#pragma once

namespace app_ui {

// String numbers of the program's table.
enum string_id : int {
    str_no_codec = 4,       // "Couldn't find appopriate video codec for '%c%c%c%c'." (the readers')
    str_save_changes = 6,   // "Save changes to '%s' ?"
    str_app_title = 7,      // "Tamvista"
    str_standard = 23,      // name of the first template
};

void add_tamenc_resources();

// The parts, one per window.
void add_string_table();
void add_shutdown_resources();
void add_encoding_resources();
void add_batch_resources();

}  // namespace app_ui
