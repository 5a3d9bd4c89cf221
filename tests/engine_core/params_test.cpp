// The parameter record: its defaults, the consistency rules with their exact log lines, and
// the limits of what the engine's stores hold.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/params.h"
#include "engine/tam.h"
#include "platform/debug_output.h"

namespace {

// Fills the record with 0x5A first, so that any field the defaults leave unwritten keeps that
// pattern and fails the checks below.
std::unique_ptr<tam_params> defaults()
{
    auto p = std::make_unique<tam_params>();
    std::memset(p.get(), 0x5A, sizeof *p);  // every byte must be written by the defaults
    tam_params_default(p.get());
    return p;
}

// Runs the consistency check on p in place and returns everything it wrote to the debug output, or
// "" when nothing was corrected.
std::string checked_log(tam_params& p)
{
    plat::debug_capture_start();
    tam::tam_params_check(&p);
    return plat::debug_capture_stop();
}

TEST(Params, DefaultRecord)
{
    const auto p = defaults();
    EXPECT_EQ(p->ve_tc_begin_on, 0);
    EXPECT_EQ(p->ve_tc_begin, 0x01000000u);
    EXPECT_EQ(p->ve_tc_end_on, 0);
    EXPECT_EQ(p->ve_tc_end, 0x01000000u);
    EXPECT_EQ(p->ve_drop_frame, 0);
    EXPECT_EQ(p->ve_gop_tc_counted, 0);
    EXPECT_EQ(p->ve_gop_tc_start, 0x01000000u);
    EXPECT_EQ(p->xe_exec_mode, 0);
    EXPECT_EQ(p->xe_mux_start_time, 0);
    EXPECT_EQ(p->xe_packet_size, 2048);
    EXPECT_EQ(p->xe_packets_per_pack, 1);
    EXPECT_EQ(p->ve_w, 720);
    EXPECT_EQ(p->ve_h, 480);
    EXPECT_EQ(p->ve_src_offset, 0);
    EXPECT_EQ(p->ve_src_pitch, 0);
    EXPECT_EQ(p->ve_offset_line, 1);
    EXPECT_EQ(p->ve_top_first, 1);
    EXPECT_EQ(p->ve_dv_source, 0);
    EXPECT_EQ(p->ve_exec_mode, 1);
    EXPECT_EQ(p->ve_CBR_brate_avg_idx, 15000);
    EXPECT_EQ(p->ve_OPV_brate_min_idx, 5000);
    EXPECT_EQ(p->ve_OPV_brate_max_idx, 22500);
    EXPECT_EQ(p->ve_OPV_factor, 60);
    EXPECT_EQ(p->ve_VBR_brate_avg_idx, 15000);
    EXPECT_EQ(p->ve_VBR_brate_min_idx, 5000);
    EXPECT_EQ(p->ve_VBR_brate_max_idx, 22500);
    EXPECT_EQ(p->ve_VBR_alloc_param, 30);
    EXPECT_EQ(p->ve_gop_p_count, 4);
    EXPECT_EQ(p->ve_gop_b_count, 2);
    EXPECT_EQ(p->ve_gop_length, 15);
    EXPECT_EQ(p->ve_seq_hdr_gops, 1);
    EXPECT_EQ(p->ve_gop_option, 0);
    EXPECT_EQ(p->ve_VBV_buffer_size_idx, 112);
    EXPECT_EQ(p->ve_rc_option, 0);
    EXPECT_EQ(p->ve_seq_end_code, 1);
    EXPECT_EQ(p->ve_aspect_ratio, 2);
    EXPECT_EQ(p->ve_DVD, 1);
    EXPECT_EQ(p->ve_q_scale_type, 1);
    EXPECT_EQ(p->ve_adjust_q_matrix, 1);
    EXPECT_EQ(p->ve_all_closed_gop, 0);
    EXPECT_EQ(p->ve_fix_gop_length, 0);
    EXPECT_EQ(p->ve_fix_vbv_delay, 0);
    EXPECT_EQ(p->ve_frame_rate_code, 4);
    EXPECT_EQ(p->ve_i32_pulldown, 0);
    EXPECT_EQ(p->ve_i32_ratio_a, 80);
    EXPECT_EQ(p->ve_i32_noise, 6);
    EXPECT_EQ(p->ve_mpeg1, 0);
    EXPECT_EQ(p->ve_mpeg1_cpf, 1);
    EXPECT_EQ(p->ve_user_intra_matrix, 0);
    EXPECT_EQ(p->ve_user_non_intra_matrix, 0);
    EXPECT_EQ(p->ve_seq_display_ext, 0);
    EXPECT_EQ(p->ve_video_format, 2);
    EXPECT_EQ(p->ve_colour_description, 0);
    EXPECT_EQ(p->ve_colour_primaries, 6);
    EXPECT_EQ(p->ve_transfer_characteristics, 6);
    EXPECT_EQ(p->ve_matrix_coefficients, 6);
    EXPECT_EQ(p->ve_display_w, 720);
    EXPECT_EQ(p->ve_display_h, 480);
    EXPECT_EQ(p->ve_check_checksum, 0);
    EXPECT_EQ(p->ve_gop_stuffing, 0);
    EXPECT_EQ(p->ae_exec_mode, 2);
    EXPECT_EQ(p->ae_extra_frames, 0);
    EXPECT_EQ(p->ae_mpg_mode, 2);
    EXPECT_EQ(p->ae_mpg_brate, 224);
    EXPECT_EQ(p->ae_mpg_crc, 1);
    EXPECT_EQ(p->xe_vinfo_on, 0);
    EXPECT_EQ(p->xe_video_out, 1);
    EXPECT_EQ(p->xe_i32info_on, 0);
    EXPECT_EQ(p->xe_audio_out, 0);
    // The name pointer points into the record's own name buffer.
    EXPECT_EQ(p->xe_source_name_ptr, p->xe_source_name);
    EXPECT_STREQ(p->xe_source_name, "");
    EXPECT_STREQ(p->xe_vinfo_name, "");
    EXPECT_STREQ(p->xe_i32info_name, "");
    EXPECT_EQ(p->xe_yield, 0);

    // Matrices, raster order: the standard intra matrix and the engine's own non-intra one.
    EXPECT_EQ(p->ve_intra_matrix[0], 8);
    EXPECT_EQ(p->ve_intra_matrix[1], 16);
    EXPECT_EQ(p->ve_intra_matrix[8], 16);
    EXPECT_EQ(p->ve_intra_matrix[63], 83);
    EXPECT_EQ(p->ve_non_intra_matrix[0], 16);
    EXPECT_EQ(p->ve_non_intra_matrix[7], 23);
    EXPECT_EQ(p->ve_non_intra_matrix[30], 26);  // row 3, column 6
    EXPECT_EQ(p->ve_non_intra_matrix[63], 33);

    // The default picture parameter set, byte by byte as stored.
    const uint8_t expected_set[38] = {0,   0,   0,  0,   25, 0,  2, 0, 0,   8,   100, 0,  0, 6,  25, 0, 0, 4, 0,
                                      0,   0,   0,  0,   0,  113, 113, 16, 235, 0, 0, 0, 16, 128, 0, 30, 0, 30, 0};
    // The comparison is on raw bytes, so the layout of picture_param_set counts as well as its
    // field values.
    EXPECT_EQ(std::memcmp(&p->ve_pps_default, expected_set, sizeof expected_set), 0);
    // Every byte past the 38 given ones must be zero.
    for (size_t i = sizeof expected_set; i < sizeof(picture_param_set); ++i)
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&p->ve_pps_default)[i], 0) << i;

    // Further sets, the frame-keyed list and the pulldown list are empty (all zero).
    const auto all_zero = [](const void* data, size_t size) {
        const auto* b = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i)
            if (b[i])
                return false;
        return true;
    };
    EXPECT_TRUE(all_zero(p->ve_pps, sizeof p->ve_pps));
    EXPECT_TRUE(all_zero(p->ve_key_frames, sizeof p->ve_key_frames));
    EXPECT_TRUE(all_zero(p->ve_pulldown_list, sizeof p->ve_pulldown_list));
}

TEST(Params, DefaultRecordNeedsNoCorrection)
{
    auto p = defaults();
    // A copy is taken before the check, so the byte comparison below proves the check changed
    // nothing.
    const auto before = std::make_unique<tam_params>(*p);
    EXPECT_EQ(checked_log(*p), "");
    EXPECT_EQ(std::memcmp(p.get(), before.get(), sizeof *p), 0);
}

// One rule of the check: set changes the default record, log is the exact debug output the check
// must write, and verify, which may be empty, tests the corrected record.
struct check_case {
    const char* name;
    std::function<void(tam_params&)> set;
    const char* log;  // every line the check writes, exactly
    std::function<void(const tam_params&)> verify;
};

// At 720x480, several constrained-parameter limits are broken, each on its own line. These are 45
// x 30 = 1,350 macroblocks, then 1,350 x 29.97 = 40,459.5 macroblocks a second, then 15,000 above
// 1,856,000 / 400 = 4,640, and finally 80 x 16,384 = 1,310,720 bits above 327,680.
const char vcd_720x480_log[] =
    "TAM:xe_exec_mode will be set to XE_EXEC_MODE_MPEG1_SYSTEM.\n"
    " reason: 720x480 / 29.97 Hz Video format is not allowed in VCD.\n"
    "       If you want to create VCD compatible stream.\n"
    "       You should prepare one of following video formats.\n"
    "       - 352x240 / 29.97 Hz\n"
    "       - 352x240 / 23.976 Hz\n"
    "       - 352x288 / 25 Hz\n"
    "TAM:ve_q_scale_type will be set to 0. reason: ve_mpeg1\n"
    "TAM:ve_DVD will be set to 0. reason: ve_mpeg1\n"
    "TAM:ve_adjust_q_matrix be set to 0. reason: ve_mpeg1\n"
    "TAM:ve_mpeg1_cpf will be set to 0. reason: (((ve_w[=720] + 15) / 16) * ((ve_h[=480] + 15) / 16))[=1350] > 396\n"
    "TAM:ve_mpeg1_cpf will be set to 0. reason: (((ve_w[=720] + 15) / 16) * ((ve_h[=480] + 15) / 16) * "
    "frame_rate[=29.969999])[=40459.500000] > 9900\n"
    "TAM:ve_mpeg1_cpf will be set to 0. reason: ve_CBR_brate_avg_idx[=15000] > 1856000/400\n"
    "TAM:ve_mpeg1_cpf will be set to 0. reason: ve_VBV_buffer_size_idx[=80] 1310720 bit > 327680\n";

// For an allowed Video CD format, the audio and video fields are forced to their Video CD values
// and the MPEG-1 corrections follow; no constrained-parameter line appears.
const char vcd_ok_log[] =
    "TAM:ae_exec_mode will be set to AE_EXEC_MODE_MPG. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n"
    "TAM:ae_mpg_mode will be set to AE_MPG_MODE_STEREO. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n"
    "TAM:ae_mpg_crc will be set to 0. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n"
    "TAM:ve_mpeg1 = 1. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n"
    "TAM:ve_CBR_brate_avg_idx will be set to 1150000 / 400. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n"
    "TAM:ve_q_scale_type will be set to 0. reason: ve_mpeg1\n"
    "TAM:ve_DVD will be set to 0. reason: ve_mpeg1\n"
    "TAM:ve_adjust_q_matrix be set to 0. reason: ve_mpeg1\n";

// 2,875 is 1,150,000 / 400. A buffer index of 20 is 20 x 16,384 = 327,680 bits, exactly at the
// limit, so constrained parameters stay on.
const auto is_video_cd = [](const tam_params& p) {
    EXPECT_EQ(p.xe_exec_mode, 4);
    EXPECT_EQ(p.ae_exec_mode, 0);
    EXPECT_EQ(p.ae_mpg_mode, 1);
    EXPECT_EQ(p.ae_mpg_brate, 224);
    EXPECT_EQ(p.ae_mpg_crc, 0);
    EXPECT_EQ(p.ve_mpeg1, 1);
    EXPECT_EQ(p.ve_CBR_brate_avg_idx, 2875);
    // A Video CD stream names the 40 KB buffer and constrained parameters.
    EXPECT_EQ(p.ve_VBV_buffer_size_idx, 20);
    EXPECT_EQ(p.ve_mpeg1_cpf, 1);
};

const check_case check_cases[] = {
    {"VcdAt720x480BecomesMpeg1System",
     [](tam_params& p) { p.xe_exec_mode = 4; },
     vcd_720x480_log,
     [](const tam_params& p) {
         // The mode falls back to 3, which the log names the MPEG-1 system stream, and the video
         // is still MPEG-1.
         EXPECT_EQ(p.xe_exec_mode, 3);
         EXPECT_EQ(p.ve_mpeg1, 1);
         EXPECT_EQ(p.ae_exec_mode, 2);  // none of the Video CD corrections
         EXPECT_EQ(p.ae_mpg_crc, 1);
         EXPECT_EQ(p.ve_CBR_brate_avg_idx, 15000);
         EXPECT_EQ(p.ve_VBV_buffer_size_idx, 80);  // 345,600 x 20 / 86,400
         EXPECT_EQ(p.ve_mpeg1_cpf, 0);
     }},
    {"VcdAt352x240NtscKeepsVbv20AndConstrainedParameters",
     [](tam_params& p) {
         // 352x240 at the default frame rate code 4, which the table test below gives as 29.97 Hz.
         p.xe_exec_mode = 4;
         p.ve_w = 352;
         p.ve_h = 240;
     },
     vcd_ok_log, is_video_cd},
    {"VcdAt352x240FilmKeepsVbv20AndConstrainedParameters",
     [](tam_params& p) {
         p.xe_exec_mode = 4;
         p.ve_w = 352;
         p.ve_h = 240;
         // Code 1 is 23.976 Hz.
         p.ve_frame_rate_code = 1;
     },
     vcd_ok_log, is_video_cd},
    {"VcdAt352x288PalKeepsVbv20AndConstrainedParameters",
     [](tam_params& p) {
         p.xe_exec_mode = 4;
         p.ve_w = 352;
         p.ve_h = 288;
         // Code 3 is 25 Hz.
         p.ve_frame_rate_code = 3;
     },
     vcd_ok_log, is_video_cd},
    {"VcdCorrectionsOnlyWhereTheValueDiffers",
     [](tam_params& p) {
         // Every Video CD field already matches except the audio rate (192 instead of 224) and the
         // constrained-parameter flag, so exactly those two lines are logged.
         p.xe_exec_mode = 4;
         p.ve_w = 352;
         p.ve_h = 288;
         p.ve_frame_rate_code = 3;
         p.ae_exec_mode = 0;
         p.ae_mpg_mode = 1;
         p.ae_mpg_brate = 192;
         p.ae_mpg_crc = 0;
         p.ve_mpeg1 = 1;
         p.ve_mpeg1_cpf = 0;
         p.ve_CBR_brate_avg_idx = 2875;
         p.ve_q_scale_type = 0;
         p.ve_DVD = 0;
         p.ve_adjust_q_matrix = 0;
     },
     "TAM:ae_mpg_brate will be set to 224. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n"
     "TAM:ve_mpeg1_cpf = 1. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n",
     is_video_cd},
    {"SvcdAt352x288BecomesProgramStream",
     [](tam_params& p) {
         // 352x288 at 25 Hz is not an SVCD format, so the mode drops to 1, the program stream; no
         // SVCD corrections follow.
         p.xe_exec_mode = 5;
         p.ve_w = 352;
         p.ve_h = 288;
         p.ve_frame_rate_code = 3;
     },
     "TAM:xe_exec_mode will be set to XE_EXEC_MODE_PS.\n"
     " reason: 352x288 / 25.0 Hz Video format is not allowed in SVCD.\n"
     "       If you want to create SVCD compatible stream.\n"
     "       You should prepare one of following video formats.\n"
     "       - 480x480 / 29.97 Hz\n"
     "       - 480x576 / 25 Hz\n",
     [](const tam_params& p) {
         EXPECT_EQ(p.xe_exec_mode, 1);
         EXPECT_EQ(p.ve_mpeg1, 0);
         EXPECT_EQ(p.ve_DVD, 1);
     }},
    {"SvcdAt480x576",
     [](tam_params& p) {
         // CRC off and MPEG-1 on are both switched back and DVD is turned off. The default rate of
         // 15,000 is cut to 6,227 so that the multiplex fits.
         p.xe_exec_mode = 5;
         p.ve_w = 480;
         p.ve_h = 576;
         p.ve_frame_rate_code = 3;
         p.ae_mpg_crc = 0;
         p.ve_mpeg1 = 1;
     },
     "TAM:ae_exec_mode will be set to AE_EXEC_MODE_MPG. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n"
     "TAM:ae_mpg_crc will be set to 1. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n"
     "TAM:ve_mpeg1 = 0. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n"
     "TAM:ve_DVD will be set to 0. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n"
     "TAM:ve_CBR_brate_avg_idx will be set to 6227. reason: the video, the audio and the packs of an SVCD stream "
     "need more than mux_rate 6972\n",
     [](const tam_params& p) {
         EXPECT_EQ(p.xe_exec_mode, 5);
         EXPECT_EQ(p.ae_exec_mode, 0);
         EXPECT_EQ(p.ae_mpg_crc, 1);
         EXPECT_EQ(p.ve_mpeg1, 0);
         EXPECT_EQ(p.ve_DVD, 0);
         EXPECT_EQ(p.ve_VBV_buffer_size_idx, 112);
         // 6 Mbit/s of video do not fit the multiplex beside 224 kbit/s of sound; 2,490.8 do,
         // with a pack for each of the 1.67 I pictures a second.
         EXPECT_EQ(p.ve_CBR_brate_avg_idx, 6227);
     }},
    {"SvcdGivesEveryIPictureASequenceAndGopHeader",
     [](tam_params& p) {
         // Everything already matches SVCD except the GOP length and the sequence-header spacing,
         // which the rule forces to 15 and 1.
         p.xe_exec_mode = 5;
         p.ve_w = 480;
         p.ve_h = 480;
         p.ae_exec_mode = 0;
         p.ae_mpg_crc = 1;
         p.ve_mpeg1 = 0;
         p.ve_DVD = 0;
         p.ve_CBR_brate_avg_idx = 5000;
         p.ve_gop_length = 45;
         p.ve_seq_hdr_gops = 2;
     },
     "TAM:ve_gop_length will be set to 15. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n"
     "TAM:ve_seq_hdr_gops will be set to 1. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n",
     [](const tam_params& p) {
         EXPECT_EQ(p.ve_gop_length, 15);
         EXPECT_EQ(p.ve_seq_hdr_gops, 1);
         EXPECT_EQ(p.ve_CBR_brate_avg_idx, 5000);  // 2 Mbit/s fit
     }},
    {"Mpeg1TakesOneModeAndLinearQuantiser",
     [](tam_params& p) {
         // MPEG-1 allows only the constant-rate mode, the linear quantiser and no pulldown, so
         // mode 2 becomes 1 and pulldown is dropped. The host's buffer index of 10 becomes 23 for
         // a 352x288 picture.
         p.ve_mpeg1 = 1;
         p.ve_w = 352;
         p.ve_h = 288;
         p.ve_frame_rate_code = 3;
         p.ve_exec_mode = 2;
         p.ve_i32_pulldown = 1;
         p.xe_i32info_on = 1;
         p.ve_CBR_brate_avg_idx = 2875;
         p.ve_VBV_buffer_size_idx = 10;
     },
     "TAM:ve_exec_mode will be set to VE_EXEC_MODE_CBR. reason: ve_mpeg1\n"
     "TAM:ve_q_scale_type will be set to 0. reason: ve_mpeg1\n"
     "TAM:ve_DVD will be set to 0. reason: ve_mpeg1\n"
     "TAM:ve_i32_pulldown will be set to 0. reason: ve_mpeg1\n"
     "TAM:ve_adjust_q_matrix be set to 0. reason: ve_mpeg1\n"
     "TAM:ve_mpeg1_cpf will be set to 0. reason: ve_VBV_buffer_size_idx[=23] 376832 bit > 327680\n",
     [](const tam_params& p) {
         EXPECT_EQ(p.ve_exec_mode, 1);
         EXPECT_EQ(p.ve_q_scale_type, 0);
         EXPECT_EQ(p.ve_DVD, 0);
         EXPECT_EQ(p.ve_i32_pulldown, 0);
         EXPECT_EQ(p.ve_adjust_q_matrix, 0);
         EXPECT_EQ(p.xe_i32info_on, 0);  // no pulldown, no inverse 3:2 file
         // 101,376 x 20 / 86,400 = 23; 396 macroblocks and 9,900 a second are still allowed.
         EXPECT_EQ(p.ve_VBV_buffer_size_idx, 23);
         EXPECT_EQ(p.ve_mpeg1_cpf, 0);  // 23 x 16,384 bits is more than constrained
     }},
    {"Mpeg1AtNtscKeepsTheHostsVbvAndLosesConstrainedParameters",
     [](tam_params& p) {
         // The host's index of 112 is kept; 112 x 16,384 = 1,835,008 bits is over the limit, so
         // only the constrained-parameter flag is cleared.
         p.ve_mpeg1 = 1;
         p.ve_w = 352;
         p.ve_h = 240;
         p.ve_CBR_brate_avg_idx = 2875;
         p.ve_q_scale_type = 0;
         p.ve_DVD = 0;
         p.ve_adjust_q_matrix = 0;
     },
     "TAM:ve_mpeg1_cpf will be set to 0. reason: ve_VBV_buffer_size_idx[=112] 1835008 bit > 327680\n",
     [](const tam_params& p) {
         EXPECT_EQ(p.ve_VBV_buffer_size_idx, 112);
         EXPECT_EQ(p.ve_mpeg1_cpf, 0);
     }},
    {"Mpeg1ConstrainedParameterLimitsAreAllChecked",
     [](tam_params& p) {
         p.ve_mpeg1 = 1;
         // Each limit is broken once, and the seven lines come in the same order as these numbers.
         // The width 784 is above 768 and the height 592 is above 576. Then come 49 x 37 = 1,813
         // macroblocks and 1,813 x 50 = 90,650 macroblocks a second, and 50 Hz (code 6) is above
         // 30. The rate 4,641 is above 4,640, and the index 107 gives 1,753,088 bits.
         p.ve_w = 784;
         p.ve_h = 592;
         p.ve_frame_rate_code = 6;
         p.ve_CBR_brate_avg_idx = 4641;
         p.ve_q_scale_type = 0;
         p.ve_DVD = 0;
         p.ve_adjust_q_matrix = 0;
     },
     "TAM:ve_mpeg1_cpf will be set to 0. reason: ve_w[=784] > 768\n"
     "TAM:ve_mpeg1_cpf will be set to 0. reason: ve_h[=592] > 576\n"
     "TAM:ve_mpeg1_cpf will be set to 0. reason: (((ve_w[=784] + 15) / 16) * ((ve_h[=592] + 15) / 16))[=1813] > 396\n"
     "TAM:ve_mpeg1_cpf will be set to 0. reason: (((ve_w[=784] + 15) / 16) * ((ve_h[=592] + 15) / 16) * "
     "frame_rate[=50.000000])[=90650.000000] > 9900\n"
     "TAM:ve_mpeg1_cpf will be set to 0. reason: frame_rate[=50.000000] > 30.0\n"
     "TAM:ve_mpeg1_cpf will be set to 0. reason: ve_CBR_brate_avg_idx[=4641] > 1856000/400\n"
     "TAM:ve_mpeg1_cpf will be set to 0. reason: ve_VBV_buffer_size_idx[=107] 1753088 bit > 327680\n",
     [](const tam_params& p) { EXPECT_EQ(p.ve_mpeg1_cpf, 0); }},
    {"DvdPulldownKeepsGopsWithin12",
     [](tam_params& p) { p.ve_i32_pulldown = 1; },
     "",
     [](const tam_params& p) {
         // Pulldown limits a GOP to 12 pictures. With 2 B pictures, p P pictures take (p + 1) x 3
         // pictures, so p drops from 4 to 3 and the length becomes 12.
         EXPECT_EQ(p.ve_gop_p_count, 3);
         EXPECT_EQ(p.ve_gop_length, 12);
     }},
    {"DvdPulldownWithOneBPicture",
     [](tam_params& p) {
         p.ve_i32_pulldown = 1;
         p.ve_gop_b_count = 1;
         p.ve_gop_p_count = 5;
         p.ve_gop_length = 30;
     },
     "",
     [](const tam_params& p) {
         // With one B picture, (5 + 1) x 2 = 12 already fits, so p stays 5 and only the length is
         // cut from 30 to 12.
         EXPECT_EQ(p.ve_gop_p_count, 5);
         EXPECT_EQ(p.ve_gop_length, 12);
     }},
    // A count read from a damaged file: the P pictures that fit, at once, however many there were.
    {"DvdPulldownWithAHugePCount",
     [](tam_params& p) {
         p.ve_i32_pulldown = 1;
         p.ve_gop_p_count = 2147483647;
     },
     "",
     [](const tam_params& p) {
         // p is set straight to the largest count that fits, 3.
         EXPECT_EQ(p.ve_gop_p_count, 3);
         EXPECT_EQ(p.ve_gop_length, 12);
     }},
    {"DvdPulldownWhereNoPPictureFits",
     [](tam_params& p) {
         p.ve_i32_pulldown = 1;
         p.ve_gop_p_count = 2147483647;
         p.ve_gop_b_count = 12;
     },
     "",
     [](const tam_params& p) {
         // Twelve B pictures leave no room for a P picture, and the single pattern of 13 pictures
         // is kept even though it is longer than 12.
         EXPECT_EQ(p.ve_gop_p_count, 0);
         EXPECT_EQ(p.ve_gop_length, 13);
     }},
    {"GopLengthRoundsDownToThePattern",
     [](tam_params& p) {
         // With one P picture and two B pictures a pattern is 6 pictures, so 20 is rounded down to
         // 18 = 3 x 6.
         p.ve_gop_p_count = 1;
         p.ve_gop_length = 20;
     },
     "", [](const tam_params& p) { EXPECT_EQ(p.ve_gop_length, 18); }},
    {"ShortGopLengthRisesToThePattern",
     [](tam_params& p) {
         // 4 is shorter than one pattern and rises to 6.
         p.ve_gop_p_count = 1;
         p.ve_gop_length = 4;
     },
     "", [](const tam_params& p) { EXPECT_EQ(p.ve_gop_length, 6); }},
    {"HostMatricesStayOnlyWhenFlagged",
     [](tam_params& p) {
         // The intra matrix is not flagged as the host's, so the standard one replaces it; the
         // flagged non-intra matrix keeps the host's 60s.
         std::memset(p.ve_intra_matrix, 50, 64);
         std::memset(p.ve_non_intra_matrix, 60, 64);
         p.ve_user_non_intra_matrix = 1;
     },
     "",
     [](const tam_params& p) {
         EXPECT_EQ(std::memcmp(p.ve_intra_matrix, tam::standard_intra_matrix, 64), 0);
         EXPECT_EQ(p.ve_non_intra_matrix[17], 60);
     }},
    {"InverseTelecineFileOnlyWithPulldown",
     [](tam_params& p) {
         // With pulldown on, the inverse telecine file stays on even without DVD.
         p.ve_i32_pulldown = 1;
         p.ve_DVD = 0;
         p.xe_i32info_on = 1;
     },
     "", [](const tam_params& p) { EXPECT_EQ(p.xe_i32info_on, 1); }},
    // Codes that name no frame rate are logged without reading past the tables; the limits
    // refuse them.
    {"FrameRateCodeForbidden",
     [](tam_params& p) { p.ve_frame_rate_code = 0; },
     "TAM:ve_frame_rate_code[=0] is forbidden. reason: only codes 1 to 8 are frame rates\n",
     [](const tam_params& p) { EXPECT_NE(tam::tam_params_limits(nullptr, p), 0); }},
    {"FrameRateCodeReservedInVideoCdMessage",
     [](tam_params& p) {
         // With a code out of range, the format message prints "reserved" for the rate and the
         // mode falls back to 3. The code's own line follows.
         p.xe_exec_mode = 4;
         p.ve_mpeg1 = 1;
         p.ve_w = 352;
         p.ve_h = 240;
         p.ve_frame_rate_code = 1000000;
         p.ve_CBR_brate_avg_idx = 2875;
         p.ve_q_scale_type = 0;
         p.ve_DVD = 0;
         p.ve_adjust_q_matrix = 0;
     },
     "TAM:xe_exec_mode will be set to XE_EXEC_MODE_MPEG1_SYSTEM.\n"
     " reason: 352x240 / reserved Hz Video format is not allowed in VCD.\n"
     "       If you want to create VCD compatible stream.\n"
     "       You should prepare one of following video formats.\n"
     "       - 352x240 / 29.97 Hz\n"
     "       - 352x240 / 23.976 Hz\n"
     "       - 352x288 / 25 Hz\n"
     "TAM:ve_frame_rate_code[=1000000] is reserved. reason: only codes 1 to 8 are frame rates\n"
     "TAM:ve_mpeg1_cpf will be set to 0. reason: ve_VBV_buffer_size_idx[=112] 1835008 bit > 327680\n",
     [](const tam_params& p) { EXPECT_EQ(p.xe_exec_mode, 3); }},
    {"NegativeFrameRateCode",
     [](tam_params& p) { p.ve_frame_rate_code = -7; },
     "TAM:ve_frame_rate_code[=-7] is reserved. reason: only codes 1 to 8 are frame rates\n", nullptr},
    // Counts the stores cannot hold pass the check without overflow or division by zero.
    {"NegativeCountsAreLeftForTheLimits",
     [](tam_params& p) {
         // A negative P count leaves the length untouched; the limits refuse it later.
         p.ve_gop_p_count = -1;
         p.ve_gop_length = 7;
     },
     "", [](const tam_params& p) { EXPECT_EQ(p.ve_gop_length, 7); }},
    {"HugeCountsSaturate",
     [](tam_params& p) {
         // With both counts at the int maximum, the pattern length cannot be held in an int, so
         // the length saturates at 2,147,483,647.
         p.ve_gop_p_count = 2147483647;
         p.ve_gop_b_count = 2147483647;
     },
     "", [](const tam_params& p) { EXPECT_EQ(p.ve_gop_length, 2147483647); }},
};

// Lets the test framework print a case by its name instead of its bytes.
void PrintTo(const check_case& c, std::ostream* os)
{
    *os << c.name;
}

class Check : public testing::TestWithParam<check_case> {};

TEST_P(Check, CorrectsAndLogsExactly)
{
    const check_case& c = GetParam();
    auto p = defaults();
    // Each case starts from fresh defaults, so no change carries over between cases.
    c.set(*p);
    EXPECT_EQ(checked_log(*p), c.log);
    if (c.verify)
        c.verify(*p);
}

// The case name becomes the test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Rules, Check, testing::ValuesIn(check_cases),
                         [](const testing::TestParamInfo<check_case>& info) { return info.param.name; });

TEST(Params, FrameRateTable)
{
    // Codes outside 1 to 8 (0, 9, 10 and -1) give -1.
    const float expected[] = {-1.0f, 23.976f, 24.0f, 25.0f, 29.97f, 30.0f, 50.0f, 59.94f, 60.0f, -1.0f, -1.0f};
    for (int code = 0; code <= 10; ++code)
        EXPECT_EQ(tam::frame_rate_of(code), expected[code]) << code;
    EXPECT_EQ(tam::frame_rate_of(-1), -1.0f);
    EXPECT_STREQ(tam::frame_rate_name(0), "forbidden");
    EXPECT_STREQ(tam::frame_rate_name(1), "23.976");
    EXPECT_STREQ(tam::frame_rate_name(8), "60.0");
    EXPECT_STREQ(tam::frame_rate_name(9), "reserved");
}

// One limit rule; text is the exact message expected in the buffer, or null when the record must
// be accepted.
struct limit_case {
    const char* name;
    std::function<void(tam_params&)> set;
    const char* text;  // null: accepted
};

// Pictures run from 16x16 to 720x576 in steps of 16, and a pitch must reach 2 x width bytes, with
// zero or negative meaning packed. A P count of 70,000 makes a GOP of 70,001 x 3 = 210,003
// pictures, over 65,535.
const limit_case limit_cases[] = {
    {"Defaults", [](tam_params&) {}, nullptr},
    {"LargestPicture", [](tam_params& p) { p.ve_h = 576; }, nullptr},
    {"SmallestPicture", [](tam_params& p) { p.ve_w = p.ve_h = 16; }, nullptr},
    {"TooWide", [](tam_params& p) { p.ve_w = 736; },
     "Picture size 736x480 is not supported: width and height must be multiples of 16, at most 720x576"},
    {"TooHigh", [](tam_params& p) { p.ve_h = 592; },
     "Picture size 720x592 is not supported: width and height must be multiples of 16, at most 720x576"},
    {"WidthNotMultipleOf16", [](tam_params& p) { p.ve_w = 700; },
     "Picture size 700x480 is not supported: width and height must be multiples of 16, at most 720x576"},
    {"HeightNotMultipleOf16", [](tam_params& p) { p.ve_h = 470; },
     "Picture size 720x470 is not supported: width and height must be multiples of 16, at most 720x576"},
    {"ZeroWidth", [](tam_params& p) { p.ve_w = 0; },
     "Picture size 0x480 is not supported: width and height must be multiples of 16, at most 720x576"},
    {"NegativeHeight", [](tam_params& p) { p.ve_h = -16; },
     "Picture size 720x-16 is not supported: width and height must be multiples of 16, at most 720x576"},
    {"ThreeBPictures", [](tam_params& p) { p.ve_gop_b_count = 3; },
     "ve_gop_b_count[=3] is not supported: at most 2 B pictures in a row"},
    {"NegativePCount", [](tam_params& p) { p.ve_gop_p_count = -1; }, "ve_gop_p_count[=-1] must not be negative"},
    {"NegativeBCount", [](tam_params& p) { p.ve_gop_b_count = -1; }, "ve_gop_b_count[=-1] must not be negative"},
    {"NegativeGopLengthIsRaisedToThePattern", [](tam_params& p) { p.ve_gop_length = -15; }, nullptr},
    {"NegativeSequenceHeaderGops", [](tam_params& p) { p.ve_seq_hdr_gops = -1; },
     "ve_seq_hdr_gops[=-1] must not be negative"},
    {"GopTooLong", [](tam_params& p) { p.ve_gop_p_count = 70000; }, "GOP of 210003 pictures is too long: at most 65535"},
    {"PitchBelowLine", [](tam_params& p) { p.ve_src_pitch = 1439; },
     "ve_src_pitch[=1439] is below the line length of the picture (2 x ve_w = 1440 bytes)"},
    {"PitchOfOneLine", [](tam_params& p) { p.ve_src_pitch = 1440; }, nullptr},
    {"PitchZeroMeansPacked", [](tam_params& p) { p.ve_src_pitch = 0; }, nullptr},
    {"PitchNegativeMeansPacked", [](tam_params& p) { p.ve_src_pitch = -5; }, nullptr},
    {"OffsetLineZero", [](tam_params& p) { p.ve_offset_line = 0; }, nullptr},
    {"OffsetLineTwo", [](tam_params& p) { p.ve_offset_line = 2; }, "ve_offset_line[=2] must be 0 or 1"},
    {"OffsetLineNegative", [](tam_params& p) { p.ve_offset_line = -1; }, "ve_offset_line[=-1] must be 0 or 1"},
    {"FrameRateZero", [](tam_params& p) { p.ve_frame_rate_code = 0; },
     "ve_frame_rate_code[=0] is not a frame rate: use 1 (23.976) to 8 (60)"},
    {"FrameRateNine", [](tam_params& p) { p.ve_frame_rate_code = 9; },
     "ve_frame_rate_code[=9] is not a frame rate: use 1 (23.976) to 8 (60)"},
    {"FrameRateSixty", [](tam_params& p) { p.ve_frame_rate_code = 8; }, nullptr},
};

void PrintTo(const limit_case& c, std::ostream* os)
{
    *os << c.name;
}

class Limits : public testing::TestWithParam<limit_case> {};

TEST_P(Limits, RefuseWhatTheStoresCannotHold)
{
    const limit_case& c = GetParam();
    auto p = defaults();
    c.set(*p);
    plat::debug_capture_start();
    // The check runs first, so the limits see the corrected record; for example, a negative GOP
    // length is raised to the pattern before the limits run. Its log is discarded.
    tam::tam_params_check(p.get());
    plat::debug_capture_stop();
    tam_errbuf msg;
    // An empty prefix leaves msg.text holding only the limits' own message, which is compared
    // exactly below.
    const int rc = tam::tam_params_limits(msg.start(""), *p);
    if (!c.text) {
        EXPECT_EQ(rc, 0) << msg.text;
    } else {
        // A refusal returns -1.
        EXPECT_EQ(rc, -1);
        EXPECT_STREQ(msg.text, c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Geometry, Limits, testing::ValuesIn(limit_cases),
                         [](const testing::TestParamInfo<limit_case>& info) { return info.param.name; });

}  // namespace
