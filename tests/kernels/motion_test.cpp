// Full-pel and half-pel motion search and bidirectional averaging: both sets against each
// other, and each against scenes whose candidate costs are known (bounds, tie rules, the
// work area's bytes).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>

#include "tests/kernels/diff_harness.h"

namespace {

using tam::mb_search;

constexpr int pitch = 64, plane_rows = 48;

// --- Differential ---

struct search_params {
    int32_t row, col;  // centre in the plane
    int32_t mv_y, mv_y_min, mv_y_max, mv_x, mv_x_min, mv_x_max;
    uint32_t best_cost;
};

// The record's results with its addresses as offsets into the arena.
struct search_result {
    int32_t mv_y, mv_x;
    uint32_t best_cost, left_cost, right_cost, hp_cost;
    int64_t best_pos, hp_pred, returned, prev_pos;
    int32_t field_select, mv_y_min, mv_y_max, mv_x_min, mv_x_max;
    uint32_t zero_cost, sad, spare;
};
static_assert(sizeof(search_result) == 88, "no padding: the harness compares every byte");

struct motion_arena {
    alignas(16) uint8_t plane[pitch * plane_rows];
    alignas(16) tam::mb_buffer src;
    alignas(16) tam::halfpel_work work;
    alignas(16) tam::mb_buffer forward, backward, out;
    search_params p;
    search_result r;
};

// Bounds that sit on the vector, one step away or further, in `unit`s.
void bounds(kt::gen& g, int32_t v, int unit, int32_t& lo, int32_t& hi)
{
    lo = v - unit * g.uniform(0, 2) - (g.uniform(0, 3) == 0 ? g.uniform(0, unit - 1) : 0);
    hi = v + unit * g.uniform(0, 2) + (g.uniform(0, 3) == 0 ? g.uniform(0, unit - 1) : 0);
}

template <bool field>
void setup(kt::gen& g, uint8_t* arena)
{
    auto* a = kt::at<motion_arena>(arena, 0);
    g.samples(a->plane, sizeof a->plane);
    g.samples(&a->src.luma[0][0], sizeof a->src);
    g.samples(a->work.bytes, sizeof a->work);
    g.samples(&a->forward.luma[0][0], 3 * sizeof a->forward);
    search_params& p = a->p;
    p.row = g.uniform(4, 8);
    p.col = g.uniform(3, 44);
    p.mv_y = 4 * g.uniform(-8, 8) + (field ? 0 : 2 * g.uniform(0, 1));
    p.mv_x = 2 * g.uniform(-8, 8);
    bounds(g, p.mv_y, field ? 4 : 2, p.mv_y_min, p.mv_y_max);
    bounds(g, p.mv_x, 2, p.mv_x_min, p.mv_x_max);
    const uint8_t* centre = a->plane + p.row * pitch + p.col;
    const tam::search_ops& s = tam::kernel_set_scalar().search;
    switch (g.uniform(0, 3)) {
    case 0: p.best_cost = uint32_t(g.uniform(0, 70000)); break;
    default: p.best_cost = field ? s.sad_field(centre, pitch, a->src.luma[0]) : s.sad_mb(centre, pitch, a->src.luma[0]);
    }
}

mb_search record(motion_arena* a)
{
    const search_params& p = a->p;
    mb_search rec{};
    rec.mv_y = p.mv_y;
    rec.mv_y_min = p.mv_y_min;
    rec.mv_y_max = p.mv_y_max;
    rec.mv_x = p.mv_x;
    rec.mv_x_min = p.mv_x_min;
    rec.mv_x_max = p.mv_x_max;
    rec.best_cost = p.best_cost;
    rec.best_pos = a->plane + p.row * pitch + p.col;
    rec.left_cost = rec.right_cost = rec.hp_cost = 0xdeadbeef;
    rec.field_select = 1;
    rec.prev_pos = a->plane;
    rec.zero_cost = 131072;
    return rec;
}

void keep(motion_arena* a, const mb_search& rec, const uint8_t* returned)
{
    const uint8_t* base = reinterpret_cast<const uint8_t*>(a);
    auto offset = [&](const uint8_t* q) { return q ? int64_t(q - base) : int64_t(-1); };
    search_result& r = a->r;
    r.mv_y = rec.mv_y;
    r.mv_x = rec.mv_x;
    r.best_cost = rec.best_cost;
    r.left_cost = rec.left_cost;
    r.right_cost = rec.right_cost;
    r.hp_cost = rec.hp_cost;
    r.best_pos = offset(rec.best_pos);
    r.hp_pred = offset(rec.hp_pred);
    r.returned = offset(returned);
    r.prev_pos = offset(rec.prev_pos);
    r.field_select = rec.field_select;
    r.mv_y_min = rec.mv_y_min;
    r.mv_y_max = rec.mv_y_max;
    r.mv_x_min = rec.mv_x_min;
    r.mv_x_max = rec.mv_x_max;
    r.zero_cost = rec.zero_cost;
    r.spare = 0;
}

template <int op>
void run(const tam::kernel_set& ks, uint8_t* arena)
{
    auto* a = kt::at<motion_arena>(arena, 0);
    mb_search rec = record(a);
    const uint8_t* centre = rec.best_pos;
    const uint8_t* src = a->src.luma[0];
    const uint8_t* bottom = a->src.luma[1];
    const uint8_t* returned = nullptr;
    const tam::search_ops& s = ks.search;
    const tam::halfpel_ops& h = ks.halfpel;
    switch (op) {
    case 0: a->r.sad = s.sad_mb(centre, pitch, src); break;
    case 1: a->r.sad = s.sad_field(centre, pitch, bottom); break;
    case 2: returned = s.search_cross2(centre, pitch, src, &rec); break;
    case 3: returned = s.search_cross1(centre, pitch, src, &rec); break;
    case 4: returned = s.search_cross2_field(centre, pitch, src, &rec); break;
    case 5: returned = s.search_cross1_field(centre, pitch, bottom, &rec); break;
    case 6: h.halfpel_search_left(centre, pitch, src, a->work.bytes, &rec); break;
    case 7: h.halfpel_search_right(centre, pitch, src, a->work.bytes, &rec); break;
    case 8: h.halfpel_search_field_left(centre, pitch, src, a->work.bytes, &rec); break;
    case 9: h.halfpel_search_field_right(centre, pitch, bottom, a->work.bytes + 16, &rec); break;
    case 10: a->r.sad = h.bipred_mb(a->forward.luma[0], a->backward.luma[0], src, a->out.luma[0]); break;
    case 11: h.bipred_chroma(a->forward.chroma[0], a->backward.chroma[0], a->out.chroma[0]); break;
    case 12: a->r.sad = h.bipred_mb(a->forward.luma[0], a->backward.luma[0], src, a->forward.luma[0]); break;
    }
    keep(a, rec, returned);
}

const kt::diff_case motion_cases[] = {
    {"sad_mb", sizeof(motion_arena), setup<false>, run<0>},
    {"sad_field", sizeof(motion_arena), setup<true>, run<1>},
    {"search_cross2", sizeof(motion_arena), setup<false>, run<2>},
    {"search_cross1", sizeof(motion_arena), setup<false>, run<3>},
    {"search_cross2_field", sizeof(motion_arena), setup<true>, run<4>},
    {"search_cross1_field", sizeof(motion_arena), setup<true>, run<5>},
    {"halfpel_search_left", sizeof(motion_arena), setup<false>, run<6>},
    {"halfpel_search_right", sizeof(motion_arena), setup<false>, run<7>},
    {"halfpel_search_field_left", sizeof(motion_arena), setup<true>, run<8>},
    {"halfpel_search_field_right", sizeof(motion_arena), setup<true>, run<9>},
    {"bipred_mb", sizeof(motion_arena), setup<false>, run<10>},
    {"bipred_chroma", sizeof(motion_arena), setup<false>, run<11>},
    {"bipred_mb_in_place", sizeof(motion_arena), setup<false>, run<12>},
};
TAM_DIFFERENTIAL_CASES(Motion, motion_cases);

// --- Scenes with known costs ---

// A plane of 10s against a source of 0s: every 16x16 candidate costs 2560 (a field block
// 1280) plus the bumps it covers. The centre block is at row r0, column c0.
constexpr int r0 = 16, c0 = 24;

struct scene {
    alignas(16) uint8_t plane[pitch * plane_rows];
    alignas(16) tam::mb_buffer src{};
    scene() { std::memset(plane, 10, sizeof plane); }
    void bump(int row, int col, int extra) { plane[row * pitch + col] = uint8_t(10 + extra); }  // extra <= 245
    const uint8_t* at(int row, int col) const { return plane + row * pitch + col; }
};

// A record at the scene's centre block with the vector (y, x) and its bounds.
mb_search centre_record(const scene& s, int y, int y_min, int y_max, int x, int x_min, int x_max, uint32_t best_cost)
{
    mb_search rec{};
    rec.mv_y = y;
    rec.mv_y_min = y_min;
    rec.mv_y_max = y_max;
    rec.mv_x = x;
    rec.mv_x_min = x_min;
    rec.mv_x_max = x_max;
    rec.best_cost = best_cost;
    rec.best_pos = s.at(r0, c0);
    return rec;
}

enum class cross { two, one, two_field, one_field };

TEST(Search, CrossStepCases)
{
    struct row {
        const char* what;
        cross op;
        int up, down, left, right;  // extra cost of each candidate alone
        uint32_t best_cost;
        int y_min, y_max, x_min, x_max;  // bounds around the vector (0, 0)
        int mv_y, mv_x;                  // results
        uint32_t best, left_cost, right_cost;
    };
    const uint32_t out = tam::out_of_bounds_cost;
    const row rows[] = {
        {"the centre wins ties", cross::two, 0, 0, 0, 0, 2560, -8, 8, -8, 8, 0, 0, 2560, 2560, 2560},
        {"upper wins over an equal lower", cross::two, 0, 0, 50, 50, 3000, -8, 8, -8, 8, -4, 0, 2560, 2610, 2610},
        {"left wins over an equal right", cross::two, 100, 100, 0, 0, 2600, -8, 8, -8, 8, 0, -4, 2560, 2560, 2560},
        {"one step moves both", cross::two, 100, 240, 0, 200, 3000, -8, 8, -8, 8, -4, -4, 2560, 2560, 2860},
        {"lower then left", cross::two, 240, 100, 0, 200, 3000, -8, 8, -8, 8, 4, -4, 2560, 2560, 2860},
        {"horizontal against the vertical winner", cross::two, 0, 90, 40, 40, 3000, -8, 8, -8, 8, -4, 0, 2560, 2600,
         2600},
        {"candidates on the bounds are chosen", cross::two, 100, 100, 0, 0, 3000, -4, 8, -4, 8, -4, -4, 2560, 2560,
         2660},
        {"one unit beyond is not", cross::two, 0, 100, 0, 50, 3000, -3, 8, -3, 8, 4, 0, 2660, out, 2710},
        {"a zero-size range keeps everything", cross::two, 0, 0, 0, 0, 3000, 0, 0, 0, 0, 0, 0, 3000, out, out},
        {"a low best cost is not corrected", cross::two, 0, 0, 0, 0, 100, -8, 8, -8, 8, 0, 0, 100, 2560, 2560},
        {"distance 1", cross::one, 100, 240, 0, 200, 3000, -8, 8, -8, 8, -2, -2, 2560, 2560, 2860},
        {"distance 1 on its bounds", cross::one, 0, 0, 0, 0, 3000, -2, 2, -1, 2, -2, 0, 2560, out, 2560},
        {"field, distance 2", cross::two_field, 100, 240, 0, 200, 3000, -8, 8, -8, 8, -4, -4, 1280, 1280, 1580},
        {"field, distance 1", cross::one_field, 240, 100, 0, 200, 3000, -8, 8, -8, 8, 4, -2, 1280, 1280, 1580},
    };
    for (const auto* ks : kt::kernel_sets())
        for (const row& r : rows) {
            const bool field = r.op == cross::two_field || r.op == cross::one_field;
            const int vr = r.op == cross::one ? 1 : 2;  // rows up and down
            const int d = (r.op == cross::one || r.op == cross::one_field) ? 1 : 2;
            scene s;
            // Each bump lies in one candidate of the pair only: the vertical ones in the
            // last column of the block (outside the left candidate), the horizontal ones in
            // a row of every vertical candidate.
            const int last_row = field ? 14 : 15;
            s.bump(r0 - vr, c0 + 15, r.up);
            s.bump(r0 + last_row + vr, c0 + 15, r.down);
            s.bump(r0 + 4, c0 - d, r.left);
            s.bump(r0 + 4, c0 + 15 + d, r.right);
            mb_search rec = centre_record(s, 0, r.y_min, r.y_max, 0, r.x_min, r.x_max, r.best_cost);
            rec.hp_cost = 77;
            rec.zero_cost = 131072;
            const tam::search_ops& op = ks->search;
            const tam::search_cross_fn fn = r.op == cross::two ? op.search_cross2
                                            : r.op == cross::one ? op.search_cross1
                                            : r.op == cross::two_field ? op.search_cross2_field
                                                                       : op.search_cross1_field;
            const uint8_t* pos = fn(rec.best_pos, pitch, s.src.luma[0], &rec);
            SCOPED_TRACE(::testing::Message() << ks->name << ": " << r.what);
            EXPECT_EQ(rec.mv_y, r.mv_y);
            EXPECT_EQ(rec.mv_x, r.mv_x);
            EXPECT_EQ(rec.best_cost, r.best);
            EXPECT_EQ(rec.left_cost, r.left_cost);
            EXPECT_EQ(rec.right_cost, r.right_cost);
            // The address follows the vector: 2 units are a frame row or a sample.
            EXPECT_EQ(pos, s.at(r0 + r.mv_y / 2, c0 + r.mv_x / 2));
            EXPECT_EQ(rec.best_pos, pos);
            EXPECT_EQ(rec.hp_cost, 77u);
            EXPECT_EQ(rec.zero_cost, 131072u);
        }
}

TEST(Search, SadsOfFrameAndFieldBlocks)
{
    scene s;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            s.src.luma[r][c] = uint8_t(r & 1 ? 255 : 0);
    for (const auto* ks : kt::kernel_sets()) {
        // Frame rows alternate 0 and 255 against 10: 8 x 16 x 10 + 8 x 16 x 245.
        EXPECT_EQ(ks->search.sad_mb(s.at(r0, c0), pitch, s.src.luma[0]), 32640u) << ks->name;
        // A field block reads every other row of both.
        EXPECT_EQ(ks->search.sad_field(s.at(r0, c0), pitch, s.src.luma[0]), 1280u) << ks->name;
        EXPECT_EQ(ks->search.sad_field(s.at(r0, c0), pitch, s.src.luma[1]), 31360u) << ks->name;
    }
    std::memset(s.plane, 255, sizeof s.plane);
    std::memset(&s.src, 0, sizeof s.src);
    for (const auto* ks : kt::kernel_sets())
        EXPECT_EQ(ks->search.sad_mb(s.at(r0, c0 + 1), pitch, s.src.luma[0]), 65280u) << ks->name;
}

// --- Half-pel ---

struct halfpel_scene : scene {
    alignas(16) tam::halfpel_work work;
    halfpel_scene() { std::memset(work.bytes, 0xee, sizeof work.bytes); }
};

using halfpel_pick = tam::halfpel_search_fn tam::halfpel_ops::*;

TEST(Halfpel, ChoicesAndBounds)
{
    // A flat plane against a flat source of 0: every candidate costs 2560 (field 1280).
    struct row {
        const char* what;
        halfpel_pick kernel;
        bool field;
        uint32_t best_cost;
        int mv_y, y_min, y_max, mv_x, x_min, x_max;
        int chosen;  // work-area byte of hp_pred
        int new_y, new_x;
        uint32_t hp_cost;
    };
    const auto left = &tam::halfpel_ops::halfpel_search_left, right = &tam::halfpel_ops::halfpel_search_right;
    const auto field_left = &tam::halfpel_ops::halfpel_search_field_left;
    const auto field_right = &tam::halfpel_ops::halfpel_search_field_right;
    const row rows[] = {
        {"an equal cost keeps the full-pel block", left, false, 2560, 0, -8, 8, 0, -8, 8, 0, 0, 0, 2560},
        {"horizontal first among equals", left, false, 3000, 0, -8, 8, 0, -8, 8, 256, 0, -1, 2560},
        {"horizontal first, right", right, false, 3000, 0, -8, 8, 0, -8, 8, 256, 0, 1, 2560},
        {"on the left bound: upper", left, false, 3000, 0, -8, 8, -8, -8, 8, 512, -1, -8, 2560},
        {"right bound only stops the right kernel", left, false, 3000, 0, -8, 8, 8, -8, 8, 256, 0, 7, 2560},
        {"on the right and upper bounds: lower", right, false, 3000, -8, -8, 8, 8, -8, 8, 528, -7, 8, 2560},
        {"all excluded", right, false, 3000, 8, 8, 8, 8, 8, 8, 0, 8, 8, 3000},
        {"field, upper", field_left, true, 3000, 0, -8, 8, 0, 0, 8, 512, -2, 0, 1280},
        {"field, lower", field_right, true, 3000, 0, 0, 8, 0, -8, 0, 544, 2, 0, 1280},
        // mv_y - 2 = mv_y_min: the left field kernel leaves the upper candidate out, the
        // right one tests it; likewise mv_y + 2 = mv_y_max for the lower one.
        {"field left, upper at min + 2", field_left, true, 3000, 4, 2, 6, 0, 0, 8, 0, 4, 0, 3000},
        {"field right, upper at min + 2", field_right, true, 3000, 4, 2, 8, 0, -8, 0, 512, 2, 0, 1280},
        {"field left, lower at max - 2", field_left, true, 3000, 4, 4, 6, 0, 0, 8, 0, 4, 0, 3000},
        {"field right, lower at max - 2", field_right, true, 3000, 4, 4, 6, 0, -8, 0, 544, 6, 0, 1280},
    };
    for (const auto* ks : kt::kernel_sets())
        for (const row& r : rows) {
            halfpel_scene s;
            mb_search rec = centre_record(s, r.mv_y, r.y_min, r.y_max, r.mv_x, r.x_min, r.x_max, r.best_cost);
            rec.left_cost = 5;
            rec.right_cost = 6;
            (ks->halfpel.*r.kernel)(rec.best_pos, pitch, s.src.luma[0], s.work.bytes, &rec);
            SCOPED_TRACE(::testing::Message() << ks->name << ": " << r.what);
            EXPECT_EQ(rec.hp_pred, s.work.bytes + r.chosen);
            EXPECT_EQ(rec.hp_cost, r.hp_cost);
            EXPECT_EQ(rec.mv_y, r.new_y);
            EXPECT_EQ(rec.mv_x, r.new_x);
            EXPECT_EQ(rec.best_cost, r.best_cost);
            EXPECT_EQ(rec.best_pos, s.at(r0, c0));
            EXPECT_EQ(rec.left_cost, 5u);
            EXPECT_EQ(rec.right_cost, 6u);
        }
}

// The work area holds the full-pel block, the horizontal block of the kernel's side and the
// vertical averages with the row above, in 16-byte rows (field: every other row), and
// nothing else is written.
TEST(Halfpel, WorkAreaLayout)
{
    std::mt19937 rng(9);
    halfpel_scene s;
    for (uint8_t& v : s.plane)
        v = uint8_t(rng());
    auto avg = [](int a, int b) { return uint8_t((a + b + 1) >> 1); };
    for (const auto* ks : kt::kernel_sets())
        for (int kernel = 0; kernel < 6; ++kernel) {
            const bool field = kernel >= 2;
            const int side = (kernel & 1) ? 1 : -1;
            const int start = kernel >= 4 ? 16 : 0;  // the bottom field's half
            std::memset(s.work.bytes, 0xee, sizeof s.work.bytes);
            mb_search rec = centre_record(s, 0, -8, 8, 0, -8, 8, 0);
            const tam::halfpel_ops& h = ks->halfpel;
            const tam::halfpel_search_fn fn = !field ? (side < 0 ? h.halfpel_search_left : h.halfpel_search_right)
                                                     : (side < 0 ? h.halfpel_search_field_left
                                                                 : h.halfpel_search_field_right);
            fn(rec.best_pos, pitch, s.src.luma[0], s.work.bytes + start, &rec);
            uint8_t expected[tam::halfpel_work_bytes];
            std::memset(expected, 0xee, sizeof expected);
            const int rows = field ? 8 : 16, step = field ? 2 : 1, out = field ? 32 : 16;
            for (int j = 0; j <= rows; ++j)
                for (int c = 0; c < 16; ++c) {
                    const uint8_t* p = s.at(r0 + j * step, c0 + c);
                    if (j < rows) {
                        expected[start + j * out + c] = *p;
                        expected[start + 256 + j * out + c] = avg(p[0], p[side]);
                    }
                    expected[start + 512 + j * out + c] = avg(p[-step * pitch], p[0]);
                }
            for (int i = 0; i < tam::halfpel_work_bytes; ++i)
                ASSERT_EQ(s.work.bytes[i], expected[i]) << ks->name << " kernel " << kernel << " byte " << i;
        }
}

TEST(Halfpel, AveragesRoundHalvesUp)
{
    // Left neighbours: column c0 + k averages with c0 + k - 1; the pairs (2, 1) and
    // (255, 254) give 2 and 255.
    halfpel_scene s;
    const uint8_t row[5] = {1, 2, 254, 255, 0};
    for (int k = -1; k < 4; ++k)
        s.plane[r0 * pitch + c0 + k] = row[k + 1];
    for (const auto* ks : kt::kernel_sets()) {
        mb_search rec{};
        rec.best_pos = s.at(r0, c0);
        ks->halfpel.halfpel_search_left(rec.best_pos, pitch, s.src.luma[0], s.work.bytes, &rec);
        EXPECT_EQ(s.work.bytes[256 + 0], 2) << ks->name;
        EXPECT_EQ(s.work.bytes[256 + 2], 255) << ks->name;
        EXPECT_EQ(s.work.bytes[256 + 1], 128) << ks->name;
    }
}

TEST(Halfpel, BipredAveragesAndCosts)
{
    alignas(16) uint8_t a[256], b[256], src[256], out[256];
    for (int i = 0; i < 256; ++i) {
        a[i] = uint8_t(i);
        src[i] = uint8_t(255 - i);
    }
    for (const auto* ks : kt::kernel_sets()) {
        uint32_t expected = 0;
        for (int i = 0; i < 256; ++i)
            expected += uint32_t(std::abs(a[i] - src[i]));
        EXPECT_EQ(ks->halfpel.bipred_mb(a, a, src, out), expected) << ks->name;
        EXPECT_EQ(0, std::memcmp(out, a, 256)) << ks->name;
        std::memset(b, 255, sizeof b);
        ks->halfpel.bipred_chroma(a, b, out);
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(out[i], (i + 255 + 1) / 2) << ks->name;
    }
}

}  // namespace
