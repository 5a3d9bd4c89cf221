// The buffer verifier on streams whose buffer is known: hand-built streams whose every removal
// time is worked out below, and streams from ffmpeg's constant-rate MPEG-2 and MPEG-1 encoders,
// whole and with their headers altered.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/bit_writer.h"
#include "vbv_checker.h"

namespace {

// ---- Hand-built streams ------------------------------------------------------------------------

using bits = test_bits::bit_writer;

struct planned_picture {
    int type;
    int bytes;  // total, headers included
    int rff;
};

constexpr double rate = 4000000;  // bit/s
constexpr int buffer_idx = 20;    // 40,960 bytes

// A 29.97 Hz interlaced MPEG-2 stream; vbv_delay of picture n is delays[n].
std::vector<uint8_t> build(const std::vector<planned_picture>& pics, const std::vector<int>& delays)
{
    bits b;
    b.start(0xB3);
    b.put(720, 12), b.put(480, 12), b.put(2, 4), b.put(4, 4);
    b.put(uint32_t(rate / 400), 18), b.put(1, 1), b.put(buffer_idx, 10), b.put(0, 1), b.put(0, 1), b.put(0, 1);
    b.align();
    b.start(0xB5);
    b.put(1, 4), b.put(0x48, 8), b.put(0, 1), b.put(1, 2), b.put(0, 4), b.put(0, 12), b.put(1, 1), b.put(0, 8),
        b.put(0, 1), b.put(0, 2), b.put(0, 5);
    b.align();
    for (size_t k = 0; k < pics.size(); ++k) {
        const size_t begin = k == 0 ? 0 : b.out.size();
        b.start(0x00);
        b.put(0, 10), b.put(uint32_t(pics[k].type), 3), b.put(uint32_t(delays[k]), 16);
        if (pics[k].type >= 2)
            b.put(0xF, 4);
        if (pics[k].type == 3)
            b.put(0xF, 4);
        b.put(0, 1);
        b.align();
        b.start(0xB5);
        b.put(8, 4), b.put(0xFFFF, 16), b.put(0, 2), b.put(3, 2), b.put(1, 1), b.put(0, 5);
        b.put(uint32_t(pics[k].rff), 1), b.put(0, 3), b.put(0, 1);
        b.align();
        while (b.out.size() < begin + size_t(pics[k].bytes))
            b.out.push_back(0x55);
    }
    return b.out;
}

vbv::result check_built(const std::vector<planned_picture>& pics, const std::vector<int>& delays,
                        vbv::stream* parsed = nullptr)
{
    const std::vector<uint8_t> data = build(pics, delays);
    vbv::stream s;
    std::string error;
    EXPECT_TRUE(vbv::parse(data.data(), data.size(), &s, &error)) << error;
    if (parsed)
        *parsed = s;
    return vbv::check(s);
}

// vbv_delay of picture n when it is removed at `removal` seconds.
std::vector<int> delays_for(const std::vector<planned_picture>& pics, const std::vector<double>& removal)
{
    const std::vector<uint8_t> data = build(pics, std::vector<int>(pics.size(), 0));
    vbv::stream s;
    std::string error;
    vbv::parse(data.data(), data.size(), &s, &error);
    std::vector<int> out;
    for (size_t n = 0; n < pics.size(); ++n)
        out.push_back(int(std::lround((removal[n] - s.pictures[n].start_code_end * 8 / rate) * 90000)));
    return out;
}

constexpr double field = 1001.0 / 60000;

TEST(VbvChecker, HandBuiltStreamAndItsFaults)
{
    // Ten 16,000-byte I pictures at 4 Mbit/s (16,683 bytes per frame), first removed at 0.05 s.
    std::vector<planned_picture> pics(10, {1, 16000, 0});
    std::vector<double> removal;
    for (int n = 0; n < 10; ++n)
        removal.push_back(0.05 + 2 * n * field);
    vbv::stream s;
    const vbv::result good = check_built(pics, delays_for(pics, removal), &s);
    EXPECT_TRUE(good.ok()) << good.first_problem;
    EXPECT_EQ(s.bit_rate, rate);
    EXPECT_EQ(s.buffer_bytes, 40960);
    EXPECT_TRUE(s.mpeg2);
    EXPECT_LT(good.worst_delay_error, 0.51);

    // A picture that has not fully arrived when it is removed.
    std::vector<planned_picture> late = pics;
    late[2].bytes = 40000;
    const vbv::result under = check_built(late, delays_for(late, removal));
    EXPECT_GE(under.underflows, 1);

    // Small pictures let the buffer run over.
    std::vector<planned_picture> small(40, {1, 2000, 0});
    std::vector<double> later;
    for (int n = 0; n < 40; ++n)
        later.push_back(0.05 + 2 * n * field);
    const vbv::result over = check_built(small, delays_for(small, later));
    EXPECT_GE(over.overflows, 1);
    EXPECT_EQ(over.underflows, 0);

    // A vbv_delay that does not match the removal the first one sets.
    std::vector<int> delays = delays_for(pics, removal);
    delays[4] += 10;
    const vbv::result off = check_built(pics, delays);
    EXPECT_EQ(off.delay_mismatches, 1);
    EXPECT_NE(off.first_problem.find("picture 4"), std::string::npos) << off.first_problem;
}

TEST(VbvChecker, RemovalFollowsTheDisplayedPicture)
{
    // I0 with repeat_first_field, then P3 B1 B2: after I0 (first) its own 3 fields; after P3 the
    // I picture it follows in display, 3 fields again; after B1 its own 2.
    const std::vector<planned_picture> pics = {{1, 20000, 1}, {2, 10000, 0}, {3, 5000, 0}, {3, 5000, 0}};
    const double t0 = 0.06;
    const std::vector<double> annex = {t0, t0 + 3 * field, t0 + 6 * field, t0 + 8 * field};
    EXPECT_TRUE(check_built(pics, delays_for(pics, annex)).ok());
    // Spacing by each picture's own fields instead (3, 2, 2) is refused.
    const std::vector<double> own = {t0, t0 + 3 * field, t0 + 5 * field, t0 + 7 * field};
    EXPECT_EQ(check_built(pics, delays_for(pics, own)).delay_mismatches, 2);
}

TEST(VbvChecker, ParserRefusesWhatIsNoStream)
{
    vbv::stream s;
    std::string error;
    const uint8_t junk[] = {0, 0, 1, 0xB3, 1};
    EXPECT_FALSE(vbv::parse(junk, sizeof junk, &s, &error));
    EXPECT_FALSE(vbv::parse(junk, 2, &s, &error));
}

// ---- Streams of another encoder ----------------------------------------------------------------

std::string tmp_path(const std::string& name)
{
    const char* dir = std::getenv("TEST_TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/vbv_" + name;
}

std::vector<uint8_t> read_all(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Encodes a moving test pattern with ffmpeg at a constant rate.
std::string ffmpeg_stream(const std::string& name, const std::string& codec, const std::string& size,
                          const std::string& rate_text, const std::string& bufsize)
{
    const std::string path = tmp_path(name);
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                            ":rate=30000/1001 -t 3 -c:v " + codec + " -b:v " + rate_text + " -minrate " +
                            rate_text + " -maxrate " + rate_text + " -bufsize " + bufsize +
                            " -g 15 -bf 2 -f rawvideo " + path;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
}

vbv::result check_bytes(const std::vector<uint8_t>& data)
{
    vbv::stream s;
    std::string error;
    EXPECT_TRUE(vbv::parse(data.data(), data.size(), &s, &error)) << error;
    return vbv::check(s);
}

TEST(VbvChecker, FfmpegConstantRateStreamsPass)
{
    struct stream_case {
        const char* name;
        const char* codec;
        const char* size;
        const char* rate;
        const char* bufsize;
        double tolerance;  // ffmpeg's MPEG-1 vbv_delay strays a few ticks (a few bytes)
    };
    const stream_case cases[] = {{"m2v_4M.m2v", "mpeg2video", "720x480", "4M", "1835008", 2.0},
                                 {"m2v_8M.m2v", "mpeg2video", "720x480", "8M", "1835008", 2.0},
                                 {"m1v.m1v", "mpeg1video", "352x240", "1150k", "327680", 8.0}};
    for (const stream_case& c : cases) {
        const std::string path = ffmpeg_stream(c.name, c.codec, c.size, c.rate, c.bufsize);
        vbv::result r;
        vbv::stream s;
        std::string error;
        ASSERT_TRUE(vbv::check_file(path, &r, &s, &error, c.tolerance)) << error;
        EXPECT_TRUE(r.constant_rate) << c.name;
        EXPECT_TRUE(r.ok()) << c.name << ": " << r.first_problem;
        EXPECT_EQ(s.pictures.size(), 90u) << c.name;
        EXPECT_GT(r.max_fullness, s.buffer_bytes / 4) << c.name;
        std::remove(path.c_str());
    }
}

TEST(VbvChecker, AlteredFfmpegStreamsFail)
{
    const std::string path = ffmpeg_stream("m2v_6M.m2v", "mpeg2video", "720x480", "6M", "1835008");
    const std::vector<uint8_t> original = read_all(path);
    std::remove(path.c_str());
    ASSERT_TRUE(check_bytes(original).ok());

    // Every sequence header announcing half the rate: pictures arrive too late and their
    // vbv_delay no longer fits.
    std::vector<uint8_t> slow = original;
    std::vector<uint8_t> small = original;
    for (size_t i = 0; i + 11 < original.size(); ++i) {
        if (original[i] == 0 && original[i + 1] == 0 && original[i + 2] == 1 && original[i + 3] == 0xB3) {
            uint32_t v = uint32_t(original[i + 8]) << 10 | uint32_t(original[i + 9]) << 2 | original[i + 10] >> 6;
            v /= 2;
            slow[i + 8] = uint8_t(v >> 10);
            slow[i + 9] = uint8_t(v >> 2);
            slow[i + 10] = uint8_t((original[i + 10] & 0x3F) | (v & 3) << 6);
            // vbv_buffer_size_value 10 (20 KB) in place of 112.
            const uint32_t word = uint32_t(original[i + 10]) << 16 | uint32_t(original[i + 11]) << 8 | original[i + 12];
            const uint32_t patched = (word & ~(0x3FFu << 11)) | (10u << 11);
            small[i + 10] = uint8_t(patched >> 16);
            small[i + 11] = uint8_t(patched >> 8);
            small[i + 12] = uint8_t(patched);
        }
    }
    const vbv::result slowed = check_bytes(slow);
    EXPECT_GT(slowed.underflows + slowed.delay_mismatches, 0);
    const vbv::result squeezed = check_bytes(small);
    EXPECT_GT(squeezed.overflows, 0);
}

}  // namespace
