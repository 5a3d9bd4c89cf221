// The frame fetchers' row kernels of each set over the rows of a 720 x 576 frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "media/row_convert.h"

namespace {

constexpr int32_t width = 720, height = 576;

const media::row_kernel_set& set_of(const benchmark::State& state)
{
    return state.range(0) ? media::row_kernels_sse2() : media::row_kernels_scalar();
}

template <int Bytes, bool Halves>
void run_rows(benchmark::State& state, media::row_kernel media::row_kernel_set::*kernel)
{
    std::vector<uint8_t> src(size_t{Bytes} * width * height, 0x5A), dst(size_t{2} * width * height);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 37);
    const media::row_kernel k = set_of(state).*kernel;
    const int32_t out_bytes = (Halves ? width / 2 : width) * 2;
    for (auto _ : state) {
        for (int32_t y = 0; y < height; ++y)
            k(dst.data() + size_t(y) * out_bytes, src.data() + size_t(y) * Bytes * width, width);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

void BM_rgb32_studio(benchmark::State& s) { run_rows<4, false>(s, &media::row_kernel_set::rgb32_studio); }
void BM_rgb24_full(benchmark::State& s) { run_rows<3, false>(s, &media::row_kernel_set::rgb24_full); }
void BM_rgb32_half_studio(benchmark::State& s) { run_rows<4, true>(s, &media::row_kernel_set::rgb32_half_studio); }
void BM_yuy2_half_width(benchmark::State& s) { run_rows<2, true>(s, &media::row_kernel_set::yuy2_half_width); }

BENCHMARK(BM_rgb32_studio)->Arg(0)->Arg(1);
BENCHMARK(BM_rgb24_full)->Arg(0)->Arg(1);
BENCHMARK(BM_rgb32_half_studio)->Arg(0)->Arg(1);
BENCHMARK(BM_yuy2_half_width)->Arg(0)->Arg(1);

}  // namespace
