// The test host end to end: passes over a YUV4MPEG2 source with one and two workers, the
// host's stop with frames outstanding, a thousand engine starts and stops, and refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct result {
    int status = -1;
    std::string output;  // standard output and error
};

result run(const std::string& args)
{
    const std::string command = std::string(TAM_BINARY_DIR) + "/tests/host/tamhost " + args + " 2>&1";
    result r;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> chunk;
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), p)) > 0)
        r.output.append(chunk.data(), n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string temp_path(const std::string& name)
{
    return std::string(TAM_BINARY_DIR) + "/tamhost_" + std::to_string(getpid()) + "_" + name;
}

// A 4:2:0 source of `frames` grey 64 x 48 frames at 29.97 frames a second.
std::string make_y4m(int frames)
{
    const std::string path = temp_path("source.y4m");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("YUV4MPEG2 W64 H48 F30000:1001 It A1:1 C420mpeg2\n", f);
    const std::string samples(64 * 48 * 3 / 2, '\x80');
    for (int i = 0; i < frames; ++i) {
        std::fputs("FRAME\n", f);
        std::fwrite(samples.data(), 1, samples.size(), f);
    }
    std::fclose(f);
    return path;
}

TEST(Tamhost, HelpListsTheOptions)
{
    const result r = run("--help");
    EXPECT_EQ(r.status, 0);
    for (const char* option : {"--video", "--size", "--rate", "--audio ", "--out", "--audio-out", "--frames",
                               "--threads", "--mpeg1", "--no-sse2", "--overlapped", "--stop-after", "--repeat",
                               "--verbose", "--probe", "--help"})
        EXPECT_NE(r.output.find(option), std::string::npos) << option;
    EXPECT_EQ(run("--bogus").status, 2);
    EXPECT_EQ(run("").status, 2);
}

TEST(Tamhost, PassesFeedEveryFrameAndEndByThemselves)
{
    const std::string source = make_y4m(40);
    const std::string out = temp_path("out.m2v");
    for (const char* workers : {"1", "2"})
        for (const char* writer : {"", " --overlapped"}) {
            const result r = run("--video " + source + " --out " + out + " --threads " + workers + writer);
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_NE(r.output.find(">> received encoding start notification\n"), std::string::npos) << r.output;
            EXPECT_NE(r.output.find(">> received encoding stop notification\n"), std::string::npos);
            EXPECT_NE(r.output.find("tamhost: 40 frames fed\n"), std::string::npos) << r.output;
            // A whole stream: a sequence header first, the sequence end code last.
            std::FILE* f = std::fopen(out.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            unsigned char head[4] = {}, tail[4] = {};
            EXPECT_EQ(std::fread(head, 1, 4, f), 4u);
            std::fseek(f, -4, SEEK_END);
            EXPECT_EQ(std::fread(tail, 1, 4, f), 4u);
            std::fclose(f);
            EXPECT_EQ(head[3], 0xB3);
            EXPECT_EQ(tail[3], 0xB7);
        }
    std::remove(out.c_str());
    std::remove(source.c_str());
}

TEST(Tamhost, HostStopsWithFramesOutstanding)
{
    const std::string source = make_y4m(100);
    for (const char* workers : {"1", "2"})
        for (const char* after : {"0", "1", "7"}) {
            const result r = run("--video " + source + " --threads " + workers + " --stop-after " + after);
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_NE(r.output.find("tamhost: " + std::string(after) + " frames fed, stopped by the host\n"),
                      std::string::npos)
                << r.output;
        }
    std::remove(source.c_str());
}

TEST(Tamhost, AThousandStartsAndStopsLeaveNoThreadBehind)
{
#ifdef TAM_SANITIZER_BUILD
    const std::string passes = "100";
#else
    const std::string passes = "1000";
#endif
    for (const char* workers : {"1", "2"}) {
        const result r = run("--video /dev/zero --size 352x240 --frames 2 --stop-after 0 --threads " +
                             std::string(workers) + " --repeat " + passes);
        EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
        EXPECT_NE(r.output.find("tamhost: " + passes + " passes"), std::string::npos);
    }
}

TEST(Tamhost, RefusalsAndMissingFiles)
{
    const std::string source = make_y4m(3);
    result r = run("--video " + source + " --audio-out " + temp_path("audio.mp2"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("tam_encoding_init() failed: Audio encoding is not available yet"), std::string::npos)
        << r.output;
    std::remove(temp_path("audio.mp2").c_str());

    r = run("--video " + temp_path("missing.y4m"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("cannot open"), std::string::npos);

    r = run("--video /dev/zero --size 352x240");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("the source's length is unknown: give --frames"), std::string::npos) << r.output;

    r = run("--video " + source + " --rate 6");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("No time code counting for frame-rate index 6"), std::string::npos) << r.output;
    std::remove(source.c_str());
}

}  // namespace
