// Pictures for the coarse search tests: the engine's tables and picture records for a chosen
// size and syntax, and coarse pictures painted from a texture, moved or still.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/picture.h"
#include "engine/core/setup.h"
#include "engine/core/tables.h"
#include "engine/kernels/coarse_search.h"
#include "engine/tam.h"

namespace coarse_test {

struct picture_format {
    int width, height;
    bool mpeg1;
    bool constrained;  // MPEG-1 constrained parameters (a Video CD job): vector limits 127
};

// Builds the pass's tables and records for the format; false (with a test failure) when the
// set-up refuses it.
inline bool set_up(const picture_format& f)
{
    auto p = std::make_unique<tam_params>();
    tam_params_default(p.get());
    p->ve_w = f.width;
    p->ve_h = f.height;
    p->ve_mpeg1 = f.mpeg1;
    p->ve_mpeg1_cpf = 0;
    if (f.constrained)  // a Video CD job keeps the constrained parameters
        p->xe_exec_mode = XE_EXEC_MODE_VCD;
    tam_errbuf msg;
    const int rc = tam::encoding_setup(msg.start(""), p.get());
    EXPECT_EQ(rc, 0) << msg.text;
    return rc == 0;
}

// A texture of waves at any integer coordinate, without repeats within a picture.
inline uint8_t texture(int x, int y)
{
    return uint8_t(std::lround(128 + 45 * std::sin(x * 0.29 + 0.4) * std::cos(y * 0.21 - 0.3) +
                               35 * std::sin(x * 0.11 + y * 0.17 + 1.1) + 20 * std::cos(x * 0.05 - y * 0.07)));
}

// The record of picture n, analysed as far as the search reads it: the coarse picture area
// (4 x 4 pixels per macroblock) from `pixel`, the marks, the progressive flag, the activity
// of every macroblock and the multiplier copy 1.
inline tam::picture_info* make_picture(int n, const std::function<uint8_t(int, int)>& pixel, int marks = 0,
                                       int progressive = 0, uint16_t activity = 600)
{
    tam::picture_info* pic = tam::picture_infos[n % tam::picture_slots];
    const tam::picture_geometry& g = tam::tables().geometry;
    pic->number = n;
    pic->mark_a = pic->mark_b = marks;
    pic->progressive = pic->progressive_coded = progressive;
    pic->mean_mult = pic->mean_mult_copy = 1.0f;
    pic->prev_zero_cost = pic->prev_search_cost = pic->inter_cost_sum = -1;
    // Records at their zero-vector state, as the searches of a pass find them.
    for (tam::motion_record* m : {&pic->prev_motion, &pic->fwd_motion, &pic->aux_motion, &pic->bwd_motion}) {
        m->block_count = -1;
        tam::coarse_state_lay(tam::tables().grid, m);
    }
    pic->fwd_motion.f_code_h = pic->fwd_motion.f_code_v = -1;
    pic->bwd_motion.f_code_h = pic->bwd_motion.f_code_v = -1;
    for (int i = 0; i < g.mb_count; ++i)
        pic->mb_stat[i].activity = activity;
    for (int y = 0; y < 4 * g.mb_rows; ++y)
        for (int x = 0; x < 4 * g.mb_cols; ++x)
            pic->coarse_picture[tam::coarse_origin + 256 * y + x] = pixel(x, y);
    return pic;
}

// Picture n of a pan that moves the whole source dx coarse columns and dy coarse rows per
// picture. The source is a textured rectangle (`core`, in source coordinates) on a gradient:
// the core's blocks have one exact match each. The gradient runs across a vertical pan and
// down the picture otherwise, so that its blocks, and what enters at the picture's edges,
// match exactly at no larger vector than the motion's; what they match at is left open.
struct pan_source {
    int dx, dy;
    int core_x0, core_y0, core_x1, core_y1;
    uint8_t at(int n, int x, int y) const
    {
        const int sx = x - n * dx, sy = y - n * dy;
        if (sx < core_x0 || sx >= core_x1 || sy < core_y0 || sy >= core_y1)
            return uint8_t(dx == 0 ? 40 + sx : 60 + sy);
        return texture(sx, sy);
    }
    // Whether macroblock (c, r) of picture n lies wholly in the core.
    bool in_core(int n, int c, int r) const
    {
        const int sx = 4 * c - n * dx, sy = 4 * r - n * dy;
        return sx >= core_x0 && sx + 4 <= core_x1 && sy >= core_y0 && sy + 4 <= core_y1;
    }
};

// A pan over `pictures` pictures of the set-up's size whose core (half the picture each way)
// stays inside the picture throughout.
inline pan_source centred_pan(int dx, int dy, int pictures)
{
    const int w = 4 * tam::tables().geometry.mb_cols, h = 4 * tam::tables().geometry.mb_rows;
    const int x0 = w / 4 - (pictures - 1) * dx / 2, y0 = h / 4 - (pictures - 1) * dy / 2;
    return {dx, dy, x0, y0, x0 + w / 2, y0 + h / 2};
}

inline tam::picture_info* pan_picture(const pan_source& s, int n, int marks = 0, int progressive = 0)
{
    return make_picture(n, [&](int x, int y) { return s.at(n, x, y); }, marks, progressive);
}

// Column and row of a coarse position.
inline int column(uint16_t p)
{
    return p & 255;
}
inline int row(uint16_t p)
{
    return p >> 8;
}

}  // namespace coarse_test
