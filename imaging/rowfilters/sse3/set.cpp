// The SSE3 kernel set's named row kernels, row drivers and row driver table.
#include "imaging/rowfilters/sse3/kernels.h"
#include "imaging/rowfilters/rowfilters.h"

namespace img {

namespace rowfilters::sse3 {
using impl = sse3_kernels;
#include "imaging/rowfilters/set_definitions.inc"
#include "imaging/rowfilters/colsum_definitions.inc"
}  // namespace rowfilters::sse3

// The four-channel nearest drivers are the same routines in the SSE2 and SSE3 tables.
constexpr colsum_table colsum_table_sse3 = rowfilters::sse3::colsums();
constexpr row_driver_table row_driver_table_sse3 = [] {
    row_driver_table t = rowfilters::sse3::table();
    t.nearest[6] = &rowfilters::sse2::resize_nearest_c4_u8;
    t.nearest[7] = &rowfilters::sse2::resize_nearest_c4_u16;
    t.nearest[8] = &rowfilters::sse2::resize_nearest_c4_f32;
    return t;
}();

}  // namespace img
