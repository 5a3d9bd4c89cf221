// Sequence, GOP and picture headers with their extensions.
#include "engine/core/headers.h"

#include <cmath>

#include "engine/coder/bit_buffer.h"
#include "engine/core/engine.h"
#include "engine/core/params.h"
#include "engine/kernels/vlc_tables.h"

namespace tam {
namespace {

constexpr uint32_t picture_start_code = 0x00000100;
constexpr uint32_t user_data_start_code = 0x000001B2;
constexpr uint32_t sequence_header_code = 0x000001B3;
constexpr uint32_t extension_start_code = 0x000001B5;
constexpr uint32_t group_start_code = 0x000001B8;

constexpr uint32_t sequence_extension_id = 1;
constexpr uint32_t sequence_display_extension_id = 2;
constexpr uint32_t picture_coding_extension_id = 8;

// Main profile at main level, no escape.
constexpr uint32_t profile_and_level = 0x48;

// load_..._quantiser_matrix and, when it is 1, the 64 weights in zigzag order.
uint32_t put_matrix(uint32_t* buffer, uint32_t position, const int16_t* weights, bool load)
{
    // The load flag is always written; when it is set, the 64 weights follow as 8-bit values in
    // zigzag order, read through scan_zigzag from the raster-order array. Only the low 8 bits of
    // each weight are kept.
    position = put_bits(buffer, position, load ? 1 : 0, 1);
    if (load)
        for (int k = 0; k < 64; ++k)
            position = put_bits(buffer, position, uint32_t(weights[scan_zigzag[k]]) & 0xff, 8);
    return position;
}

}  // namespace

// For example, a DVD stream in the OPV, VBR or MPVA modes announces 24500 units, which is 24500 x
// 400 = 9,800,000 bit/s. Every mode not listed announces the CBR average instead.
int32_t sequence_bit_rate(const tam_params& p)
{
    // A constant-quantiser pass keeps no rate: it announces the most its syntax allows, Main
    // level's 15 Mbit/s, or MPEG-1's variable rate.
    if (pass_fixed_quant > 0)
        return p.ve_mpeg1 ? mpeg1_variable_rate : main_level_max_rate;
    switch (p.ve_exec_mode) {
    case VE_EXEC_MODE_OPV:
        return p.ve_DVD ? 24500 : p.ve_OPV_brate_max_idx;
    case VE_EXEC_MODE_VBR:
    case VE_EXEC_MODE_MPVA:
        return p.ve_DVD ? 24500 : p.ve_VBR_brate_max_idx;
    default:
        return p.ve_CBR_brate_avg_idx;
    }
}

uint32_t put_sequence_header(const tam_params& p, uint32_t* buffer, uint32_t position, const int16_t* intra_weights,
                             const int16_t* non_intra_weights)
{
    // The rate and the VBV size are split across two headers. The low 18 bits of the rate and the
    // low 10 bits of the VBV size go here; the bits above them go into the sequence extension. A
    // rate of 24500 fits in 18 bits, so its extension part is 0.
    const uint32_t rate = uint32_t(sequence_bit_rate(p));
    const uint32_t vbv = uint32_t(p.ve_VBV_buffer_size_idx);
    const bool mpeg2 = !p.ve_mpeg1;

    position = put_start_code(buffer, position, sequence_header_code);
    position = put_bits(buffer, position, uint32_t(p.ve_w) & 0xfff, 12);
    position = put_bits(buffer, position, uint32_t(p.ve_h) & 0xfff, 12);
    position = put_bits(buffer, position, uint32_t(p.ve_aspect_ratio) & 15, 4);
    position = put_bits(buffer, position, uint32_t(p.ve_frame_rate_code) & 15, 4);
    position = put_bits(buffer, position, rate & 0x3ffff, 18);
    position = put_bits(buffer, position, 1, 1);  // marker_bit
    position = put_bits(buffer, position, vbv & 0x3ff, 10);
    // This is constrained_parameters_flag. It is always 0 in MPEG-2; only an MPEG-1 stream takes
    // it from ve_mpeg1_cpf.
    position = put_bits(buffer, position, mpeg2 ? 0 : uint32_t(p.ve_mpeg1_cpf) & 1, 1);

    // A matrix is sent only when it differs from the decoder's default. The intra set is compared
    // with standard_intra_matrix, and the non-intra set is compared with a flat 16.
    bool intra_is_default = true;
    bool non_intra_flat = true;
    for (int k = 0; k < 64; ++k) {
        intra_is_default = intra_is_default && intra_weights[k] == standard_intra_matrix[k];
        non_intra_flat = non_intra_flat && non_intra_weights[k] == 16;
    }
    position = put_matrix(buffer, position, intra_weights, !intra_is_default);
    position = put_matrix(buffer, position, non_intra_weights, !non_intra_flat);
    // Each start code has to begin on a word boundary, so every structure ends with align_word.
    position = align_word(buffer, position);
    // An MPEG-1 sequence header ends with its matrices; it has no extensions.
    if (!mpeg2)
        return position;

    position = put_start_code(buffer, position, extension_start_code);
    position = put_bits(buffer, position, sequence_extension_id, 4);
    position = put_bits(buffer, position, profile_and_level, 8);
    position = put_bits(buffer, position, 0, 1);  // progressive_sequence
    position = put_bits(buffer, position, 1, 2);  // chroma_format 4:2:0
    // These are the horizontal and vertical size extensions: bits 12 and 13 of each dimension. A
    // 720 x 576 picture gives 0 for both.
    position = put_bits(buffer, position, uint32_t(p.ve_w >> 12) & 3, 2);
    position = put_bits(buffer, position, uint32_t(p.ve_h >> 12) & 3, 2);
    position = put_bits(buffer, position, (rate >> 18) & 0xfff, 12);
    position = put_bits(buffer, position, 1, 1);  // marker_bit
    position = put_bits(buffer, position, (vbv >> 10) & 0xff, 8);
    position = put_bits(buffer, position, 0, 1);  // low_delay
    // frame_rate_extension_n (2 bits) and frame_rate_extension_d (5 bits) are written together as
    // zero.
    position = put_bits(buffer, position, 0, 7);  // frame_rate_extension_n and _d
    position = align_word(buffer, position);

    // The display extension is MPEG-2 syntax; an MPEG-1 stream never carries one.
    if (p.ve_seq_display_ext) {
        // This is reached only for MPEG-2, because an MPEG-1 stream has already returned above.
        // The three colour bytes are present only when the low bit of ve_colour_description is
        // set.
        position = put_start_code(buffer, position, extension_start_code);
        position = put_bits(buffer, position, sequence_display_extension_id, 4);
        position = put_bits(buffer, position, uint32_t(p.ve_video_format) & 7, 3);
        position = put_bits(buffer, position, uint32_t(p.ve_colour_description) & 1, 1);
        if (p.ve_colour_description & 1) {
            position = put_bits(buffer, position, uint32_t(p.ve_colour_primaries) & 0xff, 8);
            position = put_bits(buffer, position, uint32_t(p.ve_transfer_characteristics) & 0xff, 8);
            position = put_bits(buffer, position, uint32_t(p.ve_matrix_coefficients) & 0xff, 8);
        }
        position = put_bits(buffer, position, uint32_t(p.ve_display_w) & 0x3fff, 14);
        position = put_bits(buffer, position, 1, 1);  // marker_bit
        position = put_bits(buffer, position, uint32_t(p.ve_display_h) & 0x3fff, 14);
        position = align_word(buffer, position);
    }
    return position;
}

uint32_t put_gop_header(const tam_params& p, uint32_t* buffer, uint32_t position, int closed_gop, int hours,
                        int minutes, int seconds, int pictures, int drop_frame)
{
    position = put_start_code(buffer, position, group_start_code);
    // The time code packs into 25 bits: drop_frame (1), hours (5), minutes (6), a marker bit (1),
    // seconds (6) and pictures (6). For example, 1:02:03 at picture 4 without drop frame gives
    // 1<<19 | 2<<13 | 1<<12 | 3<<6 | 4 = 544964.
    const uint32_t time_code = (uint32_t(drop_frame) & 1) << 24 | (uint32_t(hours) & 31) << 19 |
                               (uint32_t(minutes) & 63) << 13 | 1u << 12 | (uint32_t(seconds) & 63) << 6 |
                               (uint32_t(pictures) & 63);
    position = put_bits(buffer, position, time_code, 25);
    // The two bits are closed_gop and broken_link, so a closed GOP writes 2 and an open one writes
    // 0.
    position = put_bits(buffer, position, (uint32_t(closed_gop) & 1) << 1, 2);  // closed_gop, broken_link 0
    position = align_word(buffer, position);
    // Each zero start code is one 32-bit word, so 30 of them make the 120 stuffing bytes.
    if (p.ve_gop_stuffing)
        for (int k = 0; k < 30; ++k)
            position = put_start_code(buffer, position, 0);
    return position;
}

uint32_t put_picture_header(const tam_params& p, uint32_t* buffer, uint32_t position, const picture_header_values& v)
{
    const bool mpeg2 = !p.ve_mpeg1;
    position = put_start_code(buffer, position, picture_start_code);
    // temporal_reference counts from the GOP's first picture and is kept modulo 1024 by the 10-bit
    // mask.
    position = put_bits(buffer, position, uint32_t(v.number - v.gop_number) & 0x3ff, 10);
    position = put_bits(buffer, position, uint32_t(v.coding_type) & 7, 3);
    position = put_bits(buffer, position, v.vbv_delay, 16);
    // full_pel_..._vector 0 and the f_code; an MPEG-2 stream carries its f_codes in the
    // picture coding extension and 7 here.
    if (v.coding_type == PICTURE_TYPE_P || v.coding_type == PICTURE_TYPE_B)
        position = put_bits(buffer, position, mpeg2 ? 7 : uint32_t(v.f_code[0]) & 7, 4);
    // Each of these 4-bit fields is a full_pel bit of 0 followed by a 3-bit f_code. MPEG-2 writes
    // 0111 in each and carries the real f_codes in the extension.
    if (v.coding_type == PICTURE_TYPE_B)
        position = put_bits(buffer, position, mpeg2 ? 7 : uint32_t(v.f_code[2]) & 7, 4);
    position = put_bits(buffer, position, 0, 1);  // extra_bit_picture
    position = align_word(buffer, position);

    if (mpeg2) {
        uint32_t f[4];
        for (int k = 0; k < 4; ++k) {
            const bool used = (k < 2 && v.coding_type != PICTURE_TYPE_I) || (k >= 2 && v.coding_type == PICTURE_TYPE_B);
            f[k] = used ? uint32_t(v.f_code[k]) & 15 : 15;
        }
        position = put_start_code(buffer, position, extension_start_code);
        // This 20-bit field is the 4-bit extension id followed by the four 4-bit f_codes. For
        // example, a P picture with forward codes 2 and 2 writes 8<<16 | 2<<12 | 2<<8 | 15<<4 |
        // 15.
        position = put_bits(buffer, position, picture_coding_extension_id << 16 | f[0] << 12 | f[1] << 8 | f[2] << 4 |
                                                  f[3], 20);
        position = put_bits(buffer, position, uint32_t(v.intra_dc_precision) & 3, 2);
        // Every picture is coded as a frame picture, never as separate fields.
        position = put_bits(buffer, position, 3, 2);  // picture_structure: frame
        // chroma_420_type and progressive_frame both take the picture's progressive_frame value.
        // concealment_motion_vectors and composite_display_flag are always 0, and intra_vlc_format
        // is always 1.
        const uint32_t flags = (uint32_t(v.top_field_first) & 1) << 9 | (uint32_t(v.frame_pred_frame_dct) & 1) << 8 |
                               0u << 7 |  // concealment_motion_vectors
                               (uint32_t(p.ve_q_scale_type) & 1) << 6 | 1u << 5 |  // intra_vlc_format
                               (uint32_t(v.alternate_scan) & 1) << 4 | (uint32_t(v.repeat_first_field) & 1) << 3 |
                               (uint32_t(v.progressive_frame) & 1) << 2 |  // chroma_420_type
                               (uint32_t(v.progressive_frame) & 1) << 1 |
                               0u;  // composite_display_flag
        position = put_bits(buffer, position, flags, 10);
        position = align_word(buffer, position);
    }

    if (p.xe_exec_mode == XE_EXEC_MODE_SVCD && v.coding_type == PICTURE_TYPE_I) {
        position = put_start_code(buffer, position, user_data_start_code);
        position = put_bits(buffer, position, 0x100E, 16);  // tag and length
        for (int k = 0; k < 6; ++k)
            position = put_bits(buffer, position, 0xffff, 16);
        position = align_word(buffer, position);
    }
    return position;
}

}  // namespace tam
