#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/log.h"
#include "platform/debug_output.h"
#include "platform/error.h"

using namespace media;

namespace {

// Points the log at a temporary file for one test and reads back what reached it.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = ::testing::TempDir() + std::to_string(::getpid()) + "_media_log_test.txt";
        file_ = std::fopen(path_.c_str(), "w");
        ASSERT_NE(file_, nullptr);
        saved_ = log_stream.exchange(file_);
    }
    void TearDown() override
    {
        log_stream.store(saved_);
        unattended_mode.store(0);
        log_warning_box.store(nullptr);
        std::fclose(file_);
        std::remove(path_.c_str());
    }
    // Read through a second handle: only what was flushed is there.
    std::string contents() const
    {
        std::string out;
        if (std::FILE* f = std::fopen(path_.c_str(), "r")) {
            int c;
            while ((c = std::fgetc(f)) != EOF)
                out += static_cast<char>(c);
            std::fclose(f);
        }
        return out;
    }

    std::string path_;
    std::FILE* file_ = nullptr;
    std::FILE* saved_ = nullptr;
};

struct box_call {
    int calls = 0;
    std::string text, caption;
};
box_call g_box;

int record_box(const char* text, const char* caption)
{
    ++g_box.calls;
    g_box.text = text;
    g_box.caption = caption;
    return 1;  // OK pressed
}

TEST(ErrorText, TheSystemTextWithTheCodesNameOrTheNumberAlone)
{
    char buf[error_text_size];
    EXPECT_STREQ(format_error_code(buf, 2), "No such file or directory (2)");
    // No text for the code: the number alone.
    EXPECT_STREQ(format_error_code(buf, 99999), "(99999)");
    EXPECT_STREQ(format_error_code(buf, 0xFFFFFFFFu), "(4294967295)");
    plat::set_last_error(13);
    EXPECT_EQ(format_last_error(buf), buf);
    EXPECT_STREQ(buf, "Permission denied (13)");
}

TEST_F(LogFile, LinesReachTheFileAtOnce)
{
    EXPECT_EQ(log_printf("frame %d of %s\n", 7, "job"), 15);
    EXPECT_EQ(contents(), "frame 7 of job\n");
    EXPECT_EQ(log_line("done"), 0);
    EXPECT_EQ(contents(), "frame 7 of job\ndone\n");
}

TEST_F(LogFile, WarningShowsABoxOnlyWhenInteractive)
{
    log_warning_box.store(record_box);
    app_title.store("Tamvista test");
    for (int mode : {1, 2}) {
        g_box = {};
        unattended_mode.store(mode);
        EXPECT_EQ(log_warning("CreateFile : %s", "gone"), 0);
        EXPECT_EQ(g_box.calls, 0);
    }
    g_box = {};
    unattended_mode.store(0);
    EXPECT_EQ(log_warning_text("disk full"), 1);
    EXPECT_EQ(g_box.calls, 1);
    EXPECT_EQ(g_box.text, "disk full");
    EXPECT_EQ(g_box.caption, "Tamvista test");
    EXPECT_EQ(contents(), "CreateFile : gone\nCreateFile : gone\ndisk full\n");
}

TEST_F(LogFile, OverlongWarningIsCutToItsBuffer)
{
    unattended_mode.store(1);
    const std::string big(20000, 'x');
    log_warning("%s", big.c_str());
    std::string cut(log_message_size - 1, 'x');
    cut += '\n';
    EXPECT_EQ(contents(), cut);
}

TEST(Log, WithoutAStreamNothingIsWritten)
{
    std::FILE* saved = log_stream.exchange(nullptr);
    unattended_mode.store(1);
    EXPECT_EQ(log_printf("lost %d\n", 1), 0);
    EXPECT_EQ(log_line("lost"), 0);
    EXPECT_EQ(log_warning("lost"), 0);
    unattended_mode.store(0);
    log_stream.store(saved);
}

// What a status line leaves on the log and on the status stream, by where the log is: a log
// file of its own gets the line too; a log on a standard stream or on the status stream itself
// does not get it a second time.
TEST(StatusLine, ReachesALogFileAsWellButNoStreamTwice)
{
    std::FILE* status = std::tmpfile();
    std::FILE* log_file = std::tmpfile();
    ASSERT_NE(status, nullptr);
    ASSERT_NE(log_file, nullptr);
    auto read_all = [](std::FILE* f) {
        std::fflush(f);
        std::rewind(f);
        std::string out;
        for (int c; (c = std::fgetc(f)) != EOF;)
            out += static_cast<char>(c);
        return out;
    };
    std::FILE* const saved_log = log_stream.load();
    std::FILE* const saved_status = status_stream.exchange(status);
    const std::string line = "Job 1 (a.avi) failed: gone\n";

    // The log is a file: the line on both, once each.
    log_stream.store(log_file);
    status_line("Job 1 (a.avi) failed: gone");
    EXPECT_EQ(read_all(status), line);
    EXPECT_EQ(read_all(log_file), line);

    // The log and the status stream are one file: once.
    std::FILE* one = std::tmpfile();
    ASSERT_NE(one, nullptr);
    log_stream.store(one);
    status_stream.store(one);
    status_line("Job 1 (a.avi) failed: gone");
    EXPECT_EQ(read_all(one), line);

    // The log file is the file the status stream goes to, opened again under its name (standard
    // error appended to the log file): once.
    std::string shared_name = ::testing::TempDir() + "status_line_XXXXXX";
    const int shared = ::mkstemp(shared_name.data());
    ASSERT_GE(shared, 0);
    std::FILE* as_status = ::fdopen(shared, "a+");
    std::FILE* as_log = std::fopen(shared_name.c_str(), "a+");
    ASSERT_NE(as_log, nullptr);
    status_stream.store(as_status);
    log_stream.store(as_log);
    status_line("Job 1 (a.avi) failed: gone");
    EXPECT_EQ(read_all(as_log), line);
    std::fclose(as_log);
    std::fclose(as_status);
    std::remove(shared_name.c_str());

    // The log on standard output (the console's): the status stream alone has it.
    std::FILE* status2 = std::tmpfile();
    ASSERT_NE(status2, nullptr);
    status_stream.store(status2);
    log_stream.store(stdout);
    status_line("Batch: 0 of 1 job finished.");
    EXPECT_EQ(read_all(status2), "Batch: 0 of 1 job finished.\n");

    // No status stream: the log file still has it.
    std::FILE* log2 = std::tmpfile();
    ASSERT_NE(log2, nullptr);
    status_stream.store(nullptr);
    log_stream.store(log2);
    status_line("Job 2 (b.avi) was cancelled.");
    EXPECT_EQ(read_all(log2), "Job 2 (b.avi) was cancelled.\n");

    log_stream.store(saved_log);
    status_stream.store(saved_status);
    for (std::FILE* f : {status, log_file, one, status2, log2})
        std::fclose(f);
}

TEST(DebugLine, StartsWithThePrefixAndIsBounded)
{
    plat::debug_capture_start();
    debug_printf("VirtualAlloc failed: err = %lu\n", 12ul);
    debug_zero_frames();
    const std::string big(10000, 'y');
    debug_printf("%s", big.c_str());
    const std::string got = plat::debug_capture_stop();
    EXPECT_EQ(got, "APP: VirtualAlloc failed: err = 12\nAPP: encoded_frames == 0 !!\nAPP: " +
                       std::string(log_message_size - 6, 'y'));
}

}  // namespace
