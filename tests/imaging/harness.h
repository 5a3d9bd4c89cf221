// The image primitives' tests over the shared differential harness
// (tests/support/diff_harness.h): a primitive and a plain reference on the same random bytes,
// compared over the runs and the guard bytes around them, and runs against page fences.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "imaging/prims.h"
#include "tests/support/diff_harness.h"

namespace img_test {

using diff::arena;
using diff::fenced;
using diff::guard;
using diff::next_page;
using diff::randomize;
using diff::same_bytes;

inline const img::prim_kernel_set all_sets[] = {img::prim_kernel_set::default_set, img::prim_kernel_set::sse2,
                                                img::prim_kernel_set::sse3};

inline std::string set_name(const ::testing::TestParamInfo<img::prim_kernel_set>& info)
{
    return img::kernel_set_name(info.param);
}

}  // namespace img_test
