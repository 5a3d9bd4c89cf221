// Slice and macroblock header codes and the motion vector syntax.
#include "engine/coder/mb_syntax.h"

#include "engine/coder/bit_buffer.h"

namespace tam {

// Indexed by increment minus 1, so it covers increments 1 to 33; put_address_increment writes
// escapes first for anything larger.
const uint32_t mbai_vlc[33] = {
    code_word(0b1, 1),           code_word(0b011, 3),         code_word(0b010, 3),
    code_word(0b0011, 4),        code_word(0b0010, 4),        code_word(0b00011, 5),
    code_word(0b00010, 5),       code_word(0b0000111, 7),     code_word(0b0000110, 7),
    code_word(0b00001011, 8),    code_word(0b00001010, 8),    code_word(0b00001001, 8),
    code_word(0b00001000, 8),    code_word(0b00000111, 8),    code_word(0b00000110, 8),
    code_word(0b0000010111, 10), code_word(0b0000010110, 10), code_word(0b0000010101, 10),
    code_word(0b0000010100, 10), code_word(0b0000010011, 10), code_word(0b0000010010, 10),
    code_word(0b00000100011, 11), code_word(0b00000100010, 11), code_word(0b00000100001, 11),
    code_word(0b00000100000, 11), code_word(0b00000011111, 11), code_word(0b00000011110, 11),
    code_word(0b00000011101, 11), code_word(0b00000011100, 11), code_word(0b00000011011, 11),
    code_word(0b00000011010, 11), code_word(0b00000011001, 11), code_word(0b00000011000, 11),
};

namespace {

// Indexed by the macroblock_type flags of a P macroblock; flag combinations left unset stay zero.
constexpr std::array<uint32_t, 32> make_p_types()
{
    std::array<uint32_t, 32> t{};
    t[mb_intra] = code_word(0b00011, 5);
    t[mb_intra | mb_quant] = code_word(0b000001, 6);
    t[mb_pattern] = code_word(0b01, 2);
    t[mb_pattern | mb_quant] = code_word(0b00001, 5);
    t[mb_forward] = code_word(0b001, 3);
    t[mb_forward | mb_pattern] = code_word(0b1, 1);
    t[mb_forward | mb_pattern | mb_quant] = code_word(0b00010, 5);
    return t;
}

constexpr std::array<uint32_t, 32> make_b_types()
{
    std::array<uint32_t, 32> t{};
    // The two intra entries match the P table's, which is why inter_picture_intra can read the P
    // table for B pictures as well.
    t[mb_intra] = code_word(0b00011, 5);
    t[mb_intra | mb_quant] = code_word(0b000001, 6);
    t[mb_forward] = code_word(0b0010, 4);
    t[mb_forward | mb_pattern] = code_word(0b0011, 4);
    t[mb_forward | mb_pattern | mb_quant] = code_word(0b000011, 6);
    t[mb_backward] = code_word(0b010, 3);
    t[mb_backward | mb_pattern] = code_word(0b011, 3);
    t[mb_backward | mb_pattern | mb_quant] = code_word(0b000010, 6);
    t[mb_forward | mb_backward] = code_word(0b10, 2);
    t[mb_forward | mb_backward | mb_pattern] = code_word(0b11, 2);
    t[mb_forward | mb_backward | mb_pattern | mb_quant] = code_word(0b00010, 5);
    return t;
}

}  // namespace

// Built once from the constexpr functions above, so the tables stay read-only data with no runtime
// setup.
const std::array<uint32_t, 32> mb_type_vlc_p = make_p_types();
const std::array<uint32_t, 32> mb_type_vlc_b = make_b_types();

// coded_block_pattern, 4:2:0.
const uint32_t cbp_vlc[64] = {
    code_word(0b000000001, 9), code_word(0b01011, 5),    code_word(0b01001, 5),    code_word(0b001101, 6),
    code_word(0b1101, 4),      code_word(0b0010111, 7),  code_word(0b0010011, 7),  code_word(0b00011111, 8),
    code_word(0b1100, 4),      code_word(0b0010110, 7),  code_word(0b0010010, 7),  code_word(0b00011110, 8),
    code_word(0b10011, 5),     code_word(0b00011011, 8), code_word(0b00010111, 8), code_word(0b00010011, 8),
    code_word(0b1011, 4),      code_word(0b0010101, 7),  code_word(0b0010001, 7),  code_word(0b00011101, 8),
    code_word(0b10001, 5),     code_word(0b00011001, 8), code_word(0b00010101, 8), code_word(0b00010001, 8),
    code_word(0b001111, 6),    code_word(0b00001111, 8), code_word(0b00001101, 8), code_word(0b000000011, 9),
    code_word(0b01111, 5),     code_word(0b00001011, 8), code_word(0b00000111, 8), code_word(0b000000111, 9),
    code_word(0b1010, 4),      code_word(0b0010100, 7),  code_word(0b0010000, 7),  code_word(0b00011100, 8),
    code_word(0b001110, 6),    code_word(0b00001110, 8), code_word(0b00001100, 8), code_word(0b000000010, 9),
    code_word(0b10000, 5),     code_word(0b00011000, 8), code_word(0b00010100, 8), code_word(0b00010000, 8),
    code_word(0b01110, 5),     code_word(0b00001010, 8), code_word(0b00000110, 8), code_word(0b000000110, 9),
    code_word(0b10010, 5),     code_word(0b00011010, 8), code_word(0b00010110, 8), code_word(0b00010010, 8),
    code_word(0b01101, 5),     code_word(0b00001001, 8), code_word(0b00000101, 8), code_word(0b000000101, 9),
    code_word(0b01100, 5),     code_word(0b00001000, 8), code_word(0b00000100, 8), code_word(0b000000100, 9),
    code_word(0b111, 3),       code_word(0b01010, 5),    code_word(0b01000, 5),    code_word(0b001100, 6),
};

// Indexed by the absolute motion_code, 0 to 16; put_motion_component writes the sign and the
// residual bits after the code word.
const uint32_t motion_code_vlc[17] = {
    code_word(0b1, 1),           code_word(0b01, 2),          code_word(0b001, 3),
    code_word(0b0001, 4),        code_word(0b000011, 6),      code_word(0b0000101, 7),
    code_word(0b0000100, 7),     code_word(0b0000011, 7),     code_word(0b000001011, 9),
    code_word(0b000001010, 9),   code_word(0b000001001, 9),   code_word(0b0000010001, 10),
    code_word(0b0000010000, 10), code_word(0b0000001111, 10), code_word(0b0000001110, 10),
    code_word(0b0000001101, 10), code_word(0b0000001100, 10),
};

// Starts on a word boundary, which the start code needs; the row number plus one is ORed into the
// low bits of the start code value.
uint32_t put_slice_header(uint32_t* buffer, uint32_t position, int mb_y, int quantiser_code)
{
    position = align_word(buffer, position);
    position = put_start_code(buffer, position, 0x00000100u | uint32_t(mb_y + 1));
    // Five bits of quantiser_scale_code followed by a zero bit: for code 10 the six bits are
    // 101000.
    return put_bits(buffer, position, uint32_t(quantiser_code) << 1, 6);
}

uint32_t put_address_increment(uint32_t* buffer, uint32_t position, int increment)
{
    // Each escape stands for 33: an increment of 40 gives one escape and then entry 6, which is
    // increment 7; exactly 66 gives one escape and then entry 32.
    while (increment > 33) {
        position = put_code(buffer, position, mbai_escape);
        increment -= 33;
    }
    return put_code(buffer, position, mbai_vlc[increment - 1]);
}

// Codes one vector difference with f_code: the difference is wrapped modulo 32·f into [-16f, 16f),
// then split into a motion_code, a sign and r_size residual bits.
uint32_t put_motion_component(uint32_t* buffer, uint32_t position, int delta, int f_code)
{
    const int r_size = f_code - 1;
    const int f = 1 << r_size;
    // Example with f_code 2 (f = 2): delta 40 is at least 32, so it becomes 40 − 64 = −24.
    if (delta >= 16 * f)
        delta -= 32 * f;
    else if (delta < -16 * f)
        delta += 32 * f;
    // A zero difference is the one-bit code alone, with no sign and no residual.
    if (delta == 0)
        return put_bits(buffer, position, 1, 1);
    // Continuing −24: a = 2 + 24 − 1 = 25, motion_code 25 >> 1 = 12, residual 25 & 1 = 1.
    const int a = f + (delta < 0 ? -delta : delta) - 1;
    const uint32_t code = motion_code_vlc[a >> r_size];
    const int length = int(code & 31);
    // Code word bits, then the sign bit (1 for negative), then the residual in the low r_size
    // bits; with f_code 1 the residual has no bits.
    const uint32_t bits = ((code >> 5) << 1 | (delta < 0 ? 1u : 0u)) << r_size | (uint32_t(a) & uint32_t(f - 1));
    return put_bits(buffer, position, bits, length + 1 + r_size);
}

// The frame vector is coded against predictor row 0, and afterwards both rows take it, so a later
// field macroblock predicts both of its vectors from it.
uint32_t put_frame_vector(uint32_t* buffer, uint32_t position, mv_predictors& pred, int mv_x, int mv_y,
                          int f_code_h, int f_code_v)
{
    position = put_motion_component(buffer, position, mv_x - pred.pmv[0][0], f_code_h);
    position = put_motion_component(buffer, position, mv_y - pred.pmv[0][1], f_code_v);
    pred.pmv[0][0] = pred.pmv[1][0] = mv_x;
    pred.pmv[0][1] = pred.pmv[1][1] = mv_y;
    return position;
}

// Each of the two field vectors writes its field_select bit and then codes against its own
// predictor row; rows hold frame units.
uint32_t put_field_vectors(uint32_t* buffer, uint32_t position, mv_predictors& pred, const int select[2],
                           const int mv_x[2], const int mv_y[2], int f_code_h, int f_code_v)
{
    for (int r = 0; r < 2; ++r) {
        position = put_bits(buffer, position, uint32_t(select[r] & 1), 1);
        position = put_motion_component(buffer, position, mv_x[r] - pred.pmv[r][0], f_code_h);
        // Vertical parts are halved to field units before the difference: mv_y 6 against predictor
        // 2 codes 3 − 1 = 2.
        position = put_motion_component(buffer, position, (mv_y[r] >> 1) - (pred.pmv[r][1] >> 1), f_code_v);
        pred.pmv[r][0] = mv_x[r];
        // The predictor keeps the frame-unit vertical, so the next frame vector is predicted in
        // frame units.
        pred.pmv[r][1] = mv_y[r];
    }
    return position;
}

}  // namespace tam
