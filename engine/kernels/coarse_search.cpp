#include "engine/kernels/coarse_search.h"

#include <cstdlib>
#include <cstring>

#include "engine/kernels/coarse_common.h"
#include "engine/kernels/family_tables.h"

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

// The scalar set's block costs: the searched block read where it lies at every candidate.
struct scalar_costs {
    class frame {
    public:
        frame(const uint8_t* cur, int origin) : cur_(cur), origin_(origin) {}
        int at(const uint8_t* ref, int p) const { return coarse_frame_cost(ref, cur_, p, origin_); }

    private:
        const uint8_t* cur_;
        int origin_;
    };
    class field {
    public:
        field(const uint8_t* cur, int origin) : cur_(cur), origin_(origin) {}
        int at(const uint8_t* ref, int p) const { return coarse_field_cost(ref, cur_, p, origin_); }

    private:
        const uint8_t* cur_;
        int origin_;
    };
};

// The lists a driver's passes run over.
struct lists {
    const int32_t* odd;
    const int32_t* even;
    const int32_t* all;
};

void rounds(const coarse_ops& k, const lists& l, coarse_block* frame, const uint8_t* ref, const uint8_t* cur)
{
    for (int round = 0; round < 3; ++round) {
        k.coarse_frame_step(l.all, frame, ref, cur);
        k.coarse_frame_neighbours(l.odd, frame, ref, cur);
        k.coarse_frame_neighbours(l.even, frame, ref, cur);
    }
}

// Four field neighbour passes, each followed by a local step over `step_list` but the last,
// which is followed by the field clamp.
void field_rounds(const coarse_ops& k, const search_grid& grid, const lists& l, const int32_t* step_list,
                  coarse_block* field, const uint8_t* ref, const uint8_t* cur)
{
    for (int round = 0; round < 4; ++round) {
        k.coarse_field_neighbours(l.odd, field, ref, cur);
        k.coarse_field_neighbours(l.even, field, ref, cur);
        if (round < 3)
            k.coarse_field_step(step_list, field, ref, cur);
        else
            k.coarse_field_clamp(grid, l.all, field, ref, cur);
    }
}

int32_t frame_cost_sum(const search_grid& grid, const coarse_block* frame)
{
    int32_t sum = 0;
    for (int i = 0; i < grid.mb_count; ++i)
        sum += frame[grid.grid_of_mb[i]].cost;
    return sum;
}

}  // namespace

const coarse_ops coarse_scalar = coarse_detail::coarse_family<scalar_costs>::ops;

int coarse_frame_cost(const uint8_t* ref, const uint8_t* cur, int p, int o)
{
    return block_sad(ref, cur, p, o, 4, 256);
}

int coarse_field_cost(const uint8_t* ref, const uint8_t* cur, int p, int o)
{
    return block_sad(ref, cur, p, o, 2, 512);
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

int32_t coarse_search_start(const coarse_ops& k, const search_grid& grid, const search_picture* cur,
                            const search_picture* ref, motion_record* record)
{
    coarse_state_lay(grid, record);
    k.coarse_zero_pass(grid.cells_raster, record->first_field_blocks, record->second_field_blocks,
                       record->frame_blocks, ref->coarse_picture, cur->coarse_picture);
    record->list_all = grid.block_list_all;
    record->list_odd = grid.block_list_odd;
    record->list_even = grid.block_list_even;
    record->block_count = grid.mb_count;
    record->skip = 0;
    return frame_cost_sum(grid, record->frame_blocks);
}

void coarse_state_lay(const search_grid& grid, motion_record* record)
{
    if (record->laid)
        return;
    const int first = grid.grid_of_mb[0] - grid_pitch - 1;
    const int last = grid.grid_of_mb[grid.mb_count - 1] + grid_pitch + 1;
    for (int e = first; e <= last; ++e) {
        const uint16_t p = cell_position(e);
        record->first_field_blocks[e] = {p, 0, p, 0};
        record->second_field_blocks[e] = {uint16_t(p + 256), 0, uint16_t(p + 256), 0};
        record->frame_blocks[e] = {p, 0, p, 0};
    }
    record->laid = 1;
}

void coarse_state_copy(const search_grid& grid, motion_record* dst, const motion_record* src)
{
    coarse_state_lay(grid, dst);
    dst->skip = src->skip;
    const int first = grid.grid_of_mb[0];
    const size_t count = size_t(grid.grid_of_mb[grid.mb_count - 1] - first + 1);
    std::memcpy(dst->first_field_blocks + first, src->first_field_blocks + first, count * sizeof(coarse_block));
    std::memcpy(dst->second_field_blocks + first, src->second_field_blocks + first, count * sizeof(coarse_block));
    std::memcpy(dst->frame_blocks + first, src->frame_blocks + first, count * sizeof(coarse_block));
}

void coarse_search_still_fields(const coarse_ops& k, const search_grid& grid, search_picture* cur,
                                const search_picture* ref, motion_record* record, const int32_t* odd,
                                const int32_t* even, const int32_t* all)
{
    coarse_state_lay(grid, record);
    if (record->skip)
        return;
    // A still field stays marked; nothing here clears a mark.
    for (int field = 0; field < 2; ++field)
        if (coarse_field_still(cur->coarse_picture, ref->coarse_picture, grid.width, grid.height, field))
            (field == 0 ? cur->mark_a : cur->mark_b) = 1;
    rounds(k, {odd, even, all}, record->frame_blocks, ref->coarse_picture, cur->coarse_picture);
}

void coarse_search_rounds(const coarse_ops& k, const search_grid& grid, const search_picture* cur,
                          const search_picture* ref, motion_record* record, const int32_t* odd, const int32_t* even,
                          const int32_t* all)
{
    coarse_state_lay(grid, record);
    if (record->skip)
        return;
    rounds(k, {odd, even, all}, record->frame_blocks, ref->coarse_picture, cur->coarse_picture);
}

void coarse_search_temporal(const coarse_ops& k, const search_grid& grid, const search_picture* cur,
                            const search_picture* ref, motion_record* record, const motion_record* a,
                            const motion_record* b, const int32_t* odd, const int32_t* even, const int32_t* all)
{
    coarse_state_lay(grid, record);
    if (record->skip)
        return;
    const uint8_t* r = ref->coarse_picture;
    const uint8_t* c = cur->coarse_picture;
    coarse_block* frame = record->frame_blocks;
    k.coarse_frame_step(all, frame, r, c);
    k.coarse_frame_neighbours(odd, frame, r, c);
    k.coarse_frame_neighbours(even, frame, r, c);
    k.coarse_chain_pass(grid, all, frame, a->frame_blocks, b->frame_blocks, r, c);
    k.coarse_frame_neighbours(odd, frame, r, c);
    k.coarse_frame_neighbours(even, frame, r, c);
    k.coarse_frame_clamp(grid, all, frame, r, c);
    rounds(k, {odd, even, all}, frame, r, c);
}

void coarse_search_fields(const coarse_ops& k, const search_grid& grid, const search_picture* cur,
                          const search_picture* ref, motion_record* record, const int32_t* odd, const int32_t* even,
                          const int32_t* all, int progressive)
{
    coarse_state_lay(grid, record);
    if (record->skip)
        return;
    const uint8_t* r = ref->coarse_picture;
    const uint8_t* c = cur->coarse_picture;
    const lists l{odd, even, all};
    coarse_block* frame = record->frame_blocks;
    const bool neighbours = std::abs(cur->number - ref->number) == 1;
    if (progressive || (neighbours && cur->mark_a && cur->mark_b)) {
        k.coarse_frame_median(grid, odd, frame, r, c);
        k.coarse_frame_median(grid, even, frame, r, c);
        k.coarse_frame_clamp(grid, all, frame, r, c);
    } else if (neighbours && (cur->mark_a || cur->mark_b)) {
        // One field is still: only the other one is searched, with steps over the odd blocks.
        coarse_block* field = cur->mark_b ? record->first_field_blocks : record->second_field_blocks;
        if (cur->mark_b)
            k.coarse_first_field_seed(all, field, frame, r, c);
        else
            k.coarse_second_field_seed(all, field, frame, r, c);
        k.coarse_frame_clamp(grid, all, frame, r, c);
        field_rounds(k, grid, l, odd, field, r, c);
    } else {
        k.coarse_first_field_seed(all, record->first_field_blocks, frame, r, c);
        k.coarse_second_field_seed(all, record->second_field_blocks, frame, r, c);
        k.coarse_frame_clamp(grid, all, frame, r, c);
        field_rounds(k, grid, l, all, record->first_field_blocks, r, c);
        field_rounds(k, grid, l, all, record->second_field_blocks, r, c);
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
