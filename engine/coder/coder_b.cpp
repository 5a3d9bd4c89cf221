// The B-picture loops: batches of macroblocks of one row are fetched and searched against
// both references, then each is decided intra, forward, backward or interpolated, with one
// prediction mode (frame or field) for both directions, before they are coded one by one.
// Nothing of a B picture is reconstructed.
#include "engine/coder/inter_mb.h"

#include <cstring>

namespace tam {
namespace {

// Both frame costs must exceed this before the fields are searched.
constexpr uint32_t b_field_search_threshold = 384;
// Field prediction must beat frame prediction by more than this in the deciding direction.
constexpr uint32_t b_field_margin = 16;
// A chosen prediction further than this into its place is moved to the place's start.
constexpr ptrdiff_t b_pred_compaction = 576;

// One reference direction of the picture, in the order searched.
struct direction {
    int index;  // 0 forward, 1 backward: the predictors and f_codes it uses
    int flag;   // mb_forward or mb_backward
    const uint8_t* luma;
    const uint8_t* chroma;
    const mb_candidates* candidates;
    mb_search* records[3];  // by kind, one per slot
};

template <class Set, bool mpeg1>
uint32_t code_b_picture(mb_job* job)
{
    const kernel_set& k = Set::kernels();
    const bool frame_only = mpeg1 || job->frame_pred_frame_dct;
    loop_frame f(*job, mpeg1 ? 0 : job->intra_dc_precision);

    // The reference nearer in display time is searched first and wins equal costs; of two
    // equally near ones the backward reference.
    const bool forward_first = job->cur_number - job->fwd_number < job->bwd_number - job->cur_number;
    direction dirs[2];
    for (int j = 0; j < 2; ++j) {
        const bool forward = (j == 0) == forward_first;
        direction& d = dirs[j];
        d.index = forward ? 0 : 1;
        d.flag = forward ? mb_forward : mb_backward;
        d.luma = forward ? job->fwd_luma : job->bwd_luma;
        d.chroma = forward ? job->fwd_chroma : job->bwd_chroma;
        d.candidates = forward ? job->fwd_candidates : job->bwd_candidates;
        for (int kind = 0; kind < 3; ++kind)
            d.records[kind] = job->search_records[j][kind];
    }

    int intra_cost[max_batch];
    bool field[max_batch];
    int chosen[max_batch];  // bit j: direction j predicts; 0 intra
    uint8_t* pred[max_batch];
    uint8_t* const scratch_chroma = reinterpret_cast<uint8_t*>(job->coefs.block);

    for (int i = job->first_mb; i < job->end_mb;) {
        const int n = batch_size(row_left(*job, i), Set::b_batch);

        fetch_batch<mpeg1>(k, *job, i, n, intra_cost);

        // Full-pel search of both directions. Interlaced pictures search the fields when
        // both frame vectors are poor; the direction with the cheaper prediction decides the
        // mode, and only the chosen kind is searched further.
        for (int s = 0; s < n; ++s) {
            const mb_buffer* mb = &job->mb_buffers[s];
            const mb_mv_range& range = job->mv_ranges[i + s];
            const int luma_offset = job->mb_infos[i + s].luma_offset;
            for (direction& d : dirs) {
                search_setup(k, d.records[frame_record][s], frame_record, d.candidates[i + s], range,
                             d.luma + luma_offset, mb);
                search_full_pel(k, d.records[frame_record][s], frame_record, mb, frame_only ? 4 : 1);
            }
            field[s] = false;
            if (frame_only)
                continue;
            if (dirs[0].records[frame_record][s].best_cost > b_field_search_threshold &&
                dirs[1].records[frame_record][s].best_cost > b_field_search_threshold) {
                uint32_t frame_cost[2], field_cost[2];
                for (int j = 0; j < 2; ++j) {
                    direction& d = dirs[j];
                    for (int kind = first_field_record; kind <= second_field_record; ++kind) {
                        search_setup(k, d.records[kind][s], kind, d.candidates[i + s], range, d.luma + luma_offset,
                                     mb);
                        search_full_pel(k, d.records[kind][s], kind, mb, 1);
                    }
                    adopt_field_vector(d.records[frame_record][s], d.records[first_field_record][s],
                                       d.records[second_field_record][s]);
                    frame_cost[j] = d.records[frame_record][s].best_cost;
                    field_cost[j] =
                        d.records[first_field_record][s].best_cost + d.records[second_field_record][s].best_cost;
                }
                const int decider =
                    std::min(frame_cost[0], field_cost[0]) <= std::min(frame_cost[1], field_cost[1]) ? 0 : 1;
                field[s] = frame_cost[decider] > field_cost[decider] + b_field_margin;
            }
            for (direction& d : dirs) {
                if (field[s]) {
                    search_rounds(k.search.search_cross1_field, d.records[first_field_record][s], mb->luma[0], 2);
                    search_rounds(k.search.search_cross1_field, d.records[second_field_record][s], mb->luma[1], 2);
                } else {
                    search_rounds(k.search.search_cross1, d.records[frame_record][s], mb->luma[0], 2);
                }
            }
        }

        // Half-pel refinement of both directions, the interpolated candidate when both pass,
        // and the choice: the first direction, the second when strictly cheaper, interpolation
        // when strictly cheaper still; intra when neither passes.
        uint8_t* area = job->pred_area;
        for (int s = 0; s < n; ++s) {
            const mb_buffer* mb = &job->mb_buffers[s];
            const int luma_offset = job->mb_infos[i + s].luma_offset;
            uint32_t cost[2];
            bool passes[2];
            const uint8_t* p[2];
            for (int j = 0; j < 2; ++j) {
                direction& d = dirs[j];
                // The second direction works behind the first one's luma prediction.
                uint8_t* place = j == 0 ? area : pred_in_area(*job, p[0]) + sizeof mb_buffer::luma;
                if (!field[s]) {
                    mb_search& r = d.records[frame_record][s];
                    cost[j] = halfpel_refine(k, r, mb, d.luma + luma_offset, place);
                    passes[j] = frame_prediction_passes(cost[j], intra_cost[s]);
                    p[j] = r.hp_pred;
                } else {
                    mb_search& a = d.records[first_field_record][s];
                    mb_search& b = d.records[second_field_record][s];
                    cost[j] = field_refine(k, a, b, mb, place);
                    passes[j] = field_prediction_passes(a.hp_cost, b.hp_cost, intra_cost[s]);
                    p[j] = a.hp_pred;
                }
            }
            if (job->first_reference_only) {
                passes[0] = true;
                passes[1] = false;
            }
            chosen[s] = 0;
            const uint8_t* choice = nullptr;
            uint32_t best = 0;
            if (passes[0]) {
                chosen[s] = 1;
                choice = p[0];
                best = cost[0];
            }
            if (passes[1] && (!passes[0] || cost[1] < best)) {
                chosen[s] = 2;
                choice = p[1];
                best = cost[1];
            }
            if (passes[0] && passes[1]) {
                // The average goes where it overlaps neither prediction.
                uint8_t* average = p[0] >= area + sizeof mb_buffer::luma ? area
                                   : p[1] < p[0] + 2 * sizeof mb_buffer::luma
                                       ? pred_in_area(*job, p[1]) + sizeof mb_buffer::luma
                                       : pred_in_area(*job, p[0]) + sizeof mb_buffer::luma;
                if (k.halfpel.bipred_mb(p[0], p[1], mb->luma[0], average) < best) {
                    chosen[s] = 3;
                    choice = average;
                }
            }
            pred[s] = nullptr;
            if (chosen[s]) {
                pred[s] = pred_in_area(*job, choice);
                // Keeps the batch's predictions close together.
                if (pred[s] - area > b_pred_compaction) {
                    std::memcpy(area, pred[s], sizeof mb_buffer::luma);
                    pred[s] = area;
                }
                area = pred[s] + sizeof(mb_buffer);
            }
        }

        // Chroma: an interpolated macroblock averages the second direction's prediction,
        // made in a scratch block, into the first one's.
        for (int s = 0; s < n; ++s) {
            if (!chosen[s])
                continue;
            const mb_info& info = job->mb_infos[i + s];
            uint8_t* chroma = pred[s] + sizeof mb_buffer::luma;
            for (int j = 0; j < 2; ++j) {
                if (!(chosen[s] & (1 << j)))
                    continue;
                const direction& d = dirs[j];
                uint8_t* dst = chosen[s] == 3 && j == 1 ? scratch_chroma : chroma;
                predict_chroma(k.chroma, dst, d.chroma, info, field[s], d.records[frame_record][s],
                               d.records[first_field_record][s], d.records[second_field_record][s]);
            }
            if (chosen[s] == 3)
                k.halfpel.bipred_chroma(chroma, scratch_chroma, chroma);
        }

        for (int s = 0; s < n; ++s, ++i) {
            const mb_info& info = job->mb_infos[i];
            const mb_stat& stat = job->mb_stats[i];
            mb_buffer* mb = &job->mb_buffers[s];
            if (!chosen[s]) {
                f.pmv[0].reset();
                f.pmv[1].reset();
                f.prev_b_type = 0;
                code_intra_mb<mpeg1>(f, k, i, info, stat, mb, inter_picture_intra(), false);
                continue;
            }
            predicted_mb p = {0, field[s], {}, reinterpret_cast<const mb_buffer*>(pred[s])};
            for (int j = 0; j < 2; ++j) {
                if (!(chosen[s] & (1 << j)))
                    continue;
                const direction& d = dirs[j];
                p.directions |= d.flag;
                for (int kind = 0; kind < 3; ++kind)
                    p.records[d.index][kind] = &d.records[kind][s];
            }
            code_predicted_mb<mpeg1, true>(f, k, i, info, stat, mb, p);
        }
    }
    return f.finish();
}

}  // namespace

namespace scalar_set {
uint32_t mb_coder_b(mb_job* job)
{
    return code_b_picture<scalar_policy, false>(job);
}
uint32_t mb_coder_b_mpeg1(mb_job* job)
{
    return code_b_picture<scalar_policy, true>(job);
}
}  // namespace scalar_set

namespace sse2_set {
uint32_t mb_coder_b(mb_job* job)
{
    return code_b_picture<sse2_policy, false>(job);
}
uint32_t mb_coder_b_mpeg1(mb_job* job)
{
    return code_b_picture<sse2_policy, true>(job);
}
}  // namespace sse2_set

}  // namespace tam
