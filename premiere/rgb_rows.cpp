#include "premiere/rgb_rows.h"

namespace prem {

namespace {

struct bgr {
    int32_t b, g, r;
};

uint8_t clamp_byte(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Sums are shifted arithmetically: rounding toward minus infinity.
struct studio {
    static uint8_t y(bgr p) { return static_cast<uint8_t>(16 + ((16863 * p.r + 32850 * p.g + 6351 * p.b) >> 16)); }
    static uint8_t cb(bgr p) { return clamp_byte(128 + ((28689 * p.b - 19053 * p.g - 9636 * p.r) >> 16)); }
    static uint8_t cr(bgr p) { return clamp_byte(128 + ((28689 * p.r - 24090 * p.g - 4599 * p.b) >> 16)); }
};

struct full {
    static uint8_t y(bgr p) { return static_cast<uint8_t>((77 * p.r + 150 * p.g + 29 * p.b) >> 8); }
    static uint8_t cb(bgr p) { return clamp_byte(128 + ((131 * p.b - 87 * p.g - 44 * p.r) >> 8)); }
    static uint8_t cr(bgr p) { return clamp_byte(128 + ((131 * p.r - 110 * p.g - 21 * p.b) >> 8)); }
};

bgr pixel(const uint8_t* p)
{
    return {p[0], p[1], p[2]};
}

bgr average(const uint8_t* p)
{
    return {(p[0] + p[4] + 1) >> 1, (p[1] + p[5] + 1) >> 1, (p[2] + p[6] + 1) >> 1};
}

// Output pixels `count` from a pixel source; an odd count ends in a half pair (Y and Cb).
template <class Range, class Source>
void convert(uint8_t* dst, int32_t count, Source source)
{
    for (int32_t i = 0; i < count; i += 2) {
        const bgr p0 = source(i);
        dst[0] = Range::y(p0);
        dst[1] = Range::cb(p0);
        if (i + 1 < count) {
            dst[2] = Range::y(source(i + 1));
            dst[3] = Range::cr(p0);
        }
        dst += 4;
    }
}

}  // namespace

void rgb32_to_yuy2_studio(uint8_t* dst, const uint8_t* src, int32_t n)
{
    convert<studio>(dst, n, [src](int32_t i) { return pixel(src + 4 * i); });
}

void rgb32_to_yuy2_half_studio(uint8_t* dst, const uint8_t* src, int32_t n)
{
    convert<studio>(dst, n / 2, [src](int32_t i) { return average(src + 8 * i); });
}

void rgb32_to_yuy2_full(uint8_t* dst, const uint8_t* src, int32_t n)
{
    convert<full>(dst, n, [src](int32_t i) { return pixel(src + 4 * i); });
}

void rgb32_to_yuy2_half_full(uint8_t* dst, const uint8_t* src, int32_t n)
{
    convert<full>(dst, n / 2, [src](int32_t i) { return average(src + 8 * i); });
}

}  // namespace prem
