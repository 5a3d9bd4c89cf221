// The SSE2 kernel set's named row kernels, row drivers and row driver table.
#include "imaging/rowfilters/sse2/kernels.h"
#include "imaging/rowfilters/rowfilters.h"

namespace img {

namespace rowfilters::sse2 {
using impl = sse2_kernels;
#include "imaging/rowfilters/set_definitions.inc"
#include "imaging/rowfilters/colsum_definitions.inc"
}  // namespace rowfilters::sse2

constexpr colsum_table colsum_table_sse2 = rowfilters::sse2::colsums();
constexpr row_driver_table row_driver_table_sse2 = rowfilters::sse2::table();

}  // namespace img
