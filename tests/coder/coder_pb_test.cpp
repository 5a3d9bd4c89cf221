// The P and B loops, MPEG-2 and MPEG-1, over whole IBBP sequences of real and synthetic
// content: what they write is read back by an independent parser (syntax, skip rules,
// counters) and decoded by ffmpeg and libmpeg2; the coder's reconstruction of I and P
// pictures stays with ffmpeg's decode along the group; both kernel sets and one or two
// workers give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "engine/coder/coder.h"
#include "engine/core/tables.h"
#include "tests/coder/inter_parser.h"
#include "tests/coder/intra_parser.h"
#include "tests/coder/sequence_fixture.h"

namespace {

// Parses picture `p` of a sequence and checks the syntax rules the loops keep and the
// counters they return against what the stream says.
ct::parsed_inter_picture parse_and_check(const ct::coded_picture& p, const ct::sequence_config& c)
{
    const int cols = c.width / 16, rows = c.height / 16;
    ct::parsed_inter_picture parsed;
    if (p.type == 1) {
        ct::intra_syntax s;
        s.mb_cols = cols;
        s.mb_rows = rows;
        s.mpeg1 = c.mpeg1;
        s.frame_dct_only = c.progressive || c.mpeg1;
        s.alternate_scan = c.alternate_scan && !c.mpeg1;
        s.dc_precision = c.mpeg1 ? 0 : c.intra_dc_precision;
        s.weights = tam::tables().quant.intra_weights[2];
        s.code_to_qscale = tam::tables().quant.code_to_qscale;
        const ct::parsed_picture intra = ct::parse_intra_slices(p.words.data(), p.slices_start, p.end, s);
        EXPECT_TRUE(intra.ok) << intra.error;
        EXPECT_EQ(p.results.intra_count, cols * rows);
        for (const ct::parsed_mb& mb : intra.mbs)
            EXPECT_GE(mb.code, c.mpeg1 ? 2 : 1);
        return parsed;
    }
    ct::inter_syntax s;
    s.mb_cols = cols;
    s.mb_rows = rows;
    s.picture_type = p.type;
    s.mpeg1 = c.mpeg1;
    s.frame_dct_only = c.progressive || c.mpeg1;
    s.alternate_scan = c.alternate_scan && !c.mpeg1;
    std::copy_n(p.f_code, 4, s.f_code);
    if (c.mpeg1) {
        // One f_code per direction.
        EXPECT_EQ(p.f_code[0], p.f_code[1]) << "picture " << p.number;
        EXPECT_EQ(p.f_code[2], p.f_code[3]) << "picture " << p.number;
    }
    parsed = ct::parse_inter_slices(p.words.data(), p.slices_start, p.end, s);
    EXPECT_TRUE(parsed.ok) << "picture " << p.number << ": " << parsed.error;
    if (!parsed.ok)
        return parsed;

    int intra = 0, uncoded = 0, qscale_sum = 0;
    int max_mv[4] = {};
    for (int i = 0; i < cols * rows; ++i) {
        const ct::parsed_inter_mb& mb = parsed.mbs[size_t(i)];
        const int col = i % cols;
        const bool edge = col == 0 || col == cols - 1;
        SCOPED_TRACE("picture " + std::to_string(p.number) + " macroblock " + std::to_string(i));
        EXPECT_FALSE(mb.skipped && edge);
        if (c.mpeg1) {
            EXPECT_GE(mb.code, 2);  // MPEG-1 never quantises with scale 1
        }
        if (p.type == 2 && !mb.skipped && !(mb.flags & 1)) {
            // A vector is sent exactly when one is needed.
            const bool zero_frame = !mb.field && mb.mv[0][0][0] == 0 && mb.mv[0][0][1] == 0;
            EXPECT_EQ((mb.flags & 8) == 0, zero_frame && !edge);
            EXPECT_FALSE(zero_frame && !edge && mb.cbp == 0);  // that one is skipped
        }
        intra += mb.flags & 1;
        const bool without_coefficients = !(mb.flags & 1) && mb.cbp == 0;
        uncoded += without_coefficients;
        // The quantiser value of a macroblock without coefficients is that of its own code,
        // which the stream does not carry; the others code with the code in force.
        const int first_code = tam::tables().quant.qscale_to_code[tam::mb_quantiser_value(ct::mb_multiplier(c, i), c.quant_factor)];
        qscale_sum += tam::tables().quant.code_to_qscale[without_coefficients && col != 0 ? first_code : mb.code];
        if (!mb.skipped)
            for (int d = 0; d < 2; ++d)
                if (mb.flags & (d == 0 ? 8 : 4))
                    for (int r = 0; r < (mb.field ? 2 : 1); ++r)
                        for (int t = 0; t < 2; ++t)
                            max_mv[2 * d + t] = std::max(max_mv[2 * d + t], std::abs(mb.mv[r][d][t]));
    }
    EXPECT_EQ(p.results.intra_count, intra);
    EXPECT_EQ(p.results.uncoded_count, uncoded);
    EXPECT_EQ(p.results.qscale_sum, qscale_sum);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(p.results.max_mv[k], max_mv[k]) << k;
    return parsed;
}

// Decodes a sequence and checks it against its sources and the coder's reconstructions
// (the coder predicts from what decoders see: no drift along the group); returns the decoded
// pictures. With a `name` each picture's quality goes into the test's record.
std::vector<std::vector<uint8_t>> decode_and_compare(const ct::coded_sequence& coded,
                                                     const std::vector<ct::yuyv_frame>& frames,
                                                     const ct::sequence_config& c, double least_quality,
                                                     const char* name = nullptr)
{
    std::vector<std::vector<uint8_t>> decoded;
    std::string errors;
    EXPECT_TRUE(ct::ffmpeg_decode(coded.stream, c.width, c.height, decoded, errors)) << errors;
    EXPECT_EQ(decoded.size(), frames.size());
    EXPECT_EQ(ct::mpeg2dec_frames(coded.stream, errors), int(frames.size()));
    EXPECT_EQ(errors, "") << "mpeg2dec";
    if (decoded.size() != frames.size())
        return decoded;
    for (const ct::coded_picture& p : coded.pictures) {
        const std::vector<uint8_t>& d = decoded[size_t(p.number)];
        const double quality = ct::psnr(d, ct::planar_420(frames[size_t(p.number)], c.width, c.height), c.width,
                                        c.height);
        if (name)
            testing::Test::RecordProperty(std::string(name) + " " + "IPB"[p.type - 1] + std::to_string(p.number),
                                          std::to_string(quality));
        EXPECT_GT(quality, least_quality) << "picture " << p.number;
        if (p.type != 3) {
            EXPECT_GT(ct::psnr(d, p.recon, c.width, c.height), 55.0) << "picture " << p.number;
        }
    }
    return decoded;
}

// Whether a stream carries any MPEG-2 extension start code.
bool has_extension(const std::vector<uint8_t>& stream)
{
    for (size_t k = 0; k + 3 < stream.size(); ++k)
        if (stream[k] == 0 && stream[k + 1] == 0 && stream[k + 2] == 1 && stream[k + 3] == 0xB5)
            return true;
    return false;
}

// A decoder's luma prediction sample of a frame vector (x, y) in half-pels at (px, py).
int frame_prediction_sample(const std::vector<uint8_t>& ref, int width, int px, int py, int x, int y)
{
    const int ix = px + (x >> 1), iy = py + (y >> 1);
    auto at = [&](int dx, int dy) { return int(ref[size_t(iy + dy) * size_t(width) + size_t(ix + dx)]); };
    if ((x & 1) && (y & 1))
        return (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) >> 2;
    if (x & 1)
        return (at(0, 0) + at(1, 0) + 1) >> 1;
    if (y & 1)
        return (at(0, 0) + at(0, 1) + 1) >> 1;
    return at(0, 0);
}

// Every skipped B macroblock of a sequence decodes (ffmpeg's pictures) to the frame prediction
// with the vectors of the last coded macroblock's predictors, PMV[0], from the decoded
// anchors: so the coder, which skips a macroblock only when its own frame vectors equal those
// predictors, gets back the prediction it chose, also after a field-predicted macroblock,
// whose predictors hold its first field's vector in frame units. Returns the number of
// skipped macroblocks that follow a field-predicted one.
int check_skipped_b(const ct::coded_sequence& coded, const std::vector<ct::parsed_inter_picture>& parsed,
                    const std::vector<std::vector<uint8_t>>& decoded, const ct::sequence_config& c)
{
    const int w = c.width, cols = c.width / 16;
    int after_field = 0;
    for (size_t k = 0; k < coded.pictures.size(); ++k) {
        const ct::coded_picture& p = coded.pictures[k];
        if (p.type != 3 || !parsed[k].ok || size_t(p.number) >= decoded.size())
            continue;
        int forward = -1, backward = -1;
        for (const ct::coded_picture& a : coded.pictures)
            if (a.type != 3) {
                if (a.number < p.number && a.number > forward)
                    forward = a.number;
                if (a.number > p.number && (backward < 0 || a.number < backward))
                    backward = a.number;
            }
        if (forward < 0 || backward < 0 || size_t(backward) >= decoded.size())
            continue;
        const std::vector<uint8_t>* refs[2] = {&decoded[size_t(forward)], &decoded[size_t(backward)]};
        const std::vector<uint8_t>& out = decoded[size_t(p.number)];
        bool previous_field = false;
        for (size_t i = 0; i < parsed[k].mbs.size(); ++i) {
            const ct::parsed_inter_mb& mb = parsed[k].mbs[i];
            if (i % size_t(cols) == 0)
                previous_field = false;
            if (!mb.skipped) {
                previous_field = mb.field && !(mb.flags & 1);
                continue;
            }
            after_field += previous_field;
            const int px = int(i % size_t(cols)) * 16, py = int(i / size_t(cols)) * 16;
            int wrong = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    int sample[2] = {-1, -1};
                    for (int d = 0; d < 2; ++d)
                        if (mb.flags & (d == 0 ? 8 : 4))
                            sample[d] = frame_prediction_sample(*refs[d], w, px + x, py + y, mb.mv[0][d][0],
                                                                mb.mv[0][d][1]);
                    const int expected = sample[0] < 0   ? sample[1]
                                         : sample[1] < 0 ? sample[0]
                                                         : (sample[0] + sample[1] + 1) >> 1;
                    wrong += int(out[size_t(py + y) * size_t(w) + size_t(px + x)]) != expected;
                }
            EXPECT_EQ(wrong, 0) << "picture " << p.number << " macroblock " << i
                                << (previous_field ? " after a field-predicted one" : "");
        }
    }
    return after_field;
}

enum class content { testsrc2, interlaced_pan, squares };

struct sequence_case {
    const char* name;
    ct::sequence_config config;
    int frames;
    content source = content::testsrc2;
    double least_quality = 30.0;
};

std::vector<sequence_case> real_content_cases()
{
    std::vector<sequence_case> v;
    auto add = [&](const char* name, int frames, auto change) {
        sequence_case sc{name, {}, frames};
        change(sc, sc.config);
        v.push_back(sc);
    };
    using config = ct::sequence_config;
    add("720x480 interlaced", 7, [](sequence_case&, config&) {});
    add("720x480 progressive", 7, [](sequence_case&, config& c) { c.progressive = true; });
    add("720x576 interlaced, a whole group", 13, [](sequence_case&, config& c) { c.height = 576; });
    add("720x576 progressive, alternate scan, non-linear", 7, [](sequence_case&, config& c) {
        c.height = 576;
        c.progressive = true;
        c.alternate_scan = true;
        c.q_scale_type = 1;
        c.intra_dc_precision = 2;
    });
    auto mpeg1 = [](config& c, int height) {
        c.mpeg1 = true;
        c.width = 352;
        c.height = height;
    };
    add("MPEG-1 352x240, a whole group", 13, [&](sequence_case&, config& c) { mpeg1(c, 240); });
    add("MPEG-1 352x288, pan from an interlaced camera", 7, [&](sequence_case& sc, config& c) {
        mpeg1(c, 288);
        c.quant_factor = 4;
        sc.source = content::interlaced_pan;
    });
    // Bright squares appear on a pan: with the finest quantiser and weights, intra and
    // predicted blocks have levels beyond 255, which the stream carries as +-255 and the
    // coder must decode as such.
    add("MPEG-1 352x240, squares, finest quantiser and weights", 4, [&](sequence_case& sc, config& c) {
        mpeg1(c, 240);
        c.quant_factor = 1;
        c.matrix_weight = 8;
        c.bit_limit = 1 << 20;  // no re-coding with coarser codes
        sc.source = content::squares;
        sc.least_quality = 20;
    });
    return v;
}

std::vector<ct::yuyv_frame> case_frames(const sequence_case& sc)
{
    const ct::sequence_config& c = sc.config;
    if (sc.source == content::testsrc2)
        return ct::testsrc2_frames(c.width, c.height, sc.frames);
    if (sc.source == content::interlaced_pan)
        return ct::pan_frames(c.width, c.height, sc.frames, 1.5, -1, true);
    // Two pels a frame, and from the second frame on a white 8 x 8 square in the first block
    // of every third macroblock.
    std::vector<ct::yuyv_frame> frames = ct::pan_frames(c.width, c.height, sc.frames, 2, 0, false);
    const int cols = c.width / 16;
    for (size_t f = 1; f < frames.size(); ++f)
        for (int mb = 0; mb < cols * c.height / 16; mb += 3)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    frames[f][(size_t(mb / cols * 16 + y) * size_t(c.width) + size_t(mb % cols * 16 + x)) * 2] = 255;
    return frames;
}

TEST(CoderPB, SequencesDecodeToTheReconstructionWithEveryKernelSetAndWorkerCount)
{
    int skipped_after_field = 0;
    for (const sequence_case& sc : real_content_cases()) {
        SCOPED_TRACE(sc.name);
        const ct::sequence_config& c = sc.config;
        const std::vector<ct::yuyv_frame> frames = case_frames(sc);
        ASSERT_EQ(int(frames.size()), sc.frames);

        const ct::sequence_plan plan = ct::plan_sequence(frames, c);
        ASSERT_EQ(plan.error, "");
        const ct::coded_sequence coded = ct::code_sequence(plan, true);
        EXPECT_EQ(ct::code_sequence(plan, false).stream, coded.stream) << "kernel sets differ";
        EXPECT_EQ(ct::code_sequence(plan, true, 2).stream, coded.stream) << "two workers differ";
        if (c.mpeg1) {
            // The MPEG-1 loops read none of the picture's frame/field flags.
            ct::sequence_plan flagged = plan;
            flagged.config.progressive = !c.progressive;
            flagged.config.alternate_scan = true;
            EXPECT_EQ(ct::code_sequence(flagged, true).stream, coded.stream) << "the picture flags changed the stream";
            EXPECT_FALSE(has_extension(coded.stream));
        }

        std::map<char, int> types;
        std::vector<ct::parsed_inter_picture> parsed;
        for (const ct::coded_picture& p : coded.pictures) {
            parsed.push_back(parse_and_check(p, c));
            ++types["IPB"[p.type - 1]];
        }
        EXPECT_EQ(types['B'], 2 * (sc.frames - 1) / 3);
        skipped_after_field +=
            check_skipped_b(coded, parsed, decode_and_compare(coded, frames, c, sc.least_quality, sc.name), c);
    }
    // The interlaced sequences have them: the case the check is about.
    EXPECT_GT(skipped_after_field, 0);
}

TEST(CoderPB, PanGivesUniformVectors)
{
    // 1.5 pels right and one pel up per frame: P vectors (9, -6) half-pels, B vectors towards
    // the past and the future in proportion. (The half-pel search tests no diagonal
    // positions, so a motion with two half-pel components would not come out uniform.)
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        ct::sequence_config c;
        c.progressive = !interlaced;
        c.vary_multipliers = false;
        c.quant_factor = 4;
        const std::vector<ct::yuyv_frame> frames = ct::pan_frames(c.width, c.height, 7, 1.5, -1, interlaced);
        const ct::sequence_plan plan = ct::plan_sequence(frames, c);
        ASSERT_EQ(plan.error, "");
        const ct::coded_sequence coded = ct::code_sequence(plan, true);
        EXPECT_EQ(ct::code_sequence(plan, false).stream, coded.stream) << "kernel sets differ";
        const int cols = c.width / 16, rows = c.height / 16;
        std::vector<ct::parsed_inter_picture> all_parsed;
        for (const ct::coded_picture& p : coded.pictures) {
            all_parsed.push_back(p.type == 1 ? ct::parsed_inter_picture{} : parse_and_check(p, c));
            if (p.type == 1)
                continue;
            const ct::parsed_inter_picture& parsed = all_parsed.back();
            ASSERT_TRUE(parsed.ok);
            const int past = p.type == 2 ? 3 : p.number % 3, future = 3 - past;
            const int expected[2][2] = {{3 * past, -2 * past}, {-3 * future, 2 * future}};
            int inner = 0, uniform = 0;
            for (int i = 0; i < cols * rows; ++i) {
                const int col = i % cols, row = i / cols;
                if (col == 0 || col == cols - 1 || row == 0 || row == rows - 1)
                    continue;
                ++inner;
                const ct::parsed_inter_mb& mb = parsed.mbs[size_t(i)];
                bool same = (mb.flags & 12) != 0 && !mb.field;
                for (int d = 0; d < 2 && same; ++d)
                    if (mb.flags & (d == 0 ? 8 : 4))
                        same = mb.mv[0][d][0] == expected[d][0] && mb.mv[0][d][1] == expected[d][1];
                uniform += same;
            }
            // An interlaced camera's fields lie half a frame apart in time, so its frames do not
            // move as a whole.
            if (!interlaced) {
                EXPECT_GT(uniform, inner * 95 / 100) << "picture " << p.number << ": " << uniform << " of " << inner;
            }
        }
        check_skipped_b(coded, all_parsed, decode_and_compare(coded, frames, c, 35.0), c);
    }
}

TEST(CoderPB, StillPicturesPreferTheNearerReference)
{
    // Every frame the same. Where the two references agree around a macroblock, both
    // directions search and refine alike, so the direction searched first (the nearer
    // reference, the backward one of two equally near) wins the tie and averaging the two
    // buys nothing.
    struct still_case {
        int anchor_distance;
        int number;    // the B picture
        int expected;  // its directions
    };
    const still_case cases[] = {{3, 1, 8}, {3, 2, 4}, {2, 1, 4}};
    const std::vector<ct::yuyv_frame> source = ct::testsrc2_frames(720, 480, 1);
    ASSERT_EQ(source.size(), 1u);
    for (const still_case& sc : cases) {
        SCOPED_TRACE(std::to_string(sc.anchor_distance) + " " + std::to_string(sc.number));
        ct::sequence_config c;
        c.progressive = true;
        c.vary_multipliers = false;
        c.quant_factor = 12;
        c.anchor_distance = sc.anchor_distance;
        const std::vector<ct::yuyv_frame> frames(size_t(sc.anchor_distance + 1), source[0]);
        const ct::coded_sequence coded = ct::code_sequence(frames, c, true);
        const int w = c.width, h = c.height, cols = w / 16, rows = h / 16;

        // Macroblocks whose neighbourhood (one macroblock around) is the same in both
        // references.
        const std::vector<uint8_t>& a = coded.pictures[0].recon;
        const std::vector<uint8_t>& b = coded.pictures[1].recon;
        std::vector<bool> differs(size_t(cols * rows), false);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t k = size_t(y) * w + x;
                const size_t ck = size_t(w) * h + size_t(y / 2) * (w / 2) + x / 2;
                if (a[k] != b[k] || a[ck] != b[ck] || a[ck + size_t(w) * h / 4] != b[ck + size_t(w) * h / 4])
                    differs[size_t(y / 16 * cols + x / 16)] = true;
            }
        auto clean = [&](int mx, int my) {
            for (int y = std::max(my - 1, 0); y <= std::min(my + 1, rows - 1); ++y)
                for (int x = std::max(mx - 1, 0); x <= std::min(mx + 1, cols - 1); ++x)
                    if (differs[size_t(y * cols + x)])
                        return false;
            return true;
        };

        for (const ct::coded_picture& p : coded.pictures) {
            const ct::parsed_inter_picture parsed = parse_and_check(p, c);
            if (p.number != sc.number)
                continue;
            ASSERT_TRUE(parsed.ok);
            int checked = 0;
            for (int i = 0; i < cols * rows; ++i) {
                const ct::parsed_inter_mb& mb = parsed.mbs[size_t(i)];
                if ((mb.flags & 1) || !clean(i % cols, i / cols))
                    continue;
                ++checked;
                EXPECT_EQ(mb.flags & 12, sc.expected) << i;
            }
            EXPECT_GT(checked, cols * rows / 2);
        }
        decode_and_compare(coded, frames, c, 35.0);
    }
}

TEST(CoderPB, OversizedMacroblocksAreCodedAgain)
{
    // A fine quantiser and a small limit: many macroblocks are coded again with larger
    // codes, some of them into skipped ones; what is written still decodes to the coder's
    // reconstruction, and no macroblock passes the limit below code 31.
    for (const bool mpeg1 : {false, true}) {
        SCOPED_TRACE(mpeg1 ? "MPEG-1 352x240" : "MPEG-2 720x480 interlaced");
        ct::sequence_config c;
        c.quant_factor = 0.5f;
        c.bit_limit = 900;
        if (mpeg1) {
            c.mpeg1 = true;
            c.width = 352;
            c.height = 240;
        }
        const std::vector<ct::yuyv_frame> frames = ct::testsrc2_frames(c.width, c.height, 4);
        ASSERT_EQ(frames.size(), 4u);
        const ct::sequence_plan plan = ct::plan_sequence(frames, c);
        ASSERT_EQ(plan.error, "");
        const ct::coded_sequence coded = ct::code_sequence(plan, true);
        EXPECT_EQ(ct::code_sequence(plan, false).stream, coded.stream) << "kernel sets differ";
        const int cols = c.width / 16;
        // An intra macroblock that starts a row has its increment, type and (interlaced
        // MPEG-2) DCT type written with the slice header, where the limit does not count them.
        const uint32_t uncounted = mpeg1 ? 6 : 7;
        int raised = 0;
        for (const ct::coded_picture& p : coded.pictures) {
            const ct::parsed_inter_picture parsed = parse_and_check(p, c);
            for (size_t i = 0; i < parsed.mbs.size(); ++i) {
                const ct::parsed_inter_mb& mb = parsed.mbs[i];
                if (mb.skipped)
                    continue;
                const uint32_t counted = mb.bits - ((mb.flags & 1) && i % size_t(cols) == 0 ? uncounted : 0);
                if (mb.code < 31) {
                    EXPECT_LE(counted, uint32_t(c.bit_limit)) << "picture " << p.number << " macroblock " << i;
                }
                const int first_code =
                    tam::tables().quant.qscale_to_code[tam::mb_quantiser_value(ct::mb_multiplier(c, int(i)), c.quant_factor)];
                raised += mb.code > first_code && ((mb.flags & 16) || i % size_t(cols) == 0);
            }
        }
        EXPECT_GT(raised, mpeg1 ? 40 : 100);
        decode_and_compare(coded, frames, c, 30.0);
    }
}

}  // namespace
