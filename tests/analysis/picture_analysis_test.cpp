// Picture analysis: line pre-processing with the macroblock measures, the quantiser
// multipliers and the display time code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/analysis.h"
#include "engine/kernels/quant_tables.h"

namespace {

using tam::analysis_geometry;
using tam::analysis_settings;
using tam::mb_info;
using tam::mb_stat;

const tam::kernel_set* const both_sets[] = {&tam::kernel_set_scalar(), &tam::kernel_set_sse2()};

// ---- display time code

uint32_t tc(int h, int m, int s, int f)
{
    return uint32_t(h) << 24 | uint32_t(m) << 16 | uint32_t(s) << 8 | uint32_t(f);
}

TEST(DisplayTimecode, StepsFramesByFieldsWithDropFrameAt2997)
{
    struct row {
        int rate_code;
        bool drop;
        uint32_t before;
        uint32_t after;
    };
    const row rows[] = {
        {4, true, tc(0, 0, 59, 29), tc(0, 1, 0, 2)},   // frames 0 and 1 skipped
        {4, true, tc(0, 9, 59, 29), tc(0, 10, 0, 0)},  // not at minutes divisible by ten
        {4, false, tc(0, 0, 59, 29), tc(0, 1, 0, 0)},
        {7, true, tc(0, 0, 59, 59), tc(0, 1, 0, 0)},   // 59.94 counts 60 frames, no skip
        {1, false, tc(0, 0, 0, 23), tc(0, 0, 1, 0)},
        {3, false, tc(23, 59, 59, 24), tc(0, 0, 0, 0)},
        {6, false, tc(1, 2, 3, 48), tc(1, 2, 3, 49)},
    };
    for (const row& r : rows) {
        uint32_t t = r.before;
        int carry = 0;
        tam::display_timecode_step(t, carry, 2, r.rate_code, r.drop);
        EXPECT_EQ(t, r.after) << std::hex << r.before;
        EXPECT_EQ(carry, 0);
    }
}

TEST(DisplayTimecode, RepeatedFieldsAdvanceFiveFramesEveryFourPictures)
{
    uint32_t t = tc(1, 0, 0, 0);
    int carry = 0;
    for (int picture = 0; picture < 8; ++picture)
        tam::display_timecode_step(t, carry, picture % 2 ? 3 : 2, 5, false);
    EXPECT_EQ(t, tc(1, 0, 0, 10));
    EXPECT_EQ(carry, 0);
    tam::display_timecode_step(t, carry, 3, 5, false);
    EXPECT_EQ(t, tc(1, 0, 0, 11));
    EXPECT_EQ(carry, 1);
}

// ---- quantiser multipliers

TEST(QuantiserMultipliers, FollowLuminanceAndActivity)
{
    // Black macroblocks: ln 4098 whatever the strength, and their mean.
    std::vector<mb_stat> black(1350, mb_stat{4096, 0, 0});
    const tam::analysis_totals t = tam::quantiser_multipliers(black.data(), 1350, 25, 1.0f / 1350);
    EXPECT_FLOAT_EQ(black[17].multiplier, float(std::log(4098.0)));
    EXPECT_NEAR(t.mean_mult, std::log(4098.0), 1e-4);
    EXPECT_EQ(t.luma_checksum, 4096u * 1350);
    EXPECT_EQ(t.luma_sum_f, 4096.0f * 1350);
    EXPECT_EQ(t.activity_sum, 0);

    // Strength 200 (e = 1) gives Lm + activity, strength 1 (e = 0.005) nearly Lm.
    std::vector<mb_stat> busy = {{65280, 4080, 0}, {0, 100, 0}, {30000, 1, 0}};
    tam::quantiser_multipliers(busy.data(), 3, 200, 1.0f / 3);
    for (const mb_stat& s : busy)
        EXPECT_NEAR(s.multiplier, std::log(s.luma_sum + 2.0) + s.activity, 1e-3);
    const tam::analysis_totals low = tam::quantiser_multipliers(busy.data(), 3, 1, 1.0f / 3);
    for (const mb_stat& s : busy)  // at most (1 + 4080 / ln 65282)^0.005, 3 % above Lm
        EXPECT_NEAR(s.multiplier / std::log(s.luma_sum + 2.0), 1.0, 0.03);
    EXPECT_EQ(low.activity_sum, 4181);
    EXPECT_EQ(low.luma_checksum, 95280u);
}

// ---- pixel stage

// A packed 4:2:2 picture of `width` x `height` with the lines the analysis may touch around
// it: two above and, below, the macroblock rows' extension and two more.
struct frame {
    int width, height, mb_rows, pitch;
    std::vector<uint8_t> bytes;
    frame(int w, int h, int rows) : width(w), height(h), mb_rows(rows), pitch(2 * w)
    {
        bytes.assign(size_t(pitch) * (16 * rows + 8), 0x5a);
    }
    uint8_t* line(int y) { return bytes.data() + size_t(y + 4) * pitch; }
};

struct job {
    analysis_geometry geometry;
    analysis_settings settings;
    std::vector<mb_info> info;
    std::vector<mb_stat> stat;
    std::vector<uint8_t> coarse;
    std::vector<uint8_t> edge;
    const uint8_t* below = nullptr;  // the row below the picture, as the analysis keeps it
    job(int width, int height, int mb_rows, const analysis_settings& s)
        : geometry{2 * width, 2 * width, height, width / 16, mb_rows},
          settings(s),
          info(size_t(width / 16) * mb_rows + tam::mb_info_spare),
          stat(size_t(width / 16) * mb_rows),
          coarse(57344, 0),
          edge(tam::analysis_edge_bytes(2 * width))
    {
        tam::mb_info_build(info.data(), width / 16, mb_rows, 2 * width, 0, 0);
    }
    void run(const tam::kernel_set& ks, uint8_t* first, uint8_t* second, bool progressive = false)
    {
        below = tam::analyse_packed_picture(ks.analysis, geometry, settings, progressive, first, second, info.data(),
                                            stat.data(), coarse.data(), edge.data());
    }
};

const int16_t half_band[15] = {-3, 0, 52, 0, -257, 0, 1232, 2048, 1232, 0, -257, 0, 52, 0, -3};

struct tables {
    int16_t prefilter[tam::prefilter_table_words];
    tables() { tam::prefilter_table_from_taps(prefilter, half_band); }
};
const tables shared_tables;

uint32_t fill_pattern(int y, int c)
{
    return uint32_t(y) | uint32_t(c) << 8 | uint32_t(y) << 16 | uint32_t(c) << 24;
}

TEST(PictureAnalysis, BlankingBandsOnLinePairs)
{
    for (const auto* ks : both_sets) {
        frame f(64, 480, 30);
        for (int y = 0; y < 480; ++y)
            std::memset(f.line(y), 99, size_t(f.pitch));
        const analysis_settings blank{0, nullptr, fill_pattern(16, 128), 30, 450, 0, 0};
        job j(64, 480, 30, blank);
        j.run(*ks, f.line(0), f.line(1));
        for (int y = 0; y < 480; ++y) {
            const bool blanked = y <= 31 || y >= 450;
            ASSERT_EQ(f.line(y)[0], blanked ? 16 : 99) << ks->name << " line " << y;
            ASSERT_EQ(f.line(y)[1], blanked ? 128 : 99) << ks->name << " line " << y;
        }
        // Luma 0 and chroma 0 make the pattern 0: no blanking.
        const analysis_settings none{0, nullptr, 0, 30, 450, 0, 0};
        job k(64, 480, 30, none);
        k.run(*ks, f.line(0), f.line(1));
        EXPECT_EQ(f.line(100)[0], 99);
    }
}

// The same result as pre-processing every line first and measuring the rows afterwards,
// top to bottom, each noise filter seeing the rows above it already filtered and, outside the
// picture, the first line of each field above it and the last line below it. The lines
// outside the picture stay as they were.
TEST(PictureAnalysis, InterleavingEqualsLinesFirstThenRows)
{
    const analysis_settings settings{1, shared_tables.prefilter, fill_pattern(16, 128), 2, 92, 1, 40};
    for (const auto* ks : both_sets)
        for (bool progressive : {false, true}) {
            frame f(96, 96, 6), g(96, 96, 6);
            uint32_t seed = 1;
            for (int y = -2; y < 98; ++y)
                for (int x = 0; x < f.pitch; ++x) {
                    seed = seed * 1103515245 + 12345;
                    // Smooth with a little noise, so that the noise filter acts on some pixels.
                    f.line(y)[x] = g.line(y)[x] = uint8_t(((x & 1) ? 120 : 2 * x / 3 + y) + (seed >> 29));
                }
            job interleaved(96, 96, 6, settings);
            interleaved.run(*ks, f.line(0), f.line(1), progressive);

            job reference(96, 96, 6, settings);
            for (int y = 0; y < 96; ++y) {
                const int pair = y & ~1;
                if (pair <= settings.blank_top || pair >= settings.blank_bottom) {
                    ks->analysis.line_fill(g.line(y), g.pitch, settings.blank_fill);
                } else {
                    ks->analysis.prefilter_line(g.line(y), g.pitch, settings.prefilter_kernels);
                    ks->analysis.line_clear_chroma(g.line(y), g.pitch);
                }
            }
            const std::vector<uint8_t> around = g.bytes;
            std::memcpy(g.line(-2), g.line(0), size_t(g.pitch));
            std::memcpy(g.line(-1), g.line(1), size_t(g.pitch));
            std::memcpy(g.line(96), g.line(95), size_t(g.pitch));
            std::memcpy(g.line(97), g.line(95), size_t(g.pitch));
            const auto denoise = progressive ? ks->analysis.denoise_analyse_mb_progressive
                                             : ks->analysis.denoise_analyse_mb_interlaced;
            for (int row = 0; row < 6; ++row)
                denoise(&reference.stat[6 * row], &reference.info[6 * row], 6, g.line(0), g.line(1), g.pitch,
                        reference.coarse.data(), 40, 40);
            for (const int y : {-2, -1, 96, 97})
                std::memcpy(g.line(y), around.data() + (g.line(y) - g.bytes.data()), size_t(g.pitch));

            ASSERT_EQ(f.bytes, g.bytes) << ks->name;
            ASSERT_EQ(interleaved.coarse, reference.coarse) << ks->name;
            for (size_t i = 0; i < interleaved.stat.size(); ++i) {
                ASSERT_EQ(interleaved.stat[i].luma_sum, reference.stat[i].luma_sum) << ks->name << " mb " << i;
                ASSERT_EQ(interleaved.stat[i].activity, reference.stat[i].activity) << ks->name << " mb " << i;
            }
        }
}

TEST(PictureAnalysis, OddRowCountRepeatsTheLastLine)
{
    // 240 lines in MPEG-2: 16 macroblock rows, the last one below the picture, measured in the
    // analysis's own lines, which the coder fetches; nothing below the picture is written.
    for (const auto* ks : both_sets) {
        frame f(32, 240, 16);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < f.pitch; ++x)
                f.line(y)[x] = uint8_t(x & 1 ? 128 : y == 239 ? 200 + x / 2 : 30);
        const std::vector<uint8_t> before = f.bytes;
        job j(32, 240, 16, analysis_settings{0, nullptr, 0, 0, 240, 0, 0});
        j.run(*ks, f.line(0), f.line(1));
        ASSERT_TRUE(f.bytes == before) << ks->name;
        ASSERT_NE(j.below, nullptr) << ks->name;
        for (int y = 0; y < 16; ++y)
            ASSERT_EQ(std::memcmp(j.below + y * f.pitch, f.line(239), size_t(f.pitch)), 0) << ks->name << " line " << y;
        // With every row in the picture there is none.
        frame g(32, 224, 14);
        job k(32, 224, 14, analysis_settings{0, nullptr, 0, 0, 224, 0, 40});
        k.run(*ks, g.line(0), g.line(1));
        EXPECT_EQ(k.below, nullptr) << ks->name;
        for (int c = 0; c < 2; ++c) {
            int line_sum = 0;
            for (int x = 0; x < 16; ++x)
                line_sum += 200 + 16 * c + x;
            EXPECT_EQ(j.stat[2 * 15 + c].luma_sum, 16 * line_sum) << ks->name;
            // The row above keeps its own statistics: 15 lines of 30 and the last line.
            EXPECT_EQ(j.stat[2 * 14 + c].luma_sum, 15 * 16 * 30 + line_sum) << ks->name;
        }
    }
}

// ---- a real picture

// Three consecutive 720 x 480 frames of moving test pattern with noise, packed 4:2:2.
std::vector<std::vector<uint8_t>> real_frames()
{
    const char* command =
        "ffmpeg -v error -f lavfi -i \"testsrc2=size=720x480:rate=30000/1001,noise=alls=8:allf=t\" "
        "-frames:v 3 -pix_fmt yuyv422 -f rawvideo - 2>/dev/null";
    std::vector<std::vector<uint8_t>> frames;
    if (FILE* pipe = popen(command, "r")) {
        for (int i = 0; i < 3; ++i) {
            std::vector<uint8_t> picture(720 * 2 * 480);
            if (fread(picture.data(), 1, picture.size(), pipe) != picture.size())
                break;
            frames.push_back(std::move(picture));
        }
        pclose(pipe);
    }
    return frames;
}

struct real_result {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<mb_stat> stat[2];
    std::vector<uint8_t> coarse[2];
};

// Pictures 0 and 1 share source frame 1: picture 0 takes its second field, picture 1 its
// first (as pulled-down material is put together), so the two analyses work on interleaved
// lines of one frame. `concurrent` runs them on two threads at once, as two workers do.
real_result analyse_real(const tam::kernel_set& ks, const std::vector<std::vector<uint8_t>>& source,
                         const analysis_settings& settings, bool concurrent)
{
    real_result r;
    std::vector<frame> frames;
    for (const auto& picture : source) {
        frames.emplace_back(720, 480, 30);
        for (int y = 0; y < 480; ++y)
            std::memcpy(frames.back().line(y), picture.data() + size_t(y) * 1440, 1440);
    }
    job jobs[2] = {job(720, 480, 30, settings), job(720, 480, 30, settings)};
    const auto work = [&](int p) { jobs[p].run(ks, frames[p].line(0), frames[p + 1].line(1)); };
    if (concurrent) {
        std::thread one(work, 0), two(work, 1);
        one.join();
        two.join();
    } else {
        work(0);
        work(1);
    }
    for (int p = 0; p < 2; ++p) {
        tam::quantiser_multipliers(jobs[p].stat.data(), int(jobs[p].stat.size()), 25.0f, 1.0f / 1350);
        r.stat[p] = jobs[p].stat;
        r.coarse[p] = jobs[p].coarse;
    }
    for (frame& f : frames)
        r.frames.push_back(f.bytes);
    return r;
}

void expect_same(const real_result& a, const real_result& b, const std::string& what)
{
    ASSERT_EQ(a.frames, b.frames) << what;
    for (int p = 0; p < 2; ++p) {
        ASSERT_EQ(a.coarse[p], b.coarse[p]) << what;
        ASSERT_EQ(std::memcmp(a.stat[p].data(), b.stat[p].data(), a.stat[p].size() * sizeof(mb_stat)), 0) << what;
    }
}

TEST(PictureAnalysis, RealPictureGivesTheSameStatisticsForBothSetsAndOneOrTwoWorkers)
{
    const auto source = real_frames();
    ASSERT_EQ(source.size(), 3u) << "ffmpeg could not make the test pictures";
    const analysis_settings configurations[] = {
        {1, shared_tables.prefilter, fill_pattern(16, 128), 8, 472, 0, 12},  // prefilter, blanking, noise filter
        {1, shared_tables.prefilter, 0, 0, 480, 1, 0},                       // prefilter, chroma clear
    };
    for (const analysis_settings& s : configurations) {
        const real_result one_worker = analyse_real(*both_sets[0], source, s, false);
        // The picture was measured: textured macroblocks differ from each other.
        EXPECT_NE(one_worker.stat[0][500].activity, one_worker.stat[0][501].activity);
        EXPECT_GT(one_worker.stat[1][700].multiplier, 0.0f);
        expect_same(one_worker, analyse_real(*both_sets[1], source, s, false), "kernel sets");
        for (const auto* ks : both_sets)
            for (int round = 0; round < 3; ++round)
                expect_same(one_worker, analyse_real(*ks, source, s, true), std::string("two workers, ") + ks->name);
    }
}

}  // namespace
