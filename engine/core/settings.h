// The engine's expanded picture parameter sets and the frame-keyed list. Each set of the
// record becomes one `settings_record` (filters, blanking, marks, scan, offset planes, intra DC
// precision by quantiser), kept in ascending order of start time code; the input stage gives
// every source frame the record whose key it has reached.
#pragma once
#include <cstdint>

#include "engine/kernels/layouts.h"
#include "engine/kernels/quant_tables.h"
#include "engine/tam.h"

namespace tam {

struct alignas(128) settings_record {
    uint32_t key;            // start time code of the set; 0 ends the list (and marks the default)
    picture_param_set* set;  // the set in the engine's record
    int32_t prefilter_on;
    int16_t* prefilter_kernels;             // prefilter_table_words taps, inside this record
    dct_offset_plane* intra_planes[8];      // inside this record
    dct_offset_plane* non_intra_planes[8];  // inside this record
    float aq_strength;                      // 1..200
    int32_t progressive;
    int32_t scan;  // 0 for MPEG-1
    int32_t letter_box;
    int32_t blank_top;     // lines above it are blanked
    int32_t blank_bottom;  // lines from it on are blanked
    uint32_t blank_fill;   // Y | C << 8 | Y << 16 | C << 24; 0 without blanking
    int32_t black;
    int32_t chroma_clear;
    int32_t mark;
    int32_t noise_threshold;  // 0 without the noise filter
    int8_t dc_precision[128];  // intra_dc_precision by quantiser value

    alignas(128) int16_t kernel_area[prefilter_table_words];
    alignas(128) dct_offset_plane plane_area[16];
};

// The default set, every set of the record with a start time code, and the end record.
constexpr int settings_record_count = 1 + tam_pps_count + 1;
extern settings_record settings_records[settings_record_count];
extern int32_t settings_count;  // records before the end record

// The nonzero keys of the frame-keyed list, ascending, then zeros.
extern uint32_t key_frames[tam_key_frame_count + 1];
extern int32_t key_count;

// Builds the records from the sets of `params` (the engine's own record, whose sets it
// corrects), and the frame-keyed list.
void settings_build(tam_params& params);

// Fifteen prefilter taps in Q12 that sum to exactly 4096, from the two prefilters of one set
// (a low-pass, then a sharpening term), written as the kernels' table of
// prefilter_table_words words. Strengths 2..10 and variants 0..3 index the kernel table; gains
// are percent.
void prefilter_kernels(int16_t* out, int on1, int strength1, int variant1, int gain1, int on2, int strength2,
                       int variant2, int gain2);

// The 44 half kernels (outermost tap to centre) of the prefilters, indexed 4 x strength +
// variant: 15-tap symmetric low-pass kernels of unit sum whose cutoff rises with the index.
extern const double prefilter_kernel_table[44][8];

}  // namespace tam
