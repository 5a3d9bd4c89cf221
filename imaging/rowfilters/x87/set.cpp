// The x87 kernel set's named row kernels, row drivers, row driver table and its copy of
// 4-byte units.
#include <cstring>

#include "imaging/rowfilters/x87/kernels.h"
#include "imaging/rowfilters/rowfilters.h"

namespace img {

namespace rowfilters::x87 {

// Forward with plain 4-byte integer moves: single bytes until the destination is 4-byte
// aligned, then blocks of 32 bytes as eight 4-byte moves, then the bytes that remain.
prim_status copy_u32(const void* src, void* dst, int32_t count)
{
    if (!src || !dst)
        return PRIM_ERR_NULL_PTR;
    if (count <= 0)
        return PRIM_ERR_SIZE;
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    size_t n = 4 * static_cast<size_t>(count);
    for (; n > 0 && reinterpret_cast<uintptr_t>(d) % 4 != 0; --n)
        *d++ = *s++;
    for (; n >= 32; n -= 32, s += 32, d += 32) {
        for (int k = 0; k < 32; k += 4) {
            uint32_t v;
            std::memcpy(&v, s + k, 4);
            std::memcpy(d + k, &v, 4);
        }
    }
    for (; n > 0; --n)
        *d++ = *s++;
    return PRIM_OK;
}

using impl = x87_kernels;
#include "imaging/rowfilters/set_definitions.inc"

}  // namespace rowfilters::x87

// Entries 0-8 are the default set's nearest drivers; the set has none of its own.
constexpr row_driver_table row_driver_table_x87 = [] {
    namespace d = rowfilters::default_set;
    row_driver_table t = rowfilters::x87::table();
    const nearest_driver nearest[9] = {&d::resize_nearest_c3_u8, &d::resize_nearest_c3_u16, &d::resize_nearest_c3_f32,
                                       &d::resize_nearest_c1_u8, &d::resize_nearest_c1_u16, &d::resize_nearest_c1_f32,
                                       &d::resize_nearest_c4_u8, &d::resize_nearest_c4_u16, &d::resize_nearest_c4_f32};
    for (int i = 0; i < 9; ++i)
        t.nearest[i] = nearest[i];
    return t;
}();

}  // namespace img
