// The performance report dialog (102) offscreen: the report's texts in their controls, OK and
// the hidden Cancel, the Japanese template; and the report routine, which shows the dialog only
// on an application the host already has.
#include <gtest/gtest.h>

#include <QApplication>

#include <string>

#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "premiere/frame_pump.h"
#include "premiere/ui/perf_dialog.h"
#include "tests/support/ui_review.h"
#include "tests/support/ui_script.h"

using namespace prem;

namespace {

// Runs `step` on the first dialog 102 that opens (which the step must end); the dialogs seen.
class on_perf_dialog {
public:
    explicit on_perf_dialog(std::function<void(ui::dialog&)> step) : step_(std::move(step))
    {
        ui::set_modal_observer([this] {
            const auto open = ui::open_dialogs();
            if (open.empty())
                return;
            ui::dialog* d = open.back();
            ++seen_;
            if (d->id() == perf_dialog_id && step_) {
                auto step = std::move(step_);
                step_ = nullptr;
                step(*d);
            } else {
                d->end(0);
            }
        });
    }
    ~on_perf_dialog() { ui::set_modal_observer(nullptr); }
    int seen() const { return seen_; }

private:
    std::function<void(ui::dialog&)> step_;
    int seen_ = 0;
};

TEST(PerfDialog, ShowsTheReportAndClosesWithOk)
{
    ui_test::start_app();
    ui::set_language(ui::language::english);
    const perf_figures_text texts = perf_report_texts(1000000, 20000, 250000, 150000, 300, 4);
    on_perf_dialog script([&](ui::dialog& d) {
        EXPECT_EQ(d.text(1013), "  20.000");
        EXPECT_EQ(d.text(1012), " 300");
        EXPECT_EQ(d.text(1014), "  10.010");
        EXPECT_EQ(d.text(1015), "   5.000");
        EXPECT_EQ(d.text(1017), "  25.000");
        EXPECT_EQ(d.text(1016), "   3.000");
        EXPECT_EQ(d.text(1018), "  15.000");
        EXPECT_EQ(d.text(1019), "  12.000");
        EXPECT_EQ(d.text(1020), "  60.000");
        EXPECT_FALSE(d.shown(ui::id_cancel));
        for (const std::string& fault : ui_test::review(d.window(), "plugin_dialog_102_performance"))
            ADD_FAILURE() << fault;
        d.click(ui::id_ok);
    });
    EXPECT_EQ(run_perf_dialog(nullptr, texts), ui::id_ok);
    EXPECT_EQ(script.seen(), 1);

    // The routine the library installs shows it on the host's application.
    on_perf_dialog again([](ui::dialog& d) { d.click(ui::id_ok); });
    EXPECT_TRUE(show_perf_window(texts));
    EXPECT_EQ(again.seen(), 1);

    ui::set_language(ui::language::japanese);
    on_perf_dialog japanese([](ui::dialog& d) {
        for (const std::string& fault : ui_test::review(d.window(), "plugin_dialog_102_performance_ja"))
            ADD_FAILURE() << fault;
        d.end(ui::id_cancel);
    });
    EXPECT_EQ(run_perf_dialog(nullptr, texts), ui::id_cancel);
    ui::set_language(ui::language::english);
}

TEST(MessagePump, AnExportRunsTheHostsPendingEvents)
{
    ui_test::start_app();
    bool ran = false;
    QMetaObject::invokeMethod(qApp, [&] { ran = true; }, Qt::QueuedConnection);
    dispatch_messages();
    EXPECT_FALSE(ran) << "no routine installed: nothing is dispatched";
    install_message_pump();
    dispatch_messages();
    EXPECT_TRUE(ran);
    set_message_pump_routine(nullptr);
}

}  // namespace
