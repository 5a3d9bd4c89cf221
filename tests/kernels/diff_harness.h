// Differential test of the two video kernel sets over the shared harness
// (tests/support/diff_harness.h): every case builds its inputs in an arena from a seeded
// generator, the arena is copied, each set runs the operation on its own copy, and the two
// arenas (inputs changed in place, outputs and results alike) must be equal byte for byte,
// with the guard bytes around them untouched and the arena against a page fence. The scalar
// set is the oracle.
//
// Adding an operation is one table entry:
//
//     const kt::diff_case my_cases[] = {
//         {"op_name", sizeof(my_arena), setup_fn, [](const tam::kernel_set& ks, uint8_t* a) { ... }},
//     };
//     TAM_DIFFERENTIAL_CASES(MyFamily, my_cases);
//
// `setup` fills the arena through the generator (which also draws the extreme patterns);
// `run` calls one operation of `ks` on the arena and stores any result in it.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "engine/kernels/kernel_set.h"
#include "tests/support/diff_harness.h"

namespace kt {

using diff::at;
using diff::fill;
using diff::gen;

struct diff_case {
    const char* name;
    size_t arena_bytes;
    void (*setup)(gen& g, uint8_t* arena);
    void (*run)(const tam::kernel_set& ks, uint8_t* arena);
};

inline void PrintTo(const diff_case& c, std::ostream* os)
{
    *os << c.name;
}

// Runs `c` on `rounds` random seeds in every fill mode; returns an empty string when both
// sets agree everywhere, else where they first differ.
std::string diff_run(const diff_case& c, int rounds);

// Both sets, scalar first, for tests that check each set against expected values; the SSE2
// set also without its AVX2 members.
inline const std::array<const tam::kernel_set*, 3>& kernel_sets()
{
    static const std::array<const tam::kernel_set*, 3> sets{&tam::kernel_set_scalar(), &tam::kernel_set_sse2(),
                                                            &tam::kernel_set_sse2_plain()};
    return sets;
}

// The standard intra matrix (raster order) as the 16-bit weights the quantiser tables take.
const int16_t* standard_intra_weights();

class differential : public ::testing::TestWithParam<diff_case> {};

}  // namespace kt

#define TAM_DIFFERENTIAL_CASES(family, table)                                                                \
    class family##Differential : public kt::differential {};                                                 \
    TEST_P(family##Differential, BothSetsGiveIdenticalBytes)                                                 \
    {                                                                                                        \
        const std::string failure = kt::diff_run(GetParam(), 200);                                           \
        EXPECT_TRUE(failure.empty()) << failure;                                                             \
    }                                                                                                        \
    INSTANTIATE_TEST_SUITE_P(family, family##Differential, ::testing::ValuesIn(table),                       \
                             [](const ::testing::TestParamInfo<kt::diff_case>& info) { return std::string(info.param.name); })
