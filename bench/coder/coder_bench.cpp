// Speed of the coding loops of both kernel sets on 720 x 576 pictures: the I-picture loops,
// and a panning I B B P group through all three MPEG-2 loops (interlaced and progressive)
// and, at 352 x 288, through the MPEG-1 loops.
// ./build/bench/coder/coder_bench (argument 0: scalar set, 1: SSE2 set)
#include <benchmark/benchmark.h>

#include "tests/coder/coder_fixture.h"
#include "tests/coder/sequence_fixture.h"

namespace {

void i_picture(benchmark::State& state, bool mpeg1)
{
    ct::picture_config c;
    c.width = 720;
    c.height = 576;
    c.mpeg1 = mpeg1;
    ct::coder_picture p(c);
    std::vector<uint32_t> words(p.buffer_words(p.mb_rows), 0);
    const tam::mb_coder_set& set = tam::engine_dsp_for(state.range(0) != 0).coders;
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

// The loops' share of coding an I B B P group: the plan (statistics, start vectors) is made
// once, and only the time inside the loops counts.
void ibbp_group(benchmark::State& state, bool progressive, bool mpeg1 = false)
{
    ct::sequence_config c;
    c.height = 576;
    c.progressive = progressive;
    if (mpeg1) {
        c.mpeg1 = true;
        c.width = 352;
        c.height = 288;
    }
    const std::vector<ct::yuyv_frame> frames = ct::pan_frames(c.width, c.height, 4, 1.5, -1, !progressive);
    const ct::sequence_plan plan = ct::plan_sequence(frames, c);
    size_t bytes = 0;
    for (auto _ : state) {
        const ct::coded_sequence coded = ct::code_sequence(plan, state.range(0) != 0);
        state.SetIterationTime(coded.loop_seconds);
        bytes = coded.stream.size();
    }
    state.counters["kbyte"] = double(bytes) / 1000.0;
    state.SetItemsProcessed(state.iterations() * 4);
}

void mpeg2_ibbp_interlaced(benchmark::State& state)
{
    ibbp_group(state, false);
}
void mpeg2_ibbp_progressive(benchmark::State& state)
{
    ibbp_group(state, true);
}
void mpeg1_ibbp(benchmark::State& state)
{
    ibbp_group(state, true, true);
}

BENCHMARK(mpeg2_i)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(mpeg2_ibbp_interlaced)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(mpeg2_ibbp_progressive)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(mpeg1_i)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(mpeg1_ibbp)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
