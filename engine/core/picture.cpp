#include "engine/core/picture.h"

#include <atomic>
#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/file.h"

namespace tam {

picture_info* picture_infos[picture_slots];
uint8_t* frame_stores[frame_store_count];
uint8_t* black_frame;

namespace {

constexpr size_t piece_align = 128;

constexpr size_t aligned(size_t bytes)
{
    return (bytes + piece_align - 1) / piece_align * piece_align;
}

constexpr size_t motion_record_bytes =
    aligned(candidate_entries * sizeof(mb_candidates)) + 3 * aligned(grid_cells * sizeof(coarse_block));
constexpr size_t picture_bytes = aligned(sizeof(picture_info)) + aligned(coarse_bytes) +
                                 aligned(mb_stat_entries * sizeof(mb_stat)) + 4 * motion_record_bytes +
                                 aligned(edge_lines_bytes);
constexpr size_t pool_bytes =
    picture_slots * picture_bytes + frame_store_count * aligned(frame_store_bytes) + aligned(black_frame_bytes);

static_assert(candidate_entries * sizeof(mb_candidates) == 35840);
static_assert(grid_cells * sizeof(coarse_block) == 22528);

// Zero-initialised static storage: the statistics, the motion arrays and the frame stores start
// zero without being written. Nothing is taken from the system before the first pass writes
// it; from then on the pool is backed in 2 MB pages where the system allows (allocate).
alignas(piece_align) uint8_t pool[pool_bytes];
size_t pool_used = 0;
std::once_flag allocated;

template <typename T>
T* carve(size_t count)
{
    T* piece = reinterpret_cast<T*>(pool + pool_used);
    pool_used += aligned(count * sizeof(T));
    return piece;
}

void carve_motion_record(motion_record& m)
{
    m.candidates = carve<mb_candidates>(candidate_entries);
    m.first_field_blocks = carve<coarse_block>(grid_cells);
    m.second_field_blocks = carve<coarse_block>(grid_cells);
    m.frame_blocks = carve<coarse_block>(grid_cells);
}

void allocate()
{
    // Nearly all of the pool is written in a pass: 2 MB pages take it in with a fault each
    // instead of five hundred.
    plat::page_prefer_large(pool, sizeof pool);
    for (picture_info*& slot : picture_infos) {
        picture_info* pic = carve<picture_info>(1);
        new (pic) picture_info{};
        pic->number = -1;
        pic->coarse_picture = carve<uint8_t>(coarse_bytes);
        pic->mb_stat = carve<mb_stat>(mb_stat_entries);
        pic->edge_lines = carve<uint8_t>(edge_lines_bytes);
        for (motion_record* m : {&pic->prev_motion, &pic->fwd_motion, &pic->aux_motion, &pic->bwd_motion})
            carve_motion_record(*m);
        slot = pic;
    }
    for (uint8_t*& store : frame_stores)
        store = carve<uint8_t>(frame_store_bytes);
    black_frame = carve<uint8_t>(black_frame_bytes);
    static constexpr uint8_t black[4] = {16, 128, 16, 128};
    for (size_t i = 0; i < black_frame_bytes; i += 4)
        std::memcpy(black_frame + i, black, 4);
}

}  // namespace

static_assert(black_frame_bytes % 4 == 0 && black_picture_offset % 4 == 0);

void picture_info_alloc()
{
    std::call_once(allocated, allocate);
}

ref_picture ref_picture_of(int k)
{
    return {frame_stores[2 * k], frame_stores[2 * k + 1]};
}

void picture_info_reset(const search_grid& grid)
{
    // Single columns and double rows around the picture: a match that reaches outside the
    // picture costs far more than one inside it. The analysis overwrites the picture area only,
    // so the pattern is laid again for every pass: a larger picture of an earlier pass must not
    // leave its content where a smaller one's searches can reach.
    static const auto pattern = [] {
        std::array<uint8_t, coarse_bytes> p{};
        for (int y = 0; y < coarse_rows; ++y)
            for (int x = 0; x < 256; ++x)
                p[size_t(y) * 256 + size_t(x)] = ((x ^ (y / 2)) & 1) ? 255 : 0;
        return p;
    }();
    for (picture_info* pic : picture_infos) {
        std::memcpy(pic->coarse_picture, pattern.data(), coarse_bytes);
        pic->number = -1;
        pic->src_tc = 0;
        pic->count_tc = 0;
        pic->mean_mult = 0.0f;
        pic->mean_mult_copy = 0.0f;
        pic->field_planes[0] = nullptr;
        pic->field_planes[1] = nullptr;
        std::memset(pic->mb_stat, 0, size_t(grid.mb_count) * sizeof(mb_stat));
        // The block arrays get the zero-vector state of this pass's grid with their first
        // search or copy: a record the pass never uses is not written. The candidates are
        // written for every macroblock before anything reads them.
        for (motion_record* m : {&pic->prev_motion, &pic->fwd_motion, &pic->aux_motion, &pic->bwd_motion}) {
            m->block_count = -1;
            m->f_code_h = 0;
            m->laid = 0;
            m->list_all = grid.block_list_all;
            m->list_odd = grid.block_list_odd;
            m->list_even = grid.block_list_even;
        }
    }
}

picture_info* picture_info_find(int number)
{
    if (number < 0)
        return nullptr;
    picture_info* pic = picture_infos[number % picture_slots];
    if (pic->number != number || !pic->field_planes[0] || !pic->field_planes[1])
        return nullptr;
    return pic;
}

}  // namespace tam
