// Line measures of the input stage's field statistics: both sets against each other, on lines
// at any alignment (the last one pressed against the arena's end), and against hand-counted
// values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/kernels/diff_harness.h"

namespace {

constexpr int max_pieces = 40;  // a 720-pixel line of packed 4:2:2 less its margins: 20 blocks of 64 bytes
constexpr size_t line_room = 32 * max_pieces;

struct measure_arena {
    int32_t pieces;
    int32_t p, q, r;  // line offsets into `bytes`
    tam::line_sad_sums sums;
    tam::line_deviation deviation;
    uint8_t pad[64 - 4 * sizeof(int32_t) - sizeof(tam::line_sad_sums) - sizeof(tam::line_deviation)];
    uint8_t bytes[3 * line_room + 64];
};
static_assert(sizeof(measure_arena) % 64 == 0);

void setup(kt::gen& g, uint8_t* arena)
{
    auto* a = kt::at<measure_arena>(arena, 0);
    a->pieces = g.uniform(1, max_pieces);
    const int bytes = 32 * a->pieces;
    a->p = g.uniform(0, int(line_room) - 1);
    a->q = int(line_room) + g.uniform(0, int(line_room) - 1);
    // The third line ends where the arena ends; now and then it is the first line again, as
    // in some of the input stage's triples.
    a->r = g.uniform(0, 7) == 0 ? a->p : int(sizeof a->bytes) - bytes;
    g.samples(a->bytes, sizeof a->bytes);
}

const kt::diff_case cases[] = {
    {"line_sad_pair", sizeof(measure_arena), setup,
     [](const tam::kernel_set& ks, uint8_t* arena) {
         auto* a = kt::at<measure_arena>(arena, 0);
         a->sums = ks.line_measure.line_sad_pair(a->bytes + a->p, a->bytes + a->q, a->bytes + a->r, a->pieces);
     }},
    {"line_median_deviation", sizeof(measure_arena), setup,
     [](const tam::kernel_set& ks, uint8_t* arena) {
         auto* a = kt::at<measure_arena>(arena, 0);
         a->deviation =
             ks.line_measure.line_median_deviation(a->bytes + a->p, a->bytes + a->q, a->bytes + a->r, a->pieces);
     }},
};
TAM_DIFFERENTIAL_CASES(LineMeasure, cases);

// Two pieces: the first with every byte as far apart as bytes go, the second with one byte
// apart by 7 and one by 8 from the median.
TEST(LineMeasure, HandCountedPieces)
{
    std::vector<uint8_t> p(64, 0), q(64, 255), r(64, 0);
    q[32 + 3] = 7;   // median(0, 7, 0) = 0: 7 from q, below the threshold
    q[32 + 9] = 8;   // 8 from q, counted
    for (int k = 32; k < 64; ++k)
        if (k != 35 && k != 41)
            q[k] = 0;
    for (const tam::kernel_set* ks : kt::kernel_sets()) {
        const tam::line_sad_sums s = ks->line_measure.line_sad_pair(p.data(), q.data(), r.data(), 2);
        EXPECT_EQ(s.a_max, 32u * 255) << ks->name;
        EXPECT_EQ(s.a_squares, 32u * 255 * 32 * 255 + 15 * 15) << ks->name;
        EXPECT_EQ(s.b_max, 0u) << ks->name;
        EXPECT_EQ(s.b_squares, 0u) << ks->name;
        const tam::line_deviation d = ks->line_measure.line_median_deviation(p.data(), q.data(), r.data(), 2);
        EXPECT_EQ(d.max, 32u * 255) << ks->name;
        EXPECT_EQ(d.squares, 32u * 255 * 32 * 255 + 8 * 8) << ks->name;
    }
}

}  // namespace
