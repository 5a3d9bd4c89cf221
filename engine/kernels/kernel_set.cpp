/*
 * Builds the kernel sets, each as a function-local static made on its first call and then returned
 * by reference. The scalar set fills every record with scalar operations. The SSE2 sets start from
 * the SSE2 records; where AVX2 is allowed, the transform, search and half-pel records are
 * replaced.
 */
#include "engine/kernels/kernel_set.h"

#include <cstdlib>
#include <cstring>

#include "engine/kernels/family_tables.h"

namespace tam {

const kernel_set& kernel_set_scalar()
{
    static const kernel_set set{"scalar",     analysis_scalar, line_measure_scalar, fetch_scalar,
                                 dct_type_scalar, fdct_scalar, vlc_shared,         recon_scalar,
                                 search_scalar, halfpel_scalar, chroma_scalar, coarse_scalar};
    return set;
}

namespace {

kernel_set simd_set(const char* name, bool avx2)
{
    kernel_set set{name,      analysis_sse2, line_measure_sse2, fetch_sse2, dct_type_sse2,
                   fdct_sse2,   vlc_shared,    recon_sse2,        search_sse2, halfpel_sse2,
                   chroma_sse2,  coarse_sse2};
    // Only these three records change; every other record stays the SSE2 one.
    if (avx2) {
        set.fdct = fdct_avx2_over(fdct_sse2);
        set.search = search_avx2();
        set.halfpel = halfpel_avx2();
    }
    return set;
}

}  // namespace

bool kernels_have_avx2()
{
    static const bool avx2 = [] {
        const char* refused = std::getenv("TAM_NO_AVX2");
        // Any value other than unset, empty or "0" refuses AVX2, and the static makes this one
        // check last for the whole process.
        const bool allowed = !refused || !*refused || std::strcmp(refused, "0") == 0;
        return allowed && __builtin_cpu_supports("avx2");
    }();
    return avx2;
}

const kernel_set& kernel_set_sse2()
{
    static const kernel_set set = simd_set("sse2", kernels_have_avx2());
    return set;
}

const kernel_set& kernel_set_sse2_plain()
{
    // Passes false whatever kernels_have_avx2 says, so tests can compare the plain form with the
    // scalar set.
    static const kernel_set set = simd_set("sse2_plain", false);
    return set;
}

}  // namespace tam
