// The SSE2 kernel set of the sample primitives: eight samples a step with packed conversions,
// the two-channel interleave sixteen pairs a step.
#include "premiere/sample_prims_common.h"

namespace prem::samples {

prim_status convert_f32_s16_sse2(const float* src, int16_t* dst, int32_t count, int32_t rounding,
                                 int32_t scale_exponent)
{
    return convert_vector<false>(src, dst, count, rounding, scale_exponent);
}

prim_status interleave_s16_sse2(const int16_t* const* channels, int32_t channel_count, int32_t count, int16_t* dst)
{
    return interleave_vector(channels, channel_count, count, dst);
}

}  // namespace prem::samples
