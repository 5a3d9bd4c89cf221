// The windows of setup and the uninstaller in English and Japanese: the wizard's four pages,
// the progress dialog, and the wizard's own texts.
#pragma once
#include <string>

#include "platform/art.h"

// Setup's pictures (setup/art, rendered by the build).
extern const art::set setup_art;

namespace setup_ui {

// Icons of setup's windows.
constexpr int icon_setup = 100;
constexpr int icon_setup_small = 101;
// The wizard's pictures: beside the pages' headers, and beside the first and last pages.
constexpr int bitmap_wizard_header = 107;
constexpr int bitmap_wizard_watermark = 108;

// Dialogs.
constexpr int finish_page_id = 102;
constexpr int welcome_page_id = 103;
constexpr int agreement_page_id = 104;
constexpr int location_page_id = 105;
constexpr int progress_dialog_id = 106;

// Controls.
constexpr int agreement_edit_id = 1002;
constexpr int progress_file_id = 1003;
constexpr int welcome_text_id = 1004;
constexpr int progress_bar_id = 1005;
constexpr int plugin_box_id = 1006;
constexpr int welcome_title_id = 1007;
constexpr int install_browse_id = 1008;
constexpr int install_edit_id = 1009;
constexpr int plugin_browse_id = 1010;
constexpr int plugin_edit_id = 1011;
constexpr int japanese_radio_id = 1015;
constexpr int english_radio_id = 1016;
constexpr int accept_yes_id = 1017;
constexpr int accept_no_id = 1018;

// Registers the dialogs in both languages (once).
void add_setup_resources();

// Texts of the location page's refusals, in the language code's table ("us" or "jp").
std::string empty_install_folder_text(const std::string& language);
std::string empty_plugin_folder_text(const std::string& language);

}  // namespace setup_ui
