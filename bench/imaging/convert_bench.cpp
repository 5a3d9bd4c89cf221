// The colour conversions of each kernel set on a 720 x 576 frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "imaging/convert.h"

namespace {

using img::conversion_ops;
using img::prim_kernel_set;

constexpr img::image_size frame = {720, 576};

const conversion_ops& ops_of(const benchmark::State& state)
{
    return img::conversion_ops_for(static_cast<prim_kernel_set>(state.range(0)));
}

// A frame of `in` bytes per pixel converted to one of `out` bytes per pixel, rows 64-byte
// aligned (range 1 = 0) or one byte off (range 1 = 1), which decides between the aligned
// and the general kernels.
template <class Op>
void run_frame(benchmark::State& state, int32_t in, int32_t out, Op op)
{
    const int32_t off = static_cast<int32_t>(state.range(1));
    const int32_t src_step = in * frame.width + 64, dst_step = out * frame.width + 64;
    std::vector<uint8_t> src(size_t(src_step) * frame.height + 128, 0x55), dst(size_t(dst_step) * frame.height + 128);
    uint8_t* s = src.data() + (64 - reinterpret_cast<uintptr_t>(src.data()) % 64) % 64 + off;
    uint8_t* d = dst.data() + (64 - reinterpret_cast<uintptr_t>(dst.data()) % 64) % 64 + off;
    const conversion_ops& ops = ops_of(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(op(ops, s, src_step, d, dst_step));
    state.SetItemsProcessed(state.iterations() * frame.width * frame.height);
}

void BM_yuy2_to_bgr24(benchmark::State& state)
{
    run_frame(state, 2, 3, [](const conversion_ops& o, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds) {
        return o.yuy2_to_bgr24(s, ss, d, ds, frame);
    });
}

void BM_uyvy_to_bgra32(benchmark::State& state)
{
    run_frame(state, 2, 4, [](const conversion_ops& o, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds) {
        return o.uyvy_to_bgra32(s, ss, d, ds, frame, 0);
    });
}

void BM_rgb555_to_yuy2(benchmark::State& state)
{
    run_frame(state, 2, 2, [](const conversion_ops& o, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds) {
        return o.rgb555_to_yuy2(s, ss, d, ds, frame);
    });
}

void BM_bgra32_to_uyvy(benchmark::State& state)
{
    run_frame(state, 4, 2, [](const conversion_ops& o, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds) {
        return o.bgra32_to_uyvy(s, ss, d, ds, frame);
    });
}

void BM_bgr24_to_yuy2(benchmark::State& state)
{
    run_frame(state, 3, 2, [](const conversion_ops& o, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds) {
        return o.bgr24_to_yuy2(s, ss, d, ds, frame);
    });
}

void BM_rgb24_to_yuy2(benchmark::State& state)
{
    run_frame(state, 3, 2, [](const conversion_ops& o, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds) {
        return o.rgb24_to_yuy2(s, ss, d, ds, frame);
    });
}

// Split into planes and joined again.
void BM_yuy2_planar_round_trip(benchmark::State& state)
{
    run_frame(state, 2, 2, [](const conversion_ops& o, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds) {
        static std::vector<uint8_t> store(2 * size_t(frame.width) * frame.height + 64);
        uint8_t* y = store.data() + (64 - reinterpret_cast<uintptr_t>(store.data()) % 64) % 64;
        uint8_t* planes[3] = {y, y + frame.width * frame.height, y + frame.width * frame.height * 3 / 2};
        const int32_t steps[3] = {frame.width, frame.width / 2, frame.width / 2};
        const uint8_t* in[3] = {planes[0], planes[1], planes[2]};
        return o.yuy2_to_planar422(s, ss, planes, steps, frame) | o.planar422_to_yuy2(in, steps, d, ds, frame);
    });
}

void sets_and_alignments(benchmark::internal::Benchmark* b)
{
    for (int set = 0; set < 3; ++set)
        for (int off : {0, 1})
            b->Args({set, off});
}

BENCHMARK(BM_yuy2_to_bgr24)->Apply(sets_and_alignments);
BENCHMARK(BM_uyvy_to_bgra32)->Apply(sets_and_alignments);
BENCHMARK(BM_rgb555_to_yuy2)->Apply(sets_and_alignments);
BENCHMARK(BM_bgra32_to_uyvy)->Apply(sets_and_alignments);
BENCHMARK(BM_bgr24_to_yuy2)->Apply(sets_and_alignments);
BENCHMARK(BM_rgb24_to_yuy2)->Apply(sets_and_alignments);
BENCHMARK(BM_yuy2_planar_round_trip)->Apply(sets_and_alignments);

}  // namespace
