// Macroblock fetch, scalar set: luma copy, 4:2:0 chroma and the intra cost in one pass.
#include <cstdlib>

#include "engine/kernels/family_tables.h"

namespace tam {
namespace {

inline int avg(int a, int b)
{
    return (a + b + 1) >> 1;
}

// Chroma of destination row c from samples a (upper row) and b (lower row) of one
// component: 3:1 toward the row of the field's chroma siting (interlaced), or the mean of
// two frame rows (progressive). The nested average is exact, not (3a + b + 2) >> 2.
template <bool interlaced>
inline uint8_t chroma_sample(int c, int a, int b)
{
    if (!interlaced)
        return uint8_t(avg(a, b));
    return uint8_t((c & 1) ? avg(b, avg(a, b)) : avg(a, avg(a, b)));
}

// Packed rows behind destination chroma row c: interlaced 4g, 4g + 2 (even c) or
// 4g + 1, 4g + 3 (odd c) with g = c >> 1; progressive 2c and 2c + 1.
template <bool interlaced>
inline void chroma_rows(int c, int& upper, int& lower)
{
    if (interlaced) {
        upper = 4 * (c >> 1) + (c & 1);
        lower = upper + 2;
    } else {
        upper = 2 * c;
        lower = 2 * c + 1;
    }
}

inline int luma_cost(const mb_buffer* dst, int mean)
{
    const int m = ((unsigned(mean) + 128) >> 8) & 0xff;
    int cost = 0;
    for (int k = 0; k < 16; ++k)
        for (int x = 0; x < 16; ++x)
            cost += std::abs(dst->luma[k][x] - m);
    return cost;
}

template <bool interlaced>
int fetch_mb(const uint8_t* top, const uint8_t* bottom, int pitch, mb_buffer* dst, int mean)
{
    const uint8_t* row[16];
    for (int k = 0; k < 16; ++k) {
        row[k] = ((k & 1) ? bottom : top) + ptrdiff_t(k >> 1) * 2 * pitch;
        for (int x = 0; x < 16; ++x)
            dst->luma[k][x] = row[k][2 * x];
    }
    for (int c = 0; c < 8; ++c) {
        int upper, lower;
        chroma_rows<interlaced>(c, upper, lower);
        // Cb at byte 4x + 1, Cr at byte 4x + 3 of a packed row.
        for (int component = 0; component < 2; ++component)
            for (int x = 0; x < 8; ++x) {
                const int byte = 4 * x + 1 + 2 * component;
                dst->chroma[c][8 * component + x] = chroma_sample<interlaced>(c, row[upper][byte], row[lower][byte]);
            }
    }
    return luma_cost(dst, mean);
}

template <bool interlaced>
int fetch_mb_dv(const uint8_t* luma_top, const uint8_t* luma_bottom, int luma_pitch, const uint8_t* cb_top,
                const uint8_t* cb_bottom, const uint8_t* cr_top, const uint8_t* cr_bottom, int chroma_pitch,
                mb_buffer* dst, int mean)
{
    for (int k = 0; k < 16; ++k) {
        const uint8_t* row = ((k & 1) ? luma_bottom : luma_top) + ptrdiff_t(k >> 1) * 2 * luma_pitch;
        for (int x = 0; x < 16; ++x)
            dst->luma[k][x] = row[x];
    }
    const uint8_t* planes[2][2] = {{cb_top, cb_bottom}, {cr_top, cr_bottom}};
    for (int c = 0; c < 8; ++c) {
        for (int component = 0; component < 2; ++component) {
            // Field rows of the 4:1:1 plane: interlaced T(2g), T(2g + 1) or B(2g), B(2g + 1);
            // progressive T(c) and B(c).
            const uint8_t* top = planes[component][0];
            const uint8_t* bottom = planes[component][1];
            const uint8_t* pair[2];
            if (interlaced) {
                const uint8_t* field = (c & 1) ? bottom : top;
                const int j = 2 * (c >> 1);
                pair[0] = field + ptrdiff_t(j) * 2 * chroma_pitch;
                pair[1] = field + ptrdiff_t(j + 1) * 2 * chroma_pitch;
            } else {
                pair[0] = top + ptrdiff_t(c) * 2 * chroma_pitch;
                pair[1] = bottom + ptrdiff_t(c) * 2 * chroma_pitch;
            }
            for (int x = 0; x < 4; ++x) {
                const uint8_t s = chroma_sample<interlaced>(c, pair[0][x], pair[1][x]);
                dst->chroma[c][8 * component + 2 * x] = s;
                dst->chroma[c][8 * component + 2 * x + 1] = s;
            }
        }
    }
    return luma_cost(dst, mean);
}

}  // namespace

const fetch_ops fetch_scalar = {
    fetch_mb<true>,
    fetch_mb<false>,
    fetch_mb_dv<true>,
    fetch_mb_dv<false>,
};

}  // namespace tam
