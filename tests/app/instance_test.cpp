// The single-instance hand-over: the message's limits (counts and lengths checked before
// anything is taken, nothing cut short or running on), and two starts in one process: the
// first holds the lock and applies what the second hands over before the second goes on; a
// command line is applied once, by the first or by a second that gave up, never by both; a
// peer that trickles its bytes holds the listener up for a bounded time; the folder of the
// lock is the user's own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/instance.h"

namespace {

struct instance_dir {
    std::string path;
    instance_dir()
    {
        path = ::testing::TempDir() + "instance." + std::to_string(::getpid());
        std::filesystem::remove_all(path);
        ::setenv("TAM_INSTANCE_DIR", path.c_str(), 1);
    }
    ~instance_dir()
    {
        ::unsetenv("TAM_INSTANCE_DIR");
        std::filesystem::remove_all(path);
    }
};

void put32(std::vector<uint8_t>& m, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m.push_back(uint8_t(v >> (8 * i)));
}

TEST(Instance, MessageLimits)
{
    const std::vector<std::string> args = {"tamenc", "-batch", "/films/a b.avi", ""};
    const std::vector<uint8_t> m = instance_encode(args);
    std::vector<std::string> out;
    ASSERT_TRUE(instance_decode(m.data(), m.size(), &out));
    EXPECT_EQ(out, args);

    // Every cut is refused, and so is a byte too many.
    for (size_t n = 0; n < m.size(); ++n)
        EXPECT_FALSE(instance_decode(m.data(), n, &out)) << n;
    std::vector<uint8_t> longer = m;
    longer.push_back(0);
    EXPECT_FALSE(instance_decode(longer.data(), longer.size(), &out));

    auto head = [](uint32_t count) {
        std::vector<uint8_t> h = {'T', 'A', 'M', 'E', 'N', 'C', 1, 0};
        put32(h, count);
        return h;
    };
    // A length that claims more than the message holds (or the limit allows).
    std::vector<uint8_t> liar = head(1);
    put32(liar, 0xFFFFFFF0u);
    liar.push_back('x');
    EXPECT_FALSE(instance_decode(liar.data(), liar.size(), &out));
    std::vector<uint8_t> big = head(1);
    put32(big, instance_max_argument_bytes + 1);
    big.resize(big.size() + instance_max_argument_bytes + 1, 'a');
    EXPECT_FALSE(instance_decode(big.data(), big.size(), &out));
    // No arguments, too many, a zero inside an argument, a wrong magic.
    std::vector<uint8_t> none = head(0);
    EXPECT_FALSE(instance_decode(none.data(), none.size(), &out));
    std::vector<uint8_t> many = head(instance_max_arguments + 1);
    for (size_t i = 0; i <= instance_max_arguments; ++i)
        put32(many, 0);
    EXPECT_FALSE(instance_decode(many.data(), many.size(), &out));
    std::vector<uint8_t> zero = head(1);
    put32(zero, 3);
    zero.insert(zero.end(), {'a', 0, 'b'});
    EXPECT_FALSE(instance_decode(zero.data(), zero.size(), &out));
    std::vector<uint8_t> magic = m;
    magic[0] = 'X';
    EXPECT_FALSE(instance_decode(magic.data(), magic.size(), &out));
}

TEST(Instance, SecondStartHandsItsCommandLineToTheFirst)
{
    instance_dir dir;
    std::string error;
    instance_guard first;
    ASSERT_EQ(first.claim({"tamenc"}, &error), instance_role::first) << error;
    struct stat info;
    ASSERT_EQ(::stat(dir.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::vector<std::vector<std::string>> applied;
    std::atomic<int> calls{0};
    ASSERT_TRUE(first.listen(
        [&](const std::vector<std::string>& args) {
            applied.push_back(args);
            ++calls;
            return hand_over_result{true, {}};
        },
        &error))
        << error;

    const std::vector<std::string> second_args = {"tamenc", "/films/b.avi", "-auto"};
    {
        instance_guard second;
        EXPECT_EQ(second.claim(second_args, &error), instance_role::handed_over) << error;
    }
    // The first applied it before the second went on.
    ASSERT_EQ(calls.load(), 1);
    EXPECT_EQ(applied[0], second_args);

    // A malformed message is refused with answer 1 and applies nothing.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, first.socket_path().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::vector<uint8_t> bad = {'T', 'A', 'M', 'E', 'N', 'C', 1, 0};
    put32(bad, 2);
    put32(bad, 0x7FFFFFFF);
    ASSERT_EQ(::send(fd, bad.data(), bad.size(), 0), ssize_t(bad.size()));
    uint8_t answer = 9;
    EXPECT_EQ(::recv(fd, &answer, 1, 0), 1);
    EXPECT_EQ(answer, 1);
    ::close(fd);
    EXPECT_EQ(calls.load(), 1);

    // Once the first has gone, a new start is the first again.
    first.release();
    instance_guard third;
    EXPECT_EQ(third.claim({"tamenc"}, &error), instance_role::first) << error;
}

// A connection to the first's socket.
int connect_to(const instance_guard& first)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, first.socket_path().c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

TEST(Instance, ACommandLineIsAppliedOnceByTheFirstOrByTheSecond)
{
    instance_dir dir;
    std::string error;
    instance_guard first;
    ASSERT_EQ(first.claim({"tamenc"}, &error), instance_role::first) << error;
    // The first's program thread is busy with the first hand-over until it is let go.
    std::mutex lock;
    std::condition_variable wake;
    bool let_go = false;
    std::vector<std::string> taken;
    ASSERT_TRUE(first.listen(
        [&](const std::vector<std::string>& args) {
            std::unique_lock<std::mutex> hold(lock);
            taken.push_back(args[1]);
            wake.wait(hold, [&] { return let_go; });
            return hand_over_result{args[1] != "refused.avi", {}};
        },
        &error))
        << error;

    instance_role busy_role = instance_role::failed;
    std::thread busy([&] {
        instance_guard second;
        std::string e;
        busy_role = second.claim({"tamenc", "busy.avi"}, &e);
    });
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!taken.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A second start that stops waiting runs its command line itself...
    {
        instance_guard second;
        EXPECT_EQ(second.claim({"tamenc", "abandoned.avi"}, &error, 300), instance_role::first) << error;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        let_go = true;
    }
    wake.notify_all();
    busy.join();
    EXPECT_EQ(busy_role, instance_role::handed_over);
    // ...and the first, which reads it once it is free again, does not apply it as well.
    {
        instance_guard third;
        EXPECT_EQ(third.claim({"tamenc", "later.avi"}, &error), instance_role::handed_over) << error;
        // One the first takes and then cannot apply (it is ending) is the second's to run.
        EXPECT_EQ(third.claim({"tamenc", "refused.avi"}, &error), instance_role::first) << error;
    }
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(taken, (std::vector<std::string>{"busy.avi", "later.avi", "refused.avi"}));
}

// What the first could not add comes back to the second, which reports it; a first that does
// not get to a command line it took holds the second up for a bounded time only, and applies it
// later all the same.
TEST(Instance, TheSecondHearsWhatWasNotAddedAndWaitsABoundedTime)
{
    instance_dir dir;
    std::string error;
    instance_guard first;
    ASSERT_EQ(first.claim({"tamenc"}, &error), instance_role::first) << error;
    std::mutex lock;
    std::condition_variable wake;
    bool let_go = false;
    std::vector<std::string> taken;
    ASSERT_TRUE(first.listen(
        [&](const std::vector<std::string>& args) {
            std::unique_lock<std::mutex> hold(lock);
            taken.push_back(args[1]);
            wake.wait(hold, [&] { return let_go || args[1] != "slow.avi"; });
            hand_over_result result{true, {}};
            for (const std::string& a : args)
                if (a.rfind("missing", 0) == 0)
                    result.dropped.push_back("Item \"" + a + "\" was dropped: it is not there");
            if (args[1] == "many.avi")
                result.dropped.assign(3000, std::string(60, 'x'));
            return result;
        },
        &error))
        << error;

    instance_guard second;
    ASSERT_EQ(second.claim({"tamenc", "a.avi", "missing 1.avi", "-batch", "missing2.avi"}, &error),
              instance_role::handed_over)
        << error;
    EXPECT_EQ(second.dropped(), (std::vector<std::string>{"Item \"missing 1.avi\" was dropped: it is not there",
                                                          "Item \"missing2.avi\" was dropped: it is not there"}));
    ASSERT_EQ(second.claim({"tamenc", "a.avi"}, &error), instance_role::handed_over) << error;
    EXPECT_TRUE(second.dropped().empty());

    // A report longer than a hand-over carries ends with a count of what it leaves out.
    ASSERT_EQ(second.claim({"tamenc", "many.avi"}, &error), instance_role::handed_over) << error;
    const std::vector<std::string>& many = second.dropped();
    ASSERT_GT(many.size(), 2u);
    ASSERT_LT(many.size(), 3000u);
    EXPECT_EQ(many[0], std::string(60, 'x'));
    EXPECT_EQ(many.back(), std::to_string(3000 - (many.size() - 1)) +
                               " more could not be added; the running tamenc's log names them.");

    // Taken, but not applied in time: the second stops waiting and says so.
    EXPECT_EQ(second.claim({"tamenc", "slow.avi"}, &error, 300), instance_role::unanswered);
    EXPECT_NE(error.find("took the command line but has not applied it within"), std::string::npos) << error;
    {
        std::lock_guard<std::mutex> hold(lock);
        let_go = true;
    }
    wake.notify_all();
    ASSERT_EQ(second.claim({"tamenc", "later.avi"}, &error), instance_role::handed_over) << error;
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(taken, (std::vector<std::string>{"a.avi", "a.avi", "many.avi", "slow.avi", "later.avi"}));
}

TEST(Instance, APeerThatTricklesItsBytesHoldsNobodyUp)
{
    instance_dir dir;
    std::string error;
    instance_guard first;
    ASSERT_EQ(first.claim({"tamenc"}, &error), instance_role::first) << error;
    std::atomic<int> calls{0};
    ASSERT_TRUE(first.listen(
        [&](const std::vector<std::string>&) {
            ++calls;
            return hand_over_result{true, {}};
        },
        &error))
        << error;
    // One byte of a valid beginning every 100 ms for far longer than a message may take.
    const int fd = connect_to(first);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const std::vector<uint8_t> m = instance_encode({"tamenc", std::string(200, 'x')});
        for (size_t i = 0; i < m.size() && !stop.load(); ++i) {
            if (::send(fd, &m[i], 1, MSG_NOSIGNAL) != 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        instance_guard second;
        EXPECT_EQ(second.claim({"tamenc", "b.avi"}, &error, 3 * instance_message_time_ms), instance_role::handed_over)
            << error;
    }
    stop.store(true);
    trickle.join();
    ::close(fd);
    EXPECT_EQ(calls.load(), 1);
}

TEST(Instance, TheFolderIsTheUsersOwn)
{
    instance_dir sandbox;
    ::unsetenv("TAM_INSTANCE_DIR");
    const std::string home = sandbox.path + "/home";
    std::filesystem::create_directories(home);
    const std::string runtime = sandbox.path + "/runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    struct saved_env {
        std::vector<std::pair<std::string, std::string>> values;
        saved_env()
        {
            for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME"})
                if (const char* v = std::getenv(name))
                    values.emplace_back(name, v);
        }
        ~saved_env()
        {
            for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME"})
                ::unsetenv(name);
            for (const auto& [name, value] : values)
                ::setenv(name.c_str(), value.c_str(), 1);
        }
    } saved;
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");

    std::string error;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(instance_folder(&error), runtime) << error;

    // A runtime folder others may write to is passed over for one in the home folder.
    ASSERT_EQ(::chmod(runtime.c_str(), 0777), 0);
    const std::string state = home + "/.local/state/tamvista";
    EXPECT_EQ(instance_folder(&error), state) << error;
    struct stat info;
    ASSERT_EQ(::stat(state.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(instance_folder(&error), state) << error;
    instance_guard guard;
    EXPECT_EQ(guard.claim({"tamenc"}, &error), instance_role::first) << error;
    EXPECT_EQ(guard.socket_path(), state + "/TAMENC");
    guard.release();

    ::setenv("XDG_STATE_HOME", (sandbox.path + "/state").c_str(), 1);
    EXPECT_EQ(instance_folder(&error), sandbox.path + "/state/tamvista") << error;
    // A state folder that is not the user's own (a link to elsewhere, or open to others) is refused.
    ASSERT_EQ(::chmod((sandbox.path + "/state/tamvista").c_str(), 0777), 0);
    EXPECT_EQ(instance_folder(&error), "");
    EXPECT_NE(error.find("not a folder of this user's own"), std::string::npos) << error;
}

TEST(Instance, FolderOfAnotherUserOrOpenToOthersIsRefused)
{
    instance_dir dir;
    ASSERT_EQ(::mkdir(dir.path.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
    std::string error;
    instance_guard guard;
    EXPECT_EQ(guard.claim({"tamenc"}, &error), instance_role::failed);
    EXPECT_NE(error.find("not a folder of this user's own"), std::string::npos) << error;
}

}  // namespace
