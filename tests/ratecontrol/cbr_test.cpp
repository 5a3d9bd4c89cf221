// One-pass constant bitrate over a synthetic coder: the quantiser, the check and its stuffing
// drive a made-up picture sequence the way the engine's stages do, and the resulting stream's
// picture sizes, vbv_delay values and field pattern go through the buffer verifier.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "engine/core/engine.h"
#include "engine/ratecontrol/rc_state.h"
#include "rc_fixture.h"
#include "vbv_checker.h"

namespace {

struct run_result {
    vbv::stream stream;
    int retries = 0;
    int64_t stuffing = 0;
    float q_min_seen = 1e9f, q_max_seen = 0;
    std::string failure;
};

// Headers in front of a picture's start code: a sequence header and extension and a GOP header
// at a GOP start.
int header_bytes(const tam::rc_entry& e)
{
    return e.gop_start ? 12 + 10 + 8 : 0;
}

run_result run(double rate, int pictures)
{
    run_result out;
    tam_errbuf msg;
    int64_t bytes_total = 0;
    int retry = 0;
    for (int i = 0; i < pictures;) {
        const tam::rc_entry& e = rct::scene.entries[size_t(i)];
        const tam::rc_picture& pic = rct::scene.pictures[size_t(e.frame_number)];
        // A new segment's first pictures are coded ahead once, as the engine does, to seed
        // the model.
        if (retry == 0 && (i == 0 || e.segment_break)) {
            for (int k = i; k < std::min(i + 3, pictures); ++k) {
                const tam::rc_entry& ek = rct::scene.entries[size_t(k)];
                const float ahead = tam::rc_lookahead_quant(rct::order(k).entry(k));
                tam::quant_memory_update(msg.start(""), ek, rct::scene.pictures[size_t(ek.frame_number)], ahead,
                                         rct::coded_bytes(ek, ahead, 7));
            }
        }
        if (tam::rc_picture_context(msg.start(""), rct::order(i), bytes_total, pictures) != 0) {
            out.failure = msg.text;
            return out;
        }
        int32_t matrix_set = 0;
        const float q = tam::rc_frame_quant(msg.start(""), rct::order(i), retry, bytes_total, &matrix_set);
        EXPECT_EQ(matrix_set, 2);
        if (!(q > 0)) {
            out.failure = "quantiser " + std::to_string(q);
            return out;
        }
        out.q_min_seen = std::min(out.q_min_seen, q);
        out.q_max_seen = std::max(out.q_max_seen, q);
        const int32_t b = rct::coded_bytes(e, q, retry) + header_bytes(e) + 4;
        const int32_t r = tam::vbv_check(msg.start(""), retry, e, pic, q, b);
        if (r == -1) {
            ++retry;
            ++out.retries;
            continue;
        }
        if (r < 0) {
            out.failure = msg.text;
            return out;
        }
        vbv::picture p;
        p.start = bytes_total;
        p.start_code_end = bytes_total + header_bytes(e) + 4;
        p.bytes = b + r;
        p.type = e.picture_type;
        p.fields = e.fields_to_next_removal;
        p.vbv_delay = tam::rc_vbv_delay(p.start_code_end, e.removal_field);
        out.stream.pictures.push_back(p);
        out.stuffing += r;
        bytes_total += b + r;
        retry = 0;
        ++i;
    }
    out.stream.mpeg2 = true;
    out.stream.bit_rate = rate;
    out.stream.buffer_bytes = int64_t(tam::engine_params().ve_VBV_buffer_size_idx) * 2048;
    out.stream.frame_rate = 30000.0 / 1001;
    out.stream.total_bytes = bytes_total;
    return out;
}

struct cbr_case {
    double rate;
    bool fix_vbv_delay;
    std::vector<int> cuts;
};

TEST(ConstantBitrate, SyntheticStreamsKeepTheBufferAndTheRate)
{
    const cbr_case cases[] = {{4e6, false, {}},
                              {6e6, false, {100, 230}},
                              {8e6, false, {61}},
                              {6e6, true, {100}},
                              {1.5e6, false, {40, 200}}};
    for (const cbr_case& c : cases) {
        rct::setup_pass(c.rate, c.fix_vbv_delay);
        const int n = 450;
        rct::build(n, 15, 2, c.cuts);
        const run_result r = run(c.rate, n);
        const std::string name = std::to_string(int(c.rate)) + (c.fix_vbv_delay ? " fixed delay" : "");
        ASSERT_EQ(r.failure, "") << name;
        const vbv::result v = vbv::check(r.stream);
        EXPECT_TRUE(v.ok()) << name << ": " << v.first_problem << " (" << v.underflows << " under, " << v.overflows
                            << " over, " << v.delay_mismatches << " delay)";
        // The stream's bytes against what the rate delivers over the same time.
        const double target = c.rate / 8 * n * 1001 / 30000.0;
        EXPECT_NEAR(r.stream.total_bytes / target, 1.0, 0.02) << name;
        EXPECT_GE(r.q_min_seen, 1.0f) << name;
        EXPECT_LE(r.q_max_seen, 112.0f) << name;
        EXPECT_LT(r.stuffing, r.stream.total_bytes / 10) << name;  // a fixed delay stuffs each GOP end
        std::printf("%s bit/s: %.4f of the target, q %.2f..%.2f, %d retries, %lld stuffing bytes, fullness "
                    "%.0f..%.0f\n",
                    name.c_str(), r.stream.total_bytes / target, double(r.q_min_seen), double(r.q_max_seen), r.retries,
                    static_cast<long long>(r.stuffing), v.min_fullness, v.max_fullness);
    }
}

TEST(ConstantBitrate, EndOfPassAndUndecidedEntries)
{
    // The last GOP is short and nothing is decided beyond the pass: windows stop there.
    rct::setup_pass(6e6);
    rct::build(52, 15, 2);
    const run_result r = run(6e6, 52);
    ASSERT_EQ(r.failure, "");
    EXPECT_TRUE(vbv::check(r.stream).ok());

    // Entries past the look-ahead read as undecided: the quantiser uses only what is decided.
    rct::setup_pass(6e6);
    rct::build(60, 15, 2);
    rct::scene.decided = 3;
    tam_errbuf msg;
    ASSERT_EQ(tam::rc_picture_context(msg.start(""), rct::order(0), 0, -1), 0);
    EXPECT_EQ(tam::rc_state.gop_end_index, 3);
    EXPECT_EQ(tam::rc_state.gop_end_open, 0);
    EXPECT_EQ(tam::rc_state.gop_end_fields, 6);
    int32_t ms = 0;
    const float q = tam::rc_frame_quant(msg.start(""), rct::order(0), 0, 0, &ms);
    EXPECT_GT(q, 0.0f);
    // Entry 3 was never read as part of the window: its slot is untouched.
    EXPECT_EQ(tam::quant_memory[3].picture_type, -1);
    EXPECT_EQ(tam::quant_memory[2].picture_type, 3);
}

}  // namespace
