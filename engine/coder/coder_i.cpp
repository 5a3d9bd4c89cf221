// The I-picture loops: every macroblock intra, one at a time, none skipped; the picture is
// reconstructed when later pictures predict from it.
#include "engine/coder/loop_frame.h"

namespace tam {
namespace {

template <class Set, bool mpeg1>
uint32_t code_i_picture(mb_job* job)
{
    const kernel_set& k = Set::kernels();
    loop_frame f(*job, mpeg1 ? 0 : job->intra_dc_precision);
    mb_buffer* const mb = &job->mb_buffers[0];
    for (int i = job->first_mb; i < job->end_mb; ++i) {
        const mb_info& info = job->mb_infos[i];
        const mb_stat& stat = job->mb_stats[i];
        fetch_macroblock<mpeg1>(k, *job, info, stat.luma_sum, mb);
        code_intra_mb<mpeg1>(f, k, i, info, stat, mb, i_picture_intra, job->reconstruct != 0);
    }
    return f.finish();
}

}  // namespace

namespace scalar_set {
uint32_t mb_coder_i(mb_job* job)
{
    return code_i_picture<scalar_policy, false>(job);
}
uint32_t mb_coder_i_mpeg1(mb_job* job)
{
    return code_i_picture<scalar_policy, true>(job);
}
}  // namespace scalar_set

namespace sse2_set {
uint32_t mb_coder_i(mb_job* job)
{
    return code_i_picture<sse2_policy, false>(job);
}
uint32_t mb_coder_i_mpeg1(mb_job* job)
{
    return code_i_picture<sse2_policy, true>(job);
}
}  // namespace sse2_set

}  // namespace tam
