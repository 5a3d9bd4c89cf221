// The passes of the coarse motion search, written once over the block costs of a kernel set:
// the decisions (which candidates, in which order, which ties win) are the same code in both
// sets, and a set supplies only how a block's sum of absolute differences is taken. Internal
// to engine/kernels.
//
// Each set supplies Costs::frame and Costs::field: the searched block at its origin, bound
// once per block (`frame(cur, origin)`), then costed at any reference position (`at(ref, p)`):
// 4 rows 256 bytes apart (frame), or rows 0 and 2 (a field block, two rows of one field).
#pragma once
#include <cstdint>

#include "engine/kernels/coarse_search.h"
#include "engine/kernels/kernel_set.h"

namespace tam {

namespace coarse_detail {

struct choice {
    uint16_t position;
    int cost;
};

// The four neighbours of a block, with the offset that turns a neighbour's position into
// the same vector for this block: left, upper, right, lower.
struct neighbour {
    int cell;
    int offset;
};
constexpr neighbour neighbours_of[4] = {{-1, 4}, {-grid_pitch, 1024}, {1, -4}, {grid_pitch, -1024}};

inline int clamp_to(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// The row and the column of a position, each clamped into the cell's window.
inline uint16_t window_clamp(uint16_t position, const uint16_t (&window)[2])
{
    const int row = clamp_to(position >> 8, window[0] >> 8, window[1] >> 8);
    const int column = clamp_to(position & 255, window[0] & 255, window[1] & 255);
    return uint16_t(row << 8 | column);
}

// The median of five values by exchanges: the middle of the sorted five.
inline int median5(int a, int b, int c, int d, int e)
{
    auto order = [](int& x, int& y) {
        const int lo = x < y ? x : y;
        y = x < y ? y : x;
        x = lo;
    };
    order(a, b);
    order(d, e);
    order(a, d);  // a is the smallest of a, b, d, e: not the median
    order(b, e);  // e is the largest of them: not the median either
    order(b, c);
    order(c, d);
    order(b, c);
    return c;
}

// Frame step, vertical move: two rows and one row up and down, a later candidate winning
// ties among them, the current position winning ties against them.
template <class Block>
choice frame_vertical(const uint8_t* ref, const Block& block, choice from)
{
    static constexpr int moves[4] = {-512, 512, -256, 256};
    choice best{0, 0};
    for (int k = 0; k < 4; ++k) {
        const uint16_t q = coarse_clamp(from.position + moves[k]);
        const int c = block.at(ref, q);
        if (k == 0 || c <= best.cost)
            best = {q, c};
    }
    return from.cost <= best.cost ? from : best;
}

// Frame step, horizontal move: the key 8 x cost + code with codes 0 for staying, then + 1,
// - 1, - 2, + 2 columns; taking candidates in code order, only a strictly lower cost wins.
template <class Block>
choice frame_horizontal(const uint8_t* ref, const Block& block, choice from)
{
    static constexpr int moves[4] = {1, -1, -2, 2};
    choice best = from;
    for (int move : moves) {
        const uint16_t q = coarse_clamp(from.position + move);
        const int c = block.at(ref, q);
        if (c < best.cost)
            best = {q, c};
    }
    return best;
}

// Field step: a field row (two rows) and the other field up and down, then one and two
// columns left and right of the vertical winner, all against one running cost; the start
// and earlier candidates win ties.
template <class Block>
choice field_move(const uint8_t* ref, const Block& block, choice from)
{
    static constexpr int vertical[4] = {-256, 256, -512, 512};
    static constexpr int horizontal[4] = {-1, 1, -2, 2};
    choice best = from;
    for (int move : vertical) {
        const uint16_t q = coarse_clamp(from.position + move);
        const int c = block.at(ref, q);
        if (c < best.cost)
            best = {q, c};
    }
    const uint16_t centre = best.position;
    for (int move : horizontal) {
        const uint16_t q = coarse_clamp(centre + move);
        const int c = block.at(ref, q);
        if (c < best.cost)
            best = {q, c};
    }
    return best;
}

template <class Costs>
struct coarse_family {
    using frame = typename Costs::frame;
    using field = typename Costs::field;

    static void zero_pass(const int32_t* list, coarse_block* first, coarse_block* second, coarse_block* frames,
                          const uint8_t* ref, const uint8_t* cur)
    {
        for (; *list >= 0; ++list) {
            const uint16_t o = frames[*list].origin;
            const uint16_t o2 = uint16_t(o + 256);
            const int c1 = field(cur, o).at(ref, o);
            const int c2 = field(cur, o2).at(ref, o2);
            first[*list] = {o, uint16_t(c1), o, 0};
            second[*list] = {o2, uint16_t(c2), o2, 0};
            frames[*list] = {o, uint16_t(c1 + c2), o, 0};
        }
    }

    static void frame_step(const int32_t* list, coarse_block* frames, const uint8_t* ref, const uint8_t* cur)
    {
        for (; *list >= 0; ++list) {
            coarse_block& b = frames[*list];
            if (b.tested == b.best)
                continue;
            b.tested = b.best;
            const frame block(cur, b.origin);
            choice at = frame_vertical(ref, block, {b.best, b.cost});
            if (at.cost != 0) {
                at = frame_horizontal(ref, block, at);
                // A second step; when it still moves, tested stays behind and the block is
                // stepped again next time.
                b.tested = at.position;
                at = frame_horizontal(ref, block, frame_vertical(ref, block, at));
            }
            b.best = at.position;
            b.cost = uint16_t(at.cost);
        }
    }

    template <class Block>
    static void neighbours(const int32_t* list, coarse_block* blocks, const uint8_t* ref, const uint8_t* cur)
    {
        for (; *list >= 0; ++list) {
            coarse_block& b = blocks[*list];
            const uint16_t start = b.best;
            const Block block(cur, b.origin);
            for (const neighbour& n : neighbours_of) {
                const coarse_block& other = blocks[*list + n.cell];
                // Every neighbour offers its vector, also one it has already stepped from: a
                // vector a block reached by its own steps is exactly what its neighbours on a
                // pan need.
                const uint16_t q = coarse_clamp(other.best + n.offset);
                if (q == b.best || q == start || q == b.tested)
                    continue;
                const int c = block.at(ref, q);
                if (c < b.cost) {
                    b.best = q;
                    b.cost = uint16_t(c);
                }
            }
            if (b.best != start)
                b.tested = 0;
        }
    }

    template <class Block, bool frame_window>
    static void clamp(const search_grid& grid, const int32_t* list, coarse_block* blocks, const uint8_t* ref,
                      const uint8_t* cur)
    {
        const uint16_t(*window)[2] = frame_window ? grid.frame_window : grid.field_window;
        for (; *list >= 0; ++list) {
            coarse_block& b = blocks[*list];
            const uint16_t q = window_clamp(b.best, window[*list]);
            if (q != b.best) {
                // Taken even when it costs more: the window bounds the vectors.
                b.best = q;
                b.cost = uint16_t(Block(cur, b.origin).at(ref, q));
            }
        }
    }

    static void frame_median(const search_grid& grid, const int32_t* list, coarse_block* frames, const uint8_t* ref,
                             const uint8_t* cur)
    {
        for (; *list >= 0; ++list) {
            coarse_block& b = frames[*list];
            uint16_t p[5];
            for (int k = 0; k < 4; ++k)
                p[k] = coarse_clamp(frames[*list + neighbours_of[k].cell].best + neighbours_of[k].offset);
            p[4] = b.best;
            const int row = median5(p[0] >> 8, p[1] >> 8, p[2] >> 8, p[3] >> 8, p[4] >> 8);
            const int column = median5(p[0] & 255, p[1] & 255, p[2] & 255, p[3] & 255, p[4] & 255);
            const uint16_t q = window_clamp(uint16_t(row << 8 | column), grid.frame_window[*list]);
            if (q == b.best)
                continue;
            // Only a good match may replace the block's own: the median smooths, it does not
            // search.
            const int c = frame(cur, b.origin).at(ref, q);
            if (c <= 48 && c <= b.cost) {
                b.best = q;
                b.cost = uint16_t(c);
                b.tested = 0;
            }
        }
    }

    static void chain_pass(const search_grid& grid, const int32_t* list, coarse_block* frames,
                           const coarse_block* frame_a, const coarse_block* frame_b, const uint8_t* ref,
                           const uint8_t* cur)
    {
        for (; *list >= 0; ++list) {
            coarse_block& b = frames[*list];
            // Where the block matched in the intermediate picture, the block there that covers
            // the match, and where that block matched in the reference.
            const int via = grid.cell_of_coarse[coarse_clamp(frame_a[*list].best)];
            const uint16_t q = coarse_clamp(frame_b[via].best);
            if (q == b.origin)
                continue;
            const int c = frame(cur, b.origin).at(ref, q);
            if (c < b.cost) {
                b.best = q;
                b.cost = uint16_t(c);
                b.tested = 0;
            }
        }
    }

    template <int shift>
    static void field_seed(const int32_t* list, coarse_block* fields, const coarse_block* frames,
                           const uint8_t* ref, const uint8_t* cur)
    {
        for (; *list >= 0; ++list) {
            coarse_block& b = fields[*list];
            const uint16_t q = coarse_clamp(frames[*list].best + shift);
            if (q == b.best)
                continue;
            const int c = field(cur, b.origin).at(ref, q);
            if (c <= b.cost) {
                b.best = q;
                b.cost = uint16_t(c);
                b.tested = 0;
            }
        }
    }

    static void field_step(const int32_t* list, coarse_block* fields, const uint8_t* ref, const uint8_t* cur)
    {
        for (; *list >= 0; ++list) {
            coarse_block& b = fields[*list];
            if (b.tested == b.best)
                continue;
            b.tested = b.best;
            const field block(cur, b.origin);
            choice at = field_move(ref, block, {b.best, b.cost});
            if (at.position == b.best)
                continue;
            b.tested = at.position;
            at = field_move(ref, block, at);
            b.best = at.position;
            b.cost = uint16_t(at.cost);
        }
    }

    static constexpr coarse_ops ops = {
        zero_pass,
        frame_step,
        neighbours<frame>,
        clamp<frame, true>,
        frame_median,
        chain_pass,
        field_seed<0>,
        field_seed<256>,
        field_step,
        neighbours<field>,
        clamp<field, false>,
    };
};

}  // namespace coarse_detail

}  // namespace tam
