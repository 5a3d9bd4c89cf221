// Two-pass planning over a made-up information file: allocation groups, the buffer size by
// rate, the plans of two-pass CBR and VBR; and the verdicts of the MPVA, MPC and VBR checks.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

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
        make_file_with(n, [&](int k, vinfo_record& r) {
            const int in_gop = gop ? k % gop : k;
            r.gop_index = uint16_t(in_gop);
            r.picture_type = int8_t(in_gop == 0 ? 1 : in_gop % 3 == 1 ? 2 : 3);
            r.group_break = in_gop == 0;
            r.seq_start = in_gop == 0;
            const float size = r.picture_type == 1 ? 60000.0f * busy : r.picture_type == 2 ? 30000.0f : 15000.0f;
            r.sample[2] = {6.0f, size, 0, 0, 1.0f + 0.01f * float(k % 7)};
        });
    }

    // n frame records of two fields each, completed by `fill`; then the file mapped for a
    // final pass.
    template <class F>
    void make_file_with(int n, F&& fill)
    {
        const std::string path = folder.path + "plan.vaf";
        int created = 0;
        ASSERT_EQ(tam::vinfo_open(msg.start(""), nullptr, path.c_str(), 1, &created, 0), 0) << msg.text;
        for (int k = 0; k < n; ++k) {
            vinfo_record* r = nullptr;
            ASSERT_EQ(tam::vinfo_record_by_index(msg.start(""), k, &r), 0);
            r->coded_index = k;
            r->frame_number = k;
            r->field_position = 2 * k;
            r->time_code = uint32_t(k);
            r->fields = 2;
            fill(k, *r);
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

// About 0.684 s of the rate in units of 16,384 bits, at most 112, and no less than holds, 85%
// full, the 0.655 s (58,981.5 ticks) of the rate with which the analysis pass starts, which is
// more below 2.5 Mbit/s. The factor lies one step below 0.684 / 16,384: a third of 4,096,000
// bit/s, exactly 57 units at 0.684 s, would give 56 (and 4,096,000 itself 170, which the cap
// hides); the analysis pass's start, 111,846.4 bytes, asks 64.25 there. 2,600,000 bit/s gives
// 108 at 0.684 s, and 112 by the start (90% of the largest buffer, which it then begins with).
TEST_F(plan_fixture, ConstantRateBufferSizeFollowsTheRate)
{
    make_file(30, 15);
    const struct {
        double rate;
        int32_t index;
    } cases[] = {{9800000.0, 112}, {2600000.0, 112}, {2000000.0, 95}, {4096000.0, 112}, {4096000.0 / 3, 65},
                 {1000000.0, 48}};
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

// ---- The variable-rate plan's first search, worked by hand ---------------------------------------
//
// One allocation group of 15 frames at 25 frames a second: an I picture and 14 P pictures of
// two fields, each measured once at quantiser 6 with activity 1, so that every weight is 1 and a
// picture planned at scale s takes 6 x size / s bytes. The average of 4 Mbit/s gives
// 4,000,000 / 16 / 25 = 10,000 bytes a field and the budget T = 30 x 10,000 = 300,000 bytes.

struct scale_trial {
    float scale, bytes;
};
std::vector<scale_trial> search_one;

void note_trial(int search, float scale, float bytes)
{
    if (search == 1)
        search_one.push_back({scale, bytes});
}

struct search_fixture : plan_fixture {
    void SetUp() override
    {
        plan_fixture::SetUp();
        search_one.clear();
        tam::alloc_2pass_set_observer(note_trial);
    }
    void TearDown() override
    {
        tam::alloc_2pass_set_observer(nullptr);
        plan_fixture::TearDown();
    }

    // The group above with an I picture of `i_size` and P pictures of `p_size` bytes, planned
    // between 2 Mbit/s and `max` bit/s.
    void plan_group(float i_size, float p_size, double max)
    {
        make_file_with(15, [&](int k, vinfo_record& r) {
            r.gop_index = uint16_t(k);
            r.picture_type = int8_t(k == 0 ? 1 : 2);
            r.group_break = k == 0;
            r.seq_start = k == 0;
            r.sample[2] = {6.0f, k == 0 ? i_size : p_size, 0, 0, 1.0f};
        });
        tam::vinfo_header_ptr()->frame_rate_index = 3;  // 25 frames a second
        int32_t vbv = 0;
        ASSERT_EQ(tam::alloc_2pass_vbr(msg.start(""), 4e6, 2e6, max, 30, config, &vbv), 0) << msg.text;
    }

    void expect_trials(const std::vector<scale_trial>& want, float first_scale)
    {
        ASSERT_EQ(search_one.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_NEAR(search_one[k].scale, want[k].scale, 1e-6 * want[k].scale) << "trial " << k;
            EXPECT_NEAR(search_one[k].bytes, want[k].bytes, 1e-5 * want[k].bytes) << "trial " << k;
        }
        EXPECT_NEAR(tam::vinfo_header_ptr()->alloc_scale_first, first_scale, 1e-6 * first_scale);
    }
};

// I 38,000 and P 8,000 bytes: the file takes 6 x 150,000 / s = 900,000 / s, well inside the
// group's bounds (30 x 5,075.25 and 30 x 14,777.6 bytes).
//  - s = 4: 225,000 = 0.75 T, below: hi = 4.
//  - Below T: s = 4 x 0.75 x 0.8333333 = 2.5: 360,000 = 1.2 T, above: lo = 2.5.
//  - Above T: s = 2.5 x 1.2 x 1.2 = 3.6: 250,000, below: hi = 3.6. Three evaluations.
//  - Bisection from (2.5 + 3.6) / 2: 3.05 (295,082: hi), 2.775 (324,324: lo), 2.9125 (309,013:
//    lo), 2.98125 (301,887: lo), 3.015625 (298,446: hi). The eighth evaluation stops it with the
//    bracket [2.98125, 3.015625] still 0.034 wide; s = 2.9984375, E = 298,446 from the last.
//  - Sweeps from step 3.015625 - 2.98125 / 4 = 2.2703125, halved while above 0.01: eight.
//    The first only goes down (E < T) and stops at lo; the next six go up to hi and down to
//    lo; the eighth, step 2.2703125 / 128 = 0.0177368, goes up to 2.98125 + 0.0177368 =
//    2.9989868 (300,101, smaller: on), to hi (where it stops), and down to 3.015625 -
//    0.0177368 = 2.9978882 (300,211, above T: done).
TEST_F(search_fixture, VariableRateFirstSearchExtrapolatesBisectsAndSweeps)
{
    plan_group(38000.0f, 8000.0f, 6e6);
    const scale_trial lo{2.98125f, 301886.8f}, hi{3.015625f, 298445.5f};
    expect_trials({{4.0f, 225000.0f}, {2.5f, 360000.0f}, {3.6f, 250000.0f},
                   {3.05f, 295082.0f}, {2.775f, 324324.4f}, {2.9125f, 309012.9f}, lo, hi,
                   lo, hi, lo, hi, lo, hi, lo, hi, lo, hi, lo, hi, lo,
                   {2.998987f, 300101.3f}, hi, {2.997888f, 300211.3f}},
                  2.997888f);
}

// I 195,000 and P 97,500 bytes, the maximum rate 4.4 Mbit/s: the file takes 6 x 1,560,000 / s =
// 9,360,000 / s bytes, but the group's upper bound 30 x 11,000 x 0.990099 x 0.9950249 =
// 325,107.2 bytes (1.0836905 T) holds it for every s below 9,360,000 / 325,107.2 = 28.79.
//  - s = 4 and each step up by 1.0836905 x 1.2 = 1.3004286: 5.201715, 6.764459, 8.796696,
//    11.43948, 14.87622, 19.34547, 25.1574, all at the bound (lo); 32.7154: 286,103.8, below
//    (hi). Nine evaluations: no bisection. s = (25.1574 + 32.7154) / 2, E = 286,103.8.
//  - Sweeps from step 32.7154 - 25.1574 / 4 = 26.42605: down to lo; up to hi and down to lo;
//    (6.61) up to 31.76391 (294,674, below: done), down to lo; (3.30) up to 28.46066, still at
//    the bound, which is no step the wrong way: on to 31.76391, then down to 28.46066; (1.65)
//    up to 30.11229 (310,836.6) and 31.76391, down to 30.11229; then around 9,360,000 /
//    300,000 = 31.2, down to step 0.0129: 31.19617 (300,036.9).
TEST_F(search_fixture, VariableRateFirstSearchCountsItsStepsAndCrossesTheGroupBound)
{
    plan_group(195000.0f, 97500.0f, 4.4e6);
    const scale_trial top{25.1574f, 325107.2f}, hi{32.7154f, 286103.8f}, s318{31.76391f, 294674.0f},
        s285{28.46066f, 325107.2f}, s301{30.11229f, 310836.6f}, s309{30.9381f, 302539.6f},
        s3135{31.35101f, 298555.0f}, s3114{31.14455f, 300534.1f}, s3125{31.24778f, 299541.3f},
        s3120{31.19617f, 300036.9f};
    expect_trials({{4.0f, 325107.2f}, {5.201715f, 325107.2f}, {6.764459f, 325107.2f}, {8.796696f, 325107.2f},
                   {11.43948f, 325107.2f}, {14.87622f, 325107.2f}, {19.34547f, 325107.2f}, top, hi,
                   top, hi, top, s318, top, s285, s318, s285, s301, s318, s301, s309, s318, s309,
                   s3135, s309, s3114, s3135, s3114, s3125, s3114, s3120, s3125, s3120,
                   {31.22197f, 299788.9f}, s3120, {31.20907f, 299912.8f}, s3120},
                  31.19617f);
    // The searches that follow keep the file at its budget.
    double planned = 0.0;
    for (int k = 0; k < 15; ++k)
        planned += rec(k).alloc.est_bytes;
    EXPECT_NEAR(planned / 300000.0, 1.0, 0.005);
}

// The bounds of a group that an I picture heads, in bytes per field (average 4, minimum 2,
// maximum 6 Mbit/s at 25 frames a second: m = 5,000 x 1.01 = 5,050, M = 15,000 x 0.990099 =
// 14,851.485):
//  - no override: 5,050 x 1.005 = 5,075.25 and 14,851.485 x 0.9950249 = 14,777.598;
//  - minimum 8,000 and maximum 12,000: 8,040 and 11,940.299;
//  - minimum 20,000: held at M, as is the maximum; without room between them no margins, and
//    the minimum 0.995 x 14,851.485 = 14,777.228;
//  - locked (the overrides set too): its pictures' 15 x 20,000 bytes over 30 fields, 10,000 for
//    both, the minimum then 9,950;
//  - maximum 3,000: held at m = 5,050; the minimum 0.995 x 5,050 = 5,024.75.
// A group that a P picture heads keeps m and M whatever its first record says.
TEST_F(plan_fixture, VariableRateGroupsHeadedByAnIPictureTakeItsBounds)
{
    struct group_case {
        int8_t head_type;
        float min_override, max_override;
        int32_t lock;
        float lo, hi;
    };
    const group_case groups[] = {
        {1, 0.0f, 0.0f, 0, 5075.25f, 14777.598f},      {1, 8000.0f, 12000.0f, 0, 8040.0f, 11940.299f},
        {1, 20000.0f, 0.0f, 0, 14777.228f, 14851.485f}, {1, 8000.0f, 12000.0f, 1, 9950.0f, 10000.0f},
        {2, 8000.0f, 12000.0f, 1, 5075.25f, 14777.598f}, {1, 0.0f, 3000.0f, 0, 5024.75f, 5050.0f},
    };
    constexpr int n = 15 * int(std::size(groups));
    make_file_with(n, [&](int k, vinfo_record& r) {
        const group_case& g = groups[k / 15];
        r.gop_index = uint16_t(k % 15);
        r.picture_type = int8_t(k % 15 == 0 ? g.head_type : 2);
        r.group_break = k % 15 == 0;
        r.seq_start = k % 15 == 0;
        r.coded_bytes = 20000;
        if (k % 15 == 0) {
            r.rate_min_override = g.min_override;
            r.rate_max_override = g.max_override;
            r.rate_lock = g.lock;
        }
        r.sample[2] = {6.0f, k % 15 == 0 ? 60000.0f : 20000.0f, 0, 0, 1.0f};
    });
    tam::vinfo_header_ptr()->frame_rate_index = 3;
    int32_t vbv = 0;
    ASSERT_EQ(tam::alloc_2pass_vbr(msg.start(""), 4e6, 2e6, 6e6, 30, config, &vbv), 0) << msg.text;
    for (int k = 0; k < n; ++k) {
        const group_case& g = groups[k / 15];
        EXPECT_NEAR(rec(k).alloc.rate_lo, g.lo, 0.001f) << "record " << k;
        EXPECT_NEAR(rec(k).alloc.rate_hi, g.hi, 0.001f) << "record " << k;
    }
    // The locked group's plan stays where the analysis pass put it: 30 fields of 9,950 to
    // 10,000 bytes.
    double locked = 0.0;
    for (int k = 45; k < 60; ++k)
        locked += rec(k).alloc.est_bytes;
    EXPECT_GE(locked, 30 * 9950.0 * 0.999);
    EXPECT_LE(locked, 30 * 10000.0 * 1.001);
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
