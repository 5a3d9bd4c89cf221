// Every string, dialog and menu of the program exists in Japanese too, the help file beside the
// program explains every control of every dialog in both languages, and every dialog fits and
// speaks its language.
#include <gtest/gtest.h>

#include "app/ui/output_dialog.h"
#include "app/ui/resources.h"
#include "platform/ui/resources.h"
#include "platform/ui/sheet.h"
#include "tests/support/help_check.h"
#include "tests/support/ui_review.h"
#include "tests/support/ui_script.h"

TEST(TamencResources, EveryEnglishResourceHasAJapaneseOne) {
    app_ui::add_tamenc_resources();
    EXPECT_EQ(ui::missing_translations(), std::vector<std::string>{});
    ui::set_language(ui::language::japanese);
    EXPECT_EQ(ui::load_string(app_ui::str_standard), "標準");
    ui::set_language(ui::language::english);
    EXPECT_EQ(ui::load_string(app_ui::str_save_changes), "Save changes to '%s' ?");
}

// Every control of every dialog, and the options sheet's own tabs and buttons.
TEST(TamencResources, TheHelpFileBesideTheProgramExplainsEveryControl) {
    app_ui::add_tamenc_resources();
    for (const std::string& m : ui_test::missing_help(TAM_BINARY_DIR "/app/tamenc/tamenc.hlp",
                                                      {app_ui::output_dialog_template()}, ui::sheet_controls(false)))
        ADD_FAILURE() << m;
}

TEST(TamencResources, EveryDialogFitsAndSpeaksItsLanguage) {
    ui_test::start_app();
    app_ui::add_tamenc_resources();
    // The About page's lines and a function name of the movie library are the program's own
    // untranslated texts; the trimming dialog's transport buttons show pictures.
    std::set<std::string> words = ui_test::kept_in_latin();
    words.insert("GetMovieNextInterestingTime");
    for (const std::string& fault :
         ui_test::review_dialogs("tamenc", words, {"SDK Version", "Tamvista Ver. "},
                                 {{150, {1097, 1099, 1098, 1100, 1103}}}, {app_ui::output_dialog_template}))
        ADD_FAILURE() << fault;
}

// Every text of the Japanese string table (message boxes, choosers' titles, captions) is
// Japanese.
TEST(TamencResources, TheJapaneseStringTableSpeaksJapanese) {
    app_ui::add_tamenc_resources();
    std::vector<std::string> japanese;
    for (int id = 1; id < 10000; ++id) {
        ui::set_language(ui::language::english);
        if (ui::load_string(id).empty()) continue;
        ui::set_language(ui::language::japanese);
        japanese.push_back(ui::load_string(id));
    }
    ui::set_language(ui::language::english);
    EXPECT_FALSE(japanese.empty());
    EXPECT_EQ(ui_test::english_words(japanese, ui_test::kept_in_latin()), std::vector<std::string>{});
}
