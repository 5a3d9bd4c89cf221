// The standalone program's resources: its string table and the dialogs and menus of its
// windows, in English and Japanese. add_tamenc_resources registers all of them once; each
// window's file contributes its own part.
#pragma once

#include "platform/art.h"

extern const art::set app_art;

namespace app_ui {

// String numbers of the program's table.
enum string_id : int {
    str_no_codec = 4,              // "Couldn't find appopriate video codec for '%c%c%c%c'." (the readers')
    str_save_changes = 6,          // "Save changes to '%s' ?"
    str_app_title = 7,             // "Tamvista"
    str_output_folder = 8,         // title of the folder chooser for outputs
    str_video_output_file = 18,    // title of the video output's file chooser
    str_audio_output_file = 20,    // title of the audio output's file chooser
    str_standard = 23,             // name of the first template
    str_confirm_delete = 32,       // "Are you sure you want to delete '%s' ?"
    str_template_setting = 50,     // caption of the encoder setting dialog on a template
    str_create_template = 51,      // "<Create new template...>"
    str_confirmation = 52,         // caption of the delete question
    str_replace = 53,              // OK of the encoder setting dialog on a template
};

// The program's pictures (app/art, rendered by the build).
enum picture_id : int {
    icon_program = 135,        // the windows' big icon
    icon_program_small = 139,  // their small icon
    bitmap_save = 113,         // the menu bar's Save, Open and New items
    bitmap_open = 114,
    bitmap_new = 115,
    bitmap_trim = 125,         // the trimming button: the transport glyph Play (125 to 131)
};

void add_tamenc_resources();

// The parts, one per window.
void add_string_table();
void add_shutdown_resources();
void add_encoding_resources();
void add_batch_resources();
void add_setting_strings();
void add_job_setting_resources();
void add_video_setting_resources();
void add_template_resources();
void add_params_resources();
void add_options_resources();
void add_trim_resources();

}  // namespace app_ui
