// The setup wizard offscreen: its pages driven as a user does, with the kit's services
// scripted and a screenshot of each page saved for review.
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <filesystem>

#include "platform/registry.h"
#include "platform/ui/resources.h"
#include "platform/ui/sheet.h"
#include "setup/install.h"
#include "setup/keys.h"
#include "setup/ui/kit_ui.h"
#include "setup/ui/resources.h"
#include "setup/ui/wizard.h"
#include "tests/setup/cab_fixture.h"
#include "tests/setup/registry_values.h"
#include "tests/support/temp_folder.h"
#include "tests/support/file_bytes.h"
#include "tests/support/help_check.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/ui_script.h"

namespace {

using namespace setup_ui;
using ui::sheet_button;

int argc = 1;
char program_name[] = "install";
char* argv[] = {program_name, nullptr};

class Wizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_test::start_app();
        add_setup_resources();
        state.program_path = temp.path + "install";
        test_files::write_file(state.program_path, cab_fixture::make_program(cab_fixture::make_cabinet(cab_fixture::product_files())));
        state.version = {1, 2, 3, 4};
    }
    void TearDown() override
    {
        ui::set_modal_observer(nullptr);
        ui::set_language(ui::language::english);
    }

    // Runs the wizard as setup does, with `user` acting on the running sheet.
    bool run(std::function<void(ui::sheet&)> user)
    {
        ui::set_modal_observer([&] {
            ui::sheet* s = ui::active_sheet();
            ASSERT_NE(s, nullptr);
            ui::set_modal_observer(nullptr);
            user(*s);
        });
        kit_setup_ui kit(argc, argv);
        kit.create_progress();
        return setup::run_wizard(state, kit);
    }

    temp_folder temp;
    registry_sandbox registry;
    ui_test::scripted_services services;
    setup::setup_state state;
};

TEST_F(Wizard, NextWaitsForYesAndTheChoicesReachTheState)
{
    const bool finished = run([&](ui::sheet& s) {
        ui::dialog* welcome = s.page(0);
        ASSERT_NE(welcome, nullptr);
        EXPECT_EQ(welcome->text(welcome_text_id).rfind("The Setup program for Tamvista Version 1.02.03.04 installs", 0), 0u)
            << welcome->text(welcome_text_id);
        EXPECT_FALSE(s.button_enabled(sheet_button::back));
        ui::save_screenshot(s.window(), ui_test::screenshot_path("setup_103_welcome"));
        s.press(sheet_button::next);

        ASSERT_EQ(s.current_page(), 1);
        ui::dialog* agreement = s.page(1);
        EXPECT_EQ(s.header_title(), "Software License Agreement");
        EXPECT_EQ(agreement->text(agreement_edit_id), "contents of us\\license.txt");
        EXPECT_TRUE(agreement->checked(accept_no_id));
        EXPECT_FALSE(s.button_enabled(sheet_button::next));
        s.press(sheet_button::next);
        EXPECT_EQ(s.current_page(), 1);
        agreement->click(accept_yes_id);
        EXPECT_TRUE(s.button_enabled(sheet_button::next));
        agreement->click(accept_no_id);
        EXPECT_FALSE(s.button_enabled(sheet_button::next));
        agreement->click(accept_yes_id);
        ui::save_screenshot(s.window(), ui_test::screenshot_path("setup_104_agreement"));
        s.press(sheet_button::next);

        ASSERT_EQ(s.current_page(), 2);
        ui::dialog* location = s.page(2);
        EXPECT_EQ(s.header_title(), "Install destination");
        EXPECT_FALSE(location->has(japanese_radio_id));
        EXPECT_FALSE(location->checked(plugin_box_id));
        EXPECT_FALSE(location->enabled(plugin_edit_id));
        location->set_text(install_edit_id, " " + temp.path + "app  ");
        location->click(plugin_box_id);
        EXPECT_TRUE(location->enabled(plugin_edit_id));
        EXPECT_TRUE(location->enabled(plugin_browse_id));
        services.folder_answers.push_back(temp.path + "plugins");
        location->click(plugin_browse_id);
        EXPECT_EQ(location->text(plugin_edit_id), temp.path + "plugins");
        ui::save_screenshot(s.window(), ui_test::screenshot_path("setup_105_location"));
        s.press(sheet_button::next);

        ASSERT_EQ(s.current_page(), 3);
        s.press(sheet_button::back);
        s.press(sheet_button::back);
        EXPECT_EQ(s.current_page(), 1);
        EXPECT_TRUE(s.button_enabled(sheet_button::next)) << "coming back keeps the Yes";
        s.press(sheet_button::next);
        s.press(sheet_button::next);
        ui::save_screenshot(s.window(), ui_test::screenshot_path("setup_102_finish"));
        s.press(sheet_button::finish);
    });
    EXPECT_TRUE(finished);
    EXPECT_EQ(state.install_folder, " " + temp.path + "app");  // leading spaces stay
    EXPECT_TRUE(state.plugin);
    EXPECT_EQ(state.plugin_folder, temp.path + "plugins");
    ASSERT_EQ(services.folder_titles.size(), 1u);
    EXPECT_EQ(services.folder_titles[0], "Select destination folder.");
    EXPECT_TRUE(services.boxes.empty());
}

TEST_F(Wizard, EmptyFoldersAreRefused)
{
    const bool finished = run([&](ui::sheet& s) {
        s.press(sheet_button::next);
        s.page(1)->click(accept_yes_id);
        s.press(sheet_button::next);
        ui::dialog* location = s.page(2);
        location->set_text(install_edit_id, "   ");
        s.press(sheet_button::next);
        EXPECT_EQ(s.current_page(), 2);
        location->set_text(install_edit_id, temp.path + "app");
        location->click(plugin_box_id);
        s.press(sheet_button::next);
        EXPECT_EQ(s.current_page(), 2);
        location->click(plugin_box_id);  // without the plug-in its folder may stay empty
        s.press(sheet_button::next);
        EXPECT_EQ(s.current_page(), 3);
        s.press(sheet_button::cancel);
    });
    EXPECT_FALSE(finished);
    ASSERT_EQ(services.boxes.size(), 2u);
    EXPECT_EQ(services.boxes[0].text, "Please specify the destination folder.");
    EXPECT_EQ(services.boxes[1].text, "Please specify the folder for the Adobe Premiere plug-in.");
}

TEST_F(Wizard, JapaneseRadiosChooseTheLanguage)
{
    state.language = "jp";
    const bool finished = run([&](ui::sheet& s) {
        EXPECT_EQ(s.page(0)->text(welcome_text_id).rfind("Tamvista Version 1.02.03.04 セットアップ", 0), 0u);
        s.press(sheet_button::next);
        EXPECT_EQ(s.header_title(), "ソフトウェア使用許諾");
        EXPECT_EQ(s.page(1)->text(agreement_edit_id), "contents of jp\\license.txt");
        s.page(1)->click(accept_yes_id);
        s.press(sheet_button::next);
        ui::dialog* location = s.page(2);
        ASSERT_TRUE(location->has(japanese_radio_id));
        EXPECT_TRUE(location->checked(japanese_radio_id));
        EXPECT_FALSE(location->checked(english_radio_id));
        ui::save_screenshot(s.window(), ui_test::screenshot_path("setup_105_location_japanese"));
        location->click(english_radio_id);
        EXPECT_EQ(state.language, "us");
        EXPECT_TRUE(state.english);
        EXPECT_EQ(ui::current_language(), ui::language::english);
        location->click(japanese_radio_id);
        EXPECT_EQ(state.language, "jp");
        EXPECT_FALSE(state.english);
        location->click(english_radio_id);
        s.press(sheet_button::next);
        s.press(sheet_button::finish);
    });
    EXPECT_TRUE(finished);
    EXPECT_EQ(state.language, "us");
    EXPECT_TRUE(state.english);
}

TEST_F(Wizard, DefaultFoldersFromTheRegistry)
{
    registry_values::set_text(plat::hkey_local_machine, setup::product_key, "InstallPath", "/srv/Orvell/Tamvista/");
    registry_values::set_text(plat::hkey_local_machine, setup::premiere_keys[0], "Plug-InsDir", "/srv/Premiere/Plug-ins");
    setup::find_plugins_dir(state);

    const bool finished = run([&](ui::sheet& s) {
        s.press(sheet_button::next);
        s.page(1)->click(accept_yes_id);
        s.press(sheet_button::next);
        ui::dialog* location = s.page(2);
        EXPECT_EQ(location->text(install_edit_id), "/srv/Orvell/Tamvista/");
        EXPECT_TRUE(location->checked(plugin_box_id));
        EXPECT_TRUE(location->enabled(plugin_edit_id));
        EXPECT_EQ(location->text(plugin_edit_id), "/srv/Premiere/Plug-ins/");
        s.press(sheet_button::next);
        s.press(sheet_button::finish);
    });
    EXPECT_TRUE(finished);
    EXPECT_EQ(state.install_folder, "/srv/Orvell/Tamvista/");
    EXPECT_TRUE(state.plugin);
}

TEST_F(Wizard, ProgressDialogCountsFilesAndItsCancelIsACancel)
{
    kit_setup_ui kit(argc, argv);
    kit.create_progress();
    ASSERT_NE(kit.progress(), nullptr);
    EXPECT_FALSE(kit.progress()->window()->isVisible());
    kit.set_progress_range(10);
    kit.progress_file("license.txt");
    kit.progress_file("tamenct.exe");
    EXPECT_EQ(kit.progress()->text(progress_file_id), "tamenct.exe");
    EXPECT_EQ(kit.progress()->pos(progress_bar_id), 2);
    EXPECT_TRUE(kit.pump());
    // Setup's icon 100 beside the text; its windows take icons 100 and 101.
    bool picture = false;
    for (const QLabel* label : kit.progress()->window()->findChildren<QLabel*>())
        picture = picture || label->pixmap().size() == QSize(32, 32);
    EXPECT_TRUE(picture);
    EXPECT_EQ(kit.progress()->window()->windowIcon().availableSizes().size(), 5);
    ui::save_screenshot(*kit.progress(), ui_test::screenshot_path("setup_106_progress"));
    kit.progress()->send_command(ui::id_cancel);
    EXPECT_FALSE(kit.pump());
    EXPECT_EQ(kit.progress(), nullptr);
    // Boxes of a cancelled run have no owner left, and still show.
    EXPECT_TRUE(kit.message_box("text", "", setup::box_icon::error, setup::box_owner::progress));
    ASSERT_EQ(services.boxes.size(), 1u);
    EXPECT_EQ(services.boxes[0].caption, "Error");
}

TEST_F(Wizard, AWholeInstallThroughTheWindows)
{
    ::setenv("XDG_DATA_HOME", (temp.path + "data").c_str(), 1);
    ::setenv("XDG_DESKTOP_DIR", (temp.path + "Desktop").c_str(), 1);
    std::filesystem::create_directories(temp.path + "Desktop");
    ui::set_modal_observer([&] {
        ui::sheet* s = ui::active_sheet();
        ASSERT_NE(s, nullptr);
        ui::set_modal_observer(nullptr);
        s->press(sheet_button::next);
        s->page(1)->click(accept_yes_id);
        s->press(sheet_button::next);
        s->page(2)->set_text(install_edit_id, temp.path + "Orvell/Tamvista");
        s->page(2)->click(plugin_box_id);
        s->page(2)->set_text(plugin_edit_id, temp.path + "plugins");
        s->press(sheet_button::next);
        s->press(sheet_button::finish);
    });
    kit_setup_ui kit(argc, argv);
    kit.create_progress();
    const setup::install_result result = setup::run_install(state, kit);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DESKTOP_DIR");
    EXPECT_TRUE(setup::install_completed(result, state));
    for (const auto& box : services.boxes)
        ADD_FAILURE() << box.text;
    ASSERT_NE(kit.progress(), nullptr);
    EXPECT_TRUE(kit.progress()->window()->isVisible());
    // Ten files of the fifteen, and the bar is full.
    EXPECT_EQ(kit.progress()->pos(progress_bar_id), 10);
    // The last file by the name it has in the install folder.
    EXPECT_EQ(kit.progress()->text(progress_file_id), "tamenct.pdf");
    EXPECT_TRUE(std::filesystem::exists(temp.path + "plugins/tampremt.prm"));
    EXPECT_TRUE(std::filesystem::exists(temp.path + "Orvell/Tamvista/remover2.exe"));
    EXPECT_EQ(registry_values::text(plat::hkey_local_machine, setup::plugin_key, "InstallPath"), temp.path + "plugins/");
    EXPECT_TRUE(std::filesystem::exists(temp.path + "Desktop/Tamvista.desktop"));
}

TEST_F(Wizard, EveryDialogHasItsJapanese)
{
    for (const std::string& missing : ui::missing_translations())
        EXPECT_EQ(missing.find("dialog 10"), std::string::npos) << missing;
}

// Setup's help file beside the program the build makes explains every control of the wizard's
// pages and the progress dialog in both languages.
TEST_F(Wizard, TheHelpFileBesideSetupExplainsEveryControl)
{
    for (const std::string& missing : ui_test::missing_help(TAM_BINARY_DIR "/setup/install.hlp"))
        ADD_FAILURE() << missing;
}

}  // namespace
