// The family records of each kernel set, filled by the implementation files and gathered
// into the two sets by kernel_set.cpp. Internal to engine/kernels.
#pragma once
#include "engine/kernels/kernel_set.h"

namespace tam {

extern const analysis_ops analysis_scalar;
extern const analysis_ops analysis_sse2;
extern const line_measure_ops line_measure_scalar;
extern const line_measure_ops line_measure_sse2;
extern const fetch_ops fetch_scalar;
extern const fetch_ops fetch_sse2;
extern const dct_type_ops dct_type_scalar;
extern const dct_type_ops dct_type_sse2;
extern const fdct_ops fdct_scalar;
extern const fdct_ops fdct_sse2;
extern const vlc_ops vlc_shared;
extern const recon_ops recon_scalar;
extern const recon_ops recon_sse2;
extern const search_ops search_scalar;
extern const search_ops search_sse2;
extern const halfpel_ops halfpel_scalar;
extern const halfpel_ops halfpel_sse2;
extern const chroma_ops chroma_scalar;
extern const chroma_ops chroma_sse2;
extern const coarse_ops coarse_scalar;
extern const coarse_ops coarse_sse2;

// The SSE2 set's members that take two rows or two blocks at a time on processors with AVX2;
// call only where the processor has it.
search_ops search_avx2();
halfpel_ops halfpel_avx2();
fdct_ops fdct_avx2_over(const fdct_ops& base);  // base with its macroblock operations replaced

}  // namespace tam
