// Speed of each kernel in both sets: ./build/bench/kernels/kernel_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/kernels/kernel_set.h"
#include "engine/kernels/quant_tables.h"

namespace {

const tam::kernel_set& set_of(const benchmark::State& state)
{
    return state.range(0) ? tam::kernel_set_sse2() : tam::kernel_set_scalar();
}

struct inputs {
    alignas(16) tam::mb_buffer mb, prediction;
    alignas(16) tam::coef_blocks coefs;
    alignas(16) tam::dct_offset_plane offsets{};
    alignas(16) tam::fdct_quant_matrix matrix;
    std::vector<uint8_t> source;  // a 720 x 480 packed picture with lines around it
    std::vector<tam::mb_info> info;
    std::vector<tam::mb_stat> stat;
    std::vector<uint8_t> coarse;
    int16_t prefilter[tam::prefilter_table_words];
    inputs() : source(1440 * 500), info(45 * 30 + tam::mb_info_spare), stat(45 * 30), coarse(57344)
    {
        std::mt19937 rng(1);
        for (uint8_t& b : source)
            b = uint8_t(rng());
        std::memcpy(&mb, source.data(), sizeof mb);
        std::memcpy(&prediction, source.data() + 4000, sizeof prediction);
        int16_t weights[64];
        for (int16_t& w : weights)
            w = 16;
        tam::quant_table_intra(&matrix, weights, 4, 0);
        tam::mb_info_build(info.data(), 45, 30, 1440, 0, 0);
        const int16_t taps[15] = {-3, 0, 52, 0, -257, 0, 1232, 2048, 1232, 0, -257, 0, 52, 0, -3};
        tam::prefilter_table_from_taps(prefilter, taps);
    }
    uint8_t* line(int y) { return source.data() + (y + 4) * 1440; }
};

inputs& in()
{
    static inputs i;
    return i;
}

void fetch_interlaced(benchmark::State& state)
{
    const auto& ks = set_of(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ks.fetch.fetch_mb_interlaced(in().line(0), in().line(1), 1440, &in().mb, 100 * 256));
}

void dct_type_inter(benchmark::State& state)
{
    const auto& ks = set_of(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ks.dct_type.dct_type_inter(&in().mb, &in().prediction));
}

void fdct_quant_mb(benchmark::State& state)
{
    const auto& ks = set_of(state);
    for (auto _ : state) {
        ks.fdct.fdct_quant_mb(&in().coefs, &in().mb, &in().matrix, &in().offsets);
        benchmark::ClobberMemory();
    }
}

void fdct_quant_residual_mb(benchmark::State& state)
{
    const auto& ks = set_of(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ks.fdct.fdct_quant_residual_mb(&in().coefs, &in().mb, &in().prediction, &in().matrix, &in().offsets));
}

void prefilter_line(benchmark::State& state)
{
    const auto& ks = set_of(state);
    for (auto _ : state) {
        ks.analysis.prefilter_line(in().line(10), 1440, in().prefilter);
        benchmark::ClobberMemory();
    }
}

void denoise_analyse_row(benchmark::State& state)
{
    const auto& ks = set_of(state);
    for (auto _ : state) {
        ks.analysis.denoise_analyse_mb_interlaced(in().stat.data(), in().info.data(), 45, in().line(0),
                                                  in().line(1), 1440, in().coarse.data(), 10, 10);
        benchmark::ClobberMemory();
    }
}

}  // namespace

// Argument 0: the scalar set, 1: the SSE2 set.
// The field statistics' measures of one band: three lines of 40 pieces.
void line_sad_pair(benchmark::State& state)
{
    const auto& ks = set_of(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ks.line_measure.line_sad_pair(in().line(2), in().line(0), in().line(1), 40));
}

void line_median_deviation(benchmark::State& state)
{
    const auto& ks = set_of(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ks.line_measure.line_median_deviation(in().line(0), in().line(1), in().line(2), 40));
}

BENCHMARK(fetch_interlaced)->Arg(0)->Arg(1);
BENCHMARK(line_sad_pair)->Arg(0)->Arg(1);
BENCHMARK(line_median_deviation)->Arg(0)->Arg(1);
BENCHMARK(dct_type_inter)->Arg(0)->Arg(1);
BENCHMARK(fdct_quant_mb)->Arg(0)->Arg(1);
BENCHMARK(fdct_quant_residual_mb)->Arg(0)->Arg(1);
BENCHMARK(prefilter_line)->Arg(0)->Arg(1);
BENCHMARK(denoise_analyse_row)->Arg(0)->Arg(1);
