// The setup wizard offscreen: its pages driven as a user does, with the kit's services
// scripted and a screenshot of each page saved for review.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/registry.h"
#include "platform/ui/resources.h"
#include "platform/ui/sheet.h"
#include "setup/install.h"
#include "setup/keys.h"
#include "setup/strings.h"
#include "setup/ui/help.h"
#include "setup/ui/kit_ui.h"
#include "setup/ui/resources.h"
#include "setup/ui/wizard.h"
#include "tests/setup/cab_fixture.h"
#include "tests/setup/registry_values.h"
#include "tests/support/temp_folder.h"
#include "tests/support/file_bytes.h"
#include "tests/support/help_check.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/ui_review.h"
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
        ui::set_language(ui::language::english);  // whatever the desktop's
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

// The wizard's pictures and the licence as the product ships it, in both languages: the
// watermark beside the first and the last page, the header picture in the band above the
// others, the window keeping its size from page to page; the licence's paragraphs reach the
// edit whole, so that the control wraps them to its width (no line break of the text's own
// leaves a word or a character alone on a line).
TEST_F(Wizard, PicturesAndTheShippedLicenceInBothLanguages)
{
    for (const std::string language : {"us", "jp"}) {
        SCOPED_TRACE(language);
        std::vector<cab_fixture::file> files;
        for (const char* lang : {"jp", "us"}) {
            const std::string text = test_files::read_text(TAM_SOURCE_DIR "/docs/" + std::string(lang) + "/license.txt");
            ASSERT_GT(text.size(), 500u);
            files.push_back({std::string(lang) + "\\license.txt", text});
        }
        test_files::write_file(state.program_path, cab_fixture::make_program(cab_fixture::make_cabinet(files)));
        state.language = language;
        const std::string name = "setup_wizard_" + std::string(language == "jp" ? "ja" : "en");
        const bool finished = run([&](ui::sheet& s) {
            QWidget* window = s.window();
            const auto* watermark = window->findChild<QLabel*>("wizard_watermark");
            const auto* header = window->findChild<QLabel*>("wizard_header_picture");
            ASSERT_NE(watermark, nullptr);
            ASSERT_NE(header, nullptr);
            EXPECT_TRUE(watermark->isVisible());
            EXPECT_FALSE(header->isVisible());
            // Drawn at the whole height of the pages' room, in its own proportions.
            EXPECT_EQ(watermark->pixmap().height(), watermark->height());
            EXPECT_NEAR(watermark->pixmap().width() * 362.0 / watermark->pixmap().height(), 164.0, 2.0);
            const QSize size = window->size();
            ui::save_screenshot(window, ui_test::screenshot_path(name + "_103_welcome"));

            s.press(sheet_button::next);
            EXPECT_FALSE(watermark->isVisible());
            EXPECT_TRUE(header->isVisible());
            EXPECT_EQ(header->pixmap().size(), QSize(49, 49));
            EXPECT_EQ(window->size(), size);
            ui::dialog* agreement = s.page(1);
            const std::string text = agreement->text(agreement_edit_id);
            EXPECT_EQ(text.rfind(language == "jp" ? "Tamvista ソフトウェア使用契約書\n" : "Tamvista License Agreement\n", 0), 0u);
            std::istringstream lines(text);
            std::string previous;
            for (std::string line; std::getline(lines, line); previous = line)
                EXPECT_TRUE(line.empty() || previous.empty()) << "a paragraph broken by hand before: " << line;
            auto* edit = qobject_cast<QPlainTextEdit*>(agreement->widget(agreement_edit_id));
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
            ui::save_screenshot(window, ui_test::screenshot_path(name + "_104_agreement"));

            agreement->click(accept_yes_id);
            s.press(sheet_button::next);
            EXPECT_EQ(window->size(), size);
            ui::save_screenshot(window, ui_test::screenshot_path(name + "_105_location"));
            s.press(sheet_button::next);
            EXPECT_TRUE(watermark->isVisible());
            EXPECT_EQ(window->size(), size);
            ui::save_screenshot(window, ui_test::screenshot_path(name + "_102_finish"));
            s.press(sheet_button::cancel);
        });
        EXPECT_FALSE(finished);
    }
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
    const scoped_environment environment{{"HOME", temp.path + "home"}, {"XDG_CONFIG_HOME", ""},
                                         {"XDG_DATA_HOME", temp.path + "data"},
                                         {"XDG_DESKTOP_DIR", temp.path + "Desktop"}};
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
    EXPECT_TRUE(setup::install_completed(result, state));
    for (const auto& box : services.boxes)
        ADD_FAILURE() << box.text;
    ASSERT_NE(kit.progress(), nullptr);
    EXPECT_TRUE(kit.progress()->window()->isVisible());
    // Eleven files of the seventeen, and the bar is full.
    EXPECT_EQ(kit.progress()->pos(progress_bar_id), 11);
    auto* bar = qobject_cast<QProgressBar*>(kit.progress()->widget(progress_bar_id));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The last file by the name it has in the install folder.
    EXPECT_EQ(kit.progress()->text(progress_file_id), "tampremt.pdf");
    EXPECT_TRUE(std::filesystem::exists(temp.path + "plugins/tampremt.prm"));
    EXPECT_TRUE(std::filesystem::exists(temp.path + "Orvell/Tamvista/remover2.exe"));
    EXPECT_EQ(registry_values::text(plat::hkey_local_machine, setup::plugin_key, "InstallPath"), temp.path + "plugins/");
    EXPECT_TRUE(std::filesystem::exists(temp.path + "Desktop/Tamvista.desktop"));
}

// Setup as a new Japanese user meets it, through the platform's own boxes: a fresh account
// (no desktop, no menu folder yet), every page, the progress dialog and the completion box
// in Japanese, none with a fault of its layout; the menu entries are made, the desktop entry
// is left out with a log line.
TEST_F(Wizard, AFreshJapaneseAccountThroughTheRealWindows)
{
    ui::set_services(nullptr);
    const std::string home = temp.path + "home";
    std::filesystem::create_directories(home);
    const scoped_environment environment{{"HOME", home}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""},
                                         {"XDG_DESKTOP_DIR", ""}};
    setup::select_japanese(state);
    std::vector<std::string> faults;
    // The sheet's caption and the welcome text (string 11) are setup's own in both languages.
    const auto look = [&faults](QWidget* window, const std::string& name) {
        for (const std::string& fault : ui_test::review(window, name, {"Product Install", "Tamvista Version "}))
            faults.push_back(name + ": " + fault);
    };
    bool completion_seen = false;
    ui::set_modal_observer([&] {
        ui::sheet* s = ui::active_sheet();
        ASSERT_NE(s, nullptr);
        look(s->window(), "setup_fresh_ja_103_welcome");
        s->press(sheet_button::next);
        s->page(1)->click(accept_yes_id);
        look(s->window(), "setup_fresh_ja_104_agreement");
        s->press(sheet_button::next);
        s->page(2)->set_text(install_edit_id, temp.path + "Orvell/Tamvista");
        look(s->window(), "setup_fresh_ja_105_location");
        s->press(sheet_button::next);
        look(s->window(), "setup_fresh_ja_102_finish");
        // The next window is the completion box.
        ui::set_modal_observer([&] {
            ui::set_modal_observer(nullptr);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            completion_seen = true;
            EXPECT_EQ(box->text().toStdString(), "ファイルのコピーは終了しました。");
            look(box, "setup_fresh_ja_completion");
            box->button(QMessageBox::Ok)->click();
        });
        s->press(sheet_button::finish);
    });
    use_language_of(state);  // as install_main does before it makes the progress dialog
    kit_setup_ui kit(argc, argv);
    kit.create_progress();
    log_capture log;
    const setup::install_result result = setup::run_install(state, kit);
    ASSERT_NE(kit.progress(), nullptr);
    look(kit.progress()->window(), "setup_fresh_ja_106_progress");
    EXPECT_EQ(kit.progress()->text(progress_file_id), "tamenct.pdf");
    ASSERT_TRUE(setup::install_completed(result, state));
    // What install_main does once the install has returned.
    kit.message_box(setup::setup_string(setup::str_copy_finished, state.language),
                    setup::setup_string(setup::str_setup_completed, state.language), setup::box_icon::information,
                    setup::box_owner::progress);
    EXPECT_TRUE(completion_seen);
    for (const std::string& fault : faults)
        ADD_FAILURE() << fault;
    EXPECT_TRUE(std::filesystem::exists(home + "/.local/share/applications/Tamvista/ソフトウェア使用契約書.desktop"));
    EXPECT_FALSE(std::filesystem::exists(home + "/Desktop"));
    EXPECT_NE(log.text().find("デスクトップのショートカットは作成しません"), std::string::npos) << log.text();
    setup::set_error_language("us");
}

TEST_F(Wizard, EveryDialogHasItsJapanese)
{
    for (const std::string& missing : ui::missing_translations())
        EXPECT_EQ(missing.find("dialog 10"), std::string::npos) << missing;
}

// The help that setup carries explains every control of the wizard's pages, the wizard's own
// buttons and the progress dialog in both languages.
TEST_F(Wizard, TheHelpSetupCarriesExplainsEveryControl)
{
    const std::string carried = temp.path + "carried.hlp";
    const std::string bytes = own_help();
    test_files::write_file(carried, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    for (const std::string& missing : ui_test::missing_help(carried, {}, ui::sheet_controls(true)))
        ADD_FAILURE() << missing;
}

// Setup is distributed as one file: F1 finds the help it carries wherever the program lies,
// with no help file beside it, in either language.
TEST_F(Wizard, F1AnswersFromTheHelpSetupCarries)
{
    use_own_help(state.program_path);
    ASSERT_FALSE(std::filesystem::exists(temp.path + "install.hlp"));
    run([&](ui::sheet& s) {
        s.press(sheet_button::next);
        ui::dialog* agreement = s.page(1);
        agreement->set_focus(agreement_edit_id);
        QTest::keyClick(agreement->widget(agreement_edit_id), Qt::Key_F1);
        s.press(sheet_button::cancel);
    });
    ASSERT_EQ(services.help_requests.size(), 1u);
    const ui::help_request& request = services.help_requests[0];
    EXPECT_EQ(request.file, temp.path + "install.hlp");
    EXPECT_EQ(ui::help_text(request), "The license agreement. Read it to the end before you choose whether you accept it.");
    ui::set_language(ui::language::japanese);
    EXPECT_EQ(ui::help_text(request), "ソフトウェア使用契約書です。同意するかどうかを選ぶ前に、最後までお読みください。");
    ui::set_help_file("");
}

// The first and the last page have nothing to type or choose: the keyboard is on their default
// button, Next and Finish (also after a click on Next, which hides that button), and F1 there
// explains that button, in both languages.
TEST_F(Wizard, PagesWithoutControlsGiveTheKeyboardToTheirDefaultButton)
{
    use_own_help(state.program_path);
    for (const bool japanese : {false, true}) {
        state.language = japanese ? "jp" : "us";
        SCOPED_TRACE(state.language);
        run([&](ui::sheet& s) {
            const auto button = [&](int id) {
                return qobject_cast<QPushButton*>(s.window()->findChild<QWidget*>(QString::number(id)));
            };
            const auto expect_keyboard_on = [&](int id, const char* help) {
                QPushButton* b = button(id);
                ASSERT_NE(b, nullptr);
                EXPECT_TRUE(b->isDefault());
                const QWidget* focus = s.window()->focusWidget();
                EXPECT_EQ(focus, b) << (focus != nullptr ? focus->objectName().toStdString() : std::string("nothing"));
                services.help_requests.clear();
                QTest::keyClick(s.window(), Qt::Key_F1);
                ASSERT_EQ(services.help_requests.size(), 1u);
                EXPECT_EQ(ui::help_text(services.help_requests[0]), help);
            };
            expect_keyboard_on(ui::id_wizard_next, japanese ? "次のページに進みます。" : "Goes on to the next page.");
            s.press(sheet_button::next);
            s.page(1)->click(accept_yes_id);
            s.press(sheet_button::next);
            QTest::mouseClick(button(ui::id_wizard_next), Qt::LeftButton);
            ASSERT_EQ(s.current_page(), 3);
            expect_keyboard_on(ui::id_wizard_finish, japanese ? "これまでのページで選んだ内容で製品をインストールします。"
                                                              : "Installs the product with the choices made on the pages before.");
            EXPECT_FALSE(button(ui::id_wizard_next)->isDefault());
            s.press(sheet_button::cancel);
        });
    }
    ui::set_help_file("");
}

// On every page, in both languages, each control with a caption has a mnemonic of its own among
// the page's and the wizard's buttons (Back and both Browse buttons shared Alt+B), and each
// control that Tab reaches shows the focus (the licence's read-only text showed nothing).
TEST_F(Wizard, EveryControlOfAPageHasItsOwnMnemonicAndShowsTheFocus)
{
    for (const std::string language : {"us", "jp"}) {
        state.language = language;
        ui::set_language(language == "jp" ? ui::language::japanese : ui::language::english);
        run([&](ui::sheet& s) {
            const auto check = [&](int page) {
                ASSERT_EQ(s.current_page(), page);
                const std::string head = language + " page " + std::to_string(page) + ": ";
                for (const std::string& fault : ui_test::mnemonic_faults(s.window(), true))
                    ADD_FAILURE() << head << fault;
                for (const std::string& fault : ui_test::focus_faults(s.window()))
                    ADD_FAILURE() << head << fault;
            };
            check(0);
            s.press(sheet_button::next);
            check(1);
            s.page(1)->click(accept_yes_id);
            s.press(sheet_button::next);
            s.page(2)->click(plugin_box_id);
            s.page(2)->set_text(plugin_edit_id, temp.path + "plugins");
            check(2);
            s.press(sheet_button::next);
            check(3);
            s.press(sheet_button::cancel);
        });
    }
}

// Help by F1, and by Shift+F1 and a click, on every control of every page and on the wizard's
// own buttons, in both languages, leaves every value, the focus, the page and its buttons as
// they were: a click on Next or Cancel is a request for their help, not a press.
TEST_F(Wizard, AskingForHelpChangesNothing)
{
    use_own_help(state.program_path);
    for (const ui::language l : {ui::language::english, ui::language::japanese}) {
        ui::set_language(l);
        const std::string tag = l == ui::language::japanese ? "ja " : "en ";
        run([&](ui::sheet& s) {
            auto ask = [&](int page) {
                ASSERT_EQ(s.current_page(), page);
                std::vector<QWidget*> controls = ui_test::help_controls(*s.page(page));
                // The controls each page shows: the welcome's, the licence's, the install
                // location's with the plug-in's folder; the finish page has only its texts.
                const size_t shown[] = {2, 3, 5, 0};
                EXPECT_EQ(controls.size(), shown[page]) << tag << "page " << page;
                for (int id : ui::sheet_controls(true))
                    if (QWidget* b = s.window()->findChild<QWidget*>(QString::number(id)); b != nullptr && b->isVisible())
                        controls.push_back(b);
                const bool back = s.button_enabled(sheet_button::back), next = s.button_enabled(sheet_button::next);
                for (const std::string& change : ui_test::help_changes(s.window(), controls))
                    ADD_FAILURE() << tag << "page " << page << ": " << change;
                EXPECT_EQ(s.current_page(), page) << tag;
                EXPECT_EQ(s.button_enabled(sheet_button::back), back) << tag << "page " << page;
                EXPECT_EQ(s.button_enabled(sheet_button::next), next) << tag << "page " << page;
            };
            ask(0);
            s.press(sheet_button::next);
            ask(1);
            s.page(1)->click(accept_yes_id);
            s.press(sheet_button::next);
            s.page(2)->click(plugin_box_id);
            s.page(2)->set_text(plugin_edit_id, temp.path + "plugins");
            ask(2);
            s.press(sheet_button::next);
            ask(3);
            s.press(sheet_button::cancel);
        });
    }
    ui::set_help_file("");
}

// Every page and the progress dialog in both languages, on their own, and every message of
// setup's own in Japanese (the names of systems and products it checks for and the shortcuts' file names aside).
TEST_F(Wizard, EveryDialogFitsAndSpeaksItsLanguageAndSoDoItsMessages)
{
    std::vector<std::string> japanese;
    for (int id = 1; id < 100; ++id)
        if (*setup::setup_string(id, "us") != '\0')
            japanese.push_back(setup::setup_string(id, "jp"));
    std::set<std::string> words = ui_test::kept_in_latin();
    words.insert({"Windows", "NT", "SP", "Internet", "Explorer", "Version", "tamenct", "exe", "pdf", "desktop"});
    EXPECT_EQ(ui_test::english_words(japanese, words), std::vector<std::string>{});

    for (const std::string& fault : ui_test::review_dialogs("setup", ui_test::kept_in_latin()))
        ADD_FAILURE() << fault;
}

}  // namespace
