#include "engine/kernels/coarse_search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>


namespace tam {

namespace {

int block_sad(const uint8_t* ref, const uint8_t* cur, int p, int o, int rows, int row_step)
{
    int sum = 0;
    for (int r = 0; r < rows; ++r, p += row_step, o += row_step)
        for (int c = 0; c < 4; ++c)
            sum += std::abs(ref[p + c] - cur[o + c]);
    return sum;
}

// A block kind: the frame blocks (4 x 4) or the blocks of one field (4 x 2, rows two apart).
struct frame_kind {
    static int cost(const uint8_t* ref, const uint8_t* cur, int p, int o) { return coarse_frame_cost(ref, cur, p, o); }
    static const uint16_t (*window(const search_grid& grid))[2] { return grid.frame_window; }
};
struct field_kind {
    static int cost(const uint8_t* ref, const uint8_t* cur, int p, int o) { return coarse_field_cost(ref, cur, p, o); }
    static const uint16_t (*window(const search_grid& grid))[2] { return grid.field_window; }
};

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

// Frame step, vertical move: two rows and one row up and down, a later candidate winning
// ties among them, the current position winning ties against them.
choice frame_vertical(const uint8_t* ref, const uint8_t* cur, choice from, int o)
{
    static constexpr int moves[4] = {-512, 512, -256, 256};
    choice best{0, 0};
    for (int k = 0; k < 4; ++k) {
        const uint16_t q = coarse_clamp(from.position + moves[k]);
        const int c = coarse_frame_cost(ref, cur, q, o);
        if (k == 0 || c <= best.cost)
            best = {q, c};
    }
    return from.cost <= best.cost ? from : best;
}

// Frame step, horizontal move: the key 8 x cost + code with codes 0 for staying, then + 1,
// - 1, - 2, + 2 columns; taking candidates in code order, only a strictly lower cost wins.
choice frame_horizontal(const uint8_t* ref, const uint8_t* cur, choice from, int o)
{
    static constexpr int moves[4] = {1, -1, -2, 2};
    choice best = from;
    for (int move : moves) {
        const uint16_t q = coarse_clamp(from.position + move);
        const int c = coarse_frame_cost(ref, cur, q, o);
        if (c < best.cost)
            best = {q, c};
    }
    return best;
}

choice frame_move(const uint8_t* ref, const uint8_t* cur, choice from, int o)
{
    return frame_horizontal(ref, cur, frame_vertical(ref, cur, from, o), o);
}

// Field step: a field row (two rows) and the other field up and down, then one and two
// columns left and right of the vertical winner, all against one running cost; the start
// and earlier candidates win ties.
choice field_move(const uint8_t* ref, const uint8_t* cur, choice from, int o)
{
    static constexpr int vertical[4] = {-256, 256, -512, 512};
    static constexpr int horizontal[4] = {-1, 1, -2, 2};
    choice best = from;
    for (int move : vertical) {
        const uint16_t q = coarse_clamp(from.position + move);
        const int c = coarse_field_cost(ref, cur, q, o);
        if (c < best.cost)
            best = {q, c};
    }
    const uint16_t centre = best.position;
    for (int move : horizontal) {
        const uint16_t q = coarse_clamp(centre + move);
        const int c = coarse_field_cost(ref, cur, q, o);
        if (c < best.cost)
            best = {q, c};
    }
    return best;
}

template <class kind>
void neighbour_pass(const int32_t* list, coarse_block* blocks, const uint8_t* ref, const uint8_t* cur)
{
    for (; *list >= 0; ++list) {
        coarse_block& b = blocks[*list];
        const uint16_t start = b.best;
        for (const neighbour& n : neighbours_of) {
            const coarse_block& other = blocks[*list + n.cell];
            // Every neighbour offers its vector, also one it has already stepped from: a vector
            // a block reached by its own steps is exactly what its neighbours on a pan need.
            const uint16_t q = coarse_clamp(other.best + n.offset);
            if (q == b.best || q == start || q == b.tested)
                continue;
            const int c = kind::cost(ref, cur, q, b.origin);
            if (c < b.cost) {
                b.best = q;
                b.cost = uint16_t(c);
            }
        }
        if (b.best != start)
            b.tested = 0;
    }
}

inline int clamp_byte(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// The row and the column of a position, each clamped into the cell's window.
inline uint16_t window_clamp(uint16_t position, const uint16_t (&window)[2])
{
    const int row = clamp_byte(position >> 8, window[0] >> 8, window[1] >> 8);
    const int column = clamp_byte(position & 255, window[0] & 255, window[1] & 255);
    return uint16_t(row << 8 | column);
}

template <class kind>
void clamp_pass(const search_grid& grid, const int32_t* list, coarse_block* blocks, const uint8_t* ref,
                const uint8_t* cur)
{
    const uint16_t(*window)[2] = kind::window(grid);
    for (; *list >= 0; ++list) {
        coarse_block& b = blocks[*list];
        const uint16_t q = window_clamp(b.best, window[*list]);
        if (q != b.best) {
            // Taken even when it costs more: the window bounds the vectors.
            b.best = q;
            b.cost = uint16_t(kind::cost(ref, cur, q, b.origin));
        }
    }
}

template <int shift>
void field_seed(const int32_t* list, coarse_block* field, const coarse_block* frame, const uint8_t* ref,
                const uint8_t* cur)
{
    for (; *list >= 0; ++list) {
        coarse_block& b = field[*list];
        const uint16_t q = coarse_clamp(frame[*list].best + shift);
        if (q == b.best)
            continue;
        const int c = coarse_field_cost(ref, cur, q, b.origin);
        if (c <= b.cost) {
            b.best = q;
            b.cost = uint16_t(c);
            b.tested = 0;
        }
    }
}

int median5(int a, int b, int c, int d, int e)
{
    int v[5] = {a, b, c, d, e};
    std::sort(v, v + 5);
    return v[2];
}

// The lists a driver's passes run over.
struct lists {
    const int32_t* odd;
    const int32_t* even;
    const int32_t* all;
};

void rounds(const lists& l, coarse_block* frame, const uint8_t* ref, const uint8_t* cur)
{
    for (int round = 0; round < 3; ++round) {
        coarse_frame_step(l.all, frame, ref, cur);
        coarse_frame_neighbours(l.odd, frame, ref, cur);
        coarse_frame_neighbours(l.even, frame, ref, cur);
    }
}

// Four field neighbour passes, each followed by a local step over `step_list` but the last,
// which is followed by the field clamp.
void field_rounds(const search_grid& grid, const lists& l, const int32_t* step_list, coarse_block* field,
                  const uint8_t* ref, const uint8_t* cur)
{
    for (int round = 0; round < 4; ++round) {
        coarse_field_neighbours(l.odd, field, ref, cur);
        coarse_field_neighbours(l.even, field, ref, cur);
        if (round < 3)
            coarse_field_step(step_list, field, ref, cur);
        else
            coarse_field_clamp(grid, l.all, field, ref, cur);
    }
}

int32_t frame_cost_sum(const search_grid& grid, const coarse_block* frame)
{
    int32_t sum = 0;
    for (int i = 0; i < grid.mb_count; ++i)
        sum += frame[grid.grid_of_mb[i]].cost;
    return sum;
}

void fill_list(const search_grid& grid, int32_t* out, const int32_t* cells, int parity)
{
    *out++ = -1;
    for (; *cells >= 0; ++cells)
        if (parity < 0 || grid.cell_parity[*cells] == parity)
            *out++ = *cells;
    *out = -1;
}

}  // namespace

int coarse_frame_cost(const uint8_t* ref, const uint8_t* cur, int p, int o)
{
    return block_sad(ref, cur, p, o, 4, 256);
}

int coarse_field_cost(const uint8_t* ref, const uint8_t* cur, int p, int o)
{
    return block_sad(ref, cur, p, o, 2, 512);
}

// ---- Passes ---------------------------------------------------------------------------------

void coarse_zero_pass(const int32_t* list, coarse_block* first, coarse_block* second, coarse_block* frame,
                      const uint8_t* ref, const uint8_t* cur)
{
    for (; *list >= 0; ++list) {
        const uint16_t o = frame[*list].origin;
        const uint16_t o2 = uint16_t(o + 256);
        const int c1 = coarse_field_cost(ref, cur, o, o);
        const int c2 = coarse_field_cost(ref, cur, o2, o2);
        first[*list] = {o, uint16_t(c1), o, 0};
        second[*list] = {o2, uint16_t(c2), o2, 0};
        frame[*list] = {o, uint16_t(c1 + c2), o, 0};
    }
}

void coarse_frame_step(const int32_t* list, coarse_block* frame, const uint8_t* ref, const uint8_t* cur)
{
    for (; *list >= 0; ++list) {
        coarse_block& b = frame[*list];
        if (b.tested == b.best)
            continue;
        b.tested = b.best;
        choice at = frame_vertical(ref, cur, {b.best, b.cost}, b.origin);
        if (at.cost != 0) {
            at = frame_horizontal(ref, cur, at, b.origin);
            // A second step; when it still moves, tested stays behind and the block is
            // stepped again next time.
            b.tested = at.position;
            at = frame_move(ref, cur, at, b.origin);
        }
        b.best = at.position;
        b.cost = uint16_t(at.cost);
    }
}

void coarse_frame_neighbours(const int32_t* list, coarse_block* frame, const uint8_t* ref, const uint8_t* cur)
{
    neighbour_pass<frame_kind>(list, frame, ref, cur);
}

void coarse_field_neighbours(const int32_t* list, coarse_block* field, const uint8_t* ref, const uint8_t* cur)
{
    neighbour_pass<field_kind>(list, field, ref, cur);
}

void coarse_frame_clamp(const search_grid& grid, const int32_t* list, coarse_block* frame, const uint8_t* ref,
                        const uint8_t* cur)
{
    clamp_pass<frame_kind>(grid, list, frame, ref, cur);
}

void coarse_field_clamp(const search_grid& grid, const int32_t* list, coarse_block* field, const uint8_t* ref,
                        const uint8_t* cur)
{
    clamp_pass<field_kind>(grid, list, field, ref, cur);
}

void coarse_frame_median(const search_grid& grid, const int32_t* list, coarse_block* frame, const uint8_t* ref,
                         const uint8_t* cur)
{
    for (; *list >= 0; ++list) {
        coarse_block& b = frame[*list];
        uint16_t p[5];
        for (int k = 0; k < 4; ++k)
            p[k] = coarse_clamp(frame[*list + neighbours_of[k].cell].best + neighbours_of[k].offset);
        p[4] = b.best;
        const int row = median5(p[0] >> 8, p[1] >> 8, p[2] >> 8, p[3] >> 8, p[4] >> 8);
        const int column = median5(p[0] & 255, p[1] & 255, p[2] & 255, p[3] & 255, p[4] & 255);
        const uint16_t q = window_clamp(uint16_t(row << 8 | column), grid.frame_window[*list]);
        if (q == b.best)
            continue;
        // Only a good match may replace the block's own: the median smooths, it does not search.
        const int c = coarse_frame_cost(ref, cur, q, b.origin);
        if (c <= 48 && c <= b.cost) {
            b.best = q;
            b.cost = uint16_t(c);
            b.tested = 0;
        }
    }
}

void coarse_chain_pass(const search_grid& grid, const int32_t* list, coarse_block* frame,
                       const coarse_block* frame_a, const coarse_block* frame_b, const uint8_t* ref,
                       const uint8_t* cur)
{
    for (; *list >= 0; ++list) {
        coarse_block& b = frame[*list];
        // Where the block matched in the intermediate picture, the block there that covers
        // the match, and where that block matched in the reference.
        const int via = grid.cell_of_coarse[coarse_clamp(frame_a[*list].best)];
        const uint16_t q = coarse_clamp(frame_b[via].best);
        if (q == b.origin)
            continue;
        const int c = coarse_frame_cost(ref, cur, q, b.origin);
        if (c < b.cost) {
            b.best = q;
            b.cost = uint16_t(c);
            b.tested = 0;
        }
    }
}

void coarse_first_field_seed(const int32_t* list, coarse_block* field, const coarse_block* frame,
                             const uint8_t* ref, const uint8_t* cur)
{
    field_seed<0>(list, field, frame, ref, cur);
}

void coarse_second_field_seed(const int32_t* list, coarse_block* field, const coarse_block* frame,
                              const uint8_t* ref, const uint8_t* cur)
{
    field_seed<256>(list, field, frame, ref, cur);
}

void coarse_field_step(const int32_t* list, coarse_block* field, const uint8_t* ref, const uint8_t* cur)
{
    for (; *list >= 0; ++list) {
        coarse_block& b = field[*list];
        if (b.tested == b.best)
            continue;
        b.tested = b.best;
        choice at = field_move(ref, cur, {b.best, b.cost}, b.origin);
        if (at.position == b.best)
            continue;
        b.tested = at.position;
        at = field_move(ref, cur, at, b.origin);
        b.best = at.position;
        b.cost = uint16_t(at.cost);
    }
}

int32_t diff_sum_ssd(const uint8_t* cur, const uint8_t* ref, const uint8_t* end, int32_t* sum)
{
    int32_t squares = 0, total = 0;
    do {
        for (int k = 0; k < 8; ++k) {
            const int d = cur[k] - ref[k];
            squares += d * d;
            total += d;
        }
        cur += 8;
        ref += 8;
    } while (cur < end);
    *sum = total;
    return squares;
}

bool coarse_field_still(const uint8_t* cur, const uint8_t* ref, int width, int height, int field)
{
    // Rows are examined in groups of 32 bytes; a picture too narrow for one group is examined
    // in groups of 8 and one narrower than that never counts as still.
    int n = width / 4 / 32 * 32;
    if (n == 0)
        n = width / 4 / 8 * 8;
    if (n == 0)
        return false;
    const int rows = height / 4 / 2;
    const int64_t threshold = int64_t(n) * n * rows;
    int64_t acc = 0;
    for (int k = 0; k < rows && acc <= threshold; ++k) {
        const int offset = coarse_origin + (2 * k + field) * 256;
        int32_t sum = 0;
        const int32_t squares = diff_sum_ssd(cur + offset, ref + offset, cur + offset + n, &sum);
        acc += int64_t(n) * squares - int64_t(sum) * sum;
    }
    return acc < threshold;
}

// ---- Drivers --------------------------------------------------------------------------------

int32_t coarse_search_start(const search_grid& grid, const search_picture* cur, const search_picture* ref,
                            motion_record* record)
{
    coarse_zero_pass(grid.cells_raster, record->first_field_blocks, record->second_field_blocks,
                     record->frame_blocks, ref->coarse_picture, cur->coarse_picture);
    fill_list(grid, record->list_all, grid.cells_serpentine, -1);
    fill_list(grid, record->list_odd, grid.cells_serpentine, 1);
    fill_list(grid, record->list_even, grid.cells_serpentine, 0);
    record->block_count = grid.mb_count;
    record->skip = 0;
    return frame_cost_sum(grid, record->frame_blocks);
}

void coarse_state_copy(const search_grid& grid, motion_record* dst, const motion_record* src)
{
    dst->skip = src->skip;
    const int first = grid.grid_of_mb[0];
    const size_t count = size_t(grid.grid_of_mb[grid.mb_count - 1] - first + 1);
    std::memcpy(dst->first_field_blocks + first, src->first_field_blocks + first, count * sizeof(coarse_block));
    std::memcpy(dst->second_field_blocks + first, src->second_field_blocks + first, count * sizeof(coarse_block));
    std::memcpy(dst->frame_blocks + first, src->frame_blocks + first, count * sizeof(coarse_block));
}

void coarse_search_still_fields(const search_grid& grid, search_picture* cur, const search_picture* ref,
                                motion_record* record, const int32_t* odd, const int32_t* even, const int32_t* all)
{
    if (record->skip)
        return;
    // A still field stays marked; nothing here clears a mark.
    for (int field = 0; field < 2; ++field)
        if (coarse_field_still(cur->coarse_picture, ref->coarse_picture, grid.width, grid.height, field))
            (field == 0 ? cur->mark_a : cur->mark_b) = 1;
    rounds({odd, even, all}, record->frame_blocks, ref->coarse_picture, cur->coarse_picture);
}

void coarse_search_rounds(const search_picture* cur, const search_picture* ref, motion_record* record,
                          const int32_t* odd, const int32_t* even, const int32_t* all)
{
    if (record->skip)
        return;
    rounds({odd, even, all}, record->frame_blocks, ref->coarse_picture, cur->coarse_picture);
}

void coarse_search_temporal(const search_grid& grid, const search_picture* cur, const search_picture* ref,
                            motion_record* record, const motion_record* a, const motion_record* b,
                            const int32_t* odd, const int32_t* even, const int32_t* all)
{
    if (record->skip)
        return;
    const uint8_t* r = ref->coarse_picture;
    const uint8_t* c = cur->coarse_picture;
    coarse_block* frame = record->frame_blocks;
    coarse_frame_step(all, frame, r, c);
    coarse_frame_neighbours(odd, frame, r, c);
    coarse_frame_neighbours(even, frame, r, c);
    coarse_chain_pass(grid, all, frame, a->frame_blocks, b->frame_blocks, r, c);
    coarse_frame_neighbours(odd, frame, r, c);
    coarse_frame_neighbours(even, frame, r, c);
    coarse_frame_clamp(grid, all, frame, r, c);
    rounds({odd, even, all}, frame, r, c);
}

void coarse_search_fields(const search_grid& grid, const search_picture* cur, const search_picture* ref,
                          motion_record* record, const int32_t* odd, const int32_t* even, const int32_t* all,
                          int progressive)
{
    if (record->skip)
        return;
    const uint8_t* r = ref->coarse_picture;
    const uint8_t* c = cur->coarse_picture;
    const lists l{odd, even, all};
    coarse_block* frame = record->frame_blocks;
    const bool neighbours = std::abs(cur->number - ref->number) == 1;
    if (progressive || (neighbours && cur->mark_a && cur->mark_b)) {
        coarse_frame_median(grid, odd, frame, r, c);
        coarse_frame_median(grid, even, frame, r, c);
        coarse_frame_clamp(grid, all, frame, r, c);
    } else if (neighbours && (cur->mark_a || cur->mark_b)) {
        // One field is still: only the other one is searched, with steps over the odd blocks.
        coarse_block* field = cur->mark_b ? record->first_field_blocks : record->second_field_blocks;
        if (cur->mark_b)
            coarse_first_field_seed(all, field, frame, r, c);
        else
            coarse_second_field_seed(all, field, frame, r, c);
        coarse_frame_clamp(grid, all, frame, r, c);
        field_rounds(grid, l, odd, field, r, c);
    } else {
        coarse_first_field_seed(all, record->first_field_blocks, frame, r, c);
        coarse_second_field_seed(all, record->second_field_blocks, frame, r, c);
        coarse_frame_clamp(grid, all, frame, r, c);
        field_rounds(grid, l, all, record->first_field_blocks, r, c);
        field_rounds(grid, l, all, record->second_field_blocks, r, c);
    }
}

int32_t coarse_frame_vectors(const search_grid& grid, motion_record* record)
{
    int32_t sum = 0;
    for (int i = 0; i < grid.mb_count; ++i) {
        const coarse_block& b = record->frame_blocks[grid.grid_of_mb[i]];
        mb_candidates& m = record->candidates[i];
        m.frame_x = int16_t(8 * ((b.best & 255) - (b.origin & 255)));
        m.frame_y = int16_t(8 * ((b.best >> 8) - (b.origin >> 8)));
        sum += b.cost;
    }
    return sum;
}

}  // namespace tam
