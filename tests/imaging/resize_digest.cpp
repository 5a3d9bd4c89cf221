// Resizes a fixed battery of pictures in every kernel set, sample type, layout and
// interpolation and prints one digest per case. Built at -O0 and at -O3 from the same
// sources: the two programs must print the same lines.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "imaging/resize.h"
#include "imaging/rowfilters/rowfilters.h"

using namespace img;

namespace {

uint64_t fnv(const void* p, size_t n, uint64_t h = 1469598103934665603ull)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

uint64_t next(uint64_t& x)
{
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
}

template <class T>
T sample(uint64_t& x)
{
    if constexpr (sizeof(T) == 4)
        return static_cast<T>(static_cast<double>(next(x) % 1000000) / 3000.0);
    else
        return static_cast<T>(next(x));
}

template <class T>
void run(const char* type, int32_t code)
{
    const int32_t layouts[4][2] = {{1, 1}, {3, 3}, {4, 4}, {4, 3}};
    // The three sets, then the x87 set through its own table.
    for (int which = 0; which < 4; ++which) {
        const prim_kernel_set set = which == 3 ? prim_kernel_set::default_set : static_cast<prim_kernel_set>(which);
        const char* set_name = which == 3 ? "x87" : kernel_set_name(set);
        for (int32_t interp : {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS3, RESIZE_SUPERSAMPLE}) {
            for (const auto& l : layouts) {
                uint64_t x = 0x2545F4914F6CDD1Dull + uint64_t(code * 64 + interp * 8 + l[0] + l[1]);
                const int32_t w = 41, h = 29, mem = l[0];
                std::vector<T> src(size_t(w) * h * mem);
                for (T& v : src)
                    v = sample<T>(x);
                uint64_t digest = fnv(nullptr, 0);
                for (double f : {0.37, 0.5, 1.0, 1.53, 2.71}) {
                    const int32_t dw = 120, dh = 90;
                    std::vector<T> dst(size_t(dw) * dh * mem, T(7));
                    const row_driver_table& table = which == 3 ? row_driver_table_x87 : *resize_ops_for(set).rows;
                    const prim_status st = resize_general_over(
                        table, set, src.data(), {w, h}, w * mem * int32_t(sizeof(T)), {2, 1, 37, 27}, dst.data(),
                        dw * mem * int32_t(sizeof(T)), {dw, dh}, f, f * 0.87, 0.0, 0.0, mem, l[1], code, 0, interp);
                    digest = fnv(&st, sizeof st, digest);
                    digest = fnv(dst.data(), dst.size() * sizeof(T), digest);
                }
                std::printf("%s %s interpolation %d channels %d/%d: %016llx\n", set_name, type, interp,
                            l[0], l[1], static_cast<unsigned long long>(digest));
            }
        }
    }
}

}  // namespace

int main()
{
    run<uint8_t>("u8", RESIZE_U8);
    run<uint16_t>("u16", RESIZE_U16);
    run<float>("f32", RESIZE_F32);
    return 0;
}
