// Tables the kernels read that the encoding set-up builds once per pass: the row-pass
// multipliers of the forward transform per quantiser_scale_code, and the prefilter table.
#pragma once
#include <cstdint>

#include "engine/kernels/layouts.h"

namespace tam {

// Gains of the forward transform, in extended precision from the run-time library's
// arctangent and cosine: row factors R (intra) and R' (non-intra) per vertical frequency v,
// and C[u][k], the cosine of horizontal frequency u at sample pair k.
struct dct_constant_set {
    long double row_intra[8];
    long double row_nonintra[8];
    long double cosine[8][4];
};
dct_constant_set dct_constants();

// Intra multipliers for weights `matrix16` (raster order, 8..255) and quantiser_scale
// `scale`: levels are F(v, u) x 16 / (W x scale) rounded to nearest; the DC level is the
// block sum divided by 2^(6 - dc_precision), dc_precision 0..2 for 8 to 10 bits.
void quant_table_intra(fdct_quant_matrix* out, const int16_t* matrix16, int scale, int dc_precision);

// The intra multipliers of another DC precision from a table quant_table_intra made: only the
// DC words differ.
void quant_table_intra_precision(fdct_quant_matrix* out, const fdct_quant_matrix& made, int dc_precision);

// Non-intra multipliers: levels F(v, u) x 16 / (W x scale) truncated toward zero.
void quant_table_nonintra(fdct_quant_matrix* out, const int16_t* matrix16, int scale);

// The 80-word prefilter table from 15 taps h(-7)..h(7) (Q12, summing to 4096): one row per
// output phase of a group of four samples, the taps at words 1, 22, 43 and 64.
constexpr int prefilter_table_words = 80;
void prefilter_table_from_taps(int16_t* out, const int16_t* taps);

}  // namespace tam
