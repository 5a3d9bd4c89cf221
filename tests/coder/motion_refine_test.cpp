// Motion refinement rules of the P and B loops, with the kernels the rules consult replaced by
// stand-ins that report a chosen outcome: the zero-vector preference of halfpel_refine, the
// field parity of field_refine and the interleaving of its two predictions, the adoption of
// a common field vector, the repetition of cross rounds, and the tests against intra coding.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/coder/motion_refine.h"

namespace {

// What the stand-in kernels do and saw.
struct stand_in {
    int side = 0;  // -1 left, +1 right: the half-pel kernel last called
    int seen_mv_y[2] = {};
    int calls = 0;
    // Outcome of the half-pel kernels: per call the vector move, the cost and where in the
    // work area the prediction lies.
    int move_x = 0, move_y = 0;
    uint32_t hp_cost[2] = {};
    int pred_offset[2] = {};
    uint32_t zero_sad = 0;
    const uint8_t* zero_block_seen = nullptr;
    int moves_left = 0;  // cross steps that still move the position
};
stand_in state;

void halfpel(const uint8_t*, int, const uint8_t*, uint8_t* work, tam::mb_search* r, int side)
{
    const int call = state.calls++ & 1;
    state.side = side;
    state.seen_mv_y[call] = r->mv_y;
    r->mv_x += state.move_x;
    r->mv_y += state.move_y;
    r->hp_cost = state.hp_cost[call];
    // The second call is the second field's, given the area from its second row.
    uint8_t* pred = work + state.pred_offset[call] - (call == 1 ? 16 : 0);
    r->hp_pred = pred;
    // A field prediction's rows carry a marker of their call.
    for (int row = 0; row < 8; ++row)
        std::memset(pred + 32 * row, 0xA0 + call, 16);
}
void halfpel_left(const uint8_t* c, int p, const uint8_t* s, uint8_t* w, tam::mb_search* r)
{
    halfpel(c, p, s, w, r, -1);
}
void halfpel_right(const uint8_t* c, int p, const uint8_t* s, uint8_t* w, tam::mb_search* r)
{
    halfpel(c, p, s, w, r, 1);
}
uint32_t zero_sad(const uint8_t* ref, int, const uint8_t*)
{
    state.zero_block_seen = ref;
    return state.zero_sad;
}
const uint8_t* cross(const uint8_t* centre, int, const uint8_t*, tam::mb_search* r)
{
    ++state.calls;
    if (state.moves_left > 0) {
        --state.moves_left;
        r->best_pos = centre + 2;
    }
    return r->best_pos;
}

tam::kernel_set stand_in_kernels()
{
    tam::kernel_set k = tam::kernel_set_scalar();
    k.halfpel.halfpel_search_left = halfpel_left;
    k.halfpel.halfpel_search_right = halfpel_right;
    k.halfpel.halfpel_search_field_left = halfpel_left;
    k.halfpel.halfpel_search_field_right = halfpel_right;
    k.search.sad_mb = zero_sad;
    return k;
}

tam::mb_search record(int mv_x, int mv_y, uint32_t zero_cost)
{
    tam::mb_search r{};
    r.mv_x = mv_x;
    r.mv_y = mv_y;
    r.mv_x_min = r.mv_y_min = -64;
    r.mv_x_max = r.mv_y_max = 64;
    r.zero_cost = zero_cost;
    r.left_cost = r.right_cost = 100;
    return r;
}

TEST(MotionRefine, ZeroVectorPreference)
{
    struct refine_case {
        const char* name;
        int x, y;            // the refined vector
        uint32_t zero_cost;  // known, or zero_cost_unknown with the SAD the kernel gives
        uint32_t zero_sad;
        uint32_t hp_cost;
        bool zero;  // the zero vector is taken
    };
    const refine_case cases[] = {
        {"within 1/8 above the refined cost", 2, -3, 700, 0, 640, true},
        {"a zero cost of 16 is always taken", 1, -2, 16, 0, 5, true},
        {"too expensive", 1, -2, 800, 0, 5000, false},
        {"up to the 1/8 margin", 2, 0, 721, 0, 641, true},
        {"beyond the 1/8 margin", 2, 0, 722, 0, 641, false},
        {"768 is the largest zero cost taken", -3, 3, 768, 0, 700, true},
        {"769 is not", -3, 3, 769, 0, 700, false},
        {"outside -3..3", 4, 0, 0, 0, 640, false},
        {"outside -3..3 vertically", 0, -4, 0, 0, 640, false},
        {"measured when unknown", 3, 1, tam::zero_cost_unknown, 700, 640, true},
        {"measured and too expensive", 3, 1, tam::zero_cost_unknown, 900, 640, false},
    };
    const tam::kernel_set k = stand_in_kernels();
    alignas(16) uint8_t area[tam::halfpel_work_bytes];
    alignas(16) tam::mb_buffer src{};
    std::vector<uint8_t> plane(tam::plane_pitch * 20);
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = uint8_t(i * 7 + i / tam::plane_pitch);
    const uint8_t* zero_block = plane.data() + 2 * tam::plane_pitch + 16;

    for (const refine_case& c : cases) {
        SCOPED_TRACE(c.name);
        state = {};
        state.hp_cost[0] = c.hp_cost;
        state.pred_offset[0] = 512;
        state.zero_sad = c.zero_sad;
        tam::mb_search r = record(c.x, c.y, c.zero_cost);
        std::memset(area, 0, sizeof area);
        EXPECT_EQ(tam::halfpel_refine(k, r, &src, zero_block, area), c.hp_cost);
        if (c.zero_cost == tam::zero_cost_unknown) {
            EXPECT_EQ(state.zero_block_seen, zero_block);
        }
        if (c.zero) {
            EXPECT_EQ(r.mv_x, 0);
            EXPECT_EQ(r.mv_y, 0);
            ASSERT_EQ(r.hp_pred, area);
            for (int row = 0; row < 16; ++row)
                EXPECT_EQ(std::memcmp(area + 16 * row, zero_block + row * tam::plane_pitch, 16), 0);
        } else {
            EXPECT_EQ(r.mv_x, c.x);
            EXPECT_EQ(r.mv_y, c.y);
            EXPECT_EQ(r.hp_pred, area + 512);
        }
    }

    // The side: equal costs refine on the right.
    const uint32_t sides[][3] = {{100, 100, 1}, {99, 100, uint32_t(-1)}, {101, 100, 1}};
    for (const auto& s : sides) {
        state = {};
        tam::mb_search r = record(8, 8, 0);
        r.left_cost = s[0];
        r.right_cost = s[1];
        tam::halfpel_refine(k, r, &src, zero_block, area);
        EXPECT_EQ(state.side, int(s[2]));
    }
}

TEST(MotionRefine, FieldRefineParityAndInterleaving)
{
    const tam::kernel_set k = stand_in_kernels();
    alignas(16) tam::mb_buffer src{};
    alignas(16) uint8_t area[tam::halfpel_work_bytes + 16];

    // A displacement of three frame rows (y = 6): the top field finds it in the bottom field
    // one field row down (y 4), the bottom field in the top field two rows down (y 8).
    struct parity_case {
        int y, first_select, first_y, second_select, second_y;
    };
    const parity_case parities[] = {{6, 1, 4, 0, 8}, {8, 0, 8, 1, 8}, {-2, 1, -4, 0, 0}, {0, 0, 0, 1, 0}};
    for (const parity_case& c : parities) {
        SCOPED_TRACE(c.y);
        state = {};
        state.pred_offset[0] = 0;
        state.pred_offset[1] = 16;
        tam::mb_search a = record(2, c.y, tam::zero_cost_unknown), b = record(2, c.y, tam::zero_cost_unknown);
        tam::field_refine(k, a, b, &src, area);
        EXPECT_EQ(a.field_select, c.first_select);
        EXPECT_EQ(state.seen_mv_y[0], c.first_y);
        EXPECT_EQ(b.field_select, c.second_select);
        EXPECT_EQ(state.seen_mv_y[1], c.second_y);
    }

    // The vectors stay within the bounds.
    state = {};
    state.pred_offset[1] = 16;
    tam::mb_search a = record(0, 62, tam::zero_cost_unknown), b = record(0, 62, tam::zero_cost_unknown);
    a.mv_y_max = b.mv_y_max = 62;
    tam::field_refine(k, a, b, &src, area);
    EXPECT_EQ(state.seen_mv_y[1], 62);

    // The later-placed field prediction moves to lie one row after the other.
    struct merge_case {
        int first_offset, second_offset;  // where the kernels left them in the area
        int merged;                       // where the first field's rows end up
    };
    const merge_case merges[] = {{0, 16, 0}, {512, 16, 0}, {0, 560, 0}, {544, 528, 512}, {256, 560, 256}};
    for (const merge_case& c : merges) {
        SCOPED_TRACE(std::to_string(c.first_offset) + " " + std::to_string(c.second_offset));
        state = {};
        state.hp_cost[0] = 300;
        state.hp_cost[1] = 200;
        state.pred_offset[0] = c.first_offset;
        state.pred_offset[1] = c.second_offset;
        tam::mb_search f1 = record(0, 0, tam::zero_cost_unknown), f2 = record(0, 0, tam::zero_cost_unknown);
        std::memset(area, 0, sizeof area);
        EXPECT_EQ(tam::field_refine(k, f1, f2, &src, area), 500u);
        ASSERT_EQ(f1.hp_pred, area + c.merged);
        ASSERT_EQ(f2.hp_pred, area + c.merged + 16);
        for (int row = 0; row < 8; ++row) {
            EXPECT_EQ(f1.hp_pred[32 * row], 0xA0) << row;
            EXPECT_EQ(f2.hp_pred[32 * row + 15], 0xA1) << row;
        }
    }
}

TEST(MotionRefine, FieldPredictionsInterleaveWithTheirRows)
{
    // With the real kernels: after the merge, the even rows of the prediction are the first
    // field's block and the odd rows the second field's, wherever the kernels put them.
    const tam::kernel_set& k = tam::kernel_set_scalar();
    std::vector<uint8_t> plane(tam::plane_pitch * 96);
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = uint8_t((i * 2654435761u) >> 24);
    alignas(16) tam::mb_buffer src;
    const uint8_t* origin = plane.data() + 40 * tam::plane_pitch + 64;
    // The source is the reference one field row down in the top field and one row up in the
    // bottom field, so each field's best half-pel candidate is a vertical one.
    for (int row = 0; row < 16; ++row)
        std::memcpy(src.luma[row], origin + (row + ((row & 1) ? -2 : 2)) * tam::plane_pitch, 16);
    const tam::mb_candidates candidate{};
    tam::mb_mv_range range{};
    range.h_min = range.v_min = range.first_v_min = range.second_v_min = -32;
    range.h_max = range.v_max = range.first_v_max = range.second_v_max = 32;
    tam::mb_search a, b;
    tam::search_setup(k, a, tam::first_field_record, candidate, range, origin, &src);
    tam::search_setup(k, b, tam::second_field_record, candidate, range, origin, &src);
    tam::search_full_pel(k, a, tam::first_field_record, &src, 3);
    tam::search_full_pel(k, b, tam::second_field_record, &src, 3);
    EXPECT_EQ(a.mv_y, 4);   // one field row down
    EXPECT_EQ(b.mv_y, -4);  // one field row up
    EXPECT_EQ(a.best_cost + b.best_cost, 0u);
    alignas(16) uint8_t area[tam::halfpel_work_bytes];
    EXPECT_EQ(tam::field_refine(k, a, b, &src, area), 0u);
    EXPECT_EQ(a.field_select, 0);
    EXPECT_EQ(b.field_select, 1);
    ASSERT_EQ(b.hp_pred, a.hp_pred + 16);
    for (int row = 0; row < 16; ++row)
        EXPECT_EQ(std::memcmp(a.hp_pred + 16 * row, src.luma[row], 16), 0) << row;
}

TEST(MotionRefine, AdoptionOfACommonFieldVector)
{
    struct adoption_case {
        const char* name;
        int first_x, first_y, second_x, second_y;
        uint32_t first_cost, second_cost, frame_cost;
        int frame_y_max;
        bool adopted;
    };
    const adoption_case cases[] = {
        {"same vector, cheaper", 4, 8, 4, 8, 100, 150, 251, 64, true},
        {"equal cost", 4, 8, 4, 8, 100, 150, 250, 64, false},
        {"different vectors", 4, 8, 4, 12, 10, 10, 500, 64, false},
        {"outside the frame bounds", 4, 8, 4, 8, 10, 10, 500, 6, false},
    };
    for (const adoption_case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t plane[64];
        tam::mb_search frame = record(0, 0, 77), first = record(c.first_x, c.first_y, 0),
                       second = record(c.second_x, c.second_y, 0);
        frame.mv_y_max = c.frame_y_max;
        frame.best_cost = c.frame_cost;
        frame.best_pos = frame.prev_pos = plane;
        first.best_cost = c.first_cost;
        second.best_cost = c.second_cost;
        first.best_pos = plane + 8;
        second.best_pos = plane + 16;
        tam::adopt_field_vector(frame, first, second);
        if (c.adopted) {
            EXPECT_EQ(frame.mv_x, c.first_x);
            EXPECT_EQ(frame.mv_y, c.first_y);
            EXPECT_EQ(frame.best_pos, plane + 8);
            EXPECT_EQ(frame.best_cost, c.first_cost + c.second_cost);
            EXPECT_EQ(frame.prev_pos, nullptr);  // its next round always runs
        } else {
            EXPECT_EQ(frame.mv_y, 0);
            EXPECT_EQ(frame.best_pos, plane);
            EXPECT_EQ(frame.best_cost, c.frame_cost);
        }
        EXPECT_EQ(frame.zero_cost, 77u);
    }
}

TEST(MotionRefine, CrossRoundsRepeatWhileTheyMove)
{
    struct rounds_case {
        int moves;   // steps that move before the position stays
        int calls;   // the most the loop allows
        bool fresh;  // previous position cleared first
        int expected;
    };
    const rounds_case cases[] = {
        {0, 3, true, 1}, {1, 3, true, 2}, {5, 3, true, 3}, {5, 4, true, 4}, {5, 2, false, 0}, {0, 1, true, 1},
    };
    uint8_t plane[64];
    for (const rounds_case& c : cases) {
        state = {};
        state.moves_left = c.moves;
        tam::mb_search r = record(0, 0, 0);
        r.best_pos = plane;
        r.prev_pos = c.fresh ? nullptr : plane;
        tam::search_rounds(cross, r, nullptr, c.calls);
        EXPECT_EQ(state.calls, c.expected) << c.moves << " " << c.calls;
    }
}

TEST(MotionRefine, PredictionAgainstIntra)
{
    EXPECT_TRUE(tam::frame_prediction_passes(2047, 0));
    EXPECT_FALSE(tam::frame_prediction_passes(2048, 2047));
    EXPECT_TRUE(tam::frame_prediction_passes(2048, 2048));
    EXPECT_FALSE(tam::frame_prediction_passes(0x8000, 1 << 20));
    EXPECT_TRUE(tam::frame_prediction_passes(0x7fff, 1 << 20));
    // Each field must also hold its own against intra coding.
    EXPECT_FALSE(tam::field_prediction_passes(1600, 300, 3000));
    EXPECT_FALSE(tam::field_prediction_passes(1536, 0, 3071));
    EXPECT_TRUE(tam::field_prediction_passes(1536, 0, 3072));
    EXPECT_TRUE(tam::field_prediction_passes(1535, 500, 0));
    EXPECT_FALSE(tam::field_prediction_passes(1535, 513, 2047));
    EXPECT_FALSE(tam::field_prediction_passes(300, 1536, 3071));
}

}  // namespace
