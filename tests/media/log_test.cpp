#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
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
