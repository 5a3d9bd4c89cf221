// Resources in two languages: the language rule, lookups with their English fallback, the
// report of what Japanese lacks, and translated templates.
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

#include "platform/ui/resources.h"

namespace {

using ui::language;

// Sets the locale variables for one case and puts them back.
class locale_env {
public:
    locale_env(const char* all, const char* messages, const char* lang) {
        for (int i = 0; i < 3; ++i) {
            const char* v = std::getenv(names[i]);
            saved[i] = v ? std::optional<std::string>(v) : std::nullopt;
        }
        set(0, all);
        set(1, messages);
        set(2, lang);
    }
    ~locale_env() {
        for (int i = 0; i < 3; ++i) set(i, saved[i] ? saved[i]->c_str() : nullptr);
    }

private:
    void set(int i, const char* v) {
        if (v) setenv(names[i], v, 1);
        else unsetenv(names[i]);
    }
    const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> saved[3];
};

TEST(Resources, TheLangRuleChoosesEnglishOnJapaneseSystems) {
    struct row {
        const char *all, *messages, *lang, *setting;
        language expected;
    };
    const row rows[] = {
        {nullptr, nullptr, "ja_JP.UTF-8", nullptr, language::japanese},
        {nullptr, nullptr, "ja_JP.UTF-8", "", language::japanese},
        {nullptr, nullptr, "ja_JP.UTF-8", "en", language::english},
        {nullptr, nullptr, "ja_JP.UTF-8", "EN", language::english},
        {nullptr, nullptr, "ja_JP.UTF-8", "jp", language::japanese},
        {nullptr, nullptr, "en_US.UTF-8", nullptr, language::english},
        {nullptr, nullptr, nullptr, nullptr, language::english},
        {"C", nullptr, "ja_JP.UTF-8", nullptr, language::english},
        {nullptr, "ja_JP.eucJP", "en_GB", nullptr, language::japanese},
    };
    for (const row& r : rows) {
        locale_env env(r.all, r.messages, r.lang);
        EXPECT_EQ(ui::language_for_setting(r.setting), r.expected)
            << (r.lang ? r.lang : "-") << " lang=" << (r.setting ? r.setting : "(none)");
    }
}

TEST(Resources, LookupsFallBackToEnglishAndMissingTranslationsAreListed) {
    ui::add_strings(language::english, {{9001, "Save changes to '%s' ?"}, {9002, "Tamvista"}});
    ui::add_strings(language::japanese, {{9001, "'%s' への変更を保存しますか?"}});
    ui::set_language(language::japanese);
    EXPECT_EQ(ui::load_string(9001), "'%s' への変更を保存しますか?");
    EXPECT_EQ(ui::load_string(9002), "Tamvista");
    EXPECT_EQ(ui::load_string(9003), "");
    ui::set_language(language::english);
    EXPECT_EQ(ui::load_string(9001), "Save changes to '%s' ?");

    ui::dialog_template shutdown{.id = 9141,
                                 .caption = "Shutdown",
                                 .cx = 166,
                                 .cy = 77,
                                 .controls = {{ui::control::static_text, -1, "sec.", 110, 19, 15, 8},
                                              {ui::control::static_text, 1199, "15", 96, 19, 9, 8},
                                              {ui::control::push_button, 2, "Cancel", 91, 56, 50, 14}}};
    ui::add_dialog(language::english, shutdown);
    ui::dialog_template japanese =
        ui::translated(shutdown, {{"Shutdown", "シャットダウン"}, {"sec.", "秒"}, {"Cancel", "キャンセル"}});
    EXPECT_EQ(japanese.caption, "シャットダウン");
    EXPECT_EQ(japanese.controls[0].text, "秒");
    EXPECT_EQ(japanese.controls[1].text, "15");
    EXPECT_EQ(japanese.controls[2].x, 91);
    japanese.controls.pop_back();
    ui::add_dialog(language::japanese, japanese);
    ui::add_menu(language::english, {9109, {{0, "", {{32783, "E&ncode"}, {32775, "&Edit..."}}}}});
    ui::add_menu(language::japanese, {9109, {{0, "", {{32783, "エンコード(&N)"}}}}});
    ui::add_menu(language::english, {9110, {{0, "", {{32776, "&Add..."}}}}});

    std::vector<std::string> missing;  // of this test's resources (others may be registered)
    for (const std::string& m : ui::missing_translations())
        for (const char* id : {" 9001", " 9002", " 9141", " 9109", " 9110"})
            if (m.find(id) != std::string::npos) missing.push_back(m);
    const std::vector<std::string> expected = {"string 9002", "dialog 9141 control 2",
                                               "menu 9109 command 32775", "menu 9110"};
    EXPECT_EQ(missing, expected);

    ui::set_language(language::japanese);
    ASSERT_NE(ui::find_dialog(9141), nullptr);
    EXPECT_EQ(ui::find_dialog(9141)->caption, "シャットダウン");
    ASSERT_NE(ui::find_menu(9110), nullptr) << "English when Japanese lacks it";
    EXPECT_EQ(ui::find_dialog(4242), nullptr);
    ui::set_language(language::english);
}

}  // namespace
