#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "media/file_writer.h"
#include "platform/error.h"
#include "platform/thread.h"
#include "tests/support/file_bytes.h"

using namespace media;

namespace {

using test_files::read_file;

constexpr int err_size = fexp_error_text_size;

// Per process: test programs of other builds may run at the same time.
std::string temp_path(const char* leaf)
{
    return ::testing::TempDir() + std::to_string(::getpid()) + "_" + leaf;
}

int64_t file_length(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<int64_t>(in.tellg()) : -1;
}

struct writer_kind {
    const char* name;
    const fexp_ops* ops;
};
const writer_kind kinds[] = {{"sync", &fexp_sync_ops}, {"overlapped", &fexp_overlapped_ops}};

// Small geometry so that a few dozen kilobytes go round the ring several times.
constexpr int32_t small_chunk = 8192, small_ring = 32768, small_max = 12000;

// Writes `data` in pieces of the given sizes (cycled) and closes; returns the close result.
int write_stream(const fexp_ops& ops, fexp_writer* w, const std::vector<uint8_t>& data,
                 const std::vector<int>& pieces)
{
    char err[err_size] = {};
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        const int n = static_cast<int>(std::min<size_t>(pieces[i % pieces.size()], data.size() - at));
        uint8_t* room = ops.fexp_get_buffer(w, err, n);
        EXPECT_NE(room, nullptr) << err;
        if (!room)
            return -2;
        std::memcpy(room, data.data() + at, static_cast<size_t>(n));
        EXPECT_EQ(ops.fexp_commit(w, err, n), 0) << err;
        at += static_cast<size_t>(n);
    }
    return ops.fexp_close(w, err);
}

TEST(FileWriter, StreamsArriveWholeAndInOrder)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> data(200000);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    for (const writer_kind& k : kinds) {
        SCOPED_TRACE(k.name);
        fexp_writer* w = k.ops->fexp_thr_create(small_chunk, small_max, small_ring, 0);
        ASSERT_NE(w, nullptr);
        const std::string path = temp_path("fexp_stream.bin");
        char err[err_size] = {};
        // Odd sizes make pieces straddle the ring end at every turn.
        for (const std::vector<int>& pieces : {std::vector<int>{1, 4093, 12000, 77, 8192, 5000},
                                                std::vector<int>{12000}, std::vector<int>{3}}) {
            ASSERT_EQ(k.ops->fexp_open(w, err, path.c_str(), 0), 0) << err;
            EXPECT_EQ(write_stream(*k.ops, w, data, pieces), 0);
            EXPECT_EQ(read_file(path), data);
        }
        // A pass that commits nothing leaves an empty file; close without a file is fine.
        ASSERT_EQ(k.ops->fexp_open(w, err, path.c_str(), 0), 0) << err;
        EXPECT_EQ(k.ops->fexp_close(w, err), 0);
        EXPECT_EQ(file_length(path), 0);
        EXPECT_EQ(k.ops->fexp_close(w, err), 0);
        EXPECT_EQ(k.ops->fexp_thr_destroy(w), 0);
        std::remove(path.c_str());
    }
}

TEST(FileWriter, PieceStraddlingTheRingEndWrapsToItsStart)
{
    const fexp_ops& ops = fexp_overlapped_ops;
    fexp_writer* w = ops.fexp_thr_create(small_chunk, small_max, small_ring, 0);
    ASSERT_NE(w, nullptr);
    const std::string path = temp_path("fexp_wrap.bin");
    char err[err_size] = {};
    ASSERT_EQ(ops.fexp_open(w, err, path.c_str(), 0), 0);
    uint8_t* base = ops.fexp_get_buffer(w, err, 1);
    std::vector<uint8_t> expect;
    // Fill up to two bytes before the ring end.
    for (int left = small_ring - 2; left > 0;) {
        const int n = std::min(left, 10000);
        uint8_t* room = ops.fexp_get_buffer(w, err, n);
        ASSERT_NE(room, nullptr) << err;
        std::memset(room, 0x40 + left % 7, static_cast<size_t>(n));
        expect.insert(expect.end(), room, room + n);
        ASSERT_EQ(ops.fexp_commit(w, err, n), 0);
        left -= n;
    }
    uint8_t* room = ops.fexp_get_buffer(w, err, 4);
    ASSERT_EQ(room, base + small_ring - 2);
    const uint8_t piece[4] = {1, 2, 3, 4};
    std::memcpy(room, piece, 4);
    ASSERT_EQ(ops.fexp_commit(w, err, 4), 0);
    expect.insert(expect.end(), piece, piece + 4);
    // The overhang now sits at the ring's start and the next room follows it.
    EXPECT_EQ(base[0], 3);
    EXPECT_EQ(base[1], 4);
    EXPECT_EQ(ops.fexp_get_buffer(w, err, 1), base + 2);
    ASSERT_EQ(ops.fexp_close(w, err), 0) << err;
    EXPECT_EQ(read_file(path), expect);
    ops.fexp_thr_destroy(w);
    std::remove(path.c_str());
}

TEST(FileWriter, ShortStreamIsWrittenAtCloseAndCutToItsLength)
{
    const fexp_ops& ops = fexp_overlapped_ops;
    fexp_writer* w = ops.fexp_thr_create(fdev0_params.chunk_size, fdev0_params.max_commit,
                                         fdev0_params.ring_size, fdev0_params.priority);
    ASSERT_NE(w, nullptr);
    const std::string path = temp_path("fexp_short.bin");
    char err[err_size] = {};
    ASSERT_EQ(ops.fexp_open(w, err, path.c_str(), 0), 0);
    // The open reserves the ring and the spill area with zeros.
    EXPECT_EQ(file_length(path), 2621440);
    uint8_t* room = ops.fexp_get_buffer(w, err, 1000);
    ASSERT_NE(room, nullptr);
    std::memset(room, 0xA5, 1000);
    ASSERT_EQ(ops.fexp_commit(w, err, 1000), 0);
    ASSERT_EQ(ops.fexp_close(w, err), 0) << err;
    EXPECT_EQ(read_file(path), std::vector<uint8_t>(1000, 0xA5));
    ops.fexp_thr_destroy(w);
    std::remove(path.c_str());
}

TEST(FileWriter, CommitAndRoomLengthsAreChecked)
{
    struct length_case {
        int n;
        int commit_result;
        const char* text;
    };
    const length_case cases[] = {
        {0, 0, ""},
        {-5, -1, "File commit length -5 is negative"},
        {524289, -1, "File commit length 524289 is overflow"},
    };
    for (const writer_kind& k : kinds) {
        SCOPED_TRACE(k.name);
        fexp_writer* w = k.ops->fexp_thr_create(fdev1_params.chunk_size, fdev1_params.max_commit,
                                                fdev1_params.ring_size, 0);
        ASSERT_NE(w, nullptr);
        const std::string path = temp_path("fexp_lengths.bin");
        char err[err_size] = {};
        ASSERT_EQ(k.ops->fexp_open(w, err, path.c_str(), 0), 0);
        for (const length_case& c : cases) {
            err[0] = 0;
            EXPECT_EQ(k.ops->fexp_commit(w, err, c.n), c.commit_result) << c.n;
            EXPECT_STREQ(err, c.text);
        }
        EXPECT_EQ(k.ops->fexp_get_buffer(w, err, 524289), nullptr);
        EXPECT_STREQ(err, "File buffer length 524289 is overflow");
        EXPECT_NE(k.ops->fexp_get_buffer(w, err, 524288), nullptr);
        EXPECT_EQ(k.ops->fexp_close(w, err), 0);
        EXPECT_EQ(file_length(path), 0);  // nothing was committed
        k.ops->fexp_thr_destroy(w);
        std::remove(path.c_str());
    }
}

// Bytes known only at the end (a header) go over bytes the file was given, after its last
// commit: where the writer thread has written them already, in the file; where they are still
// in the ring, there, before close writes it out; and across the two. Also in a file whose
// path is longer than the 255 characters a device's record keeps of it.
TEST(FileWriter, RewriteAfterTheLastCommitReachesTheFile)
{
    std::mt19937 rng(7);
    const std::string deep = temp_path("fexp_rewrite_") + std::string(200, 'd');
    std::filesystem::create_directories(deep);
    for (const writer_kind& k : kinds)
        for (const int64_t length : {int64_t{5000}, int64_t{3 * small_ring + 777}})
        for (const std::string& path : {temp_path("fexp_rewrite.bin"), deep + "/" + std::string(100, 'f') + ".bin"}) {
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(length) + " " + std::to_string(path.size()));
            fexp_writer* w = k.ops->fexp_thr_create(small_chunk, small_max, small_ring, 0);
            ASSERT_NE(w, nullptr);
            char err[err_size] = {};
            ASSERT_EQ(k.ops->fexp_open(w, err, path.c_str(), 0), 0) << err;
            std::vector<uint8_t> data(static_cast<size_t>(length));
            for (uint8_t& b : data)
                b = static_cast<uint8_t>(rng());
            for (size_t at = 0; at < data.size();) {
                const int n = static_cast<int>(std::min<size_t>(3001, data.size() - at));
                uint8_t* room = k.ops->fexp_get_buffer(w, err, n);
                ASSERT_NE(room, nullptr) << err;
                std::memcpy(room, data.data() + at, static_cast<size_t>(n));
                ASSERT_EQ(k.ops->fexp_commit(w, err, n), 0) << err;
                at += static_cast<size_t>(n);
            }
            // The start; the last whole chunk's end and what follows it; the last bytes.
            const int64_t chunk_end = length / small_chunk * small_chunk;
            for (const int64_t at : {int64_t{0}, chunk_end > 0 ? chunk_end - 4 : int64_t{100}, length - 10}) {
                uint8_t patch[54];
                const int n = at == 0 ? 54 : 10;
                for (int i = 0; i < n; ++i)
                    patch[i] = static_cast<uint8_t>(0xA0 + i);
                ASSERT_EQ(k.ops->fexp_rewrite(w, err, at, patch, n), 0) << err;
                std::memcpy(data.data() + at, patch, static_cast<size_t>(n));
            }
            // Nothing outside what was committed.
            uint8_t patch[10] = {};
            EXPECT_EQ(k.ops->fexp_rewrite(w, err, length - 5, patch, 10), -1);
            EXPECT_EQ(std::string(err), "File rewrite of 10 bytes at " + std::to_string(length - 5) +
                                            " lies outside the " + std::to_string(length) + " bytes committed");
            ASSERT_EQ(k.ops->fexp_close(w, err), 0) << err;
            EXPECT_TRUE(read_file(path) == data);
            EXPECT_EQ(k.ops->fexp_rewrite(w, err, 0, patch, 4), -1);
            EXPECT_STREQ(err, "No file is open on the output device: 4 bytes cannot be written");
            k.ops->fexp_thr_destroy(w);
            std::remove(path.c_str());
        }
    std::filesystem::remove_all(deep);
}

// A rewrite after the output was moved and another file put under its name goes into the
// writer's own file, never into the other one (it opened the file again by its name and wrote
// the header over the other file): the other file stays as it was, the moved file gets every
// byte, and close says that the file is no longer where it was made.
TEST(FileWriter, RewriteAfterTheFileWasReplacedReachesTheWritersOwnFile)
{
    std::mt19937 rng(11);
    const std::string path = temp_path("fexp_replaced.bin"), moved = path + ".moved";
    const std::string other = "another file under the same name";
    for (const writer_kind& k : kinds) {
        SCOPED_TRACE(k.name);
        fexp_writer* w = k.ops->fexp_thr_create(small_chunk, small_max, small_ring, 0);
        ASSERT_NE(w, nullptr);
        char err[err_size] = {};
        ASSERT_EQ(k.ops->fexp_open(w, err, path.c_str(), 0), 0) << err;
        // Whole chunks in the file, the tail still in the ring.
        std::vector<uint8_t> data(3 * small_ring + 777);
        for (uint8_t& b : data)
            b = static_cast<uint8_t>(rng());
        for (size_t at = 0; at < data.size();) {
            const int n = static_cast<int>(std::min<size_t>(3001, data.size() - at));
            uint8_t* room = k.ops->fexp_get_buffer(w, err, n);
            ASSERT_NE(room, nullptr) << err;
            std::memcpy(room, data.data() + at, static_cast<size_t>(n));
            ASSERT_EQ(k.ops->fexp_commit(w, err, n), 0) << err;
            at += static_cast<size_t>(n);
        }
        ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
        std::ofstream(path) << other;
        const uint8_t header[54] = {'R', 'I', 'F', 'F', 1, 2, 3, 4};
        const uint8_t end[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
        for (const auto& [at, bytes, n] : {std::tuple{size_t{0}, header, sizeof header},
                                           std::tuple{data.size() - sizeof end, end, sizeof end}}) {
            ASSERT_EQ(k.ops->fexp_rewrite(w, err, static_cast<int64_t>(at), bytes, static_cast<int32_t>(n)), 0)
                << err;
            std::memcpy(data.data() + at, bytes, n);
        }
        EXPECT_EQ(k.ops->fexp_close(w, err), -1);
        EXPECT_EQ(std::string(err),
                  "*** The file was moved while it was written <" + path + "> ***\nAnother file has its name now.");
        EXPECT_EQ(test_files::read_text(path), other);
        EXPECT_TRUE(read_file(moved) == data);
        k.ops->fexp_thr_destroy(w);
        std::remove(path.c_str());
        std::remove(moved.c_str());
    }
}

TEST(FileWriter, CreateFailureGivesTheFramedText)
{
    for (const writer_kind& k : kinds) {
        SCOPED_TRACE(k.name);
        fexp_writer* w = k.ops->fexp_thr_create(small_chunk, small_max, small_ring, 0);
        char err[err_size] = {};
        EXPECT_EQ(k.ops->fexp_open(w, err, "/nonexistent-folder/out.m2v", 0), -1);
        EXPECT_STREQ(err,
                     "*** Could not create the file </nonexistent-folder/out.m2v> ***\n"
                     "No such file or directory\n[error code:\t0x2 2]");
        EXPECT_EQ(k.ops->fexp_close(w, err), 0);
        k.ops->fexp_thr_destroy(w);
    }
}

// A file one writer has open is refused to a second writer of either kind, whose open leaves
// it as it is (both opened it with a truncation, and the file held a mixture of two streams);
// once the first has closed it, the second may write it.
TEST(FileWriter, ASecondWriterOfAnOpenFileIsRefusedAndLeavesItWhole)
{
    const std::string path = temp_path("fexp_held.m2v");
    const std::vector<uint8_t> first(20000, 0x11), second(3000, 0x22);
    for (const writer_kind& holder : kinds) {
        for (const writer_kind& later : kinds) {
            SCOPED_TRACE(std::string(holder.name) + " holds, " + later.name + " comes later");
            fexp_writer* a = holder.ops->fexp_thr_create(small_chunk, small_max, small_ring, 0);
            fexp_writer* b = later.ops->fexp_thr_create(small_chunk, small_max, small_ring, 0);
            char err[err_size] = {};
            ASSERT_EQ(holder.ops->fexp_open(a, err, path.c_str(), 0), 0) << err;
            uint8_t* room = holder.ops->fexp_get_buffer(a, err, 10000);
            ASSERT_NE(room, nullptr) << err;
            std::memcpy(room, first.data(), 10000);
            ASSERT_EQ(holder.ops->fexp_commit(a, err, 10000), 0) << err;
            EXPECT_EQ(later.ops->fexp_open(b, err, path.c_str(), 0), -1);
            EXPECT_EQ(std::string(err).rfind("*** Could not create the file: another program, or another job, is "
                                             "writing it <" + path + "> ***\nDevice or resource busy\n[error code:",
                                             0),
                      0u)
                << err;
            room = holder.ops->fexp_get_buffer(a, err, 10000);
            ASSERT_NE(room, nullptr) << err;
            std::memcpy(room, first.data(), 10000);
            ASSERT_EQ(holder.ops->fexp_commit(a, err, 10000), 0) << err;
            ASSERT_EQ(holder.ops->fexp_close(a, err), 0) << err;
            EXPECT_EQ(read_file(path), first);
            ASSERT_EQ(later.ops->fexp_open(b, err, path.c_str(), 0), 0) << err;
            EXPECT_EQ(write_stream(*later.ops, b, second, {1000}), 0);
            EXPECT_EQ(read_file(path), second);
            holder.ops->fexp_thr_destroy(a);
            later.ops->fexp_thr_destroy(b);
        }
    }
    std::remove(path.c_str());
}

// A file whose folder is removed, or that is moved or replaced under its name, while it is
// written is not where its job will look for it: close fails with a text that says so (it
// answered 0, and the stream was nowhere). One left in place closes with 0, also under a name
// longer than the 255 characters the record keeps of it.
TEST(FileWriter, CloseFailsForAFileNoLongerWhereItWasMade)
{
    namespace fs = std::filesystem;
    const std::vector<uint8_t> data(20000, 0x5A);
    // What the text says after the frame's name: what became of the file, and whether its name
    // leads nowhere or to another file (it always read "No such file or directory").
    const std::string nowhere = "No such file or directory\n[error code:";
    const std::string taken = "Another file has its name now.";
    const struct {
        const char* what;
        std::function<void(const std::string& path)> change;
        const char* happened;
        std::string name_now;
    } cases[] = {
        {"left in place", [](const std::string&) {}, "", ""},
        {"its folder removed", [](const std::string& p) { fs::remove_all(fs::path(p).parent_path()); }, "removed",
         nowhere},
        {"moved", [](const std::string& p) { fs::rename(p, p + ".moved"); }, "moved", nowhere},
        {"replaced", [](const std::string& p) {
             fs::remove(p);
             std::ofstream(p) << "another file";
         }, "removed", taken},
        {"moved, another file in its place", [](const std::string& p) {
             fs::rename(p, p + ".moved");
             std::ofstream(p) << "another file";
         }, "moved", taken},
    };
    const std::string top = temp_path("fexp_gone");
    const std::string folder = top + "/" + std::string(200, 'd');
    const std::string path = folder + "/" + std::string(60, 'f') + ".m2v";
    ASSERT_GT(path.size(), 255u);
    for (const writer_kind& k : kinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(k.name) + ", " + c.what);
            fs::create_directories(folder);
            fexp_writer* w = k.ops->fexp_thr_create(small_chunk, small_max, small_ring, 0);
            char err[err_size] = {};
            ASSERT_EQ(k.ops->fexp_open(w, err, path.c_str(), 0), 0) << err;
            uint8_t* room = k.ops->fexp_get_buffer(w, err, 10000);
            ASSERT_NE(room, nullptr) << err;
            std::memcpy(room, data.data(), 10000);
            ASSERT_EQ(k.ops->fexp_commit(w, err, 10000), 0) << err;
            c.change(path);
            const bool in_place = std::string(c.what) == "left in place";
            EXPECT_EQ(k.ops->fexp_close(w, err), in_place ? 0 : -1) << err;
            if (!in_place) {
                EXPECT_EQ(std::string(err).rfind(std::string("*** The file was ") + c.happened +
                                                     " while it was written <" + path.substr(0, 255) + "> ***\n" +
                                                     c.name_now,
                                                 0),
                          0u)
                    << err;
            }
            EXPECT_EQ(k.ops->fexp_thr_destroy(w), 0);
            fs::remove_all(folder);
        }
    }
    fs::remove_all(top);
}

// A device nobody opened, and one whose file was closed, refuses room and commits at once: a
// stream sent there ends its pass with the text instead of filling the ring and waiting for
// ever for a writer thread that has no file to write.
TEST(FileWriter, ADeviceWithoutAnOpenFileRefusesBytesAtOnce)
{
    for (const writer_kind& k : kinds) {
        SCOPED_TRACE(k.name);
        fexp_writer* w = k.ops->fexp_thr_create(small_chunk, small_max, small_ring, 0);
        ASSERT_NE(w, nullptr);
        const std::string path = temp_path("fexp_unopened.bin");
        char err[err_size] = {};
        for (const bool opened_before : {false, true}) {
            if (opened_before) {
                ASSERT_EQ(k.ops->fexp_open(w, err, path.c_str(), 0), 0) << err;
                ASSERT_EQ(k.ops->fexp_close(w, err), 0) << err;
            }
            std::memset(err, 0, sizeof err);
            EXPECT_EQ(k.ops->fexp_get_buffer(w, err, 1000), nullptr) << opened_before;
            EXPECT_STREQ(err, "No file is open on the output device: 1000 bytes cannot be written");
            std::memset(err, 0, sizeof err);
            EXPECT_EQ(k.ops->fexp_commit(w, err, 12), -1) << opened_before;
            EXPECT_STREQ(err, "No file is open on the output device: 12 bytes cannot be written");
        }
        EXPECT_EQ(file_length(path), 0);
        k.ops->fexp_thr_destroy(w);
        std::remove(path.c_str());
    }
}

// File operations that fail every write after the first `good` ones with `code`.
struct failing_io {
    std::mutex lock;
    int good = 0;
    int code = EIO;
} g_fail;

bool failing_write_at(plat::file* f, const void* buf, size_t size, int64_t offset, size_t* done)
{
    {
        std::lock_guard<std::mutex> held(g_fail.lock);
        if (g_fail.good <= 0) {
            *done = 0;
            plat::set_last_error(g_fail.code);
            return false;
        }
        --g_fail.good;
    }
    return plat::file_write_at(f, buf, size, offset, done);
}

bool failing_write(plat::file* f, const void* buf, size_t size, size_t* done)
{
    return failing_write_at(f, buf, size, -1, done) || (size == 0);
}

// Moves half of every piece and reports success, as a write cut short by the system.
bool short_write(plat::file*, const void*, size_t size, size_t* done)
{
    *done = size / 2;
    return true;
}

const fexp_file_io failing{plat::file_open, failing_write, failing_write_at, plat::file_set_size, plat::file_close};

TEST(FileWriter, FailedChunkWriteIsReportedByEveryLaterCall)
{
    const fexp_ops& ops = fexp_overlapped_ops;
    fexp_writer* w = ops.fexp_thr_create(small_chunk, small_max, small_ring, 0);
    const std::string path = temp_path("fexp_fail.bin");
    g_fail.good = 1;  // the reserving write at open
    g_fail.code = EIO;
    fexp_set_file_io(&failing);
    char err[err_size] = {};
    ASSERT_EQ(ops.fexp_open(w, err, path.c_str(), 0), 0);
    const std::string text = "*** Could not write to the file <" + path +
                             "> ***\nInput/output error\n[error code:\t0x5 5]";
    // Commit until the thread's failure shows; the room call sees it while it waits.
    uint8_t* room;
    int commits = 0;
    while ((room = ops.fexp_get_buffer(w, err, small_max)) != nullptr) {
        ASSERT_EQ(ops.fexp_commit(w, err, small_max), 0);
        ASSERT_LT(++commits, 100);
    }
    EXPECT_EQ(std::string(err), text);
    for (int i = 0; i < 3; ++i) {
        std::memset(err, 0, sizeof err);
        EXPECT_EQ(ops.fexp_get_buffer(w, err, 10), nullptr);
        EXPECT_EQ(std::string(err), text);
        std::memset(err, 0, sizeof err);
        EXPECT_EQ(ops.fexp_commit(w, err, 10), -1);
        EXPECT_EQ(std::string(err), text);
    }
    // Close fails without a text of its own and still cuts the file to what was committed.
    std::memset(err, 0, sizeof err);
    EXPECT_EQ(ops.fexp_close(w, err), -1);
    EXPECT_STREQ(err, "");
    EXPECT_EQ(file_length(path), int64_t{commits} * small_max);
    fexp_set_file_io(nullptr);
    // The next open starts afresh.
    ASSERT_EQ(ops.fexp_open(w, err, path.c_str(), 0), 0);
    EXPECT_NE(ops.fexp_get_buffer(w, err, 10), nullptr);
    EXPECT_EQ(ops.fexp_close(w, err), 0);
    ops.fexp_thr_destroy(w);
    std::remove(path.c_str());
}

// Chunk writes held back while `hold` is set: the ring fills and stays full.
struct held_io {
    std::mutex lock;
    std::condition_variable changed;
    bool hold = false;
} g_held;

bool held_write_at(plat::file* f, const void* buf, size_t size, int64_t offset, size_t* done)
{
    {
        std::unique_lock<std::mutex> held(g_held.lock);
        g_held.changed.wait(held, [] { return !g_held.hold; });
    }
    return plat::file_write_at(f, buf, size, offset, done);
}

void set_hold(bool hold)
{
    std::lock_guard<std::mutex> held(g_held.lock);
    g_held.hold = hold;
    g_held.changed.notify_all();
}

std::atomic<int> g_engine_errors{0}, g_probes{0};
int counting_probe()
{
    g_probes.fetch_add(1);
    return g_engine_errors.load();
}

// A producer waiting for room in a full ring gives up once the engine has failed: null for it
// and for every later piece, nothing more committed, and the error count looked at once, not
// in a loop until the thread frees room.
TEST(FileWriter, FullRingGivesUpOnceTheEngineHasFailed)
{
    const fexp_ops& ops = fexp_overlapped_ops;
    fexp_writer* w = ops.fexp_thr_create(small_chunk, small_max, small_ring, 0);
    ASSERT_NE(w, nullptr);
    const fexp_file_io io{plat::file_open, plat::file_write, held_write_at, plat::file_set_size, plat::file_close};
    fexp_set_file_io(&io);
    g_engine_errors = 0;
    fexp_set_error_probe(counting_probe);
    const std::string path = temp_path("fexp_full.bin");
    char err[err_size] = {};
    ASSERT_EQ(ops.fexp_open(w, err, path.c_str(), 0), 0) << err;
    set_hold(true);
    for (int i = 0; i < small_ring / small_chunk; ++i) {
        uint8_t* room = ops.fexp_get_buffer(w, err, small_chunk);
        ASSERT_NE(room, nullptr) << err;
        std::memset(room, 'a' + i, small_chunk);
        ASSERT_EQ(ops.fexp_commit(w, err, small_chunk), 0) << err;
    }

    struct producer_state {
        fexp_writer* w;
        uint8_t* got = reinterpret_cast<uint8_t*>(1);
        std::atomic<bool> done{false};
    } producer_ctx{w};
    plat::thread* producer = plat::thread_create_held(
        [](void* arg) -> unsigned {
            auto* ctx = static_cast<producer_state*>(arg);
            char text[err_size] = {};
            ctx->got = fexp_overlapped_ops.fexp_get_buffer(ctx->w, text, small_chunk);
            ctx->done.store(true);
            return 0;
        },
        &producer_ctx);
    ASSERT_NE(producer, nullptr);
    plat::thread_resume(producer);
    plat::sleep_ms(250);  // the producer waits for room meanwhile (or has not begun: the same)
    EXPECT_FALSE(producer_ctx.done.load());
    const int probes_before = g_probes.load();
    g_engine_errors = 1;
    // The producer gives up after its current wait; one that went on waiting would look at the
    // count over and over until the thread frees room.
    for (int i = 0; i < 1000 && !producer_ctx.done.load() && g_probes.load() - probes_before < 1000; ++i)
        plat::sleep_ms(10);
    const bool gave_up = producer_ctx.done.load();
    const int probes_after = g_probes.load() - probes_before;
    if (gave_up) {
        // A later piece that finds the ring full gives up at once.
        EXPECT_EQ(ops.fexp_get_buffer(w, err, 1), nullptr);
    }
    set_hold(false);  // the thread frees room now: too late for the producer
    plat::thread_wait(producer, plat::wait_infinite);
    plat::thread_close(producer);
    EXPECT_TRUE(gave_up);
    EXPECT_EQ(producer_ctx.got, nullptr);
    EXPECT_LE(probes_after, 2);
    // The file holds what was committed before the failure and nothing more.
    EXPECT_EQ(ops.fexp_close(w, err), 0) << err;
    EXPECT_EQ(file_length(path), int64_t{small_ring});
    fexp_set_error_probe(nullptr);
    fexp_set_file_io(nullptr);
    ops.fexp_thr_destroy(w);
    std::remove(path.c_str());
}

TEST(FileWriter, SyncWriteFailuresAndTheFullDiskReport)
{
    fexp_writer* w = fexp_sync_ops.fexp_thr_create(0, small_max, 0, 0);
    char err[err_size] = {};
    fexp_set_file_io(&failing);
    g_fail.code = ENOSPC;
    for (const bool with_folder : {true, false}) {
        g_fail.good = 0;
        const std::string path = with_folder ? temp_path("fexp_full.bin") : std::to_string(::getpid()) + "_fexp_full.bin";
        ASSERT_EQ(fexp_sync_ops.fexp_open(w, err, path.c_str(), 0), 0);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(fexp_sync_ops.fexp_commit(w, err, 8192), -1);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::string(err), "*** Could not write to the file <" + path +
                                        "> ***\nNo space left on device\n[error code:\t0x1c 28]");
        if (with_folder) {
            EXPECT_EQ(out.rfind("tried to write 8192 bytes.\nfree bytes available:       ", 0), 0u) << out;
            EXPECT_NE(out.find("\ntotal number of bytes:      "), std::string::npos);
            EXPECT_NE(out.find("\ntotal number of free bytes: "), std::string::npos);
        } else {
            EXPECT_EQ(out, "");
        }
        EXPECT_EQ(fexp_sync_ops.fexp_close(w, err), 0);
        std::remove(path.c_str());
    }
    // A write cut short is reported as incomplete, with no system text.
    const fexp_file_io cut{plat::file_open, short_write, failing_write_at, plat::file_set_size, plat::file_close};
    fexp_set_file_io(&cut);
    const std::string path = temp_path("fexp_cut.bin");
    ASSERT_EQ(fexp_sync_ops.fexp_open(w, err, path.c_str(), 0), 0);
    EXPECT_EQ(fexp_sync_ops.fexp_commit(w, err, 100), -1);
    EXPECT_EQ(std::string(err), "*** ??? incomplete written ??? <" + path +
                                    "> ***\n\n[error code:\t0xffffffff -1]");
    EXPECT_EQ(fexp_sync_ops.fexp_close(w, err), 0);
    std::remove(path.c_str());
    fexp_set_file_io(nullptr);
    fexp_sync_ops.fexp_thr_destroy(w);
}

// Records the offsets and sizes written, and the size the file is given, without data.
struct recording_io {
    std::mutex lock;
    int64_t next = 0;  // the offset the next chunk must have
    bool in_order = true;
    int64_t last_offset = -1;
    std::vector<uint8_t> tail;
    int64_t final_size = -1;
} g_rec;

bool recording_write_at(plat::file*, const void* buf, size_t size, int64_t offset, size_t* done)
{
    std::lock_guard<std::mutex> held(g_rec.lock);
    if (offset != 0) {  // offset 0 is the reserving write and the first chunk
        g_rec.in_order = g_rec.in_order && offset == g_rec.next;
    }
    g_rec.next = offset + static_cast<int64_t>(size);
    g_rec.last_offset = offset;
    const auto* p = static_cast<const uint8_t*>(buf);
    g_rec.tail.assign(p, p + size);
    *done = size;
    return true;
}

bool recording_set_size(plat::file*, int64_t size)
{
    std::lock_guard<std::mutex> held(g_rec.lock);
    g_rec.final_size = size;
    return true;
}

TEST(FileWriter, OffsetsPastFourGiBStayExact)
{
    const fexp_file_io rec{plat::file_open, plat::file_write, recording_write_at, recording_set_size,
                           plat::file_close};
    fexp_set_file_io(&rec);
    const fexp_ops& ops = fexp_overlapped_ops;
    fexp_writer* w = ops.fexp_thr_create(fdev0_params.chunk_size, fdev0_params.max_commit,
                                         fdev0_params.ring_size, 0);
    const std::string path = temp_path("fexp_big.bin");
    char err[err_size] = {};
    ASSERT_EQ(ops.fexp_open(w, err, path.c_str(), 0), 0);
    const int64_t total = (int64_t{1} << 32) + 300000;  // past 4 GiB, not a whole chunk
    const int piece = 500000;                          // uneven, so pieces straddle the ring end
    int64_t done = 0;
    while (done < total) {
        const int n = static_cast<int>(std::min<int64_t>(piece, total - done));
        uint8_t* room = ops.fexp_get_buffer(w, err, n);
        ASSERT_NE(room, nullptr) << err;
        room[n - 1] = static_cast<uint8_t>(done / piece);  // the last byte of each piece marks it
        ASSERT_EQ(ops.fexp_commit(w, err, n), 0) << err;
        done += n;
    }
    ASSERT_EQ(ops.fexp_close(w, err), 0) << err;
    std::lock_guard<std::mutex> held(g_rec.lock);
    EXPECT_TRUE(g_rec.in_order);
    const int64_t chunk = fdev0_params.chunk_size;
    EXPECT_EQ(g_rec.last_offset, total / chunk * chunk);
    EXPECT_GT(g_rec.last_offset, int64_t{1} << 32);
    EXPECT_EQ(g_rec.final_size, total);
    // The tail write is rounded up to whole 8,192-byte units and ends with the last piece.
    EXPECT_EQ(static_cast<int64_t>(g_rec.tail.size()), (total - g_rec.last_offset + 8191) / 8192 * 8192);
    EXPECT_EQ(g_rec.tail[static_cast<size_t>(total - g_rec.last_offset - 1)],
              static_cast<uint8_t>((total - 1) / piece));
    ops.fexp_thr_destroy(w);
    fexp_set_file_io(nullptr);
    std::remove(path.c_str());
}

TEST(FileWriter, DevicesUseTheChosenTableAndTheHooksReachThem)
{
    for (const bool overlapped : {false, true}) {
        fexp_select(overlapped);
        ASSERT_EQ(fexp_devices_create(), 0);
        const std::string path = temp_path("fexp_dev.bin");
        char err[err_size] = {};
        ASSERT_EQ(fexp_table.fexp_open(fdev1, err, path.c_str(), 0), 0);
        uint8_t* room = fexp_get_buffer(fdev1, err, 3);
        ASSERT_NE(room, nullptr);
        std::memcpy(room, "abc", 3);
        EXPECT_EQ(fexp_commit(fdev1, err, 3), 0);
        EXPECT_EQ(fexp_table.fexp_close(fdev1, err), 0);
        EXPECT_EQ(read_file(path), (std::vector<uint8_t>{'a', 'b', 'c'}));
        fexp_devices_destroy();
        EXPECT_EQ(fdev0, nullptr);
        std::remove(path.c_str());
    }
}

}  // namespace
