// The quality-scale mode's check of a coded picture: the attempts a picture over the buffer's
// fullness gets, the re-code rule for a picture far off its plan, and what an accepted picture
// leaves in the buffer and in the remembered quantiser.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/setup.h"
#include "engine/ratecontrol/rc_state.h"
#include "rc_fixture.h"

namespace {

using tam::rc_state;

struct opv_check : ::testing::Test {
    tam_errbuf msg;
    void SetUp() override
    {
        auto p = std::make_unique<tam_params>();
        tam_params_default(p.get());
        p->ve_exec_mode = VE_EXEC_MODE_OPV;
        ASSERT_EQ(tam::encoding_setup(msg.start(""), p.get()), 0) << msg.text;
        tam::rate_control_init(tam::rate_control_config(tam::engine_params()));
        rct::build(60, 15, 2);
    }
    const tam::rc_entry& entry(int i) const { return rct::scene.entries[size_t(i)]; }
    // Context and quantiser of picture i, then the plan the case wants: `target` bytes, at
    // most `max_bytes`, the previous attempt's quantiser `prev_q`.
    void plan(int i, float target, float max_bytes, float prev_q)
    {
        ASSERT_EQ(tam::rc_picture_context(msg.start(""), rct::order(i), 0, -1), 0);
        int32_t ms = 0;
        tam::rc_frame_quant(msg.start(""), rct::order(i), 0, 0, &ms);
        rc_state.target_bytes = target;
        rc_state.max_bytes = max_bytes;
        rc_state.opv.prev_q = prev_q;
        rc_state.last_resort = 0;
    }
    // The model quantiser that makes `bytes` measure the model coefficient `k` (inside the
    // coefficient's range [1, 100] or beyond it), so that a case chooses whether it is clamped.
    void measure_as(int i, int32_t bytes, float k)
    {
        const tam::rc_entry& e = entry(i);
        const int32_t n = tam::rc_size_basis(e.picture_type, rct::scene.pictures[size_t(e.frame_number)]);
        rc_state.q_model = k * float(n) / (float(bytes) - tam::quant_model.model_overhead[e.picture_type]);
    }
    int32_t check(int i, int retry, int32_t bytes, float q)
    {
        const tam::rc_entry& e = entry(i);
        return tam::vbv_check(msg.start(""), retry, e, rct::scene.pictures[size_t(e.frame_number)], q, bytes);
    }
};

// Coded index 0 is the I picture, 1 a P picture, 2 a B picture. Unless a row says otherwise
// the plan is 10,000 bytes, the buffer holds 1,000,000, the quantiser is 4 and moved from the
// last attempt's 3, and the coefficient the picture measures is within its range.
TEST_F(opv_check, Verdicts)
{
    struct row {
        const char* what;
        int i, retry;
        int32_t bytes;
        int want;
        float target = 10000, prev_q = 3.0f, k = 10.0f;
    };
    const float smallest = 8 * 30 + 128;  // the smallest picture of 30 macroblock rows
    const row rows[] = {
        {"I at twice its plan and a little more", 0, 0, 29000, 0},
        {"I more than twice its plan off it", 0, 0, 31000, -1},
        {"P more than twice but less than four times its plan off it", 1, 0, 49000, 0},
        {"P more than four times its plan off it", 1, 0, 51000, -1},
        {"B more than twice its plan off it (its limit is four times)", 2, 0, 31000, 0},
        {"B more than four times its plan off it", 2, 0, 51000, -1},
        {"the second re-code", 1, 2, 51000, -1},
        {"no re-code from the fourth attempt on", 1, 3, 51000, 0},
        {"a quantiser that moved by 0.1", 1, 0, 51000, 0, 10000, 3.9f},
        {"the first attempt of a pass (no previous quantiser)", 1, 0, 51000, -1, 10000, -1.0f},
        {"a coefficient beyond its range", 1, 0, 51000, 0, 10000, 3.0f, 1000.0f},
        {"a coefficient below its range", 0, 0, 31000, 0, 10000, 3.0f, 0.01f},
        {"the smallest picture, far above a tiny plan", 0, 0, int32_t(smallest), 0, 100},
        {"just above the smallest picture", 0, 0, int32_t(smallest) + 4, -1, 100},
    };
    for (const row& r : rows) {
        plan(r.i, r.target, 1e6f, r.prev_q);
        measure_as(r.i, r.bytes, r.k);
        EXPECT_EQ(check(r.i, r.retry, r.bytes, 4.0f), r.want) << r.what;
    }
}

// Over the fullness a picture is coded again up to its fifth attempt, then the last-resort
// steps beyond the largest quantiser; one that still does not fit stops the pass with the
// message. Exactly the fullness fits, and is never stuffed.
TEST_F(opv_check, PicturesOverTheFullness)
{
    plan(1, 40000, 50000, 4.0f);
    for (int retry = 0; retry < 5; ++retry) {
        EXPECT_EQ(check(1, retry, 50001, 4.0f), -1) << retry;
        EXPECT_EQ(tam::rc_last_resort(), 0) << retry;
    }
    rc_state.q_model = 5.0f;
    for (int32_t step = 1; step <= tam::rc_last_resort_steps; ++step) {
        EXPECT_EQ(check(1, 4 + step, 50001, 7.5f), -1) << step;
        EXPECT_EQ(tam::rc_last_resort(), step);
    }
    EXPECT_EQ(check(1, 5 + tam::rc_last_resort_steps, 50001, 7.5f), -2);
    EXPECT_STREQ(msg.text, "OPV VBV ovf frame# 1 (00:00:00:03) P 50001 max 50000.00 rel 1.00 1.00 qsv 5.00->7.50");

    plan(1, 40000, 50000, 4.0f);
    EXPECT_EQ(check(1, 5, 50000, 4.0f), 0);
    plan(1, 40000, 50000, 4.0f);
    EXPECT_EQ(check(1, 0, 10, 4.0f), 0);
}

// An accepted picture leaves the buffer its bytes fewer and its fields' inflow more, never
// above the buffer's size; a refused one leaves it as it was. The quantiser of every attempt
// is remembered for the next, and forgotten at a GOP end the look-ahead left open.
TEST_F(opv_check, BufferAndRememberedQuantiser)
{
    tam::rc_opv_block& o = rc_state.opv;
    plan(1, 30000, 1e6f, 4.0f);
    o.fullness = 100000;
    ASSERT_EQ(check(1, 0, 30000, 4.0f), 0);
    EXPECT_DOUBLE_EQ(o.fullness, 100000 - 30000 + entry(1).fields_to_next_removal * o.max_field_bytes);
    EXPECT_EQ(o.prev_q, 4.0f);

    plan(2, 30000, 1e6f, 4.0f);
    o.fullness = o.vbv_bytes - 1000;
    ASSERT_EQ(check(2, 0, 100, 4.0f), 0);
    EXPECT_EQ(o.fullness, double(o.vbv_bytes));

    // Refused: the buffer keeps its fullness; the next attempt at the same quantiser is not
    // asked again for being off its plan.
    plan(1, 10000, 1e6f, 3.0f);
    o.fullness = 100000;
    ASSERT_EQ(check(1, 0, 51000, 4.0f), -1);
    EXPECT_EQ(o.fullness, 100000.0);
    EXPECT_EQ(o.prev_q, 4.0f);
    ASSERT_EQ(check(1, 1, 51000, 4.0f), 0);

    plan(1, 10000, 1e6f, 3.0f);
    rc_state.gop_end_open = 1;
    ASSERT_EQ(check(1, 0, 20000, 4.0f), 0);
    EXPECT_EQ(o.prev_q, -1.0f);
}

}  // namespace
