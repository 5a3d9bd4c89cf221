// The test host end to end: passes over a YUV4MPEG2 source with one and two workers, the
// host's stop with frames outstanding, a thousand engine starts and stops, and refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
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

// A 16-bit WAVE file of a quiet ramp at 48 kHz with `channels` channels, `seconds` long.
std::string make_wave(int channels, double seconds)
{
    const std::string path = temp_path("audio" + std::to_string(channels) + ".wav");
    const uint32_t frames = uint32_t(48000 * seconds);
    const uint32_t data = frames * 2 * uint32_t(channels);
    auto put32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s += char(v >> (8 * i) & 0xFF);
    };
    auto put16 = [](std::string& s, uint32_t v) {
        s += char(v & 0xFF);
        s += char(v >> 8 & 0xFF);
    };
    std::string b = "RIFF";
    put32(b, 36 + data);
    b += "WAVEfmt ";
    put32(b, 16);
    put16(b, 1);
    put16(b, uint32_t(channels));
    put32(b, 48000);
    put32(b, 48000 * 2 * uint32_t(channels));
    put16(b, 2 * uint32_t(channels));
    put16(b, 16);
    b += "data";
    put32(b, data);
    for (uint32_t i = 0; i < frames * uint32_t(channels); ++i)
        put16(b, uint32_t(int16_t((i % 200) * 40 - 4000)) & 0xFFFF);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return path;
}

TEST(Tamhost, HelpListsTheOptions)
{
    const result r = run("--help");
    EXPECT_EQ(r.status, 0);
    for (const char* option : {"--video", "--size", "--rate", "--audio ", "--out", "--audio-out", "--audio-mode", "--audio-bitrate", "--frames",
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

// Bytes of a file.
std::string file_bytes(const std::string& path)
{
    std::string b;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return b;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        b.append(chunk, n);
    std::fclose(f);
    return b;
}

// With audio: the host stops before the first picture, after one and in mid-pass, with one and
// two workers, and the next pass codes its audio again. The audio covers every picture coded
// (1,601.6 samples each at 48 kHz and 29.97) in whole frames, and is empty when none was.
TEST(Tamhost, HostStopsPassesWithAudio)
{
    const std::string source = make_y4m(100);
    const std::string wav = make_wave(2, 4.0);
    const std::string video = temp_path("video.m2v"), audio = temp_path("audio.mp2");
    for (const char* workers : {"1", "2"})
        for (const char* after : {"0", "1", "90"}) {
            const result r = run("--video " + source + " --out " + video + " --audio " + wav + " --audio-out " +
                                 audio + " --threads " + workers + " --stop-after " + after + " --repeat 2");
            const std::string what = std::string(workers) + " workers, stop after " + after;
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_NE(r.output.find("tamhost: " + std::string(after) + " frames fed, stopped by the host\n"),
                      std::string::npos)
                << r.output;
            const std::string v = file_bytes(video), a = file_bytes(audio);
            int64_t pictures = 0;
            for (size_t at = v.find(std::string("\0\0\1\0", 4)); at != std::string::npos;
                 at = v.find(std::string("\0\0\1\0", 4), at + 4))
                ++pictures;
            EXPECT_EQ(a.size() % 672, 0u) << what;
            if (pictures == 0)
                EXPECT_EQ(a.size(), 0u) << what;
            else
                EXPECT_GE(int64_t(a.size() / 672) * 1152, pictures * 16016 / 10) << what;
        }
    std::remove(video.c_str());
    std::remove(audio.c_str());
    std::remove(wav.c_str());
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
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("tamhost: --audio-out needs an --audio source"), std::string::npos) << r.output;

    // Layer II refuses one channel above 192 kbit/s at the pass's first picture.
    const std::string wav = make_wave(1, 0.5);
    r = run("--video " + source + " --audio " + wav + " --audio-out " + temp_path("audio.mp2") +
            " --audio-bitrate 224");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("tam encoding failed: MPEG/AUDIO: bitrate 224 kbps is not allowed phase 1/layer 2"),
              std::string::npos)
        << r.output;
    std::remove(temp_path("audio.mp2").c_str());
    std::remove(wav.c_str());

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
