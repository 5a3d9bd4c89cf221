// The table through which the program calls the image primitives: 21 entries of one kernel
// set, written once at start-up by install_kernel_set and read-only afterwards.
#pragma once
#include <cstdint>

#include "imaging/convert.h"
#include "imaging/prims.h"
#include "imaging/resize.h"

namespace img {

// The slots in their fixed order. Slot 3 (a packed 4:2:2 to RGB24 conversion) has no caller
// and stays null.
struct primitive_slot_table {
    convert_fn yuy2_to_bgr24;                 // 0
    planar422_to_yuy2_fn planar422_to_yuy2;   // 1
    yuy2_to_planar422_fn yuy2_to_planar422;   // 2
    convert_fn yuy2_to_rgb24;                 // 3
    convert_alpha_fn uyvy_to_bgra32;          // 4
    convert_fn rgb555_to_yuy2;                // 5
    convert_fn bgra32_to_uyvy;                // 6
    convert_fn bgr24_to_yuy2;                 // 7
    convert_fn rgb24_to_yuy2;                 // 8
    resize_fn resize_pixel24;                 // 9
    resize_fn resize_pixel32_keep4;           // 10
    resize_fn resize_pixel32;                 // 11
    resize_fn resize_plane8;                  // 12
    copy_pixel32_fn copy_pixel32;             // 13
    fill_pixel32_fn fill_pixel32;             // 14
    split_u16_pairs_fn split_u16_pairs;       // 15
    copy_u16_fn copy_u16;                     // 16
    swap16_inplace_fn swap16_inplace;         // 17
    swap24_copy_fn swap24_copy;               // 18
    copy_u16_fn swap16_copy;                  // 19
    set_u16_fn set_u16;                       // 20
};
static_assert(sizeof(primitive_slot_table) == 21 * sizeof(void*));

// Null entries until install_kernel_set runs.
extern primitive_slot_table primitive_slots;

// Writes every slot from the kernel set that this processor's class selects
// (choose_kernel_set). Called once on the start-up thread before any other thread starts;
// a second call writes the same values.
void install_kernel_set();

// The table install_kernel_set writes for a kernel set.
primitive_slot_table primitive_slots_for(prim_kernel_set set);

}  // namespace img
