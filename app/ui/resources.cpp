#include "app/ui/resources.h"

#include "media/source_reader.h"
#include "platform/ui/resources.h"

namespace app_ui {

void add_string_table() {
    ui::add_strings(ui::language::english, {
                                               {str_no_codec, "Couldn't find appopriate video codec for '%c%c%c%c'."},
                                               {str_save_changes, "Save changes to '%s' ?"},
                                               {str_app_title, "Tamvista"},
                                               {str_standard, "Standard"},
                                           });
    ui::add_strings(ui::language::japanese, {
                                                {str_no_codec, "'%c%c%c%c' に適したビデオコーデックが見つかりません。"},
                                                {str_save_changes, "'%s' への変更を保存しますか?"},
                                                {str_app_title, "Tamvista"},
                                                {str_standard, "標準"},
                                            });
}

void add_tamenc_resources() {
    static bool added = false;
    if (added) return;
    added = true;
    ui::add_art(app_art);
    add_string_table();
    add_shutdown_resources();
    add_encoding_resources();
    add_batch_resources();
    add_setting_strings();
    add_job_setting_resources();
    add_video_setting_resources();
    add_template_resources();
    add_params_resources();
    add_options_resources();
    add_trim_resources();
    // The readers show texts of this table.
    media::reader_set_string_loader([](int id) { return ui::load_string(id); });
}

}  // namespace app_ui
