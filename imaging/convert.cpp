// The entries of the colour conversions: one procedure per operation over a kernel set,
// instantiated for each set, so that the sets check and walk their arguments identically and
// differ only in their row kernels and in the choice between aligned and general ones.
#include "imaging/convert.h"

#include <cstddef>

#include "imaging/convert_kernels.h"
#include "imaging/kernel_util.h"

namespace img {

namespace {

using namespace conv;

// The default set has one kernel per operation; its "aligned" entries are that kernel.
struct default_set {
    static constexpr auto yuy2_to_bgr24 = yuy2_to_bgr24_default;
    static constexpr auto uyvy_to_bgra32_aligned = uyvy_to_bgra32_default;
    static constexpr auto uyvy_to_bgra32_general = uyvy_to_bgra32_default;
    static constexpr auto bgr24_to_yuy2 = bgr24_to_yuy2_default;
    static constexpr auto rgb555_to_yuy2 = rgb555_to_yuy2_default;
    static constexpr auto bgra32_to_uyvy_aligned = bgra32_to_uyvy_default;
    static constexpr auto bgra32_to_uyvy_general = bgra32_to_uyvy_default;
    static constexpr auto rgb24_to_yuy2 = rgb24_to_yuy2_default;
    static constexpr auto yuy2_to_planar422_aligned = yuy2_to_planar422_default;
    static constexpr auto yuy2_to_planar422_general = yuy2_to_planar422_default;
    static constexpr auto planar422_to_yuy2 = planar422_to_yuy2_default;
};

struct sse2_set {
    static constexpr auto yuy2_to_bgr24 = yuy2_to_bgr24_sse2;
    static constexpr auto uyvy_to_bgra32_aligned = uyvy_to_bgra32_sse2_aligned;
    static constexpr auto uyvy_to_bgra32_general = uyvy_to_bgra32_sse2_general;
    static constexpr auto bgr24_to_yuy2 = bgr24_to_yuy2_sse2;
    static constexpr auto rgb555_to_yuy2 = rgb555_to_yuy2_sse2;
    static constexpr auto bgra32_to_uyvy_aligned = bgra32_to_uyvy_sse2_aligned;
    static constexpr auto bgra32_to_uyvy_general = bgra32_to_uyvy_sse2_general;
    static constexpr auto rgb24_to_yuy2 = rgb24_to_yuy2_sse2;
    static constexpr auto yuy2_to_planar422_aligned = yuy2_to_planar422_sse2_aligned;
    static constexpr auto yuy2_to_planar422_general = yuy2_to_planar422_sse2_general;
    static constexpr auto planar422_to_yuy2 = planar422_to_yuy2_sse2;
};

bool aligned16(const void* p)
{
    return kern::mis(p, 16) == 0;
}
bool aligned16(int32_t step)
{
    return (step & 15) == 0;
}

prim_status check_size(image_size size, int32_t min_width)
{
    return size.width < min_width || size.height < 1 ? PRIM_ERR_SIZE : PRIM_OK;
}

// The planar operations test every pointer, the step array too (every row reads it), before
// the size.
template <class Plane>
prim_status check_planar(const void* packed, Plane* const* planes, const int32_t* steps, image_size size)
{
    if (packed == nullptr || planes == nullptr || steps == nullptr || planes[0] == nullptr || planes[1] == nullptr ||
        planes[2] == nullptr)
        return PRIM_ERR_NULL_PTR;
    return check_size(size, 2);
}

// Row r of an image whose rows are `step` bytes apart (either sign).
template <class T>
T* row(T* first, int32_t step, int32_t r)
{
    return first + static_cast<ptrdiff_t>(step) * r;
}

template <class K>
struct entries {
    // A packed-to-packed conversion: the aligned kernel when both images' rows all start on
    // 16-byte boundaries (operations with one kernel pass it twice).
    template <auto aligned_kernel, auto general_kernel, int32_t min_width, class... Extra>
    static prim_status packed(const uint8_t* src, int32_t src_step, uint8_t* dst, int32_t dst_step, image_size size,
                              Extra... extra)
    {
        if (src == nullptr || dst == nullptr)
            return PRIM_ERR_NULL_PTR;
        if (const prim_status st = check_size(size, min_width))
            return st;
        const bool aligned = aligned16(src) && aligned16(dst) && aligned16(src_step) && aligned16(dst_step);
        const auto kernel = aligned ? aligned_kernel : general_kernel;
        for (int32_t r = 0; r < size.height; ++r)
            kernel(row(src, src_step, r), row(dst, dst_step, r), static_cast<size_t>(size.width), extra...);
        return PRIM_OK;
    }

    static prim_status yuy2_to_planar422(const uint8_t* src, int32_t src_step, uint8_t* const* dst_planes,
                                         const int32_t* dst_steps, image_size size)
    {
        if (const prim_status st = check_planar(src, dst_planes, dst_steps, size))
            return st;
        // A last odd pixel has no V of its own: it is neither read nor written.
        const size_t width = static_cast<size_t>(size.width & ~1);
        const bool aligned = aligned16(src) && aligned16(src_step) && aligned16(dst_planes[0]) &&
                             aligned16(dst_steps[0]) && width % 16 == 0;
        const auto kernel = aligned ? K::yuy2_to_planar422_aligned : K::yuy2_to_planar422_general;
        for (int32_t r = 0; r < size.height; ++r) {
            kernel(row(src, src_step, r), row(dst_planes[0], dst_steps[0], r), row(dst_planes[1], dst_steps[1], r),
                   row(dst_planes[2], dst_steps[2], r), width);
        }
        return PRIM_OK;
    }

    static prim_status planar422_to_yuy2(const uint8_t* const* src_planes, const int32_t* src_steps, uint8_t* dst,
                                         int32_t dst_step, image_size size)
    {
        if (const prim_status st = check_planar(dst, src_planes, src_steps, size))
            return st;
        const size_t width = static_cast<size_t>(size.width & ~1);
        for (int32_t r = 0; r < size.height; ++r) {
            K::planar422_to_yuy2(row(src_planes[0], src_steps[0], r), row(src_planes[1], src_steps[1], r),
                                 row(src_planes[2], src_steps[2], r), row(dst, dst_step, r), width);
        }
        return PRIM_OK;
    }

    static constexpr conversion_ops table(const char* name)
    {
        return conversion_ops{name,
                              &packed<K::yuy2_to_bgr24, K::yuy2_to_bgr24, 2>,
                              &planar422_to_yuy2,
                              &yuy2_to_planar422,
                              &packed<K::uyvy_to_bgra32_aligned, K::uyvy_to_bgra32_general, 1, uint8_t>,
                              &packed<K::rgb555_to_yuy2, K::rgb555_to_yuy2, 2>,
                              &packed<K::bgra32_to_uyvy_aligned, K::bgra32_to_uyvy_general, 1>,
                              &packed<K::bgr24_to_yuy2, K::bgr24_to_yuy2, 2>,
                              &packed<K::rgb24_to_yuy2, K::rgb24_to_yuy2, 1>};
    }
};

// The SSE3 set's conversions are the SSE2 set's code.
constexpr conversion_ops g_ops[3] = {entries<default_set>::table("default"), entries<sse2_set>::table("SSE2"),
                                     entries<sse2_set>::table("SSE3")};

}  // namespace

const conversion_ops& conversion_ops_for(prim_kernel_set set)
{
    return g_ops[kernel_set_index(set)];
}

}  // namespace img
