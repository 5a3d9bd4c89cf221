#include "app/ui/resources.h"

#include "platform/ui/resources.h"

namespace app_ui {

void add_string_table() {
    ui::add_strings(ui::language::english, {
                                               {str_save_changes, "Save changes to '%s' ?"},
                                               {str_app_title, "Tamvista"},
                                               {str_standard, "Standard"},
                                           });
    ui::add_strings(ui::language::japanese, {
                                                {str_save_changes, "'%s' への変更を保存しますか?"},
                                                {str_app_title, "Tamvista"},
                                                {str_standard, "標準"},
                                            });
}

void add_tamenc_resources() {
    static bool added = false;
    if (added) return;
    added = true;
    add_string_table();
    add_shutdown_resources();
    add_encoding_resources();
    add_batch_resources();
}

}  // namespace app_ui
