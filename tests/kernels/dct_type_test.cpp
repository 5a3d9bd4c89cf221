// DCT type decision: both sets against each other and against the edge scores.
#include <gtest/gtest.h>

#include <functional>

#include "tests/kernels/diff_harness.h"

namespace {

using tam::mb_buffer;

struct dct_type_arena {
    int result;
    alignas(16) mb_buffer mb, prediction;
};

void setup(kt::gen& g, uint8_t* arena)
{
    auto* a = kt::at<dct_type_arena>(arena, 0);
    g.samples(&a->mb.luma[0][0], sizeof a->mb);
    g.samples(&a->prediction.luma[0][0], sizeof a->prediction);
}

const kt::diff_case dct_type_cases[] = {
    {"dct_type_intra", sizeof(dct_type_arena), setup,
     [](const tam::kernel_set& ks, uint8_t* arena) {
         auto* a = kt::at<dct_type_arena>(arena, 0);
         a->result = ks.dct_type.dct_type_intra(&a->mb);
     }},
    {"dct_type_inter", sizeof(dct_type_arena), setup,
     [](const tam::kernel_set& ks, uint8_t* arena) {
         auto* a = kt::at<dct_type_arena>(arena, 0);
         a->result = ks.dct_type.dct_type_inter(&a->mb, &a->prediction);
     }},
};
TAM_DIFFERENTIAL_CASES(DctType, dct_type_cases);

mb_buffer luma_rows(const std::function<int(int row, int x)>& value)
{
    mb_buffer mb{};
    for (int k = 0; k < 16; ++k)
        for (int x = 0; x < 16; ++x)
            mb.luma[k][x] = uint8_t(value(k, x));
    return mb;
}

TEST(DctType, IntraScores)
{
    struct row {
        const char* what;
        std::function<int(int, int)> luma;
        int score;
    };
    const row rows[] = {
        {"flat", [](int, int) { return 77; }, 0},
        {"fields far apart", [](int k, int) { return (k & 1) ? 255 : 0; }, 48960},
        {"vertical ramp", [](int k, int) { return 10 * k; }, 12 * 160 - 12 * 320},
        {"row 7 alone", [](int k, int) { return k == 7 ? 255 : 0; }, -4080},
        // Positive and negative parts that cancel: a tie gives frame DCT.
        // Left half fields 10 apart (+960), right half a ramp of 10 a row (960 - 1920).
        {"tie", [](int k, int x) { return x < 8 ? ((k & 1) ? 10 : 0) : 10 * k; }, 0},
    };
    for (const auto* ks : kt::kernel_sets())
        for (const row& r : rows) {
            const mb_buffer mb = luma_rows(r.luma);
            EXPECT_EQ(ks->dct_type.dct_type_intra(&mb), r.score) << ks->name << ": " << r.what;
        }
}

TEST(DctType, InterScoresThePredictionError)
{
    for (const auto* ks : kt::kernel_sets()) {
        const mb_buffer src = luma_rows([](int k, int x) { return (k * 37 + x * 11) % 200 + 20; });
        // Equal to the source: score 0. The source plus a constant per field, d apart between
        // the fields: 12 x 16 x d^2.
        EXPECT_EQ(ks->dct_type.dct_type_inter(&src, &src), 0) << ks->name;
        for (int d : {1, 5, 20}) {
            const mb_buffer pred = luma_rows([d](int k, int x) { return (k * 37 + x * 11) % 200 + 20 - ((k & 1) ? d : 0); });
            EXPECT_EQ(ks->dct_type.dct_type_inter(&src, &pred), 12 * 16 * d * d) << ks->name << " d " << d;
        }
        // Extremes: the largest errors stay within 32 bits.
        const mb_buffer white = luma_rows([](int k, int) { return (k & 1) ? 255 : 0; });
        const mb_buffer black = luma_rows([](int k, int) { return (k & 1) ? 0 : 255; });
        EXPECT_EQ(ks->dct_type.dct_type_inter(&white, &black), 12 * 16 * 510 * 510) << ks->name;
    }
}

}  // namespace
