// Slice and macroblock header syntax: the code tables as the standard prints them, address
// increments with escapes, and motion vectors decoded back the way a decoder reconstructs
// them.
#include <gtest/gtest.h>

#include <random>

#include "engine/coder/bit_buffer.h"
#include "engine/coder/mb_syntax.h"
#include "tests/coder/bit_reader.h"

namespace {

std::string code_string(uint32_t word)
{
    std::string s;
    const int length = int(word & 31);
    for (int b = length - 1; b >= 0; --b)
        s += char('0' + ((word >> (5 + b)) & 1));
    return s;
}

// A table is a prefix code; `space` is the share of the code space its codes fill (1 when
// every bit string starts with one of them), which shows a missing or extra code.
void expect_prefix_free(const std::vector<std::string>& codes, double space)
{
    double kraft = 0;
    for (size_t a = 0; a < codes.size(); ++a) {
        kraft += std::ldexp(1.0, -int(codes[a].size()));
        for (size_t b = 0; b < codes.size(); ++b) {
            const bool prefixes = a != b && codes[b].rfind(codes[a], 0) == 0;
            EXPECT_FALSE(prefixes) << codes[a] << " prefixes " << codes[b];
        }
    }
    EXPECT_DOUBLE_EQ(kraft, space);
}

TEST(MbSyntax, TablesAreThePrintedCodes)
{
    // Macroblock types by flags, P then B, as the tables of the standard print them.
    struct type_case {
        int flags;
        const char* p;
        const char* b;
    };
    const type_case types[] = {
        {1, "00011", "00011"}, {17, "000001", "000001"}, {2, "01", ""},      {18, "00001", ""},
        {8, "001", "0010"},    {10, "1", "0011"},        {26, "00010", "000011"}, {4, "", "010"},
        {6, "", "011"},        {22, "", "000010"},       {12, "", "10"},     {14, "", "11"},
        {30, "", "00010"},
    };
    std::vector<std::string> p_codes, b_codes;
    for (const type_case& t : types) {
        EXPECT_EQ(code_string(tam::mb_type_vlc_p[t.flags]), t.p) << t.flags;
        EXPECT_EQ(code_string(tam::mb_type_vlc_b[t.flags]), t.b) << t.flags;
        if (*t.p)
            p_codes.push_back(t.p);
        if (*t.b)
            b_codes.push_back(t.b);
    }
    expect_prefix_free(p_codes, 1 - 1.0 / 64);  // all but 000000
    expect_prefix_free(b_codes, 1 - 1.0 / 64);

    std::vector<std::string> cbp;
    for (int k = 0; k < 64; ++k)
        cbp.push_back(code_string(tam::cbp_vlc[k]));
    expect_prefix_free(cbp, 1 - 1.0 / 512);  // all but 000000000
    EXPECT_EQ(cbp[60], "111");   // the four luma blocks
    EXPECT_EQ(cbp[32], "1010");  // the first luma block alone
    EXPECT_EQ(cbp[1], "01011");  // Cr alone
    EXPECT_EQ(cbp[63], "001100");
    EXPECT_EQ(cbp[27], "000000011");

    std::vector<std::string> mbai;
    for (int k = 0; k < 33; ++k)
        mbai.push_back(code_string(tam::mbai_vlc[k]));
    mbai.push_back(code_string(tam::mbai_escape));
    mbai.push_back("00000001111");  // macroblock_stuffing, which the coder never writes
    expect_prefix_free(mbai, 1 - 22.0 / 2048);  // no 00000000, nor 00000001001 to 00000001110
    EXPECT_EQ(mbai[0], "1");
    EXPECT_EQ(mbai[7], "0000111");
    EXPECT_EQ(mbai[15], "0000010111");
    EXPECT_EQ(mbai[32], "00000011000");

    std::vector<std::string> motion = {"1"};
    for (int m = 1; m <= 16; ++m)
        for (int sign = 0; sign < 2; ++sign)
            motion.push_back(code_string(tam::motion_code_vlc[m]) + char('0' + sign));
    expect_prefix_free(motion, 1 - 3.0 / 256);  // no 0000000, 00000010
    EXPECT_EQ(code_string(tam::motion_code_vlc[16]), "0000001100");
    EXPECT_EQ(code_string(tam::motion_code_vlc[7]), "0000011");
}

TEST(MbSyntax, AddressIncrementsEscapeEvery33)
{
    const std::string escape = "00000001000";
    const struct {
        int increment;
        std::string bits;
    } cases[] = {
        {1, "1"},
        {2, "011"},
        {33, "00000011000"},
        {34, escape + "1"},
        {35, escape + "011"},
        {66, escape + "00000011000"},
        {67, escape + escape + "1"},
    };
    for (const auto& c : cases) {
        uint32_t words[8] = {};
        const uint32_t end = tam::put_address_increment(words, 0, c.increment);
        EXPECT_EQ(ct::bit_string(words, 0, end), c.bits) << c.increment;
    }
}

TEST(MbSyntax, SliceHeaderStartsAtAWordBoundary)
{
    uint32_t words[8] = {};
    uint32_t p = tam::put_bits(words, 0, 0b11, 2);
    p = tam::put_slice_header(words, p, 4, 17);
    EXPECT_EQ(p, 64u + 6);
    EXPECT_EQ(words[0], 0xC0000000u);
    EXPECT_EQ(words[1], 0x00000105u);
    EXPECT_EQ(ct::bit_string(words, 64, p), "100010");
}

std::string motion_bits(int delta, int f_code)
{
    uint32_t words[8] = {};
    const uint32_t end = tam::put_motion_component(words, 0, delta, f_code);
    return ct::bit_string(words, 0, end);
}

TEST(MbSyntax, MotionComponentExamples)
{
    EXPECT_EQ(motion_bits(0, 1), "1");
    EXPECT_EQ(motion_bits(1, 1), "010");
    EXPECT_EQ(motion_bits(-1, 1), "011");
    // With f_code 1 a difference of +16 wraps to -16: motion_code -16.
    EXPECT_EQ(motion_bits(16, 1), "00000011001");
    // f_code 3: -5 gives a = 8, magnitude 2, sign 1, residual 00.
    EXPECT_EQ(motion_bits(-5, 3), "001100");
    EXPECT_EQ(motion_bits(5, 3), "001000");
    EXPECT_EQ(motion_bits(-4, 3), "011" "11");
}

// One component read back against `prediction`.
int decode_component(ct::bit_reader& r, int prediction, int f_code)
{
    int value = 0;
    EXPECT_TRUE(ct::read_motion_component(r, f_code, prediction, value));
    return value;
}

TEST(MbSyntax, MotionComponentsDecodeBackForEveryFCode)
{
    std::mt19937 rng(11);
    for (int f_code = 1; f_code <= 9; ++f_code) {
        const int f = 1 << (f_code - 1);
        for (int n = 0; n < 2000; ++n) {
            const int prediction = -16 * f + int(rng() % uint32_t(32 * f));
            const int target = -16 * f + int(rng() % uint32_t(32 * f));
            uint32_t words[8] = {};
            tam::put_motion_component(words, 0, target - prediction, f_code);
            ct::bit_reader r(words, 0);
            ASSERT_EQ(decode_component(r, prediction, f_code), target) << f_code << " " << prediction;
        }
    }
}

TEST(MbSyntax, VectorsAndTheirPredictors)
{
    // A frame vector sets both predictors; field vectors set one each, and their vertical
    // differences are taken in field units.
    tam::mv_predictors pred{};
    uint32_t words[16] = {};
    uint32_t p = tam::put_frame_vector(words, 0, pred, 6, -4, 2, 2);
    EXPECT_EQ(pred.pmv[0][0], 6);
    EXPECT_EQ(pred.pmv[1][1], -4);
    ct::bit_reader r(words, 0);
    EXPECT_EQ(decode_component(r, 0, 2), 6);
    EXPECT_EQ(decode_component(r, 0, 2), -4);
    EXPECT_EQ(r.position(), p);

    pred.pmv[0][1] = 4;
    const int select[2] = {1, 0};
    const int mv_x[2] = {6, 2};
    const int mv_y[2] = {8, -6};
    const uint32_t start = p;
    p = tam::put_field_vectors(words, p, pred, select, mv_x, mv_y, 2, 2);
    r = ct::bit_reader(words, start);
    EXPECT_EQ(r.bit(), 1);
    EXPECT_EQ(decode_component(r, 6, 2), 6);
    // mv_y 8 against PMV 4: a field difference of 4 - 2 = 2.
    EXPECT_EQ(decode_component(r, 4 >> 1, 2), 8 >> 1);
    EXPECT_EQ(r.bit(), 0);
    EXPECT_EQ(decode_component(r, 6, 2), 2);
    EXPECT_EQ(decode_component(r, -4 >> 1, 2), -6 >> 1);
    EXPECT_EQ(r.position(), p);
    EXPECT_EQ(pred.pmv[0][0], 6);
    EXPECT_EQ(pred.pmv[0][1], 8);
    EXPECT_EQ(pred.pmv[1][0], 2);
    EXPECT_EQ(pred.pmv[1][1], -6);

    // The example of a field difference: 8 against 4 codes +2.
    uint32_t single[4] = {};
    tam::mv_predictors q{};
    q.pmv[0][1] = 4;
    const int sel[2] = {0, 0}, zx[2] = {0, 0}, y8[2] = {8, 0};
    tam::put_field_vectors(single, 0, q, sel, zx, y8, 1, 1);
    EXPECT_EQ(ct::bit_string(single, 0, 6), "0" "1" "0010");
}

}  // namespace
