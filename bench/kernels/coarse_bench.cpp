// Speed of the coarse search plan on a 720 x 576 pan, with the passes of each kernel set
// (argument 0 the scalar set, 1 the SSE2 set): ./build/bench/kernels/coarse_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "engine/core/picture.h"
#include "engine/core/setup.h"
#include "engine/core/tables.h"
#include "engine/kernels/coarse_plan.h"
#include "engine/kernels/kernel_set.h"
#include "engine/tam.h"

namespace {

using tam::picture_info;

// Pictures 0 to 3 of a pan of two columns and one row per picture, interlaced.
picture_info** pictures()
{
    static picture_info* p[4] = {};
    if (p[0])
        return p;
    auto params = std::make_unique<tam_params>();
    tam_params_default(params.get());
    tam_errbuf msg;
    tam::encoding_setup(msg.start(""), params.get());
    for (int n = 0; n < 4; ++n) {
        picture_info* pic = p[n] = tam::picture_infos[n];
        pic->number = n;
        pic->mark_a = pic->mark_b = 0;
        pic->progressive_coded = 0;
        pic->mean_mult_copy = 1.0f;
        for (int i = 0; i < tam::tables().geometry.mb_count; ++i)
            pic->mb_stat[i].activity = 600;
        for (int y = 0; y < 4 * tam::tables().geometry.mb_rows; ++y)
            for (int x = 0; x < 4 * tam::tables().geometry.mb_cols; ++x) {
                const int sx = x - 2 * n, sy = y - n;
                pic->coarse_picture[tam::coarse_origin + 256 * y + x] =
                    uint8_t(128 + 60 * std::sin(sx * 0.29) * std::cos(sy * 0.21) + 40 * std::sin(sx * 0.11 + sy * 0.17));
            }
    }
    return p;
}

const tam::coarse_ops& passes(const benchmark::State& state)
{
    return (state.range(0) ? tam::kernel_set_sse2() : tam::kernel_set_scalar()).coarse;
}

void neighbour_search(benchmark::State& state)
{
    picture_info** p = pictures();
    for (auto _ : state)
        tam::coarse_neighbour_search(passes(state), tam::tables().grid, p[1], p[0]);
}
BENCHMARK(neighbour_search)->Arg(0)->Arg(1);

// A group of two B pictures between anchors, after the neighbour searches.
void group_of_four(benchmark::State& state)
{
    picture_info** p = pictures();
    for (int n = 1; n < 4; ++n)
        tam::coarse_neighbour_search(passes(state), tam::tables().grid, p[n], p[n - 1]);
    for (auto _ : state) {
        for (int n = 1; n < 4; ++n)  // the f_code choice multiplies it each time
            p[n]->mean_mult_copy = 1.0f;
        tam::search_picture* const group[4] = {p[0], p[1], p[2], p[3]};
        tam::coarse_group_prepare(passes(state), tam::tables().grid, group, 4);
    }
}
BENCHMARK(group_of_four)->Arg(0)->Arg(1);

}  // namespace
