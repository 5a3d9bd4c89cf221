#include "tests/kernels/diff_harness.h"

#include "engine/core/params.h"

namespace kt {

std::string diff_run(const diff_case& c, int rounds)
{
    const tam::kernel_set* const sets[2] = {&tam::kernel_set_scalar(), &tam::kernel_set_sse2()};
    return diff::twin_run({c.name, c.arena_bytes, c.setup, [&](int k, uint8_t* arena) { c.run(*sets[k], arena); },
                           {sets[0]->name, sets[1]->name}},
                          rounds);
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
