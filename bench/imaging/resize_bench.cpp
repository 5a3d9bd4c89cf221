// The resize of each kernel set on the frames the pre-filters scale: a 720 x 576 plane to
// 704 x 480, and 640 x 480 four- and three-byte pixels to 720 x 576.
#include <benchmark/benchmark.h>

#include <vector>

#include "imaging/resize.h"
#include "imaging/rowfilters/rowfilters.h"

namespace {

using img::prim_kernel_set;

void run(benchmark::State& state, int32_t channels, img::image_size from, img::image_size to)
{
    const img::resize_ops& ops = img::resize_ops_for(static_cast<prim_kernel_set>(state.range(0)));
    const int32_t interp = static_cast<int32_t>(state.range(1));
    const auto entry = channels == 1 ? ops.resize_plane8 : channels == 3 ? ops.resize_pixel24 : ops.resize_pixel32;
    std::vector<uint8_t> src(size_t(from.width) * from.height * channels, 100);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 131 >> 3);
    std::vector<uint8_t> dst(size_t(to.width) * to.height * channels);
    const double fx = double(to.width) / from.width, fy = double(to.height) / from.height;
    for (auto _ : state) {
        benchmark::DoNotOptimize(entry(src.data(), from, from.width * channels, {0, 0, from.width, from.height},
                                       dst.data(), to.width * channels, to, fx, fy, interp));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * to.width * to.height);
}

void BM_resize_plane8(benchmark::State& state)
{
    run(state, 1, {720, 576}, {704, 480});
}
void BM_resize_pixel32(benchmark::State& state)
{
    run(state, 4, {640, 480}, {720, 576});
}
void BM_resize_pixel24(benchmark::State& state)
{
    run(state, 3, {640, 480}, {720, 576});
}

// Every kernel set with nearest, bilinear and cubic interpolation.
void sets_and_interpolations(benchmark::internal::Benchmark* b)
{
    for (int set = 0; set < 3; ++set)
        for (int interp : {img::RESIZE_NEAREST, img::RESIZE_LINEAR, img::RESIZE_CUBIC})
            b->Args({set, interp});
}

// Lanczos-3 through resize_general (no entry point takes it): 720 x 576 planes to 704 x 480
// and up to 1440 x 1152, whose reduction and enlargement walks differ.
void BM_resize_lanczos3_plane8(benchmark::State& state)
{
    const img::resize_ops& ops = img::resize_ops_for(static_cast<prim_kernel_set>(state.range(0)));
    const img::image_size from{720, 576};
    const img::image_size to = state.range(1) ? img::image_size{1440, 1152} : img::image_size{704, 480};
    std::vector<uint8_t> src(size_t(from.width) * from.height);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 131 >> 3);
    std::vector<uint8_t> dst(size_t(to.width) * to.height);
    const double fx = double(to.width) / from.width, fy = double(to.height) / from.height;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ops.resize_general(src.data(), from, from.width, {0, 0, from.width, from.height},
                                                    dst.data(), to.width, to, fx, fy, 0.0, 0.0, 1, 1, img::RESIZE_U8,
                                                    0, img::RESIZE_LANCZOS3));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * to.width * to.height);
}

// The x87 set (double precision, one output at a time) against the default set's table, on
// the same plane with cubic and Lanczos-3 interpolation.
void BM_resize_plane8_x87(benchmark::State& state)
{
    const img::row_driver_table& table = state.range(0) ? img::row_driver_table_x87 : img::row_driver_table_default;
    const int32_t interp = static_cast<int32_t>(state.range(1));
    const img::image_size from{720, 576}, to{704, 480};
    std::vector<uint8_t> src(size_t(from.width) * from.height);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 131 >> 3);
    std::vector<uint8_t> dst(size_t(to.width) * to.height);
    for (auto _ : state) {
        benchmark::DoNotOptimize(img::resize_general_over(
            table, prim_kernel_set::default_set, src.data(), from, from.width, {0, 0, from.width, from.height},
            dst.data(), to.width, to, double(to.width) / from.width, double(to.height) / from.height, 0.0, 0.0, 1, 1,
            img::RESIZE_U8, 0, interp));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * to.width * to.height);
}

BENCHMARK(BM_resize_plane8)->Apply(sets_and_interpolations);
BENCHMARK(BM_resize_plane8_x87)->ArgsProduct({{0, 1}, {img::RESIZE_CUBIC, img::RESIZE_LANCZOS3}});
BENCHMARK(BM_resize_lanczos3_plane8)->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK(BM_resize_pixel32)->Apply(sets_and_interpolations);
BENCHMARK(BM_resize_pixel24)->Apply(sets_and_interpolations);

}  // namespace
