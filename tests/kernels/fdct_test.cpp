// Forward DCT with quantisation: both sets against each other, against the edge values and
// against a double-precision DCT.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "engine/kernels/quant_tables.h"
#include "tests/kernels/diff_harness.h"

namespace {

using tam::coef_blocks;
using tam::dct_offset_plane;
using tam::fdct_quant_matrix;
using tam::mb_buffer;

// The weights are held in a function-local static array, so this pointer stays valid for the whole
// run and can be shared by every test below.
const int16_t* const default_intra = kt::standard_intra_weights();

// One arena serves all eight operations. Block variants use only the first block or row of each
// plane, and `result` receives the value the residual variants return, so the harness compares it
// along with the output bytes.
struct fdct_arena {
    int result;
    alignas(16) mb_buffer src, prediction;
    alignas(16) dct_offset_plane offsets;
    alignas(16) fdct_quant_matrix matrix;
    alignas(16) coef_blocks dst;
};

// Two columns of a block with 255, 0, 255, 0, 0, 255, 0, 255 drive the row-pass sums of
// vertical frequency 6 beyond 16 bits.
void saturating_columns(mb_buffer& mb)
{
    static const uint8_t column[8] = {255, 0, 255, 0, 0, 255, 0, 255};
    // The pattern repeats every 8 rows and sits in columns 0, 7, 8 and 15, so each of the four
    // luma blocks gets the same two saturating columns.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            mb.luma[r][c] = (c % 8 == 0 || c % 8 == 7) ? column[r % 8] : 0;
}

// Source and prediction are random samples. About one round in eight has its source replaced by
// the saturating columns. The offsets and matrix are then drawn so that both in-range and extreme
// inputs reach every kernel.
void setup(kt::gen& g, uint8_t* arena)
{
    auto* a = kt::at<fdct_arena>(arena, 0);
    g.samples(&a->src.luma[0][0], sizeof a->src);
    g.samples(&a->prediction.luma[0][0], sizeof a->prediction);
    if (g.uniform(0, 7) == 0)
        saturating_columns(a->src);
    // Wide offsets span the full 16-bit range and push samples into whatever clamp the kernels
    // apply. Otherwise offsets stay within [-64, 63].
    const bool wide_offsets = g.uniform(0, 1);
    for (int b = 0; b < 6; ++b)
        for (int16_t& o : a->offsets.block[b])
            o = wide_offsets ? g.word() : int16_t(g.range(-64, 63));
    // There are three ways to make the matrix: builder tables from random weights and scale, the
    // finest non-intra table, or raw random words in all 256 entries. The raw case makes both sets
    // agree even on multipliers no builder yields.
    switch (g.uniform(0, 2)) {
    case 0: {  // real multipliers for random weights and quantiser
        int16_t weights[64];
        for (int16_t& w : weights)
            w = int16_t(g.uniform(8, 255));
        // The intra table also takes a DC precision of 0 to 2, while the non-intra table has none.
        if (g.uniform(0, 1))
            tam::quant_table_intra(&a->matrix, weights, g.uniform(1, 112), g.uniform(0, 2));
        else
            tam::quant_table_nonintra(&a->matrix, weights, g.uniform(1, 112));
        break;
    }
    case 1:  // the finest quantiser with the smallest weights
        tam::quant_table_nonintra(&a->matrix, default_intra, 1);
        break;
    default:
        // Any 16-bit value, negative and extreme multipliers included, so saturation and rounding
        // paths are compared too.
        g.words(a->matrix.m, 256);
    }
}

// `op` is a template parameter so that each case gets a plain function with no captures, which is
// what `diff_case::run` needs.
template <int op>
void run(const tam::kernel_set& ks, uint8_t* arena)
{
    auto* a = kt::at<fdct_arena>(arena, 0);
    const tam::fdct_ops& f = ks.fdct;
    const uint8_t* src = a->src.luma[0];
    const uint8_t* pred = a->prediction.luma[0];
    int16_t* dst = a->dst.block[0];
    const int16_t* offsets = a->offsets.block[0];
    switch (op) {
    case 0: f.fdct_quant_block(dst, src, offsets, &a->matrix); break;
    case 1: f.fdct_quant_block_field(dst, src, offsets, &a->matrix); break;
    case 2: f.fdct_quant_mb(&a->dst, &a->src, &a->matrix, &a->offsets); break;
    case 3: f.fdct_quant_mb_field(&a->dst, &a->src, &a->matrix, &a->offsets); break;
    // Residual operations return a value. Storing it in the arena makes a mismatch in that value
    // fail the byte comparison.
    case 4: a->result = f.fdct_quant_residual_block(dst, src, pred, offsets, &a->matrix); break;
    case 5: a->result = f.fdct_quant_residual_block_field(dst, src, pred, offsets, &a->matrix); break;
    case 6: a->result = f.fdct_quant_residual_mb(&a->dst, &a->src, &a->prediction, &a->matrix, &a->offsets); break;
    case 7: a->result = f.fdct_quant_residual_mb_field(&a->dst, &a->src, &a->prediction, &a->matrix, &a->offsets); break;
    }
}

const kt::diff_case fdct_cases[] = {
    {"fdct_quant_block", sizeof(fdct_arena), setup, run<0>},
    {"fdct_quant_block_field", sizeof(fdct_arena), setup, run<1>},
    {"fdct_quant_mb", sizeof(fdct_arena), setup, run<2>},
    {"fdct_quant_mb_field", sizeof(fdct_arena), setup, run<3>},
    {"fdct_quant_residual_block", sizeof(fdct_arena), setup, run<4>},
    {"fdct_quant_residual_block_field", sizeof(fdct_arena), setup, run<5>},
    {"fdct_quant_residual_mb", sizeof(fdct_arena), setup, run<6>},
    {"fdct_quant_residual_mb_field", sizeof(fdct_arena), setup, run<7>},
};
TAM_DIFFERENTIAL_CASES(Fdct, fdct_cases);

}  // namespace

namespace {

// F(v, u) of ISO/IEC 13818-2 in double precision for an 8 x 8 block of values.
void reference_dct(const double x[8][8], double f[8][8])
{
    // The basis is computed once: C(k) x cos((2n + 1) k pi / 16), with C(0) = 1/sqrt(2) and
    // acos(-1) giving pi.
    static const auto basis = [] {
        std::array<std::array<double, 8>, 8> b{};  // [frequency][position]
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < 8; ++n)
                b[k][n] = (k ? 1 : M_SQRT1_2) * std::cos((2 * n + 1) * k * std::acos(-1.0) / 16);
        return b;
    }();
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int c = 0; c < 8; ++c)
                    sum += x[y][c] * basis[u][c] * basis[v][y];
            // The 1/4 factor together with the two C terms gives the two-dimensional
            // normalisation, so a flat block of value a has F(0, 0) = 8a.
            f[v][u] = 0.25 * sum;
        }
}

// Everything is zero-initialised, so only the top-left 8 x 8 samples written by the test differ
// from zero, and the offsets are all zero.
struct block_input {
    alignas(16) mb_buffer src{}, prediction{};
    alignas(16) dct_offset_plane zero{};
};

// The error of the levels before their rounding, in quantiser steps, against F(v, u) x 16 /
// (W x scale). The transform's 16-bit column pass and integer multipliers keep it within a
// quarter step for picture-like blocks at the usual quantisers (W x scale of 32 or more); the
// finest quantisers and full-range noise approach the bounds of the last rows.
TEST(Fdct, WithinAQuarterStepOfADoublePrecisionDct)
{
    int16_t flat8[64], flat16[64];
    for (int i = 0; i < 64; ++i) {
        flat8[i] = 8;
        flat16[i] = 16;
    }
    struct setting {
        const int16_t* weights;
        int scale;
        int dc_precision;
        int spread;  // blocks of samples within `spread` of a random level
        double intra_bound, residual_bound;
    };
    // Bounds loosen only for full-range noise (spread 255) and for the finest products W x scale
    // of 16 and 8. The remaining rows keep the quarter-step bound.
    const setting settings[] = {
        {default_intra, 2, 0, 100, 0.25, 0.25}, {default_intra, 1, 2, 60, 0.25, 0.25},
        {flat16, 2, 1, 100, 0.25, 0.25},        {flat16, 8, 0, 100, 0.25, 0.25},
        {flat16, 62, 0, 100, 0.25, 0.25},       {flat16, 2, 0, 255, 0.35, 0.25},
        {flat16, 31, 0, 255, 0.35, 0.25},       {flat16, 1, 0, 100, 0.35, 0.4},
        {flat8, 1, 0, 255, 0.4, 0.8},
    };
    std::mt19937 rng(7);
    const tam::kernel_set& ks = tam::kernel_set_scalar();  // the other set gives the same bits
    for (const setting& s : settings) {
        fdct_quant_matrix intra, inter;
        tam::quant_table_intra(&intra, s.weights, s.scale, s.dc_precision);
        tam::quant_table_nonintra(&inter, s.weights, s.scale);
        double worst[2] = {0, 0};
        for (int trial = 0; trial < 2000; ++trial) {
            block_input in;
            // The level is chosen so that level + spread never exceeds 255, so every sample fits
            // in a byte without wrapping.
            const int level = std::uniform_int_distribution<int>(0, 255 - s.spread)(rng);
            std::uniform_int_distribution<int> sample(level, level + s.spread);
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    in.src.luma[r][c] = uint8_t(sample(rng));
                    in.prediction.luma[r][c] = uint8_t(sample(rng));
                }
            // The same samples are checked once as an intra block and once as a residual against
            // the prediction.
            for (int residual = 0; residual < 2; ++residual) {
                double x[8][8], f[8][8];
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c)
                        x[r][c] = in.src.luma[r][c] - (residual ? in.prediction.luma[r][c] : 0);
                reference_dct(x, f);
                int16_t levels[64];
                if (residual)
                    ks.fdct.fdct_quant_residual_block(levels, in.src.luma[0], in.prediction.luma[0], in.zero.block[0],
                                                      &inter);
                else
                    ks.fdct.fdct_quant_block(levels, in.src.luma[0], in.zero.block[0], &intra);
                for (int i = 0; i < 64; ++i) {
                    const bool dc = !residual && i == 0;
                    // Intra DC divides by 8, 4 or 2 for DC precision 0, 1 or 2. AC coefficients
                    // divide by W x scale / 16, so with W 16 and scale 2 the exact level is F / 2.
                    const double exact = dc ? f[0][0] / (8 >> s.dc_precision) : f[i / 8][i % 8] * 16 / (s.weights[i] * s.scale);
                    // The values that round to the level: [l - 1/2, l + 1/2) to nearest; toward
                    // zero [l, l + 1) above 0, (l - 1, l] below and (-1, 1) for 0.
                    const int l = levels[i];
                    double lo, hi;
                    if (!residual) {
                        lo = l - 0.5;
                        hi = l + 0.5;
                    } else {
                        // For residuals: l = 2 accepts [2, 3), l = -2 accepts [-3, -2], and l = 0
                        // accepts (-1, 1).
                        lo = l > 0 ? l : l - 1;
                        hi = l < 0 ? l : l + 1;
                    }
                    // Error is the distance from the exact value to the accepted interval, and 0
                    // inside it.
                    const double error = exact < lo ? lo - exact : exact > hi ? exact - hi : 0;
                    if (dc) {
                        ASSERT_EQ(error, 0) << "DC of a block with offsets 0 is exact";
                    }
                    worst[residual] = std::max(worst[residual], error);
                }
            }
        }
        EXPECT_LE(worst[0], s.intra_bound) << "intra, weight " << s.weights[1] << " scale " << s.scale;
        EXPECT_LE(worst[1], s.residual_bound) << "non-intra, weight " << s.weights[1] << " scale " << s.scale;
    }
}

mb_buffer flat_mb(int value)
{
    mb_buffer mb;
    // Every byte of the buffer, chroma included, takes the value.
    std::memset(&mb, value, sizeof mb);
    return mb;
}

TEST(Fdct, FlatIntraBlocksGiveOnlyTheDc)
{
    for (const auto* ks : kt::kernel_sets())
        for (int dc_precision : {0, 2})
            for (int scale : {1, 31, 112})
                for (int value : {0, 1, 128, 255}) {
                    fdct_quant_matrix matrix;
                    tam::quant_table_intra(&matrix, default_intra, scale, dc_precision);
                    const mb_buffer mb = flat_mb(value);
                    // Offsets of +8 on white only push the inputs into their clamp.
                    dct_offset_plane offsets;
                    for (int16_t& o : offsets.block[0])
                        o = value == 255 ? 8 : 0;
                    for (int b = 1; b < 6; ++b)
                        std::memcpy(offsets.block[b], offsets.block[0], sizeof offsets.block[0]);
                    coef_blocks out;
                    ks->fdct.fdct_quant_mb(&out, &mb, &matrix, &offsets);
                    for (int b = 0; b < 6; ++b)
                        for (int i = 0; i < 64; ++i)
                            ASSERT_EQ(out.block[b][i], i ? 0 : value << dc_precision)
                                << ks->name << " value " << value << " scale " << scale << " block " << b;
                }
}

// A matrix with only the first multiplier of row 0, even coefficient 0, set.
fdct_quant_matrix dc_only(int16_t multiplier)
{
    // Value-initialisation zeroes every other multiplier, so only level 0 can be nonzero.
    fdct_quant_matrix m{};
    m.m[0] = multiplier;
    return m;
}

TEST(Fdct, RowPassRoundsIntraToNearestAndResidualTowardZero)
{
    struct row {
        bool residual;
        int source, prediction;  // flat blocks
        int16_t multiplier;
        int level;
    };
    // A flat block gives row-pass sums of 16 x (8 x value) per pair: intra 10 with 1024 is
    // exactly 2.5 levels, residual differences of 1 with 4055 are 0.99 and with 4096 exactly 1.
    const row rows[] = {
        {false, 10, 0, 1024, 3},  {false, 10, 0, -1024, -2}, {true, 101, 100, 4055, 0},
        {true, 100, 101, 4055, 0}, {true, 101, 100, 4096, 1},  {true, 100, 101, 4096, -1},
    };
    // Intra rounding sends 2.5 to 3 but -2.5 to -2, so halves go upward. Residual 0.99 truncates
    // to 0 for either sign, and 4096 reaches exactly 1 or -1.
    for (const auto* ks : kt::kernel_sets())
        for (const row& r : rows) {
            const mb_buffer src = flat_mb(r.source), pred = flat_mb(r.prediction);
            const fdct_quant_matrix matrix = dc_only(r.multiplier);
            const dct_offset_plane zero{};
            int16_t levels[64];
            if (r.residual)
                ks->fdct.fdct_quant_residual_block(levels, src.luma[0], pred.luma[0], zero.block[0], &matrix);
            else
                ks->fdct.fdct_quant_block(levels, src.luma[0], zero.block[0], &matrix);
            EXPECT_EQ(levels[0], r.level) << ks->name << " multiplier " << r.multiplier;
        }
}

TEST(Fdct, RowPassSumsSaturate)
{
    // Columns 0 and 7 of 255, 0, 255, 0, 0, 255, 0, 255 give column outputs of 19,700 at
    // vertical frequency 6; their sum saturates at 32767 before the multiply.
    mb_buffer src;
    saturating_columns(src);
    fdct_quant_matrix matrix{};
    // Entry 32v + 4u + k with v = 6, u = 0, k = 0. Only the output at raster index 8 x 6 can be
    // nonzero.
    matrix.m[32 * 6] = 32767;
    const dct_offset_plane zero{};
    for (const auto* ks : kt::kernel_sets()) {
        int16_t levels[64];
        ks->fdct.fdct_quant_block(levels, src.luma[0], zero.block[0], &matrix);
        // The saturated sum 32767 times the multiplier 32767, rounded and shifted by 16, gives
        // 16383.
        EXPECT_EQ(levels[8 * 6], (32767 * 32767 + 32768) >> 16) << ks->name;
    }
}

TEST(Fdct, FieldBlocksReadTheRowsOfOneField)
{
    // Odd rows 100 in the left half, everything else 0.
    mb_buffer src = flat_mb(0);
    // Only the first 8 columns are set, so only blocks 0 and 2 are affected, and only through
    // their odd rows.
    for (int k = 1; k < 16; k += 2)
        std::memset(src.luma[k], 100, 8);
    fdct_quant_matrix matrix;
    tam::quant_table_intra(&matrix, default_intra, 2, 0);
    const dct_offset_plane zero{};
    for (const auto* ks : kt::kernel_sets()) {
        coef_blocks field, frame;
        ks->fdct.fdct_quant_mb_field(&field, &src, &matrix, &zero);
        ks->fdct.fdct_quant_mb(&frame, &src, &matrix, &zero);
        // In field order, block 0 holds the top field (all 0) and block 2 the bottom field's left
        // half (flat 100). In frame order, the left blocks average to 50, and the alternating rows
        // put energy at vertical frequency 7.
        EXPECT_EQ(field.block[0][0], 0) << ks->name;
        EXPECT_EQ(field.block[2][0], 100) << ks->name;  // rows 1, 3, ..., 15
        EXPECT_EQ(field.block[2][8], 0) << ks->name;
        EXPECT_EQ(frame.block[0][0], 50) << ks->name;
        EXPECT_NE(frame.block[0][8 * 7], 0) << ks->name;  // the rows alternate
    }
}

TEST(Fdct, CodedBlockPatternMarksBlocksWithLevels)
{
    fdct_quant_matrix matrix;
    int16_t flat[64];
    for (int16_t& w : flat)
        w = 16;
    tam::quant_table_nonintra(&matrix, flat, 2);
    const dct_offset_plane zero{};
    mb_buffer src;
    // This fills all 384 bytes of the buffer, luma and chroma alike.
    for (int i = 0; i < 384; ++i)
        reinterpret_cast<uint8_t*>(&src)[i] = uint8_t(i * 7);
    for (const auto* ks : kt::kernel_sets()) {
        coef_blocks out;
        // Prefilling with 0x55 makes the all-zero check prove that the kernel wrote every level.
        std::memset(&out, 0x55, sizeof out);
        // The bit for block b is 1 << (5 - b): block 5 (Cr) is 1, block 2 is 8, and block 1 is 16.
        EXPECT_EQ(ks->fdct.fdct_quant_residual_mb(&out, &src, &src, &matrix, &zero), 0) << ks->name;
        for (const auto& block : out.block)
            for (int16_t level : block)
                ASSERT_EQ(level, 0) << ks->name;
        mb_buffer pred = src;
        // Columns 8 to 15 of the chroma rows are the Cr block, so this change touches only block
        // 5.
        pred.chroma[3][12] = uint8_t(src.chroma[3][12] + 100);  // one Cr sample
        EXPECT_EQ(ks->fdct.fdct_quant_residual_mb(&out, &src, &pred, &matrix, &zero), 1) << ks->name;
        EXPECT_EQ(ks->fdct.fdct_quant_residual_mb_field(&out, &src, &pred, &matrix, &zero), 1) << ks->name;
        pred = src;
        pred.luma[9][3] = uint8_t(src.luma[9][3] - 100);  // row 9: frame block 2, field block 2
        EXPECT_EQ(ks->fdct.fdct_quant_residual_mb(&out, &src, &pred, &matrix, &zero), 8) << ks->name;
        EXPECT_EQ(ks->fdct.fdct_quant_residual_mb_field(&out, &src, &pred, &matrix, &zero), 8) << ks->name;
        // `pred` is not reset here, so the row 9 change still counts and both bits are expected.
        pred.luma[6][12] = uint8_t(src.luma[6][12] + 100);  // row 6: frame block 1, field block 1
        EXPECT_EQ(ks->fdct.fdct_quant_residual_mb(&out, &src, &pred, &matrix, &zero), 8 | 16) << ks->name;
    }
}

TEST(Fdct, TablesPlaceMultipliersByFrequencyAndPair)
{
    int16_t weights[64];
    // Distinct weights 16 + i make each entry depend on its own position.
    for (int i = 0; i < 64; ++i)
        weights[i] = int16_t(16 + i);
    fdct_quant_matrix intra, inter;
    tam::quant_table_intra(&intra, weights, 4, 1);
    tam::quant_table_nonintra(&inter, weights, 4);
    // `k` holds the row-pass and cosine constants that the tables fold into each multiplier.
    const tam::dct_constant_set k = tam::dct_constants();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(intra.m[i], 2048) << "DC of 9 bits";
    // Entry 32v + 4u + k: v = 1, u = 3, k = 2.
    const double expected = std::floor(8192.0 / (weights[8 + 3] * 4) * double(k.row_intra[1] * k.cosine[3][2]) + 0.5);
    EXPECT_EQ(intra.m[32 + 12 + 2], expected);
    // The non-intra numerator is 16384, twice the intra one, with row_nonintra in place of
    // row_intra.
    EXPECT_EQ(inter.m[0], std::floor(16384.0 / (16 * 4) * double(k.row_nonintra[0] * k.cosine[0][0]) + 0.5));
    EXPECT_NEAR(double(k.row_intra[0]), 16 * std::sqrt(2.0), 1e-12);
    // The row constants checked here are 16 sqrt(2) for intra row 0 and 8 sqrt(2) for non-intra
    // row 4.
    EXPECT_NEAR(double(k.row_nonintra[4]), 8 * std::sqrt(2.0), 1e-12);
}

}  // namespace
