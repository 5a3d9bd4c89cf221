// The default kernel set's named row kernels, row drivers and row driver table.
#include "imaging/rowfilters/default/kernels.h"
#include "imaging/rowfilters/rowfilters.h"

namespace img {

namespace rowfilters::default_set {
using impl = default_kernels;
#include "imaging/rowfilters/set_definitions.inc"
#include "imaging/rowfilters/colsum_definitions.inc"
}  // namespace rowfilters::default_set

constexpr colsum_table colsum_table_default = rowfilters::default_set::colsums();
constexpr row_driver_table row_driver_table_default = rowfilters::default_set::table();

}  // namespace img
