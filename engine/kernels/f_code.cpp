#include "engine/kernels/f_code.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>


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
extents fill_candidates(const search_grid& grid, motion_record& r)
{
    extents e;
    for (int i = 0; i < grid.mb_count; ++i) {
        const int cell = grid.grid_of_mb[i];
        const coarse_block& frame = r.frame_blocks[cell];
        const coarse_block& first = r.first_field_blocks[cell];
        const coarse_block& second = r.second_field_blocks[cell];
        const mb_mv_range& range = grid.mb_ranges[i];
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
int32_t correct_multiplier(const search_grid& grid, search_picture& picture, inter_cost q)
{
    int32_t t = 0, s = 0;
    for (int i = 0; i < grid.mb_count; ++i) {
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

// The record's f_codes from its extents, horizontal then vertical; MPEG-1 has one f_code per
// direction, the larger.
void set_f_codes(const search_grid& grid, motion_record& r, const extents& e)
{
    r.extent_h = e.x;
    r.extent_v = e.y;
    r.f_code_h = std::min(f_code_of_extent(e.x), f_code_limit_h(grid));
    r.f_code_v = std::min(f_code_of_extent(e.y), f_code_limit_v(grid));
    if (grid.mpeg1)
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

int f_code_limit_h(const search_grid& grid)
{
    return f_code_of_extent(grid.mv_limit_h);
}

int f_code_limit_v(const search_grid& grid)
{
    return f_code_of_extent(grid.mv_limit_v);
}

bool f_code_large_h(const motion_record& record)
{
    return f_code_of_extent(record.extent_h) >= 8;
}

bool f_code_large_v(const motion_record& record)
{
    return f_code_of_extent(record.extent_v) >= 6;
}

int32_t choose_f_code_P(const search_grid& grid, search_picture* picture, motion_record* fwd)
{
    const extents e = fill_candidates(grid, *fwd);
    const mb_candidates* m = fwd->candidates;
    const int32_t sum = correct_multiplier(grid, *picture, [m](int i) {
        int q = m[i].frame_cost;
        return q > 32 ? std::min<int>(q, m[i].field_cost) : q;
    });
    set_f_codes(grid, *fwd, e);
    return sum;
}

int32_t choose_f_code_B(const search_grid& grid, search_picture* picture, motion_record* fwd, motion_record* bwd)
{
    const extents ef = fill_candidates(grid, *fwd);
    const extents eb = fill_candidates(grid, *bwd);
    const mb_candidates* f = fwd->candidates;
    const mb_candidates* b = bwd->candidates;
    // The forward field cost takes no part.
    const int32_t sum = correct_multiplier(grid, *picture, [f, b](int i) {
        int q = std::min<int>(f[i].frame_cost, b[i].frame_cost);
        return q > 32 ? std::min<int>(q, b[i].field_cost) : q;
    });
    set_f_codes(grid, *fwd, ef);
    set_f_codes(grid, *bwd, eb);
    return sum;
}

}  // namespace tam
