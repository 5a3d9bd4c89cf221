#include "engine/kernels/kernel_set.h"

#include "engine/kernels/family_tables.h"

namespace tam {

const kernel_set& kernel_set_scalar()
{
    static const kernel_set set{"scalar",     analysis_scalar, line_measure_scalar, fetch_scalar,
                                 dct_type_scalar, fdct_scalar, vlc_shared,         recon_scalar,
                                 search_scalar, halfpel_scalar, chroma_scalar, coarse_scalar};
    return set;
}

const kernel_set& kernel_set_sse2()
{
    static const kernel_set set{"sse2",      analysis_sse2, line_measure_sse2, fetch_sse2, dct_type_sse2,
                                 fdct_sse2,   vlc_shared,    recon_sse2,        search_sse2, halfpel_sse2,
                                 chroma_sse2,  coarse_sse2};
    return set;
}

}  // namespace tam
