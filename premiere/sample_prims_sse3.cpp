// The SSE3 kernel set of the sample primitives: the SSE2 set's conversion with sixteen samples
// a step on aligned buffers and the unaligned integer load elsewhere; the SSE2 interleave.
#define SAMPLE_SET_TARGET __attribute__((target("sse3")))
#include "premiere/sample_prims_common.h"

namespace prem::samples {

SAMPLE_SET_TARGET prim_status convert_f32_s16_sse3(const float* src, int16_t* dst, int32_t count, int32_t rounding,
                                                   int32_t scale_exponent)
{
    return convert_vector<true>(src, dst, count, rounding, scale_exponent);
}

prim_status interleave_s16_sse3(const int16_t* const* channels, int32_t channel_count, int32_t count, int16_t* dst)
{
    return interleave_vector(channels, channel_count, count, dst);
}

}  // namespace prem::samples
