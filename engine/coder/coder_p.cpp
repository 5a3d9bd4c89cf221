// The P-picture loops: batches of macroblocks of one row are fetched, searched against the
// forward reference and decided (intra, frame or field prediction) before they are coded one
// by one and reconstructed, since later pictures predict from this one.
#include "engine/coder/inter_mb.h"

namespace tam {
namespace {

// Frame costs up to this leave the fields unsearched.
constexpr uint32_t p_field_search_threshold = 192;

template <class Set, bool mpeg1>
uint32_t code_p_picture(mb_job* job)
{
    const kernel_set& k = Set::kernels();
    const bool frame_only = mpeg1 || job->frame_pred_frame_dct;
    loop_frame f(*job, mpeg1 ? 0 : job->intra_dc_precision);
    mb_search* const frames = job->search_records[0][frame_record];
    mb_search* const firsts = job->search_records[0][first_field_record];
    mb_search* const seconds = job->search_records[0][second_field_record];
    int intra_cost[max_batch];
    bool field[max_batch];
    uint8_t* pred[max_batch];

    for (int i = job->first_mb; i < job->end_mb;) {
        const int n = batch_size(row_left(*job, i), Set::p_batch);

        fetch_batch<mpeg1>(k, *job, i, n, intra_cost);

        // Full-pel search. Interlaced pictures search the fields too when the frame vector is
        // poor, and then search further only the kind of prediction they chose.
        for (int s = 0; s < n; ++s) {
            const mb_buffer* mb = &job->mb_buffers[s];
            const mb_candidates& candidate = job->fwd_candidates[i + s];
            const mb_mv_range& range = job->mv_ranges[i + s];
            const uint8_t* origin = job->fwd_luma + job->mb_infos[i + s].luma_offset;
            mb_search& r = frames[s];
            search_setup(k, r, frame_record, candidate, range, origin, mb);
            field[s] = false;
            if (frame_only) {
                search_full_pel(k, r, frame_record, mb, 4);
                continue;
            }
            search_full_pel(k, r, frame_record, mb, 1);
            if (r.best_cost > p_field_search_threshold) {
                search_setup(k, firsts[s], first_field_record, candidate, range, origin, mb);
                search_full_pel(k, firsts[s], first_field_record, mb, 1);
                search_setup(k, seconds[s], second_field_record, candidate, range, origin, mb);
                search_full_pel(k, seconds[s], second_field_record, mb, 1);
                adopt_field_vector(r, firsts[s], seconds[s]);
                // Equal costs keep frame prediction.
                field[s] = r.best_cost > firsts[s].best_cost + seconds[s].best_cost;
            }
            if (field[s]) {
                search_rounds(k.search.search_cross1_field, firsts[s], mb->luma[0], 2);
                search_rounds(k.search.search_cross1_field, seconds[s], mb->luma[1], 2);
            } else {
                search_rounds(k.search.search_cross1, r, mb->luma[0], 2);
            }
        }

        // Half-pel refinement and the choice against intra coding; predictions follow each
        // other through the prediction area.
        uint8_t* area = job->pred_area;
        for (int s = 0; s < n; ++s) {
            const mb_buffer* mb = &job->mb_buffers[s];
            bool inter;
            const uint8_t* p;
            if (!field[s]) {
                const uint8_t* zero = job->fwd_luma + job->mb_infos[i + s].luma_offset;
                inter = frame_prediction_passes(halfpel_refine(k, frames[s], mb, zero, area), intra_cost[s]) ||
                        job->first_reference_only;
                p = frames[s].hp_pred;
            } else {
                field_refine(k, firsts[s], seconds[s], mb, area);
                inter = field_prediction_passes(firsts[s].hp_cost, seconds[s].hp_cost, intra_cost[s]) ||
                        job->first_reference_only;
                p = firsts[s].hp_pred;
            }
            pred[s] = nullptr;
            if (inter) {
                pred[s] = pred_in_area(*job, p);
                area = pred[s] + sizeof(mb_buffer);
            }
        }

        for (int s = 0; s < n; ++s)
            if (pred[s])
                predict_chroma(k.chroma, pred[s] + sizeof mb_buffer::luma, job->fwd_chroma, job->mb_infos[i + s],
                               field[s], frames[s], firsts[s], seconds[s]);

        for (int s = 0; s < n; ++s, ++i) {
            const mb_info& info = job->mb_infos[i];
            const mb_stat& stat = job->mb_stats[i];
            mb_buffer* mb = &job->mb_buffers[s];
            if (!pred[s]) {
                f.pmv[0].reset();
                code_intra_mb<mpeg1>(f, k, i, info, stat, mb, inter_picture_intra(), true);
                continue;
            }
            const predicted_mb p = {mb_forward,
                                    field[s],
                                    {{&frames[s], &firsts[s], &seconds[s]}, {}},
                                    reinterpret_cast<const mb_buffer*>(pred[s])};
            code_predicted_mb<mpeg1, false>(f, k, i, info, stat, mb, p);
        }
    }
    return f.finish();
}

}  // namespace

namespace scalar_set {
uint32_t mb_coder_p(mb_job* job)
{
    return code_p_picture<scalar_policy, false>(job);
}
uint32_t mb_coder_p_mpeg1(mb_job* job)
{
    return code_p_picture<scalar_policy, true>(job);
}
}  // namespace scalar_set

namespace sse2_set {
uint32_t mb_coder_p(mb_job* job)
{
    return code_p_picture<sse2_policy, false>(job);
}
uint32_t mb_coder_p_mpeg1(mb_job* job)
{
    return code_p_picture<sse2_policy, true>(job);
}
}  // namespace sse2_set

}  // namespace tam
