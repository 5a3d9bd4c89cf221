#include "media/row_convert.h"

#include <algorithm>

#include "imaging/cpu.h"

namespace media {

row_kernel_slots row_kernels;

namespace {

struct bgr {
    int32_t b, g, r;
};

// The studio matrix: luma weights 219/255 of 0.299, 0.587, 0.114 in 16-bit fixed point.
// The shifts are arithmetic, rounding toward minus infinity.
struct studio {
    static uint8_t y(bgr p) { return static_cast<uint8_t>(16 + ((16863 * p.r + 32850 * p.g + 6351 * p.b) >> 16)); }
    static uint8_t cb(bgr p) { return static_cast<uint8_t>(128 + ((28689 * p.b - 19053 * p.g - 9636 * p.r) >> 16)); }
    static uint8_t cr(bgr p) { return static_cast<uint8_t>(128 + ((28689 * p.r - 24090 * p.g - 4599 * p.b) >> 16)); }
};

// Full range in 8-bit fixed point; the chroma of saturated blue and red leaves the byte and is
// clamped.
struct full {
    static uint8_t y(bgr p) { return static_cast<uint8_t>((77 * p.r + 150 * p.g + 29 * p.b) >> 8); }
    static uint8_t cb(bgr p) { return static_cast<uint8_t>(std::clamp(128 + ((131 * p.b - 87 * p.g - 44 * p.r) >> 8), 0, 255)); }
    static uint8_t cr(bgr p) { return static_cast<uint8_t>(std::clamp(128 + ((131 * p.r - 110 * p.g - 21 * p.b) >> 8), 0, 255)); }
};

template <int Bytes>
bgr pixel(const uint8_t* s)
{
    return {s[0], s[1], s[2]};
}

template <int Bytes>
bgr averaged(const uint8_t* s)
{
    return {(s[0] + s[Bytes] + 1) >> 1, (s[1] + s[Bytes + 1] + 1) >> 1, (s[2] + s[Bytes + 2] + 1) >> 1};
}

template <class Matrix>
void put_pair(uint8_t* d, bgr p0, bgr p1)
{
    d[0] = Matrix::y(p0);
    d[1] = Matrix::cb(p0);
    d[2] = Matrix::y(p1);
    d[3] = Matrix::cr(p0);
}

template <class Matrix, int Bytes>
void convert_row(uint8_t* dst, const uint8_t* src, int32_t n)
{
    for (int32_t k = 0; k + 1 < n; k += 2, src += 2 * Bytes, dst += 4)
        put_pair<Matrix>(dst, pixel<Bytes>(src), pixel<Bytes>(src + Bytes));
}

template <class Matrix, int Bytes>
void convert_half_row(uint8_t* dst, const uint8_t* src, int32_t n)
{
    for (int32_t k = 0; k + 3 < n; k += 4, src += 4 * Bytes, dst += 4)
        put_pair<Matrix>(dst, averaged<Bytes>(src), averaged<Bytes>(src + 2 * Bytes));
}

}  // namespace

void rgb32_to_yuy2_studio(uint8_t* dst, const uint8_t* src, int32_t n) { convert_row<studio, 4>(dst, src, n); }
void rgb32_to_yuy2_half_studio(uint8_t* dst, const uint8_t* src, int32_t n) { convert_half_row<studio, 4>(dst, src, n); }
void rgb24_to_yuy2_studio(uint8_t* dst, const uint8_t* src, int32_t n) { convert_row<studio, 3>(dst, src, n); }
void rgb24_to_yuy2_half_studio(uint8_t* dst, const uint8_t* src, int32_t n) { convert_half_row<studio, 3>(dst, src, n); }
void rgb32_to_yuy2_full(uint8_t* dst, const uint8_t* src, int32_t n) { convert_row<full, 4>(dst, src, n); }
void rgb32_to_yuy2_half_full(uint8_t* dst, const uint8_t* src, int32_t n) { convert_half_row<full, 4>(dst, src, n); }
void rgb24_to_yuy2_full(uint8_t* dst, const uint8_t* src, int32_t n) { convert_row<full, 3>(dst, src, n); }
void rgb24_to_yuy2_half_full(uint8_t* dst, const uint8_t* src, int32_t n) { convert_half_row<full, 3>(dst, src, n); }

void yuy2_half_width_row(uint8_t* dst, const uint8_t* src, int32_t n)
{
    // Two source pairs (Y0 Cb Y1 Cr, Y2 Cb' Y3 Cr') make one output pair: luma of each source
    // pair averaged, chroma of the two pairs averaged.
    for (int32_t k = 0; k + 3 < n; k += 4, src += 8, dst += 4) {
        dst[0] = static_cast<uint8_t>((src[0] + src[2] + 1) >> 1);
        dst[1] = static_cast<uint8_t>((src[1] + src[5] + 1) >> 1);
        dst[2] = static_cast<uint8_t>((src[4] + src[6] + 1) >> 1);
        dst[3] = static_cast<uint8_t>((src[3] + src[7] + 1) >> 1);
    }
}

const row_kernel_set& row_kernels_scalar()
{
    static const row_kernel_set set{"scalar",
                                    rgb32_to_yuy2_studio, rgb32_to_yuy2_half_studio, rgb24_to_yuy2_studio, rgb24_to_yuy2_half_studio,
                                    rgb32_to_yuy2_full, rgb32_to_yuy2_half_full, rgb24_to_yuy2_full, rgb24_to_yuy2_half_full,
                                    yuy2_half_width_row};
    return set;
}

const row_kernel_set& row_kernels_sse2()
{
    static const row_kernel_set set{"sse2",
                                    sse2::rgb32_to_yuy2_studio, sse2::rgb32_to_yuy2_half_studio, sse2::rgb24_to_yuy2_studio,
                                    sse2::rgb24_to_yuy2_half_studio, sse2::rgb32_to_yuy2_full, sse2::rgb32_to_yuy2_half_full,
                                    sse2::rgb24_to_yuy2_full, sse2::rgb24_to_yuy2_half_full, sse2::yuy2_half_width_row};
    return set;
}

void select_row_kernels(int32_t lum_level, const row_kernel_set& set)
{
    const bool studio_level = lum_level == lum_level_studio;
    row_kernels.rgb32_row.store(studio_level ? set.rgb32_studio : set.rgb32_full);
    row_kernels.rgb32_half_row.store(studio_level ? set.rgb32_half_studio : set.rgb32_half_full);
    row_kernels.rgb24_row.store(studio_level ? set.rgb24_studio : set.rgb24_full);
    row_kernels.rgb24_half_row.store(studio_level ? set.rgb24_half_studio : set.rgb24_half_full);
    row_kernels.yuy2_half_row.store(set.yuy2_half_width);
}

void select_row_kernels(int32_t lum_level)
{
    const bool sse = img::choose_kernel_set() != img::prim_kernel_set::default_set;
    select_row_kernels(lum_level, sse ? row_kernels_sse2() : row_kernels_scalar());
}

}  // namespace media
