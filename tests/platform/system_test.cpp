#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/debug_output.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace {

TEST(Cpu, OverrideReplacesTheAnswerUntilCleared)
{
    const plat::cpu_facts real = plat::cpu_query();
    EXPECT_TRUE(real.sse);
    EXPECT_TRUE(real.sse2);  // x86-64 baseline
    EXPECT_GE(real.processors, 1);
    EXPECT_TRUE(real.nt_family);

    const plat::cpu_facts no_sse{false, false, 1, true};
    plat::cpu_set_override(&no_sse);
    EXPECT_FALSE(plat::cpu_query().sse);
    EXPECT_EQ(plat::cpu_query().processors, 1);
    plat::cpu_set_override(nullptr);
    EXPECT_EQ(plat::cpu_query().sse, real.sse);
}

TEST(Cpu, RawLeavesAnswer)
{
    const plat::cpuid_regs r0 = plat::cpuid(0);
    EXPECT_GE(r0.eax, 1u);
    EXPECT_EQ(plat::cpuid(0x7fffffffu).eax, 0u);  // above the highest leaf
}

TEST(DebugOutput, CapturesWholeLinesFromManyThreads)
{
    plat::debug_capture_start();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                const std::string line = "TAM:writer " + std::to_string(t) + " line " + std::to_string(i) + "\n";
                plat::debug_output(line.c_str());
            }
        });
    for (auto& w : writers)
        w.join();
    const std::string text = plat::debug_capture_stop();
    size_t lines = 0, start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1, ++lines)
        EXPECT_EQ(text.compare(start, 11, "TAM:writer "), 0) << text.substr(start, nl - start);
    EXPECT_EQ(lines, 800u);
    EXPECT_EQ(start, text.size());
    // Nothing is collected once the capture stops.
    plat::debug_output("TAM:after\n");
    plat::debug_capture_start();
    EXPECT_EQ(plat::debug_capture_stop(), "");
}

TEST(Error, EnglishTextWithoutLineEnd)
{
    EXPECT_EQ(plat::error_text(ENOENT), "No such file or directory");
    EXPECT_EQ(plat::error_text(123456), "Unknown error 123456");
}

struct temp_path {
    std::string path;
    temp_path() : path(std::string(::testing::TempDir()) + "plat_file_" + std::to_string(::getpid())) {}
    ~temp_path() { ::unlink(path.c_str()); }
};

TEST(File, OpenFailureGivesCodeAndText)
{
    EXPECT_EQ(plat::file_open("/nonexistent-dir/x", plat::open_read | plat::open_existing), nullptr);
    EXPECT_EQ(plat::last_error(), ENOENT);
}

// Only a regular file opens; a FIFO without a writer is refused at once, not waited on.
TEST(File, OpenRegularFileRefusesWhatIsNoRegularFile)
{
    temp_path tmp;
    const std::string regular = tmp.path + ".txt", folder = tmp.path + ".d", fifo = tmp.path + ".fifo";
    {
        plat::file* f = plat::file_open(regular.c_str(), plat::open_write | plat::open_create_always);
        ASSERT_NE(f, nullptr);
        size_t done = 0;
        ASSERT_TRUE(plat::file_write(f, "abc", 3, &done));
        plat::file_close(f);
    }
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct {
        std::string path;
        int error;  // 0: opens
        const char* kind;
    } cases[] = {
        {regular, 0, ""},
        {folder, EISDIR, "a folder"},
        {fifo, plat::not_regular_file, "a FIFO"},
        {"/dev/null", plat::not_regular_file, "a character device"},
        {tmp.path + ".missing", ENOENT, ""},
    };
    for (const auto& c : cases) {
        const char* kind = "";
        errno = 0;
        const int fd = plat::open_regular_file(c.path.c_str(), &kind);
        if (c.error == 0) {
            ASSERT_GE(fd, 0) << c.path;
            // Blocking again, and reading from the start.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            char text[4] = {};
            EXPECT_EQ(::read(fd, text, sizeof text), 3);
            EXPECT_STREQ(text, "abc");
            ::close(fd);
        } else {
            EXPECT_EQ(fd, -1) << c.path;
            EXPECT_EQ(errno, c.error) << c.path;
            EXPECT_EQ(plat::last_error(), c.error) << c.path;
            EXPECT_STREQ(kind, c.kind) << c.path;
        }
    }
    ::unlink(regular.c_str());
    ::unlink(fifo.c_str());
    ::rmdir(folder.c_str());
}

// Another program's writer, as the writers of this system open a file: its own open file
// description with the exclusive lock. -1 with errno when the lock is refused.
int other_writer(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

std::string contents(const std::string& path)
{
    std::string text(64, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : ::read(fd, text.data(), text.size());
    if (fd >= 0)
        ::close(fd);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
}

// A hold keeps every other writer out from when it is taken to when it goes, while this
// program's own writers open the file under it; a file it made that nobody wrote goes with it,
// and one that was there keeps its bytes until a writer of this program empties it.
TEST(File, AHoldKeepsOtherWritersOutFromItsTakingToItsEnd)
{
    temp_path tmp;
    const std::string made = tmp.path + ".made", there = tmp.path + ".there";
    ::unlink(made.c_str());
    {
        const int fd = ::open(there.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_EQ(::write(fd, "earlier", 7), 7);
        ::close(fd);
    }
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written ? "written" : "not written");
        for (const std::string& path : {made, there}) {
            SCOPED_TRACE(path);
            const bool was_there = path == there;
            plat::file_hold* hold = plat::file_hold_take(path.c_str());
            ASSERT_NE(hold, nullptr) << plat::last_error();
            EXPECT_EQ(contents(path), was_there ? "earlier" : "");
            EXPECT_EQ(other_writer(path), -1);
            EXPECT_EQ(errno, EWOULDBLOCK);
            EXPECT_EQ(plat::file_hold_take(path.c_str()), nullptr);  // another job of this program
            EXPECT_EQ(plat::last_error(), plat::file_in_use);
            if (written) {
                plat::file* f = plat::file_open(path.c_str(), plat::open_write | plat::open_create_always |
                                                                  plat::open_share_read);
                ASSERT_NE(f, nullptr) << plat::last_error();
                size_t done = 0;
                EXPECT_TRUE(plat::file_write(f, "stream", 6, &done));
                plat::file_close(f);
                EXPECT_EQ(other_writer(path), -1);  // the hold outlasts the writer's file
            }
            EXPECT_EQ(plat::file_hold_written(hold), written);
            plat::file_hold_release(hold);
            const int after = other_writer(path);
            if (!was_there && !written) {
                EXPECT_EQ(after, -1);
                EXPECT_EQ(errno, ENOENT);  // made for the hold, and gone with it
            } else {
                EXPECT_GE(after, 0);
                EXPECT_EQ(contents(path), written ? "stream" : "earlier");
                ::close(after);
            }
        }
        ::unlink(made.c_str());
    }
    // Taken by another writer first: refused, and the file is left to it.
    const int first = other_writer(there);
    ASSERT_GE(first, 0);
    EXPECT_EQ(plat::file_hold_take(there.c_str()), nullptr);
    EXPECT_EQ(plat::last_error(), plat::file_in_use);
    ::close(first);
    ::unlink(there.c_str());
}

// Nothing but a regular file is held or opened by a writer, and nothing waits: a FIFO with a
// reader is refused (its reader would take the stream), one without is not waited on.
TEST(File, WritersRefuseWhatIsNoRegularFileAtOnce)
{
    temp_path tmp;
    const std::string folder = tmp.path + ".d", fifo = tmp.path + ".fifo";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    struct {
        std::string path;
        int error;
        const char* kind;
    } cases[] = {
        {folder, EISDIR, "a folder"},
        {fifo, plat::not_regular_file, "a FIFO"},
        {"/dev/null", plat::not_regular_file, "a character device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const char* kind = "";
        EXPECT_EQ(plat::file_hold_take(c.path.c_str(), &kind), nullptr);
        EXPECT_EQ(plat::last_error(), c.error);
        EXPECT_STREQ(kind, c.kind);
        EXPECT_EQ(plat::file_open(c.path.c_str(), plat::open_write | plat::open_create_always | plat::open_share_read),
                  nullptr);
        EXPECT_EQ(plat::last_error(), c.error);
    }
    ::close(reader);
    // Without a reader: refused the same way, at once.
    const char* kind = "";
    EXPECT_EQ(plat::file_hold_take(fifo.c_str(), &kind), nullptr);
    EXPECT_STREQ(kind, "a FIFO");
    plat::waiting_file_call call;
    EXPECT_FALSE(plat::oldest_waiting_file_call(&call));
    ::unlink(fifo.c_str());
    ::rmdir(folder.c_str());
}

TEST(File, WriteReadAndOffsetsPast4GiB)
{
    temp_path tmp;
    plat::file* f = plat::file_open(tmp.path.c_str(), plat::open_read | plat::open_write | plat::open_create_always);
    ASSERT_NE(f, nullptr);
    size_t done = 0;
    ASSERT_TRUE(plat::file_write(f, "hello", 5, &done));
    EXPECT_EQ(done, 5u);
    // A sparse write beyond 4 GiB proves the offsets are 64-bit all the way.
    const int64_t far = (int64_t{1} << 32) + 17;
    if (plat::file_write_at(f, "far", 3, far, &done)) {
        int64_t size = 0;
        ASSERT_TRUE(plat::file_size(f, &size));
        EXPECT_EQ(size, far + 3);
        char back[3];
        ASSERT_TRUE(plat::file_read_at(f, back, 3, far, &done));
        EXPECT_EQ(std::memcmp(back, "far", 3), 0);
        ASSERT_TRUE(plat::file_set_size(f, 5));
    }
    int64_t pos = -1;
    ASSERT_TRUE(plat::file_seek(f, 0, plat::seek_from::begin, &pos));
    EXPECT_EQ(pos, 0);
    char buf[16] = {};
    ASSERT_TRUE(plat::file_read(f, buf, sizeof buf, &done));
    EXPECT_EQ(done, 5u);  // stops at the end
    EXPECT_STREQ(buf, "hello");
    EXPECT_TRUE(plat::file_close(f));
}

TEST(File, DirectOpenFallsBackAndBufferedWriteWorks)
{
    temp_path tmp;
    plat::file* f = plat::file_open(tmp.path.c_str(), plat::open_write | plat::open_create_always | plat::open_direct);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(plat::file_set_buffered(f));
    EXPECT_FALSE(plat::file_is_direct(f));
    size_t done = 0;
    EXPECT_TRUE(plat::file_write(f, "abc", 3, &done));
    EXPECT_EQ(done, 3u);
    EXPECT_TRUE(plat::file_close(f));
}

TEST(File, MappingWritesThrough)
{
    temp_path tmp;
    plat::file* f = plat::file_open(tmp.path.c_str(), plat::open_read | plat::open_write | plat::open_create_always);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(plat::file_set_size(f, 8192));
    plat::mapping m;
    ASSERT_TRUE(plat::file_map(f, &m));
    EXPECT_EQ(m.size, 8192u);
    std::memcpy(static_cast<char*>(m.base) + 4096, "mapped", 6);
    EXPECT_TRUE(plat::mapping_flush(&m));
    EXPECT_TRUE(plat::mapping_unmap(&m));
    EXPECT_FALSE(plat::mapping_unmap(&m));
    char back[6];
    size_t done = 0;
    ASSERT_TRUE(plat::file_read_at(f, back, 6, 4096, &done));
    EXPECT_EQ(std::memcmp(back, "mapped", 6), 0);
    plat::file_close(f);
}

TEST(Memory, PageAllocationsAreAlignedAndZero)
{
    const size_t size = 3 * 1024 * 1024 + 5;
    auto* p = static_cast<unsigned char*>(plat::page_alloc(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[size - 1], 0);
    p[size - 1] = 1;
    EXPECT_TRUE(plat::page_free(p));
    EXPECT_EQ(plat::page_alloc(0), nullptr);
    EXPECT_EQ(plat::page_alloc(SIZE_MAX), nullptr);
}

TEST(Clock, TickAdvancesAndCounterRuns)
{
    const uint32_t t0 = plat::tick_ms();
    const uint64_t c0 = plat::timestamp_counter();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    EXPECT_GE(static_cast<uint32_t>(plat::tick_ms() - t0), 10u);  // wrap-safe difference
    EXPECT_GT(plat::timestamp_counter(), c0);
}

// A composed line is whole however long: a dropped file's path alone may run to 4,096 bytes.
TEST(Text, AComposedTextIsWholeWhateverItsLength)
{
    const std::string path = "/" + std::string(4096, 'p');
    EXPECT_EQ(plat::text_format("%s could not be added (%d)", path.c_str(), 7), path + " could not be added (7)");
    EXPECT_EQ(plat::text_format("%02d:%02d", 1, 2), "01:02");
    EXPECT_EQ(plat::text_format("%s", ""), "");
}

}  // namespace
