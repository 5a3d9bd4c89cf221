// The single-instance hand-over: the message's limits (counts and lengths checked before
// anything is taken, nothing cut short or running on), and two starts in one process: the
// first holds the lock and applies what the second hands over before the second goes on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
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
