// The programs' windows under a real X server and window manager, which draws their frames and
// title bars: a stored place too small to use or off the screen opens the batch window usable
// on the screen with its whole caption, the plug-in's uninstaller's boxes show their whole
// captions, in the program's two languages (scripts/test.sh runs them again in a Japanese
// desktop's locale), and a window that another program destroys is closed as its close box
// would close it, once a box it owns has ended.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/settings.h"
#include "app/ui/batch_window.h"
#include "app/ui/resources.h"
#include "platform/registry.h"
#include "platform/ui/resources.h"
#include "platform/ui/services.h"
#include "setup/keys.h"
#include "setup/remover.h"
#include "setup/ui/kit_ui.h"
#include "tests/desktop/desktop_fixture.h"
#include "tests/support/desktop.h"
#include "tests/support/temp_folder.h"

namespace {

using desktop_test::argc;
using desktop_test::argv;
using desktop_test::Desktop;

// A place stored on a smaller screen, or a size no window can be used at (20 x 10 opened the
// window at 20 x 21 with no room for the caption's buttons): the window opens with its frame in
// the work area, every menu on its bar and its whole caption in the title bar.
TEST_F(Desktop, TheBatchWindowOpensUsableFromAnyStoredPlace)
{
    app_ui::add_tamenc_resources();
    ui::set_application_icons(app_ui::icon_program, app_ui::icon_program_small);
    load_settings();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* what;
        ui::rect stored;
    } cases[] = {
        {"too small to use", {area.left() + 100, area.top() + 100, area.left() + 120, area.top() + 110}},
        {"off the screen", {area.right() + 300, area.bottom() + 200, area.right() + 1000, area.bottom() + 700}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plat::reg_key key = nullptr;
        ASSERT_EQ(plat::reg_create_key(plat::hkey_current_user, product_key, plat::key_write, &key), 0);
        plat::reg_set_dword(key, app_ui::layout_left, static_cast<uint32_t>(c.stored.left));
        plat::reg_set_dword(key, app_ui::layout_top, static_cast<uint32_t>(c.stored.top));
        plat::reg_set_dword(key, app_ui::layout_right, static_cast<uint32_t>(c.stored.right));
        plat::reg_set_dword(key, app_ui::layout_bottom, static_cast<uint32_t>(c.stored.bottom));
        plat::reg_close_key(key);
        ui::dialog* d = app_ui::create_batch_window({"tamenc"});
        ASSERT_NE(d, nullptr);
        QWidget* window = d->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        const std::string fault = ui_test::caption_fault(window);
        EXPECT_EQ(fault, "");
        EXPECT_TRUE(area.contains(window->frameGeometry()))
            << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << " x " << window->frameGeometry().height();
        const QWidget* more = window->findChild<QMenuBar*>()->findChild<QWidget*>("qt_menubar_ext_button");
        EXPECT_TRUE(more == nullptr || !more->isVisible()) << "menus hidden behind the bar's extension";
        d->destroy();
        QTest::qWait(0);
    }
}

// The question and the closing box of the plug-in's uninstaller: the window manager draws
// their captions in a face of its own, wider than the dialogs' ("Tamvista for Adobe Premiere
// uninstall" was cut to "Tamvista for Ad...emiere uninstall" in a box 325 pixels wide); each
// opens whole in the work area.
TEST_F(Desktop, ThePluginRemoversBoxesShowTheirWholeCaptions)
{
    for (const ui::language l : {ui::language::english, ui::language::japanese}) {
        SCOPED_TRACE(l == ui::language::japanese ? "ja" : "en");
        temp_folder temp("remover2_captions");
        plat::reg_key key = nullptr;
        ASSERT_EQ(plat::reg_create_key(plat::hkey_local_machine, setup::plugin_key, plat::key_write, &key), 0);
        ASSERT_EQ(plat::reg_set_sz(key, "InstallPath", (temp.path + "plugin/").c_str()), 0);
        plat::reg_close_key(key);
        ui::set_language(l);
        std::vector<std::string> captions, faults;
        const auto look = [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                faults.push_back("no box");
                return;
            }
            captions.push_back(box->windowTitle().toStdString());
            const std::string fault = ui_test::caption_fault(box);
            if (!fault.empty())
                faults.push_back(fault);
            // Where the user sees it: whole, in the work area.
            const QRect frame = ui_test::settled_frame(box);
            if (!QGuiApplication::primaryScreen()->availableGeometry().contains(frame))
                faults.push_back(box->windowTitle().toStdString() + ": not inside the work area");
            box->button(box->standardButtons() & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok)->click();
        };
        ui::set_modal_observer([&] {
            ui::set_modal_observer([&] {
                ui::set_modal_observer(nullptr);
                look();
            });
            look();
        });
        setup_ui::kit_setup_ui kit(argc, argv);
        EXPECT_EQ(setup::removal_run("", l == ui::language::japanese ? "jp" : "us", kit), 0);
        EXPECT_EQ(captions, (std::vector<std::string>{"Tamvista", "Tamvista for Adobe Premiere uninstall"}));
        EXPECT_EQ(faults, std::vector<std::string>{});
    }
}

// A window that another program destroys (xdotool windowclose) is closed as its close box
// would close it, where the program went on waiting on a window nobody saw (a modal loop for
// ever): a dialog whose Cancel ends it ends with Cancel; a question that only its buttons
// answer ends without an answer; a window that refuses to close comes back on the screen; a
// window under a box of its own is closed once the box has ended.
TEST_F(Desktop, AWindowAnotherProgramDestroysIsClosedAsByItsCloseBox)
{
    ui::dialog_template t;
    t.caption = "Destroyed from outside";
    t.cx = 160;
    t.cy = 40;
    t.controls = {{ui::control::default_button, ui::id_ok, "OK", 55, 20, 50, 14}};
    struct ends_on_cancel final : ui::dialog_handler {
        void on_command(ui::dialog& d, int id, ui::notify) override
        {
            if (id == ui::id_cancel)
                d.end(ui::id_cancel);
        }
    } ends;
    const auto destroy_the_modal_window = [] {
        ui::set_modal_observer(nullptr);
        QWidget* window = QApplication::activeModalWidget();
        ASSERT_NE(window, nullptr);
        ASSERT_FALSE(ui_test::settled_frame(window).isNull());
        EXPECT_TRUE(ui_test::destroy_window(window));
        // A loop that goes on waiting is ended by the test, as a failure.
        QTimer::singleShot(10000, window, [window] {
            ADD_FAILURE() << "the loop went on waiting on a window nobody sees";
            window->hide();
        });
    };
    ui::set_modal_observer(destroy_the_modal_window);
    EXPECT_EQ(ui::run_modal(t, ends, nullptr), ui::id_cancel);
    ui::set_modal_observer(destroy_the_modal_window);
    const int answer = ui::current_services().message_box(nullptr, "Save the changes?", "Question",
                                                          ui::box_yes_no | ui::box_icon_question);
    EXPECT_NE(answer, ui::id_yes);
    EXPECT_NE(answer, ui::id_no);

    ui::dialog_handler refuses;  // its Cancel does nothing
    ui::dialog* d = ui::create_modeless(t, refuses, nullptr);
    ASSERT_NE(d, nullptr);
    QWidget* window = d->window();
    ASSERT_FALSE(ui_test::settled_frame(window).isNull());
    const unsigned long first = ui_test::x_window(window);
    ASSERT_TRUE(ui_test::destroy_window(window));
    ui::handle_pending_events();
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(ui_test::x_window(window), first);
    EXPECT_FALSE(ui_test::settled_frame(window).isNull()) << "the window did not come back";
    d->destroy();
    QTest::qWait(0);

    // A window under a box of its own (setup's progress window under "Setup completed") closes
    // once the box has ended: closed at once, it took the running box with it.
    struct destroyed_on_cancel final : ui::dialog_handler {
        void on_command(ui::dialog& d, int id, ui::notify) override
        {
            if (id == ui::id_cancel)
                d.destroy();
        }
        void on_destroy(ui::dialog&) override { gone = true; }
        bool gone = false;
    } owner_handler;
    ui::dialog* owner = ui::create_modeless(t, owner_handler, nullptr);
    ASSERT_NE(owner, nullptr);
    ASSERT_FALSE(ui_test::settled_frame(owner->window()).isNull());
    bool box_stayed = false;
    ui::set_modal_observer([&] {
        ui::set_modal_observer(nullptr);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        ASSERT_FALSE(ui_test::settled_frame(box).isNull());
        EXPECT_TRUE(ui_test::destroy_window(owner->window()));
        ui::handle_pending_events();
        box_stayed = !owner_handler.gone && box->isVisible();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(ui::current_services().message_box(owner, "Copied.", "Done", ui::box_icon_information), ui::id_ok);
    EXPECT_TRUE(box_stayed) << "the box went with its owner";
    ui::handle_pending_events();
    EXPECT_TRUE(owner_handler.gone) << "the window was not closed once its box had ended";
    if (!owner_handler.gone)
        owner->destroy();
    QTest::qWait(0);
}

}  // namespace
