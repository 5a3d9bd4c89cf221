#include "engine/kernels/quant_tables.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace tam {

dct_constant_set dct_constants()
{
    const long double pi = 4.0L * std::atan(1.0L);
    const auto c = [pi](int n) { return std::cos(n * pi / 16.0L); };
    dct_constant_set k;
    const long double intra[8] = {16 / c(4),        2 * c(3) / c(2), 2 * c(2) / c(4), 2 * c(7) / c(6),
                                  16 / c(4),        2 * c(1) / c(6), 2 * c(6) / c(4), 2 * c(5) / c(2)};
    for (int v = 0; v < 8; ++v) {
        k.row_intra[v] = intra[v];
        k.row_nonintra[v] = (v == 0 || v == 4) ? 8 / c(4) : intra[v];
    }
    for (int u = 0; u < 8; ++u)
        for (int i = 0; i < 4; ++i)
            k.cosine[u][i] = u == 0 ? c(4) : std::cos((2 * i + 1) * u * pi / 16.0L);
    return k;
}

namespace {

void build(fdct_quant_matrix* out, const int16_t* matrix16, int scale, long double numerator,
           const long double* row_factor, const dct_constant_set& k)
{
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
            for (int i = 0; i < 4; ++i) {
                const long double value =
                    std::floor(numerator / (matrix16[8 * v + u] * scale) * row_factor[v] * k.cosine[u][i] + 0.5L);
                out->m[32 * v + 4 * u + i] = int16_t(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
            }
}

}  // namespace

void quant_table_intra(fdct_quant_matrix* out, const int16_t* matrix16, int scale, int dc_precision)
{
    const dct_constant_set k = dct_constants();
    build(out, matrix16, scale, 8192.0L, k.row_intra, k);
    quant_table_intra_precision(out, *out, dc_precision);
}

void quant_table_intra_precision(fdct_quant_matrix* out, const fdct_quant_matrix& made, int dc_precision)
{
    if (out != &made)
        *out = made;
    for (int i = 0; i < 4; ++i)
        out->m[i] = int16_t(1 << (10 + dc_precision));
}

void quant_table_nonintra(fdct_quant_matrix* out, const int16_t* matrix16, int scale)
{
    const dct_constant_set k = dct_constants();
    build(out, matrix16, scale, 16384.0L, k.row_nonintra, k);
}

void prefilter_table_from_taps(int16_t* out, const int16_t* taps)
{
    std::memset(out, 0, prefilter_table_words * sizeof(int16_t));
    for (int start : {1, 22, 43, 64})
        std::memcpy(out + start, taps, 15 * sizeof(int16_t));
}

}  // namespace tam
