#include "tests/kernels/block_decoder.h"

#include <iterator>
#include <map>
#include <string>
#include <utility>

namespace kt {
namespace {

// Codes shared by both tables from their long end on.
const printed_code long_codes[] = {
    {"0000 0001 1100", 3, 3},
    {"0000 0001 0010", 4, 3},       {"0000 0001 1110", 6, 2},       {"0000 0001 0101", 7, 2},
    {"0000 0001 0001", 8, 2},       {"0000 0001 1111", 17, 1},      {"0000 0001 1010", 18, 1},
    {"0000 0001 1001", 19, 1},      {"0000 0001 0111", 20, 1},      {"0000 0001 0110", 21, 1},
    {"0000 0000 1011 0", 1, 6},     {"0000 0000 1010 1", 1, 7},     {"0000 0000 1010 0", 2, 5},
    {"0000 0000 1001 1", 3, 4},     {"0000 0000 1001 0", 5, 3},     {"0000 0000 1000 1", 9, 2},
    {"0000 0000 1000 0", 10, 2},    {"0000 0000 1111 1", 22, 1},    {"0000 0000 1111 0", 23, 1},
    {"0000 0000 1110 1", 24, 1},    {"0000 0000 1110 0", 25, 1},    {"0000 0000 1101 1", 26, 1},
    {"0000 0000 0111 11", 0, 16},   {"0000 0000 0111 10", 0, 17},   {"0000 0000 0111 01", 0, 18},
    {"0000 0000 0111 00", 0, 19},   {"0000 0000 0110 11", 0, 20},   {"0000 0000 0110 10", 0, 21},
    {"0000 0000 0110 01", 0, 22},   {"0000 0000 0110 00", 0, 23},   {"0000 0000 0101 11", 0, 24},
    {"0000 0000 0101 10", 0, 25},   {"0000 0000 0101 01", 0, 26},   {"0000 0000 0101 00", 0, 27},
    {"0000 0000 0100 11", 0, 28},   {"0000 0000 0100 10", 0, 29},   {"0000 0000 0100 01", 0, 30},
    {"0000 0000 0100 00", 0, 31},   {"0000 0000 0011 000", 0, 32},  {"0000 0000 0010 111", 0, 33},
    {"0000 0000 0010 110", 0, 34},  {"0000 0000 0010 101", 0, 35},  {"0000 0000 0010 100", 0, 36},
    {"0000 0000 0010 011", 0, 37},  {"0000 0000 0010 010", 0, 38},  {"0000 0000 0010 001", 0, 39},
    {"0000 0000 0010 000", 0, 40},  {"0000 0000 0011 111", 1, 8},   {"0000 0000 0011 110", 1, 9},
    {"0000 0000 0011 101", 1, 10},  {"0000 0000 0011 100", 1, 11},  {"0000 0000 0011 011", 1, 12},
    {"0000 0000 0011 010", 1, 13},  {"0000 0000 0011 001", 1, 14},  {"0000 0000 0001 0011", 1, 15},
    {"0000 0000 0001 0010", 1, 16}, {"0000 0000 0001 0001", 1, 17}, {"0000 0000 0001 0000", 1, 18},
    {"0000 0000 0001 0100", 6, 3},  {"0000 0000 0001 1010", 11, 2}, {"0000 0000 0001 1001", 12, 2},
    {"0000 0000 0001 1000", 13, 2}, {"0000 0000 0001 0111", 14, 2}, {"0000 0000 0001 0110", 15, 2},
    {"0000 0000 0001 0101", 16, 2}, {"0000 0000 0001 1111", 27, 1}, {"0000 0000 0001 1110", 28, 1},
    {"0000 0000 0001 1101", 29, 1}, {"0000 0000 0001 1100", 30, 1}, {"0000 0000 0001 1011", 31, 1},
};

// Table zero from its short end (run 0, level 1 in the form for later coefficients).
const printed_code zero_codes[] = {
    {"11", 0, 1},          {"011", 1, 1},         {"0100", 0, 2},        {"0101", 2, 1},
    {"0010 1", 0, 3},      {"0011 1", 3, 1},      {"0011 0", 4, 1},      {"0001 10", 1, 2},
    {"0001 11", 5, 1},     {"0001 01", 6, 1},     {"0001 00", 7, 1},     {"0000 110", 0, 4},
    {"0000 100", 2, 2},    {"0000 111", 8, 1},    {"0000 101", 9, 1},    {"0010 0110", 0, 5},
    {"0010 0001", 0, 6},   {"0010 0101", 1, 3},   {"0010 0100", 3, 2},   {"0010 0111", 10, 1},
    {"0010 0011", 11, 1},  {"0010 0010", 12, 1},  {"0010 0000", 13, 1},  {"0000 0010 10", 0, 7},
    {"0000 0011 00", 1, 4}, {"0000 0010 11", 2, 3}, {"0000 0011 11", 4, 2}, {"0000 0010 01", 5, 2},
    {"0000 0011 10", 14, 1}, {"0000 0011 01", 15, 1}, {"0000 0010 00", 16, 1}, {"0000 0001 1101", 0, 8},
    {"0000 0001 1000", 0, 9}, {"0000 0001 0011", 0, 10}, {"0000 0001 0000", 0, 11},
    {"0000 0000 1101 0", 0, 12}, {"0000 0000 1100 1", 0, 13}, {"0000 0000 1100 0", 0, 14},
    {"0000 0000 1011 1", 0, 15}, {"0000 0001 1011", 1, 5}, {"0000 0001 0100", 2, 4},
};

const printed_code one_codes[] = {
    {"10", 0, 1},          {"010", 1, 1},         {"110", 0, 2},         {"0010 1", 2, 1},
    {"0111", 0, 3},        {"0011 1", 3, 1},      {"0001 10", 4, 1},     {"0011 0", 1, 2},
    {"0001 11", 5, 1},     {"0000 110", 6, 1},    {"0000 100", 7, 1},    {"1110 0", 0, 4},
    {"0000 111", 2, 2},    {"0000 101", 8, 1},    {"1111 000", 9, 1},    {"1110 1", 0, 5},
    {"0001 01", 0, 6},     {"1111 001", 1, 3},    {"0010 0110", 3, 2},   {"1111 010", 10, 1},
    {"0010 0001", 11, 1},  {"0010 0101", 12, 1},  {"0010 0100", 13, 1},  {"0001 00", 0, 7},
    {"0010 0111", 1, 4},   {"1111 1100", 2, 3},   {"1111 1101", 4, 2},   {"0000 0010 0", 5, 2},
    {"0000 0010 1", 14, 1}, {"0000 0011 1", 15, 1}, {"0000 0011 01", 16, 1}, {"1111 011", 0, 8},
    {"1111 100", 0, 9},    {"0010 0011", 0, 10},  {"0010 0010", 0, 11},  {"0010 0000", 1, 5},
    {"0000 0011 00", 2, 4}, {"1111 1010", 0, 12}, {"1111 1011", 0, 13}, {"1111 1110", 0, 14},
    {"1111 1111", 0, 15},
};

std::vector<printed_code> join(const printed_code* first, size_t n)
{
    std::vector<printed_code> t(first, first + n);
    t.insert(t.end(), std::begin(long_codes), std::end(long_codes));
    return t;
}

const uint8_t zigzag_figure[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};
const uint8_t alternate_figure[64] = {
    0,  4,  6,  20, 22, 36, 38, 52, 1,  5,  7,  21, 23, 37, 39, 53, 2,  8,  19, 24, 34, 40,
    50, 54, 3,  9,  18, 25, 35, 41, 51, 55, 10, 17, 26, 30, 42, 46, 56, 60, 11, 16, 27, 31,
    43, 47, 57, 61, 12, 15, 28, 32, 44, 48, 58, 62, 13, 14, 29, 33, 45, 49, 59, 63,
};

std::pair<int, uint32_t> parse(const char* bits)
{
    int n = 0;
    uint32_t v = 0;
    for (const char* p = bits; *p; ++p)
        if (*p == '0' || *p == '1') {
            v = v << 1 | uint32_t(*p - '0');
            ++n;
        }
    return {n, v};
}

// (run, level) by length and code; level 0 where no code.
struct code_map {
    std::vector<std::pair<int8_t, int8_t>> codes = std::vector<std::pair<int8_t, int8_t>>(17 << 16);
    const std::pair<int8_t, int8_t>& find(int length, uint32_t code) const
    {
        return codes[size_t(length) << 16 | code];
    }
};

code_map make_map(coef_table t)
{
    code_map m;
    for (const printed_code& c : printed_table(t)) {
        const auto [length, code] = parse(c.bits);
        m.codes[size_t(length) << 16 | code] = {int8_t(c.run), int8_t(c.level)};
    }
    return m;
}

const code_map& codes_of(coef_table t)
{
    static const code_map zero = make_map(coef_table::zero), one = make_map(coef_table::one);
    return t == coef_table::zero ? zero : one;
}

// DC size codes, sizes 0 to 11.
const char* const dc_luma[12] = {"100", "00", "01", "101", "110", "1110", "1111 0", "1111 10", "1111 110", "1111 1110",
                                 "1111 1111 0", "1111 1111 1"};
const char* const dc_chroma[12] = {"00", "01", "10", "110", "1110", "1111 0", "1111 10", "1111 110", "1111 1110",
                                   "1111 1111 0", "1111 1111 10", "1111 1111 11"};

}  // namespace

const std::vector<printed_code>& printed_table(coef_table t)
{
    static const std::vector<printed_code> zero = join(zero_codes, std::size(zero_codes));
    static const std::vector<printed_code> one = join(one_codes, std::size(one_codes));
    return t == coef_table::zero ? zero : one;
}

const uint8_t* printed_scan(bool alternate)
{
    return alternate ? alternate_figure : zigzag_figure;
}

bool decode_dc(bit_reader& r, bool chroma, int& difference)
{
    const char* const* sizes = chroma ? dc_chroma : dc_luma;
    int size = -1;
    uint32_t code = 0;
    for (int length = 1; length <= 10 && size < 0; ++length) {
        code = code << 1 | uint32_t(r.bit());
        for (int k = 0; k < 12; ++k)
            if (parse(sizes[k]) == std::make_pair(length, code))
                size = k;
    }
    if (size < 0)
        return false;
    difference = 0;
    if (size > 0) {
        const int bits = int(r.bits(size));
        difference = (bits >> (size - 1)) ? bits : bits - (1 << size) + 1;
    }
    return true;
}

decoded_block decode_block(bit_reader& r, const block_syntax& s)
{
    decoded_block out;
    auto fail = [&](std::string text) {
        out.ok = false;
        out.error = text + " at bit " + std::to_string(r.position());
        return out;
    };
    uint8_t element_of[64];
    const uint8_t* figure = printed_scan(s.alternate);
    for (int e = 0; e < 64; ++e)
        element_of[figure[e]] = uint8_t(e);

    int index = -1;  // scan position of the last coefficient
    if (s.intra) {
        if (!decode_dc(r, s.chroma, out.dc_difference))
            return fail("no DC size code");
        index = 0;
    }
    const coef_table table = (s.intra && !s.mpeg1 && !s.intra_table_zero) ? coef_table::one : coef_table::zero;
    const auto eob = table == coef_table::one ? std::make_pair(4, 0b0110u) : std::make_pair(2, 0b10u);
    const code_map& map = codes_of(table);
    for (bool first = !s.intra;; first = false) {
        int run, level;
        if (first && r.bits(1) == 1) {  // 1s: run 0, level 1
            run = 0;
            level = r.bit() ? -1 : 1;
        } else {
            uint32_t code = 0;
            int length = first ? 1 : 0;  // the first coefficient's leading 0 is read
            bool found = false, escape = false;
            run = level = 0;
            while (!found && length < 17) {
                code = code << 1 | uint32_t(r.bit());
                ++length;
                if (!first && std::make_pair(length, code) == eob)
                    return out;
                if (length == 6 && code == 1) {
                    escape = found = true;
                } else if (const auto& c = map.find(length, code); c.second != 0) {
                    found = true;
                    run = c.first;
                    level = r.bit() ? -c.second : c.second;
                }
            }
            if (!found)
                return fail("no coefficient code");
            if (escape) {
                run = int(r.bits(6));
                if (!s.mpeg1) {
                    level = int(r.bits(12));
                    if (level >= 2048)
                        level -= 4096;
                    if (level == 0 || level == -2048)
                        return fail("forbidden escape level");
                } else {
                    const int byte = int(r.bits(8));
                    if (byte == 0) {
                        level = int(r.bits(8));
                        if (level < 128)
                            return fail("forbidden long escape level");
                    } else if (byte == 128) {
                        level = int(r.bits(8)) - 256;
                        if (level > -128)
                            return fail("forbidden long escape level");
                    } else {
                        level = byte < 128 ? byte : byte - 256;
                    }
                }
            }
        }
        index += run + 1;
        if (index > 63)
            return fail("coefficient beyond the block");
        out.level[element_of[index]] = int16_t(level);
    }
}

}  // namespace kt
