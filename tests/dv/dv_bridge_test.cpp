// The DV decoding bridge on DV AVI files made by ffmpeg (625-line 4:2:0, 525-line 4:1:1,
// 50 Mbit/s 4:2:2): every sample of ffmpeg's decode (luminance, and chroma on its own sites,
// in its own field's lines for 4:2:0) comes out unchanged in the YUY2 picture; frame sizes that no DV
// frame of the standard has and pictures of the wrong size are refused without a write.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/avi_parser.h"
#include "media/dv_bridge.h"
#include "tests/support/tool_output.h"

using namespace media;

namespace {

struct dv_source {
    const char* name;
    bool pal;
    const char* pix_fmt;  // what ffmpeg encodes and decodes
    uint32_t frame_bytes;
};

const dv_source sources[] = {
    {"pal420", true, "yuv420p", 144000},
    {"ntsc411", false, "yuv411p", 120000},
    {"pal422", true, "yuv422p", 288000},
};

constexpr int frames = 4;

std::string make_command(const dv_source& s)
{
    // A moving pattern with fine chroma detail, so that siting errors show.
    const std::string size = s.pal ? "720x576" : "720x480";
    const std::string rate = s.pal ? "25" : "30000/1001";
    return std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=") + size + ":rate=" + rate +
           " -frames:v " + std::to_string(frames) + " -c:v dvvideo -pix_fmt " + s.pix_fmt + " -f avi";
}

std::vector<uint8_t> ffmpeg_decode(const std::string& path, const char* pix_fmt)
{
    bool ok = false;
    auto out = test_tools::command_output(
        "ffmpeg -nostdin -v error -i '" + path + "' -f rawvideo -pix_fmt " + pix_fmt + " -", &ok);
    EXPECT_TRUE(ok);
    return out;
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

struct graph_guard {
    ~graph_guard() { dv_graph_release(); }
};

TEST(DvBridge, DecodesFfmpegsDvLikeFfmpeg)
{
    graph_guard release;
    for (const dv_source& s : sources) {
        SCOPED_TRACE(s.name);
        test_tools::made_file file(std::string("dv_") + s.name + ".avi", make_command(s));
        ASSERT_TRUE(file.made);
        avi_parser p;
        avi_parser_init(&p);
        ASSERT_EQ(avi_parser_open(&p, file.path.c_str()), 0) << p.error_text;
        const int lines = s.pal ? 576 : 480;
        EXPECT_EQ(p.video_format.header.biCompression, make_fourcc("dvsd"));
        char errbuf[256] = {};
        ASSERT_EQ(build_dv_graph(errbuf, !s.pal), 0) << errbuf;
        ASSERT_EQ(dv_graph_lines(), lines);

        const std::vector<uint8_t> planes = ffmpeg_decode(file.path, s.pix_fmt);
        const std::vector<uint8_t> packed = ffmpeg_decode(file.path, "yuyv422");
        const size_t luma = size_t{720} * lines;
        const int chroma_w = std::string(s.pix_fmt) == "yuv411p" ? 180 : 360;
        const int chroma_h = std::string(s.pix_fmt) == "yuv420p" ? lines / 2 : lines;
        const size_t picture = luma + 2 * size_t(chroma_w) * chroma_h;
        ASSERT_EQ(planes.size(), picture * frames);
        ASSERT_EQ(packed.size(), luma * 2 * frames);

        std::vector<uint8_t> stored(s.frame_bytes);
        std::vector<uint8_t> yuy2(luma * 2);
        ASSERT_EQ(p.video_seek(&p, 0), 0);
        for (uint32_t k = 0; k < frames; ++k) {
            uint32_t bytes = 0, flags = 0;
            ASSERT_EQ(p.video_read(&p, k, stored.data(), stored.size(), &bytes, &flags), 0) << p.error_text;
            ASSERT_EQ(bytes, s.frame_bytes);
            ASSERT_EQ(dv_graph_decode(stored.data(), bytes, yuy2.data(), yuy2.size(), errbuf), 0) << errbuf;
            const uint8_t* y = planes.data() + k * picture;
            const uint8_t* cb = y + luma;
            const uint8_t* cr = cb + size_t(chroma_w) * chroma_h;
            int luma_diff = 0, chroma_diff = 0;
            for (int row = 0; row < lines; ++row)
                for (int x = 0; x < 720; ++x) {
                    const uint8_t* px = &yuy2[(size_t(row) * 720 + x) * 2];
                    luma_diff += px[0] != y[size_t(row) * 720 + x];
                    if (x % (720 / chroma_w) != 0 || (x & 1))
                        continue;
                    // The chroma row of this line's field, and the site at this pixel.
                    const int r = chroma_h == lines ? row : 2 * (row / 4) + (row & 1);
                    const size_t c = size_t(r) * chroma_w + x / (720 / chroma_w);
                    chroma_diff += px[1] != cb[c] || px[3] != cr[c];
                }
            EXPECT_EQ(luma_diff, 0) << k;
            EXPECT_EQ(chroma_diff, 0) << k;
            // 4:2:2 is only packed: the same bytes as ffmpeg's own packing. (Its conversions of
            // 4:1:1 and 4:2:0 place the chroma sites between pixels and mix the two fields'
            // chroma rows, so they differ from the sites above on purpose.)
            if (chroma_h == lines && chroma_w == 360) {
                EXPECT_EQ(psnr(yuy2.data(), packed.data() + k * luma * 2, luma * 2), 99) << k;
            }
        }
        avi_parser_destroy(&p);
    }
}

TEST(DvBridge, RefusesFramesThatCannotBeThePicture)
{
    graph_guard release;
    char errbuf[256] = {};
    std::vector<uint8_t> frame(288000, 0);
    std::vector<uint8_t> yuy2(720 * 576 * 2 + 1, 0xAB);
    EXPECT_EQ(dv_graph_decode(frame.data(), 144000, yuy2.data(), yuy2.size(), errbuf), -1);
    ASSERT_EQ(build_dv_graph(errbuf, 1), 0) << errbuf;
    // 525-line graph: 120,000 and 240,000 bytes only; a destination that is too small.
    for (size_t bytes : {size_t{0}, size_t{119999}, size_t{144000}, size_t{288000}, size_t{120001}}) {
        EXPECT_EQ(dv_graph_decode(frame.data(), bytes, yuy2.data(), yuy2.size(), errbuf), -1) << bytes;
        EXPECT_NE(std::string(errbuf).find(std::to_string(bytes) + " bytes"), std::string::npos) << errbuf;
    }
    EXPECT_EQ(dv_graph_decode(frame.data(), 120000, yuy2.data(), 720 * 480 * 2 - 1, errbuf), -1);
    // A 625-line frame given to the 525-line graph, at the right size for neither: the
    // decoder's own picture size decides.
    test_tools::made_file file("dv_pal_for_ntsc.dv", "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 "
                                                      "-frames:v 1 -c:v dvvideo -pix_fmt yuv420p -f dv");
    ASSERT_TRUE(file.made);
    std::vector<uint8_t> pal;
    {
        std::FILE* f = std::fopen(file.path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        pal.resize(144000);
        ASSERT_EQ(std::fread(pal.data(), 1, pal.size(), f), pal.size());
        std::fclose(f);
    }
    ASSERT_EQ(build_dv_graph(errbuf, 0), 0);  // the 625-line standard: decodes
    EXPECT_EQ(dv_graph_decode(pal.data(), pal.size(), yuy2.data(), yuy2.size(), errbuf), 0) << errbuf;
    // Its first 120,000 bytes claim 625 lines: refused by a 525-line graph, nothing written.
    ASSERT_EQ(build_dv_graph(errbuf, 1), 0);
    std::fill(yuy2.begin(), yuy2.end(), 0xAB);
    EXPECT_EQ(dv_graph_decode(pal.data(), 120000, yuy2.data(), yuy2.size(), errbuf), -1);
    EXPECT_EQ(std::count(yuy2.begin(), yuy2.end(), 0xAB), static_cast<ptrdiff_t>(yuy2.size()));
    // After the teardown a new graph is built.
    dv_graph_release();
    EXPECT_FALSE(dv_graph_built());
    EXPECT_EQ(dv_graph_decode(pal.data(), pal.size(), yuy2.data(), yuy2.size(), errbuf), -1);
    ASSERT_EQ(build_dv_graph(errbuf, 0), 0);
    EXPECT_TRUE(dv_graph_built());
}

}  // namespace
