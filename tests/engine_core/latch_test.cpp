// The first-error latch and the bounds of every text the engine writes for its host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/log.h"
#include "engine/tam.h"
#include "platform/debug_output.h"

namespace {

std::string kept_text()
{
    static char buf[65536];
    tam_error_text(buf, sizeof buf);
    return buf;
}

TEST(ErrorLatch, KeepsOnlyTheFirstTextAndCountsEveryReport)
{
    tam::engine_error_reset();
    // Pre-filled so that the check below proves the call overwrites the buffer even when nothing
    // is latched; the return value is the report count, 0 after a reset.
    char buf[64] = "stale";
    EXPECT_EQ(tam_error_text(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");  // no error: an empty text

    plat::debug_capture_start();
    tam::engine_error("thri", 1, 0, "vinfo_open() failed: first");
    tam::engine_error("aethr", 2, -1, "second");
    tam::engine_error("thri", 3, 1, "third");
    // Every report is counted, but only the first is written to the debug output, with the error
    // prefix and a newline added.
    EXPECT_EQ(plat::debug_capture_stop(), "TAM:***ERROR*** vinfo_open() failed: first\n");
    EXPECT_EQ(tam_error_count(), 3);
    // The call returns the count of all reports, 3, while the text stays that of the first report,
    // not the last.
    EXPECT_EQ(tam_error_text(buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "vinfo_open() failed: first");

    tam::engine_abort();
    EXPECT_EQ(tam::abort_flag.load(), 1);
    // A reset clears the count, the abort flag and the kept text together.
    tam::engine_error_reset();
    EXPECT_EQ(tam_error_count(), 0);
    EXPECT_EQ(tam::abort_flag.load(), 0);
    EXPECT_EQ(kept_text(), "");

    // An empty text (or none) still counts as the first error.
    tam::engine_error("thri", 4, -1, "");
    // "later" follows an empty first text, so the latch keeps the empty one: the count becomes 2
    // and the text stays empty.
    tam::engine_error("thri", 5, -1, "later");
    EXPECT_EQ(tam_error_count(), 2);
    EXPECT_EQ(kept_text(), "");
    tam::engine_error_reset();
    // A null text also takes the latch and leaves an empty text behind.
    tam::engine_error("thri", 6, -1, nullptr);
    EXPECT_EQ(tam_error_count(), 1);
    EXPECT_EQ(kept_text(), "");
    tam::engine_error_reset();
}

TEST(ErrorLatch, TwoWorkersReportingAtOnceLeaveOneWholeText)
{
    const std::string a(3000, 'a'), b(3000, 'b');
    // Each of the two hundred rounds gives the two threads a new chance to interleave; the kept
    // text must be one of the two whole 3,000-character texts, never a mix.
    for (int round = 0; round < 200; ++round) {
        tam::engine_error_reset();
        std::thread ta([&] { tam::engine_error("thri", 1, 0, a.c_str()); });
        std::thread tb([&] { tam::engine_error("thri", 2, 1, b.c_str()); });
        ta.join();
        tb.join();
        ASSERT_EQ(tam_error_count(), 2);
        const std::string kept = kept_text();
        ASSERT_TRUE(kept == a || kept == b) << kept.substr(0, 16);
    }
    tam::engine_error_reset();
}

TEST(ErrorLatch, ErrorTextIsCutToTheCallersBuffer)
{
    tam::engine_error_reset();
    const std::string long_text(70000, 'x');  // longer than the kept text itself
    tam::engine_error("thri", 1, -1, long_text.c_str());
    // Of the 70,000 characters the latch keeps 65,535, so the 65,536-byte buffer of kept_text
    // holds them with their terminator.
    EXPECT_EQ(kept_text().size(), 65535u);

    // A host's 8,192-byte message buffer behind its "tam encoding failed: ".
    char msg[8192 + 16];
    std::memset(msg, '#', sizeof msg);
    const char prefix[] = "tam encoding failed: ";
    // sizeof prefix counts the terminator, so the 21-character prefix is copied as a complete C
    // string.
    std::memcpy(msg, prefix, sizeof prefix);
    // The text is written over that terminator with room 8,192 - 21 = 8,171, so it gets 8,170
    // characters and a terminator at index 8,191; the return is still the count, 1.
    EXPECT_EQ(tam_error_text(msg + sizeof prefix - 1, 8192 - (sizeof prefix - 1)), 1);
    EXPECT_EQ(std::strlen(msg), 8191u);
    // The 16 guard bytes past the host's 8,192 stay untouched.
    for (size_t i = 8192; i < sizeof msg; ++i)
        ASSERT_EQ(msg[i], '#') << i;

    char tiny[4] = {'#', '#', '#', '#'};
    tam_error_text(tiny, 0);
    EXPECT_EQ(tiny[0], '#');  // no room, nothing written
    // With room for one byte, only the terminator is written.
    tam_error_text(tiny, 1);
    EXPECT_EQ(tiny[0], '\0');
    EXPECT_EQ(tiny[1], '#');
    tam::engine_error_reset();
}

TEST(ErrorBuffer, EngineTextsStayWithinTheRoom)
{
    tam_errbuf msg;
    // start copies the prefix into text and returns the place right after it, where the message
    // goes.
    char* at = msg.start("tam_encoding_init() failed: ");
    EXPECT_EQ(at, msg.text + std::strlen("tam_encoding_init() failed: "));
    const std::string huge(3 * tam_errbuf_room, 'e');
    // Marks every byte behind the prefix so that any write past the room shows up.
    std::memset(at, '#', sizeof msg.text - (at - msg.text));
    tam::errbuf_set(at, "%s", huge.c_str());
    // A text three rooms long is cut to room - 1 characters plus a terminator, and every byte from
    // at + room onward keeps its mark.
    EXPECT_EQ(std::strlen(at), tam_errbuf_room - 1);
    for (char* c = at + tam_errbuf_room; c < msg.text + sizeof msg.text; ++c)
        ASSERT_EQ(*c, '#');

    // An overlong prefix is cut so that the full room stays behind it.
    const std::string long_prefix(1000, 'p');
    at = msg.start(long_prefix.c_str());
    EXPECT_EQ(std::strlen(msg.text), tam_errbuf_prefix_room - 1);
    EXPECT_GE(size_t(msg.text + sizeof msg.text - at), tam_errbuf_room);
}

TEST(EngineLog, LinesAreWholeAndBounded)
{
    plat::debug_capture_start();
    tam::engine_log("value %d\n", 7);
    tam::engine_log_error("(P) f_code X: %d %d\n", 1, 2);
    // The _text form writes its argument as it is, so the %d stays literal.
    tam::engine_log_error_text("no format %d here");
    const std::string huge(40000, 'l');
    tam::engine_log_error_text(huge.c_str());
    const std::string log = plat::debug_capture_stop();
    const std::string expected_start =
        "TAM:value 7\nTAM:***ERROR*** (P) f_code X: 1 2\nTAM:***ERROR*** no format %d here\nTAM:***ERROR*** lll";
    EXPECT_EQ(log.compare(0, expected_start.size(), expected_start), 0);
    // Even the 40,000-character line is cut and still ends with its newline; the bound below keeps
    // the log under 32,768 characters past the expected start.
    EXPECT_EQ(log.back(), '\n');
    EXPECT_LT(log.size(), expected_start.size() + 32768);
}

}  // namespace
