// The "&Template" menu of the batch list window: "Previous setting", a separator, then one
// item per template in the order of the store's id string, the selected one checked. The
// window attaches its menu once; the Load and Save parameters dialogs keep it in step when
// they reorder or create templates.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

struct encode_job;

namespace app_ui {

constexpr int template_name_dialog_id = 147;
constexpr int template_name_edit = 1223;

// The window that holds the menu, and the index of the "&Template" pop-up in its menu bar.
// Null detaches it; the operations below then change only the registry and default_job.
void template_menu_attach(ui::dialog* window, int popup);

// Start-up: reads the selection ("check") and the id string, adds one item per template and
// fills default_job from the selected one; a first start creates template "0" "Standard".
void template_menu_build();

// A command of the menu (template_command_prev to template_command_last), with whether Shift
// was held: selects a template, or opens the checked one (or any with Shift) in the encoder
// setting dialog to replace or delete it. False for another command.
bool template_menu_command(int command, bool shift);

void template_add(int command, encode_job* job, bool select);
void template_overwrite(int command, bool select, encode_job* job);
void template_delete(int command);

// An item for a template created elsewhere, at the end of the menu, unchecked.
void template_menu_append(int32_t id, const char* name);
// Rebuilds the template items in a new order: one (id, name) per template.
void template_menu_reorder(const char* old_ids, const std::vector<std::pair<int32_t, std::string>>& entries);

// The "Template name setting" dialog on a name buffer of `size` bytes (at most 128 used):
// 1 when a name that is not empty was entered.
intptr_t run_template_name_dialog(ui::dialog* owner, char* name, size_t size);

}  // namespace app_ui
