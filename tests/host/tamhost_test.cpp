// The test host end to end: passes over a YUV4MPEG2 source with one and two workers, the
// host's stop with frames outstanding, a thousand engine starts and stops, and refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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
                               "--verbose", "--probe", "--help", "--mode", "--two-pass", "--vaf",
                               "--min-bitrate", "--max-bitrate", "--quality"})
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

    // Samples of more than 8 bits (ffmpeg's 10-bit 4:2:0) are refused, not read as 8-bit ones.
    const std::string deep = temp_path("ten_bit.y4m");
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=30000/1001 -frames:v 2 "
                           "-pix_fmt yuv420p10le -strict -1 -f yuv4mpegpipe " + deep).c_str()),
              0);
    const std::string out = temp_path("ten_bit.m2v");
    r = run("--video " + deep + " --out " + out);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("chroma layout C420p10 is not read"), std::string::npos) << r.output;
    EXPECT_FALSE(std::ifstream(out).good());
    std::remove(deep.c_str());
    std::remove(out.c_str());
}

// No output may be a file the run reads or another output, under any of its names: the run
// is refused before a file is opened (an --out naming the source left it at 0 bytes).
TEST(Tamhost, AnOutputThatNamesAnotherFileOfTheRunIsRefused)
{
    const std::string source = make_y4m(3);
    const std::string wav = make_wave(2, 0.2);
    const std::string link = temp_path("link.y4m");
    ASSERT_EQ(::symlink(source.c_str(), link.c_str()), 0);
    std::ifstream in(source, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string dir = source.substr(0, source.rfind('/'));
    const std::string dotted = dir + "/./" + source.substr(source.rfind('/') + 1);
    const std::string m2v = temp_path("run.m2v");
    const struct {
        std::string args;
        std::string said;
    } cases[] = {
        {"--out " + source, "--out " + source + " is the --video file"},
        {"--out " + dotted, "--out " + dotted + " is the --video file"},
        {"--out " + link, "--out " + link + " is the --video file"},
        {"--out " + m2v + " --two-pass cbr --vaf " + source, "--vaf " + source + " is the --video file"},
        {"--audio " + wav + " --out " + m2v + " --audio-out " + wav, "--audio-out " + wav + " is the --audio file"},
        {"--audio " + wav + " --out " + m2v + " --audio-out " + m2v, "--out " + m2v + " is the --audio-out file"},
    };
    for (const auto& c : cases) {
        const result r = run("--video " + source + " " + c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find("tamhost: " + c.said + ": it is not written over"), std::string::npos)
            << c.args << "\n" << r.output;
        std::ifstream again(source, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before)
            << c.args;
        EXPECT_FALSE(std::ifstream(m2v).good()) << c.args;
    }
    std::remove(link.c_str());
    std::remove(wav.c_str());
    std::remove(source.c_str());
}

// A Y4M source of `frames` frames of W x H at rate `rate` with a moving ramp, so that the coded
// pictures differ.
std::string make_moving_y4m(const std::string& name, int width, int height, const char* rate, int frames)
{
    const std::string path = temp_path(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "YUV4MPEG2 W%d H%d F%s It A1:1 C420mpeg2\n", width, height, rate);
    std::string samples(size_t(width) * height * 3 / 2, '\x80');
    for (int i = 0; i < frames; ++i) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                samples[size_t(y) * width + x] = char(16 + (x * 3 + y * 5 + i * 7) % 200);
        std::fputs("FRAME\n", f);
        std::fwrite(samples.data(), 1, samples.size(), f);
    }
    std::fclose(f);
    return path;
}

// What the front ends refuse the test host refuses too, instead of coding it wrongly; a source
// cut inside a frame is said; MPEG-1 streams carry the pel aspect the front ends choose.
TEST(Tamhost, RefusesWhatTheFrontEndsRefuse)
{
    const std::string fifteen = make_moving_y4m("fifteen.y4m", 64, 48, "15:1", 3);
    result r = run("--video " + fifteen);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("the frame rate 15:1 has no frame-rate code: give --rate"), std::string::npos) << r.output;
    std::remove(fifteen.c_str());

    const std::string source = make_moving_y4m("source.y4m", 64, 48, "30000:1001", 3);
    r = run("--video " + source + " --quant 5 --bitrate 4000");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("--quant codes without rate control"), std::string::npos) << r.output;
    r = run("--video " + source + " --two-pass vbr");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("a final pass needs the analysis pass's --vaf file"), std::string::npos) << r.output;
    r = run("--video " + source + " --bitrate 20000");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("above the 15 Mbit/s that MPEG-2 Main Profile at Main Level allows"), std::string::npos)
        << r.output;

    // 100 bytes of a fourth frame.
    std::FILE* f = std::fopen(source.c_str(), "ab");
    std::fputs("FRAME\n", f);
    std::fwrite(std::string(94, '\x10').data(), 1, 94, f);
    std::fclose(f);
    const std::string out = temp_path("cut.m2v");
    r = run("--video " + source + " --out " + out);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("ends inside frame 3: its last 100 bytes are no whole frame"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("tamhost: 3 frames fed"), std::string::npos) << r.output;

    // MPEG-1 at 29.97 frames a second: pel aspect ratio 12, in the top four bits of the
    // sequence header's eighth byte.
    r = run("--video " + source + " --out " + out + " --mpeg1");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string stream = file_bytes(out);
    ASSERT_GT(stream.size(), 8u);
    EXPECT_EQ(uint8_t(stream[7]) >> 4, 12);
    std::remove(out.c_str());
    std::remove(source.c_str());
}

// A final pass over an information file whose picture types were edited stops at the first
// picture whose type differs, with the index, the time code and both types.
TEST(Tamhost, EditedInformationFileGivesPictureTypeMismatch)
{
    const std::string source = make_moving_y4m("edited.y4m", 64, 48, "30000:1001", 40);
    const std::string vaf = temp_path("edited.vaf"), out = temp_path("edited.m2v");
    result r = run("--video " + source + " --mode cbr --vaf " + vaf);
    ASSERT_EQ(r.status, 0) << r.output;
    // Record 2 (coded index 2, the B picture of frame 1) becomes an I picture: the final pass
    // then codes frame 1 as an anchor in place of the P picture the file has at index 1.
    std::string file = file_bytes(vaf);
    ASSERT_EQ(file.size(), 65536u + 40u * 256u);
    ASSERT_EQ(file[65536 + 2 * 256 + 0x1D], 3);
    file[65536 + 2 * 256 + 0x1D] = 1;
    std::FILE* f = std::fopen(vaf.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    for (const char* mode : {"mpc", "vbr"}) {
        r = run("--video " + source + " --out " + out + " --mode " + mode + " --vaf " + vaf);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("tam encoding failed: Picture type mismatch    1 01:00:00:02 P->I"), std::string::npos)
            << mode << ": " << r.output;
    }
    std::remove(out.c_str());
    std::remove(vaf.c_str());
    std::remove(source.c_str());
}

// Mode OPV as the plug-in runs it for an export without video: 32 x 32 pictures, minimum rate
// 0, quality 200, with the audio off and on.
TEST(Tamhost, QualityScaleModeOnTinyPictures)
{
    const std::string source = make_moving_y4m("tiny.y4m", 32, 32, "30000:1001", 60);
    const std::string wav = make_wave(2, 2.5);
    const std::string out = temp_path("tiny.m2v"), audio = temp_path("tiny.mp2");
    const std::string opv = " --mode opv --min-bitrate 0 --quality 200";
    for (const bool with_audio : {false, true}) {
        const result r = run("--video " + source + " --out " + out + opv +
                             (with_audio ? " --audio " + wav + " --audio-out " + audio : std::string()));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("tamhost: 60 frames fed"), std::string::npos) << r.output;
        const std::string v = file_bytes(out);
        int pictures = 0;
        for (size_t at = v.find(std::string("\0\0\1\0", 4)); at != std::string::npos;
             at = v.find(std::string("\0\0\1\0", 4), at + 4))
            ++pictures;
        EXPECT_EQ(pictures, 60);
        if (with_audio) {
            // Layer II frames cover every picture: 60 x 1,601.6 samples at 48 kHz.
            const std::string a = file_bytes(audio);
            EXPECT_EQ(a.size() % 672, 0u);
            EXPECT_GE(int64_t(a.size() / 672) * 1152, 60 * 16016 / 10);
        }
    }
    std::remove(out.c_str());
    std::remove(audio.c_str());
    std::remove(wav.c_str());
    std::remove(source.c_str());
}

}  // namespace
