// The engine's per-picture records and its picture stores: 64 `picture_info` records (slot =
// picture number mod 64) with their coarse pictures, macroblock statistics and motion records,
// eight frame-store planes and the black frame. Created once per process from one static
// pool, every piece starting on a 128-byte boundary; nothing is allocated while a pass runs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/kernels/layouts.h"
#include "engine/kernels/motion_records.h"

namespace tam {

struct settings_record;

constexpr int picture_slots = 64;
constexpr int mb_stat_entries = 2241;
constexpr int candidate_entries = 2240;

// The engine's record of one picture: what the coarse search reads and writes of it, then the
// rest of its analysis and its source.
struct picture_info : search_picture {
    int32_t field_number;  // number of the picture's first field
    uint32_t src_tc;       // time code of the source frame
    uint32_t count_tc;     // the engine's running time code at this picture
    int32_t src_flags;
    settings_record* settings;
    int32_t progressive;
    int32_t top_first;
    int32_t repeat_first;
    float mean_mult;
    float luma_sum_f;
    uint32_t luma_checksum;
    // First line of field 1 and field 2 in the packed source, then the DV luma, Cb and Cr lines
    // of both fields.
    uint8_t* field_planes[8];
    uint32_t noise;  // its noise_table entry
    int32_t activity_sum;
    // The analysis's own lines for the macroblock rows that reach outside the picture
    // (edge_lines_bytes), and in them the row below the picture that the coder fetches, or null
    // when every row lies in the picture.
    uint8_t* edge_lines;
    const uint8_t* below_row;
};

// Room for the analysis's lines of one picture at the widest line (21 lines of 1,440 bytes).
constexpr size_t edge_lines_bytes = 21 * 1440;

extern picture_info* picture_infos[picture_slots];

// A reference or reconstructed picture: a luma and a chroma plane, rows 960 bytes apart, the
// picture 32 rows and 32 bytes in; Cb in the first 480 bytes of a chroma row, Cr in the rest.
struct ref_picture {
    uint8_t* luma;
    uint8_t* chroma;
};

constexpr int frame_store_pitch = 960;
constexpr int frame_store_rows = 704;
constexpr size_t frame_store_bytes = size_t{frame_store_pitch} * frame_store_rows;  // 675,840
constexpr int frame_store_count = 8;
// Stores 2k and 2k + 1 make reference picture k.
extern uint8_t* frame_stores[frame_store_count];
ref_picture ref_picture_of(int k);

// Packed 4:2:2 black (Y 16, Cb 128, Y 16, Cr 128); the picture of a frame that has none starts
// black_picture_offset bytes in.
constexpr size_t black_frame_bytes = 1154048;
constexpr size_t black_picture_offset = 3584;
extern uint8_t* black_frame;

// Creates the records and stores on the first call; later calls return at once.
void picture_info_alloc();

// Frees the 64 slots for a new pass: numbers -1, the analysis results of the grid's macroblocks
// cleared, every motion record with the grid's block lists and to take the zero-vector state
// of the grid with its first search or copy.
void picture_info_reset(const search_grid& grid);

// The record of picture `number` when its slot holds that picture with both field lines set,
// else null.
picture_info* picture_info_find(int number);

}  // namespace tam
