// The default kernel set of the sample primitives, the scalar oracle of the other two: one
// sample at a time, the rounding control set in the register for both rounding modes.
#include "premiere/sample_prims.h"

#include "premiere/sample_prims_common.h"

namespace prem {

namespace samples {

namespace {

prim_status convert_f32_s16_default(const float* src, int16_t* dst, int32_t count, int32_t rounding,
                                    int32_t scale_exponent)
{
    const prim_status status = convert_check(src, dst, count);
    if (status != img::PRIM_OK)
        return status;
    const float factor = scale_factor(scale_exponent);
    const saved_csr csr;
    csr.round(rounding == round_nearest_even ? 0 : csr_round_toward_zero);
    for (int32_t i = 0; i < count; ++i) {
        float x;
        std::memcpy(&x, src + i, sizeof x);
        const int16_t y = convert_one_rounded(x, factor);
        std::memcpy(dst + i, &y, sizeof y);
    }
    return img::PRIM_OK;
}

prim_status interleave_s16_default(const int16_t* const* channels, int32_t channel_count, int32_t count,
                                   int16_t* dst)
{
    const prim_status status = interleave_check(channels, channel_count, count, dst);
    if (status < 0)
        return status;
    interleave_plain(channels, channel_count, count, dst);
    return status;
}

}  // namespace

}  // namespace samples

sample_ops sample_ops_for(img::prim_kernel_set set)
{
    switch (set) {
    case img::prim_kernel_set::sse2:
        return {samples::convert_f32_s16_sse2, samples::interleave_s16_sse2};
    case img::prim_kernel_set::sse3:
        return {samples::convert_f32_s16_sse3, samples::interleave_s16_sse3};
    default:
        return {samples::convert_f32_s16_default, samples::interleave_s16_default};
    }
}

}  // namespace prem
