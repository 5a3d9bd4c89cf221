#include "engine/kernels/f_code.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/picture.h"
#include "engine/core/tables.h"

namespace tam {

namespace {

// Margins for the coders' refinement around a coarse vector: frame vectors and horizontal
// components 25 half-pels, field vectors' vertical components 33.
constexpr int margin = 25;
constexpr int field_margin = 33;

struct extents {
    int x = 0, y = 0;
};

inline int16_t clamp16(int v, int lo, int hi)
{
    return int16_t(v < lo ? lo : v > hi ? hi : v);
}

// The vector from a block's origin to its best, in half-pel units of the full picture.
inline int vector_x(uint16_t best, uint16_t origin)
{
    return 8 * ((best & 255) - (origin & 255));
}
inline int vector_y(uint16_t best, uint16_t origin)
{
    return 8 * ((best >> 8) - (origin >> 8));
}

// Fills the record's candidates from its blocks, clamped to the bounds, and returns the
// extents of the clamped vectors with their margins.
extents fill_candidates(motion_record& r)
{
    extents e;
    for (int i = 0; i < geometry.mb_count; ++i) {
        const int cell = grid_of_mb[i];
        const coarse_block& frame = r.frame_blocks[cell];
        const coarse_block& first = r.first_field_blocks[cell];
        const coarse_block& second = r.second_field_blocks[cell];
        const mb_mv_range& range = mb_ranges[i];
        mb_candidates& m = r.candidates[i];
        const uint16_t o = frame.origin;

        m.frame_x = clamp16(vector_x(frame.best, o), range.h_min, range.h_max);
        m.frame_y = clamp16(vector_y(frame.best, o), range.v_min, range.v_max);
        m.first_x = clamp16(vector_x(first.best, o), range.h_min, range.h_max);
        m.first_y = clamp16(vector_y(first.best, o), range.first_v_min, range.first_v_max);
        m.second_x = clamp16(vector_x(second.best, uint16_t(o + 256)), range.h_min, range.h_max);
        m.second_y = clamp16(vector_y(second.best, uint16_t(o + 256)), range.second_v_min, range.second_v_max);
        m.frame_cost = int16_t(frame.cost);
        m.field_cost = int16_t(first.cost + second.cost);

        e.x = std::max({e.x, std::abs(m.frame_x) + margin, std::abs(m.first_x) + margin, std::abs(m.second_x) + margin});
        e.y = std::max({e.y, std::abs(m.frame_y) + margin, std::abs(m.first_y) + field_margin,
                        std::abs(m.second_y) + field_margin});
    }
    return e;
}

// Corrects the picture's multiplier copy by how much cheaper than intra (its activity) the
// best prediction of each macroblock looks; `q` gives a macroblock's inter cost estimate.
template <class inter_cost>
int32_t correct_multiplier(picture_info& picture, inter_cost q)
{
    int32_t t = 0, s = 0;
    for (int i = 0; i < geometry.mb_count; ++i) {
        const int r = picture.mb_stat[i].activity;
        t += r;
        s += std::min(q(i), r);
    }
    // Single-precision operands, a double-precision quotient, a single-precision power.
    const double g = double(float(t + 1)) / double(float(s + 1));
    float x = float(std::pow(g, 0.16666666666666666));
    const double sqrt2 = 1.4142135623730951;
    if (x < 1.0f)
        x = 1.0f;
    else if (double(x) > sqrt2)
        x = float(sqrt2);
    picture.mean_mult_copy = picture.mean_mult_copy * x;
    return s;
}

// The record's f_codes from its extents, horizontal then vertical, each logged when it is
// large; MPEG-1 has one f_code per direction, the larger.
void set_f_codes(motion_record& r, const extents& e, const char* name)
{
    const int h = f_code_of_extent(e.x);
    r.f_code_h = std::min(h, f_code_limit_h());
    if (h >= 8)
        engine_log_error("(%s) f_code X: %d %d\n", name, r.f_code_h, e.x);
    const int v = f_code_of_extent(e.y);
    r.f_code_v = std::min(v, f_code_limit_v());
    if (v >= 6)
        engine_log_error("(%s) f_code Y: %d %d\n", name, r.f_code_v, e.y);
    if (engine_params().ve_mpeg1)
        r.f_code_h = r.f_code_v = std::max(r.f_code_h, r.f_code_v);
}

}  // namespace

int f_code_of_extent(int extent)
{
    int f = 1;
    while (f < 9 && extent >= 16 << (f - 1))
        ++f;
    return f;
}

int f_code_limit_h()
{
    return f_code_of_extent(mv_limit_h);
}

int f_code_limit_v()
{
    return f_code_of_extent(mv_limit_v);
}

int32_t choose_f_code_P(picture_info* picture, motion_record* fwd)
{
    const extents e = fill_candidates(*fwd);
    const mb_candidates* m = fwd->candidates;
    const int32_t sum = correct_multiplier(*picture, [m](int i) {
        int q = m[i].frame_cost;
        return q > 32 ? std::min<int>(q, m[i].field_cost) : q;
    });
    set_f_codes(*fwd, e, "P");
    return sum;
}

int32_t choose_f_code_B(picture_info* picture, motion_record* fwd, motion_record* bwd)
{
    const extents ef = fill_candidates(*fwd);
    const extents eb = fill_candidates(*bwd);
    const mb_candidates* f = fwd->candidates;
    const mb_candidates* b = bwd->candidates;
    // The forward field cost takes no part.
    const int32_t sum = correct_multiplier(*picture, [f, b](int i) {
        int q = std::min<int>(f[i].frame_cost, b[i].frame_cost);
        return q > 32 ? std::min<int>(q, b[i].field_cost) : q;
    });
    set_f_codes(*fwd, ef, "B-f");
    set_f_codes(*bwd, eb, "B-b");
    return sum;
}

}  // namespace tam
