// The default set's conversion rows: scalar code throughout.
#include "imaging/convert_kernels.h"
#include "imaging/convert_scalar.h"

namespace img::conv {

void yuy2_to_bgr24_default(const uint8_t* s, uint8_t* d, size_t w)
{
    // The whole row [0, w) goes in one call, so an odd last pixel is finished by the scalar loop;
    // bgr24_out ignores the alpha argument 0.
    ycc422_to_rgb<yuy2_layout, formula_d, bgr24_out>(s, d, 0, w, 0);
}

void uyvy_to_bgra32_default(const uint8_t* s, uint8_t* d, size_t w, uint8_t alpha)
{
    ycc422_to_rgb<uyvy_layout, formula_e, bgra32_out>(s, d, 0, w, alpha);
}

void bgr24_to_yuy2_default(const uint8_t* s, uint8_t* d, size_t w)
{
    rgb_to_422<bgr24_px, recipe_eighth, false>(s, d, 0, w);
}

void rgb555_to_yuy2_default(const uint8_t* s, uint8_t* d, size_t w)
{
    rgb_to_422<rgb555_px, recipe_eighth, false>(s, d, 0, w);
}

void bgra32_to_uyvy_default(const uint8_t* s, uint8_t* d, size_t w)
{
    rgb_to_422<bgra32_px, recipe_uyvy, true>(s, d, 0, w);
}

void rgb24_to_yuy2_default(const uint8_t* s, uint8_t* d, size_t w)
{
    // Example: w 7 gives blocks 4, so pixels 0 to 3 take the 15-bit block formulas and pixels 4 to
    // 6 the tail's, a pair and then the odd pixel as a half pair.
    const size_t blocks = w & ~size_t{3};
    rgb_to_422<rgb24_px, recipe_rgb24_blocks, false>(s, d, 0, blocks);
    rgb_to_422<rgb24_px, recipe_rgb24_tail_default, false>(s, d, blocks, w);
}

void yuy2_to_planar422_default(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, size_t w)
{
    // The entry passes an even w, so every step moves one whole pair.
    yuy2_to_planes(s, y, cb, cr, 0, w);
}

void planar422_to_yuy2_default(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* d, size_t w)
{
    planes_to_yuy2(y, cb, cr, d, 0, w);
}

}  // namespace img::conv
