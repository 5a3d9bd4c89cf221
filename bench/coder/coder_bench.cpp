// Speed of the I-picture loops of both kernel sets on a 720 x 576 picture:
// ./build/bench/coder/coder_bench (argument 0: scalar set, 1: SSE2 set)
#include <benchmark/benchmark.h>

#include "tests/coder/coder_fixture.h"

namespace {

void i_picture(benchmark::State& state, bool mpeg1)
{
    ct::picture_config c;
    c.width = 720;
    c.height = 576;
    c.mpeg1 = mpeg1;
    ct::coder_picture p(c);
    std::vector<uint32_t> words(p.buffer_words(p.mb_rows), 0);
    const tam::mb_coder_set& set = tam::mb_coders(int(state.range(0)));
    uint32_t bits = 0;
    for (auto _ : state) {
        auto job = p.job(words, 0, 0, p.mb_rows);
        bits = (mpeg1 ? set.i_mpeg1 : set.i)(job.get());
        benchmark::DoNotOptimize(words.data());
    }
    state.counters["kbit"] = bits / 1000.0;
    state.SetItemsProcessed(state.iterations() * p.mb_cols * p.mb_rows);
}

void mpeg2_i(benchmark::State& state)
{
    i_picture(state, false);
}
void mpeg1_i(benchmark::State& state)
{
    i_picture(state, true);
}

BENCHMARK(mpeg2_i)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(mpeg1_i)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
