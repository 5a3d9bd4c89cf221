// Reference models of the colour conversions for the tests: which formula each pixel of a row
// takes in each kernel set, with every formula written out in plain integer arithmetic (floor
// divisions, no lane tricks), and the BT.601 conversions in double precision.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace img_test::model {

// Every switch below ends in a default, so any value not listed there is handled like that
// switch's last case.
enum class op { yuy2_to_bgr24, uyvy_to_bgra32, rgb555_to_yuy2, bgra32_to_uyvy, bgr24_to_yuy2, rgb24_to_yuy2 };

inline const char* op_name(op o)
{
    switch (o) {
    case op::yuy2_to_bgr24:
        return "yuy2_to_bgr24";
    case op::uyvy_to_bgra32:
        return "uyvy_to_bgra32";
    case op::rgb555_to_yuy2:
        return "rgb555_to_yuy2";
    case op::bgra32_to_uyvy:
        return "bgra32_to_uyvy";
    case op::bgr24_to_yuy2:
        return "bgr24_to_yuy2";
    default:
        return "rgb24_to_yuy2";
    }
}

// Bytes per pixel read and written, and the smallest width accepted.
inline size_t in_bytes(op o)
{
    // Packed 4:2:2 and RGB555 read 2 bytes per pixel, BGRA32 reads 4, and the two 24-bit RGB
    // orders read 3.
    switch (o) {
    case op::yuy2_to_bgr24:
    case op::uyvy_to_bgra32:
    case op::rgb555_to_yuy2:
        return 2;
    case op::bgra32_to_uyvy:
        return 4;
    default:
        return 3;
    }
}
// Writes 3 bytes per pixel for BGR24, 4 for BGRA32, and 2 for every conversion to packed 4:2:2.
inline size_t out_bytes(op o)
{
    return o == op::yuy2_to_bgr24 ? 3 : o == op::uyvy_to_bgra32 ? 4 : 2;
}
inline int32_t min_width(op o)
{
    // Only these three accept width 1; the others need at least one full pair.
    return o == op::uyvy_to_bgra32 || o == op::bgra32_to_uyvy || o == op::rgb24_to_yuy2 ? 1 : 2;
}

inline int64_t floor_div(int64_t a, int64_t d)
{
    // Rounds toward minus infinity for positive d, unlike C++ division: floor_div(-7, 2) is -((7 +
    // 1) / 2) = -4, where -7 / 2 is -3.
    return a >= 0 ? a / d : -((-a + d - 1) / d);
}
inline int shr(int64_t a, int n)
{
    // Models an arithmetic right shift, so shr(-3, 1) is -2 rather than -1.
    return static_cast<int>(floor_div(a, int64_t{1} << n));
}

// 64-bit channels keep a pair sum times 28770 exact and let negative terms be handled without
// casts.
struct px {
    int64_t r, g, b;
};

inline px read_px(op o, const uint8_t* p)
{
    switch (o) {
    case op::rgb24_to_yuy2:
        return {p[0], p[1], p[2]};
    case op::rgb555_to_yuy2: {
        // Reads a little-endian word. Each 5-bit field times 8 spans 0 to 248, and bit 15 is never
        // read.
        const int w = p[0] | p[1] << 8;
        return {((w >> 10) & 31) * 8, ((w >> 5) & 31) * 8, (w & 31) * 8};
    }
    default:  // BGR24, BGRA32
        return {p[2], p[1], p[0]};
    }
}

// RGB to YCbCr: set A scalars (s: one pixel, or the pair's sums for u and v).
inline int y_a(px p, int64_t bias)
{
    // The bias carries both the +16 offset and the rounding; see near and floor in rgb_row.
    return shr(16843 * p.r + 33030 * p.g + 6423 * p.b + bias, 16);
}
inline int u_a(px s, int64_t bias, int n)
{
    // n is 17 for a pair sum, which also halves it, and 16 for a single pixel. A bias of half of
    // 2^n (65536 at 17, 32768 at 16) rounds to nearest.
    return 128 + shr(28770 * s.b - 19071 * s.g - 9699 * s.r + bias, n);
}
inline int v_a(px s, int64_t bias, int n)
{
    return 128 + shr(28770 * s.r - 24117 * s.g - 4653 * s.b + bias, n);
}
// The block formulas.
inline int y_b(px p)
{
    // Each product is floored by 256 on its own before the sum, so the result can be one level
    // away from y_a; that is why this is a separate formula.
    return shr(floor_div(8422 * p.r, 256) + floor_div(16515 * p.g, 256) + floor_div(3212 * p.b, 256) + 2112, 7);
}
inline int u_b2048(px s)
{
    return shr(floor_div(28770 * s.b, 2048) - floor_div(9699 * s.r, 2048) - floor_div(19071 * s.g, 2048) + 8200, 6);
}
inline int v_b2048(px s)
{
    return shr(floor_div(28770 * s.r, 2048) - floor_div(24117 * s.g, 2048) - floor_div(4653 * s.b, 2048) + 8200, 6);
}
inline int u_b1024(px s)
{
    return shr(floor_div(-9699 * s.r, 1024) + floor_div(-19071 * s.g, 1024) + floor_div(28770 * s.b, 1024) + 16448, 7);
}
inline int v_b1024(px s)
{
    return shr(floor_div(28770 * s.r, 1024) + floor_div(-24117 * s.g, 1024) + floor_div(-4653 * s.b, 1024) + 16448, 7);
}
inline int y_a256(px p)
{
    return 16 + shr(floor_div(16843 * p.r, 256) + floor_div(33030 * p.g, 256) + floor_div(6423 * p.b, 256), 8);
}
inline int y_c(px p)
{
    return 16 + shr(8421 * p.r + 16515 * p.g + 3211 * p.b, 15);
}
inline int u_c(px s)
{
    // Shift 16 on a pair sum works because the coefficients are about half of u_a's: 14385 × 2 =
    // 28770.
    return 128 + shr(14385 * s.b - 9535 * s.g - 4850 * s.r, 16);
}
inline int v_c(px s)
{
    return 128 + shr(14385 * s.r - 12059 * s.g - 2327 * s.b, 16);
}

// One row of an RGB to packed 4:2:2 conversion: 2 w bytes.
inline void rgb_row(op o, bool sse, const uint8_t* s, int w, uint8_t* d)
{
    const size_t n = in_bytes(o);
    // x < w8 picks pairs inside whole 8-pixel blocks, and x < w4 pairs inside whole 4-pixel
    // blocks.
    const int w8 = w & ~7, w4 = w & ~3;
    // Whole 32-pixel groups, plus 8 more when w mod 16 is at least 8. For example, w = 27 gives 0
    // + 8, so pixels 0-7 take the block formulas, while w = 20 gives 0.
    const int b2048_end = (w & ~31) + (w % 16 >= 8 ? 8 : 0);
    // near = floor + 32768, half of 2^16, so it rounds to nearest; floor = 16 << 16 adds only the
    // offset 16.
    constexpr int64_t near = 1081344, floor = 1048576;
    // Works in pairs, with chroma taken from the pair's channel sums; an odd last pixel is handled
    // after the loop.
    for (int x = 0; x + 1 < w; x += 2) {
        const px p = read_px(o, s + x * n), q = read_px(o, s + (x + 1) * n);
        const px sum{p.r + q.r, p.g + q.g, p.b + q.b};
        int y0, y1, u, v;
        switch (o) {
        case op::bgra32_to_uyvy:
            if (sse && x < w8)
                y0 = y_b(p), y1 = y_b(q), u = u_b1024(sum), v = v_b1024(sum);
            else
                y0 = y_a(p, near), y1 = y_a(q, near), u = u_a(sum, 65536, 17), v = v_a(sum, 65534, 17);
            break;
        case op::rgb24_to_yuy2:
            if (sse && x < w8)
                y0 = y_a256(p), y1 = y_a256(q), u = u_a(sum, 65536, 17), v = v_a(sum, 65536, 17);
            else if (sse)
                y0 = y_a(p, near), y1 = y_a(q, floor), u = u_a(sum, 65536, 17), v = v_a(sum, 65536, 17);
            else if (x < w4)
                y0 = y_c(p), y1 = y_c(q), u = u_c(sum), v = v_c(sum);
            else
                y0 = y_a(p, floor), y1 = y_a(q, floor), u = u_a(sum, 65536, 17), v = v_a(sum, 65536, 17);
            break;
        default:  // BGR24, RGB555
            if (sse && x < b2048_end)
                y0 = y_b(p), y1 = y_b(q), u = u_b2048(sum), v = v_b2048(sum);
            else
                y0 = y_a(p, near), y1 = y_a(q, near), u = u_a(sum, 16384, 17), v = v_a(sum, 16384, 17);
        }
        uint8_t* out = d + 2 * x;
        // UYVY is stored as U Y0 V Y1, and the YUY2 outputs as Y0 U Y1 V.
        if (o == op::bgra32_to_uyvy)
            out[0] = uint8_t(u), out[1] = uint8_t(y0), out[2] = uint8_t(v), out[3] = uint8_t(y1);
        else
            out[0] = uint8_t(y0), out[1] = uint8_t(u), out[2] = uint8_t(y1), out[3] = uint8_t(v);
    }
    // Odd width: the last pixel writes only its luma and U, computed from itself alone with shift
    // 16.
    if (w % 2) {
        const int x = w - 1;
        const px p = read_px(o, s + x * n);
        int y = y_a(p, near), u;
        switch (o) {
        case op::bgra32_to_uyvy:
            u = u_a(p, 32768, 16);
            break;
        case op::rgb24_to_yuy2:
            if (sse) {
                u = u_a(p, 32768, 16);
            } else {
                // The default set's RGB24 odd pixel uses its own coefficients and adds no rounding
                // term to U.
                y = shr(16842 * p.r + 33030 * p.g + 6422 * p.b + 1048576, 16);
                u = 128 + shr(28770 * p.b - 19070 * p.g - 9699 * p.r, 16);
            }
            break;
        default:
            u = u_a(p, 8192, 16);
        }
        uint8_t* out = d + 2 * x;
        if (o == op::bgra32_to_uyvy)
            out[0] = uint8_t(u), out[1] = uint8_t(y);
        else
            out[0] = uint8_t(y), out[1] = uint8_t(u);
    }
}

// YCbCr to RGB: blue, green, red of one pixel.
struct bgr {
    int b, g, r;
};
inline int clamp255(int64_t x)
{
    return x < 0 ? 0 : x > 255 ? 255 : static_cast<int>(x);
}
inline bgr formula_d(int64_t y, int64_t u, int64_t v)
{
    // The Y and chroma offsets are folded into the constants, so this can land a level below
    // formula_e: Y 235 gives 254 here and 255 there.
    return {clamp255(shr(76284 * y + 132186 * u - 18140365, 16)),
            clamp255(shr(76284 * y - 53281 * v - 25690 * u + 8887730, 16)),
            clamp255(shr(76284 * y + 104595 * v - 14608761, 16))};
}
inline bgr formula_e(int64_t y, int64_t u, int64_t v)
{
    // Offsets are removed first, then +32768 rounds each channel to nearest before the clamp.
    y -= 16, u -= 128, v -= 128;
    return {clamp255(shr(76282 * y + 132184 * u + 32768, 16)),
            clamp255(shr(76282 * y - 25689 * u - 53279 * v + 32768, 16)),
            clamp255(shr(76282 * y + 104593 * v + 32768, 16))};
}
inline bgr formula_s(int64_t y, int64_t u, int64_t v)
{
    y -= 16, u -= 128, v -= 128;
    // Each term is floored by 512 on its own, then the sum gets +8 and a shift by 4, which rounds
    // to nearest sixteenth.
    const int64_t yt = floor_div(y * 9535, 512), ub = floor_div(u * 16523, 512), ug = floor_div(u * -3211, 512);
    const int64_t vg = floor_div(v * -6660, 512), vr = floor_div(v * 13074, 512);
    return {clamp255(shr(yt + ub + 8, 4)), clamp255(shr(yt + ug + vg + 8, 4)), clamp255(shr(yt + vr + 8, 4))};
}

// One row of a packed 4:2:2 to RGB conversion: 3 w or 4 w bytes.
inline void ycc_row(op o, bool sse, const uint8_t* s, int w, uint8_t alpha, uint8_t* d)
{
    const bool uyvy = o == op::uyvy_to_bgra32;
    const size_t n = out_bytes(o);
    // Byte positions of Y0, U, Y1 and V within each 4-byte pair, which differ between the two
    // layouts.
    const int iy0 = uyvy ? 1 : 0, iu = uyvy ? 0 : 1, iy1 = uyvy ? 3 : 2, iv = uyvy ? 2 : 3;
    auto put = [&](int x, bgr c) {
        uint8_t* out = d + x * n;
        out[0] = uint8_t(c.b), out[1] = uint8_t(c.g), out[2] = uint8_t(c.r);
        if (uyvy)
            out[3] = alpha;
    };
    for (int x = 0; x + 1 < w; x += 2) {
        const uint8_t* p = s + 2 * x;
        // SSE sets take the block formula for every YUY2 pair, but for UYVY only below w & ~7: w =
        // 11 gives pixels 0-7.
        const bool block = sse && (!uyvy || x < (w & ~7));
        const auto f = block ? formula_s : uyvy ? formula_e : formula_d;
        put(x, f(p[iy0], p[iu], p[iv]));
        put(x + 1, f(p[iy1], p[iu], p[iv]));
    }
    if (w % 2) {
        const int x = w - 1;
        const uint8_t* p = s + 2 * x;
        // The odd pixel has U but no V of its own, so it borrows the previous pair's V at iv - 4;
        // at width 1 there is no previous pair and U stands in for V.
        const int u = p[iu], v = x > 0 ? p[iv - 4] : u;
        put(x, uyvy ? formula_e(p[iy0], u, v) : formula_d(p[iy0], u, v));
    }
}

// BT.601 studio range in double precision; u and v of an average of pixels.
struct ycc_real {
    double y, u, v;
};
inline ycc_real bt601(double r, double g, double b)
{
    const double yn = 0.299 * r + 0.587 * g + 0.114 * b;
    // 219/255 maps luma onto 16 to 235, 224/255 scales chroma around 128, and the divisions by
    // 1.772 and 1.402 normalise B - Y and R - Y.
    return {16 + 219.0 / 255 * yn, 128 + 224.0 / 255 * (b - yn) / 1.772, 128 + 224.0 / 255 * (r - yn) / 1.402};
}
struct rgb_real {
    double b, g, r;
};
inline rgb_real bt601_inverse(double y, double u, double v)
{
    // Undoes bt601 step by step; the results are clamped but not rounded, so callers round them
    // with lround.
    const double yy = (y - 16) * 255 / 219, pb = (u - 128) * 255 / 224, pr = (v - 128) * 255 / 224;
    const double r = yy + 1.402 * pr, b = yy + 1.772 * pb;
    const double g = (yy - 0.299 * r - 0.114 * b) / 0.587;
    auto c = [](double x) { return x < 0 ? 0.0 : x > 255 ? 255.0 : x; };
    return {c(b), c(g), c(r)};
}

}  // namespace img_test::model
