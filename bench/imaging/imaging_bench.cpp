// The image primitives' buffer operations in each kernel set, on audio-block and frame sizes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "imaging/prims.h"

namespace {

using img::buffer_ops;
using img::prim_kernel_set;

const buffer_ops& ops_of(const benchmark::State& state)
{
    return img::buffer_ops_for(static_cast<prim_kernel_set>(state.range(0)));
}

// Two buffers of `bytes` at a 64-byte boundary plus `offset`.
struct buffers {
    std::vector<uint8_t> a, b;
    uint8_t* src;
    uint8_t* dst;
    buffers(size_t bytes, size_t offset) : a(bytes + 128, 1), b(bytes + 128, 2)
    {
        src = a.data() + (64 - reinterpret_cast<uintptr_t>(a.data()) % 64) % 64 + offset;
        dst = b.data() + (64 - reinterpret_cast<uintptr_t>(b.data()) % 64) % 64 + offset;
    }
};

uint16_t* u16(uint8_t* p)
{
    return reinterpret_cast<uint16_t*>(p);
}

// Runs `op`(operations, buffers, n) on runs of n units of `unit_bytes` source bytes each.
template <class Op>
void run_units(benchmark::State& state, size_t unit_bytes, Op op)
{
    const int32_t n = static_cast<int32_t>(state.range(1));
    buffers m(unit_bytes * size_t(n), 0);
    const buffer_ops& ops = ops_of(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(op(ops, m, n));
    state.SetBytesProcessed(state.iterations() * int64_t(unit_bytes) * n);
}

void BM_set_u16(benchmark::State& state)
{
    run_units(state, 2, [](const buffer_ops& o, buffers& m, int32_t n) { return o.set_u16(0x8000, u16(m.dst), n); });
}

void BM_copy_u16(benchmark::State& state)
{
    run_units(state, 2, [](const buffer_ops& o, buffers& m, int32_t n) { return o.copy_u16(u16(m.src), u16(m.dst), n); });
}

void BM_split_u16_pairs(benchmark::State& state)
{
    run_units(state, 4, [](const buffer_ops& o, buffers& m, int32_t n) {
        return o.split_u16_pairs(u16(m.src), u16(m.dst), u16(m.dst + 2 * n), n);
    });
}

void BM_swap16_copy(benchmark::State& state)
{
    run_units(state, 2,
              [](const buffer_ops& o, buffers& m, int32_t n) { return o.swap16_copy(u16(m.src), u16(m.dst), n); });
}

void BM_swap16_inplace(benchmark::State& state)
{
    run_units(state, 2, [](const buffer_ops& o, buffers& m, int32_t n) { return o.swap16_inplace(u16(m.dst), n); });
}

void BM_swap24_copy(benchmark::State& state)
{
    run_units(state, 3, [](const buffer_ops& o, buffers& m, int32_t n) { return o.swap24_copy(m.src, m.dst, n); });
}

// A 720 x 576 packed 4:2:2 frame: 360 x 576 four-byte pixel pairs.
constexpr img::image_size frame = {360, 576};
constexpr int32_t frame_step = 4 * frame.width;

void BM_fill_pixel32_frame(benchmark::State& state)
{
    buffers m(size_t(frame_step) * frame.height, 0);
    const uint8_t black[4] = {16, 128, 16, 128};
    for (auto _ : state)
        benchmark::DoNotOptimize(ops_of(state).fill_pixel32(black, m.dst, frame_step, frame));
    state.SetBytesProcessed(state.iterations() * frame_step * frame.height);
}

void BM_copy_pixel32_frame(benchmark::State& state)
{
    buffers m(size_t(frame_step) * frame.height, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(ops_of(state).copy_pixel32(m.src, frame_step, m.dst, frame_step, frame));
    state.SetBytesProcessed(state.iterations() * frame_step * frame.height);
}

// Every kernel set, on a short run (an audio block) and a long one (beyond the caches).
void sets_and_sizes(benchmark::internal::Benchmark* b)
{
    for (int set = 0; set < 3; ++set)
        for (int n : {1152 * 2, 1 << 21})
            b->Args({set, n});
}

void sets(benchmark::internal::Benchmark* b)
{
    for (int set = 0; set < 3; ++set)
        b->Args({set});
}

BENCHMARK(BM_set_u16)->Apply(sets_and_sizes);
BENCHMARK(BM_copy_u16)->Apply(sets_and_sizes);
BENCHMARK(BM_split_u16_pairs)->Apply(sets_and_sizes);
BENCHMARK(BM_swap16_copy)->Apply(sets_and_sizes);
BENCHMARK(BM_swap16_inplace)->Apply(sets_and_sizes);
BENCHMARK(BM_swap24_copy)->Apply(sets_and_sizes);
BENCHMARK(BM_fill_pixel32_frame)->Apply(sets);
BENCHMARK(BM_copy_pixel32_frame)->Apply(sets);

}  // namespace
