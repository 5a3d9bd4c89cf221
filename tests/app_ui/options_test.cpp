// The options sheet: only the pages that were shown apply, the output folder, extensions cut
// to seven characters, switching the log file, and the web page through the desktop's handler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "app/settings.h"
#include "app/ui/options_sheet.h"
#include "app/ui/resources.h"
#include "media/log.h"
#include "platform/registry.h"
#include "platform/ui/resources.h"
#include "platform/ui/sheet.h"
#include "tests/support/help_check.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/ui_review.h"
#include "tests/support/ui_script.h"

#include <QTabBar>
#include <QWidget>

namespace {

using namespace app_ui::options_ids;

// Per process: the program may run more than once at a time.
std::string temp_path(const std::string& name)
{
    // An unset or empty TEST_TMPDIR falls back to /tmp, so process 4321 asking for "log.txt" gets
    // "/tmp/4321_log.txt".
    const char* dir = std::getenv("TEST_TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + std::to_string(::getpid()) + "_" + name;
}

// A file that cannot be opened copies no characters and yields an empty string, which a content
// check then reports as a mismatch.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Reads a value under the product key of the current user: with `text` it reads a string, else
// with `number` a DWORD, else it only asks whether the value exists; it is false when the key
// itself cannot be opened.
bool stored(const char* name, std::string* text = nullptr, uint32_t* number = nullptr)
{
    plat::reg_key key = nullptr;
    if (plat::reg_open_key(plat::hkey_current_user, product_key, plat::key_query_value, &key) != 0)
        return false;
    bool found = false;
    if (text) {
        // The buffer starts zeroed and the size leaves one byte spare, so the text stays
        // NUL-terminated even when the value fills the room; on a failed query `*text` gets what
        // the buffer holds, starting empty.
        char buffer[300] = {};
        uint32_t size = sizeof buffer - 1;
        found = plat::reg_query_value(key, name, nullptr, buffer, &size) == 0;
        *text = buffer;
    } else if (number) {
        found = plat::reg_query_dword(key, name, number) == 0;
    } else {
        // A null buffer with size 0 asks only for the value's presence, not its data.
        uint32_t size = 0;
        found = plat::reg_query_value(key, name, nullptr, nullptr, &size) == 0;
    }
    plat::reg_close_key(key);
    return found;
}

// Opened with set-value access; the delete's result is ignored, so removing a value that is
// already absent passes, while a key that will not open fails the test through the assert.
void delete_value(const char* name)
{
    plat::reg_key key = nullptr;
    ASSERT_EQ(plat::reg_open_key(plat::hkey_current_user, product_key, plat::key_set_value, &key), 0);
    plat::reg_delete_value(key, name);
    plat::reg_close_key(key);
}

// Each test opens the options sheet modally against a sandboxed registry that SetUp fills with
// every default, so a value's presence or content afterwards shows what the sheet wrote.
class Options : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application has to exist before the resources and language are set, and the defaults
        // are written only after that, into the sandbox the `registry` member made.
        ui_test::start_app();
        app_ui::add_tamenc_resources();
        ui::set_language(ui::language::english);
        media::unattended_mode = 1;
        load_settings();  // every default, written to the sandbox's registry
        // Taken before any test can switch the log, so TearDown can put the stream back.
        previous_log = media::log_stream.load();
    }
    void TearDown() override
    {
        // The observer is cleared and the settings' log closed before the earlier stream is
        // restored, so nothing is left writing to a file the test made.
        ui::set_modal_observer(nullptr);
        settings_log_close();
        media::log_stream = previous_log;
        media::unattended_mode = 0;
    }

    // Runs the sheet from a page; `steps` gets it while it is open.
    void run(int start, std::function<void(ui::sheet&)> steps)
    {
        // Stays false unless the observer fired, which shows the sheet really went modal and
        // `steps` ran.
        bool ran = false;
        ui::set_modal_observer([&] {
            ui::sheet* s = ui::active_sheet();
            ASSERT_NE(s, nullptr);
            ran = true;
            steps(*s);
        });
        // The observer runs while the sheet is modal, so `steps` has to close it with OK or Cancel
        // for this call to come back.
        app_ui::options_sheet(nullptr, start);
        ui::set_modal_observer(nullptr);
        EXPECT_TRUE(ran);
    }

    // Unlike a bare set_text, this also sends the focus-lost notice, so the page takes the edit as
    // finished, as when the user leaves the field.
    static void type(ui::dialog& d, int id, const std::string& text)
    {
        d.set_text(id, text);
        d.send_command(id, ui::notify::focus_lost);
    }

    registry_sandbox registry;
    ui_test::scripted_services services;
    std::FILE* previous_log = nullptr;
};

// Every page in both languages, as a page of the sheet with its tabs and buttons: nothing
// overlaps or is cut, and the Japanese sheet speaks Japanese (the About page's lines and the
// movie library's function name are the program's own).
TEST_F(Options, EveryPageInBothLanguagesFitsAndSpeaksItsLanguage)
{
    for (const ui::language l : {ui::language::english, ui::language::japanese}) {
        ui::set_language(l);
        const std::pair<app_ui::options_page, const char*> pages[] = {{app_ui::page_outputs, "outputs"},
                                                                      {app_ui::page_extensions, "extensions"},
                                                                      {app_ui::page_misc, "misc"},
                                                                      {app_ui::page_about, "about"}};
        for (const auto& [page, page_name] : pages)
            run(page, [&](ui::sheet& s) {
                // Gives names such as "sheet_options_misc_ja", one per page and language.
                const std::string name = std::string("sheet_options_") + page_name +
                                         (l == ui::language::japanese ? "_ja" : "_en");
                for (const std::string& fault :
                     ui_test::review(s.window(), name, {"SDK Version", "Tamvista Ver. ", "GetMovieNextInterestingTime"}))
                    ADD_FAILURE() << name << ": " << fault;
                s.press(ui::sheet_button::cancel);
            });
    }
    // The next test's SetUp sets English too, but restoring it here keeps the rest of this test in
    // English.
    ui::set_language(ui::language::english);
}

// Help by F1, and by Shift+F1 and a click, on every control of every page and on the sheet's
// own tabs and buttons leaves every value, the focus and its edit as they were, and Apply
// greyed.
TEST_F(Options, AskingForHelpChangesNothing)
{
    for (const app_ui::options_page page :
         {app_ui::page_outputs, app_ui::page_extensions, app_ui::page_misc, app_ui::page_about})
        run(page, [&](ui::sheet& s) {
            std::vector<QWidget*> controls = ui_test::help_controls(*s.page(page));
            // The controls each page shows.
            const std::map<app_ui::options_page, size_t> shown = {
                {app_ui::page_outputs, 8}, {app_ui::page_extensions, 9}, {app_ui::page_misc, 8},
                {app_ui::page_about, 3}};
            EXPECT_EQ(controls.size(), shown.at(page)) << "page " << page;
            // The tab bar and the OK, Cancel and Apply buttons are found by object names that are
            // their ids written as numbers.
            controls.push_back(s.window()->findChild<QTabBar*>());
            for (int id : {ui::id_ok, ui::id_cancel, ui::id_apply_now})
                controls.push_back(s.window()->findChild<QWidget*>(QString::number(id)));
            for (const std::string& change : ui_test::help_changes(s.window(), controls))
                ADD_FAILURE() << "page " << page << ": " << change;
            EXPECT_FALSE(s.button_enabled(ui::sheet_button::apply));
            EXPECT_EQ(s.current_page(), page);
            s.press(ui::sheet_button::cancel);
        });
}

TEST_F(Options, OnlyShownPagesApply)
{
    // Both values are removed first, so their absence afterwards proves that the pages never
    // created wrote nothing.
    delete_value("eclext");
    delete_value("output");
    run(app_ui::page_misc, [](ui::sheet& s) {
        EXPECT_EQ(s.current_page(), app_ui::page_misc);
        // A page that was never shown has no dialog, so it has nothing to apply.
        EXPECT_EQ(s.page(app_ui::page_outputs), nullptr);
        ui::dialog* misc = s.page(app_ui::page_misc);
        ASSERT_NE(misc, nullptr);
        EXPECT_TRUE(misc->checked(decode_yuy2));
        EXPECT_FALSE(misc->enabled(sound_file));
        misc->click(power_off);
        misc->click(decode_rgb);
        EXPECT_TRUE(s.button_enabled(ui::sheet_button::apply));
        ui::save_screenshot(s.window(), ui_test::screenshot_path("sheet_options_misc"));
        s.press(ui::sheet_button::ok);
    });
    uint32_t v = 0;
    EXPECT_TRUE(stored("poweroff", nullptr, &v));
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(stored("avidecfmt", nullptr, &v));
    // YUY2 starts checked and the click on RGB toggles that box, leaving the stored format at 1.
    EXPECT_EQ(v, 1u) << "RGB off, YUY2 kept";
    EXPECT_EQ(current_settings.poweroff, 1);
    EXPECT_FALSE(stored("eclext")) << "the Extensions page was never shown";
    EXPECT_FALSE(stored("output")) << "nor the Outputs page";
}

// The typed extension is dropped on Cancel, so the registry and the settings keep the default
// "mpv".
TEST_F(Options, CancelWritesNothing)
{
    run(app_ui::page_extensions, [](ui::sheet& s) {
        type(*s.page(app_ui::page_extensions), video2ext, "m2v");
        s.press(ui::sheet_button::cancel);
    });
    std::string text;
    EXPECT_TRUE(stored("video2ext", &text));
    EXPECT_EQ(text, "mpv");
    EXPECT_STREQ(current_settings.video2ext, "mpv");
}

TEST_F(Options, ExtensionsAreCutToSevenCharacters)
{
    run(app_ui::page_extensions, [](ui::sheet& s) {
        ui::dialog* page = s.page(app_ui::page_extensions);
        EXPECT_EQ(page->text(vinfoext), "vaf");
        // Nine characters, cut to the first seven: "m2vlong".
        type(*page, video2ext, "m2vlonger");
        type(*page, audioext, "mp2");
        EXPECT_TRUE(s.button_enabled(ui::sheet_button::apply));
        ui::save_screenshot(s.window(), ui_test::screenshot_path("sheet_options_extensions"));
        s.press(ui::sheet_button::ok);
    });
    std::string text;
    EXPECT_TRUE(stored("video2ext", &text));
    EXPECT_EQ(text, "m2vlong");
    EXPECT_STREQ(current_settings.video2ext, "m2vlong");
    EXPECT_STREQ(current_settings.audioext, "mp2");
}

TEST_F(Options, OutputFolderChoices)
{
    struct row {
        int radio;
        const char* folder;
        bool text;
        uint32_t code;
    };
    // The field order is radio, folder text, whether the place is stored as text, and the number
    // stored otherwise; an empty named folder is stored as the same code 1 as the current folder,
    // and a folder typed under current_folder is ignored.
    const row rows[] = {
        {named_folder, "", false, 1},
        {named_folder, "/media/encoded", true, 0},
        {beside_source, "", false, 0},
        {current_folder, "/ignored", false, 1},
    };
    for (const row& r : rows) {
        run(app_ui::page_outputs, [&](ui::sheet& s) {
            ui::dialog* page = s.page(app_ui::page_outputs);
            page->click(r.radio);
            // Only the named-folder choice enables the folder edit.
            EXPECT_EQ(page->enabled(folder), r.radio == named_folder);
            page->set_text(folder, r.folder);
            s.press(ui::sheet_button::ok);
        });
        std::string text;
        uint32_t code = 0;
        if (r.text) {
            EXPECT_TRUE(stored("output", &text));
            EXPECT_EQ(text, r.folder);
            EXPECT_STREQ(current_settings.output, r.folder);
            EXPECT_EQ(settings_output_place(current_settings), output_place::named_folder);
        } else {
            EXPECT_TRUE(stored("output", nullptr, &code));
            EXPECT_EQ(code, r.code) << r.folder;
            // The stored number is the output_place value itself: code 0 reads back as beside the
            // source, for example.
            EXPECT_EQ(settings_output_place(current_settings), static_cast<output_place>(r.code));
        }
    }
}

TEST_F(Options, TheLogFileSwitches)
{
    const std::string first = temp_path("options_log_1.txt"), second = temp_path("options_log_2.txt");
    // The first file must not exist yet, so its content afterwards is only what this test logged;
    // the second starts with a line, to show the log is appended rather than truncated.
    std::remove(first.c_str());
    std::ofstream(second) << "earlier\n";

    // A file that cannot be made keeps the standard output and the registry as they were.
    run(app_ui::page_outputs, [](ui::sheet& s) {
        ui::dialog* page = s.page(app_ui::page_outputs);
        page->click(log_out);
        EXPECT_TRUE(page->enabled(log_name));
        page->set_text(log_name, "/no/such/folder/log.txt");
        s.press(ui::sheet_button::ok);
    });
    // The value starts at 9 so the read has to overwrite it for the check for 0 to pass.
    uint32_t logout = 9;
    EXPECT_TRUE(stored("logout", nullptr, &logout));
    EXPECT_EQ(logout, 0u);
    EXPECT_EQ(current_settings.logout, 0);
    // A log that could not be opened leaves the stream as SetUp found it.
    EXPECT_EQ(media::log_stream.load(), previous_log);

    run(app_ui::page_outputs, [&](ui::sheet& s) {
        ui::dialog* page = s.page(app_ui::page_outputs);
        page->click(log_out);
        page->set_text(log_name, first);
        s.press(ui::sheet_button::ok);
    });
    EXPECT_EQ(current_settings.logout, 1);
    media::log_printf("to the first\n");
    // Only the name changes: the log goes on in the second file, appended.
    run(app_ui::page_outputs, [&](ui::sheet& s) {
        ui::dialog* page = s.page(app_ui::page_outputs);
        EXPECT_TRUE(page->checked(log_out));
        EXPECT_EQ(page->text(log_name), first);
        // With focus-lost sent the new name applies while logging stays on, so only the file
        // changes.
        type(*page, log_name, second);
        s.press(ui::sheet_button::ok);
    });
    media::log_printf("to the second\n");
    std::string name;
    EXPECT_TRUE(stored("logname", &name));
    EXPECT_EQ(name, second);
    // Turning it off keeps the name for the next time.
    run(app_ui::page_outputs, [](ui::sheet& s) {
        s.page(app_ui::page_outputs)->click(log_out);
        s.press(ui::sheet_button::ok);
    });
    // Unchecking the box stores logout as 0 but leaves logname as it was.
    EXPECT_TRUE(stored("logout", nullptr, &logout));
    EXPECT_EQ(logout, 0u);
    EXPECT_TRUE(stored("logname", &name));
    EXPECT_EQ(name, second);
    EXPECT_EQ(slurp(first), "to the first\n");
    EXPECT_EQ(slurp(second), "earlier\nto the second\n");
}

TEST_F(Options, AboutShowsTheVersionsAndOpensTheWebPage)
{
    run(app_ui::page_about, [](ui::sheet& s) {
        ui::dialog* page = s.page(app_ui::page_about);
        EXPECT_EQ(page->text(sdk_version), "SDK Version 2.70 Tamvista (built at Sep  5 2006 17:45:52)");
        // The version of this program's file, from its version record.
        char expected[64];
        std::snprintf(expected, sizeof expected, "Tamvista Ver. %d.%02d.%02d.%02d", TAM_VERSION_MAJOR, TAM_VERSION_MINOR,
                      TAM_VERSION_PATCH, TAM_VERSION_TWEAK);
        EXPECT_EQ(page->text(version), expected);
        page->click(web_page);
        ui::save_screenshot(s.window(), ui_test::screenshot_path("sheet_options_about"));
        s.press(ui::sheet_button::ok);
    });
    // The scripted services record each address handed to the desktop's handler, so the one click
    // must have asked for exactly one page.
    EXPECT_EQ(services.urls, std::vector<std::string>{app_ui::maker_web_page});
}

}  // namespace
