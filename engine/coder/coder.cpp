// The macroblock quantiser and the loops of each kernel set.
#include "engine/coder/coder.h"

#include <cmath>

namespace tam {

int mb_quantiser_value(float multiplier, float quant_factor)
{
    // Default rounding (to nearest, ties to even) is part of the result.
    const double q = std::nearbyint(double(multiplier) * double(quant_factor) + 0.5);
    if (!(q >= 2))  // also a product that is not a number
        return 1;
    if (q > 111)
        return 112;
    return int(q);
}

const engine_dsp& engine_dsp_scalar()
{
    static const engine_dsp dsp = {
        &kernel_set_scalar(),
        {scalar_set::mb_coder_i, scalar_set::mb_coder_p, scalar_set::mb_coder_b, scalar_set::mb_coder_i_mpeg1,
         scalar_set::mb_coder_p_mpeg1, scalar_set::mb_coder_b_mpeg1},
    };
    return dsp;
}

const engine_dsp& engine_dsp_sse2()
{
    static const engine_dsp dsp = {
        &kernel_set_sse2(),
        {sse2_set::mb_coder_i, sse2_set::mb_coder_p, sse2_set::mb_coder_b, sse2_set::mb_coder_i_mpeg1,
         sse2_set::mb_coder_p_mpeg1, sse2_set::mb_coder_b_mpeg1},
    };
    return dsp;
}

}  // namespace tam
