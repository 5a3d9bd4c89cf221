// Picture analysis kernels: both sets against each other and against the edge values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/kernels/quant_tables.h"
#include "tests/kernels/diff_harness.h"

namespace {

using tam::mb_info;
using tam::mb_stat;

// ---- line operations

struct line_arena {
    // Samples to process; setup draws 0 to 1536, so both the empty line and the longest one the
    // buffer below allows occur.
    int length;
    // Fill pattern for line_fill, built from two 16-bit draws so all 32 bits vary.
    uint32_t pattern;
    // Prefilter table in the layout prefilter_table_from_taps produces, either built from taps or
    // filled with raw random words.
    alignas(16) int16_t kernels[tam::prefilter_table_words];
    alignas(64) uint8_t line[1536 + 64];  // the longest line's steps and the bytes after it
};

// Fills a line_arena: random length, pattern and line bytes, and on half the draws a table built
// from symmetric taps that sum to 4096.
void setup_line(kt::gen& g, uint8_t* arena)
{
    auto* a = kt::at<line_arena>(arena, 0);
    a->length = g.uniform(0, 1536);
    // uniform only reaches 0xffff here, so the high and low halves are drawn separately and
    // joined.
    a->pattern = uint32_t(g.uniform(0, 0xffff)) << 16 | uint32_t(g.uniform(0, 0xffff));
    g.samples(a->line, sizeof a->line);
    if (g.uniform(0, 1)) {
        g.words(a->kernels, tam::prefilter_table_words);  // any table, not only symmetric taps
    } else {
        // Fifteen taps mirrored about taps[7], so taps[k] equals taps[14 - k].
        int16_t taps[15];
        int sum = 0;
        for (int k = 0; k < 7; ++k) {
            taps[k] = taps[14 - k] = int16_t(g.range(-400, 400));
            sum += 2 * taps[k];
        }
        // The centre tap makes the sum exactly 4096, unity in Q12; with all outer taps at 100 the
        // sum is 1400 and the centre is 2696.
        taps[7] = int16_t(4096 - sum);
        tam::prefilter_table_from_taps(a->kernels, taps);
    }
}

// ---- macroblock kernels: one macroblock row of up to four macroblocks, with the two lines
// above and below it that the noise filter reads

constexpr int max_mbs = 4;
// Covers the widest pitch setup_mb draws: 32 * 4 bytes of macroblocks plus 64 bytes of padding
// gives 192.
constexpr int max_pitch = 32 * max_mbs + 64;

// One random macroblock row for the analysis kernels, shared by setup_mb and run_mb through the
// harness arena.
struct mb_arena {
    // pitch is the byte distance between lines, count the macroblocks analysed, and second the
    // byte offset of the second field's first line from frames[0].
    int pitch, count, luma_threshold, chroma_threshold, second;
    // count + 16 entries; those past count repeat the last macroblock's values.
    alignas(16) mb_info info[max_mbs + 16];
    mb_stat stat[max_mbs];
    alignas(64) uint8_t coarse[4 * tam::coarse_pitch];
    // Two frames of 20 lines each: two guard lines, 16 macroblock lines and two more below.
    alignas(64) uint8_t frames[2][20 * max_pitch];

    // Skips the two guard lines above the macroblock row.
    uint8_t* first_line() { return frames[0] + 2 * pitch; }
    // An offset past frames[0] runs on into frames[1], since the two rows of the array are
    // contiguous.
    uint8_t* second_line() { return frames[0] + second; }
};

void setup_mb(kt::gen& g, uint8_t* arena)
{
    auto* a = kt::at<mb_arena>(arena, 0);
    a->count = g.uniform(1, max_mbs);
    // The pitch is the macroblocks' width plus 0, 32 or 64 bytes of padding, so it is never
    // narrower than the row.
    a->pitch = 32 * a->count + 32 * g.uniform(0, 2);
    // The second field one line below the first, or from another frame.
    a->second = g.uniform(0, 1) ? 3 * a->pitch : int(sizeof a->frames[0]) + 3 * a->pitch;
    a->luma_threshold = g.range(0, 255);
    a->chroma_threshold = g.range(0, 255);
    // Every entry, spare or not, gets consistent offsets derived from its macroblock index c.
    for (int i = 0; i < max_mbs + 16; ++i) {
        const int c = i < a->count ? i : a->count - 1;
        a->info[i] = mb_info{32 * c, 0, 0, 0, 4 * c + 8, 16 * c, 4 * c, uint8_t(c), 0, 0};
    }
    g.samples(&a->frames[0][0], sizeof a->frames);
    // Every stat starts with the same multiplier, so differences between sets come only from the
    // kernels' writes.
    for (mb_stat& s : a->stat)
        s.multiplier = 1.5f;
}

// kernel 0 to 3 selects a plain analyser in the order of the table below; 4 and 5 select the
// interlaced and progressive denoising analysers, which also take the two thresholds.
template <int kernel>
void run_mb(const tam::kernel_set& ks, uint8_t* arena)
{
    auto* a = kt::at<mb_arena>(arena, 0);
    const tam::analysis_ops& k = ks.analysis;
    const tam::analyse_mb_fn plain[] = {k.analyse_mb_interlaced, k.analyse_mb_progressive, k.analyse_mb_dv_interlaced,
                                        k.analyse_mb_dv_progressive};
    if (kernel < 4)
        plain[kernel](a->stat, a->info, a->count, a->first_line(), a->second_line(), a->pitch, a->coarse);
    else
        (kernel == 4 ? k.denoise_analyse_mb_interlaced : k.denoise_analyse_mb_progressive)(
            a->stat, a->info, a->count, a->first_line(), a->second_line(), a->pitch, a->coarse, a->luma_threshold,
            a->chroma_threshold);
}

// Each case pairs a name and arena size with the setup that fills the arena and the call that runs
// one kernel on it.
const kt::diff_case analysis_cases[] = {
    {"line_fill", sizeof(line_arena), setup_line,
     [](const tam::kernel_set& ks, uint8_t* arena) {
         auto* a = kt::at<line_arena>(arena, 0);
         ks.analysis.line_fill(a->line, a->length, a->pattern);
     }},
    {"line_clear_chroma", sizeof(line_arena), setup_line,
     [](const tam::kernel_set& ks, uint8_t* arena) {
         auto* a = kt::at<line_arena>(arena, 0);
         ks.analysis.line_clear_chroma(a->line, a->length);
     }},
    {"prefilter_line", sizeof(line_arena), setup_line,
     [](const tam::kernel_set& ks, uint8_t* arena) {
         auto* a = kt::at<line_arena>(arena, 0);
         ks.analysis.prefilter_line(a->line, a->length, a->kernels);
     }},
    {"analyse_mb_interlaced", sizeof(mb_arena), setup_mb, run_mb<0>},
    {"analyse_mb_progressive", sizeof(mb_arena), setup_mb, run_mb<1>},
    {"analyse_mb_dv_interlaced", sizeof(mb_arena), setup_mb, run_mb<2>},
    {"analyse_mb_dv_progressive", sizeof(mb_arena), setup_mb, run_mb<3>},
    {"denoise_analyse_mb_interlaced", sizeof(mb_arena), setup_mb, run_mb<4>},
    {"denoise_analyse_mb_progressive", sizeof(mb_arena), setup_mb, run_mb<5>},
};
TAM_DIFFERENTIAL_CASES(Analysis, analysis_cases);

// ---- edge values

// Realistic taps: the half-band kernel (-0.000676, 0, 0.012712, 0, -0.062710, 0, 0.300794,
// 0.499759) in Q12, summing to 4096.
const int16_t half_band[15] = {-3, 0, 52, 0, -257, 0, 1232, 2048, 1232, 0, -257, 0, 52, 0, -3};

// Line y runs from -2 to 17; pitch is exactly 32 bytes per macroblock, with no padding.
struct picture {
    // One macroblock row of `mbs` macroblocks with two lines above and below, packed 4:2:2.
    int mbs, pitch;
    std::vector<uint8_t> bytes;
    std::vector<mb_info> info;
    explicit picture(int count) : mbs(count), pitch(32 * count), bytes(size_t(20) * 32 * count), info(count + 16)
    {
        for (int i = 0; i < count + 16; ++i) {
            const int c = i < count ? i : count - 1;
            info[i] = mb_info{32 * c, 0, 0, 0, 4 * c, 16 * c, 4 * c, uint8_t(c), 0, 0};
        }
    }
    // Adds the two guard lines, so line(-2) is the first byte of bytes.
    uint8_t* line(int y) { return bytes.data() + (y + 2) * pitch; }
    // Writes luma on even bytes and chroma on odd ones, in packed 4:2:2 order.
    void set_line(int y, int luma, int chroma)
    {
        for (int x = 0; x < pitch; ++x)
            line(y)[x] = uint8_t(x & 1 ? chroma : luma);
    }
};

struct mb_result {
    mb_stat stat;
    uint8_t coarse[4][4];
};

// Runs one of the six kernels on the first macroblock of `p` (planar: the luma of the
// packed lines read as a plane, so the picture must be planar then).
mb_result analyse(const tam::kernel_set& ks, int kernel, picture& p, int luma_threshold = 0, int chroma_threshold = 0)
{
    // Prefilled with 0xee, so a coarse byte the kernel skips stands out in the result.
    std::vector<uint8_t> coarse(4 * tam::coarse_pitch, 0xee);
    std::vector<mb_stat> stat(p.mbs);
    const tam::analysis_ops& k = ks.analysis;
    const tam::analyse_mb_fn plain[] = {k.analyse_mb_interlaced, k.analyse_mb_progressive, k.analyse_mb_dv_interlaced,
                                        k.analyse_mb_dv_progressive};
    uint8_t* first = p.line(0);
    uint8_t* second = p.line(1);
    // Field line k lies 2k pitches below the field's first line.
    if (kernel < 4)
        plain[kernel](stat.data(), p.info.data(), p.mbs, first, second, p.pitch, coarse.data());
    else
        (kernel == 4 ? k.denoise_analyse_mb_interlaced : k.denoise_analyse_mb_progressive)(
            stat.data(), p.info.data(), p.mbs, first, second, p.pitch, coarse.data(), luma_threshold, chroma_threshold);
    // Keeps the first macroblock's stat and the 4 x 4 corner of the coarse plane, one row per
    // coarse_pitch.
    mb_result r{stat[0], {}};
    for (int row = 0; row < 4; ++row)
        std::memcpy(r.coarse[row], coarse.data() + row * tam::coarse_pitch, 4);
    return r;
}

// Indexed by the kernel number that analyse takes.
const char* const kernel_names[] = {"interlaced", "progressive", "dv interlaced", "dv progressive",
                                    "denoise interlaced", "denoise progressive"};
// true for the kernels that treat the lines as two fields.
constexpr bool field_rows[] = {true, false, true, false, true, false};

TEST(Analysis, FlatMacroblockHasNoActivity)
{
    for (const auto* ks : kt::kernel_sets())
        for (int kernel = 0; kernel < 6; ++kernel) {
            picture p(2);
            // Planar DV luma reads every byte; packed kernels only the even ones.
            const bool planar = kernel == 2 || kernel == 3;
            for (int y = -2; y < 18; ++y)
                p.set_line(y, 90, planar ? 90 : 200);
            const mb_result r = analyse(*ks, kernel, p, 255, 255);
            // 16 x 16 luma samples of 90 give 23040.
            EXPECT_EQ(r.stat.luma_sum, 256 * 90) << ks->name << " " << kernel_names[kernel];
            EXPECT_EQ(r.stat.activity, 0) << ks->name << " " << kernel_names[kernel];
            EXPECT_EQ(r.coarse[3][3], 90) << ks->name << " " << kernel_names[kernel];
        }
}

TEST(Analysis, FieldsApartShowInFieldRowsOnly)
{
    for (const auto* ks : kt::kernel_sets())
        for (int kernel = 0; kernel < 6; ++kernel) {
            picture p(1);
            const bool planar = kernel == 2 || kernel == 3;
            for (int y = -2; y < 18; ++y) {
                // Odd lines white and even lines black, so each field is flat on its own while the
                // whole frame alternates.
                const int luma = (y & 1) ? 255 : 0;
                p.set_line(y, luma, planar ? luma : 128);
            }
            // A threshold of 1 lets the noise filter change nothing.
            const mb_result r = analyse(*ks, kernel, p, 1, 1);
            const std::string what = std::string(ks->name) + " " + kernel_names[kernel];
            // Half of the 256 luma samples are 255: 128 x 255 = 32640.
            EXPECT_EQ(r.stat.luma_sum, 128 * 255) << what;
            if (field_rows[kernel]) {
                // 2040 is 8 x 255.
                EXPECT_EQ(r.stat.activity, 2040) << what;
                for (int row = 0; row < 4; ++row)
                    EXPECT_EQ(r.coarse[row][1], (row & 1) ? 255 : 0) << what;
            } else {
                EXPECT_EQ(r.stat.activity, 0) << what;
                // 127 is the mean of 0 and 255 with the half dropped.
                EXPECT_EQ(r.coarse[2][2], 127) << what;
            }
        }
}

TEST(Analysis, NoiseFilterThresholds)
{
    // Grey lines with one brighter luma line 5: its neighbours in either field average 100, so
    // the filtered line is avg(100, 140) = 120 where every byte of a pixel pair moves by less
    // than its threshold (chroma does not move).
    struct row {
        int luma_threshold, chroma_threshold;
        int line5;
    };
    const row rows[] = {{21, 21, 120}, {255, 1, 120}, {20, 255, 140}, {21, 0, 140}, {1, 1, 140}};
    for (const auto* ks : kt::kernel_sets())
        for (const row& r : rows)
            for (int kernel : {4, 5}) {
                picture p(1);
                for (int y = -2; y < 18; ++y)
                    p.set_line(y, y == 5 ? 140 : 100, 128);
                const mb_result res = analyse(*ks, kernel, p, r.luma_threshold, r.chroma_threshold);
                const std::string what = std::string(ks->name) + " thresholds " + std::to_string(r.luma_threshold) +
                                         "/" + std::to_string(r.chroma_threshold);
                for (int y = -2; y < 18; ++y)
                    for (int x = 0; x < 32; ++x)
                        ASSERT_EQ(p.line(y)[x], x & 1 ? 128 : y == 5 ? r.line5 : 100) << what << " line " << y;
                EXPECT_EQ(res.stat.luma_sum, 15 * 16 * 100 + 16 * r.line5) << what;
            }
}

TEST(Analysis, NoiseFilterKeepsALineMatchingTheOtherField)
{
    // Line 6's neighbours in the other field (5 and 7) equal it; its own field differs widely.
    for (const auto* ks : kt::kernel_sets()) {
        picture p(1);
        for (int y = -2; y < 18; ++y)
            p.set_line(y, (y & 1) ? 60 : 200, 128);
        for (int y : {5, 6, 7})
            p.set_line(y, 60, 128);
        // Thresholds of 255 keep the thresholds from blocking any change.
        analyse(*ks, 4, p, 255, 255);
        for (int x = 0; x < 32; x += 2)
            EXPECT_EQ(p.line(6)[x], 60) << ks->name;
    }
}

// The prefilter's output by its definition: Q12 taps over the luma mirrored at both ends.
std::vector<uint8_t> prefilter_reference(const std::vector<uint8_t>& line, const int16_t taps[15])
{
    // Luma samples only; chroma bytes are copied to the output unchanged.
    const int samples = int(line.size()) / 2;
    // Reflects about the end samples without repeating them: with 16 samples, n = -1 reads sample
    // 1 and n = 17 reads 2 * 15 - 17 = 13. This needs more than 7 samples, which every length
    // tested here gives.
    const auto luma = [&](int n) {
        if (n < 0)
            n = -n;
        if (n >= samples)
            n = 2 * (samples - 1) - n;
        return int(line[2 * n]);
    };
    std::vector<uint8_t> out = line;
    for (int n = 0; n < samples; ++n) {
        // 2048 is half of 4096, so the shift by 12 below rounds to nearest instead of down.
        int sum = 2048;
        for (int k = -7; k <= 7; ++k)
            sum += taps[k + 7] * luma(n + k);
        sum >>= 12;
        out[2 * n] = uint8_t(sum < 0 ? 0 : sum > 255 ? 255 : sum);
    }
    return out;
}

// The flat pattern must come back unchanged because half_band sums to 4096: (77 * 4096 + 2048) >>
// 12 is 77.
TEST(Analysis, PrefilterFollowsItsDefinitionAndStaysInItsLine)
{
    int16_t table[tam::prefilter_table_words];
    tam::prefilter_table_from_taps(table, half_band);
    std::mt19937 rng(3);
    for (const auto* ks : kt::kernel_sets())
        for (int length : {32, 704, 1440}) {
            for (int pattern = 0; pattern < 3; ++pattern) {
                // Lengths are in bytes, so 32 bytes hold 16 luma samples, enough for the 7-sample
                // reach on each side.
                std::vector<uint8_t> line(length);
                for (int i = 0; i < length; ++i)
                    line[i] = pattern == 0   ? 77                              // flat: unchanged to the last sample
                              : pattern == 1 ? uint8_t((i / 64) % 2 ? 255 : 0)  // edges overshoot into the clamp
                                             : uint8_t(rng());
                const std::vector<uint8_t> expected = prefilter_reference(line, half_band);
                // The bytes after the line (another line, which another worker may be
                // filtering) are neither read nor written.
                for (uint8_t after : {0, 255}) {
                    // 64 extra bytes of 0 or 255 after the line catch any read or write beyond it.
                    std::vector<uint8_t> buffer = line;
                    buffer.resize(length + 64, after);
                    ks->analysis.prefilter_line(buffer.data(), length, table);
                    ASSERT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + length), expected)
                        << ks->name << " length " << length << " pattern " << pattern;
                    for (int i = length; i < length + 64; ++i)
                        ASSERT_EQ(buffer[i], after);
                }
                if (pattern == 0) {
                    EXPECT_EQ(expected, line);
                }
            }
        }
}

TEST(Analysis, LineOperationsWorkInWhole32ByteSteps)
{
    for (const auto* ks : kt::kernel_sets())
        for (const auto& [length, touched] : {std::pair{0, 32}, {40, 64}, {64, 64}, {65, 96}}) {
            std::vector<uint8_t> line(160, 7);
            // Bytes 16, 128, 235, 128 repeat across the line, luma on the even bytes and 128 on
            // the odd ones.
            ks->analysis.line_fill(line.data(), length, 16 | 128 << 8 | 235 << 16 | 128u << 24);
            for (int i = 0; i < 160; ++i)
                ASSERT_EQ(line[i], i >= touched ? 7 : i % 4 == 0 ? 16 : i % 4 == 2 ? 235 : 128) << ks->name;
            std::fill(line.begin(), line.end(), 7);
            // line_clear_chroma sets only the odd bytes, to 128, within the same whole steps.
            ks->analysis.line_clear_chroma(line.data(), length);
            for (int i = 0; i < 160; ++i)
                ASSERT_EQ(line[i], i < touched && (i & 1) ? 128 : 7) << ks->name;
        }
}

TEST(MbInfo, OffsetsOfEveryPlaneAndSpareCopies)
{
    // 45 x 30 macroblocks plus the spare entries mb_info_build fills after them.
    std::vector<mb_info> info(45 * 30 + tam::mb_info_spare);
    tam::mb_info_build(info.data(), 45, 30, 1440, 768, 256);
    // Index 1349 is row 29, column 44, so each offset grows by row and column, as in src_offset:
    // 16 lines of pitch 1440 per row and 32 bytes per column.
    const mb_info& last = info[45 * 30 - 1];
    EXPECT_EQ(last.src_offset, 29 * 16 * 1440 + 32 * 44);
    EXPECT_EQ(last.luma_offset, 15360 * 29 + 16 * 44 + 30752);
    EXPECT_EQ(last.cr_offset, 7680 * 29 + 8 * 44 + 30752 + 480);
    EXPECT_EQ(last.coarse_offset, 1024 * 29 + 4 * 44 + 8224);
    EXPECT_EQ(last.dv_luma_offset, 29 * 16 * 768 + 16 * 44);
    EXPECT_EQ(last.dv_chroma_offset, 29 * 16 * 256 + 4 * 44);
    EXPECT_EQ(info[45].row, 1);
    // Column 0 and column 44 of row 1 (indices 45 and 89) are marked as edges, and column 1 is
    // not.
    EXPECT_EQ(info[45].edge, 1);
    EXPECT_EQ(info[46].edge, 0);
    EXPECT_EQ(info[89].edge, 1);
    // The last spare entry is a byte-for-byte copy of the last macroblock.
    EXPECT_EQ(std::memcmp(&info.back(), &last, sizeof last), 0);
}

}  // namespace
