// Speed of the block and motion kernels in both sets: ./build/bench/kernels/block_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/kernels/kernel_set.h"
#include "engine/kernels/vlc_tables.h"

namespace {

const tam::kernel_set& set_of(const benchmark::State& state)
{
    return state.range(0) ? tam::kernel_set_sse2() : tam::kernel_set_scalar();
}

constexpr int pitch = 960;

struct inputs {
    alignas(16) tam::mb_buffer src, prediction;
    alignas(16) tam::coef_blocks levels;
    alignas(16) tam::halfpel_work work;
    alignas(16) int16_t weights[64];
    std::vector<uint8_t> plane = std::vector<uint8_t>(pitch * 96);
    std::vector<uint32_t> bits = std::vector<uint32_t>(4096);
    uint32_t dc[6];
    inputs()
    {
        std::mt19937 rng(1);
        for (uint8_t& b : plane)
            b = uint8_t(rng());
        std::memcpy(&src, plane.data() + 40 * pitch + 100, sizeof src);
        std::memcpy(&prediction, plane.data() + 20 * pitch + 300, sizeof prediction);
        // A typical coded macroblock: a few small levels toward the low frequencies.
        for (auto& block : levels.block)
            for (int k = 0; k < 64; ++k)
                block[k] = int16_t(k < 20 && rng() % 3 == 0 ? int(rng() % 7) - 3 : 0);
        for (int16_t& w : weights)
            w = 16 * 8;
        for (uint32_t& d : dc)
            d = tam::dc_vlc_luma[tam::dc_vlc_offset + 3];
    }
    const uint8_t* centre() const { return plane.data() + 40 * pitch + 200; }
};

inputs& in()
{
    static inputs i;
    return i;
}

void vlc_intra_zigzag(benchmark::State& state)
{
    for (auto _ : state) {
        tam::coef_blocks blocks = in().levels;
        benchmark::DoNotOptimize(set_of(state).vlc.vlc_intra_zigzag(in().bits.data(), 0, in().dc, &blocks));
    }
}

void vlc_inter_p_zigzag(benchmark::State& state)
{
    for (auto _ : state) {
        tam::coef_blocks blocks = in().levels;
        benchmark::DoNotOptimize(
            set_of(state).vlc.vlc_inter_p_zigzag(in().bits.data(), 0, &blocks, 63, in().weights));
    }
}

void recon_intra_mb(benchmark::State& state)
{
    uint8_t* dst = in().plane.data() + 60 * pitch;
    for (auto _ : state) {
        tam::coef_blocks blocks = in().levels;
        set_of(state).recon.recon_intra_mb(&blocks, in().weights, dst, pitch, dst + 16, dst + 496, pitch);
        benchmark::ClobberMemory();
    }
}

void recon_inter_mb(benchmark::State& state)
{
    uint8_t* dst = in().plane.data() + 60 * pitch;
    for (auto _ : state) {
        tam::coef_blocks blocks = in().levels;
        set_of(state).recon.recon_inter_mb(&blocks, 63, &in().prediction, dst, pitch, dst + 16, dst + 496, pitch);
        benchmark::ClobberMemory();
    }
}

void sad_mb(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(set_of(state).search.sad_mb(in().centre() + 3, pitch, in().src.luma[0]));
}

// A search around the centre with room on every side.
tam::mb_search record()
{
    tam::mb_search rec{};
    rec.mv_y_min = rec.mv_x_min = -64;
    rec.mv_y_max = rec.mv_x_max = 64;
    rec.best_pos = in().centre();
    rec.best_cost = 40000;
    return rec;
}

void search_cross2(benchmark::State& state)
{
    for (auto _ : state) {
        tam::mb_search rec = record();
        benchmark::DoNotOptimize(set_of(state).search.search_cross2(rec.best_pos, pitch, in().src.luma[0], &rec));
    }
}

void halfpel_search_left(benchmark::State& state)
{
    for (auto _ : state) {
        tam::mb_search rec = record();
        set_of(state).halfpel.halfpel_search_left(rec.best_pos, pitch, in().src.luma[0], in().work.bytes, &rec);
        benchmark::DoNotOptimize(rec.hp_cost);
    }
}

void bipred_mb(benchmark::State& state)
{
    alignas(16) tam::mb_buffer out;
    for (auto _ : state)
        benchmark::DoNotOptimize(set_of(state).halfpel.bipred_mb(in().src.luma[0], in().prediction.luma[0],
                                                                 in().src.luma[0], out.luma[0]));
}

void chroma_pred_hv(benchmark::State& state)
{
    alignas(16) tam::mb_buffer out;
    for (auto _ : state) {
        set_of(state).chroma.chroma_pred_hv(out.chroma[0], pitch, in().centre() + 1, in().centre() + 481);
        benchmark::ClobberMemory();
    }
}

}  // namespace

// Argument 0: the scalar set, 1: the SSE2 set (the coders are one function for both).
BENCHMARK(vlc_intra_zigzag)->Arg(0);
BENCHMARK(vlc_inter_p_zigzag)->Arg(0);
BENCHMARK(recon_intra_mb)->Arg(0)->Arg(1);
BENCHMARK(recon_inter_mb)->Arg(0)->Arg(1);
BENCHMARK(sad_mb)->Arg(0)->Arg(1);
BENCHMARK(search_cross2)->Arg(0)->Arg(1);
BENCHMARK(halfpel_search_left)->Arg(0)->Arg(1);
BENCHMARK(bipred_mb)->Arg(0)->Arg(1);
BENCHMARK(chroma_pred_hv)->Arg(0)->Arg(1);
