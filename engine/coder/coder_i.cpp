// The I-picture loops: every macroblock intra, one at a time, none skipped; the picture is
// reconstructed when later pictures predict from it.
#include "engine/coder/loop_frame.h"

namespace tam {
namespace {

template <class Set, bool mpeg1>
uint32_t code_i_picture(mb_job* job)
{
    const kernel_set& k = Set::kernels();
    const int precision = mpeg1 ? 0 : job->intra_dc_precision;
    const bool frame_dct_only = mpeg1 || job->frame_pred_frame_dct;
    const vlc_intra_fn put_blocks = mpeg1                ? k.vlc.vlc_intra_mpeg1
                                    : job->alternate_scan ? k.vlc.vlc_intra_alternate
                                                          : k.vlc.vlc_intra_zigzag;
    loop_frame f(*job, precision);
    mb_buffer* const mb = &job->mb_buffers[0];
    coef_blocks* const coefs = &job->coefs;

    for (int i = job->first_mb; i < job->end_mb; ++i) {
        const mb_info& info = job->mb_infos[i];
        const mb_stat& stat = job->mb_stats[i];
        fetch_macroblock<mpeg1>(k, *job, info, stat.luma_sum, mb);
        int code = f.quantiser_code(stat.multiplier);
        // The DCT type is chosen once, before any re-coding.
        const bool field_dct = !frame_dct_only && k.dct_type.dct_type_intra(mb) > 0;
        const uint32_t dct_bit = field_dct ? 1 : 0;
        const int dct_bits = frame_dct_only ? 0 : 1;
        const bool slice_start = info.col == 0;

        const recode_point saved = f.save();
        for (;;) {
            (field_dct ? k.fdct.fdct_quant_mb_field : k.fdct.fdct_quant_mb)(coefs, mb, &job->intra_matrices[code],
                                                                           job->intra_offsets);
            uint32_t counted_from;
            if (slice_start) {
                // The slice header, increment 1, macroblock_type intra and dct_type form one
                // unit that the bit limit does not count.
                f.start_slice(info.row, code);
                f.put(0b11u << dct_bits | dct_bit, 2 + dct_bits);
                counted_from = f.position;
            } else {
                counted_from = f.position;
                if (code == f.prev_code) {
                    f.put(0b11u << dct_bits | dct_bit, 2 + dct_bits);
                } else {
                    // increment 1, macroblock_type 01 (intra with quantiser), dct_type, code.
                    f.put(((0b101u << dct_bits | dct_bit) << 5) | uint32_t(code), 3 + dct_bits + 5);
                    f.prev_code = code;
                }
            }
            uint32_t dc_codes[6];
            f.intra_dc_codes(*coefs, dc_codes);
            f.position = put_blocks(f.buffer, f.position, dc_codes, coefs);
            // A macroblock still too large at the largest code is kept as it is: the code
            // cannot go higher, and the buffer has room for any macroblock.
            if (int64_t(f.position - counted_from) <= job->intra_bit_limit || code >= 31)
                break;
            f.restore(saved);
            ++code;
        }
        if (slice_start)
            f.after_slice(info.row);
        f.qscale_sum += job->code_to_qscale[code];
        f.last_mb = i;

        if (job->reconstruct) {
            // The DC levels become reconstructed DC coefficients: times 8, 4 or 2.
            for (int b = 0; b < 6; ++b)
                coefs->block[b][0] = int16_t(coefs->block[b][0] << (3 - precision));
            const recon_intra_mb_fn recon = mpeg1       ? k.recon.recon_intra_mb_mpeg1
                                            : field_dct ? k.recon.recon_intra_mb_field
                                                        : k.recon.recon_intra_mb;
            recon(coefs, job->intra_dequant[code].w, job->recon_luma + info.luma_offset, plane_pitch,
                  job->recon_chroma + info.cb_offset, job->recon_chroma + info.cr_offset, plane_pitch);
        }
    }
    f.intra_count = job->end_mb - job->first_mb;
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
