// Every string, dialog and menu of the program exists in Japanese too, and the help file beside
// the program explains every control of every dialog in both languages.
#include <gtest/gtest.h>

#include "app/ui/output_dialog.h"
#include "app/ui/resources.h"
#include "platform/ui/resources.h"
#include "tests/support/help_check.h"

TEST(TamencResources, EveryEnglishResourceHasAJapaneseOne) {
    app_ui::add_tamenc_resources();
    EXPECT_EQ(ui::missing_translations(), std::vector<std::string>{});
    ui::set_language(ui::language::japanese);
    EXPECT_EQ(ui::load_string(app_ui::str_standard), "標準");
    ui::set_language(ui::language::english);
    EXPECT_EQ(ui::load_string(app_ui::str_save_changes), "Save changes to '%s' ?");
}

TEST(TamencResources, TheHelpFileBesideTheProgramExplainsEveryControl) {
    app_ui::add_tamenc_resources();
    for (const std::string& m :
         ui_test::missing_help(TAM_BINARY_DIR "/app/tamenc/tamenc.hlp", {app_ui::output_dialog_template()}))
        ADD_FAILURE() << m;
}
