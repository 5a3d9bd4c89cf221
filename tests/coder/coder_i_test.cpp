// The I-picture loops: what they write is read back by an independent parser and decoded to
// the coder's own reconstruction; both kernel sets give the same bits; quantisers, DC
// predictors, re-coding, the bit limit and the end of a call follow the loop rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/coder/coder.h"
#include "tests/coder/coder_fixture.h"
#include "tests/coder/intra_parser.h"

namespace {

ct::intra_syntax syntax_of(const ct::coder_picture& p, int first_row = 0, int end_row = -1)
{
    ct::intra_syntax s;
    s.mb_cols = p.mb_cols;
    s.first_row = first_row;
    s.mb_rows = (end_row < 0 ? p.mb_rows : end_row) - first_row;
    s.mpeg1 = p.config.mpeg1;
    s.frame_dct_only = p.config.mpeg1 || p.config.frame_pred_frame_dct;
    s.alternate_scan = p.config.alternate_scan;
    s.dc_precision = p.config.mpeg1 ? 0 : p.config.intra_dc_precision;
    s.weights = p.intra_weights;
    s.code_to_qscale = p.code_to_qscale;
    return s;
}

struct variant {
    const char* name;
    ct::picture_config config;
};

std::vector<variant> variants()
{
    std::vector<variant> v;
    auto add = [&](const char* name, auto change) {
        ct::picture_config c;
        change(c);
        v.push_back({name, c});
    };
    add("mpeg2 interlaced", [](ct::picture_config&) {});
    add("mpeg2 frame dct only", [](ct::picture_config& c) { c.frame_pred_frame_dct = true; });
    add("mpeg2 progressive alternate", [](ct::picture_config& c) {
        c.progressive_frame = true;
        c.alternate_scan = true;
    });
    add("mpeg2 dc precision 1 non-linear", [](ct::picture_config& c) {
        c.intra_dc_precision = 1;
        c.q_scale_type = 1;
        c.quant_factor = 9;
    });
    add("mpeg2 dc precision 2 user matrix", [](ct::picture_config& c) {
        c.intra_dc_precision = 2;
        c.custom_intra_matrix = true;
        c.quant_factor = 1.2f;
    });
    add("mpeg1", [](ct::picture_config& c) { c.mpeg1 = true; });
    add("mpeg1 fine, user matrix", [](ct::picture_config& c) {
        c.mpeg1 = true;
        c.custom_intra_matrix = true;
        c.quant_factor = 2.5f;
    });
    return v;
}

TEST(CoderI, ParsedBackToTheReconstructionWithBothKernelSets)
{
    for (const variant& v : variants()) {
        SCOPED_TRACE(v.name);
        ct::coder_picture scalar(v.config), sse2(v.config);
        const ct::coded_run a = ct::code_i(scalar, false);
        const ct::coded_run b = ct::code_i(sse2, true);
        ASSERT_EQ(a.end, b.end);
        EXPECT_EQ(std::memcmp(a.words.data(), b.words.data(), a.end / 8), 0);
        EXPECT_EQ(scalar.recon_luma, sse2.recon_luma);
        EXPECT_EQ(scalar.recon_chroma, sse2.recon_chroma);
        EXPECT_EQ(a.results.qscale_sum, b.results.qscale_sum);

        const ct::intra_syntax s = syntax_of(scalar);
        const ct::parsed_picture parsed = ct::parse_intra_slices(a.words.data(), 0, a.end, s);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        ASSERT_EQ(int(parsed.mbs.size()), scalar.mb_cols * scalar.mb_rows);
        // A conforming decoder's picture is the coder's reconstruction, up to the rounding of
        // the inverse DCT.
        EXPECT_LE(ct::largest_difference(parsed, s, scalar.recon_luma.data(), scalar.recon_chroma.data()), 1);

        // Every macroblock's code is its quantiser's (no macroblock is near the limit here),
        // and the sum is of the codes' values.
        int sum = 0, changes = 0, field = 0;
        for (size_t i = 0; i < parsed.mbs.size(); ++i) {
            const int q = tam::mb_quantiser_value(scalar.stats[i].multiplier, v.config.quant_factor);
            EXPECT_EQ(parsed.mbs[i].code, scalar.qscale_to_code[q]) << i;
            if (v.config.mpeg1) {
                EXPECT_GE(parsed.mbs[i].code, 2);
            }
            sum += scalar.code_to_qscale[parsed.mbs[i].code];
            changes += parsed.mbs[i].quant;
            field += parsed.mbs[i].field_dct;
        }
        EXPECT_GT(changes, 0);
        if (!s.frame_dct_only && !v.config.progressive_frame) {
            EXPECT_GT(field, 0);
        }
        EXPECT_EQ(a.results.qscale_sum, sum);
        EXPECT_EQ(a.results.intra_count, scalar.mb_cols * scalar.mb_rows);
        EXPECT_EQ(a.results.uncoded_count, 0);
        EXPECT_EQ(a.results.max_fwd_h | a.results.max_fwd_v | a.results.max_bwd_h | a.results.max_bwd_v, 0);
    }
}

TEST(CoderI, MacroblockHeaderLengths)
{
    // After a slice start code: code, extra bit, increment and type, 8 bits (with dct_type 9);
    // other macroblocks: 2 bits with the previous code, 8 with a new one (3 and 9).
    for (bool frame_only : {true, false}) {
        ct::picture_config c;
        c.frame_pred_frame_dct = frame_only;
        ct::coder_picture p(c);
        const ct::coded_run run = ct::code_i(p, false);
        const ct::parsed_picture parsed = ct::parse_intra_slices(run.words.data(), 0, run.end, syntax_of(p));
        ASSERT_TRUE(parsed.ok) << parsed.error;
        const uint32_t dct = frame_only ? 0 : 1;
        int same = 0;
        for (size_t i = 0; i < parsed.mbs.size(); ++i) {
            const ct::parsed_mb& mb = parsed.mbs[i];
            if (i % p.mb_cols == 0) {
                EXPECT_FALSE(mb.quant);
                EXPECT_EQ(mb.header, 32 + 8 + dct);
            } else {
                EXPECT_EQ(mb.header, (mb.quant ? 8 : 2) + dct) << i;
                EXPECT_EQ(mb.quant, mb.code != parsed.mbs[i - 1].code) << i;
                same += !mb.quant;
            }
        }
        EXPECT_GT(same, 0);
    }
}

TEST(CoderI, DcPredictorsRestartAtEverySlice)
{
    // Rows alternate between dark and bright, so a predictor carried over a row start would
    // show. The first block of each row codes its DC against 128, 256 or 512.
    for (int precision = 0; precision <= 2; ++precision) {
        ct::picture_config c;
        c.intra_dc_precision = precision;
        c.content = 1;
        ct::coder_picture p(c);
        for (int y = 0; y < p.mb_rows * 16; ++y)
            for (int x = 0; x < c.width; ++x)
                p.source[size_t(y) * 2 * c.width + 2 * x] = uint8_t((y / 16) % 2 ? 200 : 40);
        for (int i = 0; i < p.mb_cols * p.mb_rows; ++i)
            p.stats[i].luma_sum = uint16_t(256 * ((i / p.mb_cols) % 2 ? 200 : 40));
        const ct::coded_run run = ct::code_i(p, true);
        const ct::parsed_picture parsed = ct::parse_intra_slices(run.words.data(), 0, run.end, syntax_of(p));
        ASSERT_TRUE(parsed.ok) << parsed.error;
        for (int row = 0; row < p.mb_rows; ++row) {
            const ct::parsed_mb& first = parsed.mbs[size_t(row) * p.mb_cols];
            const int level = (row % 2 ? 200 : 40) << precision;
            EXPECT_EQ(first.dc[0], level);
            EXPECT_EQ(first.dc_difference[0], level - (128 << precision)) << row;
            // Flat chroma (Cb 135, Cr 128) against the reset.
            EXPECT_EQ(first.dc_difference[4], 7 << precision);
            EXPECT_EQ(first.dc_difference[5], 0);
            EXPECT_EQ(parsed.mbs[size_t(row) * p.mb_cols + 1].dc_difference[0], 0);
        }
    }
}

TEST(CoderI, RecodingAtTheBitLimit)
{
    // One macroblock, at a row start or inside a row, gets the finest quantiser and so is the
    // largest; the limit is then set to its size.
    ct::picture_config c;
    c.quant_factor = 6.0f;
    for (int pick : {11, 14}) {  // row 1: its first macroblock, and its fourth
        SCOPED_TRACE(pick);
        auto make = [&] {
            auto p = std::make_unique<ct::coder_picture>(c);
            p->stats[pick].multiplier = 0.01f;
            return p;
        };
        auto p = make();
        const ct::intra_syntax s = syntax_of(*p);
        const ct::coded_run base = ct::code_i(*p, false);
        const ct::parsed_picture parsed = ct::parse_intra_slices(base.words.data(), 0, base.end, s);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        static int32_t limit;
        limit = int32_t(parsed.mbs[pick].counted);
        for (size_t i = 0; i < parsed.mbs.size(); ++i)
            ASSERT_TRUE(int(i) == pick || parsed.mbs[i].counted < uint32_t(limit));
        // Exactly at the limit it passes; nothing changes.
        auto same = make();
        const ct::coded_run at = ct::code_i(*same, false, 0, 0, -1, [](tam::mb_job& j) { j.intra_bit_limit = limit; });
        EXPECT_EQ(at.words, base.words);
        // One bit over: it alone is coded again with the next code (with its slice header
        // when it starts a row).
        auto over = make();
        const ct::coded_run again =
            ct::code_i(*over, false, 0, 0, -1, [](tam::mb_job& j) { j.intra_bit_limit = limit - 1; });
        const ct::parsed_picture redone = ct::parse_intra_slices(again.words.data(), 0, again.end, s);
        ASSERT_TRUE(redone.ok) << redone.error;
        EXPECT_EQ(parsed.mbs[pick].code, 1);
        EXPECT_EQ(redone.mbs[pick].code, 2);
        EXPECT_LT(redone.mbs[pick].counted, uint32_t(limit));
        EXPECT_EQ(again.results.qscale_sum, base.results.qscale_sum + p->code_to_qscale[2] - p->code_to_qscale[1]);
        EXPECT_LE(ct::largest_difference(redone, s, over->recon_luma.data(), over->recon_chroma.data()), 1);
        for (size_t i = 0; i < parsed.mbs.size(); ++i)
            EXPECT_EQ(redone.mbs[i].code, int(i) == pick ? 2 : parsed.mbs[i].code) << i;
    }
}

TEST(CoderI, MacroblocksTooLargeAtCode31AreKept)
{
    // A limit no macroblock can meet: every macroblock ends at code 31 and the loop ends.
    for (bool mpeg1 : {false, true}) {
        ct::picture_config c;
        c.mpeg1 = mpeg1;
        ct::coder_picture p(c);
        const ct::coded_run run = ct::code_i(p, mpeg1, 0, 0, -1, [](tam::mb_job& j) { j.intra_bit_limit = 16; });
        const ct::intra_syntax s = syntax_of(p);
        const ct::parsed_picture parsed = ct::parse_intra_slices(run.words.data(), 0, run.end, s);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        for (const ct::parsed_mb& mb : parsed.mbs) {
            EXPECT_EQ(mb.code, 31);
            EXPECT_GT(mb.counted, 16u);
            EXPECT_LE(mb.counted, tam::mb_max_bits);
        }
        EXPECT_EQ(run.results.qscale_sum, int(parsed.mbs.size()) * p.code_to_qscale[31]);
        EXPECT_LE(ct::largest_difference(parsed, s, p.recon_luma.data(), p.recon_chroma.data()), 1);
    }
}

TEST(CoderI, CallsStartAnywhereAndEndOnACleanWord)
{
    ct::picture_config c;
    ct::coder_picture whole(c);
    const ct::coded_run one = ct::code_i(whole, false);

    // Two workers' jobs: the upper rows behind 37 bits of headers, the lower rows from 0, in
    // buffers whose words behind the start hold garbage.
    const int split = 3;
    ct::coder_picture halves(c);
    std::vector<uint32_t> upper(halves.buffer_words(split) + 4, 0xA5A5A5A5u);
    upper[0] = 0xFFFFFFFFu;
    upper[1] = 0xF8000000u;  // 37 bits of headers, the rest of the word zero
    auto job0 = halves.job(upper, 37, 0, split);
    const uint32_t end0 = tam::engine_dsp_for(0).coders.i(job0.get());
    std::vector<uint32_t> lower(halves.buffer_words(halves.mb_rows - split), 0x5A5A5A5Au);
    auto job1 = halves.job(lower, 0, split, halves.mb_rows);
    const uint32_t end1 = tam::engine_dsp_for(0).coders.i(job1.get());

    for (uint32_t end : {end0, end1})
        EXPECT_EQ(end % 32, 0u);
    EXPECT_EQ(upper[end0 / 32], 0u);
    EXPECT_EQ(lower[end1 / 32], 0u);
    EXPECT_EQ(upper[1], 0xF8000000u);  // the slice starts at the next word
    // Joined, the two runs are the single run.
    std::vector<uint32_t> joined(upper.begin() + 2, upper.begin() + end0 / 32);
    joined.insert(joined.end(), lower.begin(), lower.begin() + end1 / 32);
    EXPECT_EQ(joined, std::vector<uint32_t>(one.words.begin(), one.words.begin() + one.end / 32));
    EXPECT_EQ(halves.recon_luma, whole.recon_luma);
    EXPECT_EQ(job0->qscale_sum + job1->qscale_sum, one.results.qscale_sum);
    EXPECT_EQ(job0->intra_count + job1->intra_count, whole.mb_cols * whole.mb_rows);
}

TEST(CoderI, YieldsAfterEveryFourthSliceAndReconstructsOnlyWhenAsked)
{
    static int yields;
    yields = 0;
    ct::picture_config c;
    c.height = 16 * 9;
    ct::coder_picture p(c);
    ct::code_i(p, false, 0, 0, -1, [](tam::mb_job& j) { j.yield = [] { ++yields; }; });
    EXPECT_EQ(yields, 2);  // rows 3 and 7

    ct::coder_picture q(c);
    const ct::coded_run without = ct::code_i(q, false, 0, 0, -1, [](tam::mb_job& j) { j.reconstruct = 0; });
    EXPECT_EQ(q.recon_luma, std::vector<uint8_t>(q.recon_luma.size(), 0));
    EXPECT_EQ(q.recon_chroma, std::vector<uint8_t>(q.recon_chroma.size(), 0));
    const ct::coded_run with = ct::code_i(p, false);
    EXPECT_EQ(without.words, with.words);
}

TEST(CoderI, QuantiserOfAMacroblock)
{
    const struct {
        float product;
        int value;
    } cases[] = {{0.0f, 1}, {0.4f, 1}, {1.4f, 2}, {1.5f, 2}, {2.0f, 2}, {2.6f, 3}, {3.0f, 4}, {110.4f, 111},
                 {110.5f, 111}, {111.0f, 112}, {200.0f, 112}, {-3.0f, 1}, {1e30f, 112}, {std::nanf(""), 1}};
    for (const auto& c : cases)
        EXPECT_EQ(tam::mb_quantiser_value(c.product, 1.0f), c.value) << c.product;
    EXPECT_EQ(tam::mb_quantiser_value(0.5f, 3.0f), 2);  // 1.5 + 0.5 = 2.0

    // Through the engine's maps: a target of 1 is code 1 with linear scales and code 2 in
    // MPEG-1.
    ct::picture_config c;
    EXPECT_EQ(ct::coder_picture(c).qscale_to_code[tam::mb_quantiser_value(0.4f, 1.0f)], 1);
    c.mpeg1 = true;
    EXPECT_EQ(ct::coder_picture(c).qscale_to_code[tam::mb_quantiser_value(0.4f, 1.0f)], 2);
}

TEST(CoderI, BatchSizes)
{
    auto batches = [](int row, int largest) {
        std::vector<int> out;
        for (int left = row; left > 0;) {
            out.push_back(tam::batch_size(left, largest));
            left -= out.back();
        }
        return out;
    };
    using v = std::vector<int>;
    EXPECT_EQ(batches(45, tam::scalar_p_batch), (v{15, 15, 15}));
    EXPECT_EQ(batches(44, tam::scalar_p_batch), (v{15, 15, 14}));
    EXPECT_EQ(batches(22, tam::scalar_b_batch), (v{11, 11}));
    EXPECT_EQ(batches(29, tam::scalar_p_batch), (v{15, 14}));
    EXPECT_EQ(batches(30, tam::scalar_p_batch), (v{15, 15}));
    EXPECT_EQ(batches(11, tam::scalar_p_batch), (v{11}));
    // The second set: P batches of 4 (5 to 7 left: 3, 3, 4), B batches of 3 (4, 5: 2, 3).
    EXPECT_EQ(batches(5, tam::sse2_p_batch), (v{3, 2}));
    EXPECT_EQ(batches(6, tam::sse2_p_batch), (v{3, 3}));
    EXPECT_EQ(batches(7, tam::sse2_p_batch), (v{4, 3}));
    EXPECT_EQ(batches(45, tam::sse2_p_batch), (v{4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 2}));
    EXPECT_EQ(batches(4, tam::sse2_b_batch), (v{2, 2}));
    EXPECT_EQ(batches(5, tam::sse2_b_batch), (v{3, 2}));
    EXPECT_EQ(batches(22, tam::sse2_b_batch), (v{3, 3, 3, 3, 3, 3, 2, 2}));
}

}  // namespace
