// Macroblock fetch: both sets against each other and against the edge values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/kernels/diff_harness.h"

namespace {

using tam::mb_buffer;

// Arena: parameters, the destination, then two source frames (fields may come from either).
struct fetch_arena {
    int pitch, mean, result, top, bottom;
    int chroma_pitch, cb_top, cb_bottom, cr_top, cr_bottom;
    alignas(64) mb_buffer dst;
    alignas(64) uint8_t frames[2][2048];
    alignas(64) uint8_t chroma[4][1024];
};

void setup_packed(kt::gen& g, uint8_t* arena)
{
    auto* a = kt::at<fetch_arena>(arena, 0);
    g.samples(&a->frames[0][0], sizeof a->frames);
    a->pitch = 32 + 16 * g.uniform(0, 4);
    a->mean = g.range(0, 65280);
    a->top = 16 * g.uniform(0, 4);
    // Both fields of one frame, or the second field from another frame.
    a->bottom = g.uniform(0, 1) ? a->top + a->pitch : 2048 + 16 * g.uniform(0, 4);
}

void setup_dv(kt::gen& g, uint8_t* arena)
{
    setup_packed(g, arena);
    auto* a = kt::at<fetch_arena>(arena, 0);
    g.samples(&a->chroma[0][0], sizeof a->chroma);
    a->chroma_pitch = g.uniform(4, 64);
    a->cb_top = g.uniform(0, 64);
    a->cb_bottom = g.uniform(0, 1) ? a->cb_top + a->chroma_pitch : 1024 + g.uniform(0, 64);
    a->cr_top = 2048 + g.uniform(0, 64);
    a->cr_bottom = g.uniform(0, 1) ? a->cr_top + a->chroma_pitch : 3072 + g.uniform(0, 64);
}

template <bool interlaced>
void run_packed(const tam::kernel_set& ks, uint8_t* arena)
{
    auto* a = kt::at<fetch_arena>(arena, 0);
    const uint8_t* base = &a->frames[0][0];
    const auto fetch = interlaced ? ks.fetch.fetch_mb_interlaced : ks.fetch.fetch_mb_progressive;
    a->result = fetch(base + a->top, base + a->bottom, a->pitch, &a->dst, a->mean);
}

template <bool interlaced>
void run_dv(const tam::kernel_set& ks, uint8_t* arena)
{
    auto* a = kt::at<fetch_arena>(arena, 0);
    const uint8_t* luma = &a->frames[0][0];
    const uint8_t* chroma = &a->chroma[0][0];
    const auto fetch = interlaced ? ks.fetch.fetch_mb_dv_interlaced : ks.fetch.fetch_mb_dv_progressive;
    a->result = fetch(luma + a->top, luma + a->bottom, a->pitch, chroma + a->cb_top, chroma + a->cb_bottom,
                      chroma + a->cr_top, chroma + a->cr_bottom, a->chroma_pitch, &a->dst, a->mean);
}

const kt::diff_case fetch_cases[] = {
    {"fetch_mb_interlaced", sizeof(fetch_arena), setup_packed, run_packed<true>},
    {"fetch_mb_progressive", sizeof(fetch_arena), setup_packed, run_packed<false>},
    {"fetch_mb_dv_interlaced", sizeof(fetch_arena), setup_dv, run_dv<true>},
    {"fetch_mb_dv_progressive", sizeof(fetch_arena), setup_dv, run_dv<false>},
};
TAM_DIFFERENTIAL_CASES(Fetch, fetch_cases);

// A packed 4:2:2 frame of 16 rows, 32 bytes each, pitch 32.
struct packed_mb {
    alignas(16) uint8_t bytes[16 * 32];
    void set(int row, int luma, int cb, int cr)
    {
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = bytes + row * 32 + 4 * x;
            p[0] = p[2] = uint8_t(luma);
            p[1] = uint8_t(cb);
            p[3] = uint8_t(cr);
        }
    }
};

TEST(Fetch, IntraCostAgainstTheRoundedMean)
{
    struct row {
        int luma_even, luma_odd;  // the two luma samples of every pair
        int mean;
        int cost;
    };
    const row rows[] = {
        {100, 100, 100 * 256, 0},              // all at the mean
        {0, 255, 128 * 256, 128 * 128 + 128 * 127},
        {0, 0, 127, 0},                        // 127/256 rounds to 0
        {1, 1, 128, 0},                        // 128/256 rounds up to 1
        {255, 255, 65280, 0},                  // m = 255
        {0, 0, 65280, 255 * 256},
    };
    for (const auto* ks : kt::kernel_sets())
        for (const row& r : rows) {
            packed_mb src;
            for (int k = 0; k < 16; ++k)
                for (int x = 0; x < 8; ++x) {
                    src.bytes[k * 32 + 4 * x] = uint8_t(r.luma_even);
                    src.bytes[k * 32 + 4 * x + 2] = uint8_t(r.luma_odd);
                }
            mb_buffer dst;
            EXPECT_EQ(ks->fetch.fetch_mb_interlaced(src.bytes, src.bytes + 32, 32, &dst, r.mean), r.cost)
                << ks->name << " mean " << r.mean;
            EXPECT_EQ(ks->fetch.fetch_mb_progressive(src.bytes, src.bytes + 32, 32, &dst, r.mean), r.cost);
            EXPECT_EQ(dst.luma[3][1], r.luma_odd);
        }
}

TEST(Fetch, ChromaConversionWeightsTheRowsOfEachField)
{
    struct row {
        bool interlaced;
        int rows[4];   // chroma of source rows 0..3 (the rest repeat this pattern)
        int chroma01[2];  // destination chroma rows 0 and 1
    };
    const row rows[] = {
        // Interlaced: row 0 from source rows 0 and 2 (3:1 toward row 0), row 1 from rows 1 and 3
        // (3:1 toward row 3). The nested average differs from (3a + b + 2) >> 2.
        {true, {0, 1, 1, 0}, {1, 1}},
        {true, {0, 0, 255, 255}, {64, 192}},
        // Progressive: the mean of two frame rows.
        {false, {10, 13, 0, 0}, {12, 0}},
    };
    for (const auto* ks : kt::kernel_sets())
        for (const row& r : rows) {
            packed_mb src;
            for (int k = 0; k < 16; ++k)
                src.set(k, 50, r.rows[k % 4], 255 - r.rows[k % 4]);
            mb_buffer dst;
            (r.interlaced ? ks->fetch.fetch_mb_interlaced : ks->fetch.fetch_mb_progressive)(src.bytes, src.bytes + 32,
                                                                                            32, &dst, 0);
            for (int c = 0; c < 2; ++c)
                for (int x = 0; x < 8; ++x) {
                    EXPECT_EQ(dst.chroma[c][x], r.chroma01[c]) << ks->name << " Cb row " << c;
                    // Cr holds 255 - value: the complement rounds the other way only where the
                    // average of two values is a half.
                    const int cr = dst.chroma[c][8 + x];
                    EXPECT_NEAR(cr, 255 - r.chroma01[c], 1) << ks->name << " Cr row " << c;
                }
        }
}

TEST(Fetch, FieldsOfTwoFramesStayApart)
{
    // Top field from one buffer (luma 10, chroma 0 then 255 in alternate field rows), bottom
    // field from another (luma 200, chroma 100).
    alignas(16) static uint8_t top[8 * 64], bottom[8 * 64];
    for (int j = 0; j < 8; ++j)
        for (int x = 0; x < 8; ++x) {
            uint8_t* t = top + j * 64 + 4 * x;
            t[0] = t[2] = 10;
            t[1] = t[3] = uint8_t((j & 1) ? 255 : 0);
            uint8_t* b = bottom + j * 64 + 4 * x;
            b[0] = b[2] = 200;
            b[1] = b[3] = 100;
        }
    for (const auto* ks : kt::kernel_sets()) {
        mb_buffer dst;
        ks->fetch.fetch_mb_interlaced(top, bottom, 32, &dst, 0);
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(dst.luma[k][5], (k & 1) ? 200 : 10) << ks->name;
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(dst.chroma[c][3], (c & 1) ? 100 : 64) << ks->name << " row " << c;
    }
}

TEST(Fetch, DvChromaRepeatsEachSampleHorizontally)
{
    alignas(16) static uint8_t luma[16 * 16];
    static uint8_t cb[16 * 4], cr[16 * 4];  // 16 frame rows of 4 samples, pitch 4
    for (int i = 0; i < 16 * 16; ++i)
        luma[i] = uint8_t(i);
    for (int k = 0; k < 16; ++k)
        for (int x = 0; x < 4; ++x) {
            cb[k * 4 + x] = uint8_t(40 * x + 1);
            cr[k * 4 + x] = uint8_t(k < 2 ? 0 : 255);
        }
    for (const auto* ks : kt::kernel_sets()) {
        mb_buffer dst;
        ks->fetch.fetch_mb_dv_progressive(luma, luma + 16, 16, cb, cb + 4, cr, cr + 4, 4, &dst, 0);
        EXPECT_EQ(std::memcmp(dst.luma, luma, 256), 0) << ks->name;
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(dst.chroma[5][x], 40 * (x / 2) + 1) << ks->name;
        EXPECT_EQ(dst.chroma[0][8], 0) << ks->name;
        EXPECT_EQ(dst.chroma[1][15], 255) << ks->name;
        ks->fetch.fetch_mb_dv_interlaced(luma, luma + 16, 16, cb, cb + 4, cr, cr + 4, 4, &dst, 0);
        // Top-field row 0 from field rows 0 and 1 of the top field (frame rows 0 and 2).
        EXPECT_EQ(dst.chroma[0][8], 64) << ks->name;
        EXPECT_EQ(dst.chroma[2][9], 255) << ks->name;
    }
}

}  // namespace
