// Property sheets and wizards: pages made when first shown, Apply, OK and Cancel over the
// pages that exist, refusals that keep a page, and a wizard's buttons and header.
#include <gtest/gtest.h>

#include <QTabBar>
#include <QTest>
#include <QWhatsThis>
#include <QWindow>

#include "platform/ui/sheet.h"
#include "tests/support/ui_script.h"
#include "tests/ui/kit_support.h"

using kit_test::recorder;
using ui::control;

namespace {

constexpr int first_page = 9200;

void add_pages() {
    for (int i = 0; i < 3; ++i) {
        ui::dialog_template t;
        t.id = first_page + i;
        t.caption = "Page " + std::to_string(i);
        t.cx = 150 + 20 * i;
        t.cy = 80;
        t.controls = {{control::check_box, 1185, "&Shutdown", 7, 7, 80, 10},
                      {control::radio_button, 1017, "Yes", 7, 22, 40, 10, ui::group},
                      {control::radio_button, 1018, "No", 50, 22, 40, 10}};
        ui::add_dialog(ui::language::english, t);
    }
}

// A page that reports a change when its box is clicked and can refuse to be left or applied.
struct page : recorder {
    bool refuse_apply = false;
    bool refuse_leave = false;
    unsigned buttons = 0;
    void on_command(ui::dialog& d, int id, ui::notify code) override {
        recorder::on_command(d, id, code);
        if (id == 1185) d.sheet_changed();
        if (id == 1017) d.set_wizard_buttons(ui::wizard_back | ui::wizard_next);
    }
    void on_set_active(ui::dialog& d) override {
        note("active");
        // The agreement page offers Next once "Yes" is checked, also on coming back.
        if (buttons != 0) d.set_wizard_buttons(d.checked(1017) ? buttons | ui::wizard_next : buttons);
    }
    bool on_kill_active(ui::dialog&) override {
        note("leave");
        return !refuse_leave;
    }
    bool on_apply(ui::dialog&) override {
        note("apply");
        return !refuse_apply;
    }
    void on_reset(ui::dialog&) override { note("reset"); }
    bool on_wizard_next(ui::dialog&) override {
        note("next");
        return true;
    }
    bool on_wizard_finish(ui::dialog&) override {
        note("finish");
        return true;
    }
};

class Sheet : public ::testing::Test {
protected:
    void SetUp() override {
        ui_test::start_app();
        add_pages();
    }
    void TearDown() override { ui::set_modal_observer(nullptr); }

    ui::sheet_template options(int start) {
        ui::sheet_template t;
        t.caption = "Tamvista";
        t.start_page = start;
        for (int i = 0; i < 3; ++i) t.pages.push_back({first_page + i, &pages[i]});
        return t;
    }

    page pages[3];
};

TEST_F(Sheet, OkAppliesOnlyThePagesThatWereShown) {
    ui::set_modal_observer([&] {
        ui::sheet* s = ui::active_sheet();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->current_page(), 1);
        EXPECT_EQ(s->page(0), nullptr) << "a page is made when first shown";
        ASSERT_NE(s->page(1), nullptr);
        EXPECT_FALSE(s->button_enabled(ui::sheet_button::apply));
        s->page(1)->click(1185);
        EXPECT_TRUE(s->button_enabled(ui::sheet_button::apply)) << "a change enables Apply";
        s->select_page(2);
        EXPECT_EQ(s->current_page(), 2);
        ui::save_screenshot(s->window(), ui_test::screenshot_path("kit_property_sheet"));
        s->press(ui::sheet_button::ok);
    });
    EXPECT_EQ(ui::run_sheet(options(1), nullptr), 1);
    EXPECT_TRUE(pages[0].events.empty());
    EXPECT_EQ(pages[1].events,
              (std::vector<std::string>{"init", "active", "command 1185 0", "leave", "apply",
                                        "destroy"}));
    EXPECT_EQ(pages[2].events,
              (std::vector<std::string>{"init", "active", "leave", "apply", "destroy"}));
}

TEST_F(Sheet, RefusalsKeepThePageAndCancelResets) {
    pages[1].refuse_leave = true;
    pages[2].refuse_apply = true;
    int step = 0;
    ui::set_modal_observer([&] {
        ui::sheet* s = ui::active_sheet();
        s->select_page(1);
        s->select_page(2);
        EXPECT_EQ(s->current_page(), 1) << "the page refused to be left";
        pages[1].refuse_leave = false;
        s->select_page(2);
        s->select_page(0);
        EXPECT_FALSE(s->button_enabled(ui::sheet_button::apply));
        s->page(0)->click(1185);
        s->press(ui::sheet_button::apply);
        EXPECT_EQ(s->current_page(), 2) << "the page that refused to apply is shown";
        ++step;
        s->press(ui::sheet_button::cancel);
    });
    EXPECT_EQ(ui::run_sheet(options(0), nullptr), 0);
    EXPECT_EQ(step, 1);
    for (const page& p : pages) {
        EXPECT_TRUE(p.has("reset"));
        EXPECT_TRUE(p.has("destroy"));
    }
    EXPECT_EQ(pages[0].count("apply"), 1);
    EXPECT_EQ(pages[1].count("apply"), 1);
    EXPECT_EQ(pages[2].count("apply"), 1);

    ui::sheet_template missing = options(0);
    missing.pages[1].dialog_id = 4242;
    EXPECT_EQ(ui::run_sheet(missing, nullptr), -1);
}

TEST_F(Sheet, WizardButtonsFollowThePagesAndFinishEndsIt) {
    ui::sheet_template t = options(0);
    t.wizard = true;
    t.caption = "Product Install";
    t.pages[0].hide_header = true;
    t.pages[1].header_title = "Software License Agreement";
    t.pages[1].header_subtitle = "Please read the following license agreement.";
    pages[0].buttons = ui::wizard_next;
    pages[1].buttons = ui::wizard_back;
    pages[2].buttons = ui::wizard_back | ui::wizard_finish;
    ui::set_modal_observer([&] {
        ui::sheet* s = ui::active_sheet();
        EXPECT_FALSE(s->button_enabled(ui::sheet_button::back));
        EXPECT_EQ(s->header_title(), "");
        s->press(ui::sheet_button::next);
        EXPECT_EQ(s->current_page(), 1);
        EXPECT_EQ(s->header_title(), "Software License Agreement");
        EXPECT_FALSE(s->button_enabled(ui::sheet_button::next)) << "Next waits for Yes";
        s->press(ui::sheet_button::next);
        EXPECT_EQ(s->current_page(), 1);
        s->page(1)->click(1017);
        ui::save_screenshot(s->window(), ui_test::screenshot_path("kit_wizard"));
        s->press(ui::sheet_button::next);
        EXPECT_EQ(s->current_page(), 2);
        EXPECT_TRUE(s->button_shown(ui::sheet_button::finish));
        EXPECT_FALSE(s->button_shown(ui::sheet_button::next));
        s->press(ui::sheet_button::back);
        EXPECT_EQ(s->current_page(), 1);
        EXPECT_TRUE(s->page(1)->checked(1017)) << "going back keeps the page as it was";
        s->press(ui::sheet_button::next);
        s->press(ui::sheet_button::finish);
    });
    EXPECT_EQ(ui::run_sheet(t, nullptr), 1);
    EXPECT_EQ(pages[1].count("init"), 1);
    EXPECT_EQ(pages[1].count("active"), 2);
    EXPECT_TRUE(pages[2].has("finish"));
    EXPECT_FALSE(pages[2].has("apply"));
}

// A sheet's own tabs and buttons answer help as a page's controls do, for the page shown, by
// F1 and by Shift+F1 and a click; in help mode a click presses no button and turns no page.
TEST_F(Sheet, ItsOwnControlsAnswerHelpForThePageShownAndDoNothingElse) {
    ui_test::scripted_services script;
    ui::set_help_file("kit.hlp");
    auto help_click = [&](ui::sheet* s, QWidget* w, QPoint at) {
        QWindow* handle = s->window()->windowHandle();
        QTest::keyClick(handle, Qt::Key_F1, Qt::ShiftModifier);
        EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
        QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, w->mapTo(s->window(), at));
        EXPECT_FALSE(QWhatsThis::inWhatsThisMode());
        return script.help_requests.empty() ? ui::help_request{} : script.help_requests.back();
    };
    auto expect_request = [&](const ui::help_request& r, int id, int page, const char* how) {
        EXPECT_EQ(r.file, "kit.hlp") << how << " " << id;
        EXPECT_EQ(r.context, 0x20000u + static_cast<uint32_t>(id)) << how << " " << id;
        EXPECT_EQ(r.dialog, first_page + page) << how << " " << id;
    };
    for (const bool wizard : {false, true}) {
        ui::sheet_template t = options(0);
        t.wizard = wizard;
        t.pages[0].hide_header = true;
        pages[0].buttons = ui::wizard_next;
        ui::set_modal_observer([&] {
            ui::sheet* s = ui::active_sheet();
            if (!wizard) {
                s->select_page(1);
                s->page(1)->click(1185);  // Apply is enabled by a change
            }
            const int shown = s->current_page();
            for (int id : ui::sheet_controls(wizard)) {
                QWidget* w = s->window()->findChild<QWidget*>(QString::number(id));
                ASSERT_NE(w, nullptr) << id;
                if (!w->isVisible()) continue;  // Finish, until the last page
                // On the tabs: the tab of another page, which the click does not show.
                QTabBar* bar = id == ui::id_sheet_tabs ? w->findChild<QTabBar*>() : nullptr;
                const QPoint at = bar != nullptr ? bar->mapTo(w, bar->tabRect(2).center()) : w->rect().center();
                const size_t asked = script.help_requests.size();
                expect_request(help_click(s, w, at), id, shown, "click");
                EXPECT_EQ(script.help_requests.size(), asked + 1) << id;
                EXPECT_EQ(s->current_page(), shown) << id;
                EXPECT_EQ(ui::active_sheet(), s) << id;
                if (w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                    (bar != nullptr ? static_cast<QWidget*>(bar) : w)->setFocus(Qt::TabFocusReason);
                    QTest::keyClick(s->window()->windowHandle(), Qt::Key_F1);
                    ASSERT_EQ(script.help_requests.size(), asked + 2) << id;
                    expect_request(script.help_requests.back(), id, shown, "F1");
                }
            }
            // A page's own control answers for itself.
            expect_request(help_click(s, s->page(shown)->widget(1185), QPoint(3, 3)), 1185, shown, "page");
            s->press(ui::sheet_button::cancel);
        });
        EXPECT_EQ(ui::run_sheet(t, nullptr), 0);
        for (const page& p : pages) {
            EXPECT_FALSE(p.has("apply")) << wizard;
            EXPECT_FALSE(p.has("next")) << wizard;
        }
        for (page& p : pages) p.events.clear();
    }
    ui::set_help_file("");
}

}  // namespace
