// The dialog kit: controls by number, the keyboard rules of dialogs, modal loops, posted
// messages from other threads, timers, up-downs, edits, tooltips, menus, drops, help and the
// platform's message box.
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QWhatsThis>
#include <QWindow>
#include <atomic>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

#include "platform/ui/resources.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui_script.h"
#include "tests/ui/kit_support.h"

using kit_test::pump;
using kit_test::pump_until;
using kit_test::recorder;
using ui::control;
using ui::notify;

namespace {

constexpr int sample_id = 9100;

ui::dialog_template sample() {
    ui::dialog_template t;
    t.id = sample_id;
    t.caption = "Sample";
    t.cx = 200;
    t.cy = 120;
    t.controls = {
        {control::static_text, -1, "&Name", 7, 7, 40, 8},
        {control::edit, 1001, "", 50, 5, 60, 12},
        {control::check_box, 1002, "&Check", 7, 22, 60, 10},
        {control::radio_button, 1003, "A", 7, 35, 30, 10, ui::group},
        {control::radio_button, 1004, "B", 40, 35, 30, 10},
        {control::radio_button, 1005, "C", 7, 47, 30, 10, ui::group},
        {control::radio_button, 1006, "D", 40, 47, 30, 10},
        {control::combo_list, 1007, "", 7, 60, 60, 50},
        {control::list_box, 1008, "", 80, 60, 60, 30},
        {control::trackbar, 1009, "", 7, 75, 60, 14},
        {control::progress_bar, 1010, "", 7, 92, 60, 8},
        {control::edit, 1011, "", 120, 5, 40, 12},
        {control::updown, 1012, "", 0, 0, 0, 0, ui::buddy_int | ui::arrow_keys},
        {control::static_text, 1014, "Plain & simple", 150, 22, 45, 8, ui::no_prefix},
        {control::default_button, ui::id_ok, "OK", 100, 100, 40, 14},
        {control::push_button, ui::id_cancel, "Cancel", 150, 100, 40, 14},
        {control::push_button, 1013, "&Other", 50, 100, 40, 14},
    };
    return t;
}

class Kit : public ::testing::Test {
protected:
    void SetUp() override {
        ui_test::start_app();
        ui::set_language(ui::language::english);  // whatever the desktop's
    }
    void TearDown() override {
        ui::set_modal_observer(nullptr);
        for (ui::dialog* d : ui::open_dialogs()) d->destroy();
        pump();
    }

    // A modeless sample, shown and active, so that focus and keys behave as for a user.
    ui::dialog& open(recorder& r, ui::dialog_template t = sample()) {
        ui::dialog* d = ui::create_modeless(t, r, nullptr);
        EXPECT_NE(d, nullptr);
        QWidget* w = d->window();
        w->activateWindow();
        QApplication::setActiveWindow(w);
        pump();
        return *d;
    }

    // Handlers live as long as the test's dialogs (TearDown destroys those still open).
    recorder& make() { return recorders.emplace_back(); }
    std::deque<recorder> recorders;

    static void key(ui::dialog& d, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target != nullptr ? target : d.window(), k, m);
    }
};

TEST_F(Kit, ControlsKeepTheirNumbersTextsAndPlaces) {
    recorder& r = make();
    ui::dialog& d = open(r);
    QWidget* w = d.window();
    EXPECT_EQ(w->findChild<QLineEdit*>("1001"), d.widget(1001));
    EXPECT_EQ(w->findChild<QCheckBox*>("1002"), d.widget(1002));
    EXPECT_EQ(d.widget(4242), nullptr);
    EXPECT_FALSE(d.has(4242));
    EXPECT_EQ(d.text(4242), "");

    // Places are dialog units of the dialog's font.
    const ui::rect edit = d.control_rect(1001);
    EXPECT_EQ(edit.left, d.units_x(50));
    EXPECT_EQ(edit.top, d.units_y(5));
    EXPECT_EQ(edit.width(), d.units_x(60));
    EXPECT_EQ(edit.height(), d.units_y(12));
    EXPECT_EQ(d.client_rect().width(), d.units_x(200));
    EXPECT_EQ(d.client_rect().height(), d.units_y(120));
    EXPECT_GT(d.units_x(4), 0);
    EXPECT_GT(d.units_y(8), 0);

    // A label's mark leads to the next control that takes the focus; texts keep their marks.
    QLabel* name = nullptr;
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->buddy() == d.widget(1001)) name = l;
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text().toStdString(), "&Name");
    EXPECT_EQ(d.text(1002), "&Check");
    EXPECT_EQ(static_cast<QLabel*>(d.widget(1014))->text().toStdString(), "Plain & simple");
    d.set_caption("Renamed");
    EXPECT_EQ(d.caption(), "Renamed");
    EXPECT_EQ(r.events.front(), "init");
}

TEST_F(Kit, EnterEscapeAndTheCloseBoxFollowTheDialogRules) {
    recorder& r = make();
    ui::dialog& d = open(r);
    const std::string ok = "command 1 0", cancel = "command 2 0", other = "command 1013 0";

    d.set_focus(1001);
    key(d, Qt::Key_Return);
    EXPECT_EQ(r.count(ok), 1) << "Enter in an edit presses the default button";

    d.enable(ui::id_ok, false);
    key(d, Qt::Key_Return);
    EXPECT_EQ(r.count(ok), 1) << "a greyed default button takes no Enter";
    d.enable(ui::id_ok, true);

    d.set_focus(1013);
    key(d, Qt::Key_Return);
    EXPECT_EQ(r.count(other), 1) << "Enter on a push button presses that button";
    EXPECT_EQ(r.count(ok), 1);

    d.set_focus(1001);
    key(d, Qt::Key_Escape);
    EXPECT_EQ(r.count(cancel), 1);
    d.enable(ui::id_cancel, false);
    key(d, Qt::Key_Escape);
    EXPECT_EQ(r.count(cancel), 1) << "Escape does nothing while Cancel is greyed";

    d.window()->close();
    pump();
    EXPECT_EQ(r.count(cancel), 2) << "the close box sends the cancel command";
    EXPECT_TRUE(d.window()->isVisible()) << "nothing closes a dialog but its handler";

    d.click(1002);
    EXPECT_TRUE(d.checked(1002));
    EXPECT_TRUE(r.has("command 1002 0"));
}

TEST_F(Kit, ModalLoopDeliversPostsFromAnotherThreadInOrder) {
    recorder r;
    std::thread worker;
    ui::window_ref kept;
    r.init = [&](ui::dialog& d) {
        kept = d.ref();
        worker = std::thread([ref = d.ref()] {
            for (int i = 0; i < 50; ++i) ref.post(1126, i);
            ref.post(1127, 7);
        });
    };
    r.message = [&](ui::dialog& d, uint32_t m, intptr_t w, intptr_t) {
        if (m == 1127) d.end(w);
    };
    const intptr_t result = ui::run_modal(sample(), r, nullptr);
    worker.join();
    EXPECT_EQ(result, 7);
    std::vector<std::string> expected, seen;
    for (int i = 0; i < 50; ++i) expected.push_back("message 1126 " + std::to_string(i));
    expected.push_back("message 1127 7");
    for (const std::string& e : r.events)
        if (e.rfind("message", 0) == 0) seen.push_back(e);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(r.events.back(), "destroy");

    // The window has gone: a post to it is dropped.
    const size_t before = r.events.size();
    kept.post(1126, 99);
    pump();
    EXPECT_EQ(r.events.size(), before);
}

TEST_F(Kit, TimersTickUntilKilledAndEndBeforeShowingIsAllowed) {
    recorder r;
    int ticks = 0;
    r.init = [](ui::dialog& d) { d.set_timer(7, 5); };
    r.timer = [&ticks](ui::dialog& d, int id) {
        if (++ticks == 3) {
            d.kill_timer(id);
            EXPECT_FALSE(d.timer_running(id));
            d.end(42);
        }
    };
    EXPECT_EQ(ui::run_modal(sample(), r, nullptr), 42);
    EXPECT_EQ(r.count("timer 7"), 3);

    recorder early;
    early.init = [](ui::dialog& d) { d.end(5); };
    EXPECT_EQ(ui::run_modal(sample(), early, nullptr), 5);
    EXPECT_EQ(early.events, (std::vector<std::string>{"init", "destroy"}));
    EXPECT_EQ(ui::run_modal(4242, early, nullptr), -1) << "no such template";

    // A modal dialog's window is gone when run_modal returns, with no event loop in between: a
    // batch runs one dialog after another and kept each window until its end (0.6 MB a job).
    const size_t windows = QApplication::allWidgets().size();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ui::run_modal(sample(), early, nullptr), 5);
    EXPECT_EQ(QApplication::allWidgets().size(), windows);
}

// An exception from a handler that leaves a modal loop leaves no dialog behind: each dialog it
// passes is ended (on_destroy) and its window gone, no window stays modal, the exception reaches
// the caller of run_modal, and the next dialog runs as usual. A dialog left open and modal took
// the steps and the input meant for the windows after it.
TEST_F(Kit, AnExceptionLeavingModalLoopsClosesTheirDialogs) {
    recorder outer, inner;
    QPointer<QWidget> outer_window, inner_window;
    outer.init = [&outer_window](ui::dialog& d) {
        outer_window = d.window();
        d.set_timer(7, 1);
    };
    outer.timer = [&inner](ui::dialog& d, int id) {
        d.kill_timer(id);
        ui::run_modal(sample(), inner, &d);
    };
    inner.init = [&inner_window](ui::dialog& d) {
        inner_window = d.window();
        d.set_timer(8, 1);
    };
    inner.timer = [](ui::dialog&, int) { throw std::runtime_error("from a handler"); };
    EXPECT_THROW(ui::run_modal(sample(), outer, nullptr), std::runtime_error);
    EXPECT_EQ(inner.events.back(), "destroy");
    EXPECT_EQ(outer.events.back(), "destroy");
    EXPECT_TRUE(ui::open_dialogs().empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(inner_window.isNull());
    EXPECT_TRUE(outer_window.isNull());

    recorder next;
    next.init = [](ui::dialog& d) { d.set_timer(9, 1); };
    next.timer = [](ui::dialog& d, int) { d.end(3); };
    EXPECT_EQ(ui::run_modal(sample(), next, nullptr), 3);
    EXPECT_TRUE(ui::open_dialogs().empty());
}

// A modal dialog's loop ends when its window is hidden, not when the window system only
// minimizes it: that sends the window a hide event while it stays visible.
TEST_F(Kit, MinimizingAModalDialogKeepsItOpen) {
    recorder r;
    r.init = [](ui::dialog& d) { d.set_timer(7, 1); };
    r.timer = [](ui::dialog& d, int id) {
        d.kill_timer(id);
        if (id == 7) {
            QHideEvent minimized;
            QCoreApplication::sendEvent(d.window(), &minimized);
            d.set_timer(8, 1);  // ticks only while the loop runs
        } else {
            d.end(4);
        }
    };
    EXPECT_EQ(ui::run_modal(sample(), r, nullptr), 4);
    EXPECT_EQ(r.count("timer 8"), 1);
}

TEST_F(Kit, UpdownEditStepsWithinItsRangeAndShowsSeparators) {
    recorder& r = make();
    ui::dialog& d = open(r);
    const int arrows = ui::updown_edit(d, 1001, 6, 2000, 0, 1234, 500);
    ASSERT_EQ(arrows, 2001);
    EXPECT_EQ(d.text(1001), "1,234");
    const auto buttons = d.widget(arrows)->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 2);
    QToolButton* up = buttons[0];
    QToolButton* down = buttons[1];
    EXPECT_LT(d.control_rect(1001).right, d.control_rect(arrows).right) << "the arrows sit at its right";

    struct step {
        QToolButton* button;
        std::string typed;  // empty: as it stands
        std::string shown;
    };
    const std::vector<step> steps = {
        {up, "", "1,734"},
        {up, "", "2,000"},    // stops at the upper limit
        {up, "", "2,000"},
        {down, "", "1,500"},
        {up, "750", "1,250"},  // a typed number is where it starts
        {up, "abc", "1,750"},  // a text that is no number leaves the position
        {down, "9,999", "1,250"},  // nor does a number outside the range
    };
    for (const step& s : steps) {
        if (!s.typed.empty()) d.set_text(1001, s.typed);
        s.button->click();
        EXPECT_EQ(d.text(1001), s.shown) << "typed " << s.typed;
    }
    EXPECT_EQ(d.pos(arrows), 1250);

    // The handler sees every step and may refuse or change it.
    r.updown = [](ui::dialog&, int, int, int& delta) {
        if (delta > 0) return true;
        delta = -1;
        return false;
    };
    up->click();
    EXPECT_EQ(d.text(1001), "1,250");
    down->click();
    EXPECT_EQ(d.text(1001), "1,249");
    EXPECT_TRUE(r.has("updown 2001 1250 500"));
    r.updown = nullptr;

    // Up and Down in the edit step it too.
    d.set_focus(1001);
    key(d, Qt::Key_Up);
    EXPECT_EQ(d.text(1001), "1,749");

    // An up-down of the template keeps the default range 0..100 whose up arrow steps by -1.
    const auto template_buttons = d.widget(1012)->findChildren<QToolButton*>();
    template_buttons[1]->click();
    EXPECT_EQ(d.text(1011), "1");
    template_buttons[0]->click();
    EXPECT_EQ(d.text(1011), "0");
    EXPECT_TRUE(r.has("updown 1012 1 -1"));
}

TEST_F(Kit, EditLimitsRefuseTypingButNotTheProgramsText) {
    recorder& r = make();
    ui::dialog& d = open(r);
    d.limit_text(1001, 3);
    d.set_text(1001, "12345");
    EXPECT_EQ(d.text(1001), "12345");
    EXPECT_TRUE(r.has("command 1001 3")) << "a text set by the program reports a change";
    d.set_focus(1001);
    QTest::keyClicks(d.widget(1001), "6");
    EXPECT_EQ(d.text(1001), "12345");
    d.set_text(1001, "");
    QTest::keyClicks(d.widget(1001), "abcd");
    EXPECT_EQ(d.text(1001), "abc");

    r.events.clear();
    d.set_focus(1011);
    EXPECT_EQ(r.events, std::vector<std::string>{"command 1001 4"}) << "focus lost";
}

TEST_F(Kit, RadioGroupsListsAndTrackbarsReportWhatTheUserDoes) {
    recorder& r = make();
    ui::dialog& d = open(r);
    d.click(1003);
    d.click(1005);
    d.click(1004);
    EXPECT_FALSE(d.checked(1003)) << "one group";
    EXPECT_TRUE(d.checked(1004));
    EXPECT_TRUE(d.checked(1005)) << "another group";
    d.check(1004, false);
    EXPECT_FALSE(d.checked(1003) || d.checked(1004)) << "a group may have none checked";

    // Items: what the program does is not reported, what the user does is.
    for (const char* t : {"B", "kB", "MB"}) d.add_item(1007, t, t[0]);
    EXPECT_EQ(d.selected_item(1007), -1);
    d.select_item(1007, 1);
    EXPECT_EQ(d.text(1007), "kB");
    EXPECT_EQ(d.item_data(1007, 2), 'M');
    d.set_text(1007, "MB");
    EXPECT_EQ(d.selected_item(1007), 2);
    d.add_item(1008, "first", 11);
    d.add_item(1008, "second", 22);
    d.select_item(1008, 0);
    EXPECT_FALSE(r.has("command 1007 5") || r.has("command 1008 5"));
    d.set_focus(1007);
    key(d, Qt::Key_Up);
    EXPECT_TRUE(r.has("command 1007 5"));
    EXPECT_EQ(d.selected_item(1007), 1);
    auto* list = static_cast<QListWidget*>(d.widget(1008));
    const QRect second = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_TRUE(r.has("command 1008 5"));
    EXPECT_EQ(d.selected_item(1008), 1);
    EXPECT_EQ(d.item_data(1008, d.selected_item(1008)), 22);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_TRUE(r.has("command 1008 6"));

    d.set_range(1009, 0, 4);
    d.set_steps(1009, 1, 1);
    d.set_pos(1009, 2);
    d.set_focus(1009);
    key(d, Qt::Key_Right);
    EXPECT_TRUE(r.has("scroll 1009 1 3")) << "line down to 3";
    EXPECT_TRUE(r.has("scroll 1009 8 3")) << "end of the move";
    key(d, Qt::Key_Home);
    EXPECT_TRUE(r.has("scroll 1009 6 0"));
    EXPECT_EQ(d.pos(1009), 0);

    d.set_range(1010, 0, 30);
    d.set_pos(1010, 31);
    EXPECT_EQ(d.pos(1010), 30);
}

TEST_F(Kit, TooltipTextIsAskedForEachTimeItShows) {
    recorder& r = make();
    ui::dialog& d = open(r);
    int asked = 0;
    d.set_tooltip(1001, [&] {
        ++asked;
        return std::string("video : 720 x 480, 29.97 fps\r\naudio : 48000 Hz, 2 ch");
    });
    EXPECT_EQ(d.tooltip_text(1001), "video : 720 x 480, 29.97 fps\r\naudio : 48000 Hz, 2 ch");
    QWidget* edit = d.widget(1001);
    QHelpEvent request(QEvent::ToolTip, QPoint(2, 2), edit->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(edit, &request);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text().toStdString(), "video : 720 x 480, 29.97 fps\naudio : 48000 Hz, 2 ch");

    d.set_tooltip(1011, [] { return std::string("a long text that will not fit in a narrow tip"); }, 60);
    QHelpEvent narrow(QEvent::ToolTip, QPoint(2, 2), d.widget(1011)->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(d.widget(1011), &narrow);
    EXPECT_TRUE(QToolTip::text().contains(QLatin1Char('\n')));
    QToolTip::hideText();
}

// A program's pictures as the build makes them: icon 7 at 16 and 32 pixels, icon 9 at 48,
// bitmap 8 of 21 x 14.
QByteArray png(int width, int height, Qt::GlobalColor colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void add_pictures() {
    static const QByteArray small = png(16, 16, Qt::red), big = png(32, 32, Qt::green), large = png(48, 48, Qt::blue),
                            bitmap = png(21, 14, Qt::black);
    static const auto data = [](const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); };
    static const art::image images[] = {
        {art::kind::icon, 7, 16, data(small), size_t(small.size())},
        {art::kind::icon, 7, 32, data(big), size_t(big.size())},
        {art::kind::icon, 9, 48, data(large), size_t(large.size())},
        {art::kind::bitmap, 8, 14, data(bitmap), size_t(bitmap.size())},
    };
    static const art::set pictures{images, 4};
    ui::add_art(pictures);
}

constexpr int bar_menu = 9500, context_menu = 9501;

void add_menus() {
    add_pictures();
    ui::menu_template bar{bar_menu,
                          {{0, "&File", {{32777, "&New...\tCtrl+N"}, {}, {32780, "&Save\tCtrl+S"}}},
                           {0, "&Template", {{32786, "Previous setting"}}},
                           {32790, "Save", {}, 0, "bitmap:8"}}};
    ui::menu_template context{context_menu, {{0, "", {{32773, "&Up"}, {32774, "&Down"}}}}};
    ui::add_menu(ui::language::english, bar);
    ui::add_menu(ui::language::english, context);
}

TEST_F(Kit, IconsAndBitmapsOfTheProgram) {
    add_pictures();
    recorder& r = make();
    ui::dialog_template t = sample();
    t.controls.push_back({control::picture, 1020, "icon:7", 7, 100, 30, 20});
    t.controls.push_back({control::push_button, 1021, "&Play", 60, 100, 30, 14});
    ui::dialog& d = open(r, t);

    // The picture control takes the largest size that fits it (32 pixels in 45 x 40).
    const auto* picture = static_cast<QLabel*>(d.widget(1020));
    EXPECT_EQ(picture->pixmap().size(), QSize(32, 32));

    d.set_icons(9, 7);
    EXPECT_EQ(d.window()->windowIcon().availableSizes(), QList<QSize>({QSize(16, 16), QSize(32, 32), QSize(48, 48)}));
    d.set_icons(90, 91);  // numbers the program lacks keep the icon
    EXPECT_EQ(d.window()->windowIcon().availableSizes().size(), 3);

    d.set_bitmap(1021, 8);
    const auto* button = static_cast<QPushButton*>(d.widget(1021));
    EXPECT_EQ(button->icon().availableSizes(), QList<QSize>({QSize(21, 14)}));
    EXPECT_EQ(button->iconSize(), QSize(21, 14));
    EXPECT_TRUE(button->text().isEmpty()) << "a bitmap button shows its picture alone";
    EXPECT_EQ(button->toolTip(), "Play");

    d.set_image(1021, "bitmap:99");
    EXPECT_TRUE(button->icon().isNull());
    ui::set_application_icons(7, 7);
    EXPECT_EQ(QApplication::windowIcon().availableSizes().size(), 2);
    ui::set_application_icons(0, 0);
    d.destroy();
}

TEST_F(Kit, MenusAcceleratorsAndPopups) {
    add_menus();
    ui_test::scripted_services script;
    recorder& r = make();
    ui::dialog_template t = sample();
    t.menu = bar_menu;
    ui::dialog& d = open(r, t);
    d.set_accelerators({{"Ctrl+N", 32777}, {"Ctrl+S", 32780}});

    EXPECT_TRUE(d.menu_enabled(32777));
    EXPECT_TRUE(d.menu_enabled(32790)) << "the picture item on the bar";
    const QList<QAction*> bar_items = d.window()->findChild<QMenuBar*>()->actions();
    ASSERT_EQ(bar_items.size(), 3);
    EXPECT_EQ(bar_items[2]->icon().availableSizes(), QList<QSize>({QSize(21, 14)})) << "bitmap 8 in place of its text";
    d.enable_menu(32780, false);
    EXPECT_FALSE(d.menu_enabled(32780));
    QTest::keyClick(d.window(), Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(d.window(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_FALSE(r.has("command 32780 2")) << "a greyed item's shortcut does nothing";
    EXPECT_TRUE(r.has("command 32777 2"));
    d.enable_menu(32780, true);
    QTest::keyClick(d.window(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(r.has("command 32780 2"));

    d.insert_menu_item(1, -1, {32787, "Standard"});
    EXPECT_TRUE(d.menu_enabled(32787));
    d.check_menu(32787, true);
    EXPECT_TRUE(d.menu_checked(32787));
    d.remove_menu_item(32787);
    EXPECT_FALSE(d.menu_enabled(32787));

    script.popup_answers.push_back(32774);
    EXPECT_EQ(d.track_popup(context_menu, 10, 20, {32773}), 32774);
    ASSERT_EQ(script.popups.size(), 1u);
    EXPECT_TRUE(ui_test::greyed(script.popups[0].items, 32773));
    EXPECT_FALSE(ui_test::greyed(script.popups[0].items, 32774));
    EXPECT_EQ(script.popups[0].x, 10);
    EXPECT_FALSE(r.has("command 32774 1")) << "the choice is posted";
    pump();
    EXPECT_TRUE(r.has("command 32774 1"));
}

// A stored place whose size is too small to use (20 x 10) opens a window at the size it needs
// there: a dialog at its own size, a main window at its least client size with every menu of
// its bar shown (not behind the bar's extension button).
TEST_F(Kit, AStoredSizeTooSmallToUseOpensAWindowAtTheSizeItNeeds) {
    add_menus();
    ui::dialog_template sizeable = sample();
    sizeable.resizable = true;
    sizeable.menu = bar_menu;
    sizeable.least_cx = 150;
    sizeable.least_cy = 80;
    for (const ui::dialog_template& t : {sample(), sizeable}) {
        SCOPED_TRACE(t.resizable ? "main window" : "dialog");
        recorder& r = make();
        r.init = [](ui::dialog& d) { ui::place_window(d, {40, 40, 60, 50}); };
        ui::dialog& d = open(r, t);
        const ui::rect client = d.client_rect();
        EXPECT_GE(client.width(), d.units_x(t.resizable ? t.least_cx : t.cx));
        EXPECT_GE(client.height(), d.units_y(t.resizable ? t.least_cy : t.cy));
        EXPECT_EQ(d.window_rect().left, 40);
        EXPECT_EQ(d.window_rect().top, 40);
        if (const QMenuBar* bar = d.window()->findChild<QMenuBar*>()) {
            const QWidget* more = bar->findChild<QWidget*>("qt_menubar_ext_button");
            EXPECT_TRUE(more == nullptr || !more->isVisible()) << "menus hidden behind the bar's extension";
        }
        d.destroy();
    }
}

TEST_F(Kit, DroppedFilesAndHelpRequests) {
    ui_test::scripted_services script;
    recorder& r = make();
    ui::dialog_template t = sample();
    t.accept_files = true;
    ui::dialog& d = open(r, t);
    QWidget* client = d.widget(1001)->parentWidget();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/videos/a.avi"), QUrl::fromLocalFile("/videos/folder")});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(client, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(client, &drop);
    EXPECT_TRUE(r.has("drop shift /videos/a.avi /videos/folder"));

    ui::set_help_file("tamenc.hlp");
    d.set_focus(1002);
    key(d, Qt::Key_F1);
    ASSERT_EQ(script.help_requests.size(), 1u);
    EXPECT_EQ(script.help_requests[0].file, "tamenc.hlp");
    EXPECT_EQ(script.help_requests[0].context, 0x20000u + 1002);
}

// The platform's help: a pop-up below the control with the topic of its context for this
// dialog in the current language, from F1, Shift+F1 and a click, a label and an up-down's
// arrows; what it says when the file or the topic is missing.
TEST_F(Kit, HelpRequestsShowTheControlsTopicInAPopUp) {
    temp_folder folder("kit_help");
    const std::string file = folder.path + "sample.hlp";
    {
        std::ofstream out(file, std::ios::binary);
        out << "TAMVISTA HELP 1\n[en]\n"
               "0x203E9\tThe name.\n"
               "0x203EA\tAny dialog's check box.\n"
               "0x203EA/9100\tThe sample's check box.\n"
               "0x203F3\tThe number beside the arrows.\n"
               "[ja]\n0x203E9\t名前です。\n";
    }
    ui::set_help_file(file);
    recorder& r = make();
    ui::dialog& d = open(r);
    auto popup = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "help_popup" && w->isVisible()) return w;
        return static_cast<QWidget*>(nullptr);
    };
    auto shown = [&]() -> std::string {
        QWidget* p = popup();
        if (p == nullptr) return "(none)";
        const std::string text = p->findChild<QLabel*>("help_text")->text().toStdString();
        QTest::keyClick(p, Qt::Key_Escape);  // any key closes it
        pump();
        EXPECT_EQ(popup(), nullptr);
        return text;
    };
    const size_t asked = ui::recorded_help().size();

    d.set_focus(1001);
    key(d, Qt::Key_F1);
    QWidget* p = popup();
    ASSERT_NE(p, nullptr);
    const QRect edit(d.widget(1001)->mapToGlobal(QPoint(0, 0)), d.widget(1001)->size());
    EXPECT_GT(p->y(), edit.bottom()) << "below the control";
    EXPECT_LT(std::abs(p->x() - edit.left()), edit.width());
    EXPECT_EQ(shown(), "The name.");
    ASSERT_EQ(ui::recorded_help().size(), asked + 1);
    EXPECT_EQ(ui::recorded_help().back().context, 0x20000u + 1001);
    EXPECT_EQ(ui::recorded_help().back().dialog, sample_id);

    // The dialog's own topic wins over the context's.
    d.set_focus(1002);
    key(d, Qt::Key_F1);
    EXPECT_EQ(shown(), "The sample's check box.");

    // Shift+F1, then a click (delivered to the window, as the desktop delivers it): on a label
    // it explains the control the label leads to, on an up-down's arrow its buddy; a click on
    // no control shows nothing and ends the mode. The click does nothing else: the focus stays
    // in its edit, which is not told it was left, and the arrows step nothing.
    auto click_help = [&](QWidget* target, QPoint at) {
        key(d, Qt::Key_F1, Qt::ShiftModifier);
        EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
        QTest::mouseClick(d.window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, target->mapTo(d.window(), at));
        pump();
        EXPECT_FALSE(QWhatsThis::inWhatsThisMode());
        return shown();
    };
    QLabel* name = nullptr;
    for (QLabel* l : d.window()->findChildren<QLabel*>())
        if (l->buddy() == d.widget(1001)) name = l;
    ASSERT_NE(name, nullptr);
    d.set_focus(1011);
    d.set_text(1011, "12");
    const size_t events = r.events.size();
    EXPECT_EQ(click_help(name, QPoint(2, 2)), "The name.");
    EXPECT_EQ(click_help(d.widget(1001), QPoint(3, 3)), "The name.");
    QWidget* arrows = d.widget(1012);
    EXPECT_EQ(click_help(arrows, QPoint(arrows->width() / 2, 2)), "The number beside the arrows.");
    EXPECT_EQ(click_help(d.widget(1001)->parentWidget(), QPoint(1, 1)), "(none)");
    EXPECT_EQ(d.focus_id(), 1011);
    EXPECT_EQ(d.text(1011), "12");
    EXPECT_EQ(std::vector<std::string>(r.events.begin() + static_cast<long>(events), r.events.end()),
              std::vector<std::string>{});

    // Japanese where the file has it, else English; a control without a topic, and a file
    // that cannot be read, say so.
    ui::set_language(ui::language::japanese);
    d.set_focus(1001);
    key(d, Qt::Key_F1);
    EXPECT_EQ(shown(), "名前です。");
    d.set_focus(1002);
    key(d, Qt::Key_F1);
    EXPECT_EQ(shown(), "The sample's check box.");
    d.set_focus(1008);
    key(d, Qt::Key_F1);
    EXPECT_EQ(shown(), "この項目にはヘルプがありません。");
    ui::set_language(ui::language::english);
    key(d, Qt::Key_F1);
    EXPECT_EQ(shown(), "No help is available for this item.");
    ui::set_help_file(folder.path + "missing.hlp");
    key(d, Qt::Key_F1);
    EXPECT_EQ(shown(), "The help file \"missing.hlp\" cannot be read.");
    ui::set_help_file("");
}

TEST_F(Kit, PlatformMessageBoxAnswersWithTheButtonPressed) {
    int seen = 0;
    ui::set_modal_observer([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        ++seen;
        EXPECT_EQ(box->text().toStdString(), "Save changes to 'noname' ?");
        box->button(seen == 1 ? QMessageBox::No : QMessageBox::Cancel)->click();
    });
    const unsigned flags = ui::box_yes_no_cancel | ui::box_icon_question;
    EXPECT_EQ(ui::current_services().message_box(nullptr, "Save changes to 'noname' ?", "Tamvista", flags),
              ui::id_no);
    EXPECT_EQ(ui::current_services().message_box(nullptr, "Save changes to 'noname' ?", "Tamvista", flags),
              ui::id_cancel);
    EXPECT_EQ(seen, 2);
}

// A box whose text is taller than the screen's work area keeps inside it with its buttons: the
// text scrolls in a field of its own, whole, and the box answers as a message box does (its
// first button by Enter).
TEST_F(Kit, ABoxTallerThanTheScreenScrollsItsTextAndKeepsItsButtonsOnIt) {
    std::string text = "Tamvista has been removed.\n\nRemoved:";
    for (int i = 0; i < 150; ++i)
        text += "\n  /home/someone/.local/share/applications/Tamvista/an entry of the menu " + std::to_string(i);
    const struct {
        unsigned flags;
        Qt::Key key;
        int answer;
    } cases[] = {
        {ui::box_ok | ui::box_icon_information, Qt::Key_Return, ui::id_ok},
        {ui::box_yes_no | ui::box_icon_question, Qt::Key_Return, ui::id_yes},
    };
    for (const auto& c : cases) {
        int seen = 0;
        ui::set_modal_observer([&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            ++seen;
            const QRect area = box->screen()->availableGeometry();
            EXPECT_TRUE(area.contains(box->frameGeometry())) << box->frameGeometry().height() << " > " << area.height();
            auto* field = box->findChild<QPlainTextEdit*>("box_text");
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->toPlainText().toStdString(), text);
            EXPECT_GT(field->verticalScrollBar()->maximum(), 0) << "the text scrolls";
            EXPECT_EQ(field->horizontalScrollBar()->maximum(), 0) << "long lines wrap";
            int buttons = 0;
            for (QPushButton* b : box->findChildren<QPushButton*>()) {
                ++buttons;
                EXPECT_TRUE(b->isVisible());
                EXPECT_TRUE(area.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())));
            }
            EXPECT_EQ(buttons, (c.flags & ui::box_yes_no) ? 2 : 1);
            if (seen == 1 && c.answer == ui::id_ok)
                ui::save_screenshot(box, ui_test::screenshot_path("kit_scrolling_box"));
            QTest::keyClick(box, c.key);
        });
        EXPECT_EQ(ui::current_services().message_box(nullptr, text, "Tamvista uninstall", c.flags), c.answer);
        EXPECT_EQ(seen, 1);
    }
    // A text that fits keeps the toolkit's own box.
    ui::set_modal_observer([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(ui::current_services().message_box(nullptr, "Tamvista has been removed.", "Tamvista", ui::box_ok),
              ui::id_ok);
}

// Escape and the close box answer Cancel where a box has it, OK where that is its only button;
// a question of Yes and No alone stays open until one of them is clicked (its No may discard
// work), in a box of the toolkit and in one whose text scrolls.
TEST_F(Kit, EscapeAndTheCloseBoxNeverAnswerYesOrNo) {
    std::string tall = "Save changes to 'noname' ?";
    for (int i = 0; i < 150; ++i) tall += "\n  line " + std::to_string(i);
    enum class act { escape, close };
    const struct {
        unsigned buttons;
        act action;
        bool stays;
        int click;  // the button clicked when the box stayed: its index, Yes first
        int answer;
    } cases[] = {
        {ui::box_yes_no, act::escape, true, 1, ui::id_no},
        {ui::box_yes_no, act::close, true, 0, ui::id_yes},
        {ui::box_yes_no_cancel, act::escape, false, 0, ui::id_cancel},
        {ui::box_yes_no_cancel, act::close, false, 0, ui::id_cancel},
        {ui::box_ok, act::escape, false, 0, ui::id_ok},
        {ui::box_ok, act::close, false, 0, ui::id_ok},
    };
    for (const std::string& text : {std::string("Save changes to 'noname' ?"), tall})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.buttons) + (c.action == act::escape ? " Escape" : " close") +
                         (text == tall ? ", scrolling" : ""));
            int seen = 0;
            bool stayed = false;
            ui::set_modal_observer([&] {
                QWidget* box = QApplication::activeModalWidget();
                ASSERT_NE(box, nullptr);
                ++seen;
                if (c.action == act::escape)
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    box->close();  // as the close box and the desktop's close keys ask
                stayed = box->isVisible();
                if (!stayed) return;
                // Yes and No: the toolkit's box names them, the scrolling one has them in order.
                std::vector<QAbstractButton*> buttons;
                if (auto* message = qobject_cast<QMessageBox*>(box))
                    buttons = {message->button(QMessageBox::Yes), message->button(QMessageBox::No)};
                else
                    for (QPushButton* b : box->findChildren<QPushButton*>()) buttons.push_back(b);
                ASSERT_EQ(buttons.size(), 2u);
                ASSERT_NE(buttons[static_cast<size_t>(c.click)], nullptr);
                buttons[static_cast<size_t>(c.click)]->click();
            });
            EXPECT_EQ(ui::current_services().message_box(nullptr, text, "Tamvista", c.buttons | ui::box_icon_question),
                      c.answer);
            EXPECT_EQ(seen, 1);
            EXPECT_EQ(stayed, c.stays);
        }
}

// A program that ends after a signal has nobody left to answer its boxes: it ends the one that
// waits without an answer, at once, a question of Yes and No too (whose close box does nothing),
// and the caller takes that as the close box's answer, never as Yes or No.
TEST_F(Kit, AWaitingBoxEndsWithoutAnAnswer) {
    std::string tall = "Save changes to 'noname' ?";
    for (int i = 0; i < 150; ++i) tall += "\n  line " + std::to_string(i);
    const struct {
        unsigned buttons;
        int answer;
    } cases[] = {{ui::box_yes_no, ui::id_cancel}, {ui::box_yes_no_cancel, ui::id_cancel}, {ui::box_ok, ui::id_ok}};
    EXPECT_FALSE(ui::end_waiting_box()) << "no box waits";
    for (const std::string& text : {std::string("Save changes to 'noname' ?"), tall})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.buttons) + (text == tall ? ", scrolling" : ""));
            bool ended = false;
            ui::set_modal_observer([&] {
                ended = ui::end_waiting_box();
                // A box left waiting is answered with its first button, so that the test goes on.
                if (!ended)
                    QApplication::activeModalWidget()->findChildren<QPushButton*>().front()->click();
            });
            EXPECT_EQ(ui::current_services().message_box(nullptr, text, "Tamvista", c.buttons | ui::box_icon_question),
                      c.answer);
            EXPECT_TRUE(ended);
        }
}

TEST_F(Kit, WarningBoxFromAnotherThreadWaitsForTheAnswer) {
    ui_test::scripted_services script;
    script.box_answers.push_back(ui::id_ok);
    int result = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = ui::warning_box("fexp_open() failed: disk full", "Tamvista");
        done = true;
    });
    EXPECT_TRUE(pump_until([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result, ui::id_ok);
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].flags, ui::box_ok | ui::box_icon_warning);
    EXPECT_EQ(script.boxes[0].caption, "Tamvista");
}

TEST_F(Kit, ScreenshotIsSaved) {
    recorder& r = make();
    ui::dialog& d = open(r);
    const std::string path = ui_test::screenshot_path("kit_sample");
    ASSERT_TRUE(ui::save_screenshot(d, path));
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
