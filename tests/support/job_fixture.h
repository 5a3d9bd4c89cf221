// Jobs run in the test program's own process as the programs run them: the process set up once
// for the program (with the engine behind the jobs or without), a job over a source file with its
// outputs in the test's temporary folder, a fetcher that hands the engine the decoded picture as
// it is, and a run with the console display.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/console_display.h"
#include "app/encode_run.h"
#include "app/job.h"
#include "app/job_feed.h"
#include "app/output_rules.h"
#include "app/source_probe.h"
#include "engine/tam.h"
#include "imaging/slots.h"
#include "media/file_writer.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/source_reader.h"
#include "tests/support/tool_output.h"

namespace job_fixture {

// What a test program's process differs in from a program's before its first job.
struct frames_parts {
    bool source_feed = true;  // the ring takes the job's frames and sound from its source
    bool unattended = true;   // a warning asks nothing
    bool log = true;          // else the log goes nowhere
};

// The kernel set and the frame ring, as a program sets them up before its first job.
class frames_environment : public ::testing::Environment {
public:
    explicit frames_environment(frames_parts p = {}) : parts_(p) {}
    void SetUp() override
    {
        img::install_kernel_set();
        ASSERT_EQ(media::frame_ring_alloc(), 0);
        if (parts_.source_feed)
            media::frame_ring_link_job(&encode_job_ring_link);
        if (parts_.unattended)
            media::unattended_mode.store(1);
        if (!parts_.log)
            media::log_stream.store(nullptr);
    }

private:
    frames_parts parts_;
};

// The same with the engine of two workers behind the jobs and the file writers, whose failures
// count among the engine's errors.
class engine_environment : public frames_environment {
public:
    void SetUp() override
    {
        frames_environment::SetUp();
        if (::testing::Test::HasFatalFailure())
            return;
        tam_errbuf msg;
        ASSERT_EQ(tam_create(msg.start("tam_create() failed: "), 2, 1, 0, 0), 0) << msg.text;
        ASSERT_EQ(media::fexp_devices_create(), 0);
        media::fexp_set_error_probe(tam_error_count);
    }
    void TearDown() override
    {
        media::fexp_devices_destroy();
        tam_errbuf msg;
        tam_terminate(msg.start(""));
    }
};

// The decoded picture placed in the frame as it is: enough for sources already of the frame's
// size and layout, whatever the program's own fetchers do.
inline int32_t fetch_as_decoded(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture)
{
    return job->source.reader->read_frame(errbuf, frame, picture);
}
inline const frame_fetcher_table as_decoded = {{fetch_as_decoded}};

// A DVD job over the source as the batch makes it, with sound, its outputs `out`.mpg, .vaf and
// .mp2 in the test's folder.
inline encode_job* make_job(const std::string& path, int32_t type, const std::string& out)
{
    encode_job* job = job_alloc();
    std::snprintf(job->source.video_path, sizeof job->source.video_path, "%s", path.c_str());
    char errbuf[media::reader_error_room] = {};
    EXPECT_EQ(probe_source(job, errbuf), 0) << errbuf;
    job->video.video_type = type;
    job->video.dvd = 1;
    job->aud_out = 1;
    std::snprintf(job->title, sizeof job->title, "%s", out.c_str());
    std::snprintf(job->vid_file, sizeof job->vid_file, "%s", test_tools::temp_name(out + ".mpg").c_str());
    std::snprintf(job->vaf_file, sizeof job->vaf_file, "%s", test_tools::temp_name(out + ".vaf").c_str());
    std::snprintf(job->aud_file, sizeof job->aud_file, "%s", test_tools::temp_name(out + ".mp2").c_str());
    fit_to_target(job, type);
    job_frame_count(job);
    return job;
}

struct run_result {
    int32_t abort = -1;
    std::string progress;  // what the console display printed
};

// Runs the job as "tamenc -batch" does, with the console display, its frames through `fetchers`.
inline run_result run(encode_job* job, const frame_fetcher_table& fetchers)
{
    run_result r;
    std::FILE* out = std::tmpfile();
    job_set_fetchers(&fetchers);
    encode_job_run(
        job, [out](encode_session& session, const encode_job& j) { return run_console_display(session, j, out); },
        &r.abort);
    job_set_fetchers(nullptr);
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;)
        r.progress += static_cast<char>(c);
    std::fclose(out);
    return r;
}

}  // namespace job_fixture
