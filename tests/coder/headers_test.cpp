// Sequence, GOP and picture headers: lengths, field values and the examples the stream
// format fixes.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/headers.h"
#include "engine/core/params.h"
#include "tests/coder/bit_reader.h"

namespace {

struct header_fixture : ::testing::Test {
    tam_params params{};
    uint32_t words[256] = {};
    int16_t intra[64], non_intra[64];

    void SetUp() override
    {
        tam_params_default(&params);
        tam::tam_params_check(&params);
        params.ve_seq_display_ext = 0;
        for (int k = 0; k < 64; ++k) {
            intra[k] = params.ve_intra_matrix[k];
            non_intra[k] = params.ve_non_intra_matrix[k];
        }
    }
    uint32_t sequence() { return tam::put_sequence_header(params, words, 0, intra, non_intra); }
};

// Zigzag scan position k -> raster index, as the standard's figure prints the scan.
const uint8_t zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

TEST_F(header_fixture, Mpeg2SequenceHeaderWithTheDefaultMatrices)
{
    const uint32_t end = sequence();
    // 608 bits: no intra matrix, the whole non-intra matrix; then the 96-bit extension.
    EXPECT_EQ(end, 608u + 96);
    ct::bit_reader r(words, 0);
    EXPECT_EQ(r.bits(32), 0x000001B3u);
    EXPECT_EQ(int(r.bits(12)), params.ve_w);
    EXPECT_EQ(int(r.bits(12)), params.ve_h);
    EXPECT_EQ(int(r.bits(4)), params.ve_aspect_ratio);
    EXPECT_EQ(int(r.bits(4)), params.ve_frame_rate_code);
    const uint32_t rate_low = r.bits(18);
    EXPECT_EQ(r.bit(), 1);
    const uint32_t vbv_low = r.bits(10);
    EXPECT_EQ(r.bit(), 0);  // constrained_parameters_flag
    EXPECT_EQ(r.bit(), 0);  // load_intra_quantiser_matrix
    EXPECT_EQ(r.bit(), 1);  // load_non_intra_quantiser_matrix
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(int(r.bits(8)), non_intra[zigzag[k]]) << k;
    EXPECT_EQ(r.position(), 608u);
    r = ct::bit_reader(words, 608);
    EXPECT_EQ(r.bits(32), 0x000001B5u);
    EXPECT_EQ(r.bits(4), 1u);
    EXPECT_EQ(r.bits(8), 0x48u);
    EXPECT_EQ(r.bit(), 0);     // progressive_sequence
    EXPECT_EQ(r.bits(2), 1u);  // 4:2:0
    EXPECT_EQ(r.bits(4), 0u);  // size extensions
    const uint32_t rate_high = r.bits(12);
    EXPECT_EQ(r.bit(), 1);
    const uint32_t vbv_high = r.bits(8);
    EXPECT_EQ(r.bits(8), 0u);  // low_delay, frame_rate_extension_n and _d
    EXPECT_EQ(int(rate_high << 18 | rate_low), params.ve_CBR_brate_avg_idx);
    EXPECT_EQ(int(vbv_high << 10 | vbv_low), params.ve_VBV_buffer_size_idx);
    EXPECT_EQ(ct::bit_string(words, r.position(), end + 32), std::string(end + 32 - r.position(), '0'));
}

TEST_F(header_fixture, UserMatricesAndTheBitRateOfEachMode)
{
    intra[1] = 17;
    for (int16_t& w : non_intra)
        w = 16;
    EXPECT_EQ(sequence(), 608u + 96);  // 95 + 512 bits, padded to 608
    ct::bit_reader r(words, 94);
    EXPECT_EQ(r.bit(), 1);
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(int(r.bits(8)), intra[zigzag[k]]) << k;
    EXPECT_EQ(r.bit(), 0);

    const struct {
        int mode, dvd;
        int32_t expected;
    } rates[] = {
        {VE_EXEC_MODE_CBR, 1, 15000},  {VE_EXEC_MODE_MPC, 0, 15000}, {VE_EXEC_MODE_VBR, 1, 24500},
        {VE_EXEC_MODE_VBR, 0, 22000},  {VE_EXEC_MODE_MPVA, 1, 24500}, {VE_EXEC_MODE_OPV, 0, 21000},
        {VE_EXEC_MODE_OPV, 1, 24500},
    };
    for (const auto& c : rates) {
        params.ve_exec_mode = c.mode;
        params.ve_DVD = c.dvd;
        params.ve_CBR_brate_avg_idx = 15000;
        params.ve_VBR_brate_max_idx = 22000;
        params.ve_OPV_brate_max_idx = 21000;
        EXPECT_EQ(tam::sequence_bit_rate(params), c.expected) << c.mode << " " << c.dvd;
    }
    // Beyond 18 bits the rate continues in the extension.
    params.ve_exec_mode = VE_EXEC_MODE_CBR;
    params.ve_CBR_brate_avg_idx = 0x40005;
    std::memset(words, 0, sizeof words);
    const uint32_t end = sequence();
    ct::bit_reader low(words, 64), high(words, end - 96 + 32 + 4 + 8 + 1 + 2 + 4);
    EXPECT_EQ(low.bits(18), 5u);
    EXPECT_EQ(high.bits(12), 1u);
}

TEST_F(header_fixture, DisplayExtensionOnlyInMpeg2Streams)
{
    params.ve_seq_display_ext = 1;
    params.ve_video_format = 2;
    params.ve_colour_description = 1;
    params.ve_colour_primaries = 5;
    params.ve_transfer_characteristics = 6;
    params.ve_matrix_coefficients = 7;
    params.ve_display_w = 704;
    params.ve_display_h = 480;
    uint32_t end = sequence();
    EXPECT_EQ(end, 608u + 96 + 96);
    ct::bit_reader r(words, 704);
    EXPECT_EQ(r.bits(32), 0x000001B5u);
    EXPECT_EQ(r.bits(4), 2u);
    EXPECT_EQ(r.bits(3), 2u);
    EXPECT_EQ(r.bit(), 1);
    EXPECT_EQ(r.bits(24), 0x050607u);
    EXPECT_EQ(r.bits(14), 704u);
    EXPECT_EQ(r.bit(), 1);
    EXPECT_EQ(r.bits(14), 480u);

    params.ve_colour_description = 0;
    std::memset(words, 0, sizeof words);
    EXPECT_EQ(sequence(), 608u + 96 + 96);  // 69 bits padded to 96

    // An MPEG-1 stream has neither extension, whatever the record asks for.
    params.ve_mpeg1 = 1;
    params.ve_mpeg1_cpf = 1;
    std::memset(words, 0, sizeof words);
    end = sequence();
    EXPECT_EQ(end, 608u);
    ct::bit_reader c(words, 32 + 12 + 12 + 4 + 4 + 18 + 1 + 10);
    EXPECT_EQ(c.bit(), 1);  // constrained_parameters_flag
    EXPECT_EQ(words[end / 32], 0u);
}

TEST_F(header_fixture, GopHeader)
{
    // 01:00:00:00, no drop frame, closed.
    EXPECT_EQ(tam::put_gop_header(params, words, 0, 1, 1, 0, 0, 0, 0), 64u);
    const std::vector<uint8_t> expected = {0x00, 0x00, 0x01, 0xB8, 0x04, 0x08, 0x00, 0x40};
    EXPECT_EQ(ct::stream_bytes(words, 64), expected);

    // Every field in place; only the lowest bit of the flags.
    EXPECT_EQ(tam::put_gop_header(params, words, 64, 3, 23, 59, 58, 29, 3), 128u);
    ct::bit_reader r(words, 96);
    EXPECT_EQ(r.bit(), 1);
    EXPECT_EQ(r.bits(5), 23u);
    EXPECT_EQ(r.bits(6), 59u);
    EXPECT_EQ(r.bit(), 1);
    EXPECT_EQ(r.bits(6), 58u);
    EXPECT_EQ(r.bits(6), 29u);
    EXPECT_EQ(r.bit(), 1);  // closed_gop
    EXPECT_EQ(r.bit(), 0);  // broken_link
    EXPECT_EQ(r.bits(5), 0u);

    params.ve_gop_stuffing = 1;
    std::fill(std::begin(words), std::end(words), 0xffffffffu);
    words[0] = 0;
    EXPECT_EQ(tam::put_gop_header(params, words, 0, 0, 0, 0, 0, 0, 0), 64u + 960);
    EXPECT_EQ(ct::bit_string(words, 64, 64 + 960 + 32), std::string(992, '0'));
}

tam::picture_header_values picture(int type)
{
    tam::picture_header_values v{};
    v.number = 7;
    v.gop_number = 3;
    v.coding_type = type;
    v.vbv_delay = 0x1234;
    v.f_code[0] = 3;
    v.f_code[1] = 2;
    v.f_code[2] = 4;
    v.f_code[3] = 1;
    v.intra_dc_precision = 2;
    v.top_field_first = 1;
    v.frame_pred_frame_dct = 0;
    v.alternate_scan = 1;
    v.repeat_first_field = 0;
    v.progressive_frame = 1;
    return v;
}

TEST_F(header_fixture, Mpeg1PictureHeaders)
{
    params.ve_mpeg1 = 1;
    EXPECT_EQ(tam::put_picture_header(params, words, 0, picture(1)), 64u);
    ct::bit_reader r(words, 0);
    EXPECT_EQ(r.bits(32), 0x00000100u);
    EXPECT_EQ(r.bits(10), 4u);
    EXPECT_EQ(r.bits(3), 1u);
    EXPECT_EQ(r.bits(16), 0x1234u);
    EXPECT_EQ(r.bits(3), 0u);  // extra_bit_picture and padding
    // B: full_pel 0, forward_f_code, full_pel 0, backward_f_code.
    std::memset(words, 0, sizeof words);
    EXPECT_EQ(tam::put_picture_header(params, words, 0, picture(3)), 96u);
    EXPECT_EQ(ct::bit_string(words, 61, 71), "0011" "0100" "00");
}

TEST_F(header_fixture, Mpeg2PictureHeadersAndTheirCodingExtension)
{
    const struct {
        int type;
        const char* header_tail;  // after vbv_delay
        uint32_t f_codes;
    } cases[] = {
        {1, "0", 0xFFFF},
        {2, "0111" "0", 0x32FF},
        {3, "0111" "0111" "0", 0x3241},
    };
    for (const auto& c : cases) {
        std::memset(words, 0, sizeof words);
        const uint32_t end = tam::put_picture_header(params, words, 0, picture(c.type));
        const size_t tail = std::strlen(c.header_tail);
        EXPECT_EQ(ct::bit_string(words, 61, 61 + uint32_t(tail)), c.header_tail);
        const uint32_t ext = 61 + uint32_t(tail) <= 64 ? 64 : 96;
        EXPECT_EQ(end, ext + 96) << c.type;
        ct::bit_reader r(words, ext);
        EXPECT_EQ(r.bits(32), 0x000001B5u);
        EXPECT_EQ(r.bits(4), 8u);
        EXPECT_EQ(r.bits(16), c.f_codes) << c.type;
        EXPECT_EQ(r.bits(2), 2u);  // intra_dc_precision
        EXPECT_EQ(r.bits(2), 3u);  // frame picture
        // top_field_first, frame_pred_frame_dct, concealment, q_scale_type, intra_vlc_format,
        // alternate_scan, repeat_first_field, chroma_420_type, progressive_frame, composite.
        EXPECT_EQ(ct::bit_string(words, r.position(), r.position() + 10),
                  std::string("100") + char('0' + params.ve_q_scale_type) + "110110");
    }
}

TEST_F(header_fixture, SuperVideoCdScanPlaceholderFollowsIPicturesOnly)
{
    params.xe_exec_mode = XE_EXEC_MODE_SVCD;
    const uint32_t end = tam::put_picture_header(params, words, 0, picture(1));
    EXPECT_EQ(end, 64u + 96 + 160);
    std::vector<uint8_t> expected = {0x00, 0x00, 0x01, 0xB2, 0x10, 0x0E};
    expected.insert(expected.end(), 12, 0xFF);
    expected.insert(expected.end(), 2, 0x00);
    const std::vector<uint8_t> all = ct::stream_bytes(words, end);
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 20, all.end()), expected);
    std::memset(words, 0, sizeof words);
    EXPECT_EQ(tam::put_picture_header(params, words, 0, picture(2)), 96u + 96);
}

}  // namespace
