// The plug-in's two audio sample primitives, which turn the host's audio into the 16-bit
// interleaved samples the engine's audio encoder takes:
// - convert_f32_s16: floats scaled by 2^-scale_exponent, rounded by the rounding mode and
//   saturated to 16 bits;
// - interleave_s16: N planar 16-bit channels into one interleaved buffer.
// Each exists in the three kernel sets of the image primitives (default, SSE2, SSE3), all
// giving the same results; the default set is the portable scalar oracle. They keep no state;
// convert_f32_s16 saves and restores the calling thread's SSE control register.
#pragma once
#include <cstdint>

#include "imaging/cpu.h"
#include "imaging/prims.h"

namespace prem {

using img::prim_status;

// Rounding modes of convert_f32_s16. Any other value truncates in the default set and rounds to
// nearest in the SSE2 and SSE3 sets (no caller passes one).
constexpr int32_t round_toward_zero = 0;
constexpr int32_t round_nearest_even = 1;

// y = x * 2^-scale_exponent in single precision; y = min(y, 32767.0), a NaN giving 32767.0;
// y to a 32-bit integer by the rounding mode (below -2^31, and -infinity, giving -2^31); then
// saturated to -32768..32767. -8 for a null pointer, -6 for a count below 1; 0 otherwise.
using convert_f32_s16_fn = prim_status (*)(const float* src, int16_t* dst, int32_t count, int32_t rounding,
                                           int32_t scale_exponent);

// dst[i * channel_count + c] = channels[c][i]. -8 for a null array or destination, -53 for a
// channel count below 1, -6 for a count below 1, -8 for any null channel (nothing written);
// otherwise the interleave is done and the result is 2 when the destination or a channel is
// not 16-byte aligned, else 0.
using interleave_s16_fn = prim_status (*)(const int16_t* const* channels, int32_t channel_count, int32_t count,
                                          int16_t* dst);

struct sample_ops {
    convert_f32_s16_fn convert_f32_s16;
    interleave_s16_fn interleave_s16;
};

// One kernel set's pair; the SSE3 set needs a processor with SSE3.
sample_ops sample_ops_for(img::prim_kernel_set set);

}  // namespace prem
