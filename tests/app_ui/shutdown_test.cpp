// Shutdown after a batch: the countdown of dialog 141 and the power-off request, which goes
// to the fake power service (no test reaches the system's).
#include <QTest>
#include <cerrno>
#include <gtest/gtest.h>

#include "app/ui/resources.h"
#include "app/ui/shutdown.h"
#include "platform/ui/resources.h"
#include "tests/app_ui/log_capture.h"
#include "tests/support/ui_script.h"
#include "tests/ui/kit_support.h"

namespace {

using app_ui::shutdown_dialog_id;
using app_ui::shutdown_progress_id;
using app_ui::shutdown_seconds_id;
using app_ui::shutdown_timer_id;

class Shutdown : public ::testing::Test {
protected:
    void SetUp() override {
        ui_test::start_app();
        app_ui::add_tamenc_resources();
        ui::set_language(ui::language::english);  // whatever the desktop's
        // The fake power service is replaced by a fresh one, so each test starts with zero
        // power-off requests and the fake's default permission and result.
        ui_test::power() = ui_test::fake_power{};
    }
    // This undoes what the tests set: the modal observer from the countdown tests, and the
    // warning-box hook and unattended mode from the power-off rows.
    void TearDown() override {
        ui::set_modal_observer(nullptr);
        media::log_warning_box = nullptr;
        media::unattended_mode = 0;
    }
};

// The observer runs while run_shutdown_countdown's dialog is open, so every check on the live
// dialog happens inside it. The texts and bar positions recorded there are checked only after the
// dialog has returned.
TEST_F(Shutdown, CountdownEndsAsShutdownNowAfter31Ticks) {
    std::vector<std::string> texts;
    std::vector<int> positions;
    // This is read just before the 31st tick is delivered, that is, after 30 ticks. It shows the
    // countdown is still running at that point.
    bool running_after_30 = false;
    ui::set_modal_observer([&] {
        ui::dialog* d = ui::find_open_dialog(shutdown_dialog_id);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->caption(), "Shutdown");
        EXPECT_EQ(d->text(shutdown_seconds_id), "30");
        EXPECT_EQ(d->pos(shutdown_progress_id), 0);
        EXPECT_TRUE(d->timer_running(shutdown_timer_id));
        ui::save_screenshot(*d, ui_test::screenshot_path("dialog_141_shutdown"));
        // The first two ticks come from the dialog's own timer (one a second); the text is
        // cleared first so that the first tick shows that it wrote it.
        d->set_text(shutdown_seconds_id, "");
        // pump_until spins the event loop until the condition holds, or gives false; the ASSERT
        // then leaves the observer early.
        ASSERT_TRUE(kit_test::pump_until([&] { return !d->text(shutdown_seconds_id).empty(); }));
        texts.push_back(d->text(shutdown_seconds_id));
        positions.push_back(d->pos(shutdown_progress_id));
        // The bar reaching 1 marks the second tick of the real timer.
        ASSERT_TRUE(kit_test::pump_until([&] { return d->pos(shutdown_progress_id) == 1; }));
        texts.push_back(d->text(shutdown_seconds_id));
        positions.push_back(d->pos(shutdown_progress_id));
        // ...the rest are delivered at once, as nobody waits half a minute for a test.
        for (int tick = 3; tick <= 31; ++tick) {
            if (tick == 31) running_after_30 = d->timer_running(shutdown_timer_id);
            // The handler's timer method is called directly, as the dialog's timer would call it,
            // so ticks 3 to 31 take no waiting.
            d->handler().on_timer(*d, shutdown_timer_id);
            texts.push_back(d->text(shutdown_seconds_id));
            positions.push_back(d->pos(shutdown_progress_id));
        }
        // Once its timer stops after tick 31, the dialog ends with id_ok, which is the result
        // expected below.
        EXPECT_FALSE(d->timer_running(shutdown_timer_id));
    });
    EXPECT_EQ(app_ui::run_shutdown_countdown(nullptr), ui::id_ok);
    // There are 31 entries: the two ticks of the real timer plus ticks 3 to 31 delivered by hand.
    ASSERT_EQ(texts.size(), 31u);
    // Tick n shows 30 - (n - 1) seconds and puts the bar at n - 1: 30 twice, then 29 to 0.
    for (int tick = 1; tick <= 31; ++tick) {
        EXPECT_EQ(texts[tick - 1], std::to_string(30 - (tick - 1))) << tick;
        EXPECT_EQ(positions[tick - 1], tick - 1) << tick;
    }
    EXPECT_EQ(texts.back(), "0");
    EXPECT_EQ(positions.back(), 30);
    EXPECT_TRUE(running_after_30) << "30 ticks do not end it";
}

// Each row acts on the dialog after two ticks and gives the result run_shutdown_countdown must
// return. Only Shutdown Now and Enter give id_ok; Cancel, Escape and the close box all give 0.
TEST_F(Shutdown, ButtonsKeysAndTheCloseBoxDecide) {
    struct row {
        const char* what;
        std::function<void(ui::dialog&)> act;
        intptr_t result;
    };
    const std::vector<row> rows = {
        {"Shutdown Now", [](ui::dialog& d) { d.click(ui::id_ok); }, ui::id_ok},
        {"Cancel", [](ui::dialog& d) { d.click(ui::id_cancel); }, 0},
        {"Enter", [](ui::dialog& d) { QTest::keyClick(d.window(), Qt::Key_Return); }, ui::id_ok},
        {"Escape", [](ui::dialog& d) { QTest::keyClick(d.window(), Qt::Key_Escape); }, 0},
        {"close box", [](ui::dialog& d) { d.window()->close(); }, 0},
    };
    // The observer captures r by reference. That is sound because the call below finishes the
    // dialog before the loop moves to the next row.
    for (const row& r : rows) {
        ui::set_modal_observer([&] {
            ui::dialog* d = ui::find_open_dialog(shutdown_dialog_id);
            ASSERT_NE(d, nullptr);
            // The two ticks put the countdown in progress before the row's action ends it.
            d->handler().on_timer(*d, shutdown_timer_id);
            d->handler().on_timer(*d, shutdown_timer_id);
            r.act(*d);
        });
        EXPECT_EQ(app_ui::run_shutdown_countdown(nullptr), r.result) << r.what;
    }
    EXPECT_EQ(ui_test::power().requests, 0) << "the dialog alone powers nothing off";
}

// Each row sets the fake's permission, its power-off result (an errno, with 0 for success) and the
// unattended mode. It then checks the log line, the number of power-off requests, and whether a
// warning box appeared.
TEST_F(Shutdown, PowerOffGoesThroughTheServiceAndReportsItsOutcome) {
    struct row {
        ui::power_permission permission;
        uint32_t result;
        int32_t unattended;
        int requests;
        const char* log;
        bool box;
    };
    // A refused permission stops before any request is made; a failing request still counts as
    // one. A box appears only for an error with unattended mode 0; modes 1 and 2 log the same line
    // without a box.
    const row rows[] = {
        {ui::power_permission::allowed, 0, 0, 1, "Shutting down shortly.\n", false},
        {ui::power_permission::refused, 0, 0, 0, "Error in AdjustTokenPrivileges: Operation not permitted (1)\n", true},
        {ui::power_permission::refused, 0, 1, 0, "Error in AdjustTokenPrivileges: Operation not permitted (1)\n", false},
        {ui::power_permission::allowed, EACCES, 0, 1, "Error in PowerOff: Permission denied (13)\n", true},
        {ui::power_permission::unknown, ENOSYS, 2, 1, "Error in PowerOff: Function not implemented (38)\n", false},
    };
    for (const row& r : rows) {
        // This collects the message boxes raised during the row. It is made anew for each row, so
        // boxes starts empty.
        ui_test::scripted_services script;
        media::log_warning_box = ui::warning_box;
        media::app_title = "Tamvista";
        media::unattended_mode = r.unattended;
        // The fake is reset before this row's fields are set, so the previous row's request count
        // does not carry over.
        ui_test::power() = ui_test::fake_power{};
        ui_test::power().permission = r.permission;
        ui_test::power().result = r.result;
        log_capture log;
        app_ui::shutdown_system();
        EXPECT_EQ(log.text(), r.log);
        EXPECT_EQ(ui_test::power().requests, r.requests) << r.log;
        EXPECT_EQ(script.boxes.size(), r.box ? 1u : 0u) << r.log;
        if (r.box) {
            EXPECT_EQ(script.boxes[0].caption, "Tamvista");
            // The box shows the logged line without its newline, under the application title as
            // its caption.
            EXPECT_EQ(script.boxes[0].text + "\n", r.log);
        }
    }
}

}  // namespace
