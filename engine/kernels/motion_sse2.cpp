// Full-pel SADs and cross steps, half-pel steps and bidirectional averaging, SSE2 set:
// reference rows at any alignment with unaligned loads, sums of absolute differences and
// byte averages 16 samples at a time. Same results as the scalar set.
#include "engine/kernels/family_tables.h"
#include "engine/kernels/motion_sse2_rows.h"

namespace tam {

const search_ops search_sse2 = search_family<sse2_rows>::ops;
const halfpel_ops halfpel_sse2 = halfpel_family<sse2_rows>::ops;

}  // namespace tam
