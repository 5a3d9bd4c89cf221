// The "Outputting" dialog as the progress of a WAVE export run on another thread: it shows the
// path and the bar's range, follows the bytes written, and its Cancel ends the export with a
// file whose header matches what was written.
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "app/pcm_export.h"
#include "app/ui/output_dialog.h"
#include "platform/ui/resources.h"
#include "tests/support/file_bytes.h"
#include "tests/support/tool_output.h"
#include "tests/support/ui_script.h"
#include "tests/ui/kit_support.h"

namespace {

// Endless silence, one block a millisecond.
int32_t endless(void*, char*, int64_t, int32_t count, void* buffer, int32_t, int32_t* out_bytes)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::memset(buffer, 0, static_cast<size_t>(count) * 4);
    *out_bytes = count * 4;
    return 0;
}

TEST(OutputDialog, FollowsTheExportAndCancelEndsIt)
{
    ui_test::start_app();
    ui::set_language(ui::language::english);  // whatever the desktop's
    test_tools::temp_path path("cancelled.wav");
    app_ui::output_dialog progress(nullptr);
    pcm_export_request q{};
    q.path = path.path.c_str();
    q.channels = 2;
    q.rate = 48000;
    q.read = endless;
    q.data_limit = tam::wav_data_limit;
    q.progress = &progress;
    q.progress_range = 1000;
    std::atomic<bool> done{false};
    int32_t result = -99;
    char errbuf[2048] = {};
    std::thread exporter([&] {
        result = pcm_export_write(q, errbuf);
        done = true;
    });

    ui::dialog* d = nullptr;
    ASSERT_TRUE(kit_test::pump_until([&] { return (d = ui::find_open_dialog(app_ui::output_dialog_id)) != nullptr; }));
    EXPECT_EQ(d->caption(), "Outputting");
    EXPECT_EQ(d->text(app_ui::out_path), path.path);
    EXPECT_FALSE(d->shown(ui::id_ok));
    ASSERT_TRUE(kit_test::pump_until([&] { return d->pos(app_ui::out_progress) >= 2; })) << "a step is 65,536 bytes";
    ui::save_screenshot(*d, ui_test::screenshot_path("dialog_106_outputting"));
    d->click(ui::id_cancel);
    ASSERT_TRUE(kit_test::pump_until([&] { return done.load(); }));
    exporter.join();
    ASSERT_TRUE(kit_test::pump_until([&] { return ui::find_open_dialog(app_ui::output_dialog_id) == nullptr; }));
    EXPECT_EQ(result, 0) << errbuf;
    output_abort.store(0);

    const auto bytes = test_files::read_file(path.path);
    ASSERT_GE(bytes.size(), size_t{44 + 2 * 65536});
    const uint32_t data = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | uint32_t{bytes[43]} << 24;
    EXPECT_EQ(data + 44, bytes.size());
}

}  // namespace
