// Inverse quantisation, inverse DCT and reconstruction: both sets against each other, the
// inverse DCT against the IEEE 1180 accuracy procedure, the inverse quantisation against
// the standard's formulas, and the placement of blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "engine/kernels/idct_common.h"
#include "tests/kernels/diff_harness.h"

namespace {

using tam::coef_blocks;
using tam::mb_buffer;

constexpr int luma_pitch = 48, chroma_pitch = 24;

struct recon_arena {
    alignas(16) coef_blocks blocks;
    alignas(16) int16_t weights[64];
    alignas(16) mb_buffer prediction;
    alignas(16) uint8_t luma[16 * luma_pitch];
    alignas(16) uint8_t cb[8 * chroma_pitch];
    alignas(16) uint8_t cr[8 * chroma_pitch];
    int pattern;
};

int16_t level(kt::gen& g, int density)
{
    if (g.uniform(0, 99) >= density)
        return 0;
    switch (g.uniform(0, 3)) {
    case 0: return int16_t(g.range(-2047, 2047));
    case 1: return g.word();
    default: return int16_t(g.range(-40, 40));
    }
}

template <bool intra>
void setup(kt::gen& g, uint8_t* arena)
{
    auto* a = kt::at<recon_arena>(arena, 0);
    const int density = g.uniform(0, 3) ? g.uniform(1, 30) : 100;
    for (auto& block : a->blocks.block) {
        for (int16_t& v : block)
            v = level(g, density);
        if (intra)
            block[0] = g.uniform(0, 3) ? int16_t(g.range(0, 2047)) : g.word();
    }
    for (int16_t& w : a->weights)
        w = g.uniform(0, 3) ? int16_t(g.range(1, 28560)) : g.word();
    g.samples(&a->prediction.luma[0][0], sizeof a->prediction);
    g.samples(a->luma, sizeof a->luma + sizeof a->cb + sizeof a->cr);
    a->pattern = g.uniform(0, 63);
}

template <int op>
void run(const tam::kernel_set& ks, uint8_t* arena)
{
    auto* a = kt::at<recon_arena>(arena, 0);
    const tam::recon_ops& r = ks.recon;
    int16_t* block = a->blocks.block[0];
    const uint8_t* pred = a->prediction.luma[0];
    switch (op) {
    case 0: r.idct_intra_block(block, a->weights, a->luma + 8, luma_pitch); break;
    case 1: r.idct_intra_block_field(block, a->weights, a->luma + luma_pitch, 2 * luma_pitch); break;
    case 2: r.idct_intra_block_mpeg1(block, a->weights, a->luma, luma_pitch); break;
    case 3: r.idct_add_block(block, pred + 8, a->luma + 8, luma_pitch); break;
    case 4: r.idct_add_block_field(block, pred + 16, a->luma + luma_pitch, 2 * luma_pitch); break;
    case 5: r.recon_intra_mb(&a->blocks, a->weights, a->luma, luma_pitch, a->cb, a->cr, chroma_pitch); break;
    case 6: r.recon_intra_mb_field(&a->blocks, a->weights, a->luma, luma_pitch, a->cb, a->cr, chroma_pitch); break;
    case 7: r.recon_intra_mb_mpeg1(&a->blocks, a->weights, a->luma, luma_pitch, a->cb, a->cr, chroma_pitch); break;
    case 8:
        r.recon_inter_mb(&a->blocks, a->pattern, &a->prediction, a->luma, luma_pitch, a->cb, a->cr, chroma_pitch);
        break;
    case 9:
        r.recon_inter_mb_field(&a->blocks, a->pattern, &a->prediction, a->luma, luma_pitch, a->cb, a->cr,
                               chroma_pitch);
        break;
    case 10: r.store_pred_mb(&a->prediction, a->luma, luma_pitch, a->cb, a->cr, chroma_pitch); break;
    }
    std::memset(&a->blocks, 0, sizeof a->blocks);  // scratch: undefined afterwards
}

const kt::diff_case recon_cases[] = {
    {"idct_intra_block", sizeof(recon_arena), setup<true>, run<0>},
    {"idct_intra_block_field", sizeof(recon_arena), setup<true>, run<1>},
    {"idct_intra_block_mpeg1", sizeof(recon_arena), setup<true>, run<2>},
    {"idct_add_block", sizeof(recon_arena), setup<false>, run<3>},
    {"idct_add_block_field", sizeof(recon_arena), setup<false>, run<4>},
    {"recon_intra_mb", sizeof(recon_arena), setup<true>, run<5>},
    {"recon_intra_mb_field", sizeof(recon_arena), setup<true>, run<6>},
    {"recon_intra_mb_mpeg1", sizeof(recon_arena), setup<true>, run<7>},
    {"recon_inter_mb", sizeof(recon_arena), setup<false>, run<8>},
    {"recon_inter_mb_field", sizeof(recon_arena), setup<false>, run<9>},
    {"store_pred_mb", sizeof(recon_arena), setup<false>, run<10>},
};
TAM_DIFFERENTIAL_CASES(Recon, recon_cases);

// --- Accuracy of the inverse DCT ---

const auto& cosines()
{
    static const auto c = [] {
        std::array<std::array<double, 8>, 8> t{};  // [frequency][position]
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < 8; ++n)
                t[k][n] = (k ? 0.5 : std::sqrt(0.125)) * std::cos((2 * n + 1) * k * std::acos(-1.0) / 16);
        return t;
    }();
    return c;
}

// The DCT of ISO/IEC 13818-2 Annex A in double precision: forward, or its inverse.
void reference_dct(const double* in, double* out, bool inverse)
{
    const auto& c = cosines();
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            double s = 0;
            for (int a = 0; a < 8; ++a)
                for (int b = 0; b < 8; ++b)
                    s += (inverse ? c[a][i] * c[b][j] : c[i][a] * c[j][b]) * in[8 * a + b];
            out[8 * i + j] = s;
        }
}

double clip_round(double v, double lo, double hi)
{
    v = std::floor(v + 0.5);
    return v < lo ? lo : v > hi ? hi : v;
}

// The random generator of the IEEE 1180 procedure (its 32-bit arithmetic): values in
// -lo..hi.
class ieee_random {
public:
    long next(long lo, long hi)
    {
        state_ = state_ * 1103515245u + 12345u;
        const double x = double(state_ & 0x7ffffffe) / double(0x7fffffff) * double(lo + hi + 1);
        return long(x) - lo;
    }

private:
    uint32_t state_ = 1;
};

// Samples `x` through the exact forward DCT, the coefficients rounded to -2048..2047, then
// back through the transform under test (`block`) and the exact inverse (`ref`).
void idct_against_exact(const double (&x)[64], int16_t (&block)[64], double (&ref)[64])
{
    double f[64];
    reference_dct(x, f, false);
    for (int i = 0; i < 64; ++i) {
        f[i] = clip_round(f[i], -2048, 2047);
        block[i] = int16_t(f[i]);
    }
    reference_dct(f, ref, true);
    tam::idct_values(block);
}

struct accuracy {
    int peak = 0;
    double pixel_mse = 0, overall_mse = 0, pixel_mean = 0, overall_mean = 0;
    bool zero_stays_zero = true;
};

// The IEEE 1180 measurement on 10,000 blocks of -lo..hi (times `sign`), the transform's
// outputs taken as signed values.
accuracy ieee1180(long lo, long hi, int sign)
{
    ieee_random rng;
    double error[64] = {}, square[64] = {};
    accuracy a;
    for (int n = 0; n < 10000; ++n) {
        double x[64];
        for (double& v : x)
            v = double(sign * rng.next(lo, hi));
        int16_t block[64];
        double ref[64];
        idct_against_exact(x, block, ref);
        for (int i = 0; i < 64; ++i) {
            const double e = std::clamp<int>(block[i], -256, 255) - clip_round(ref[i], -256, 255);
            error[i] += e;
            square[i] += e * e;
            a.peak = std::max(a.peak, int(std::fabs(e)));
        }
    }
    for (int i = 0; i < 64; ++i) {
        a.pixel_mse = std::max(a.pixel_mse, square[i] / 10000);
        a.pixel_mean = std::max(a.pixel_mean, std::fabs(error[i]) / 10000);
        a.overall_mse += square[i] / 640000;
        a.overall_mean += error[i] / 640000;
    }
    int16_t zero[64] = {};
    tam::idct_values(zero);
    for (int16_t v : zero)
        a.zero_stays_zero &= v == 0;
    return a;
}

// The IEEE 1180 procedure with its limits, for all six input ranges.
TEST(Idct, Ieee1180Procedure)
{
    struct range {
        long lo, hi;
    };
    for (const range r : {range{256, 255}, range{5, 5}, range{300, 300}})
        for (int sign : {1, -1}) {
            const accuracy a = ieee1180(r.lo, r.hi, sign);
            SCOPED_TRACE(::testing::Message() << "range -" << r.lo << ".." << r.hi << " sign " << sign);
            EXPECT_LE(a.peak, 1);
            EXPECT_LE(a.pixel_mse, 0.06);
            EXPECT_LE(a.overall_mse, 0.02);
            EXPECT_LE(a.pixel_mean, 0.015);
            EXPECT_LE(std::fabs(a.overall_mean), 0.0015);
            EXPECT_TRUE(a.zero_stays_zero);
        }
}

TEST(Idct, MultipliersFollowTheirRule)
{
    const double pi = std::acos(-1.0);
    for (int k = 0; k < 8; ++k) {
        const double basis = std::cos((k ? k : 4) * pi / 16) / 2;  // element 0: the DC weight
        EXPECT_EQ(tam::idct_cos[k], std::lround((1 << tam::idct_bits) * std::sqrt(2.0) * basis)) << "k " << k;
    }
}

// Intra blocks of picture samples, whose means lie far from zero (where a gain error on the
// DC would show as a bias the procedure's zero-mean inputs hide): within 1 of the exact
// transform everywhere, and within the procedure's overall limits.
TEST(Idct, IntraSamplesOfPicturesMeetTheOverallLimits)
{
    std::mt19937 rng(5);
    double square = 0, mean = 0;
    int peak = 0;
    for (int n = 0; n < 10000; ++n) {
        const int base = std::uniform_int_distribution<int>(0, 255)(rng);
        const int spread = std::uniform_int_distribution<int>(0, 255)(rng);
        double x[64];
        for (double& v : x)
            v = std::clamp(base + std::uniform_int_distribution<int>(-spread, spread)(rng), 0, 255);
        int16_t block[64];
        double ref[64];
        idct_against_exact(x, block, ref);
        for (int i = 0; i < 64; ++i) {
            const double e = std::clamp<int>(block[i], 0, 255) - clip_round(ref[i], 0, 255);
            peak = std::max(peak, int(std::fabs(e)));
            square += e * e / 640000;
            mean += e / 640000;
        }
    }
    EXPECT_LE(peak, 1);
    EXPECT_LE(square, 0.02);
    EXPECT_LE(std::fabs(mean), 0.0015);
}

// --- Inverse quantisation and reconstruction values ---

// The standard's intra inverse quantisation: level x W / 16 toward zero (MPEG-1: even
// values made odd toward zero), saturated to -2048..2047; MPEG-2 mismatch control.
void standard_dequant_intra(int16_t* block, const int16_t* weights, bool mpeg1)
{
    int sum = block[0];
    for (int k = 1; k < 64; ++k) {
        long long f = (long long)block[k] * weights[k] / 16;
        if (mpeg1 && f != 0 && f % 2 == 0)
            f -= f > 0 ? 1 : -1;
        block[k] = int16_t(std::clamp<long long>(f, -2048, 2047));
        sum += block[k];
    }
    if (!mpeg1 && sum % 2 == 0)
        block[63] ^= 1;
}

TEST(Recon, IntraBlocksDequantiseAsTheStandard)
{
    std::mt19937 rng(3);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (const auto* ks : kt::kernel_sets())
        for (bool mpeg1 : {false, true})
            for (int n = 0; n < 2000; ++n) {
                alignas(16) int16_t block[64] = {}, weights[64];
                for (int k = 0; k < 64; ++k) {
                    weights[k] = int16_t(uniform(1, 255) * uniform(1, 112));
                    if (uniform(0, 9) == 0)
                        block[k] = int16_t(uniform(0, 3) ? uniform(-40, 40) : uniform(-2047, 2047));
                }
                block[0] = int16_t(uniform(0, 2047));
                int16_t expected[64];
                std::memcpy(expected, block, sizeof block);
                standard_dequant_intra(expected, weights, mpeg1);
                tam::idct_values(expected);
                uint8_t out[64];
                (mpeg1 ? ks->recon.idct_intra_block_mpeg1 : ks->recon.idct_intra_block)(block, weights, out, 8);
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(out[i], std::clamp<int>(expected[i], 0, 255))
                        << ks->name << (mpeg1 ? " MPEG-1" : " MPEG-2") << " sample " << i;
            }
}

TEST(Recon, IntraEdgeCases)
{
    struct row {
        int dc;
        int element1, weight1;
        uint8_t first_row[8];
    };
    const row rows[] = {
        {1024, 0, 16, {128, 128, 128, 128, 128, 128, 128, 128}},
        {800, 0, 16, {100, 100, 100, 100, 100, 100, 100, 100}},
        {2040, 0, 16, {255, 255, 255, 255, 255, 255, 255, 255}},
        {0, 0, 16, {0, 0, 0, 0, 0, 0, 0, 0}},
        {1024, 10, 16, {130, 129, 129, 128, 128, 127, 127, 126}},
        // 100 x 1000 / 16 = 6250 saturates to 2047, where the low 16 bits of the product
        // would give -31072 / 16 and the mirror image of this row.
        {1024, 100, 1000, {255, 255, 255, 199, 57, 0, 0, 0}},
    };
    for (const auto* ks : kt::kernel_sets())
        for (const row& r : rows) {
            alignas(16) int16_t block[64] = {}, weights[64];
            for (int16_t& w : weights)
                w = int16_t(r.weight1);
            block[0] = int16_t(r.dc);
            block[1] = int16_t(r.element1);
            uint8_t out[64];
            ks->recon.idct_intra_block(block, weights, out, 8);
            for (int c = 0; c < 8; ++c)
                EXPECT_EQ(out[c], r.first_row[c]) << ks->name << " DC " << r.dc << " column " << c;
            for (int i = 8; i < 64 && r.element1 == 0; ++i)
                EXPECT_EQ(out[i], out[0]) << ks->name << " DC " << r.dc;
        }
}

TEST(Recon, Mpeg1IntraValuesAreMadeOdd)
{
    // Every AC level of a block the same, so that each value shows in the samples.
    struct row {
        int level, weight, value;
    };
    const row rows[] = {
        {2, 48, 5},        // 96 / 16 = 6, made odd toward zero
        {-2, 48, -5},
        {3, 16, 3},        // odd already
        {1, 40, 1},        // 2.5 truncated to 2, made odd
        {255, 15810, 2047},  // saturated after the odd rounding
        {-255, 15810, -2048},
    };
    for (const auto* ks : kt::kernel_sets())
        for (const row& r : rows) {
            alignas(16) int16_t block[64], weights[64], expected[64];
            for (int k = 0; k < 64; ++k) {
                block[k] = int16_t(r.level);
                weights[k] = int16_t(r.weight);
                expected[k] = int16_t(r.value);
            }
            block[0] = expected[0] = 1024;
            tam::idct_values(expected);
            uint8_t out[64];
            ks->recon.idct_intra_block_mpeg1(block, weights, out, 8);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(out[i], std::clamp<int>(expected[i], 0, 255))
                    << ks->name << " level " << r.level << " weight " << r.weight << " sample " << i;
        }
}

TEST(Recon, AddEdgeCases)
{
    struct row {
        int element, value, prediction, sample;
    };
    const row rows[] = {
        {63, 1, 77, 77},  // mismatch control's bit changes no sample
        {0, 128, 100, 116}, {0, 80, 250, 255}, {0, -80, 5, 0}, {0, 0, 200, 200},
    };
    for (const auto* ks : kt::kernel_sets())
        for (const row& r : rows) {
            alignas(16) int16_t block[64] = {};
            block[r.element] = int16_t(r.value);
            alignas(16) uint8_t prediction[128];
            std::memset(prediction, r.prediction, sizeof prediction);
            uint8_t out[64];
            ks->recon.idct_add_block(block, prediction, out, 8);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(out[i], r.sample) << ks->name << " element " << r.element << " value " << r.value;
        }
}

struct planes {
    uint8_t luma[16 * luma_pitch];
    uint8_t cb[8 * chroma_pitch], cr[8 * chroma_pitch];
};

TEST(Recon, PlacementOfBlocks)
{
    mb_buffer prediction;
    for (int i = 0; i < 384; ++i)
        reinterpret_cast<uint8_t*>(&prediction)[i] = uint8_t(i * 13 + 7);
    for (const auto* ks : kt::kernel_sets()) {
        // Without coded blocks the reconstruction is the stored prediction.
        planes stored, inter;
        std::memset(&stored, 1, sizeof stored);
        std::memset(&inter, 1, sizeof inter);
        coef_blocks blocks{};
        ks->recon.store_pred_mb(&prediction, stored.luma, luma_pitch, stored.cb, stored.cr, chroma_pitch);
        ks->recon.recon_inter_mb(&blocks, 0, &prediction, inter.luma, luma_pitch, inter.cb, inter.cr, chroma_pitch);
        EXPECT_EQ(0, std::memcmp(&stored, &inter, sizeof stored)) << ks->name;
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < luma_pitch; ++c)
                ASSERT_EQ(stored.luma[r * luma_pitch + c], c < 16 ? prediction.luma[r][c] : 1) << ks->name;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                ASSERT_EQ(stored.cb[r * chroma_pitch + c], prediction.chroma[r][c]) << ks->name;
                ASSERT_EQ(stored.cr[r * chroma_pitch + c], prediction.chroma[r][8 + c]) << ks->name;
            }

        // Field DCT: block 2 (DC 128: +16) lands on the odd rows, columns 0-7, over the
        // prediction's odd rows.
        for (bool field : {false, true}) {
            planes out;
            std::memset(&out, 1, sizeof out);
            coef_blocks coded{};
            coded.block[2][0] = 128;
            (field ? ks->recon.recon_inter_mb_field : ks->recon.recon_inter_mb)(
                &coded, 8, &prediction, out.luma, luma_pitch, out.cb, out.cr, chroma_pitch);
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 16; ++c) {
                    const bool in_block = c < 8 && (field ? (r & 1) : r >= 8);
                    const int p = prediction.luma[r][c];
                    ASSERT_EQ(out.luma[r * luma_pitch + c], in_block ? std::min(p + 16, 255) : p)
                        << ks->name << (field ? " field" : " frame") << " row " << r << " column " << c;
                }
        }

        // Intra field DCT: block 2 of DC 800 (samples 100) on the odd rows.
        planes out;
        std::memset(&out, 1, sizeof out);
        coef_blocks coded{};
        for (int b = 0; b < 6; ++b)
            coded.block[b][0] = int16_t(b == 2 ? 800 : 0);
        int16_t weights[64];
        for (int16_t& w : weights)
            w = 16;
        ks->recon.recon_intra_mb_field(&coded, weights, out.luma, luma_pitch, out.cb, out.cr, chroma_pitch);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                ASSERT_EQ(out.luma[r * luma_pitch + c], (c < 8 && (r & 1)) ? 100 : 0) << ks->name;
    }
}

}  // namespace
