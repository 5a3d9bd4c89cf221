// The setting dialogs' part of the batch window's hooks: the encoder setting dialog on a row
// (with its entrance to the video trimming dialog), the options sheet, the template menu and a
// new item's settings from the selected template.
#pragma once

namespace app_ui {

void install_setting_hooks();

}  // namespace app_ui
