#include "imaging/slots.h"

namespace img {

primitive_slot_table primitive_slots = {};

primitive_slot_table primitive_slots_for(prim_kernel_set set)
{
    const conversion_ops& c = conversion_ops_for(set);
    const buffer_ops& b = buffer_ops_for(set);
    const resize_ops& r = resize_ops_for(set);
    primitive_slot_table t = {};
    t.yuy2_to_bgr24 = c.yuy2_to_bgr24;
    t.planar422_to_yuy2 = c.planar422_to_yuy2;
    t.yuy2_to_planar422 = c.yuy2_to_planar422;
    t.uyvy_to_bgra32 = c.uyvy_to_bgra32;
    t.rgb555_to_yuy2 = c.rgb555_to_yuy2;
    t.bgra32_to_uyvy = c.bgra32_to_uyvy;
    t.bgr24_to_yuy2 = c.bgr24_to_yuy2;
    t.rgb24_to_yuy2 = c.rgb24_to_yuy2;
    t.resize_pixel24 = r.resize_pixel24;
    t.resize_pixel32_keep4 = r.resize_pixel32_keep4;
    t.resize_pixel32 = r.resize_pixel32;
    t.resize_plane8 = r.resize_plane8;
    t.copy_pixel32 = b.copy_pixel32;
    t.fill_pixel32 = b.fill_pixel32;
    t.split_u16_pairs = b.split_u16_pairs;
    t.copy_u16 = b.copy_u16;
    t.swap16_inplace = b.swap16_inplace;
    t.swap24_copy = b.swap24_copy;
    t.swap16_copy = b.swap16_copy;
    t.set_u16 = b.set_u16;
    return t;
}

void install_kernel_set()
{
    primitive_slots = primitive_slots_for(choose_kernel_set());
}

}  // namespace img
