// The SSE2 row kernels against their scalar oracles: every byte of random and extreme rows of
// many lengths (whole steps, tails, rows shorter than a step), nothing read or written past
// the row (the harness's guard bytes and page fences).
#include <gtest/gtest.h>

#include <string>

#include "media/row_convert.h"
#include "tests/support/diff_harness.h"

namespace {

struct kernel_case {
    const char* name;
    media::row_kernel media::row_kernel_set::*kernel;
    int32_t bytes;  // a source pixel
    bool halves;
};

TEST(RowKernels, Sse2MatchesScalar)
{
    const kernel_case cases[] = {
        {"rgb32_studio", &media::row_kernel_set::rgb32_studio, 4, false},
        {"rgb32_half_studio", &media::row_kernel_set::rgb32_half_studio, 4, true},
        {"rgb24_studio", &media::row_kernel_set::rgb24_studio, 3, false},
        {"rgb24_half_studio", &media::row_kernel_set::rgb24_half_studio, 3, true},
        {"rgb32_full", &media::row_kernel_set::rgb32_full, 4, false},
        {"rgb32_half_full", &media::row_kernel_set::rgb32_half_full, 4, true},
        {"rgb24_full", &media::row_kernel_set::rgb24_full, 3, false},
        {"rgb24_half_full", &media::row_kernel_set::rgb24_half_full, 3, true},
        {"yuy2_half_width", &media::row_kernel_set::yuy2_half_width, 2, true},
    };
    const media::row_kernel_set* sets[2] = {&media::row_kernels_scalar(), &media::row_kernels_sse2()};
    for (const kernel_case& c : cases) {
        for (const int32_t n : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 352, 720, 721}) {
            const size_t in = size_t(n) * c.bytes;
            const size_t out = size_t(c.halves ? n / 2 : n) * 2;
            diff::twin t;
            t.name = std::string(c.name) + " n=" + std::to_string(n);
            t.arena_bytes = in + out;
            t.setup = [in](diff::gen& g, uint8_t* a) { g.samples(a, in); };
            t.run = [&, in](int k, uint8_t* a) { (sets[k]->*c.kernel)(a + in, a, n); };
            t.names[0] = "scalar";
            t.names[1] = "sse2";
            EXPECT_EQ(diff::twin_run(t, 6), "") << t.name;
        }
    }
}

}  // namespace
