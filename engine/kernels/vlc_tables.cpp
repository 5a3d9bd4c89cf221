// The block layer's code tables, built at compile time from the code lists.
#include "engine/kernels/vlc_tables.h"

namespace tam {
namespace {

// One entry of a code list: the code right-aligned, and its length before build_coef_table appends
// the sign bit.
struct code_len {
    uint16_t code;
    uint8_t length;  // without the sign bit
};

// Levels with a code of their own, per run.
constexpr int levels_of_run[coef_vlc_max_run + 1] = {40, 18, 5, 4, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                                     2,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// The sum of levels_of_run (40 + 18 + 5 + 4 + 3 × 3 + 10 × 2 + 15 × 1 = 111). build_coef_table
// walks a code list with one running index over every run, so each list must hold exactly this
// many entries, ordered run by run with levels ascending.
constexpr int coded_pairs = 111;

// Table zero (also MPEG-1), run by run, levels 1 upward.
constexpr code_len table_zero[coded_pairs] = {
    // run 0
    {0x3, 2}, {0x4, 4}, {0x5, 5}, {0x6, 7}, {0x26, 8}, {0x21, 8}, {0xa, 10}, {0x1d, 12},
    {0x18, 12}, {0x13, 12}, {0x10, 12}, {0x1a, 13}, {0x19, 13}, {0x18, 13}, {0x17, 13}, {0x1f, 14},
    {0x1e, 14}, {0x1d, 14}, {0x1c, 14}, {0x1b, 14}, {0x1a, 14}, {0x19, 14}, {0x18, 14}, {0x17, 14},
    {0x16, 14}, {0x15, 14}, {0x14, 14}, {0x13, 14}, {0x12, 14}, {0x11, 14}, {0x10, 14}, {0x18, 15},
    {0x17, 15}, {0x16, 15}, {0x15, 15}, {0x14, 15}, {0x13, 15}, {0x12, 15}, {0x11, 15}, {0x10, 15},
    // run 1
    {0x3, 3}, {0x6, 6}, {0x25, 8}, {0xc, 10}, {0x1b, 12}, {0x16, 13}, {0x15, 13}, {0x1f, 15},
    {0x1e, 15}, {0x1d, 15}, {0x1c, 15}, {0x1b, 15}, {0x1a, 15}, {0x19, 15}, {0x13, 16}, {0x12, 16},
    {0x11, 16}, {0x10, 16},
    // runs 2 to 6
    {0x5, 4}, {0x4, 7}, {0xb, 10}, {0x14, 12}, {0x14, 13},
    {0x7, 5}, {0x24, 8}, {0x1c, 12}, {0x13, 13},
    {0x6, 5}, {0xf, 10}, {0x12, 12},
    {0x7, 6}, {0x9, 10}, {0x12, 13},
    {0x5, 6}, {0x1e, 12}, {0x14, 16},
    // runs 7 to 16
    {0x4, 6}, {0x15, 12}, {0x7, 7}, {0x11, 12}, {0x5, 7}, {0x11, 13}, {0x27, 8}, {0x10, 13},
    {0x23, 8}, {0x1a, 16}, {0x22, 8}, {0x19, 16}, {0x20, 8}, {0x18, 16}, {0xe, 10}, {0x17, 16},
    {0xd, 10}, {0x16, 16}, {0x8, 10}, {0x15, 16},
    // runs 17 to 31
    {0x1f, 12}, {0x1a, 12}, {0x19, 12}, {0x17, 12}, {0x16, 12},
    {0x1f, 13}, {0x1e, 13}, {0x1d, 13}, {0x1c, 13}, {0x1b, 13},
    {0x1f, 16}, {0x1e, 16}, {0x1d, 16}, {0x1c, 16}, {0x1b, 16},
};

// Table one: the short codes of intra blocks; the long codes are those of table zero.
constexpr code_len table_one[coded_pairs] = {
    // run 0
    {0x2, 2}, {0x6, 3}, {0x7, 4}, {0x1c, 5}, {0x1d, 5}, {0x5, 6}, {0x4, 6}, {0x7b, 7},
    {0x7c, 7}, {0x23, 8}, {0x22, 8}, {0xfa, 8}, {0xfb, 8}, {0xfe, 8}, {0xff, 8}, {0x1f, 14},
    {0x1e, 14}, {0x1d, 14}, {0x1c, 14}, {0x1b, 14}, {0x1a, 14}, {0x19, 14}, {0x18, 14}, {0x17, 14},
    {0x16, 14}, {0x15, 14}, {0x14, 14}, {0x13, 14}, {0x12, 14}, {0x11, 14}, {0x10, 14}, {0x18, 15},
    {0x17, 15}, {0x16, 15}, {0x15, 15}, {0x14, 15}, {0x13, 15}, {0x12, 15}, {0x11, 15}, {0x10, 15},
    // run 1
    {0x2, 3}, {0x6, 5}, {0x79, 7}, {0x27, 8}, {0x20, 8}, {0x16, 13}, {0x15, 13}, {0x1f, 15},
    {0x1e, 15}, {0x1d, 15}, {0x1c, 15}, {0x1b, 15}, {0x1a, 15}, {0x19, 15}, {0x13, 16}, {0x12, 16},
    {0x11, 16}, {0x10, 16},
    // runs 2 to 6
    {0x5, 5}, {0x7, 7}, {0xfc, 8}, {0xc, 10}, {0x14, 13},
    {0x7, 5}, {0x26, 8}, {0x1c, 12}, {0x13, 13},
    {0x6, 6}, {0xfd, 8}, {0x12, 12},
    {0x7, 6}, {0x4, 9}, {0x12, 13},
    {0x6, 7}, {0x1e, 12}, {0x14, 16},
    // runs 7 to 16
    {0x4, 7}, {0x15, 12}, {0x5, 7}, {0x11, 12}, {0x78, 7}, {0x11, 13}, {0x7a, 7}, {0x10, 13},
    {0x21, 8}, {0x1a, 16}, {0x25, 8}, {0x19, 16}, {0x24, 8}, {0x18, 16}, {0x5, 9}, {0x17, 16},
    {0x7, 9}, {0x16, 16}, {0xd, 10}, {0x15, 16},
    // runs 17 to 31
    {0x1f, 12}, {0x1a, 12}, {0x19, 12}, {0x17, 12}, {0x16, 12},
    {0x1f, 13}, {0x1e, 13}, {0x1d, 13}, {0x1c, 13}, {0x1b, 13},
    {0x1f, 16}, {0x1e, 16}, {0x1d, 16}, {0x1c, 16}, {0x1b, 16},
};

// An escape is this prefix, then the run in 6 bits, then the level in the syntax's own width.
constexpr uint32_t escape_prefix = 0b000001;  // 6 bits

constexpr uint32_t word(uint32_t code, int length)
{
    // The length takes the low 5 bits, so it must be at most 31, and the code must fit in the
    // remaining 27 bits. The longest words built here are 24 bits (the MPEG-2 escape) and 21 bits
    // (the largest DC entry).
    return code << 5 | uint32_t(length);
}

// Escape of a level within -40..40: MPEG-2 takes 12 bits two's complement (24 in all),
// MPEG-1 8 bits (20 in all).
constexpr uint32_t escape(int run, int level, bool mpeg1)
{
    const int bits = mpeg1 ? 8 : 12;
    // Masking keeps the two's complement of a negative level in `bits` bits. For example, MPEG-2
    // run 5, level -4 gives 000001 000101 111111111100, 24 bits in all, which the static_assert
    // below checks.
    const uint32_t code = (escape_prefix << 6 | uint32_t(run)) << bits | (uint32_t(level) & ((1u << bits) - 1));
    return word(code, 12 + bits);
}

// Builds the table in two passes. First, every non-zero (level, run) pair gets its escape. Then
// the pairs that have codes of their own overwrite it. Pairs left at escape are written whole by
// block_coder's table lookup.
constexpr coef_vlc_table build_coef_table(const code_len* codes, bool mpeg1)
{
    coef_vlc_table t{};
    // Level 0 is skipped, so its row keeps the zero from `t{}`. block_coder only looks up non-zero
    // coefficients.
    for (int run = 0; run <= coef_vlc_max_run; ++run)
        for (int level = -coef_vlc_max_level; level <= coef_vlc_max_level; ++level)
            if (level != 0)
                t.entry[level + coef_vlc_max_level][run] = escape(run, level, mpeg1);
    int i = 0;
    for (int run = 0; run <= coef_vlc_max_run; ++run)
        for (int level = 1; level <= levels_of_run[run]; ++level, ++i) {
            // The sign becomes the last bit: 0 for a positive level, 1 for a negative one. For
            // example, table zero's run 0, level 1 entry {0x3, 2} gives 110 for +1 and 111 for -1,
            // each 3 bits.
            const uint32_t code = uint32_t(codes[i].code) << 1;
            const int length = codes[i].length + 1;
            t.entry[coef_vlc_max_level + level][run] = word(code, length);
            t.entry[coef_vlc_max_level - level][run] = word(code | 1, length);
        }
    return t;
}

// Size codes of the DC differences, sizes 0 to 11.
constexpr code_len dc_size_luma[12] = {{0x4, 3}, {0x0, 2},  {0x1, 2},  {0x5, 3},   {0x6, 3},   {0xe, 4},
                                       {0x1e, 5}, {0x3e, 6}, {0x7e, 7}, {0xfe, 8}, {0x1fe, 9}, {0x1ff, 9}};
constexpr code_len dc_size_chroma[12] = {{0x0, 2},  {0x1, 2},  {0x2, 2},   {0x6, 3},   {0xe, 4},   {0x1e, 5},
                                         {0x3e, 6}, {0x7e, 7}, {0xfe, 8}, {0x1fe, 9}, {0x3fe, 10}, {0x3ff, 10}};

// Wraps the array so that a constexpr function can return it by value.
struct dc_table {
    uint32_t entry[dc_vlc_entries];
};

// The difference follows its size code in `size` bits: d itself above 0, d + 2^size - 1
// below (which starts with a 0 bit), nothing for 0.
constexpr dc_table build_dc_table(const code_len* sizes)
{
    dc_table t{};
    // Covers every difference from -2047 to 2047, one entry each, 4095 in all.
    for (int d = -dc_vlc_offset; d <= dc_vlc_offset; ++d) {
        const int magnitude = d < 0 ? -d : d;
        int size = 0;
        // `size` is the bit count of the magnitude: 0 for d = 0, 3 for |d| = 5, and 11 for |d| =
        // 2047. This is why the size lists hold 12 entries.
        while ((magnitude >> size) != 0)
            ++size;
        // A negative d is stored as d + 2^size - 1. For size 2, this gives -3 as 00 and -2 as 01,
        // while +2 and +3 stay 10 and 11. For d = 0, the size code is written alone.
        const uint32_t bits = uint32_t(d < 0 ? d + (1 << size) - 1 : d);
        t.entry[d + dc_vlc_offset] = word(uint32_t(sizes[size].code) << size | bits, sizes[size].length + size);
    }
    return t;
}

// Built at compile time. The exported pointers below point into these arrays, so the arrays need
// static storage.
constexpr dc_table luma_built = build_dc_table(dc_size_luma);
constexpr dc_table chroma_built = build_dc_table(dc_size_chroma);

}  // namespace

constexpr coef_vlc_table coef_vlc_zero = build_coef_table(table_zero, false);
constexpr coef_vlc_table coef_vlc_one = build_coef_table(table_one, false);
// Table zero's own codes, but with 20-bit escapes, because build_coef_table's mpeg1 flag narrows
// the level field to 8 bits.
constexpr coef_vlc_table coef_vlc_mpeg1 = build_coef_table(table_zero, true);
constexpr const uint32_t* dc_vlc_luma = luma_built.entry;
constexpr const uint32_t* dc_vlc_chroma = chroma_built.entry;

static_assert(coef_vlc_zero.entry[coef_vlc_max_level + 1][0] == word(0b110, 3));
static_assert(coef_vlc_one.entry[coef_vlc_max_level - 1][0] == word(0b101, 3));
// Run 5 has codes only for levels 1 to 3, so level 4 falls back to the MPEG-1 escape, with the
// level in 8 bits.
static_assert(coef_vlc_mpeg1.entry[coef_vlc_max_level + 4][5] == word(0b000001'000101'00000100, 20));
static_assert(coef_vlc_zero.entry[coef_vlc_max_level - 4][5] == word(0b000001'000101'111111111100, 24));
// The luma value -2047 is the size-11 code 111111111 followed by 11 zero bits, 20 bits in all.
static_assert(luma_built.entry[dc_vlc_offset - 2047] == word(0b111111111'00000000000, 20));
static_assert(chroma_built.entry[dc_vlc_offset + 2047] == word(0b1111111111'11111111111, 21));

// block_coder reads coef[scan[p]] at scan position p, so its run lengths count positions in this
// order.
const uint8_t scan_zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
const uint8_t scan_alternate[64] = {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
                                    41, 33, 26, 18, 3,  11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
                                    51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
                                    53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

}  // namespace tam
