// The macroblock layer of P and B pictures for a predicted macroblock: skip rules, address
// increment, macroblock_type, frame_motion_type, dct_type, quantiser_scale_code, the motion
// vectors against their predictors, coded_block_pattern and the blocks, with re-coding over
// the bit limit; and the reconstruction of P macroblocks. The intra macroblocks of these
// pictures are coded by code_intra_mb. Internal to engine/coder.
#pragma once
#include <cstdint>

#include "engine/coder/loop_frame.h"
#include "engine/coder/motion_refine.h"

namespace tam {

// Macroblocks of the row of macroblock `i` from `i` on, within the job.
inline int row_left(const mb_job& job, int i)
{
    const int row = job.mb_infos[i].row;
    int n = 1;
    while (i + n < job.end_mb && job.mb_infos[i + n].row == row)
        ++n;
    return n;
}

// Fetches the `n` macroblocks of a batch from macroblock `i` into the job's buffers and keeps
// each one's intra cost.
template <bool mpeg1>
void fetch_batch(const kernel_set& k, mb_job& job, int i, int n, int* intra_cost)
{
    for (int s = 0; s < n; ++s)
        intra_cost[s] = fetch_macroblock<mpeg1>(k, job, job.mb_infos[i + s], job.mb_stats[i + s].luma_sum,
                                                &job.mb_buffers[s]);
}

// A writable pointer into the job's prediction area from one a kernel left in a record.
inline uint8_t* pred_in_area(mb_job& job, const uint8_t* p)
{
    return job.pred_area + (p - job.pred_area);
}

// What the coding stage needs of a predicted macroblock.
struct predicted_mb {
    int directions;  // mb_forward, mb_backward or both
    bool field;      // field prediction (both directions)
    // The search records of the forward and the backward direction by kind, with the final
    // vectors; null for a direction the macroblock does not use.
    const mb_search* records[2][3];
    const mb_buffer* prediction;  // luma and chroma, laid out as a macroblock
};

// Writes one direction's vectors (0 forward, 1 backward) against its predictors.
inline void put_vectors(loop_frame& f, int direction, const predicted_mb& p)
{
    const mb_search* const* r = p.records[direction];
    const int f_code_h = f.job.f_code[2 * direction], f_code_v = f.job.f_code[2 * direction + 1];
    mv_predictors& pred = f.pmv[direction];
    if (!p.field) {
        f.position = put_frame_vector(f.buffer, f.position, pred, r[frame_record]->mv_x, r[frame_record]->mv_y,
                                      f_code_h, f_code_v);
        return;
    }
    const mb_search& a = *r[first_field_record];
    const mb_search& b = *r[second_field_record];
    const int select[2] = {a.field_select, b.field_select};
    const int mv_x[2] = {a.mv_x, b.mv_x};
    const int mv_y[2] = {a.mv_y, b.mv_y};
    f.position = put_field_vectors(f.buffer, f.position, pred, select, mv_x, mv_y, f_code_h, f_code_v);
}

// Counts the vectors of one direction in the job's extents.
inline void count_vectors(loop_frame& f, int direction, const predicted_mb& p)
{
    const mb_search* const* r = p.records[direction];
    if (!p.field) {
        f.count_vector(direction, r[frame_record]->mv_x, r[frame_record]->mv_y);
        return;
    }
    f.count_vector(direction, r[first_field_record]->mv_x, r[first_field_record]->mv_y);
    f.count_vector(direction, r[second_field_record]->mv_x, r[second_field_record]->mv_y);
}

// Whether a B macroblock without coefficients is what a decoder makes of a skipped one: frame
// prediction in the previous macroblock's directions with the predictors as vectors. Never in
// the first or last column.
inline bool b_repeats_previous(const loop_frame& f, const predicted_mb& p, const mb_info& info)
{
    if (p.field || info.edge || p.directions != f.prev_b_type)
        return false;
    for (int d = 0; d < 2; ++d) {
        if (!(p.directions & (d == 0 ? mb_forward : mb_backward)))
            continue;
        const mb_search& r = *p.records[d][frame_record];
        if (r.mv_x != f.pmv[d].pmv[0][0] || r.mv_y != f.pmv[d].pmv[0][1])
            return false;
    }
    return true;
}

// Codes predicted macroblock `index` of a P or B picture from its source `mb` and its
// prediction; a P macroblock is then reconstructed, skipped or not.
template <bool mpeg1, bool b_picture>
void code_predicted_mb(loop_frame& f, const kernel_set& k, int index, const mb_info& info, const mb_stat& stat,
                       const mb_buffer* mb, const predicted_mb& p)
{
    mb_job& job = f.job;
    const bool frame_only = mpeg1 || job.frame_pred_frame_dct;
    const bool slice_start = info.col == 0;
    f.reset_dc();
    if (b_picture && slice_start) {
        // A new slice follows: nothing is predicted from the row before.
        f.pmv[0].reset();
        f.pmv[1].reset();
        f.prev_b_type = 0;
    }
    int code = f.quantiser_code(stat.multiplier);
    // The DCT type is chosen once, before any re-coding.
    const bool field_dct = !frame_only && k.dct_type.dct_type_inter(mb, p.prediction) > 0;
    const fdct_quant_residual_mb_fn residual =
        field_dct ? k.fdct.fdct_quant_residual_mb_field : k.fdct.fdct_quant_residual_mb;
    // A P macroblock goes without a vector (no motion compensation, or skipped) only when it
    // is frame predicted with the zero vector away from the picture's side columns.
    bool p_needs_vector = false;
    if constexpr (!b_picture) {
        const mb_search& forward = *p.records[0][frame_record];
        p_needs_vector = p.field || forward.mv_x != 0 || forward.mv_y != 0 || info.edge;
    }

    const recode_point saved = f.save();
    int cbp = 0, flags = 0;
    bool skipped = false;
    for (;;) {
        cbp = residual(&job.coefs, mb, p.prediction, &job.inter_matrices[code], job.inter_offsets);
        flags = cbp != 0 ? mb_pattern : 0;
        if constexpr (b_picture) {
            flags |= p.directions;
            skipped = cbp == 0 && b_repeats_previous(f, p, info);
        } else {
            if (p_needs_vector)
                flags |= mb_forward;
            skipped = flags == 0;
        }
        if (skipped) {
            f.skip(code, !b_picture);
            break;
        }

        uint32_t counted_from;
        if (slice_start) {
            // The slice header is not counted against the limit; the increment 1 is.
            f.start_slice(info.row, code, index);
            counted_from = f.position;
            f.put(1, 1);
        } else {
            if (cbp != 0 && code != f.prev_code)
                flags |= mb_quant;
            counted_from = f.position;
            f.put_increment(index);
        }
        f.put_code((b_picture ? mb_type_vlc_b : mb_type_vlc_p)[flags]);
        if (!frame_only) {
            if (flags & (mb_forward | mb_backward))
                f.put(p.field ? 1 : 2, 2);  // frame_motion_type: field or frame
            if (flags & mb_pattern)
                f.put(field_dct ? 1 : 0, 1);
        }
        if (flags & mb_quant) {
            f.put(uint32_t(code), 5);
            f.prev_code = code;
        }
        if (flags & mb_forward)
            put_vectors(f, 0, p);
        else if (!b_picture)
            f.pmv[0].reset();  // no motion compensation
        if (flags & mb_backward)
            put_vectors(f, 1, p);
        if (flags & mb_pattern) {
            f.put_code(cbp_vlc[cbp]);
            if constexpr (b_picture) {
                const vlc_inter_b_fn blocks = mpeg1                ? k.vlc.vlc_inter_b_mpeg1
                                              : job.alternate_scan ? k.vlc.vlc_inter_b_alternate
                                                                   : k.vlc.vlc_inter_b_zigzag;
                f.position = blocks(f.buffer, f.position, &job.coefs, cbp);
            } else {
                // The P block coders also leave the reconstruction values in the blocks.
                const vlc_inter_p_fn blocks = mpeg1                ? k.vlc.vlc_inter_p_mpeg1
                                              : job.alternate_scan ? k.vlc.vlc_inter_p_alternate
                                                                   : k.vlc.vlc_inter_p_zigzag;
                f.position = blocks(f.buffer, f.position, &job.coefs, cbp, job.inter_dequant[code].w);
            }
        }
        if (b_picture)
            f.prev_b_type = p.directions;
        // As for intra macroblocks, one still too large at the largest code is kept.
        if (int64_t(f.position - counted_from) <= job.inter_bit_limit || code >= 31)
            break;
        f.restore(saved);
        ++code;
    }

    if (!skipped) {
        if (slice_start)
            f.after_slice(info.row);
        f.qscale_sum += job.code_to_qscale[code];
        if (cbp == 0)
            ++f.uncoded_count;
        if (flags & mb_forward)
            count_vectors(f, 0, p);
        if (flags & mb_backward)
            count_vectors(f, 1, p);
    }
    if constexpr (!b_picture) {
        uint8_t* const luma = job.recon_luma + info.luma_offset;
        uint8_t* const cb = job.recon_chroma + info.cb_offset;
        uint8_t* const cr = job.recon_chroma + info.cr_offset;
        if (cbp != 0)
            (field_dct ? k.recon.recon_inter_mb_field : k.recon.recon_inter_mb)(&job.coefs, cbp, p.prediction, luma,
                                                                               plane_pitch, cb, cr, plane_pitch);
        else
            k.recon.store_pred_mb(p.prediction, luma, plane_pitch, cb, cr, plane_pitch);
    }
}

}  // namespace tam
