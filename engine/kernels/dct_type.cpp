// DCT type decision, scalar set: frame-neighbour against field-neighbour row differences,
// each half of the macroblock on its own.
#include <cstdlib>

#include "engine/kernels/family_tables.h"

namespace tam {
namespace {

int dct_type_intra(const mb_buffer* mb)
{
    const auto d = [mb](int a, int b) {
        int sum = 0;
        for (int x = 0; x < 16; ++x)
            sum += std::abs(mb->luma[a][x] - mb->luma[b][x]);
        return sum;
    };
    int score = 0;
    for (int h = 0; h < 16; h += 8)
        for (int k = 0; k < 6; ++k)
            score += d(h + k, h + k + 1) - d(h + k, h + k + 2);
    return score;
}

int dct_type_inter(const mb_buffer* mb, const mb_buffer* prediction)
{
    int e[16][16];
    for (int k = 0; k < 16; ++k)
        for (int x = 0; x < 16; ++x)
            e[k][x] = mb->luma[k][x] - prediction->luma[k][x];
    const auto s = [&e](int a, int b) {
        int sum = 0;
        for (int x = 0; x < 16; ++x)
            sum += (e[a][x] - e[b][x]) * (e[a][x] - e[b][x]);
        return sum;
    };
    int score = 0;
    for (int h = 0; h < 16; h += 8)
        for (int k = 0; k < 6; ++k)
            score += s(h + k, h + k + 1) - s(h + k, h + k + 2);
    return score;
}

}  // namespace

const dct_type_ops dct_type_scalar = {dct_type_intra, dct_type_inter};

}  // namespace tam
