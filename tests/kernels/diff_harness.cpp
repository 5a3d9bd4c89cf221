#include "tests/kernels/diff_harness.h"

#include "engine/core/params.h"

namespace kt {

std::string diff_run(const diff_case& c, int rounds)
{
    // Where the processor has AVX2 the SSE2 set takes some operations two rows or blocks at a
    // time: both forms are held to the scalar set.
    for (const tam::kernel_set* simd : {&tam::kernel_set_sse2(), &tam::kernel_set_sse2_plain()}) {
        const tam::kernel_set* const sets[2] = {&tam::kernel_set_scalar(), simd};
        std::string found = diff::twin_run({c.name, c.arena_bytes, c.setup,
                                            [&](int k, uint8_t* arena) { c.run(*sets[k], arena); },
                                            {sets[0]->name, sets[1]->name}},
                                           rounds);
        if (!found.empty() || !tam::kernels_have_avx2())
            return found;
    }
    return {};
}

const int16_t* standard_intra_weights()
{
    static const std::array<int16_t, 64> weights = [] {
        std::array<int16_t, 64> w{};
        for (int k = 0; k < 64; ++k)
            w[k] = tam::standard_intra_matrix[k];
        return w;
    }();
    return weights.data();
}

}  // namespace kt
