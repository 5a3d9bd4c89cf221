// Multiplexed streams from the test host: MPEG-2 program streams (one and two workers, constant
// bit rate and constant quantiser), MPEG-1 system streams, Video CD and Super Video CD streams,
// each through the pack checker, ffmpeg's playback and demultiplexer, the elementary-stream pass
// of the same settings and, for the CD kinds, vcdimager; a Super Video CD stream's scan
// information against a recomputation from its sector addresses. Every pass codes a WAVE
// file's audio beside the video; the program and system streams carry the very audio stream
// that the elementary-stream pass writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "consumers.h"
#include "pack_checker.h"
#include "scan_oracle.h"
#include "tests/audio/layer2_file.h"
#include "tests/coder/decoders.h"
#include "tests/coder/program_scratch.h"

namespace {

namespace fs = std::filesystem;

const ct::program_scratch scratch("mux_host");

// Four seconds of two tones at `rate` Hz (44.1 kHz for the CD kinds, 48 kHz for DVD), made
// once per rate.
std::string wave(int rate = 44100)
{
    static std::map<int, std::string> made;
    if (made.count(rate))
        return made[rate];
    const std::string p = (scratch() / ("tones" + std::to_string(rate) + ".wav")).string();
    std::string errors;
    EXPECT_EQ(consumers::run_in(scratch(),
                                "ffmpeg -nostdin -v error -y -f lavfi -i "
                                "aevalsrc='0.3*sin(440*2*PI*t)|0.3*sin(660*2*PI*t)':s=" +
                                    std::to_string(rate) + ":d=4 -c:a pcm_s16le " + p,
                                errors),
              0)
        << errors;
    return made[rate] = p;
}

// The audio of a multiplexed stream: whole Layer II frames, `frames` of them at least.
std::vector<uint8_t> demuxed_audio(const std::vector<uint8_t>& stream, size_t frames)
{
    const std::vector<uint8_t> audio = pack::demux(stream.data(), stream.size(), 0xC0);
    std::vector<tamtest::layer2_header> headers;
    std::string why;
    EXPECT_TRUE(tamtest::layer2_split(audio, &headers, &why)) << why;
    EXPECT_GE(headers.size(), frames);
    return audio;
}

// A YUV4MPEG2 file of ffmpeg's moving test pattern, made once per size and rate.
std::string source(const std::string& size, const std::string& rate, int frames)
{
    static std::map<std::string, std::string> made;
    const std::string key = size + "_" + std::to_string(frames) + (rate == "25" ? "_25" : "_2997");
    if (made.count(key))
        return made[key];
    const std::string path = (scratch() / (key + ".y4m")).string();
    std::string errors;
    EXPECT_EQ(consumers::run_in(scratch(),
                                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=" + rate +
                                    " -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p " + path,
                                errors),
              0)
        << errors;
    return made[key] = path;
}

// Runs tamhost into `out` (in the scratch folder): its exit status, with what it said.
int tamhost(const std::string& args, const std::string& out, std::string& said)
{
    std::string command = TAM_BINARY_DIR;
    command += "/tests/host/tamhost --out ";
    command += out + " " + args + " >/dev/null";
    return consumers::run_in(scratch(), command, said);
}

struct pass_result {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> video;  // the elementary-stream pass of the same settings
    std::vector<uint8_t> audio;  // and its audio stream
};

// A multiplexed pass and the elementary-stream pass of the same settings, both with the audio
// of wave(rate).
pass_result multiplexed(const std::string& name, const std::string& args, const std::string& kind, int rate = 44100)
{
    pass_result r;
    std::string said;
    EXPECT_EQ(tamhost(args + " --audio " + wave(rate) + " --mux " + kind, name + ".mpg", said), 0) << said;
    EXPECT_EQ(said, "");
    EXPECT_EQ(tamhost(args + " --audio " + wave(rate) + " --audio-out " + name + ".mp2", name + ".es", said), 0)
        << said;
    r.stream = ct::read_bytes(scratch() / (name + ".mpg"));
    r.video = ct::read_bytes(scratch() / (name + ".es"));
    r.audio = ct::read_bytes(scratch() / (name + ".mp2"));
    return r;
}

// The sequence header's vbv_buffer_size and constrained_parameters_flag.
void sequence_buffer(const std::vector<uint8_t>& video, int* vbv, int* constrained)
{
    ASSERT_GE(video.size(), 12u);
    ASSERT_EQ(video[3], 0xB3);
    const uint64_t v = uint64_t(video[4]) << 56 | uint64_t(video[5]) << 48 | uint64_t(video[6]) << 40 |
                       uint64_t(video[7]) << 32 | uint64_t(video[8]) << 24 | uint64_t(video[9]) << 16 |
                       uint64_t(video[10]) << 8 | video[11];
    *vbv = int(v >> 3 & 0x3FF);
    *constrained = int(v >> 2 & 1);
}

// The time offset of a multiplex's stamps: the multiplexer's own delay `own`, or, where the
// video's constant-rate buffer model holds its first picture longer (90% of the VBV its sequence
// header names at the rate, at most 58,981.5 ticks), that hold counted from the first video
// byte's arrival (`first_byte`, 90 kHz) and the bytes the multiplex may fall behind the video
// rate: two packets' payload, 4 KB of sound and a payload for each packet cut short before an
// I picture (`extra`).
double stamps_offset(double own, const std::vector<uint8_t>& video, double rate, double first_byte, int payload,
                     int extra = 0)
{
    int vbv = 0, constrained = 0;
    sequence_buffer(video, &vbv, &constrained);
    const double hold = std::rint(std::min(0.9 * vbv * 2048 * 8 * 90000 / rate, 58981.5));
    const double behind = (2.0 + extra) * payload + 4096;
    return std::max(own, std::ceil(first_byte + hold + behind * 8 * 90000 / rate));
}

// The first picture's PTS as ffprobe gives the start: the time offset of an MPEG-1 system or
// MPEG-2 program stream of 2,048-byte packets at `rate` bit/s, and a picture. The multiplexer's
// own delay is 90% of the time its video buffer takes to arrive.
double start_of(const pack::report& rep, double frames_per_second, const std::vector<uint8_t>& video, double rate)
{
    const int pack_header = rep.mpeg2 ? 14 : 12, packet_header = rep.mpeg2 ? 22 : 20;
    const double per_packet = 2048 - pack_header - packet_header;
    const double buffer = rep.stream(0xE0)->buffer_size;
    const double ticks = 1800.0 / rep.mux_rate;
    const double own = std::trunc(0.9 * std::trunc(buffer / per_packet * ticks * 2048));
    const double offset =
        stamps_offset(own, video, rate, (2048 + pack_header + packet_header) * ticks, 2048 - packet_header);
    return (offset + std::floor(90000 / frames_per_second)) / 90000;
}

TEST(MultiplexedPasses, ProgramStreams)
{
    struct pass_case {
        const char* name;
        const char* args;
        bool pal;  // 720 x 576 at 25 Hz, else 720 x 480 at 29.97 Hz
    };
    const pass_case cases[] = {
        {"ps_cbr_2", "--bitrate 6000 --threads 2", false},
        {"ps_cbr_1", "--bitrate 6000 --threads 1", false},
        {"ps_quant", "--quant 4", false},
        {"ps_576", "--bitrate 6000", true},
    };
    std::vector<uint8_t> two_workers;
    for (const pass_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = c.pal ? source("720x576", "25", 45) : source("720x480", "30000/1001", 45);
        const pass_result r = multiplexed(c.name, "--video " + src + " " + c.args, "ps", 48000);
        const pack::report rep = pack::check(r.stream.data(), r.stream.size());
        EXPECT_TRUE(rep.ok()) << rep.summary();
        EXPECT_TRUE(rep.mpeg2);
        EXPECT_EQ(rep.pack_bytes, 2048);
        EXPECT_TRUE(pack::demux(r.stream.data(), r.stream.size(), 0xE0) == r.video);
        EXPECT_TRUE(pack::demux(r.stream.data(), r.stream.size(), 0xC0) == r.audio);
        consumers::expect_ffmpeg_agrees(scratch(), std::string(c.name) + ".mpg", r.video, r.audio,
                                        start_of(rep, c.pal ? 25.0 : 30000.0 / 1001, r.video, 6000000));
        // A DVD title, with navigation packs put in (the stream carries none).
        EXPECT_EQ(consumers::dvdauthor(scratch(), std::string(c.name) + ".mpg", c.pal), "");
        if (two_workers.empty()) {
            two_workers = r.stream;
        } else if (std::string(c.name) == "ps_cbr_1") {
            EXPECT_TRUE(r.stream == two_workers) << "one worker and two give other streams";
        }
    }
}

TEST(MultiplexedPasses, SystemStream)
{
    const std::string src = source("352x240", "30000/1001", 45);
    const pass_result r = multiplexed("system", "--video " + src + " --mpeg1 --bitrate 1150", "mpeg1");
    const pack::report rep = pack::check(r.stream.data(), r.stream.size());
    EXPECT_TRUE(rep.ok()) << rep.summary();
    EXPECT_FALSE(rep.mpeg2);
    EXPECT_TRUE(pack::demux(r.stream.data(), r.stream.size(), 0xE0) == r.video);
    EXPECT_TRUE(pack::demux(r.stream.data(), r.stream.size(), 0xC0) == r.audio);
    consumers::expect_ffmpeg_agrees(scratch(), "system.mpg", r.video, r.audio,
                                    start_of(rep, 30000.0 / 1001, r.video, 1150000));
}

TEST(MultiplexedPasses, VideoCd)
{
    for (const bool pal : {false, true}) {
        const std::string name = pal ? "vcd288" : "vcd240";
        SCOPED_TRACE(name);
        const std::string src = source(pal ? "352x288" : "352x240", pal ? "25" : "30000/1001", 45);
        const pass_result r = multiplexed(name, "--video " + src + " --mpeg1 --bitrate 1150", "vcd");
        pack::options opt;
        opt.kind = pack::layout::vcd;
        const pack::report rep = pack::check(r.stream.data(), r.stream.size(), opt);
        EXPECT_TRUE(rep.ok()) << rep.summary();
        const std::vector<uint8_t> video = pack::demux(r.stream.data(), r.stream.size(), 0xE0);
        // The Video CD pass's video is the elementary stream of the same settings but for its
        // buffer size, which the Video CD rules set: 20 x 2 KB with constrained parameters.
        int vbv = 0, constrained = 0;
        sequence_buffer(video, &vbv, &constrained);
        EXPECT_EQ(vbv, 20);
        EXPECT_EQ(constrained, 1);
        // The Video CD rules set the audio too (stereo, 224 kbit/s, no CRC): 1.5 s of it.
        const std::vector<uint8_t> audio = demuxed_audio(r.stream, 57);
        // The own delay is 62,400 ticks; the first video byte is byte 30 of the third pack, whose
        // SCR is 38,400.
        const double offset = stamps_offset(62400, video, 1150000, 38400 + (30 - 8) * 1800.0 / 3528, 2294);
        consumers::expect_ffmpeg_agrees(scratch(), name + ".mpg", video, audio,
                                        (offset + std::floor(90000 / (pal ? 25.0 : 30000.0 / 1001))) / 90000);
        EXPECT_EQ(consumers::vcdimager(scratch(), "vcd2", name + ".mpg"), "");
    }
}

TEST(MultiplexedPasses, SuperVideoCd)
{
    for (const bool pal : {false, true}) {
        const std::string name = pal ? "svcd576" : "svcd480";
        SCOPED_TRACE(name);
        const std::string src = source(pal ? "480x576" : "480x480", pal ? "25" : "30000/1001", 60);
        std::string said;
        // The second phase runs on the closed stream: the test host patches it.
        EXPECT_EQ(tamhost("--video " + src + " --bitrate 2000 --audio " + wave() + " --mux svcd", name + ".mpg", said), 0)
            << said;
        EXPECT_EQ(said, "");
        const std::vector<uint8_t> s = ct::read_bytes(scratch() / (name + ".mpg"));
        pack::options opt;
        opt.kind = pack::layout::svcd;
        const pack::report rep = pack::check(s.data(), s.size(), opt);
        EXPECT_TRUE(rep.ok()) << rep.summary();
        // Every I picture opens a pack at byte 36 with its sequence header, and the patch filled
        // its scan information as the sector addresses give it.
        const std::vector<scan_oracle::entry> entries = scan_oracle::entries(s);
        int i_pictures = 0;
        for (const pack::unit& u : rep.stream(0xE0)->units)
            i_pictures += u.type == 1;
        EXPECT_EQ(int(entries.size()), i_pictures);
        EXPECT_GE(entries.size(), 4u);
        EXPECT_TRUE(scan_oracle::patched(s) == s);
        EXPECT_NE(s[entries.front().field + 3], 0xFF);
        const std::vector<uint8_t> video = pack::demux(s.data(), s.size(), 0xE0);
        const double ticks = 1800.0 / rep.mux_rate;
        // The first video byte is byte 36 of the second pack, whose SCR is the time of its byte 0.
        const double offset =
            stamps_offset(std::trunc(0.9 * std::trunc(235520 * ticks * 2324 / 2288)) + std::trunc(-12 * ticks), video,
                          2000000, (2324 + 36 - 8) * ticks, 2288, 1);
        const std::vector<uint8_t> audio = demuxed_audio(s, pal ? 91 : 76);
        consumers::expect_ffmpeg_agrees(scratch(), name + ".mpg", video, audio,
                                        (offset + std::floor(90000 / (pal ? 25.0 : 30000.0 / 1001))) / 90000);
        EXPECT_EQ(consumers::vcdimager(scratch(), "svcd", name + ".mpg"), "");
    }
}

}  // namespace
