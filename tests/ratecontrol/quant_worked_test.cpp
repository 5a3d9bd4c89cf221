// The frame quantisers of modes MPVA, OPV, MPC and VBR on small picture tables, against values
// worked step by step from their definitions (window sums, bisections, GOP budgets, buffer
// caps and the picture's own quantiser, each value rounded to single precision where the
// definition stores it), not from the code.
//
// The table: GOPs of four pictures, I P B P in coding order, 720 x 480 (1,350 macroblocks, 30
// rows: 120 bytes of slice overhead), the look-ahead window and the GOP length four pictures.
// By coded index: activities 1.0, 1.25, 1.5, 1.0; the I picture's intra cost 54,000 (size basis
// 64,800), the P and B pictures' inter costs 21,600, 10,800 and 5,400 (size bases 32,400, 21,600
// and 16,200); model coefficients 2.0 (I), 1.5 (P) and 1.0 (B), so var_bytes 129,600, 48,600,
// 21,600 and 24,300. The window's mean activity 1.1875 gives the norms 1.1875, 0.95,
// 0.5598..., 1.1875 (the B picture's ratio is the square root of 2).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/setup.h"
#include "engine/ratecontrol/next_i_room.h"
#include "engine/ratecontrol/rc_state.h"
#include "engine/ratecontrol/vinfo.h"
#include "rc_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using tam::rc_state;

void start(int32_t mode, const std::function<void(tam_params&)>& change = {})
{
    auto p = std::make_unique<tam_params>();
    tam_params_default(p.get());
    p->ve_exec_mode = mode;
    p->ve_gop_p_count = 1;
    p->ve_gop_b_count = 1;
    p->ve_gop_length = 4;
    if (change)
        change(*p);
    tam_errbuf msg;
    ASSERT_EQ(tam::encoding_setup(msg.start(""), p.get()), 0) << msg.text;
    tam::rate_control_init(tam::rate_control_config(tam::engine_params()));
    ASSERT_EQ(rc_state.window, 4);
    ASSERT_EQ(rc_state.gop_pictures, 4);

    rct::build(8, 4, 1);
    // Coded indices 0, 1, 2, 3 are frames 0, 2, 1, 3 (and again four on).
    const struct {
        float activity;
        int32_t intra, inter;
    } frame[4] = {{1.0f, 54000, 0}, {1.5f, 0, 10800}, {1.25f, 0, 21600}, {1.0f, 0, 5400}};
    for (int f = 0; f < 8; ++f) {
        tam::rc_picture& pic = rct::scene.pictures[size_t(f)];
        pic.activity = frame[f % 4].activity;
        pic.intra_cost = frame[f % 4].intra;
        pic.inter_cost = frame[f % 4].inter;
    }
    const float coef[4] = {0.0f, 2.0f, 1.5f, 1.0f};
    for (int t = 1; t <= 3; ++t)
        for (int r = 0; r < tam::rc_ratio_rows; ++r)
            rc_state.type_model[t].coef[r][0] = rc_state.type_model[t].coef[r][1] = coef[t];
}

// The quant stage's context for coded index i, then the mode's quantiser.
float quantiser(int32_t i, int64_t stream_bytes, int32_t retry = 0)
{
    tam_errbuf msg;
    EXPECT_EQ(tam::rc_picture_context(msg.start(""), rct::order(i), stream_bytes, -1), 0) << msg.text;
    int32_t matrix_set = -1;
    const float q = tam::rc_frame_quant(msg.start(""), rct::order(i), retry, stream_bytes, &matrix_set);
    EXPECT_EQ(matrix_set, 2);
    return q;
}

struct worked {
    const char* what;
    float result, q_model, target;
};

void expect(const worked& w, float result)
{
    EXPECT_FLOAT_EQ(result, w.result) << w.what;
    EXPECT_FLOAT_EQ(rc_state.q_model, w.q_model) << w.what;
    EXPECT_FLOAT_EQ(rc_state.target_bytes, w.target) << w.what;
}

// MPVA at 6 Mbit/s (2 and 9 at least and at most): a budget of 12,512.5 bytes a field, GOP
// bounds of 6,256.25 and 18,299.53 bytes a field, pictures of 3,128.125 to 90,715.625 bytes.
TEST(WorkedQuantisers, Mpva)
{
    // Nothing measured yet (every var_bytes 0): the window's bytes do not depend on Q and stay
    // below the budget, so the bisection from [1, 6] ends 5 / 8,192 above 1; the I picture's
    // own quantiser 1.0006 / 1.1875 is raised to 1, its target is the overhead, and the result
    // is 1 x 1.0125.
    start(VE_EXEC_MODE_MPVA);
    for (int t = 1; t <= 3; ++t)
        for (int r = 0; r < tam::rc_ratio_rows; ++r)
            rc_state.type_model[t].coef[r][0] = rc_state.type_model[t].coef[r][1] = 0.0f;
    expect({"nothing measured", 1.0125f, 1.0f, 120.0f}, quantiser(0, 0));
    EXPECT_FLOAT_EQ(rc_state.mpva.q_level, 1.0006103515625f);

    // Measured: the window's 100,100-byte budget (8 fields) is met at Q = 2.4190674, and the
    // GOP's sums stay between its bounds: the I picture's quantiser is Q / 1.1875.
    start(VE_EXEC_MODE_MPVA);
    expect({"I picture, window met", 2.0625734f, 2.037109375f, 63739.559f}, quantiser(0, 0));
    EXPECT_FLOAT_EQ(rc_state.mpva.q_level, 2.4190674f);
    // A pass that writes its stream keeps the buffer its headers announce: it starts full and
    // keeps 256 bytes free, so a picture may take 229,376 - 256 bytes; an analysis pass, which
    // writes nothing, is bounded by the buffer's size.
    EXPECT_EQ(rc_state.max_bytes, 229120.0f);
    EXPECT_EQ(rc_state.min_bytes, 0.0f);
    start(VE_EXEC_MODE_MPVA, [](tam_params& p) { p.xe_video_out = 0; });
    quantiser(0, 0);
    EXPECT_EQ(rc_state.max_bytes, 229376.0f);

    // The P picture after it (window [1, 5), mean activity 1.15): Q = 2.3435407 meets the
    // window; with nothing of the GOP spent the rest of it falls short of its lower bound and Q
    // is lowered to 1.6980939; with 120,000 bytes spent it passes the upper bound and Q rises
    // to 3.2407575. The P picture's norm is 0.92.
    const worked mid_gop[] = {{"P picture, GOP short of its lower bound", 1.8688263f, 1.8457543f, 26450.699f},
                              {"P picture, GOP past its upper bound", 3.5665948f, 3.5225627f, 13916.773f}};
    const int64_t spent[] = {0, 120000};
    for (int k = 0; k < 2; ++k) {
        start(VE_EXEC_MODE_MPVA);
        quantiser(0, 0);
        expect(mid_gop[k], quantiser(1, spent[k]));
        EXPECT_FLOAT_EQ(rc_state.mpva.q_level, 2.3435407f);
    }

    // A picture sent back after an overflow: q x 1.0125 x 1.1 + 0.1.
    start(VE_EXEC_MODE_MPVA);
    rc_state.mpva.ovf_scale = 1.1f;
    rc_state.mpva.ovf_bias = 0.1f;
    EXPECT_FLOAT_EQ(quantiser(0, 0), 0.1f + 1.1f * (2.037109375f * 1.0125f));
}

// OPV at quality 100 (nominal scale 11) between 2,010,000 and 8,955,224 bit/s: 4,191.69 to
// 18,675.37 bytes a field, pictures of 368 to 215,883.3 bytes.
TEST(WorkedQuantisers, Opv)
{
    const auto quality = [](tam_params& p) { p.ve_OPV_factor = 100; };
    // The nominal scale leaves the window (8 fields) 22,390.7 bytes, below its lower bound of
    // 33,533.5: the scale is bisected down to 7.2921143, which the GOP band keeps; the I
    // picture takes 7.2921143 / 1.1875.
    start(VE_EXEC_MODE_OPV, quality);
    expect({"I picture, window raised to its minimum", 6.140728f, 6.140728f, 21224.99f}, quantiser(0, 0));

    // The P picture after it (window [1, 5), mean activity 1.15, norm 0.92) with 140,000 bytes
    // of the GOP spent: the rest of the GOP passes the upper bound, and the scale climbs an
    // eighth of the way towards it, from 7.0614014 to 7.2832756 with a full buffer. With 12,000
    // bytes in the buffer the next GOP's I picture exceeds the cap 0.98039216 x 12,000 - 256,
    // and the scale rises until it fits (13.160825); with 4,000 it still exceeds the cap after
    // 16 rises of at most a tenth (33.466469).
    const struct {
        double fullness;
        worked w;
    } cases[] = {{229376.0, {"P picture, GOP past its upper bound", 7.9166045f, 7.9166045f, 6258.9956f}},
                 {12000.0, {"P picture, the buffer's cap", 14.305245f, 14.305245f, 3517.3552f}},
                 {4000.0, {"P picture, sixteen rises", 36.376598f, 36.376598f, 1456.0238f}}};
    for (const auto& c : cases) {
        start(VE_EXEC_MODE_OPV, quality);
        quantiser(0, 0);
        rc_state.opv.fullness = c.fullness;
        expect(c.w, quantiser(1, 140000));
        EXPECT_EQ(rc_state.max_bytes, float(c.fullness)) << c.w.what;
    }
}

// MPC (6 Mbit/s: 12,512.5 bytes a field, a buffer of 229,376 bytes starting 85% full) and VBR
// (2 to 9 Mbit/s, a buffer that starts full) from hand-made plans in the information file.
struct WorkedFinalPass : ::testing::Test {
    temp_folder folder{"worked_final"};
    tam_errbuf msg;

    void TearDown() override { tam::vinfo_reset(); }

    // Four records (I P B P) of a GOP that is one allocation group, mapped for a final pass; with
    // `pictures` 5, the next GOP's I picture after them.
    void plan(int32_t mode, int pictures = 4)
    {
        tam::vinfo_reset();
        start(mode);
        const std::string path = folder.path + "plan.vaf";
        int created = 0;
        ASSERT_EQ(tam::vinfo_open(msg.start(""), nullptr, path.c_str(), 1, &created, 0), 0) << msg.text;
        for (int k = 0; k < pictures; ++k) {
            tam::vinfo_record* r = nullptr;
            ASSERT_EQ(tam::vinfo_record_by_index(msg.start(""), k, &r), 0);
            r->coded_index = k;
            r->field_position = 2 * k;
            r->gop_index = uint16_t(k % 4);
            r->fields = 2;
            r->picture_type = int8_t(rct::scene.entries[size_t(k)].picture_type);
            r->sample[2] = {6.0f, 30000.0f, 0, 0, 1.0f};
            ASSERT_EQ(tam::vinfo_append(msg.start(""), k, r), 0);
        }
        ASSERT_EQ(tam::vinfo_close(msg.start("")), 0);
        ASSERT_EQ(tam::vinfo_file_open(msg.start(""), nullptr, path.c_str(), 0, &created, 1), 0) << msg.text;
        for (int k = 0; k < pictures; ++k) {
            tam::vinfo_alloc& w = rec(k).work;
            w.group_size = 4;
            w.group_fields = 8;
            rec(k).gop_class = k == 0 ? 2 : -1;
        }
    }
    tam::vinfo_record& rec(int k)
    {
        tam::vinfo_record* r = nullptr;
        EXPECT_EQ(tam::vinfo_record_by_index(msg.start(""), k, &r), 0);
        return *r;
    }
    // The plan of record k: planned bytes (est and alloc), cumulative target, bytes left in
    // the group, rates (bytes a field) and quantiser.
    void set(int k, float bytes, float cum, float left, float lo, float hi, float group_rate, float q)
    {
        tam::vinfo_alloc& w = rec(k).work;
        w.est_bytes = w.alloc_bytes = bytes;
        w.cum_target = cum;
        w.group_left = left;
        w.rate_lo = lo;
        w.rate_hi = hi;
        w.group_rate = group_rate;
        w.eff_q = q;
    }
};

TEST_F(WorkedFinalPass, Mpc)
{
    // On plan at the group's first picture: the target is the plan, the quantiser the plan's.
    plan(VE_EXEC_MODE_MPC);
    set(0, 50000.0f, 50000.0f, 50100.0f, 12512.5f, 12512.5f, 12512.5f, 4.0f);
    expect({"on plan", 4.0f, 4.0f, 50000.0f}, quantiser(0, 0));
    EXPECT_FLOAT_EQ(rc_state.max_bytes, 194713.59f);  // 85% of the buffer less 256
    EXPECT_FLOAT_EQ(rc_state.min_bytes, -9125.4004f);

    // The B picture (index 2) with the group 10,000 bytes ahead of its plan of 80,000: the
    // deviation spread over the two pictures left lowers what the group should end at to
    // 108,766.8, which the channel's 100,100 caps: the target is 0.75062 of the 20,000 planned.
    // A second attempt multiplies the quantiser by the correction 1.3.
    const struct {
        float planned;
        int64_t stream;
        int32_t retry;
        worked w;
        float max_bytes;
    } cases[] = {
        {20000.0f, 70000, 1, {"ahead of the plan, second attempt", 6.9275742f, 6.9275742f, 15012.47f}, 174763.59f},
        // So far ahead that nothing is left: an eighth of the 60,000 planned.
        {60000.0f, 190000, 0, {"nothing left in the group", 32.0f, 32.0f, 7500.0f}, 54763.602f}};
    for (const auto& c : cases) {
        plan(VE_EXEC_MODE_MPC);
        set(0, 50000.0f, 50000.0f, 50100.0f, 12512.5f, 12512.5f, 12512.5f, 4.0f);
        set(2, c.planned, 80000.0f, 20100.0f, 12512.5f, 12512.5f, 12512.5f, 4.0f);
        quantiser(0, 0);
        rc_state.mpc.q_correction = 1.3;
        expect(c.w, quantiser(2, c.stream, c.retry));
        EXPECT_FLOAT_EQ(rc_state.max_bytes, c.max_bytes) << c.w.what;
    }
}

TEST_F(WorkedFinalPass, Vbr)
{
    // The P picture (index 1) 10,000 bytes behind a plan of 60,000 in a group planned at
    // 10,427.083 bytes a field: the group should end 1.8% above the plan, and the target rises
    // from 30,000 to 30,561.623. With 20,000 bytes in the buffer the target is held to 16/17 of
    // the buffer less 256.
    const struct {
        double fullness;
        worked w;
        float max_bytes;
    } cases[] = {{229376.0, {"behind the plan", 4.9081163f, 4.9081163f, 30561.623f}, 229120.0f},
                 {20000.0, {"the buffer's limit", 8.072073f, 8.072073f, 18582.588f}, 19744.0f}};
    for (const auto& c : cases) {
        plan(VE_EXEC_MODE_VBR);
        for (int k = 0; k < 2; ++k)
            set(k, 30000.0f, 60000.0f, 23416.664f, 4170.8335f, 18675.373f, 10427.083f, 5.0f);
        quantiser(0, 0);
        rc_state.vbr.fullness = c.fullness;
        expect(c.w, quantiser(1, 20000));
        EXPECT_FLOAT_EQ(rc_state.max_bytes, c.max_bytes) << c.w.what;
        EXPECT_EQ(rc_state.min_bytes, 248.0f) << c.w.what;
    }
}

// Where the final passes do otherwise than their plan's arithmetic. A plan whose buffer ran
// dry gives a picture no bytes (VBR plans with the allocation): the picture is coded at the
// plan's largest quantiser, 96, where scaling the plan's quantiser by nothing gave the finest,
// 1.0. And the VBR buffer, refilled at 1,000 bytes a field, keeps room for the next GOP's I
// picture: from 60,000 bytes, the B and P pictures' 20,000 each of the plan leave 26,000 (the
// P picture's own refill of 2,000 included) against the I picture's 50,000 and the margin of
// 256, so the P picture may take no byte by its soft room (keep_bytes -24,256): its quantiser
// goes to the largest. Coded there, one of 10,000 bytes is taken, since with the pictures after
// it as copies the I picture still gets what it takes at its coarsest; one above that hard room
// goes beyond the largest quantiser.
TEST_F(WorkedFinalPass, VbrPlanWithoutBytesAndRoomForTheNextIPicture)
{
    plan(VE_EXEC_MODE_VBR);
    for (int k = 0; k < 4; ++k)
        set(k, k == 1 ? 0.0f : 30000.0f, 60000.0f, 23416.664f, 4170.8335f, 18675.373f, 10427.083f, 5.0f);
    quantiser(0, 0);
    EXPECT_FLOAT_EQ(quantiser(1, 20000), 96.0f);

    plan(VE_EXEC_MODE_VBR, 5);
    const float planned[5] = {30000.0f, 30000.0f, 20000.0f, 20000.0f, 50000.0f};
    for (int k = 0; k < 5; ++k)
        set(k, planned[k], 60000.0f, 23416.664f, 4170.8335f, 18675.373f, 10427.083f, 5.0f);
    quantiser(0, 0);
    rc_state.vbr.fullness = 60000.0;
    rc_state.vbr.max_field_bytes = 1000.0;
    quantiser(1, 30000);
    EXPECT_FLOAT_EQ(rc_state.keep_bytes, -24256.0f);
    EXPECT_FLOAT_EQ(rc_state.max_bytes, 59744.0f);
    EXPECT_EQ(rc_state.frame_q, rc_state.frame_q_ceiling);
    // The hard room: the two pictures after it as copies, the I picture at what the analysis
    // measured (30,000 bytes), held to what a busy picture's DC levels take (no I picture has
    // been taken yet), with a 32nd more.
    const tam::rc_least_pictures& least = rc_state.config.least;
    const double i_least = tam::next_i_spread * std::min(30000.0, double(rc_state.least_i_bytes));
    EXPECT_FLOAT_EQ(rc_state.room_bytes, float(60000.0 + 3 * 2000.0 - 2 * least.copy_bytes - i_least - 256.0));
    tam::rc_entry p_picture{1, 2, PICTURE_TYPE_P, 2, 2, 0, 0, 0};
    tam::rc_picture analysed{1.0f, 0, 10800, 2, 0};
    EXPECT_EQ(tam::vbv_check(msg.start(""), 0, p_picture, analysed, 5.0f, 10000), 0);
    quantiser(1, 30000);
    EXPECT_EQ(tam::vbv_check(msg.start(""), 0, p_picture, analysed, 5.0f, int32_t(rc_state.room_bytes) + 4), -1);
    EXPECT_EQ(tam::rc_last_resort(), 1);
}

}  // namespace
