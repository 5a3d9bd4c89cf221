// The test host's video reader: YUV4MPEG2 layouts into packed 4:2:2, raw YUY2, and files it
// must refuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/host/host_video.h"

namespace {

std::string temp_path(const std::string& name)
{
    std::string path = TAM_BINARY_DIR;
    path += "/host_video_";
    path += std::to_string(getpid());
    path += "_";
    path += name;
    return path;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A 4 x 4 picture whose every sample tells its plane, row and column.
std::string planes(const std::string& chroma, int frames)
{
    const int cw = chroma == "444" ? 4 : 2, ch = chroma.compare(0, 3, "420") == 0 ? 2 : 4;
    std::string s;
    for (int f = 0; f < frames; ++f) {
        s += "FRAME\n";
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                s += char(16 * y + x + f);
        if (chroma == "mono")
            continue;
        for (int plane = 1; plane <= 2; ++plane)
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x)
                    s += char(64 * plane + 8 * y + x);
    }
    return s;
}

std::vector<uint8_t> read_frame(const std::string& header_tail, const std::string& chroma, int frame = 0,
                                bool field_chroma = false)
{
    const std::string path = temp_path(chroma + ".y4m");
    write_file(path, "YUV4MPEG2 W4 H4 F30000:1001 " + header_tail + "\n" + planes(chroma, 2));
    tamhost::video_file v;
    std::string why;
    EXPECT_TRUE(tamhost::video_open(path, 0, 0, 720, 576, &v, &why)) << why;
    EXPECT_EQ(v.frames, 2);
    EXPECT_EQ(v.rate_code, 4);
    v.field_chroma = field_chroma;
    std::vector<uint8_t> out(4 * 8 + 8, 0xEE);  // pitch 10: two bytes between rows stay
    EXPECT_TRUE(tamhost::video_read(v, frame, out.data(), 10, &why)) << why;
    std::remove(path.c_str());
    return out;
}

// Y Cb Y Cr of row y, pair p of the output.
std::vector<int> pair_at(const std::vector<uint8_t>& out, int y, int p)
{
    const uint8_t* q = out.data() + 10 * y + 4 * p;
    return {q[0], q[1], q[2], q[3]};
}

TEST(HostVideo, Y4mLayoutsBecomePacked422)
{
    // 4:2:2: chroma of the same row.
    auto out = read_frame("Ip C422", "422");
    EXPECT_EQ(pair_at(out, 2, 1), (std::vector<int>{0x22, 64 + 16 + 1, 0x23, 128 + 16 + 1}));
    EXPECT_EQ(out[8], 0xEE);  // nothing written past the row
    // 4:2:0 for progressive coding, whatever the file says of its fields: chroma row c on the
    // line pair 2c, 2c + 1.
    for (const char* header : {"Ip C420jpeg", "It C420mpeg2"}) {
        out = read_frame(header, "420jpeg");
        EXPECT_EQ(pair_at(out, 3, 0), (std::vector<int>{0x30, 64 + 8, 0x31, 128 + 8})) << header;
        EXPECT_EQ(pair_at(out, 1, 0)[1], 64) << header;
        EXPECT_EQ(pair_at(out, 2, 0)[1], 64 + 8) << header;
    }
    // For interlaced coding: chroma rows alternate between the fields, each on its field's
    // two lines (rows 0 and 2 of the top field, 1 and 3 of the bottom one).
    for (const char* header : {"Ip C420jpeg", "It C420mpeg2"}) {
        out = read_frame(header, "420mpeg2", 0, true);
        EXPECT_EQ(pair_at(out, 0, 0)[1], 64) << header;
        EXPECT_EQ(pair_at(out, 1, 0)[1], 64 + 8) << header;
        EXPECT_EQ(pair_at(out, 2, 0)[3], 128) << header;
        EXPECT_EQ(pair_at(out, 3, 0)[3], 128 + 8) << header;
    }
    // 4:4:4: the two chroma samples of a pair averaged, rounding up.
    out = read_frame("C444", "444");
    EXPECT_EQ(pair_at(out, 0, 1), (std::vector<int>{0x02, 64 + 3, 0x03, 128 + 3}));  // (2 + 3 + 1) / 2
    // Grey: neutral chroma. The second frame is read by its index.
    out = read_frame("Cmono", "mono", 1);
    EXPECT_EQ(pair_at(out, 1, 1), (std::vector<int>{0x13, 128, 0x14, 128}));
}

TEST(HostVideo, RawYuy2AndWholeFramesOnly)
{
    const std::string path = temp_path("raw.yuv");
    std::string bytes(2 * 4 * 4 * 2 + 5, '\x20');  // two frames and the start of a third
    bytes[32] = 'x';
    write_file(path, bytes);
    tamhost::video_file v;
    std::string why;
    ASSERT_TRUE(tamhost::video_open(path, 4, 4, 720, 576, &v, &why)) << why;
    EXPECT_EQ(v.frames, 2);
    std::vector<uint8_t> out(8 * 4);
    EXPECT_TRUE(tamhost::video_read(v, 0, out.data(), 8, &why));
    EXPECT_TRUE(tamhost::video_read(v, 1, out.data(), 8, &why));
    EXPECT_EQ(out[0], 'x');
    EXPECT_FALSE(tamhost::video_read(v, 2, out.data(), 8, &why));
    EXPECT_EQ(why, "the file ends inside frame 2");
    std::remove(path.c_str());
}

TEST(HostVideo, FilesItRefuses)
{
    struct {
        const char* name;
        std::string bytes;
        const char* why;
    } const cases[] = {
        {"not_y4m.y4m", "RIFF....\n", "not a YUV4MPEG2 file"},
        {"no_header.y4m", "", "no YUV4MPEG2 header"},
        {"too_large.y4m", "YUV4MPEG2 W736 H480\n", "picture size 736x480 is not read: the width must be even and the "
                                                   "picture at most 720x576"},
        {"odd_width.y4m", "YUV4MPEG2 W5 H4\n", "picture size 5x4 is not read: the width must be even and the picture at "
                                               "most 720x576"},
        {"bad_size.y4m", "YUV4MPEG2 W4x H4\n", "bad picture size in the header"},
        {"huge_size.y4m", "YUV4MPEG2 W99999999999 H4\n", "bad picture size in the header"},
        {"chroma.y4m", "YUV4MPEG2 W4 H4 C411\n", "chroma layout C411 is not read"},
        {"ten_bit.y4m", "YUV4MPEG2 W4 H4 C420p10\n", "chroma layout C420p10 is not read"},
        {"ten_bit_422.y4m", "YUV4MPEG2 W4 H4 C422p10\n", "chroma layout C422p10 is not read"},
        {"sixteen_bit.y4m", "YUV4MPEG2 W4 H4 Cmono16\n", "chroma layout Cmono16 is not read"},
        {"no_frame.y4m", "YUV4MPEG2 W4 H4 C422\nFRAMX\n", "frame 0 has no FRAME header"},
        {"long_line.y4m", "YUV4MPEG2 W4 H4 " + std::string(5000, 'X') + "\n", "no YUV4MPEG2 header"},
    };
    for (const auto& c : cases) {
        const std::string path = temp_path(c.name);
        write_file(path, c.bytes);
        tamhost::video_file v;
        std::string why;
        EXPECT_FALSE(tamhost::video_open(path, 0, 0, 720, 576, &v, &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
        std::remove(path.c_str());
    }
    // A frame cut short at the end is not counted.
    const std::string path = temp_path("short.y4m");
    write_file(path, "YUV4MPEG2 W4 H4 C422\n" + planes("422", 2).substr(0, 40));
    tamhost::video_file v;
    std::string why;
    ASSERT_TRUE(tamhost::video_open(path, 0, 0, 720, 576, &v, &why)) << why;
    EXPECT_EQ(v.frames, 1);
    std::remove(path.c_str());
}

TEST(HostVideo, RateCodes)
{
    EXPECT_EQ(tamhost::rate_code_of(24000, 1001), 1);
    EXPECT_EQ(tamhost::rate_code_of(48, 2), 2);
    EXPECT_EQ(tamhost::rate_code_of(25, 1), 3);
    EXPECT_EQ(tamhost::rate_code_of(60000, 1001), 7);
    EXPECT_EQ(tamhost::rate_code_of(15, 1), 0);
    EXPECT_EQ(tamhost::rate_code_of(30, 0), 0);
}

}  // namespace
