// The standalone program's uninstaller after a Japanese install, through the platform's own
// boxes: its report says what went in the terms the user knows and, with its button, keeps
// inside the screen's work area.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/registry.h"
#include "platform/ui/resources.h"
#include "setup/install.h"
#include "setup/keys.h"
#include "setup/program_remover.h"
#include "setup/remover.h"
#include "setup/ui/kit_ui.h"
#include "setup/ui/resources.h"
#include "tests/setup/cab_fixture.h"
#include "tests/setup/scripted_ui.h"
#include "tests/support/file_bytes.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui_review.h"
#include "tests/support/ui_script.h"

namespace {

int argc = 1;
char program_name[] = "remover";
char* argv[] = {program_name, nullptr};

// The text a box shows: a message box's, or the scrolling field of one too tall for it.
std::string box_text(QWidget* box)
{
    if (auto* message = qobject_cast<QMessageBox*>(box))
        return message->text().toStdString();
    auto* field = box->findChild<QPlainTextEdit*>("box_text");
    return field != nullptr ? field->toPlainText().toStdString() : std::string();
}

TEST(RemoverReport, InJapaneseItNamesWhatWentAsTheUserKnowsItAndFitsTheScreen)
{
    ui_test::start_app();
    setup_ui::add_setup_resources();
    temp_folder temp("remover_report");
    registry_sandbox registry;
    const std::string home = temp.path + "home";
    std::filesystem::create_directories(home + "/.local/share/applications");
    std::filesystem::create_directories(home + "/Desktop");
    // The account's home, with nothing of the desktop's settings beside it, for the test's life.
    struct scratch_home {
        std::vector<std::pair<std::string, std::string>> saved;
        explicit scratch_home(const std::string& home)
        {
            for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DESKTOP_DIR"}) {
                if (const char* value = std::getenv(name))
                    saved.emplace_back(name, value);
                ::unsetenv(name);
            }
            ::setenv("HOME", home.c_str(), 1);
        }
        ~scratch_home()
        {
            ::unsetenv("HOME");
            for (const auto& [name, value] : saved)
                ::setenv(name.c_str(), value.c_str(), 1);
        }
    } account(home);

    setup::setup_state state;
    state.program_path = temp.path + "install";
    test_files::write_file(state.program_path,
                           cab_fixture::make_program(cab_fixture::make_cabinet(cab_fixture::product_files())));
    state.version = {1, 2, 3, 4};
    setup::select_japanese(state);
    scripted_ui installing;
    installing.wizard = [&](setup::setup_state& s) {
        s.install_folder = home + "/.local/opt/Orvell/Tamvista";
        s.plugin = false;
        return true;
    };
    ASSERT_TRUE(setup::install_completed(setup::run_install(state, installing), state)) << installing.box_texts();

    ui::set_language(ui::language::japanese);
    std::string report;
    std::vector<std::string> faults;
    ui::set_modal_observer([&] {
        // The question first: Yes.
        auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(question, nullptr);
        ui::set_modal_observer([&] {
            ui::set_modal_observer(nullptr);
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            report = box_text(box);
            const QRect area = box->screen()->availableGeometry();
            EXPECT_TRUE(area.contains(box->frameGeometry()))
                << box->frameGeometry().height() << " pixels high on a work area of " << area.height();
            QAbstractButton* ok = nullptr;
            for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
                if (b->isVisible()) {
                    EXPECT_TRUE(area.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())));
                    ok = b;
                }
            ASSERT_NE(ok, nullptr);
            // Its words are checked line by line below.
            for (const std::string& fault : ui_test::review(box, "remover_report_ja", {report}))
                faults.push_back(fault);
            ok->click();
        });
        question->button(QMessageBox::Yes)->click();
    });
    setup_ui::kit_setup_ui kit(argc, argv);
    EXPECT_EQ(setup::program_removal_run("jp", kit), 0);
    ui::set_modal_observer(nullptr);
    ui::set_language(ui::language::english);

    for (const std::string& fault : faults)
        ADD_FAILURE() << fault;
    const std::string folder = home + "/.local/opt/Orvell/Tamvista";
    for (const std::string& part :
         {"Tamvista を削除しました。\n\n削除したもの:\n  " + folder + " 内のプログラム ファイル:\n",
          std::string("\n  メニュー項目: Tamvista、ソフトウェア使用契約書、変更履歴、利用者ガイド\n"),
          std::string("\n  デスクトップのアイコン: Tamvista\n"), std::string("\n  プログラムのアイコン (9 サイズ)\n"),
          std::string("\n  設定: Tamvista のインストール先、セットアップで選んだ言語、アンインストーラが読むインストールの記録")})
        EXPECT_NE(report.find(part), std::string::npos) << part << "\nin\n" << report;
    // Beside names, paths and files, nothing English; no key of the settings store.
    std::vector<std::string> lines;
    for (size_t at = 0; at < report.size();) {
        const size_t end = std::min(report.find('\n', at), report.size());
        const size_t start = report.find_first_not_of(' ', at);
        if (start < end)
            lines.push_back(report.substr(start, end - start));
        at = end + 1;
    }
    for (const std::string& word : ui_test::english_words(lines, ui_test::kept_in_latin()))
        ADD_FAILURE() << word;
    EXPECT_EQ(report.find('\\'), std::string::npos) << report;
}

// The plug-in's uninstaller through the platform's own boxes, in both languages: the question
// and the closing box are wide enough for the title bar to show their whole captions ("Tamvista
// for Adobe Premiere uninstall" was cut to "Tamvista f... e uninstall"), and fault-free.
TEST(PluginRemover, ItsBoxesShowTheirWholeCaptionsInBothLanguages)
{
    ui_test::start_app();
    setup_ui::add_setup_resources();
    for (const ui::language l : {ui::language::english, ui::language::japanese}) {
        const bool japanese = l == ui::language::japanese;
        SCOPED_TRACE(japanese ? "ja" : "en");
        temp_folder temp("remover2_boxes");
        registry_sandbox registry;
        plat::reg_key key;
        ASSERT_EQ(plat::reg_create_key(plat::hkey_local_machine, setup::plugin_key, plat::key_write, &key), 0);
        ASSERT_EQ(plat::reg_set_sz(key, "InstallPath", (temp.path + "plugin/").c_str()), 0);
        plat::reg_close_key(key);
        ui::set_language(l);
        const std::string tag = japanese ? "_ja" : "_en";
        // The captions and the product's name stay as they are in Japanese.
        const std::set<std::string> kept = {"Tamvista"};
        std::vector<std::string> captions, faults;
        const auto look = [&](const std::string& name) {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                faults.push_back(name + ": no box");
                return;
            }
            captions.push_back(box->windowTitle().toStdString());
            for (const std::string& fault : ui_test::review(box, name + tag, kept))
                faults.push_back(name + ": " + fault);
            box->button(box->standardButtons() & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok)->click();
        };
        ui::set_modal_observer([&] {
            ui::set_modal_observer([&] {
                ui::set_modal_observer(nullptr);
                look("remover2_done");
            });
            look("remover2_question");
        });
        setup_ui::kit_setup_ui kit(argc, argv);
        EXPECT_EQ(setup::removal_run("", japanese ? "jp" : "us", kit), 0);
        ui::set_modal_observer(nullptr);
        ui::set_language(ui::language::english);
        EXPECT_EQ(captions, (std::vector<std::string>{"Tamvista", "Tamvista for Adobe Premiere uninstall"}));
        for (const std::string& fault : faults)
            ADD_FAILURE() << fault;
    }
}

}  // namespace
