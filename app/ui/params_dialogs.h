// The "Load parameters" (142) and "Save parameters" (143) dialogs of the encoder setting
// dialog: a job's settings from or to a template of the store, or a CSV parameter file. The
// Load dialog also reorders the templates (the menu follows when a load succeeds); the Save
// dialog can create a template.
#pragma once
#include <cstdint>

#include "platform/ui/dialog.h"

struct encode_job;

namespace app_ui {

constexpr int load_params_dialog_id = 142;
constexpr int save_params_dialog_id = 143;
constexpr int template_name_field_id = 148;  // the save chooser's template-name field

namespace params_ids {
constexpr int from_template = 1082;
constexpr int from_file = 1219;
constexpr int list = 1220;
constexpr int up = 1222;
constexpr int down = 1221;
constexpr int remove = 1065;
constexpr int file_name = 1043;
constexpr int browse = 1183;
}  // namespace params_ids

// Each returns 1 when the job was loaded (saved), 0 otherwise.
intptr_t run_load_params_dialog(ui::dialog* owner, encode_job* job);
intptr_t run_save_params_dialog(ui::dialog* owner, encode_job* job);

}  // namespace app_ui
