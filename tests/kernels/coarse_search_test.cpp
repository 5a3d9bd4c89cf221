// The coarse search's passes on small scenes whose costs are known (tie rules, thresholds,
// clamps, positions outside the buffer), the still test, and the f_code choice on block
// states set by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernels/coarse_search.h"
#include "engine/kernels/f_code.h"
#include "tests/kernels/coarse_fixture.h"
#include "tests/kernels/diff_harness.h"

namespace {

using namespace tam;

// The grid of the pass the test set up.
const search_grid& grid()
{
    return tables().grid;
}
using coarse_test::column;
using coarse_test::row;

// One block of a 352 x 288 MPEG-2 picture, macroblock (5, 5), searched in a scene of two
// coarse buffers: the searched block is flat 100, the reference is painted around it. Each
// scene runs the passes of both kernel sets.
class Scene : public testing::TestWithParam<const kernel_set*> {
protected:
    const coarse_ops& ops() const { return GetParam()->coarse; }
    static constexpr int mb_x = 5, mb_y = 5;
    int cell = 0;
    uint16_t origin = 0;
    std::vector<uint8_t> ref = std::vector<uint8_t>(coarse_bytes, 0);
    std::vector<uint8_t> cur = std::vector<uint8_t>(coarse_bytes, 0);
    std::vector<coarse_block> blocks = std::vector<coarse_block>(grid_cells);
    int32_t list[2] = {0, -1};

    void SetUp() override
    {
        ASSERT_TRUE(coarse_test::set_up({352, 288, false, false}));
        cell = grid().grid_of_mb[mb_y * tables().geometry.mb_cols + mb_x];
        origin = cell_position(cell);
        list[0] = cell;
        for (int e = 0; e < grid_cells; ++e)
            blocks[e] = {cell_position(e), 0, cell_position(e), 0};
        for (int r = 0; r < 4; ++r)
            std::memset(&cur[origin + 256 * r], 100, 4);
    }

    // Reference rows dr (relative to the block's first row), every column from -8 to +11,
    // at 100 + error.
    void ref_row(int dr, int error)
    {
        std::memset(&ref[origin + 256 * dr - 8], 100 + error, 20);
    }
    // Reference column dc (relative to the block's first column), rows -8 to +11.
    void ref_column(int dc, int error)
    {
        for (int r = -8; r < 12; ++r)
            ref[origin + 256 * r + dc] = uint8_t(100 + error);
    }
    coarse_block& block() { return blocks[cell]; }
    void start_at(uint16_t best, int cost, uint16_t tested = 0) { block() = {best, uint16_t(cost), origin, tested}; }
};

TEST_P(Scene, FrameStepHorizontalTiesPreferStayingThenRight)
{
    // Column errors: P and P + 1 / P - 1 cost 80 and 40 and 40; the ends cost more. Every
    // other row is far off, so the vertical move stays.
    for (int r = -8; r < 12; ++r)
        ref_row(r, 155);
    const int errors[] = {50, 0, 10, 0, 0, 10, 0, 50};  // columns -2 .. 5
    for (int c = -2; c <= 5; ++c)
        for (int r = 0; r < 4; ++r)
            ref[origin + 256 * r + c] = uint8_t(100 + errors[c + 2]);
    start_at(origin, coarse_frame_cost(ref.data(), cur.data(), origin, origin));
    ASSERT_EQ(block().cost, 80);
    ops().coarse_frame_step(list, blocks.data(), ref.data(), cur.data());
    EXPECT_EQ(block().best, origin + 1);
    EXPECT_EQ(block().cost, 40);
    EXPECT_EQ(block().tested, origin + 1);  // the second step stayed: nothing left to step

    // Equal costs everywhere: the block stays where it is.
    for (int r = -8; r < 12; ++r)
        ref_row(r, 5);
    start_at(origin, 80);
    ops().coarse_frame_step(list, blocks.data(), ref.data(), cur.data());
    EXPECT_EQ(block().best, origin);
    EXPECT_EQ(block().tested, origin);

    // A block stepped from its best is left alone.
    start_at(origin + 3, 1234, origin + 3);
    ops().coarse_frame_step(list, blocks.data(), ref.data(), cur.data());
    EXPECT_EQ(block().best, origin + 3);
    EXPECT_EQ(block().cost, 1234);
}

TEST_P(Scene, FrameStepVerticalTiesPreferTheLaterMove)
{
    // Row errors -2 .. 9: two rows up and two rows down both cost 24, one row 36, staying 48.
    const int errors[] = {0, 0, 3, 3, 3, 3, 0, 0, 9, 9, 9, 9};
    for (int r = -2; r <= 9; ++r)
        ref_row(r, errors[r + 2]);
    start_at(origin, 48);
    ops().coarse_frame_step(list, blocks.data(), ref.data(), cur.data());
    EXPECT_EQ(block().best, origin + 512);
    EXPECT_EQ(block().cost, 24);
    EXPECT_EQ(block().tested, origin + 512);
}

TEST_P(Scene, FrameStepEndsAtAPerfectVerticalMatch)
{
    for (int r = -8; r < 12; ++r)
        ref_row(r, 40);
    for (int r = 1; r < 5; ++r)
        ref_row(r, 0);  // one row down matches
    start_at(origin, 640);
    ops().coarse_frame_step(list, blocks.data(), ref.data(), cur.data());
    EXPECT_EQ(block().best, origin + 256);
    EXPECT_EQ(block().cost, 0);
    EXPECT_EQ(block().tested, origin);  // the step started from the old best
}

TEST_P(Scene, NeighbourCandidatesAreTakenOnlyWhenStrictlyCheaper)
{
    // The right neighbour offers one column right, the lower one one row down; every
    // position costs the same 160 as the block: nothing changes.
    for (int r = -8; r < 12; ++r)
        ref_row(r, 10);
    const coarse_block right = blocks[cell + 1], lower = blocks[cell + grid_pitch];
    blocks[cell + 1] = {uint16_t(right.origin + 1), 0, right.origin, 0};
    blocks[cell + grid_pitch] = {uint16_t(lower.origin + 256), 0, lower.origin, 0};
    // The left and upper neighbours were stepped from their zero vector: they offer the block's
    // own position, which is skipped.
    for (int k : {-1, -grid_pitch})
        blocks[cell + k].tested = blocks[cell + k].best = blocks[cell + k].origin;
    start_at(origin, 160, origin);
    ops().coarse_frame_neighbours(list, blocks.data(), ref.data(), cur.data());
    EXPECT_EQ(block().best, origin);
    EXPECT_EQ(block().tested, origin);

    // With row 0 matching, the right neighbour's offer costs 120 and the lower one's 160.
    ref_row(0, 0);
    ops().coarse_frame_neighbours(list, blocks.data(), ref.data(), cur.data());
    EXPECT_EQ(block().best, origin + 1);
    EXPECT_EQ(block().cost, 120);
    EXPECT_EQ(block().tested, 0);  // moved: its step starts afresh
}

TEST_P(Scene, FirstColumnBlocksGetTheZeroVectorFromTheBorder)
{
    const int first = grid().grid_of_mb[mb_y * tables().geometry.mb_cols];
    const uint16_t o = cell_position(first);
    std::vector<uint8_t> same(coarse_bytes, 77);
    blocks[first] = {uint16_t(o + 2), 500, o, uint16_t(o + 2)};
    const int32_t one[] = {first, -1};
    ops().coarse_frame_neighbours(one, blocks.data(), same.data(), same.data());
    EXPECT_EQ(blocks[first].best, o);
    EXPECT_EQ(blocks[first].cost, 0);
}

TEST_P(Scene, MedianTakesOnlyGoodMatchesAndTiesGoToTheMedian)
{
    // All four neighbours point one row down and one column right; there the reference
    // differs from the block in one pixel by `error`.
    for (int r = -8; r < 12; ++r)
        ref_row(r, 60);
    const uint16_t target = uint16_t(origin + 257);
    for (int r = 0; r < 4; ++r)
        std::memset(&ref[target + 256 * r], 100, 4);
    for (int k : {-1, 1, -grid_pitch, grid_pitch}) {
        coarse_block& n = blocks[cell + k];
        n.best = uint16_t(n.origin + 257);
    }
    struct row_case {
        int error, own_cost;
        bool taken;
    } cases[] = {{49, 900, false}, {48, 48, true}, {48, 47, false}, {0, 900, true}};
    for (const row_case& c : cases) {
        ref[target] = uint8_t(100 + c.error);
        start_at(origin, c.own_cost, origin);
        ops().coarse_frame_median(grid(), list, blocks.data(), ref.data(), cur.data());
        EXPECT_EQ(block().best, c.taken ? target : origin) << c.error << " " << c.own_cost;
        EXPECT_EQ(block().tested, c.taken ? 0 : origin);
    }
}

TEST_P(Scene, FieldSeedTiesGoToTheSeed)
{
    for (int r = -8; r < 12; ++r)
        ref_row(r, 10);  // every position costs 80 as a field block
    std::vector<coarse_block> frame = blocks, first = blocks, second = blocks;
    frame[cell].best = uint16_t(origin + 3);
    first[cell] = {origin, 80, origin, origin};
    second[cell] = {uint16_t(origin + 256), 80, uint16_t(origin + 256), uint16_t(origin + 256)};
    ops().coarse_first_field_seed(list, first.data(), frame.data(), ref.data(), cur.data());
    ops().coarse_second_field_seed(list, second.data(), frame.data(), ref.data(), cur.data());
    EXPECT_EQ(first[cell].best, origin + 3);
    EXPECT_EQ(first[cell].tested, 0);
    EXPECT_EQ(second[cell].best, origin + 256 + 3);
    EXPECT_EQ(second[cell].cost, 80);
}

TEST_P(Scene, ClampKeepsTheWindowEvenWhenItCostsMore)
{
    // A best far beyond the frame window (which allows 27 rows down) moves to its edge.
    for (int r = -8; r < 40; ++r)
        ref_row(r, 30);
    const uint16_t far = uint16_t(origin + 256 * 35);
    for (int r = 0; r < 4; ++r)
        std::memset(&ref[far + 256 * r], 100, 4);
    start_at(far, 0);
    ops().coarse_frame_clamp(grid(), list, blocks.data(), ref.data(), cur.data());
    EXPECT_EQ(row(block().best), row(grid().frame_window[cell][1]));
    EXPECT_EQ(column(block().best), column(origin));
    EXPECT_EQ(block().cost, 16 * 30);
    EXPECT_EQ(block().tested, 0);
}

TEST_P(Scene, CandidatesOutsideTheBufferAreClamped)
{
    // Neighbours and chained positions near the ends of the 16-bit range: every candidate is
    // clamped into the buffer before it is costed or looked up.
    std::vector<coarse_block> far = blocks;
    for (int k : {-1, 1, -grid_pitch, grid_pitch})
        far[cell + k] = {uint16_t(k < 0 ? 65535 : 10), 0, 0, 1};
    start_at(origin, 4000, origin);
    far[cell] = block();
    ops().coarse_frame_neighbours(list, far.data(), ref.data(), cur.data());
    EXPECT_LE(far[cell].best, coarse_last_position);
    ops().coarse_frame_median(grid(), list, far.data(), ref.data(), cur.data());
    EXPECT_LE(far[cell].best, coarse_last_position);

    std::vector<coarse_block> a = blocks, b = blocks;
    a[cell].best = 65535;  // where the chain looks up its intermediate block
    for (coarse_block& e : b)
        e.best = 65000;
    start_at(origin, 4000, origin);
    ops().coarse_chain_pass(grid(), list, blocks.data(), a.data(), b.data(), ref.data(), cur.data());
    EXPECT_EQ(block().best, coarse_last_position);

    // Steps from the buffer's first and last positions.
    start_at(0, 4000, 1);
    ops().coarse_frame_step(list, blocks.data(), ref.data(), cur.data());
    EXPECT_LE(block().best, coarse_last_position);
    start_at(coarse_last_position, 4000, 1);
    ops().coarse_field_step(list, blocks.data(), ref.data(), cur.data());
    EXPECT_LE(block().best, coarse_last_position);
    EXPECT_EQ(coarse_clamp(-1024), 0);
    EXPECT_EQ(coarse_clamp(65535 + 1024), coarse_last_position);
}

TEST_P(Scene, ChainPassFollowsTheIntermediateBlock)
{
    // The block matched the intermediate picture inside macroblock (7, 6), which matched the
    // reference two columns left of its own origin; from there the block costs 0.
    const int via = grid().grid_of_mb[6 * tables().geometry.mb_cols + 7];
    std::vector<coarse_block> a = blocks, b = blocks;
    a[cell].best = uint16_t(cell_position(via) + 256 + 1);
    const uint16_t target = uint16_t(cell_position(via) - 2);
    b[via].best = target;
    for (int r = 0; r < 4; ++r)
        std::memset(&ref[target + 256 * r], 100, 4);
    start_at(origin, 1600, origin);
    ops().coarse_chain_pass(grid(), list, blocks.data(), a.data(), b.data(), ref.data(), cur.data());
    EXPECT_EQ(block().best, target);
    EXPECT_EQ(block().cost, 0);
    EXPECT_EQ(block().tested, 0);

    // A chained zero vector is no candidate.
    b[via].best = origin;
    start_at(uint16_t(origin + 1), 1600, origin);
    ops().coarse_chain_pass(grid(), list, blocks.data(), a.data(), b.data(), ref.data(), cur.data());
    EXPECT_EQ(block().best, origin + 1);
}

TEST_P(Scene, FieldStepMovesToTheOtherField)
{
    // The first-field block (rows 0 and 2) matches the reference's rows 1 and 3.
    for (int r = -8; r < 12; ++r)
        ref_row(r, 20);
    ref_row(1, 0);
    ref_row(3, 0);
    start_at(origin, 160);
    ops().coarse_field_step(list, blocks.data(), ref.data(), cur.data());
    EXPECT_EQ(block().best, origin + 256);
    EXPECT_EQ(block().cost, 0);
    EXPECT_EQ(block().tested, origin + 256);
}

INSTANTIATE_TEST_SUITE_P(BothSets, Scene, testing::ValuesIn(kt::kernel_sets()),
                         [](const testing::TestParamInfo<const kernel_set*>& info) { return std::string(info.param->name); });

// ---- Both sets on random scenes

// Two coarse pictures, the block arrays a pass may read or write and a block list, on the grid
// of a 720 x 576 picture: every pass of both sets must leave the same bytes.
struct coarse_arena {
    uint8_t ref[coarse_bytes];
    uint8_t cur[coarse_bytes];
    coarse_block first[grid_cells], second[grid_cells], frame[grid_cells];
    coarse_block a[grid_cells], b[grid_cells];  // the chain's intermediate records
    int32_t list[block_list_entries];
};

// The grid the cases run on, copied once: the scene tests set up other sizes in between.
const search_grid& diff_grid()
{
    static const std::unique_ptr<search_grid> copy = [] {
        EXPECT_TRUE(coarse_test::set_up({720, 576, false, false}));
        return std::make_unique<search_grid>(grid());
    }();
    return *copy;
}

// A block's state: near its origin most of the time, anywhere in the 16-bit range now and
// then (the passes clamp every candidate); a cost at or off the true one; tested at its best,
// cleared or anywhere.
void block_state(kt::gen& g, coarse_block& b, uint16_t origin, const uint8_t* ref, const uint8_t* cur, bool field)
{
    b.origin = origin;
    const int rows = g.uniform(-3, 3), columns = g.uniform(-3, 3);
    b.best = g.uniform(0, 15) == 0 ? uint16_t(g.uniform(0, 65535)) : uint16_t(origin + 256 * rows + columns);
    const uint16_t p = coarse_clamp(b.best);
    const int cost = field ? coarse_field_cost(ref, cur, p, origin) : coarse_frame_cost(ref, cur, p, origin);
    b.cost = uint16_t(g.uniform(0, 3) == 0 ? g.uniform(0, 4080) : cost);
    const int tested = g.uniform(0, 3);
    b.tested = tested == 0 ? uint16_t(0) : tested == 1 ? uint16_t(g.uniform(0, 65535)) : b.best;
}

void diff_setup(kt::gen& g, uint8_t* arena)
{
    auto* a = kt::at<coarse_arena>(arena, 0);
    const search_grid& gr = diff_grid();
    g.samples(a->ref, coarse_bytes);
    // The searched picture: the reference moved by a few rows and columns, with noise, or a
    // picture of its own.
    if (g.uniform(0, 3) != 0) {
        const int shift = 256 * g.uniform(-3, 3) + g.uniform(-3, 3);
        const int noise = g.uniform(0, 20);
        uint32_t state = uint32_t(g.uniform(1, 1 << 30));
        for (int i = 0; i < coarse_bytes; ++i) {
            state = state * 1664525u + 1013904223u;
            const int v = a->ref[(i + shift + coarse_bytes) % coarse_bytes] + int(state >> 24) % (2 * noise + 1) - noise;
            a->cur[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    } else {
        g.samples(a->cur, coarse_bytes);
    }
    for (int e = 0; e < grid_cells; ++e) {
        const uint16_t o = cell_position(e);
        block_state(g, a->first[e], o, a->ref, a->cur, true);
        block_state(g, a->second[e], uint16_t(o + 256), a->ref, a->cur, true);
        block_state(g, a->frame[e], o, a->ref, a->cur, false);
        block_state(g, a->a[e], o, a->ref, a->cur, false);
        block_state(g, a->b[e], o, a->ref, a->cur, false);
    }
    const int32_t* const lists[] = {gr.cells_raster, gr.cells_serpentine, gr.cells_even, gr.cells_odd};
    const int32_t* cells = lists[g.uniform(0, 3)];
    int n = 0;
    for (; cells[n] >= 0; ++n)
        a->list[n] = cells[n];
    a->list[n] = -1;
}

enum coarse_pass {
    zero_pass,
    frame_step,
    frame_neighbours,
    frame_clamp,
    frame_median,
    chain_pass,
    first_field_seed,
    second_field_seed,
    field_step,
    field_neighbours,
    field_clamp,
};

template <coarse_pass pass>
void diff_run(const kernel_set& ks, uint8_t* arena)
{
    auto* a = kt::at<coarse_arena>(arena, 0);
    const coarse_ops& k = ks.coarse;
    const search_grid& gr = diff_grid();
    const uint8_t* r = a->ref;
    const uint8_t* c = a->cur;
    switch (pass) {
    case zero_pass: k.coarse_zero_pass(a->list, a->first, a->second, a->frame, r, c); break;
    case frame_step: k.coarse_frame_step(a->list, a->frame, r, c); break;
    case frame_neighbours: k.coarse_frame_neighbours(a->list, a->frame, r, c); break;
    case frame_clamp: k.coarse_frame_clamp(gr, a->list, a->frame, r, c); break;
    case frame_median: k.coarse_frame_median(gr, a->list, a->frame, r, c); break;
    case chain_pass: k.coarse_chain_pass(gr, a->list, a->frame, a->a, a->b, r, c); break;
    case first_field_seed: k.coarse_first_field_seed(a->list, a->first, a->frame, r, c); break;
    case second_field_seed: k.coarse_second_field_seed(a->list, a->second, a->frame, r, c); break;
    case field_step: k.coarse_field_step(a->list, a->first, r, c); break;
    case field_neighbours: k.coarse_field_neighbours(a->list, a->second, r, c); break;
    case field_clamp: k.coarse_field_clamp(gr, a->list, a->first, r, c); break;
    }
}

const kt::diff_case coarse_cases[] = {
    {"coarse_zero_pass", sizeof(coarse_arena), diff_setup, diff_run<zero_pass>},
    {"coarse_frame_step", sizeof(coarse_arena), diff_setup, diff_run<frame_step>},
    {"coarse_frame_neighbours", sizeof(coarse_arena), diff_setup, diff_run<frame_neighbours>},
    {"coarse_frame_clamp", sizeof(coarse_arena), diff_setup, diff_run<frame_clamp>},
    {"coarse_frame_median", sizeof(coarse_arena), diff_setup, diff_run<frame_median>},
    {"coarse_chain_pass", sizeof(coarse_arena), diff_setup, diff_run<chain_pass>},
    {"coarse_first_field_seed", sizeof(coarse_arena), diff_setup, diff_run<first_field_seed>},
    {"coarse_second_field_seed", sizeof(coarse_arena), diff_setup, diff_run<second_field_seed>},
    {"coarse_field_step", sizeof(coarse_arena), diff_setup, diff_run<field_step>},
    {"coarse_field_neighbours", sizeof(coarse_arena), diff_setup, diff_run<field_neighbours>},
    {"coarse_field_clamp", sizeof(coarse_arena), diff_setup, diff_run<field_clamp>},
};
// Each scene holds some 1,600 blocks, so fewer scenes than the harness's usual 200 rounds
// meet every decision many times over.
class CoarseDifferential : public kt::differential {};
TEST_P(CoarseDifferential, BothSetsGiveIdenticalBytes)
{
    const std::string failure = kt::diff_run(GetParam(), 12);
    EXPECT_TRUE(failure.empty()) << failure;
}
INSTANTIATE_TEST_SUITE_P(Coarse, CoarseDifferential, testing::ValuesIn(coarse_cases),
                         [](const testing::TestParamInfo<kt::diff_case>& info) { return std::string(info.param.name); });

// ---- Still test

TEST(CoarseStill, VarianceOfTheDifferenceDecidesPerField)
{
    struct row_case {
        int width, height;
        int examined;  // bytes of each row that count
    } cases[] = {{720, 576, 160}, {352, 288, 64}, {96, 96, 24}};
    for (const row_case& c : cases) {
        std::vector<uint8_t> ref(coarse_bytes), cur(coarse_bytes);
        for (int i = 0; i < coarse_bytes; ++i)
            ref[i] = uint8_t(i * 7 % 251);
        cur = ref;
        // A brightness change is still: the differences have no variance.
        for (int i = 0; i < coarse_bytes; ++i)
            cur[i] = uint8_t(ref[i] + 3);
        EXPECT_TRUE(coarse_field_still(cur.data(), ref.data(), c.width, c.height, 0)) << c.width;
        EXPECT_TRUE(coarse_field_still(cur.data(), ref.data(), c.width, c.height, 1)) << c.width;
        // Noise in the second field only, in the last examined byte of every row.
        for (int y = 1; y < c.height / 4; y += 2) {
            cur[coarse_origin + 256 * y + c.examined - 1] += 40;
            cur[coarse_origin + 256 * y + c.examined] += 90;  // not examined
        }
        EXPECT_TRUE(coarse_field_still(cur.data(), ref.data(), c.width, c.height, 0)) << c.width;
        EXPECT_FALSE(coarse_field_still(cur.data(), ref.data(), c.width, c.height, 1)) << c.width;
    }
    // A picture narrower than one group of 8 coarse pixels is never still.
    std::vector<uint8_t> same(coarse_bytes, 9);
    EXPECT_FALSE(coarse_field_still(same.data(), same.data(), 16, 64, 0));
}

TEST(CoarseStill, DiffSumSsdCoversWholeGroups)
{
    uint8_t a[16] = {}, b[16];
    for (int i = 0; i < 16; ++i)
        b[i] = uint8_t(i + 1);
    int32_t sum = 0;
    EXPECT_EQ(diff_sum_ssd(a, b, a + 16, &sum), 1496);  // 1 + 4 + ... + 256
    EXPECT_EQ(sum, -136);
    EXPECT_EQ(diff_sum_ssd(b, a, b, &sum), 204);  // at least one group
    EXPECT_EQ(sum, 36);
}

// ---- f_code choice

class FCode : public testing::Test {
protected:
    picture_info* pic = nullptr;
    void build(const coarse_test::picture_format& f)
    {
        ASSERT_TRUE(coarse_test::set_up(f));
        pic = coarse_test::make_picture(5, [](int, int) { return uint8_t(0); });
    }
    // Sets the blocks of macroblock i in a record: frame and both field vectors in coarse
    // columns and rows, with their costs.
    void vectors(motion_record& m, int i, int x, int y, int frame_cost = 0, int field_cost = 0)
    {
        const int cell = grid().grid_of_mb[i];
        for (coarse_block* b : {&m.frame_blocks[cell], &m.first_field_blocks[cell], &m.second_field_blocks[cell]}) {
            b->best = uint16_t(b->origin + 256 * y + x);
            b->cost = uint16_t(b == &m.frame_blocks[cell] ? frame_cost : field_cost / 2);
        }
    }
};

TEST(FCodeTable, ExtentsAndLimits)
{
    const int table[][2] = {{0, 1},    {15, 1},   {16, 2},   {31, 2},    {32, 3},    {127, 4}, {128, 5},
                            {255, 5},  {256, 6},  {511, 6},  {512, 7},   {1023, 7},  {1024, 8}, {2047, 8},
                            {2048, 9}, {4095, 9}, {9999, 9}};
    for (const auto& r : table)
        EXPECT_EQ(f_code_of_extent(r[0]), r[1]) << r[0];

    struct limit_case {
        coarse_test::picture_format f;
        int h, v;
    } limits[] = {{{720, 576, false, false}, 7, 5}, {{352, 288, true, false}, 5, 5}, {{352, 240, true, true}, 4, 4}};
    for (const limit_case& c : limits) {
        ASSERT_TRUE(coarse_test::set_up(c.f));
        EXPECT_EQ(f_code_limit_h(grid()), c.h);
        EXPECT_EQ(f_code_limit_v(grid()), c.v);
    }
}

TEST_F(FCode, ZeroVectorsGiveTheSmallestCodes)
{
    build({720, 576, false, false});
    EXPECT_EQ(choose_f_code_P(grid(), pic, &pic->fwd_motion), 0);
    EXPECT_EQ(pic->fwd_motion.f_code_h, 2);  // the margin of 25 alone
    EXPECT_EQ(pic->fwd_motion.f_code_v, 3);  // field vectors' margin of 33
    EXPECT_EQ(pic->bwd_motion.f_code_h, -1);
    // Identical pictures: g = T + 1, so the multiplier copy grows by the most, sqrt(2).
    EXPECT_EQ(pic->mean_mult_copy, float(1.4142135623730951));
}

// The engine logs the choices that f_code_large_h and f_code_large_v point out.
TEST_F(FCode, LargeExtentsStayWithinTheLimitsAndArePointedOut)
{
    build({720, 576, false, false});
    motion_record& m = pic->fwd_motion;
    // Macroblock (10, 10): 127 coarse columns right (1,016 half-pels, extent 1,041) and 29
    // rows down (232, the field extent 265). Macroblock (1, 1) points up and left, beyond its
    // bounds: clamped to 32 half-pels each way before it counts.
    const int i = 10 * tables().geometry.mb_cols + 10;
    vectors(m, i, 127, 29);
    vectors(m, tables().geometry.mb_cols + 1, -8, -8);
    choose_f_code_P(grid(), pic, &m);
    EXPECT_EQ(m.candidates[i].frame_x, 1016);
    EXPECT_EQ(m.candidates[i].second_y, 232);
    const mb_candidates& clamped = m.candidates[tables().geometry.mb_cols + 1];
    EXPECT_EQ(clamped.frame_x, -32);
    EXPECT_EQ(clamped.first_y, -32);
    EXPECT_EQ(m.f_code_h, 7);
    EXPECT_EQ(m.f_code_v, 5);
    EXPECT_EQ(m.extent_h, 1041);
    EXPECT_EQ(m.extent_v, 265);
    EXPECT_TRUE(f_code_large_h(m));
    EXPECT_TRUE(f_code_large_v(m));

    // A vertical extent of 249 gives 5 quietly; 257 would need 6.
    struct row_case {
        int rows;
        int extent;
        bool large;
    } cases[] = {{27, 249, false}, {28, 257, true}};
    for (const row_case& c : cases) {
        build({720, 576, false, false});
        vectors(pic->fwd_motion, i, 3, c.rows);
        choose_f_code_P(grid(), pic, &pic->fwd_motion);
        EXPECT_EQ(pic->fwd_motion.extent_v, c.extent);
        EXPECT_EQ(f_code_large_v(pic->fwd_motion), c.large);
        EXPECT_FALSE(f_code_large_h(pic->fwd_motion));
        EXPECT_EQ(pic->fwd_motion.f_code_v, 5);
        EXPECT_EQ(pic->fwd_motion.f_code_h, 3);  // 24 + 25
    }
}

TEST_F(FCode, Mpeg1UsesTheLargerCodeInBothDirections)
{
    build({352, 288, true, false});
    vectors(pic->fwd_motion, 40, 6, 0);  // X 73, Y 33
    choose_f_code_P(grid(), pic, &pic->fwd_motion);
    EXPECT_EQ(pic->fwd_motion.f_code_h, 4);
    EXPECT_EQ(pic->fwd_motion.f_code_v, 4);
}

// The multiplier correction of a picture with intra estimate t and inter estimate s.
float correction(int t, int s)
{
    const double g = double(float(t + 1)) / double(float(s + 1));
    const float x = float(std::pow(g, 0.16666666666666666));
    return x < 1.0f ? 1.0f : double(x) > 1.4142135623730951 ? float(1.4142135623730951) : x;
}

TEST_F(FCode, CostEstimatesAndTheMultiplier)
{
    build({352, 288, false, false});
    const int count = tables().geometry.mb_count;
    for (int i = 0; i < count; ++i)
        pic->mb_stat[i].activity = 100;
    // P: a frame cost above 32 gives way to a cheaper field cost; at 32 it stands; costs
    // above the activity count as the activity.
    vectors(pic->fwd_motion, 0, 0, 0, 90, 40);
    vectors(pic->fwd_motion, 1, 0, 0, 32, 10);
    for (int i = 2; i < count; ++i)
        vectors(pic->fwd_motion, i, 0, 0, 500, 400);
    const int s_p = 40 + 32 + 100 * (count - 2);
    EXPECT_EQ(choose_f_code_P(grid(), pic, &pic->fwd_motion), s_p);
    EXPECT_EQ(pic->fwd_motion.candidates[0].field_cost, 40);
    EXPECT_EQ(pic->mean_mult_copy, correction(100 * count, s_p));
    EXPECT_GT(pic->mean_mult_copy, 1.0f);

    // B: the smaller frame cost, then only the backward field cost.
    build({352, 288, false, false});
    for (int i = 0; i < count; ++i)
        pic->mb_stat[i].activity = 1000;
    pic->mean_mult_copy = 2.0f;
    vectors(pic->fwd_motion, 0, 0, 0, 60, 0);   // forward fields perfect: no part
    vectors(pic->bwd_motion, 0, 0, 0, 70, 50);  // 60, then the backward fields' 50
    vectors(pic->fwd_motion, 1, 0, 0, 30, 0);
    vectors(pic->bwd_motion, 1, 0, 0, 900, 0);  // 30 stands
    for (int i = 2; i < count; ++i) {
        vectors(pic->fwd_motion, i, 0, 0, 400, 400);
        vectors(pic->bwd_motion, i, 0, 0, 300, 200);
    }
    const int s_b = 50 + 30 + 200 * (count - 2);
    EXPECT_EQ(choose_f_code_B(grid(), pic, &pic->fwd_motion, &pic->bwd_motion), s_b);
    EXPECT_EQ(pic->mean_mult_copy, 2.0f * correction(1000 * count, s_b));
    EXPECT_EQ(pic->fwd_motion.f_code_h, 2);
    EXPECT_EQ(pic->bwd_motion.f_code_v, 3);
}

}  // namespace
