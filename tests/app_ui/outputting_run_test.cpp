// The window program's run of a job whose sound goes to a WAVE file, offscreen, through the
// batch window's hook with the engine behind it: the export shows the "Outputting" dialog
// (106) with the file's name and its progress, pumps the window's messages so that its Cancel
// is taken, and a cancelled export stops, is reported, and leaves a file whose header counts
// the bytes written; the video is encoded after it, as without a cancel. A signal while "Encode
// Now" runs such a job cancels the whole job (its video is not encoded) and then ends the
// program's windows.
#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/encode_run.h"
#include "app/job.h"
#include "app/job_preflight.h"
#include "app/output_rules.h"
#include "app/pcm_export.h"
#include "app/source_probe.h"
#include "app/stop_signals.h"
#include "app/ui/batch_window.h"
#include "app/ui/job_setting.h"
#include "app/ui/output_dialog.h"
#include "app/ui/resources.h"
#include "app/ui/run_hooks.h"
#include "app/ui/stop_handling.h"
#include "engine/tam.h"
#include "imaging/slots.h"
#include "media/file_writer.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/source_reader.h"
#include "platform/ui/resources.h"
#include "tests/support/file_bytes.h"
#include "tests/support/job_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/tool_output.h"
#include "tests/support/ui_script.h"
#include "tests/ui/kit_support.h"

namespace {

// The window program's process: its application and resources, then what a run needs.
class Environment : public job_fixture::engine_environment {
public:
    void SetUp() override
    {
        ui_test::start_app();
        app_ui::add_tamenc_resources();
        ui::set_language(ui::language::english);  // whatever the desktop's
        engine_environment::SetUp();
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// A one-pass job of ten pictures whose sound goes to a WAVE file, its outputs in the test's
// folder under `name` (.m2v, .wav).
encode_job* wave_job(const std::string& name)
{
    static const test_tools::made_file source(
        "outputting.avi", "ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:size=64x48:rate=25 -f lavfi -i "
                          "sine=f=440:r=48000 -frames:v 10 -t 0.5 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -ac 2 "
                          "-f avi");
    EXPECT_TRUE(source.made);
    encode_job* job = job_alloc();
    std::snprintf(job->source.video_path, sizeof job->source.video_path, "%s", source.path.c_str());
    char errbuf[media::reader_error_room] = {};
    EXPECT_EQ(probe_source(job, errbuf), 0) << errbuf;
    job->video.video_type = video_type_es_cbr;
    job->video.dvd = 0;
    job->aud_out = 1;
    job->audio.aud_mode = aud_mode_wave;
    std::snprintf(job->title, sizeof job->title, "%s", name.c_str());
    std::snprintf(job->vid_file, sizeof job->vid_file, "%s", test_tools::temp_name(name + ".m2v").c_str());
    std::snprintf(job->aud_file, sizeof job->aud_file, "%s", test_tools::temp_name(name + ".wav").c_str());
    fit_to_target(job, video_type_es_cbr);
    job_frame_count(job);
    return job;
}

// The data bytes a WAVE file's header counts, when they are the bytes after it (else -1).
int64_t wave_data_counted(const std::string& path)
{
    const auto bytes = test_files::read_file(path);
    if (bytes.size() < 44)
        return -1;
    const uint32_t data = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | uint32_t{bytes[43]} << 24;
    const uint32_t riff = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t{bytes[7]} << 24;
    return data + 44 == bytes.size() && riff == data + 36 ? int64_t{data} : -1;
}

TEST(Outputting, AWaveExportShowsItsDialogAndItsCancelEndsAWholeFile)
{
    encode_job* job = wave_job("outputting");
    ASSERT_EQ(job->job_frames, 10);
    // The user presses Cancel as soon as the dialog shows.
    ui_test::scripted_services script;
    std::string shown_path, shown_caption;
    int shown_maximum = -1;
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        ui::dialog* d = ui::find_open_dialog(app_ui::output_dialog_id);
        if (d == nullptr || !shown_path.empty())
            return;
        shown_path = d->text(app_ui::out_path);
        shown_caption = d->caption();
        if (const auto* bar = qobject_cast<const QProgressBar*>(d->widget(app_ui::out_progress)))
            shown_maximum = bar->maximum();
        ui::save_screenshot(*d, ui_test::screenshot_path("dialog_106_outputting_run"));
        d->click(ui::id_cancel);
    });
    canceller.start(0);

    app_ui::install_run_hooks();
    log_capture log;
    int32_t aborted = -1;
    app_ui::batch_services().encode_job_run(job, nullptr, &aborted);
    canceller.stop();
    const std::string text = log.text();

    EXPECT_EQ(shown_path, job->aud_file);
    EXPECT_EQ(shown_caption, "Outputting");
    // The bar counts the file's bytes in units of 64 KiB: 10 pictures at 25 a second of 48 kHz
    // stereo.
    EXPECT_EQ(shown_maximum, 10 * 48000 * 4 / 25 >> 16);
    EXPECT_EQ(ui::find_open_dialog(app_ui::output_dialog_id), nullptr) << "the dialog goes with the export";
    EXPECT_NE(text.find("The export of " + std::string(job->aud_file) + " was cancelled"), std::string::npos) << text;
    EXPECT_NE(text.find("Job \"outputting\" (" + std::string(job->vid_file) + ") was cancelled."), std::string::npos)
        << text;
    // The file holds what was written before the cancel, a header that says so, and less than
    // the 0.4 s of the job's range.
    const auto bytes = test_files::read_file(job->aud_file);
    ASSERT_GE(bytes.size(), size_t{44});
    const uint32_t data = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | uint32_t{bytes[43]} << 24;
    const uint32_t riff = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t{bytes[7]} << 24;
    EXPECT_EQ(data + 44, bytes.size());
    EXPECT_EQ(riff, data + 36);
    EXPECT_GT(data, 0u);
    EXPECT_LT(data, 19200u * 4);
    // The video is still encoded, without sound.
    EXPECT_EQ(aborted, 0);
    EXPECT_TRUE(std::filesystem::exists(job->vid_file)) << text;
    std::remove(job->vid_file);
    std::remove(job->aud_file);
    job_free(job);
}

// A signal while "Encode Now" of the encoder setting dialog ran a job without the batch was
// taken for one between batches: the batch window went under the running job's dialogs, and the
// job ran on. It cancels that job as its Cancel would (here while its WAVE file is written:
// the file keeps a header for what was written, and the video is not encoded), and once the job
// has ended the setting dialog closes as its close box closes it, and then the batch window.
TEST(Outputting, ASignalDuringEncodeNowCancelsItsJobAndThenEnds)
{
    encode_job* job = wave_job("encode_now");
    ASSERT_TRUE(stop_signals_install());
    app_ui::install_run_hooks();
    ui::dialog* window = app_ui::create_batch_window({"tamenc"});
    ASSERT_NE(window, nullptr);
    // Encode Now once the setting dialog shows; SIGTERM once the job writes its WAVE file, taken
    // as the window program's loop takes it.
    bool clicked = false, signalled = false;
    ui::set_modal_observer([&] {
        ui::dialog* d = ui::find_open_dialog(app_ui::job_setting_dialog_id);
        if (d != nullptr && !clicked) {
            clicked = true;
            d->click(app_ui::job_ids::encode_now);
        }
    });
    QTimer signaller;
    QObject::connect(&signaller, &QTimer::timeout, [&] {
        if (signalled || ui::find_open_dialog(app_ui::output_dialog_id) == nullptr)
            return;
        signalled = true;
        std::raise(SIGTERM);
        app_ui::take_stop_signals();
    });
    signaller.start(0);
    log_capture log;
    EXPECT_EQ(app_ui::run_job_setting_dialog(window, job), 0);
    signaller.stop();
    ui::set_modal_observer(nullptr);
    EXPECT_TRUE(kit_test::pump_until([] { return app_ui::batch_window() == nullptr; }));
    const std::string text = log.text();
    EXPECT_TRUE(signalled);
    EXPECT_FALSE(app_ui::job_running());
    EXPECT_NE(text.find("The export of " + std::string(job->aud_file) + " was cancelled: the file holds the audio "
                        "written until then, and the video is not encoded.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Job \"encode_now\" (" + std::string(job->vid_file) + ") was cancelled.\n"), std::string::npos)
        << text;
    EXPECT_FALSE(std::filesystem::exists(job->vid_file)) << text;
    EXPECT_GT(wave_data_counted(job->aud_file), 0);
    stop_signals_remove();
    stop_signals_reset();
    std::remove(job->aud_file);
    job_free(job);
}

// A signal that ends the program while the batch window's "Save changes?" (Yes and No) waits:
// the box refused to close, and the program ended five seconds later only because its loops
// were ended around the box. The box ends at once without an answer, the list as it was and
// nothing saved, and then the window goes.
TEST(Outputting, ASignalEndsAWaitingQuestionAtOnceAndThenTheWindow)
{
    encode_job* job = wave_job("question");
    const std::string source = job->source.video_path;
    job_free(job);
    ASSERT_TRUE(stop_signals_install());
    app_ui::install_run_hooks();
    ui::dialog* window = app_ui::create_batch_window({"tamenc", source});
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(app_ui::batch_row_count(), 1);
    ASSERT_TRUE(app_ui::batch_modified());
    int boxes = 0;
    bool ended = false;
    ui::set_modal_observer([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        ++boxes;
        std::raise(SIGTERM);
        app_ui::take_stop_signals();  // as the program's loop takes it
        ended = !box->isVisible();
        if (box->isVisible())
            box->button(QMessageBox::No)->click();  // so that the test goes on
    });
    window->send_command(app_ui::cmd_new);
    ui::set_modal_observer(nullptr);
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(ended) << "the question waited";
    EXPECT_EQ(app_ui::batch_row_count(), 1) << "the list as it was";
    EXPECT_TRUE(kit_test::pump_until([] { return app_ui::batch_window() == nullptr; }));
    stop_signals_remove();
    stop_signals_reset();
}

// A run that throws (here its WAVE export, after a signal's cancel) left the job counted as
// running, so that a later signal was taken for one that cancels it and no longer closed the
// window, and left the cancel it had not taken for the next job to take. Every way out of the
// run undoes both.
TEST(Outputting, ARunThatThrowsLeavesNoJobRunningAndNoCancel)
{
    encode_job* job = wave_job("thrown");
    app_ui::install_run_hooks();
    static bool running_in_export = false;
    encode_set_audio_export([](encode_job*, char*) -> int32_t {
        running_in_export = app_ui::job_running();
        app_ui::cancel_lone_job();  // as a signal during the export
        throw std::runtime_error("no memory for the export");
    });
    log_capture log;
    int32_t aborted = -1;
    EXPECT_THROW(app_ui::batch_services().encode_job_run(job, nullptr, &aborted), std::runtime_error);
    encode_set_audio_export(&export_audio_file);
    EXPECT_TRUE(running_in_export);
    EXPECT_FALSE(app_ui::job_running());
    EXPECT_FALSE(app_ui::cancel_lone_job());
    EXPECT_FALSE(encode_cancel_job.load());
    job_free(job);
}

// The window's batch looks its kept files up on the disk once, for its first job, as the
// console's does: every job here is refused because its output is the next job's source, so
// that every job's check asks for them.
TEST(Outputting, TheWindowsBatchLooksItsKeptFilesUpOnce)
{
    const test_tools::made_file small(
        "outputting_small.avi", "ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:size=64x48:rate=25 "
                                "-frames:v 3 -c:v rawvideo -pix_fmt yuyv422 -f avi");
    ASSERT_TRUE(small.made);
    constexpr int jobs = 4;
    std::vector<std::string> sources;
    for (int i = 0; i < jobs; ++i) {
        sources.push_back(test_tools::temp_name("outputting_source" + std::to_string(i) + ".avi"));
        std::filesystem::copy_file(small.path, sources.back(), std::filesystem::copy_options::overwrite_existing);
    }
    ui_test::scripted_services script;
    app_ui::install_run_hooks();
    ui::dialog* window = app_ui::create_batch_window({"tamenc"});
    ASSERT_NE(window, nullptr);
    for (int i = 0; i < jobs; ++i) {
        encode_job* job = job_fixture::make_job(sources[i], video_type_es_cbr, "window" + std::to_string(i));
        job->aud_out = 0;
        std::snprintf(job->vid_file, sizeof job->vid_file, "%s", sources[(i + 1) % jobs].c_str());
        app_ui::batch_row_set(job, i, true);
    }
    const uint64_t before = kept_files_look_ups();
    const uint64_t rows_before = app_ui::batch_row_look_ups();
    log_capture log;
    EXPECT_EQ(app_ui::encode_all(), 0);
    media::unattended_mode.store(1);  // as the process had it (the batch's end clears it)
    const std::string text = log.text();
    for (int i = 0; i < jobs; ++i)
        EXPECT_NE(text.find(sources[(i + 1) % jobs] + " (vid_file) is the source of job \"window" +
                            std::to_string((i + 1) % jobs) + "\""),
                  std::string::npos)
            << text;
    EXPECT_EQ(kept_files_look_ups() - before, 1u);
    // Each job's row, whose number its outputs are kept under, is found at once: searched for
    // from the top, a list of n jobs looked at n x (n + 1) / 2 rows.
    EXPECT_EQ(app_ui::batch_row_look_ups() - rows_before, uint64_t{jobs});
    app_ui::batch_set_modified(false);
    app_ui::clear_batch_list();
    window->destroy();
    kit_test::pump();
    for (const std::string& source : sources)
        std::remove(source.c_str());
}

}  // namespace
