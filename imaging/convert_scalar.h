// The scalar arithmetic of the colour conversions: the per-pixel and per-pair formulas and
// the loops that apply them to a stretch of a row. The default set converts whole rows with
// them; the SSE sets finish their rows with them, since the pixels outside the vector blocks
// take these formulas, not the blocks'.
#pragma once
#include <cstddef>
#include <cstdint>

namespace img::conv {

struct rgb {
    int32_t r, g, b;
};

inline rgb operator+(rgb a, rgb b)
{
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}

// Source pixels as full-range R, G, B.
struct bgr24_px {
    static constexpr size_t bytes = 3;
    static rgb read(const uint8_t* p) { return {p[2], p[1], p[0]}; }
};
struct rgb24_px {
    static constexpr size_t bytes = 3;
    static rgb read(const uint8_t* p) { return {p[0], p[1], p[2]}; }
};
struct bgra32_px {
    static constexpr size_t bytes = 4;
    static rgb read(const uint8_t* p) { return {p[2], p[1], p[0]}; }
};
// Each 5-bit field scaled by 8 (31 gives 248); bit 15 ignored.
struct rgb555_px {
    static constexpr size_t bytes = 2;
    static rgb read(const uint8_t* p)
    {
        const int32_t w = p[0] | p[1] << 8;
        return {(w >> 7) & 0xF8, (w >> 2) & 0xF8, (w << 3) & 0xF8};
    }
};

// BT.601 studio range at a 16-bit fraction. Chroma of a pair is formed from the pair's sums
// (a 17-bit shift), of a single pixel from the pixel (a 16-bit shift). The biases say where
// each path rounds: one half (near), nothing (floor), one eighth of the final unit.
inline int32_t y_near(rgb p)
{
    return (16843 * p.r + 33030 * p.g + 6423 * p.b + 1081344) >> 16;
}
inline int32_t y_floor(rgb p)
{
    return (16843 * p.r + 33030 * p.g + 6423 * p.b + 1048576) >> 16;
}
inline int32_t u_pair(rgb s, int32_t bias)
{
    return 128 + ((28770 * s.b - 19071 * s.g - 9699 * s.r + bias) >> 17);
}
inline int32_t v_pair(rgb s, int32_t bias)
{
    return 128 + ((28770 * s.r - 24117 * s.g - 4653 * s.b + bias) >> 17);
}
inline int32_t u_single(rgb p, int32_t bias)
{
    return 128 + ((28770 * p.b - 19071 * p.g - 9699 * p.r + bias) >> 16);
}
constexpr int32_t pair_eighth = 16384, pair_half = 65536, single_eighth = 8192, single_half = 32768;

// Which formulas a stretch of pairs (y0, y1, u, v) and a last odd pixel (odd_y, odd_u) take.
struct recipe_eighth {  // BGR24 and RGB555 to YUY2
    static int32_t y0(rgb p) { return y_near(p); }
    static int32_t y1(rgb p) { return y_near(p); }
    static int32_t u(rgb s) { return u_pair(s, pair_eighth); }
    static int32_t v(rgb s) { return v_pair(s, pair_eighth); }
    static int32_t odd_y(rgb p) { return y_near(p); }
    static int32_t odd_u(rgb p) { return u_single(p, single_eighth); }
};
struct recipe_uyvy {  // BGRA32 to UYVY: V rounds a hair below one half
    static int32_t y0(rgb p) { return y_near(p); }
    static int32_t y1(rgb p) { return y_near(p); }
    static int32_t u(rgb s) { return u_pair(s, pair_half); }
    static int32_t v(rgb s) { return v_pair(s, pair_half - 2); }
    static int32_t odd_y(rgb p) { return y_near(p); }
    static int32_t odd_u(rgb p) { return u_single(p, single_half); }
};
// RGB24 to YUY2, default set: the 4-pixel blocks at a 15-bit fraction (whose V coefficients
// sum to -1, so white gives V 127), then the rest of the row with the tail's formulas.
struct recipe_rgb24_blocks {
    static int32_t y0(rgb p) { return 16 + ((8421 * p.r + 16515 * p.g + 3211 * p.b) >> 15); }
    static int32_t y1(rgb p) { return y0(p); }
    static int32_t u(rgb s) { return 128 + ((14385 * s.b - 9535 * s.g - 4850 * s.r) >> 16); }
    static int32_t v(rgb s) { return 128 + ((14385 * s.r - 12059 * s.g - 2327 * s.b) >> 16); }
};
struct recipe_rgb24_tail_default {
    static int32_t y0(rgb p) { return y_floor(p); }
    static int32_t y1(rgb p) { return y_floor(p); }
    static int32_t u(rgb s) { return u_pair(s, pair_half); }
    static int32_t v(rgb s) { return v_pair(s, pair_half); }
    static int32_t odd_y(rgb p) { return (16842 * p.r + 33030 * p.g + 6422 * p.b + 1048576) >> 16; }
    static int32_t odd_u(rgb p) { return 128 + ((28770 * p.b - 19070 * p.g - 9699 * p.r) >> 16); }
};
struct recipe_rgb24_tail_sse {
    static int32_t y0(rgb p) { return y_near(p); }
    static int32_t y1(rgb p) { return y_floor(p); }
    static int32_t u(rgb s) { return u_pair(s, pair_half); }
    static int32_t v(rgb s) { return v_pair(s, pair_half); }
    static int32_t odd_y(rgb p) { return y_near(p); }
    static int32_t odd_u(rgb p) { return u_single(p, single_half); }
};

// Pixels [from, end) of a row (from even) to YUY2 or UYVY: pairs, then a last odd pixel as a
// half pair of two bytes.
template <class Px, class Recipe, bool uyvy>
void rgb_to_422(const uint8_t* s, uint8_t* d, size_t from, size_t end)
{
    size_t x = from;
    for (; x + 2 <= end; x += 2) {
        const rgb p0 = Px::read(s + x * Px::bytes), p1 = Px::read(s + (x + 1) * Px::bytes);
        const rgb sum = p0 + p1;
        const auto y0 = static_cast<uint8_t>(Recipe::y0(p0)), y1 = static_cast<uint8_t>(Recipe::y1(p1));
        const auto u = static_cast<uint8_t>(Recipe::u(sum)), v = static_cast<uint8_t>(Recipe::v(sum));
        uint8_t* o = d + 2 * x;
        if (uyvy)
            o[0] = u, o[1] = y0, o[2] = v, o[3] = y1;
        else
            o[0] = y0, o[1] = u, o[2] = y1, o[3] = v;
    }
    // Recipes of stretches that always end on a pair boundary have no odd-pixel formulas.
    if constexpr (requires(rgb p) { Recipe::odd_y(p); }) {
        if (x == end)
            return;
        const rgb p = Px::read(s + x * Px::bytes);
        const auto y = static_cast<uint8_t>(Recipe::odd_y(p)), u = static_cast<uint8_t>(Recipe::odd_u(p));
        uint8_t* o = d + 2 * x;
        if (uyvy)
            o[0] = u, o[1] = y;
        else
            o[0] = y, o[1] = u;
    }
}

inline uint8_t clamp255(int32_t x)
{
    return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
}

// Studio-range Y, U, V to clamped B, G, R at a 16-bit fraction. Formula D takes the samples
// as stored (its constants hold the offsets and a small bias) and truncates; formula E takes
// the offset samples and rounds.
struct formula_d {
    static void apply(int32_t y, int32_t u, int32_t v, uint8_t* bgr)
    {
        bgr[0] = clamp255((76284 * y + 132186 * u - 18140365) >> 16);
        bgr[1] = clamp255((76284 * y - 53281 * v - 25690 * u + 8887730) >> 16);
        bgr[2] = clamp255((76284 * y + 104595 * v - 14608761) >> 16);
    }
};
struct formula_e {
    static void apply(int32_t y, int32_t u, int32_t v, uint8_t* bgr)
    {
        y -= 16, u -= 128, v -= 128;
        bgr[0] = clamp255((76282 * y + 132184 * u + 32768) >> 16);
        bgr[1] = clamp255((76282 * y - 25689 * u - 53279 * v + 32768) >> 16);
        bgr[2] = clamp255((76282 * y + 104593 * v + 32768) >> 16);
    }
};

// Byte positions of a packed 4:2:2 pair; a half pair holds the pair's first two bytes.
struct yuy2_layout {
    static constexpr size_t y0 = 0, u = 1, y1 = 2, v = 3;
};
struct uyvy_layout {
    static constexpr size_t u = 0, y0 = 1, v = 2, y1 = 3;
};

struct bgr24_out {
    static constexpr size_t bytes = 3;
    static void alpha(uint8_t*, uint8_t) {}
};
struct bgra32_out {
    static constexpr size_t bytes = 4;
    static void alpha(uint8_t* p, uint8_t a) { p[3] = a; }
};

// Pixels [from, end) of a packed 4:2:2 row (from even) to RGB. A last odd pixel takes its own
// Y, the U of its half pair and the V of the pair before it (its U again when there is none).
template <class Layout, class Formula, class Out>
void ycc422_to_rgb(const uint8_t* s, uint8_t* d, size_t from, size_t end, uint8_t alpha)
{
    size_t x = from;
    for (; x + 2 <= end; x += 2) {
        const uint8_t* p = s + 2 * x;
        uint8_t* o = d + x * Out::bytes;
        Formula::apply(p[Layout::y0], p[Layout::u], p[Layout::v], o);
        Formula::apply(p[Layout::y1], p[Layout::u], p[Layout::v], o + Out::bytes);
        Out::alpha(o, alpha);
        Out::alpha(o + Out::bytes, alpha);
    }
    if (x < end) {
        const uint8_t* p = s + 2 * x;
        const uint8_t u = p[Layout::u];
        const uint8_t v = x >= 2 ? (p - 4)[Layout::v] : u;
        uint8_t* o = d + x * Out::bytes;
        Formula::apply(p[Layout::y0], u, v, o);
        Out::alpha(o, alpha);
    }
}

// Pairs [from, end) of even-width rows between YUY2 and planes.
inline void yuy2_to_planes(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, size_t from, size_t end)
{
    for (size_t x = from; x < end; x += 2) {
        y[x] = s[2 * x];
        cb[x / 2] = s[2 * x + 1];
        y[x + 1] = s[2 * x + 2];
        cr[x / 2] = s[2 * x + 3];
    }
}
inline void planes_to_yuy2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* d, size_t from, size_t end)
{
    for (size_t x = from; x < end; x += 2) {
        d[2 * x] = y[x];
        d[2 * x + 1] = cb[x / 2];
        d[2 * x + 2] = y[x + 1];
        d[2 * x + 3] = cr[x / 2];
    }
}

}  // namespace img::conv
