// Rate-control state: what each mode's pass start sets, the context's GOP scan, the window
// normalisation, the model updates, vbv_delay, and the constant-bitrate check's verdicts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/setup.h"
#include "engine/core/tables.h"
#include "engine/ratecontrol/rc_state.h"
#include "rc_fixture.h"

namespace {

using tam::rc_state;

// Sets up a pass from the defaults changed by `change`, and starts rate control; returns the
// VBV size rate control chose for the pass.
int32_t start_pass(const std::function<void(tam_params&)>& change)
{
    auto p = std::make_unique<tam_params>();
    tam_params_default(p.get());
    change(*p);
    tam_errbuf msg;
    EXPECT_EQ(tam::encoding_setup(msg.start(""), p.get()), 0) << msg.text;
    return tam::rate_control_init(tam::rate_control_config(tam::engine_params()));
}

TEST(RateControlInit, ConstantBitrate)
{
    start_pass([](tam_params& p) { p.ve_CBR_brate_avg_idx = 15000; });
    const tam::rc_cbr_block& c = rc_state.cbr;
    EXPECT_FLOAT_EQ(rc_state.frame_rate, 29.970029830932617f);
    EXPECT_NEAR(c.field_bytes, 6e6 / (30000.0 / 1001) / 16, 1e-3);
    EXPECT_EQ(c.vbv_bytes, 229376);
    EXPECT_DOUBLE_EQ(c.start_fullness, 0.9 * 229376);  // 24,773 ticks: below the cap
    EXPECT_EQ(c.level_high, float(0.98 * c.field_bytes));
    EXPECT_EQ(c.q_level, 6.0f);
    EXPECT_EQ(rc_state.window, 15);  // one GOP pattern of the defaults: (4 + 1) x (2 + 1)
    EXPECT_EQ(tam::rc_vbv_bytes(), 229376);
    // Non-linear MPEG-2 scale by default.
    EXPECT_EQ(rc_state.q_min, 1.0f);
    EXPECT_EQ(rc_state.q_max, 112.0f);

    // At 1 Mbit/s 90% of the buffer would wait longer than 58,981.5 ticks.
    start_pass([](tam_params& p) { p.ve_CBR_brate_avg_idx = 2500; });
    EXPECT_DOUBLE_EQ(rc_state.cbr.start_fullness, 0.08191875 * 1e6);
    EXPECT_EQ(tam::rc_vbv_delay(0, 0), 58982);  // rint(58,981.5) goes to the even neighbour

    // The fixed-delay levels.
    start_pass([](tam_params& p) { p.ve_fix_vbv_delay = 1; });
    EXPECT_EQ(rc_state.cbr.level_nominal, float(0.9400000000000001 * rc_state.cbr.field_bytes));
}

TEST(RateControlInit, QuantiserBounds)
{
    start_pass([](tam_params& p) { p.ve_q_scale_type = 0; });
    EXPECT_EQ(rc_state.q_min, 2.0f);
    EXPECT_EQ(rc_state.q_max, 62.0f);
    EXPECT_EQ(rc_state.type_inv_q_max[3], 1.0f / 62.0f);
    start_pass([](tam_params& p) {
        p.ve_mpeg1 = 1;
        p.ve_w = 352;
        p.ve_h = 240;
    });
    EXPECT_EQ(rc_state.q_min, 4.0f);
    EXPECT_EQ(rc_state.q_max, 62.0f);
}

// Anchors weigh 1, B pictures sqrt 2, in every ratio row.
TEST(RateControl, PictureTypeWeights)
{
    for (int row = 0; row < tam::rc_ratio_rows; ++row) {
        EXPECT_EQ(tam::rc_type_ratio(row, 1), 1.0f);
        EXPECT_EQ(tam::rc_type_ratio(row, 2), 1.0f);
        EXPECT_EQ(tam::rc_type_ratio(row, 3), std::sqrt(2.0f));
    }
}

TEST(RateControlInit, OtherModesAndTheirBufferSizes)
{
    // MPVA and MPC lower the VBV size to 0.684 s of their rate (and 112 at most); MPC keeps
    // no less than holds, 85% full, what its analysis pass starts with: 0.655 s of the rate.
    EXPECT_EQ(start_pass([](tam_params& p) { p.ve_exec_mode = VE_EXEC_MODE_MPVA; }), 112);
    EXPECT_EQ(rc_state.mpva.vbv_size, 229376.0);
    EXPECT_EQ(tam::rc_vbv_bytes(), 229376);  // its own size, not another mode's storage
    EXPECT_EQ(tam::rc_vbv_delay(1000, 10), 0xFFFF);

    EXPECT_EQ(start_pass([](tam_params& p) {
                  p.ve_exec_mode = VE_EXEC_MODE_MPC;
                  p.ve_CBR_brate_avg_idx = 1500;
              }),
              29);  // 0.684 s: 25; 0.655 s of 600 kbit/s over 85%: 28.2
    EXPECT_EQ(rc_state.mpc.vbv_bytes, 59392);
    EXPECT_FLOAT_EQ(rc_state.mpc.max_picture_bytes, 215883.29f);
    EXPECT_EQ(tam::rc_vbv_bytes(), 0);
    // 85% of 59,392 bytes, plus 10 fields of 1,251.25 bytes, less 40,000: 22,995.7 bytes, which
    // take 27,595 ticks at 600 kbit/s.
    EXPECT_EQ(tam::rc_vbv_delay(40000, 10), 27595);
    EXPECT_EQ(tam::rc_lookahead_quant(rct::order(0).entry(0)), -1.0f);

    start_pass([](tam_params& p) {
        p.ve_exec_mode = VE_EXEC_MODE_VBR;
        p.ve_VBR_brate_min_idx = 20000;
        p.ve_VBR_brate_max_idx = 10000;
    });
    EXPECT_DOUBLE_EQ(rc_state.vbr.max_field_bytes, 8e6 * 0.0625 / rc_state.frame_rate);
    EXPECT_EQ(rc_state.vbr.fullness, double(rc_state.vbr.vbv_bytes));
    EXPECT_EQ(tam::rc_vbv_bytes(), 0);
    EXPECT_EQ(tam::rc_vbv_delay(1000, 10), 0xFFFF);

    start_pass([](tam_params& p) {
        p.ve_exec_mode = VE_EXEC_MODE_OPV;
        p.ve_OPV_factor = 200;
        p.ve_OPV_brate_min_idx = 0;
    });
    EXPECT_EQ(rc_state.opv.q_start, 21.0f);
    EXPECT_EQ(tam::rc_vbv_bytes(), 229376);
    EXPECT_EQ(tam::rc_vbv_delay(1000, 10), 0xFFFF);
}

// At 6 Mbit/s the buffer starts 90% full (206,438.4 bytes) and gains 12,512.5 bytes a field;
// 90 kHz ticks are 0.12 of the bytes.
TEST(RateControl, VbvDelay)
{
    start_pass([](tam_params&) {});
    EXPECT_EQ(tam::rc_vbv_delay(50000, 6), 27782);  // 231,513.40625 bytes (as a float): 27,781.6
    EXPECT_EQ(tam::rc_vbv_delay(200000, 0), 773);   // 6,438.4 bytes: 772.6
    EXPECT_EQ(tam::rc_vbv_delay(206438, 0), 0);     // 0.4 bytes: 0.048
    EXPECT_EQ(tam::rc_vbv_delay(10000000, 6), 0);       // underflowed: 0
    EXPECT_EQ(tam::rc_vbv_delay(-10000000, 6), 0xFFFF);  // beyond the field: the largest value
}

TEST(RateControl, ContextFindsTheGopEnd)
{
    start_pass([](tam_params&) {});
    rct::build(60, 15, 2, {20});
    tam_errbuf msg;
    // The next GOP starts right at the window's limit (15 pictures): the scan reaches it open.
    ASSERT_EQ(tam::rc_picture_context(msg.start(""), rct::order(0), 0, -1), 0);
    EXPECT_EQ(rc_state.gop_end_index, 15);
    EXPECT_EQ(rc_state.gop_end_open, 1);
    // A cut ahead: the GOP ending there is open.
    ASSERT_EQ(tam::rc_picture_context(msg.start(""), rct::order(15), 123, -1), 0);
    EXPECT_EQ(rc_state.gop_start_bytes, 123);
    EXPECT_EQ(rc_state.gop_end_index, 20);
    EXPECT_EQ(rc_state.gop_end_open, 1);
    EXPECT_EQ(rc_state.gop_end_fields, 40);
    // The pass's end lowers the limit.
    ASSERT_EQ(tam::rc_picture_context(msg.start(""), rct::order(20), 0, 24), 0);
    EXPECT_EQ(rc_state.gop_end_index, 24);
    EXPECT_EQ(rc_state.gop_end_open, 1);
    // A picture inside the GOP keeps the GOP's values.
    ASSERT_EQ(tam::rc_picture_context(msg.start(""), rct::order(21), 999, 24), 0);
    EXPECT_EQ(rc_state.gop_start_index, 20);
    EXPECT_EQ(rc_state.pic_start_bytes, 999);
    // An undecided entry cannot be given a context.
    rct::scene.decided = 22;
    EXPECT_EQ(tam::rc_picture_context(msg.start(""), rct::order(23), 0, -1), -1);
}

// The first six pictures in coding order (I P B B P B of frames 0, 3, 1, 2, 6, 4, activities
// 1.0, 1.15, 1.05, 1.1, 1.3, 1.2): mean 1.1333333; each norm is the mean over the type's ratio
// (the square root of 2 for B) times the activity. Nothing measured: no variable bytes, the
// overhead of 30 slice headers.
TEST(RateControl, WindowNormWithNothingMeasured)
{
    start_pass([](tam_params&) {});
    rct::build(30, 15, 2);
    tam::rc_window_norm(rct::order(0), 0, 6, 0);
    const float norm[6] = {1.1333333f, 0.98550725f, 0.76322639f, 0.72853422f, 0.87179488f, 0.66782308f};
    for (int j = 0; j < 6; ++j) {
        const tam::quant_memory_record& s = tam::quant_memory[j];
        EXPECT_EQ(s.var_bytes, 0.0f) << j;
        EXPECT_EQ(s.overhead, 120.0f) << j;
        EXPECT_FLOAT_EQ(s.norm, norm[j]) << j;
    }
}

TEST(RateControl, QuantMemoryUpdateByMode)
{
    start_pass([](tam_params&) {});
    rct::build(30, 15, 2);
    const tam::rc_entry& e = rct::scene.entries[4];
    const tam::rc_picture& pic = rct::scene.pictures[size_t(e.frame_number)];
    tam_errbuf msg;
    tam::quant_memory_update(msg.start(""), e, pic, 8.0f, 40000);
    const tam::quant_memory_record& s = tam::quant_memory[4];
    EXPECT_EQ(s.coded_index, 4);
    // Coded index 4 is the P picture of frame 6: size basis 8 x 1,350 + 10,800. 40,000 bytes
    // times 1.025 (as a float, 40,999.999) to the nearest integer, less 120 bytes of overhead,
    // times the quantiser 8, over 21,600: 15.140741 in every row and sub-class.
    for (int r = 0; r < tam::rc_ratio_rows; ++r)
        for (int u = 0; u < 2; ++u)
            EXPECT_FLOAT_EQ(s.model.coef[r][u], 15.140741f) << r << " " << u;
    EXPECT_EQ(s.model.coef_stamp[0][0], pic.source_field);

    start_pass([](tam_params& p) { p.ve_exec_mode = VE_EXEC_MODE_MPC; });
    tam::quant_memory_update(msg.start(""), e, pic, 8.0f, 40000);
    EXPECT_EQ(tam::quant_memory[4].coded_index, -1);
}

// ---- The constant-bitrate check ----------------------------------------------------------------

struct check_fixture : ::testing::Test {
    tam_errbuf msg;
    void SetUp() override
    {
        rct::setup_pass(6e6);
        rct::build(60, 15, 2);
    }
    // Context and quantiser for picture i, then limits the test wants.
    void prepare(int i, int64_t bytes, float min_b, float max_b, float target)
    {
        ASSERT_EQ(tam::rc_picture_context(msg.start(""), rct::order(i), bytes, -1), 0);
        int32_t ms = 0;
        tam::rc_frame_quant(msg.start(""), rct::order(i), 0, bytes, &ms);
        rc_state.min_bytes = min_b;
        rc_state.max_bytes = max_b;
        rc_state.target_bytes = target;
        rc_state.q_model = 5.0f;
    }
    int32_t check(int i, int retry, int32_t bytes, float q = 2.0f)
    {
        const tam::rc_entry& e = rct::scene.entries[size_t(i)];
        return tam::vbv_check(msg.start(""), retry, e, rct::scene.pictures[size_t(e.frame_number)], q, bytes);
    }
};

TEST_F(check_fixture, OversizedPictures)
{
    prepare(1, 100000, 1000, 50000, 30000);
    EXPECT_EQ(check(1, 0, 50001), -1);
    EXPECT_FLOAT_EQ(rc_state.cbr.ovf_scale, 1.1f);
    EXPECT_FLOAT_EQ(rc_state.cbr.ovf_bias, 0.1f);
    // A second attempt's quantiser carries the correction.
    int32_t ms = 0;
    const float q_model_before = rc_state.q_model;
    const float q = tam::rc_frame_quant(msg.start(""), rct::order(1), 1, 100000, &ms);
    EXPECT_FLOAT_EQ(q, std::min(0.1f + 1.1f * rc_state.q_model * 1.0125f, rc_state.type_q_max[2]));
    (void)q_model_before;
    rc_state.max_bytes = 50000;
    rc_state.q_model = 5.0f;
    EXPECT_EQ(check(1, 1, 50001), -1);
    EXPECT_EQ(check(1, 2, 50001), -1);
    // From the fourth attempt on the picture goes beyond the largest quantiser, a step at a
    // time; only one that does not fit at the last step stops the pass, with the message.
    for (int32_t step = 1; step <= tam::rc_last_resort_steps; ++step) {
        EXPECT_EQ(check(1, 2 + step, 50001, 7.5f), -1);
        EXPECT_EQ(tam::rc_last_resort(), step);
    }
    EXPECT_EQ(check(1, 3 + tam::rc_last_resort_steps, 50001, 7.5f), -2);
    const std::string text = msg.text;
    EXPECT_EQ(text.rfind("CBR VBV ovf frame# 1 (00:00:00:03) P 50001(", 0), 0u) << text;
    EXPECT_NE(text.find("max 50000.00("), std::string::npos) << text;
    EXPECT_NE(text.find("rel 1.00 1.00 qsv 5.00->7.50\n"), std::string::npos) << text;
    // Exactly max_bytes fits.
    prepare(2, 100000, 1000, 50000, 30000);
    EXPECT_EQ(check(2, 0, 50000, 2.0f), 0);
    EXPECT_EQ(rc_state.cbr.ovf_scale, 1.0f);
    EXPECT_EQ(tam::rc_last_resort(), 0);
}

TEST_F(check_fixture, StuffingKeepsTheLimits)
{
    // Below min_bytes in mid-GOP: up to the multiple of 4 above nearest(min_bytes).
    prepare(2, 100000, 20001.4f, 80000, 20000);
    EXPECT_EQ(check(2, 0, 19000), 20004 - 19000);
    // Stuffing that would pass max_bytes is cut back to the multiple of 4 below it.
    prepare(3, 100000, 30000.0f, 25003.0f, 20000);
    EXPECT_EQ(check(3, 3, 20000), 25000 - 20000);
}

TEST_F(check_fixture, GopEndStuffing)
{
    // The GOP's last picture (index 14) with a surplus above max_drift.
    rct::build(60, 15, 2);
    ASSERT_EQ(tam::rc_picture_context(msg.start(""), rct::order(0), 0, -1), 0);
    const int i = 14;
    ASSERT_EQ(tam::rc_picture_context(msg.start(""), rct::order(i), 0, -1), 0);
    rc_state.gop_end_index = 15;
    rc_state.gop_end_open = 0;
    rc_state.pic_start_bytes = 300000;
    rc_state.min_bytes = 100;
    rc_state.max_bytes = 1e7f;
    rc_state.target_bytes = 20000;
    const double u = 30 * rc_state.cbr.field_bytes - 300000 - 20000;
    ASSERT_GT(u, rc_state.cbr.max_drift);
    const int64_t s = std::llrint(u) - rc_state.cbr.max_drift;
    EXPECT_EQ(check(i, 0, 20000), int32_t((s + 3) & ~3));
    // Before a forced GOP start the whole surplus goes.
    rc_state.gop_end_open = 1;
    EXPECT_EQ(check(i, 0, 20000), int32_t((std::llrint(u) + 3) & ~3));
}

TEST_F(check_fixture, ModelLearnsAndBlends)
{
    prepare(1, 0, 100, 1e7f, 30000);
    const tam::rc_entry& e = rct::scene.entries[1];
    const tam::rc_picture& pic = rct::scene.pictures[size_t(e.frame_number)];
    const int32_t n = tam::rc_size_basis(e.picture_type, pic);
    const int sub = tam::rc_sub_class(e.picture_type, n);
    const float k1 = (30000.0f - float(4 * tam::tables().geometry.mb_rows)) * 5.0f / float(n);
    ASSERT_GE(check(1, 0, 30000), 0);
    // A new picture learns into the type's model; rows take a quarter of the measurement.
    EXPECT_EQ(rc_state.type_model[2].coef_stamp[0][sub], pic.source_field);
    EXPECT_FLOAT_EQ(rc_state.type_model[2].coef[0][sub], k1);
    EXPECT_FLOAT_EQ(tam::quant_memory[1].model.coef[0][sub], k1);
    // A repeated attempt of the same picture learns into its own record (whose stamps are
    // still empty: no blend), and the type's model takes a copy.
    rc_state.q_model = 5.0f;
    rc_state.target_bytes = 40000;
    ASSERT_EQ(check(1, 3, 40000), 0);
    const float k2 = (40000.0f - float(4 * tam::tables().geometry.mb_rows)) * 5.0f / float(n);
    EXPECT_FLOAT_EQ(tam::quant_memory[1].model.coef[0][sub], k2);
    EXPECT_EQ(tam::quant_memory[1].model.coef_stamp[0][sub], pic.source_field);
    EXPECT_FLOAT_EQ(rc_state.type_model[2].coef[0][sub], k2);
}

TEST_F(check_fixture, FarOffItsPlan)
{
    // Rule B: far above one and a half times the plan with a quantiser above 3.
    prepare(5, 100000, 100, 1e7f, 10000);
    EXPECT_EQ(check(5, 0, 30000, 4.0f), -1);
    EXPECT_EQ(rc_state.cbr.ovf_scale, 1.0f);  // the model alone moves the next try
    prepare(5, 100000, 100, 1e7f, 10000);
    EXPECT_GE(check(5, 0, 30000, 3.0f), 0);
    prepare(5, 100000, 100, 1e7f, 10000);
    EXPECT_GE(check(5, 1, 30000, 4.0f), 0);  // only on a first attempt
}

}  // namespace
