// Two-pass planning over a made-up information file: allocation groups, the buffer size by
// rate, the plans of two-pass CBR and VBR; and the verdicts of the MPVA, MPC and VBR checks.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/setup.h"
#include "engine/ratecontrol/rc_state.h"
#include "engine/ratecontrol/vinfo.h"
#include "tests/support/temp_folder.h"

namespace {

using tam::vinfo_record;

struct plan_fixture : ::testing::Test {
    temp_folder folder{"two_pass"};
    std::unique_ptr<tam_params> host = std::make_unique<tam_params>();
    tam_errbuf msg;

    void SetUp() override
    {
        tam::vinfo_reset();
        tam_params_default(host.get());
        ASSERT_EQ(tam::encoding_setup(msg.start(""), host.get()), 0) << msg.text;
    }
    void TearDown() override { tam::vinfo_reset(); }

    // n analysis records in IBB P... order, a GOP every `gop` pictures (0: one GOP), the I
    // pictures `busy` times as large as usual; then the file mapped for a final pass.
    void make_file(int n, int gop, float busy = 1.0f)
    {
        const std::string path = folder.path + "plan.vaf";
        int created = 0;
        ASSERT_EQ(tam::vinfo_open(msg.start(""), nullptr, path.c_str(), 1, &created, 0), 0) << msg.text;
        for (int k = 0; k < n; ++k) {
            vinfo_record* r = nullptr;
            ASSERT_EQ(tam::vinfo_record_by_index(msg.start(""), k, &r), 0);
            const int in_gop = gop ? k % gop : k;
            r->coded_index = k;
            r->frame_number = k;
            r->field_position = 2 * k;
            r->time_code = uint32_t(k);
            r->gop_index = uint16_t(in_gop);
            r->fields = 2;
            r->picture_type = int8_t(in_gop == 0 ? 1 : in_gop % 3 == 1 ? 2 : 3);
            r->group_break = in_gop == 0;
            r->seq_start = in_gop == 0;
            const float size = r->picture_type == 1 ? 60000.0f * busy : r->picture_type == 2 ? 30000.0f : 15000.0f;
            r->sample[2] = {6.0f, size, 0, 0, 1.0f + 0.01f * float(k % 7)};
            ASSERT_EQ(tam::vinfo_append(msg.start(""), k, r), 0);
        }
        ASSERT_EQ(tam::vinfo_close(msg.start("")), 0);
        ASSERT_EQ(tam::vinfo_file_open(msg.start(""), nullptr, path.c_str(), 0, &created, 1), 0) << msg.text;
    }

    vinfo_record& rec(int k)
    {
        vinfo_record* r = nullptr;
        EXPECT_EQ(tam::vinfo_record_by_index(msg.start(""), k, &r), 0);
        return *r;
    }

    const tam::rc_alloc_config config{480, 0, 0};
};

TEST_F(plan_fixture, GroupsHoldAtMostEighteenPictures)
{
    make_file(40, 0);
    int32_t vbv = 0;
    ASSERT_EQ(tam::alloc_2pass_cbr(msg.start(""), 6e6, config, &vbv), 0) << msg.text;
    for (int k = 0; k < 40; ++k)
        EXPECT_EQ(rec(k).alloc.group_size, k < 36 ? 18 : 4) << k;
    const float field_bytes = float(6e6 * 0.0625 / float(30000.0 / 1001.0));
    EXPECT_EQ(rec(0).alloc.rate_lo, field_bytes);
    EXPECT_EQ(rec(39).alloc.rate_hi, field_bytes);
    EXPECT_EQ(tam::vinfo_header_ptr()->alloc_scale_final, 1.0f);
}

// About 0.684 s of the rate in units of 16,384 bits, at most 112. The factor lies one step
// below 0.684 / 16,384: a third of 4,096,000 bit/s, exactly 57 units at 0.684 s, gives 56 (and
// 4,096,000 itself 170, which the cap hides).
TEST_F(plan_fixture, ConstantRateBufferSizeFollowsTheRate)
{
    make_file(30, 15);
    const struct {
        double rate;
        int32_t index;
    } cases[] = {{9800000.0, 112}, {2000000.0, 83}, {4096000.0, 112}, {4096000.0 / 3, 56}, {1000000.0, 41}};
    for (const auto& c : cases) {
        int32_t vbv = 0;
        ASSERT_EQ(tam::alloc_2pass_cbr(msg.start(""), c.rate, config, &vbv), 0);
        EXPECT_EQ(vbv, c.index) << c.rate;
    }
}

// Two-pass CBR: every GOP's cumulative target catches up with the channel, and no picture is
// planned above 25/27 of the buffer.
TEST_F(plan_fixture, ConstantRatePlanFollowsTheChannel)
{
    make_file(60, 15, 3.0f);
    int32_t vbv = 0;
    const double rate = 3e6;
    ASSERT_EQ(tam::alloc_2pass_cbr(msg.start(""), rate, config, &vbv), 0);
    const float field_bytes = float(rate * 0.0625 / float(30000.0 / 1001.0));
    for (int k = 0; k < 60; ++k) {
        const vinfo_record& r = rec(k);
        EXPECT_LE(r.alloc.alloc_bytes, float(vbv * 2048 * double(0.9259259f))) << k;
        if (r.gop_index == 0) {
            EXPECT_GE(r.alloc.cum_target, float(2 * k) * field_bytes + r.alloc.alloc_bytes - 1.0f) << k;
        }
    }
}

// Two-pass VBR: the plan comes to the average rate over the file, every group within its
// bounds, the buffer size 112.
TEST_F(plan_fixture, VariableRatePlanMeetsItsAverage)
{
    make_file(90, 15);
    for (int g = 0; g < 90; g += 15)
        rec(g).sample[2].size *= g == 45 ? 4.0f : 1.0f;  // one busy GOP
    int32_t vbv = 0;
    const double avg = 4e6, lo = 2e6, hi = 8e6;
    ASSERT_EQ(tam::alloc_2pass_vbr(msg.start(""), avg, lo, hi, 30, config, &vbv), 0);
    EXPECT_EQ(vbv, 112);
    const float fps = float(30000.0 / 1001.0);
    const double target = 180.0 * double(float(avg * 0.0625 / fps));
    double planned = 0.0;
    for (int g = 0; g < 90; g += 15) {
        double group = 0.0;
        for (int k = g; k < g + 15; ++k)
            group += rec(k).alloc.est_bytes;
        planned += group;
        EXPECT_GE(group, 30.0 * rec(g).alloc.rate_lo * 0.99) << g;
        EXPECT_LE(group, 30.0 * rec(g).alloc.rate_hi * 1.01) << g;
        EXPECT_GT(rec(g).alloc.rate_lo, float(lo * 0.0625 / fps));  // the margins
        EXPECT_LT(rec(g).alloc.rate_hi, float(hi * 0.0625 / fps));
    }
    EXPECT_NEAR(planned / target, 1.0, 0.005);
    EXPECT_NEAR(rec(89).alloc.cum_target, planned, planned * 1e-5);
    EXPECT_EQ(tam::vinfo_header_ptr()->alloc_rate_avg, float(avg));
}

// ---- Checks --------------------------------------------------------------------------------------

int32_t start_mode(int32_t mode)
{
    auto p = std::make_unique<tam_params>();
    tam_params_default(p.get());
    p->ve_exec_mode = mode;
    tam_errbuf msg;
    EXPECT_EQ(tam::encoding_setup(msg.start(""), p.get()), 0) << msg.text;
    return tam::rate_control_init(tam::rate_control_config(tam::engine_params()));
}

struct check_case {
    int32_t retry;
    int32_t bytes;
    float mean_quant;
    int32_t verdict;
    int32_t step = 0;  // the attempt's step beyond the largest quantiser
};

TEST(TwoPassChecks, AnalysisPassChecksTheBufferAndThePlan)
{
    start_mode(VE_EXEC_MODE_MPVA);
    tam::rc_state.max_bytes = 100000.0f;
    tam::rc_state.target_bytes = 20000.0f;
    tam::rc_state.q_model = 5.0f;
    tam::rc_entry e{0, 0, PICTURE_TYPE_P, 2, 0, 0, 0, 0};
    tam::rc_picture pic{1.0f, 1000, 1000, 0, 0};
    tam_errbuf msg;
    const check_case cases[] = {
        {0, 100000, 2.0f, 0},   // exactly the buffer fits
        {0, 100001, 2.0f, -1},  // one byte more: coded again
        {2, 100001, 2.0f, -1},
        {3, 100001, 2.0f, -1},  // the fourth attempt goes beyond the largest quantiser
        {9, 100001, 2.0f, -2, tam::rc_last_resort_steps},  // the last step stops the pass
        {0, 32000, 4.0f, -1},   // 1.6 x the target at quantiser 4: coded again
        {0, 32000, 3.0f, 0},    // at quantiser 3: accepted
        {1, 32000, 4.0f, 0},    // the size rule only on the first attempt
    };
    for (const check_case& c : cases) {
        tam::rc_state.mpva.ovf_scale = 1.0f;
        tam::rc_state.last_resort = c.step;
        EXPECT_EQ(tam::vbv_check(msg.start(""), c.retry, e, pic, c.mean_quant, c.bytes), c.verdict)
            << c.retry << " " << c.bytes << " " << c.mean_quant;
    }
    tam::rc_state.last_resort = tam::rc_last_resort_steps;
    tam::vbv_check(msg.start(""), 9, e, pic, 2.0f, 100001);
    EXPECT_EQ(std::string(msg.text).rfind("MPVA VBV ovf frame# 0 (00:00:00:00) P 100001(", 0), 0u) << msg.text;
}

TEST(TwoPassChecks, FinalPassesStuffAndCorrect)
{
    start_mode(VE_EXEC_MODE_MPC);
    tam::rc_mpc_block& m = tam::rc_state.mpc;
    tam::rc_entry e{14, 14, PICTURE_TYPE_B, 2, 28, 0, 0, 0};
    tam::rc_picture pic{1.0f, 1000, 1000, 28, 0};
    tam_errbuf msg;
    tam::rc_state.max_bytes = 150000.0f;
    tam::rc_state.min_bytes = 0.0f;
    tam::rc_state.cur_field_position = 28;
    tam::rc_state.cur_fields = 2;
    // The group's last picture brings the stream to the channel's bytes, rounded up to 4.
    m.gop_pos = 14;
    m.gop_pictures = 15;
    tam::rc_state.pic_start_bytes = int64_t(m.field_bytes * 30.0) - 20000;
    const int32_t z = tam::vbv_check(msg.start(""), 0, e, pic, 6.0f, 10001);
    EXPECT_EQ(z % 4, 0);
    EXPECT_EQ(z, ((int32_t(std::rint(m.field_bytes * 30.0 - double(tam::rc_state.pic_start_bytes) - 10001)) + 3) & ~3));
    // Mid-group, between the limits: no stuffing; above the limit: coded again with at least
    // 1.2 times the quantiser.
    m.gop_pos = 3;
    EXPECT_EQ(tam::vbv_check(msg.start(""), 0, e, pic, 6.0f, 10001), 0);
    EXPECT_EQ(tam::vbv_check(msg.start(""), 0, e, pic, 6.0f, 150001), -1);
    EXPECT_GE(m.q_correction, 1.2);
    // Once re-coding is spent, the picture goes beyond the largest quantiser; the pass stops
    // only when the last step does not fit either.
    EXPECT_EQ(tam::vbv_check(msg.start(""), 5, e, pic, 6.0f, 150001), -1);
    EXPECT_EQ(tam::rc_last_resort(), 1);
    tam::rc_state.last_resort = tam::rc_last_resort_steps;
    EXPECT_EQ(tam::vbv_check(msg.start(""), 11, e, pic, 6.0f, 150001), -2);
    EXPECT_EQ(std::string(msg.text).rfind("MPC VBV ovf frame# 14", 0), 0u) << msg.text;

    // VBR: the buffer drains by the picture and refills at the maximum rate, never above full.
    start_mode(VE_EXEC_MODE_VBR);
    tam::rc_vbr_block& v = tam::rc_state.vbr;
    tam::rc_state.max_bytes = float(v.fullness - 256.0);
    tam::rc_state.min_bytes = v.min_picture_bytes;
    tam::rc_state.q_model = 6.0f;
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(tam::vbv_check(msg.start(""), 0, e, pic, 6.0f, 1000), 0);
    EXPECT_EQ(v.fullness, double(v.vbv_bytes));
    // A picture below the smallest is stuffed up to it.
    EXPECT_EQ(tam::vbv_check(msg.start(""), 0, e, pic, 6.0f, 100),
              ((int32_t(std::rint(v.min_picture_bytes)) + 3) & ~3) - 100);
}

}  // namespace
