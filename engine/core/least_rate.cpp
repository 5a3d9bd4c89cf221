// The least video rate a record's pass can keep: the bytes of the smallest pictures the engine
// codes, counted with the headers and codes its writers and coding loops use, against the
// buffer of the pass's rate control.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "engine/coder/bit_buffer.h"
#include "engine/coder/mb_syntax.h"
#include "engine/core/headers.h"
#include "engine/core/params.h"
#include "engine/core/setup.h"
#include "engine/kernels/vlc_tables.h"
#include "engine/ratecontrol/rc_service.h"

namespace tam {
namespace {

int code_length(uint32_t code)
{
    return int(code & 31);
}

// Bits of a slice that holds `macroblock_bits` after its header, as the loops write it: the
// header at a word boundary (start code, quantiser_scale_code and extra_bit_slice), the next
// structure again at one.
int64_t slice_bits(int64_t macroblock_bits)
{
    constexpr int64_t header_bits = 32 + 5 + 1;
    return (header_bits + macroblock_bits + 31) / 32 * 32;
}

// The smallest pictures of a checked record. The last resort codes an I picture's blocks as
// their DC levels alone, each taking its size code and the end of the block, least when every
// level equals its prediction (a flat picture at the middle level); and it codes a P or B
// picture as a copy of a reference: each slice's first and last macroblock at the zero vector
// without coefficients, the ones between skipped.
}  // namespace

rc_least_pictures smallest_pictures(const tam_params& p)
{
    const bool mpeg1 = p.ve_mpeg1 != 0;
    const int64_t cols = (p.ve_w + 15) / 16;
    const int64_t rows = mpeg1 ? (p.ve_h + 15) / 16 : 2 * ((p.ve_h + 31) / 32);
    // Frame pictures of interlaced video carry dct_type and frame_motion_type; pictures coded
    // as progressive frames (those of inverse 3:2 pulldown may be) leave them out.
    const bool frame_only = mpeg1 || p.ve_pps_default.progressive != 0 || p.ve_i32_pulldown != 0;
    const int dct_type_bits = frame_only ? 0 : 1;
    const int motion_type_bits = frame_only ? 0 : 2;

    // An intra macroblock: increment 1, macroblock_type, dct_type, and six blocks of a zero
    // DC difference and the end of block (MPEG-2 streams code intra blocks with the second
    // table, intra_vlc_format 1).
    const int eob = code_length(mpeg1 ? eob_table_zero : eob_table_one);
    const int intra_bits = code_length(mbai_vlc[0]) + code_length(mb_type_i) + dct_type_bits +
                           4 * (code_length(dc_vlc_luma[dc_vlc_offset]) + eob) +
                           2 * (code_length(dc_vlc_chroma[dc_vlc_offset]) + eob);
    // A copied macroblock: macroblock_type of prediction without coefficients (the shorter of a
    // B picture's two directions), frame_motion_type and the zero vector's two motion codes.
    const int copy_type = std::min({code_length(mb_type_vlc_p[mb_forward]), code_length(mb_type_vlc_b[mb_forward]),
                                    code_length(mb_type_vlc_b[mb_backward])});
    const int copy_bits = copy_type + motion_type_bits + 2 * code_length(motion_code_vlc[0]);
    uint32_t scratch[512];
    const int64_t last_increment = cols > 1 ? put_address_increment(scratch, 0, int(cols - 1)) : 0;
    const int64_t i_slices = rows * slice_bits(cols * intra_bits);
    const int64_t copy_slices =
        rows * slice_bits(code_length(mbai_vlc[0]) + copy_bits + (cols > 1 ? last_increment + copy_bits : 0));

    // Headers, from the writers themselves: the sequence header with the pass's matrices, the
    // GOP header, and the picture headers of an I and a P picture.
    int16_t intra_weights[64], non_intra_weights[64];
    for (int k = 0; k < 64; ++k) {
        intra_weights[k] = p.ve_intra_matrix[k];
        non_intra_weights[k] = p.ve_non_intra_matrix[k];
    }
    const int64_t sequence = put_sequence_header(p, scratch, 0, intra_weights, non_intra_weights);
    const int64_t gop = put_gop_header(p, scratch, 0, 0, 0, 0, 0, 0, p.ve_drop_frame);
    picture_header_values v{};
    v.f_code[0] = v.f_code[1] = v.f_code[2] = v.f_code[3] = 1;
    v.frame_pred_frame_dct = frame_only ? 1 : 0;
    v.progressive_frame = frame_only ? 1 : 0;
    v.coding_type = PICTURE_TYPE_I;
    const int64_t i_header = put_picture_header(p, scratch, 0, v);
    v.coding_type = PICTURE_TYPE_P;
    const int64_t copy_header = put_picture_header(p, scratch, 0, v);

    // An I-picture period of n pictures in GOPs of k, a sequence header every s GOPs.
    const int64_t n = std::max<int64_t>((int64_t{p.ve_gop_p_count} + 1) * (int64_t{p.ve_gop_b_count} + 1), 1);
    const int64_t k = std::max<int64_t>(p.ve_gop_length, n);
    const int64_t s = std::max<int32_t>(p.ve_seq_hdr_gops, 1);
    rc_least_pictures least;
    least.first_bytes = double(sequence + gop + i_header + i_slices) / 8.0;
    least.copy_bytes = double(copy_header + copy_slices) / 8.0;
    least.period_bytes = (double(i_header + i_slices) + double(n - 1) * double(copy_header + copy_slices) +
                          double(n) / double(k) * (double(gop) + double(sequence) / double(s))) /
                         8.0;
    least.period_pictures = int32_t(n);
    return least;
}

}  // namespace tam

double tam_least_video_rate(const tam_params* params)
{
    // The pass's own copy, as the engine corrects it; a record the engine refuses keeps no rate.
    const std::unique_ptr<tam_params> own(new tam_params(*params));
    tam::tam_params_check(own.get(), false);
    char reason[tam_errbuf_room];
    if (tam::tam_params_limits(reason, *own) != 0)
        return 0.0;
    tam::rc_config config{};
    config.mode = own->ve_exec_mode;
    config.frame_rate_code = own->ve_frame_rate_code;
    config.vbv_buffer_size = own->ve_VBV_buffer_size_idx;
    config.least = tam::smallest_pictures(*own);
    return tam::rc_least_rate(config);
}
