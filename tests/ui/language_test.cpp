// What the kit shows of its own, in Japanese and in one font: the sheets' and wizards' buttons,
// the message boxes with each set of buttons, the file and folder choosers and the menus. The
// platform's services run here (no script): each window is looked at while it is open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>
#include <set>

#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "platform/ui/services.h"
#include "platform/ui/sheet.h"
#include "tests/support/ui_review.h"
#include "tests/support/ui_script.h"
#include "tests/ui/kit_support.h"

namespace {

// Resource id for the page template that SetUp registers and that the font test and both sheet
// kinds open.
constexpr int page_id = 9300;
constexpr int menu_dialog_id = 9301;
constexpr int menu_id = 9302;

// Fixture that switches the kit to Japanese and registers one page with a group box and a check
// box, which every test can open.
class KitLanguage : public ::testing::Test {
protected:
    void SetUp() override {
        ui_test::start_app();
        // The language is set before the templates are added, and TearDown sets it back to English
        // so later tests start from the default.
        ui::set_language(ui::language::japanese);
        ui::dialog_template page;
        page.id = page_id;
        page.caption = "ページ";
        page.cx = 160;
        page.cy = 60;
        page.controls = {{ui::control::group_box, -1, "設定", 7, 4, 146, 30},
                         {ui::control::check_box, 1185, "シャットダウン(&S)", 14, 16, 100, 10}};
        // The same page template is registered under both English and Japanese.
        ui::add_dialog(ui::language::english, page);
        ui::add_dialog(ui::language::japanese, page);
    }
    void TearDown() override {
        // Clears the observer in case a test armed one whose modal window never ran.
        ui::set_modal_observer(nullptr);
        ui::set_language(ui::language::english);
    }

    // Runs `open` and, once its modal window runs, `look` on that window.
    static void while_open(const std::function<void()>& open, const std::function<void(QWidget*)>& look) {
        bool looked = false;
        // The observer removes itself first, so it fires only for the first modal window that
        // `open` starts and not for any window opened while `look` runs.
        ui::set_modal_observer([&] {
            ui::set_modal_observer(nullptr);
            // Pop-up menus are checked before modal windows, so a menu from `track_popup` is the
            // window that gets passed to `look`.
            QWidget* w = QApplication::activePopupWidget();
            if (w == nullptr) w = QApplication::activeModalWidget();
            // A failed ASSERT here only leaves the lambda, so `looked` stays false and the check
            // after `open` fails as well.
            ASSERT_NE(w, nullptr);
            looked = true;
            look(w);
        });
        open();
        EXPECT_TRUE(looked);
    }

    // Every visible part of the window in the dialogs' face and size (bold allowed).
    static void expect_one_font(QWidget* window, const std::string& name) {
        // The window's own font is the reference, and it must be 9 points; weight is never
        // compared, which is why bold children pass.
        const QFont& expected = window->font();
        EXPECT_EQ(expected.pointSize(), 9) << name;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            // Hidden children are skipped, so widgets that are not shown at this moment cannot
            // fail the check.
            if (!w->isVisibleTo(window)) continue;
            EXPECT_EQ(w->font().families(), expected.families()) << name << " " << w->metaObject()->className();
            EXPECT_EQ(w->font().pointSize(), expected.pointSize()) << name << " " << w->metaObject()->className();
        }
    }

    // Reports each fault from the shared review as its own failure, then checks that the window
    // uses one font.
    static void expect_reviewed(QWidget* window, const std::string& name) {
        for (const std::string& fault : ui_test::review(window, name)) ADD_FAILURE() << name << ": " << fault;
        expect_one_font(window, name);
    }

    // A set ignores order and duplicates, and icon-only or hidden buttons are left out, so
    // expected sets list only the labels a user sees.
    static std::set<std::string> button_texts(QWidget* window) {
        std::set<std::string> texts;
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
            if (b->isVisibleTo(window) && !b->text().isEmpty()) texts.insert(b->text().toStdString());
        return texts;
    }
};

// The dialogs' faces are those the font database lists, so they are found whatever the
// desktop's locale (under a Japanese one fontconfig lists the Japanese face as "IPA Pゴシック"),
// and Japanese text takes the proportional Japanese face.
TEST_F(KitLanguage, DialogsTakeAProportionalJapaneseFaceUnderAnyLocale) {
    kit_test::recorder handler;
    // The page opens modeless, so its window and font can be read without a modal loop.
    ui::dialog* d = ui::create_modeless(page_id, handler, nullptr);
    ASSERT_NE(d, nullptr);
    const QFont font = d->window()->font();
    const QStringList listed = QFontDatabase::families();
    QString japanese;
    for (const QString& family : font.families()) {
        EXPECT_TRUE(listed.contains(family)) << family.toStdString();
        // When several listed faces support Japanese, the last one wins; the test needs only that
        // one exists.
        if (QFontDatabase::writingSystems(family).contains(QFontDatabase::Japanese)) japanese = family;
    }
    EXPECT_FALSE(japanese.isEmpty()) << font.families().join(", ").toStdString();
    // The Latin face alone, as a Japanese desktop had it while the Japanese face was looked
    // for by its Latin name: its fallback for kana is wider.
    QFont latin = font;
    latin.setFamilies({font.families().first()});
    const QString text = QString::fromUtf8("ビットレート");
    // The full family list must be narrower than 90% of the first face alone, e.g. if the Latin
    // face alone measures 120 pixels, the list must measure under 108.
    EXPECT_LT(QFontMetrics(font).horizontalAdvance(text), QFontMetrics(latin).horizontalAdvance(text) * 9 / 10);
    d->destroy();
}

TEST_F(KitLanguage, SheetsAndWizardsHaveJapaneseButtonsInTheDialogsFont) {
    kit_test::recorder page;
    // The same one-page template is run first as a property sheet and then as a wizard.
    for (const bool wizard : {false, true}) {
        ui::sheet_template t;
        t.caption = "シート";
        t.wizard = wizard;
        t.pages = {{page_id, &page, "見出し", "説明"}};
        ui::set_modal_observer([&] {
            ui::set_modal_observer(nullptr);
            ui::sheet* s = ui::active_sheet();
            ASSERT_NE(s, nullptr);
            // Back and Next are enabled on the wizard page before the review, so they appear among
            // the buttons that are compared.
            if (wizard) s->page(0)->set_wizard_buttons(ui::wizard_back | ui::wizard_next);
            const std::string name = wizard ? "kit_wizard_ja" : "kit_property_sheet_ja";
            expect_reviewed(s->window(), name);
            const std::set<std::string> expected =
                wizard ? std::set<std::string>{"< 戻る(&B)", "次へ(&N) >", "キャンセル", "シャットダウン(&S)"}
                       : std::set<std::string>{"OK", "キャンセル", "適用(&A)", "シャットダウン(&S)"};
            EXPECT_EQ(button_texts(s->window()), expected);
            // Cancel closes the sheet, which is why `run_sheet` is expected to return 0.
            s->press(ui::sheet_button::cancel);
        });
        EXPECT_EQ(ui::run_sheet(t, nullptr), 0);
    }
}

TEST_F(KitLanguage, MessageBoxButtonsAreJapanese) {
    const struct {
        unsigned flags;
        std::set<std::string> buttons;
        // Each row's first answer is id_ok or id_yes, so clicking only Ok or Yes is enough to
        // close every box.
        int first;  // what the first button answers
    } boxes[] = {
        {ui::box_ok | ui::box_icon_information, {"OK"}, ui::id_ok},
        {ui::box_ok_cancel | ui::box_icon_warning, {"OK", "キャンセル"}, ui::id_ok},
        {ui::box_yes_no | ui::box_icon_question, {"はい(&Y)", "いいえ(&N)"}, ui::id_yes},
        {ui::box_yes_no_cancel | ui::box_icon_error, {"はい(&Y)", "いいえ(&N)", "キャンセル"}, ui::id_yes},
    };
    int n = 0;
    for (const auto& b : boxes) {
        // Names run kit_message_box_1_ja to kit_message_box_4_ja, in the order of the rows.
        const std::string name = "kit_message_box_" + std::to_string(++n) + "_ja";
        int answer = 0;
        while_open([&] { answer = ui::current_services().message_box(nullptr, "変更を保存しますか?", "確認", b.flags); },
                   [&](QWidget* w) {
                       auto* box = qobject_cast<QMessageBox*>(w);
                       ASSERT_NE(box, nullptr);
                       expect_reviewed(box, name);
                       EXPECT_EQ(button_texts(box), b.buttons) << name;
                       box->button(b.first == ui::id_ok ? QMessageBox::Ok : QMessageBox::Yes)->click();
                   });
        // `answer` is set only after the box closes, so this checks that the clicked button's
        // answer comes back through `message_box`.
        EXPECT_EQ(answer, b.first) << name;
    }
}

TEST_F(KitLanguage, ChoosersAreJapanese) {
    ui::file_request open;
    open.title = "ファイルを開く";
    open.filters = {{"エンコーダ制御リスト (*.ecl)", "*.ecl"}};
    const char* tmp = std::getenv("TEST_TMPDIR");
    // The chooser starts in the test's temporary directory when the environment provides one,
    // otherwise in /tmp.
    open.path = tmp != nullptr ? tmp : "/tmp";
    ui::file_request save = open;
    save.save = true;
    // The save request copies the open one, then turns on saving and clears the title.
    save.title = "";  // the chooser's own title
    int n = 0;
    for (ui::file_request* r : {&open, &save}) {
        const std::string name = "kit_file_chooser_" + std::to_string(++n) + "_ja";
        // Each chooser is rejected in `look`, so `choose_file` must report false.
        while_open([&] { EXPECT_FALSE(ui::current_services().choose_file(nullptr, *r)); },
                   [&](QWidget* w) {
                       ASSERT_NE(qobject_cast<QFileDialog*>(w), nullptr);
                       // The detail view shows the columns' names too.
                       for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                           if (b->objectName() == QLatin1String("detailModeButton")) b->click();
                       expect_reviewed(w, name);
                       static_cast<QDialog*>(w)->reject();
                   });
    }
    // A separate copy is passed to `choose_folder`, so `open.path` keeps its value.
    std::string folder = open.path;
    while_open([&] { EXPECT_FALSE(ui::current_services().choose_folder(nullptr, "フォルダの選択", folder)); },
               [&](QWidget* w) {
                   expect_reviewed(w, "kit_folder_chooser_ja");
                   static_cast<QDialog*>(w)->reject();
               });
}

TEST_F(KitLanguage, MenusTakeTheDialogsFont) {
    // The menu is registered only in Japanese; its dialog template below is likewise added only in
    // Japanese.
    ui::add_menu(ui::language::japanese,
                 {menu_id, {{0, "ファイル(&F)", {{32777, "新規作成(&N)"}, {}, {32778, "開く(&O)"}}}}});
    ui::dialog_template t;
    t.id = menu_dialog_id;
    t.caption = "メニュー";
    t.cx = 120;
    t.cy = 40;
    t.menu = menu_id;
    ui::add_dialog(ui::language::japanese, t);
    kit_test::recorder h;
    ui::dialog* d = ui::create_modeless(menu_dialog_id, h, nullptr);
    ASSERT_NE(d, nullptr);
    const QFont dialog_font = d->window()->font();
    // The menus found here are the children the dialog window builds from its `menu` id, and at
    // least one must exist.
    const QList<QMenu*> menus = d->window()->findChildren<QMenu*>();
    ASSERT_FALSE(menus.isEmpty());
    for (QMenu* m : menus) {
        EXPECT_EQ(m->font().families(), dialog_font.families());
        EXPECT_EQ(m->font().pointSize(), dialog_font.pointSize());
    }
    // A pop-up menu of the services as well.
    while_open([&] { d->track_popup(menu_id, 10, 10); },
               [&](QWidget* w) {
                   EXPECT_EQ(w->font().families(), dialog_font.families());
                   EXPECT_EQ(w->font().pointSize(), dialog_font.pointSize());
                   // Closing the menu ends `track_popup`, so `while_open` returns and the dialog
                   // can be destroyed.
                   static_cast<QMenu*>(w)->close();
               });
    d->destroy();
}

}  // namespace
