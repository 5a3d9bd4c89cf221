// The encoding run in the process: jobs over AVI files made by ffmpeg run through the engine
// with the console display, into streams that ffmpeg plays with -xerror and mpeg2dec decodes;
// the run's messages, progress lines and result; cancel; the reader loop's rate conversion
// (every source frame read once, in order); a missing file writer refused with a message; and
// cancel of an analysis pass removing its information file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/console_display.h"
#include "app/encode_run.h"
#include "app/job.h"
#include "app/job_feed.h"
#include "app/output_rules.h"
#include "app/settings.h"
#include "app/source_probe.h"
#include "engine/tam.h"
#include "imaging/slots.h"
#include "media/file_writer.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/source_reader.h"
#include "tests/support/job_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_sandbox.h"
#include "tests/coder/decoders.h"
#include "tests/support/tool_output.h"

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new job_fixture::engine_environment);

// Frames read by the test's fetcher, in order.
std::mutex fetched_lock;
std::vector<int32_t> fetched;
// Slows the fetcher down, so that a cancel arrives while the run still reads.
std::atomic<int> fetch_delay_ms{0};

// The decoded YUY2 picture as the engine's frame (the sources are 720 x 480), each frame noted.
int32_t fetch_and_note(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture)
{
    {
        std::lock_guard<std::mutex> hold(fetched_lock);
        fetched.push_back(frame);
    }
    if (const int delay = fetch_delay_ms.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return job_fixture::fetch_as_decoded(job, errbuf, frame, picture);
}
frame_fetcher_table test_fetchers = {{fetch_and_note}};

// 720 x 480 YUY2 with 48 kHz stereo, at 29.97 (ntsc) or 23.976 (film) frames a second.
const test_tools::made_file& source(bool film)
{
    static const test_tools::made_file ntsc(
        "run_ntsc.avi", "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -f lavfi -i "
                        "sine=f=440:r=48000 -frames:v 45 -t 1.6 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -ac 2 "
                        "-f avi");
    static const test_tools::made_file slow(
        "run_film.avi", "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=24000/1001 -f lavfi -i "
                        "sine=f=440:r=48000 -frames:v 24 -t 1.1 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -ac 2 "
                        "-f avi");
    return film ? slow : ntsc;
}

// A job as the batch makes it, at 6 Mbit/s.
encode_job* make_job(const std::string& path, int32_t type, const std::string& out)
{
    encode_job* job = job_fixture::make_job(path, type, out);
    job->video.cbr_brate = 6000;
    return job;
}

using job_fixture::run_result;

// Whether the job's video information file existed when the cancel came.
std::atomic<bool> vaf_existed_at_cancel{false};

run_result run(encode_job* job, bool cancel_soon = false)
{
    {
        std::lock_guard<std::mutex> hold(fetched_lock);
        fetched.clear();
    }
    std::thread canceller;
    fetch_delay_ms.store(cancel_soon ? 100 : 0);
    if (cancel_soon) {
        // Once the pass writes its file (the information file of an analysis pass). Taken
        // before the run, which changes the job's type while its analysis pass runs.
        const bool two_pass = (job->video.video_type & video_type_two_pass_mask) != 0;
        const std::string watched = two_pass ? job->vaf_file : job->vid_file;
        const std::string vaf = job->vaf_file;
        canceller = std::thread([watched, vaf] {
            for (int i = 0; i < 200 && !std::filesystem::exists(watched); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            vaf_existed_at_cancel.store(std::filesystem::exists(vaf));
            console_interrupt.store(true);
        });
    }
    run_result r = job_fixture::run(job, test_fetchers);
    if (canceller.joinable())
        canceller.join();
    console_interrupt.store(false);
    return r;
}

// What a tool prints on standard error for a file; the exit status first when it fails.
std::string tool_messages(const std::string& command)
{
    const std::string errors = test_tools::temp_name("tool_errors.txt");
    const int status = std::system((command + " 2>'" + errors + "' >/dev/null").c_str());
    std::ifstream in(errors);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(errors.c_str());
    return status == 0 ? text : "status " + std::to_string(status) + ": " + text;
}

int picture_count(const std::string& file)
{
    bool ok = false;
    const std::vector<uint8_t> out = test_tools::command_output(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of "
        "default=nw=1:nk=1 '" + file + "'", &ok);
    return ok ? std::atoi(std::string(out.begin(), out.end()).c_str()) : -1;
}

TEST(EncodeRun, OnePassStreamsPlayInDecoders)
{
    const auto& src = source(false);
    ASSERT_TRUE(src.made);
    struct case_ {
        int32_t type;
        const char* name;
        bool audio_file;
    } cases[] = {
        {video_type_es_cbr, "es", true},
        {video_type_ps_cbr, "ps", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        encode_job* job = make_job(src.path, c.type, c.name);
        job->source.encode_first = 5;
        job->source.encode_last = 35;
        job_frame_count(job);
        log_capture log;
        const run_result r = run(job);
        EXPECT_EQ(r.abort, 0);
        const std::string text = log.text();
        EXPECT_NE(text.find("encoder initialized."), std::string::npos) << text;
        EXPECT_NE(text.find("sync stopped."), std::string::npos) << text;
        EXPECT_EQ(text.find("failed"), std::string::npos) << text;
        EXPECT_NE(r.progress.find("saving " + std::string(job->vid_file)), std::string::npos) << r.progress;
        EXPECT_NE(r.progress.find("pass: picture 30 of 30 (100 %)"), std::string::npos) << r.progress;
        EXPECT_EQ(picture_count(job->vid_file), 30);
        EXPECT_EQ(tool_messages("ffmpeg -nostdin -v error -xerror -i '" + std::string(job->vid_file) + "' -f null -"),
                  "");
        if (c.type == video_type_es_cbr) {
            EXPECT_EQ(ct::mpeg2dec_messages(tool_messages("mpeg2dec -o null '" + std::string(job->vid_file) + "'")), "");
            EXPECT_EQ(tool_messages("ffmpeg -nostdin -v error -xerror -i '" + std::string(job->aud_file) +
                                    "' -f null -"),
                      "");
            EXPECT_GT(std::filesystem::file_size(job->aud_file), 10000u);
        } else {
            EXPECT_EQ(ct::mpeg2dec_messages(tool_messages("mpeg2dec -s -o null '" + std::string(job->vid_file) + "'")), "");
        }
        // The reader loop read the encode range once, in order.
        std::lock_guard<std::mutex> hold(fetched_lock);
        ASSERT_EQ(fetched.size(), 30u);
        for (size_t i = 0; i < fetched.size(); ++i)
            EXPECT_EQ(fetched[i], 5 + int32_t(i));
        std::remove(job->vid_file);
        std::remove(job->aud_file);
        job_free(job);
    }
}

// Mean luma of the last picture of a stream, as ffmpeg decodes it (-1 when it cannot).
double last_picture_luma(const std::string& file)
{
    bool ok = false;
    const std::vector<uint8_t> out = test_tools::command_output(
        "ffmpeg -nostdin -v error -i '" + file + "' -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- "
        "-f null - | tail -n 1 | sed 's/.*=//'", &ok);
    return ok && !out.empty() ? std::atof(std::string(out.begin(), out.end()).c_str()) : -1;
}

TEST(EncodeRun, FilmSourceAtNtscRateShowsEverySourceFrameOnce)
{
    const auto& src = source(true);
    ASSERT_TRUE(src.made);
    // Source lengths that are and are not multiples of 4: 24 and 21 frames at 23.976 take 30
    // and 26.25 frames' time at 29.97 (tamenc's tests take 23 and 22 to Video CDs).
    const struct {
        int32_t frames, pictures;
    } lengths[] = {{24, 30}, {21, 27}};
    for (const auto& l : lengths) {
        SCOPED_TRACE(l.frames);
        encode_job* job = make_job(src.path, video_type_es_cbr, "film");
        ASSERT_EQ(job->video.frame_rate_idx, 1);
        job->video.frame_rate_idx2 = 4;  // 29.97 out
        job_select_timecode(job, 4);
        job->aud_out = 0;
        job->source.encode_last = l.frames;
        job_frame_count(job);
        EXPECT_EQ(job->job_frames, l.pictures);
        const run_result r = run(job);
        EXPECT_EQ(r.abort, 0);
        const std::string all = std::to_string(l.pictures);
        EXPECT_NE(r.progress.find("pass: picture " + all + " of " + all + " (100 %)"), std::string::npos) << r.progress;
        EXPECT_EQ(picture_count(job->vid_file), l.pictures);
        // Output frame g shows source frame trunc(g x 0.8): one frame in five repeats the one
        // before it, every source frame is read once, in order, and the last picture shows the
        // last of them (the test picture, not black).
        {
            std::lock_guard<std::mutex> hold(fetched_lock);
            ASSERT_EQ(fetched.size(), size_t(l.frames));
            for (size_t i = 0; i < fetched.size(); ++i)
                EXPECT_EQ(fetched[i], int32_t(i));
        }
        EXPECT_GT(last_picture_luma(job->vid_file), 60.0);
        std::remove(job->vid_file);
        job_free(job);
    }
}

TEST(EncodeRun, CancelEndsTheRunAsAborted)
{
    const auto& src = source(false);
    ASSERT_TRUE(src.made);
    encode_job* job = make_job(src.path, video_type_es_cbr, "cancel");
    log_capture log;
    const run_result r = run(job, true);
    EXPECT_EQ(r.abort, 1) << r.progress << log.text();
    EXPECT_NE(r.progress.find("cancelling the encoding"), std::string::npos) << r.progress;
    EXPECT_NE(log.text().find("fdev0 closed."), std::string::npos);
    std::remove(job->vid_file);
    std::remove(job->aud_file);
    job_free(job);
}

TEST(EncodeRun, MissingWriterRefusesTheRun)
{
    const auto& src = source(false);
    ASSERT_TRUE(src.made);
    encode_job* job = make_job(src.path, video_type_es_cbr, "nowriter");
    fexp_writer* saved = media::fdev1;
    media::fdev1 = nullptr;
    log_capture log;
    const run_result r = run(job);
    media::fdev1 = saved;
    EXPECT_EQ(r.abort, 0);
    EXPECT_NE(log.text().find("could not be created at start-up"), std::string::npos) << log.text();
    EXPECT_FALSE(std::filesystem::exists(job->vid_file));
    job_free(job);
}

TEST(EncodeRun, CancelledAnalysisPassRemovesItsInformationFile)
{
    const auto& src = source(false);
    ASSERT_TRUE(src.made);
    encode_job* job = make_job(src.path, video_type_es_cbr_2pass, "analysis");
    log_capture log;
    const run_result r = run(job, true);
    // The engine takes two-pass jobs: a refusal is a failure here, not a reason to skip.
    const std::string text = log.text();
    EXPECT_EQ(text.find("tam_encoding_init() failed"), std::string::npos) << text;
    EXPECT_EQ(r.abort, 1);
    EXPECT_NE(r.progress.find("analysis pass: picture"), std::string::npos) << r.progress;
    EXPECT_NE(r.progress.find("saving " + std::string(job->vaf_file)), std::string::npos) << r.progress;
    EXPECT_TRUE(vaf_existed_at_cancel.load());
    EXPECT_FALSE(std::filesystem::exists(job->vaf_file));
    std::remove(job->vid_file);
    job_free(job);
}

// A source whose tenth frame cannot be read.
int32_t fetch_failing_at_ten(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture)
{
    if (frame >= 10) {
        std::snprintf(errbuf, media::reader_error_room, "frame %d cannot be read", frame);
        return -1;
    }
    return job_fixture::fetch_as_decoded(job, errbuf, frame, picture);
}
frame_fetcher_table failing_fetchers = {{fetch_failing_at_ten}};

// A final pass whose reader loop failed reports its performance as any other: the report follows
// the loop whatever it returned (the failed stream is removed).
TEST(EncodeRun, FailedFinalPassStillReportsItsPerformance)
{
    const auto& src = source(false);
    ASSERT_TRUE(src.made);
    encode_job* job = make_job(src.path, video_type_es_cbr, "failing");
    log_capture log;
    job_fixture::run(job, failing_fetchers);
    const std::string text = log.text();
    const size_t failed = text.find("get_frame : " + src.path + ": frame 10 cannot be read");
    ASSERT_NE(failed, std::string::npos) << text;
    const size_t report = text.find(">>>> Performance <<<<\n", failed);
    EXPECT_NE(report, std::string::npos) << text;
    EXPECT_EQ(text.find(">>>> Performance <<<<", report + 1), std::string::npos) << "one report for one pass";
    EXPECT_FALSE(std::filesystem::exists(job->vid_file));
    job_free(job);
}

TEST(EncodeRun, ProgressLine)
{
    EXPECT_EQ(console_progress_line(encode_pass_final, 60, 300, 2000),
              "final pass: picture 30 of 300 (10 %), 15.00 frames/s, 00:00:18 left");
    EXPECT_EQ(console_progress_line(encode_pass_analysis, 0, 300, 0),
              "analysis pass: picture 0 of 300 (0 %), 0.00 frames/s, 00:00:00 left");
    EXPECT_EQ(console_progress_line(encode_pass_only, 20, 0, 1000), "pass: picture 10 of 0 (0 %), 10.00 frames/s, 00:00:00 left");
}

}  // namespace
