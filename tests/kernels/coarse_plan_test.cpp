// The coarse search plan over synthetic sequences: a pan gives every block the vector of the
// motion and every direction the f_codes it needs, a frozen source is marked still, pictures
// marked still by their settings keep the zero vectors, and two workers running the
// neighbour searches and alternate groups at once give the same records as one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/kernels/coarse_plan.h"
#include "engine/kernels/f_code.h"
#include "tests/kernels/coarse_fixture.h"

namespace {

using namespace tam;

// The grid of the pass the test set up.
const search_grid& grid()
{
    return tables().grid;
}
// The passes of the scalar set, the oracle (the kernel tests hold the other set to it).
const coarse_ops& passes()
{
    return kernel_set_scalar().coarse;
}
using group = std::vector<int>;

// Display-order groups as the type decision queues them: an I picture alone, two B pictures
// between anchors, an anchor with the P picture that follows it, one B picture.
const std::vector<group> gop = {{0}, {0, 1, 2, 3}, {3, 4, 5, 6}, {6, 7}, {7, 8, 9}};
constexpr int gop_pictures = 10;

picture_info* pic(int n)
{
    return picture_infos[n % picture_slots];
}

void prepare(const group& g)
{
    std::vector<search_picture*> records;
    for (int n : g)
        records.push_back(pic(n));
    coarse_group_prepare(passes(), grid(), records.data(), int(records.size()));
}

// One worker: every neighbour search in order, then every group in order.
void run_single(int pictures, const std::vector<group>& groups)
{
    for (int n = 1; n < pictures; ++n)
        coarse_neighbour_search(passes(), grid(), pic(n), pic(n - 1));
    for (const group& g : groups)
        prepare(g);
}

// Two workers as the frame loop runs them: the neighbour searches handed out by an
// interlocked counter, groups alternating between the workers, each group prepared once the
// neighbour searches of all its pictures are done.
void run_pair(int pictures, const std::vector<group>& groups)
{
    std::vector<std::atomic<int>> searched(pictures);
    std::atomic<int> next{1};
    const auto worker = [&](size_t first_group) {
        size_t g = first_group;
        for (;;) {
            bool ready = g < groups.size();
            for (size_t k = 0; ready && k < groups[g].size(); ++k)
                ready = groups[g][k] == 0 || searched[groups[g][k]].load(std::memory_order_acquire);
            if (ready) {
                prepare(groups[g]);
                g += 2;
                continue;
            }
            const int n = next.fetch_add(1, std::memory_order_acq_rel);
            if (n < pictures) {
                coarse_neighbour_search(passes(), grid(), pic(n), pic(n - 1));
                searched[n].store(1, std::memory_order_release);
            } else if (g >= groups.size()) {
                return;
            } else {
                std::this_thread::yield();
            }
        }
    };
    std::thread second(worker, 1);
    worker(0);
    second.join();
}

// Everything the plan leaves in the pictures' records.
std::vector<uint8_t> digest(int pictures)
{
    std::vector<uint8_t> out;
    const auto put = [&](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    const int first = grid().grid_of_mb[0], cells = grid().grid_of_mb[tables().geometry.mb_count - 1] - first + 1;
    for (int n = 0; n < pictures; ++n) {
        const picture_info* p = pic(n);
        put(&p->mark_a, sizeof p->mark_a);
        put(&p->mark_b, sizeof p->mark_b);
        put(&p->mean_mult_copy, sizeof p->mean_mult_copy);
        put(&p->prev_zero_cost, 3 * sizeof(int32_t));
        for (const motion_record* m : {&p->prev_motion, &p->fwd_motion, &p->aux_motion, &p->bwd_motion}) {
            put(&m->skip, sizeof m->skip);
            put(&m->block_count, 3 * sizeof(int32_t));
            put(m->candidates, size_t(tables().geometry.mb_count) * sizeof(mb_candidates));
            for (const coarse_block* b : {m->first_field_blocks, m->second_field_blocks, m->frame_blocks})
                put(b + first, size_t(cells) * sizeof(coarse_block));
        }
    }
    return out;
}

// ---- Pans

struct pan_case {
    const char* name;
    coarse_test::picture_format format;
    int dx, dy;  // coarse columns and rows per picture
    int progressive;
    // Least share (in percent) of the core's blocks whose frame vector, and whose field
    // vectors, are those of the motion, in every record; with every frame vector found the
    // f_codes are the motion's, else they hold the motion at least.
    int frame_share, field_share;
};

void PrintTo(const pan_case& c, std::ostream* os)
{
    *os << c.name;
}

class Pan : public testing::TestWithParam<pan_case> {};

// One record of picture s whose reference lies `distance` pictures later (negative: earlier).
void check_record(const motion_record& m, const coarse_test::pan_source& pan, const pan_case& c, int s,
                  int distance, bool fields, const char* what)
{
    const int x = -8 * pan.dx * distance, y = -8 * pan.dy * distance;
    const int fx = fields ? x : 0, fy = fields ? y : 0;
    int core = 0, frame_ok = 0, field_ok = 0;
    for (int i = 0; i < tables().geometry.mb_count; ++i) {
        if (!pan.in_core(s, i % tables().geometry.mb_cols, i / tables().geometry.mb_cols))
            continue;
        ++core;
        const mb_candidates& v = m.candidates[i];
        frame_ok += v.frame_x == x && v.frame_y == y && v.frame_cost == 0;
        field_ok += v.first_x == fx && v.first_y == fy && v.second_x == fx && v.second_y == fy;
        if (c.frame_share == 100) {
            EXPECT_TRUE(v.frame_x == x && v.frame_y == y)
                << what << " of picture " << s << ", macroblock " << i << ": " << v.frame_x << "," << v.frame_y;
        }
    }
    EXPECT_GT(core, tables().geometry.mb_count / 8);
    EXPECT_GE(100 * frame_ok, c.frame_share * core) << what << " of picture " << s << ": " << frame_ok << " of " << core;
    EXPECT_GE(100 * field_ok, c.field_share * core) << what << " of picture " << s << ": " << field_ok << " of " << core;

    // The f_codes of the motion: the largest vector with its margins (progressive pictures
    // keep their field vectors 0).
    const int fh = f_code_of_extent(std::abs(x) + 25);
    const int fv = f_code_of_extent(std::max(std::abs(y) + 25, std::abs(fy) + 33));
    const bool one = engine_params().ve_mpeg1;
    const int want_h = one ? std::max(fh, fv) : fh, want_v = one ? std::max(fh, fv) : fv;
    if (c.frame_share == 100) {
        EXPECT_EQ(m.f_code_h, want_h) << what << " of picture " << s;
        EXPECT_EQ(m.f_code_v, want_v) << what << " of picture " << s;
    } else {
        EXPECT_GE(m.f_code_h, want_h) << what << " of picture " << s;
        EXPECT_GE(m.f_code_v, want_v) << what << " of picture " << s;
    }
}

TEST_P(Pan, BlocksFollowTheMotion)
{
    const pan_case& c = GetParam();
    ASSERT_TRUE(coarse_test::set_up(c.format));
    const int progressive = c.format.mpeg1 ? 1 : c.progressive;
    const coarse_test::pan_source pan = coarse_test::centred_pan(c.dx, c.dy, gop_pictures);
    for (int n = 0; n < gop_pictures; ++n)
        coarse_test::pan_picture(pan, n, 0, progressive);
    run_single(gop_pictures, gop);

    for (int n = 1; n < gop_pictures; ++n) {
        // The neighbour search: no picture of a pan is still, and most of the zero-vector cost
        // is gone.
        const picture_info* p = pic(n);
        EXPECT_EQ(p->mark_a + p->mark_b, 0) << n;
        EXPECT_EQ(p->prev_motion.block_count, tables().geometry.mb_count);
        EXPECT_GT(p->prev_zero_cost, 8 * p->prev_search_cost) << n;
    }
    for (const group& g : gop) {
        if (g.size() < 2)
            continue;
        const int a = g.front(), last = g.back();
        for (size_t k = 1; k < g.size(); ++k) {
            const int s = g[k];
            check_record(pic(s)->fwd_motion, pan, c, s, s - a, !progressive, "forward");
            if (s != last) {
                check_record(pic(s)->bwd_motion, pan, c, s, s - last, !progressive, "backward");
            } else {
                EXPECT_EQ(pic(s)->bwd_motion.f_code_h, -1);
                EXPECT_EQ(pic(s)->bwd_motion.f_code_v, -1);
            }
            EXPECT_GE(pic(s)->inter_cost_sum, 0);
        }
    }
}

// Every block of the textured core follows the pan, vertical or not: a vector a block reached
// by its own steps is offered to its neighbours, so no block stays where its steps ended.
const pan_case pans[] = {
    {"Mpeg2Interlaced_0_1", {720, 576, false, false}, 0, 1, 0, 100, 100},
    {"Mpeg2Interlaced_0_Minus1", {352, 288, false, false}, 0, -1, 0, 100, 100},
    {"Mpeg2Progressive_0_2", {720, 480, false, false}, 0, 2, 1, 100, 100},
    {"Mpeg1_0_Minus2", {352, 288, true, false}, 0, -2, 0, 100, 100},
    {"Mpeg2Interlaced_2_1", {720, 576, false, false}, 2, 1, 0, 100, 100},
    {"Mpeg2Interlaced_Minus1_Minus2", {352, 288, false, false}, -1, -2, 0, 100, 100},
    {"Mpeg2Interlaced_Minus2_2", {720, 480, false, false}, -2, 2, 0, 100, 100},
    {"Mpeg2Interlaced_4_0", {720, 576, false, false}, 4, 0, 0, 100, 100},
    {"Mpeg2Progressive_3_1", {720, 480, false, false}, 3, 1, 1, 100, 100},
    {"Mpeg2Progressive_5_3", {720, 576, false, false}, 5, 3, 1, 100, 100},
    {"Mpeg1_Minus2_1", {352, 288, true, false}, -2, 1, 0, 100, 100},
    {"Mpeg1Constrained_1_Minus1", {352, 240, true, true}, 1, -1, 0, 100, 100},
};
INSTANTIATE_TEST_SUITE_P(CoarsePlan, Pan, testing::ValuesIn(pans), [](const auto& info) {
    return std::string(info.param.name);
});

// ---- Still pictures

TEST(CoarsePlan, FrozenSourceIsMarkedStill)
{
    ASSERT_TRUE(coarse_test::set_up({720, 576, false, false}));
    const coarse_test::pan_source frozen = coarse_test::centred_pan(0, 0, gop_pictures);
    for (int n = 0; n < gop_pictures; ++n)
        coarse_test::pan_picture(frozen, n);
    run_single(gop_pictures, gop);
    for (int n = 1; n < gop_pictures; ++n) {
        const picture_info* p = pic(n);
        EXPECT_EQ(p->mark_a, 1) << n;
        EXPECT_EQ(p->mark_b, 1) << n;
        EXPECT_EQ(p->prev_motion.skip, 0);  // marked by the still test, not by the settings
        EXPECT_EQ(p->prev_zero_cost, 0);
        EXPECT_EQ(p->prev_search_cost, 0);
        for (const motion_record* m : {&p->fwd_motion, &p->bwd_motion}) {
            if (m->f_code_h < 0)
                continue;
            EXPECT_EQ(m->f_code_h, 2);
            EXPECT_EQ(m->f_code_v, 3);
            for (int i = 0; i < tables().geometry.mb_count; ++i) {
                const mb_candidates& v = m->candidates[i];
                EXPECT_EQ(v.frame_x | v.frame_y | v.frame_cost | v.first_x | v.first_y | v.second_x, 0) << n;
                // The field window of the last row ends at its first coarse row: a second-field
                // block that a field search clamps moves one row up, into the first field.
                if (i < tables().geometry.mb_count - tables().geometry.mb_cols)
                    EXPECT_EQ(v.second_y | v.field_cost, 0) << n << " mb " << i;
                else
                    EXPECT_TRUE(v.second_y == 0 || v.second_y == -8) << n << " mb " << i;
            }
        }
    }
    // No prediction costs anything: every multiplier copy grows by the most.
    EXPECT_EQ(pic(3)->inter_cost_sum, 0);
    EXPECT_EQ(pic(3)->mean_mult_copy, float(1.4142135623730951));
}

TEST(CoarsePlan, PicturesMarkedStillKeepTheZeroVectors)
{
    // The settings mark every picture: even a pan is not searched, and every record keeps
    // the zero-vector state with its costs.
    ASSERT_TRUE(coarse_test::set_up({352, 288, false, false}));
    const coarse_test::pan_source pan = coarse_test::centred_pan(1, 1, gop_pictures);
    for (int n = 0; n < gop_pictures; ++n)
        coarse_test::pan_picture(pan, n, 1);
    run_single(gop_pictures, gop);
    for (int n = 1; n < gop_pictures; ++n) {
        const picture_info* p = pic(n);
        EXPECT_EQ(p->prev_motion.skip, 1);
        EXPECT_EQ(p->prev_search_cost, p->prev_zero_cost);
        EXPECT_GT(p->prev_zero_cost, 0);
        for (const motion_record* m : {&p->prev_motion, &p->fwd_motion, &p->bwd_motion}) {
            if (m->block_count < 0 && m != &p->prev_motion)
                continue;
            for (int i = 0; i < tables().geometry.mb_count; ++i) {
                const coarse_block* blocks[] = {m->frame_blocks, m->first_field_blocks, m->second_field_blocks};
                for (const coarse_block* b : blocks)
                    EXPECT_EQ(b[grid().grid_of_mb[i]].best, b[grid().grid_of_mb[i]].origin) << n << " mb " << i;
            }
        }
        EXPECT_EQ(p->fwd_motion.f_code_h, 2);
        EXPECT_EQ(p->fwd_motion.f_code_v, 3);
        EXPECT_GT(p->inter_cost_sum, 0);
    }
}

// ---- One and two workers

TEST(CoarsePlan, TwoWorkersGiveTheRecordsOfOne)
{
    // A pan, a frozen stretch, a cut to another pan; one picture with a still first field.
    const std::vector<group> groups = {{0},         {0, 1, 2, 3},   {3, 4, 5, 6},     {6, 7, 8, 9},
                                       {9, 10},     {10, 11, 12},   {12, 13, 14, 15}, {15, 16, 17, 18}};
    constexpr int pictures = 19;
    const auto paint = [] {
        const coarse_test::pan_source pan = coarse_test::centred_pan(2, 1, 7);
        for (int n = 0; n < pictures; ++n) {
            if (n < 7)
                coarse_test::pan_picture(pan, n);
            else if (n < 10)
                coarse_test::make_picture(n, [&](int x, int y) { return pan.at(6, x, y); });
            else
                coarse_test::make_picture(n, [n](int x, int y) { return coarse_test::texture(y + 3 * n, x - n); });
        }
        pic(12)->mark_a = 1;
        pic(16)->mark_a = pic(16)->mark_b = 1;
    };
    ASSERT_TRUE(coarse_test::set_up({720, 576, false, false}));
    paint();
    run_single(pictures, groups);
    const std::vector<uint8_t> one = digest(pictures);
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(coarse_test::set_up({720, 576, false, false}));
        paint();
        run_pair(pictures, groups);
        EXPECT_TRUE(digest(pictures) == one) << "run " << run;
    }
}

}  // namespace
