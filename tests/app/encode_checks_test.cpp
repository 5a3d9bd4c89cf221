// What is checked before a job's run makes a file, and what a failed run leaves: jobs over an
// AVI file made by ffmpeg, run in the process with the console display. A job that cannot run
// (its blanking, its external audio, a source cut since it was added, an output folder it
// cannot write, an output that is its source or another of its outputs, a picture of 1 x 1)
// makes no file, leaves the output of an earlier run and the source as they were, names the
// file in its message and gets its line in the log; a job that fails while it writes removes
// the unfinished stream and says so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/console_batch.h"
#include "app/console_display.h"
#include "app/encode_run.h"
#include "app/job.h"
#include "app/job_feed.h"
#include "app/job_outcome.h"
#include "app/job_preflight.h"
#include "app/output_rules.h"
#include "app/source_probe.h"
#include "engine/tam.h"
#include "imaging/slots.h"
#include "media/file_writer.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/source_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/job_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/tool_output.h"

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new job_fixture::engine_environment);

// The frame at which the test's fetcher fails (a source going bad in the middle), or -1.
std::atomic<int32_t> fetch_fails_at{-1};

// The decoded picture as the engine's frame (the source is 720 x 480 YUY2), failing at
// `fetch_fails_at`.
int32_t fetch_or_fail(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture)
{
    if (frame == fetch_fails_at.load()) {
        std::snprintf(errbuf, media::reader_error_room, "frame %d cannot be read", frame);
        return -1;
    }
    return job_fixture::fetch_as_decoded(job, errbuf, frame, picture);
}
frame_fetcher_table test_fetchers = {{fetch_or_fail}};

const test_tools::made_file& ntsc_source()
{
    static const test_tools::made_file ntsc(
        "checks_ntsc.avi", "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -f lavfi -i "
                           "sine=f=440:r=48000 -frames:v 30 -t 1.1 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -ac 2 "
                           "-f avi");
    return ntsc;
}

using job_fixture::make_job;
using job_fixture::run_result;
using test_files::read_text;

run_result run(encode_job* job)
{
    return job_fixture::run(job, test_fetchers);
}

// Whatever keeps a job from running is found before its output is made: the output of an
// earlier run stays as it was, the source is untouched, the message names the file, and the
// job's line in the log says it failed. A job that fails while it writes removes what it wrote.
TEST(EncodeChecks, AJobThatCannotRunLeavesNoFileAndOneThatFailsRemovesItsStream)
{
    const auto& src = ntsc_source();
    ASSERT_TRUE(src.made);
    const test_tools::made_file tiny(
        "run_tiny.avi", "ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:size=2x2:rate=30000/1001 -frames:v 5 "
                        "-vf scale=1:1 -c:v rawvideo -pix_fmt bgr24 -f avi");
    ASSERT_TRUE(tiny.made);
    const test_tools::temp_path bad_wave("run_bad.wav");
    std::ofstream(bad_wave.path) << "not a wave file";
    const test_tools::temp_path copy("run_copy.avi");
    const std::string folder = test_tools::temp_name("run_sub");
    std::filesystem::create_directories(folder);
    const auto source_size = std::filesystem::file_size(src.path);
    const auto source_time = std::filesystem::last_write_time(src.path);

    struct case_ {
        const char* name;
        std::function<void(encode_job*)> change;
        std::string said;   // part of the message
        std::string named;  // the file the message names
    };
    const std::string sys_output = "/sys/" + std::to_string(::getpid()) + "_run.mpg";
    const std::vector<case_> cases = {
        {"blanking beyond the picture",
         [](encode_job* j) {
             j->pre.crop_enable = 1;
             j->pre.crop_top = 300;
             j->pre.crop_bottom = 300;
         },
         "do not fit the 720 x 480 picture", src.path},
        {"an external audio file that is none",
         [&](encode_job* j) {
             j->source.ext_audio = 1;
             std::snprintf(j->source.audio_path, sizeof j->source.audio_path, "%s", bad_wave.path.c_str());
         },
         "", bad_wave.path},
        {"a source cut to its headers since it was added",
         [&](encode_job* j) {
             std::snprintf(j->source.video_path, sizeof j->source.video_path, "%s", copy.path.c_str());
             std::ifstream in(src.path, std::ios::binary);
             std::string head(65536, '\0');
             in.read(head.data(), static_cast<std::streamsize>(head.size()));
             std::ofstream(copy.path, std::ios::binary) << head.substr(0, head.find("movi") + 4);
         },
         "", copy.path},
        {"an output folder that cannot be written",
         [&](encode_job* j) { std::snprintf(j->vid_file, sizeof j->vid_file, "%s", sys_output.c_str()); },
         "cannot be written", sys_output},
        {"the stream written over the source",
         [&](encode_job* j) { std::snprintf(j->vid_file, sizeof j->vid_file, "%s", src.path.c_str()); },
         "is the job's source", src.path},
        {"the audio written over the source by another spelling",
         [&](encode_job* j) {
             const std::filesystem::path p(src.path);
             std::snprintf(j->aud_file, sizeof j->aud_file, "%s",
                           (p.parent_path() / std::filesystem::path(folder).filename() / ".." / p.filename()).c_str());
         },
         "is the job's source", src.path},
        {"the information file written over the stream",
         [](encode_job* j) {
             j->video.video_type = video_type_es_cbr_2pass;
             std::snprintf(j->vaf_file, sizeof j->vaf_file, "%s", j->vid_file);
         },
         "are the same file", ""},
        {"a picture of 1 x 1",
         [&](encode_job* j) {
             std::snprintf(j->source.video_path, sizeof j->source.video_path, "%s", tiny.path.c_str());
             char errbuf[media::reader_error_room] = {};
             job_release_reader(j);
             ASSERT_EQ(probe_source(j, errbuf), 0) << errbuf;
             j->video.dvd = 0;
             fit_to_target(j, video_type_es_cbr);
             job_frame_count(j);
         },
         "a picture of 1 x 1 cannot be encoded", tiny.path},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        encode_job* job = make_job(src.path, video_type_es_cbr, "refused");
        c.change(job);
        for (const char* earlier : {job->vid_file, job->aud_file}) {
            if (std::string(earlier).rfind("/sys/", 0) != 0 && std::string(earlier) != src.path &&
                std::string(earlier).find("/../") == std::string::npos)
                std::ofstream(earlier) << "earlier run";
        }
        log_capture log;
        outcome_reset();
        const run_result r = run(job);
        const std::string text = log.text();
        EXPECT_EQ(r.abort, 0);
        EXPECT_EQ(outcome_exit_status(), 1);
        EXPECT_NE(text.find("Job \"refused\" (" + std::string(job->vid_file) + ") failed: "), std::string::npos) << text;
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_NE(text.find(c.named), std::string::npos) << text;
        EXPECT_EQ(text.find("encoding started"), std::string::npos) << text;
        EXPECT_EQ(std::filesystem::file_size(src.path), source_size);
        EXPECT_EQ(std::filesystem::last_write_time(src.path), source_time);
        for (const char* out : {job->vid_file, job->aud_file, job->vaf_file}) {
            const std::string o = out;
            if (o == src.path || o.find("/../") != std::string::npos)
                continue;
            if (std::filesystem::exists(o)) {
                EXPECT_EQ(read_text(o), "earlier run") << o;
            }
            std::remove(out);
        }
        job_free(job);
        outcome_reset();
    }

    // A failure once the stream is being written leaves no file under the output's name, and
    // the log says that it went.
    encode_job* job = make_job(src.path, video_type_es_cbr, "cut short");
    fetch_fails_at.store(20);
    log_capture log;
    const run_result r = run(job);
    fetch_fails_at.store(-1);
    const std::string text = log.text();
    EXPECT_EQ(r.abort, 0);
    // The reader's text does not name the source; the line does.
    EXPECT_NE(text.find("get_frame : " + src.path + ": frame 20 cannot be read"), std::string::npos) << text;
    EXPECT_NE(text.find("The unfinished file " + std::string(job->vid_file) + " was removed."), std::string::npos) << text;
    EXPECT_NE(text.find("The unfinished file " + std::string(job->aud_file) + " was removed."), std::string::npos) << text;
    EXPECT_NE(text.find("failed: get_frame : " + src.path + ": frame 20 cannot be read"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(job->vid_file));
    EXPECT_FALSE(std::filesystem::exists(job->aud_file));
    job_free(job);
}

// The batch's kept files, looked up once for the run: a file is found under any name that leads
// to it, the first of them in the batch's order is the one named, and a file missing when the
// files were first looked at is looked at again (it may appear later in the run).
TEST(EncodeChecks, KeptFilesAreFoundUnderAnyNameAndInTheBatchOrder)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / ("kept_files." + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    const std::string source = (dir / "a.avi").string();
    std::ofstream(source) << "a source";
    fs::create_symlink(source, dir / "link.avi");
    const kept_files kept({{source, "the source"},
                           {(dir / "missing.wav").string(), "a missing sound"},
                           {(dir / "link.avi").string(), "the source under its link"},
                           {(dir / "later.wav").string(), "a sound made later"}});
    const struct {
        std::string path;
        const char* found;  // what, or null
    } cases[] = {
        {(dir / "sub/../a.avi").string(), "the source"},
        {(dir / "link.avi").string(), "the source"},  // the first of the two names of one file
        {(dir / "./sub/../missing.wav").string(), "a missing sound"},
        {(dir / "other.m2v").string(), nullptr},
        {(dir / "later.wav").string(), "a sound made later"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const kept_file* k = kept.find(c.path.c_str());
        EXPECT_EQ(k ? k->what : "(none)", c.found ? c.found : "(none)");
    }
    // Made after the first look: found by what it is, under another name as well.
    std::ofstream(dir / "later.wav") << "sound";
    fs::create_symlink(dir / "later.wav", dir / "later.link");
    const kept_file* k = kept.find((dir / "later.link").string().c_str());
    EXPECT_EQ(k ? k->what : "(none)", "a sound made later");
    fs::remove_all(dir);
}

// A batch looks its kept files up on the disk once, for its first job, however many jobs it
// has: made again for every job, a long list took time in proportion to the square of its
// length before its last job began. Here every job is refused because its output is the next
// job's source, so that every job's check asks for the kept files.
TEST(EncodeChecks, ABatchLooksItsKeptFilesUpOnce)
{
    const test_tools::made_file small(
        "batch_small.avi", "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 "
                           "-c:v rawvideo -pix_fmt yuyv422 -f avi");
    ASSERT_TRUE(small.made);
    constexpr int jobs = 4;
    std::vector<std::unique_ptr<test_tools::temp_path>> sources;
    for (int i = 0; i < jobs; ++i) {
        sources.push_back(std::make_unique<test_tools::temp_path>("batch_source" + std::to_string(i) + ".avi"));
        std::filesystem::copy_file(small.path, sources.back()->path,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    const uint64_t before = kept_files_look_ups();
    log_capture log;
    {
        console_batch batch;
        for (int i = 0; i < jobs; ++i) {
            encode_job* job = make_job(sources[i]->path, video_type_es_cbr, "batch" + std::to_string(i));
            job->aud_out = 0;
            std::snprintf(job->vid_file, sizeof job->vid_file, "%s", sources[(i + 1) % jobs]->path.c_str());
            batch.append(job);
        }
        bool close_program = false;
        EXPECT_EQ(batch.encode_all(&close_program), 0);
    }
    const std::string text = log.text();
    for (int i = 0; i < jobs; ++i)
        EXPECT_NE(text.find(sources[(i + 1) % jobs]->path + " (vid_file) is the source of job \"batch" +
                            std::to_string((i + 1) % jobs) + "\""),
                  std::string::npos)
            << text;
    EXPECT_EQ(kept_files_look_ups() - before, 1u);
    for (const auto& source : sources)
        EXPECT_EQ(std::filesystem::file_size(source->path), std::filesystem::file_size(small.path));
}

}  // namespace
