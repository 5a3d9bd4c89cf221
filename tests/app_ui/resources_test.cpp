// Every string, dialog and menu of the program exists in Japanese too.
#include <gtest/gtest.h>

#include "app/ui/resources.h"
#include "platform/ui/resources.h"

TEST(TamencResources, EveryEnglishResourceHasAJapaneseOne) {
    app_ui::add_tamenc_resources();
    EXPECT_EQ(ui::missing_translations(), std::vector<std::string>{});
    ui::set_language(ui::language::japanese);
    EXPECT_EQ(ui::load_string(app_ui::str_standard), "標準");
    ui::set_language(ui::language::english);
    EXPECT_EQ(ui::load_string(app_ui::str_save_changes), "Save changes to '%s' ?");
}
