// The Encoding dialog over a scripted encoding session: what a refresh shows, Cancel greyed
// until the first refresh, the user's abort, the thread's result, the engine's end of a pass
// and the wait for the thread.
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "app/job.h"
#include "app/ui/encoding_dialog.h"
#include "app/ui/resources.h"
#include "platform/clock.h"
#include "tests/support/ui_review.h"
#include "tests/support/ui_script.h"
#include "tests/ui/kit_support.h"

namespace {

using namespace app_ui;

// An encoding thread that reports what the test scripts, then waits for the stop event (the
// engine's end seen by the display, or the user's abort) and reports the result.
class scripted_session : public encode_session {
public:
    std::function<void(encode_display&)> script;  // run on the encoding thread
    bool can_start = true;
    std::atomic<int> stops{0}, aborts{0}, waits{0};
    std::atomic<bool> finished_sent{false};

    bool start(encode_display& display) override {
        if (!can_start) return false;
        thread_ = std::thread([this, &display] {
            if (script) script(display);
            std::unique_lock<std::mutex> hold(lock_);
            stopped_.wait(hold, [this] { return stop_; });
            const bool aborted = aborts > 0;
            hold.unlock();
            finished_sent = true;
            display.finished(aborted ? 0 : 1);
        });
        return true;
    }
    void user_abort() override {
        ++aborts;
        signal_stop();
    }
    void stop() override {
        ++stops;
        signal_stop();
    }
    void wait() override {
        ++waits;
        if (thread_.joinable()) thread_.join();
    }
    ~scripted_session() override {
        signal_stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    void signal_stop() {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
        stopped_.notify_all();
    }

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable stopped_;
    bool stop_ = false;
};

class EncodingDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ui_test::start_app();
        add_tamenc_resources();
        job_init(&job);
        job.job_frames = 300;
        job.video.frame_rate_idx2 = 4;  // 29.97
    }
    void TearDown() override { ui::set_modal_observer(nullptr); }

    // Statistics of a pass that has coded 100 of 300 frames in about ten seconds.
    static void report_a_third(encode_display& display) {
        display.saving("/videos/out.m2v");
        encode_stats.pictures = 100;
        encode_stats.fields = 200;
        encode_stats.bytes = int64_t{3} * 1024 * 1024 * 1024 + 5 * 1024;
        encode_stats.current_mbps = 6.125;
        encode_stats.average_mbps = 5.5;
        encode_stats.quant_i = 3.456;
        encode_stats.quant_p = 5;
        encode_stats.quant_b = 7.25;
        encode_stats.closed_gop = 1;
        encode_stats.pass_start_tick = plat::tick_ms() - 10000;
        display.progress();
    }

    encode_job job;
};

double seconds_of(const std::string& clock) {
    int h = 0, m = 0, s = 0;
    if (std::sscanf(clock.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return -1;
    return h * 3600 + m * 60 + s;
}

TEST_F(EncodingDialog, RefreshShowsTheStatisticsAndAFinishedPassGivesOne) {
    scripted_session session;
    session.script = [](encode_display& display) {
        report_a_third(display);
        display.engine_stopped();  // the display answers with the stop event
    };
    ui::set_modal_observer([&] {
        ui::dialog* d = ui::find_open_dialog(encoding_dialog_id);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->text(enc_total_frames), "300");
        ASSERT_TRUE(kit_test::pump_until([&] { return d->enabled(ui::id_cancel); }));
        ASSERT_TRUE(kit_test::pump_until([&] { return !d->text(enc_saving).empty(); }));
        EXPECT_EQ(d->text(enc_saving), "/videos/out.m2v");
        EXPECT_EQ(d->text(enc_frames), "100");
        EXPECT_EQ(d->text(enc_fields), "200");
        EXPECT_EQ(d->text(enc_file_size), "3,145,733");
        EXPECT_EQ(d->text(enc_quant_i), "3.46");
        EXPECT_EQ(d->text(enc_quant_p), "5.00");
        EXPECT_EQ(d->text(enc_quant_b), "7.25");
        EXPECT_EQ(d->text(enc_rate_current), "6.12");
        EXPECT_EQ(d->text(enc_rate_average), "5.50");
        EXPECT_EQ(d->text(enc_gop), "Closed");
        EXPECT_EQ(d->pos(enc_progress), 33) << "fields x 50 / frames";
        EXPECT_EQ(d->caption(), "33 %");
        // The clock runs on while the test looks: elapsed is about ten seconds, the time left
        // twice the elapsed time (200 of 300 frames to go), the speed about 100 frames in ten
        // seconds at 29.97 frames a second.
        const double elapsed = seconds_of(d->text(enc_elapsed));
        const double left = seconds_of(d->text(enc_time_left));
        EXPECT_GE(elapsed, 10);
        EXPECT_LE(elapsed, 60);
        EXPECT_GE(left, 2 * elapsed - 1);
        EXPECT_LE(left, 2 * elapsed + 2);
        const double speed = std::stod(d->text(enc_speed));
        EXPECT_GT(speed, 0.05);
        EXPECT_LE(speed, 0.34);
        EXPECT_EQ(d->focus_id(), ui::id_cancel) << "Cancel takes the focus at the first refresh";
        ui::save_screenshot(*d, ui_test::screenshot_path("dialog_132_encoding"));
    });
    EXPECT_EQ(run_encoding_dialog(session, job, nullptr), 1);
    EXPECT_EQ(session.stops, 1) << "the engine's end of the pass set the stop event";
    EXPECT_EQ(session.aborts, 0);
    EXPECT_EQ(session.waits, 1);
    EXPECT_GE(encode_stats.last_refresh_tick.load(), encode_stats.pass_start_tick.load());
}

// A refreshed dialog in both languages: nothing overlaps or is cut, and the Japanese one
// speaks Japanese (the GOP's "Closed" and "Open" are the program's own words in both).
TEST_F(EncodingDialog, InBothLanguagesItFitsAndSpeaksItsLanguage) {
    for (const ui::language l : {ui::language::english, ui::language::japanese}) {
        ui::set_language(l);
        scripted_session session;
        session.script = [](encode_display& display) {
            report_a_third(display);
            display.engine_stopped();
        };
        ui::set_modal_observer([&] {
            ui::dialog* d = ui::find_open_dialog(encoding_dialog_id);
            ASSERT_NE(d, nullptr);
            ASSERT_TRUE(kit_test::pump_until([&] { return !d->text(enc_gop).empty(); }));
            const std::string name = l == ui::language::japanese ? "dialog_132_encoding_ja" : "dialog_132_encoding_en";
            for (const std::string& fault : ui_test::review(d->window(), name, {"Closed", "Open"}))
                ADD_FAILURE() << name << ": " << fault;
        });
        EXPECT_EQ(run_encoding_dialog(session, job, nullptr), 1);
    }
    ui::set_language(ui::language::english);
}

TEST_F(EncodingDialog, CancelIsGreyedUntilTheFirstRefreshThenAbortsTheRun) {
    scripted_session session;
    std::atomic<bool> report{false};
    session.script = [&](encode_display& display) {
        while (!report) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        report_a_third(display);
    };
    ui::set_modal_observer([&] {
        ui::dialog* d = ui::find_open_dialog(encoding_dialog_id);
        ASSERT_NE(d, nullptr);
        EXPECT_FALSE(d->enabled(ui::id_cancel));
        QTest::keyClick(d->window(), Qt::Key_Escape);
        d->click(ui::id_cancel);
        EXPECT_EQ(session.aborts, 0) << "Escape and a greyed Cancel do nothing";
        report = true;
        ASSERT_TRUE(kit_test::pump_until([&] { return d->enabled(ui::id_cancel); }));
        d->click(ui::id_cancel);
    });
    EXPECT_EQ(run_encoding_dialog(session, job, nullptr), 0);
    EXPECT_EQ(session.aborts, 1);
    EXPECT_EQ(session.waits, 1);
}

TEST_F(EncodingDialog, ClosingTheWindowAbortsAndAThreadThatCannotStartGivesZero) {
    scripted_session session;
    ui::set_modal_observer([&] {
        ui::dialog* d = ui::find_open_dialog(encoding_dialog_id);
        ASSERT_NE(d, nullptr);
        d->window()->close();
    });
    EXPECT_EQ(run_encoding_dialog(session, job, nullptr), 0);
    EXPECT_EQ(session.aborts, 1);
    EXPECT_TRUE(session.finished_sent);

    scripted_session broken;
    broken.can_start = false;
    ui::set_modal_observer(nullptr);
    EXPECT_EQ(run_encoding_dialog(broken, job, nullptr), 0);
    EXPECT_EQ(broken.waits, 0) << "no thread to wait for";
}

}  // namespace
