// Block variable-length coding: what the coders write is read back by the tests' own
// decoder (its own reader, tables and scans), for every run and level, escapes, end of
// block and DC size; the P members' reconstruction values against the standard's formula.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include "engine/kernels/kernel_set.h"
#include "engine/kernels/vlc_tables.h"
#include "tests/kernels/block_decoder.h"

namespace {

using tam::coef_blocks;

enum class kind { intra, b, p };

struct member {
    const char* name;
    kind k;
    bool mpeg1, alternate;
    tam::vlc_intra_fn intra;
    tam::vlc_inter_b_fn b;
    tam::vlc_inter_p_fn p;
};

const std::vector<member>& members()
{
    const tam::vlc_ops& v = tam::kernel_set_scalar().vlc;
    static const std::vector<member> m = {
        {"vlc_intra_alternate", kind::intra, false, true, v.vlc_intra_alternate, nullptr, nullptr},
        {"vlc_intra_zigzag", kind::intra, false, false, v.vlc_intra_zigzag, nullptr, nullptr},
        {"vlc_intra_mpeg1", kind::intra, true, false, v.vlc_intra_mpeg1, nullptr, nullptr},
        {"vlc_inter_b_alternate", kind::b, false, true, nullptr, v.vlc_inter_b_alternate, nullptr},
        {"vlc_inter_b_zigzag", kind::b, false, false, nullptr, v.vlc_inter_b_zigzag, nullptr},
        {"vlc_inter_b_mpeg1", kind::b, true, false, nullptr, v.vlc_inter_b_mpeg1, nullptr},
        {"vlc_inter_p_alternate", kind::p, false, true, nullptr, nullptr, v.vlc_inter_p_alternate},
        {"vlc_inter_p_zigzag", kind::p, false, false, nullptr, nullptr, v.vlc_inter_p_zigzag},
        {"vlc_inter_p_mpeg1", kind::p, true, false, nullptr, nullptr, v.vlc_inter_p_mpeg1},
    };
    return m;
}

const member& find(const char* name)
{
    for (const member& m : members())
        if (std::string(m.name) == name)
            return m;
    throw std::runtime_error(name);
}

uint32_t code(const member& m, uint32_t* buffer, uint32_t position, const uint32_t* dc, coef_blocks* blocks,
              int pattern, const int16_t* weights)
{
    switch (m.k) {
    case kind::intra: return m.intra(buffer, position, dc, blocks);
    case kind::b: return m.b(buffer, position, blocks, pattern);
    case kind::p: return m.p(buffer, position, blocks, pattern, weights);
    }
    return 0;
}

// The level a stream can carry for `level`.
int carried(const member& m, int level)
{
    const int limit = m.mpeg1 ? 255 : 2047;
    return level < -limit ? -limit : level > limit ? limit : level;
}

// The standard's non-intra reconstruction of a level with weight W = matrix x scale:
// ((2 level + sign) W) / 32 toward zero, MPEG-1 made odd toward zero, then saturated.
int reconstruct_nonintra(int level, int weight, bool mpeg1)
{
    if (level == 0)
        return 0;
    long long f = (2LL * level + (level > 0 ? 1 : -1)) * weight / 32;
    if (mpeg1 && f != 0 && f % 2 == 0)
        f -= f > 0 ? 1 : -1;
    return int(f < -2048 ? -2048 : f > 2047 ? 2047 : f);
}

struct mb_case {
    coef_blocks blocks{};
    uint32_t dc[6];
    int dc_difference[6];
    int pattern = 63;
    int16_t weights[64];
};

// Codes `c` with `m` at `start` in a buffer whose earlier bits are ones, decodes it back
// and checks levels, DC differences, write-backs, reconstruction values and the buffer.
// Returns what went wrong, or nothing.
std::string round_trip(const member& m, const mb_case& c, uint32_t start)
{
    uint32_t buffer[360] = {};
    for (uint32_t p = 0; p < start; ++p)
        buffer[p >> 5] |= 1u << (31 - (p & 31));
    coef_blocks blocks = c.blocks;
    const uint32_t end = code(m, buffer, start, c.dc, &blocks, c.pattern, c.weights);
    // The bits before the start stay ones; all bits from the end on are zero.
    for (uint32_t w = 0; w < (start >> 5); ++w)
        if (buffer[w] != ~0u)
            return "a word before the start changed";
    if ((start & 31) && buffer[start >> 5] >> (32 - (start & 31)) != (1u << (start & 31)) - 1)
        return "bits before the start changed";
    if ((end & 31) && buffer[end >> 5] << (end & 31) != 0)
        return "bits after the end";
    for (size_t w = (end + 31) >> 5; w < std::size(buffer); ++w)
        if (buffer[w] != 0)
            return "a word after the end";

    kt::bit_reader r(buffer, start);
    for (int b = 0; b < 6; ++b) {
        auto block = [b] { return "block " + std::to_string(b); };
        if (m.k != kind::intra && !(c.pattern & (32 >> b))) {
            if (std::memcmp(blocks.block[b], c.blocks.block[b], 128) != 0)
                return "skipped " + block() + " changed";
            continue;
        }
        const kt::decoded_block d = kt::decode_block(r, {m.k == kind::intra, m.mpeg1, m.alternate, b >= 4});
        if (!d.ok)
            return block() + ": " + d.error;
        if (m.k == kind::intra && d.dc_difference != c.dc_difference[b])
            return block() + ": DC difference " + std::to_string(d.dc_difference) + ", expected " +
                   std::to_string(c.dc_difference[b]);
        int sum = 0;
        for (int e = (m.k == kind::intra ? 1 : 0); e < 64; ++e) {
            const int level = carried(m, c.blocks.block[b][e]);
            auto element = [&] { return block() + ", element " + std::to_string(e) + ": "; };
            if (d.level[e] != level)
                return element() + "read " + std::to_string(d.level[e]) + ", expected " + std::to_string(level);
            int stored = level;
            if (m.k == kind::p) {
                stored = reconstruct_nonintra(level, c.weights[e], m.mpeg1);
                sum += stored;
            }
            if ((e != 63 || m.k != kind::p || m.mpeg1) && blocks.block[b][e] != stored)
                return element() + "holds " + std::to_string(blocks.block[b][e]) + ", expected " +
                       std::to_string(stored);
        }
        if (m.k == kind::p && !m.mpeg1) {
            const int last = reconstruct_nonintra(carried(m, c.blocks.block[b][63]), c.weights[63], false);
            if (blocks.block[b][63] != ((sum & 1) ? last : (last ^ 1)))
                return block() + ": mismatch control";
        }
    }
    if (r.position() != end)
        return "read to " + std::to_string(r.position()) + ", written to " + std::to_string(end);
    return {};
}

mb_case empty_case()
{
    mb_case c;
    for (int b = 0; b < 6; ++b) {
        c.dc_difference[b] = 0;
        c.dc[b] = (b < 4 ? tam::dc_vlc_luma : tam::dc_vlc_chroma)[tam::dc_vlc_offset];
    }
    for (int16_t& w : c.weights)
        w = 16;
    return c;
}

TEST(Vlc, EveryRunAndLevelReadsBack)
{
    // Every scan position (every run) with every level the escapes can carry and beyond.
    std::vector<int> levels;
    for (int l = -2048; l <= 2047; ++l)
        if (l != 0)
            levels.push_back(l);
    for (int l : {-32768, -3000, -256, 256, 300, 3000, 32767})
        levels.push_back(l);
    for (const char* name : {"vlc_intra_zigzag", "vlc_intra_mpeg1", "vlc_inter_b_zigzag", "vlc_inter_b_mpeg1"}) {
        const member& m = find(name);
        for (int position = (m.k == kind::intra ? 1 : 0); position < 64; ++position) {
            const int element = tam::scan_zigzag[position];
            for (int level : levels) {
                mb_case c = empty_case();
                c.pattern = 32;
                c.blocks.block[0][element] = int16_t(level);
                const std::string failure = round_trip(m, c, 0);
                ASSERT_TRUE(failure.empty())
                    << name << " position " << position << " level " << level << ": " << failure;
            }
        }
    }
}

TEST(Vlc, RandomMacroblocksReadBack)
{
    std::mt19937 rng(11);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto level = [&] {
        const int kind = uniform(0, 99);
        const int magnitude = kind < 60 ? uniform(1, 3) : kind < 85 ? uniform(4, 40) : kind < 95 ? uniform(41, 300)
                                                                                                 : uniform(301, 32767);
        return uniform(0, 1) ? magnitude : -magnitude;
    };
    for (const member& m : members())
        for (int round = 0; round < 400; ++round) {
            mb_case c = empty_case();
            c.pattern = uniform(0, 63);
            const int density = uniform(0, 100);
            for (int b = 0; b < 6; ++b) {
                bool any = false;
                for (int16_t& v : c.blocks.block[b]) {
                    v = int16_t(uniform(0, 99) < density ? level() : 0);
                    any |= v != 0;
                }
                if (!any)  // the pattern marks blocks with levels only
                    c.pattern &= ~(32 >> b);
                const int limit = m.mpeg1 ? 255 : 2047;
                c.dc_difference[b] = uniform(-limit, limit);
                c.dc[b] = (b < 4 ? tam::dc_vlc_luma : tam::dc_vlc_chroma)[c.dc_difference[b] + tam::dc_vlc_offset];
            }
            for (int16_t& w : c.weights) {  // matrix entries 1..255 times quantiser_scale 1..112
                const int matrix = uniform(1, 255), scale = uniform(1, 112);
                w = int16_t(uniform(0, 3) ? matrix * scale : uniform(0, 32767));
            }
            const std::string failure = round_trip(m, c, uint32_t(uniform(0, 95)));
            ASSERT_TRUE(failure.empty()) << m.name << " round " << round << ": " << failure;
        }
}

std::string bit_string(const std::vector<uint32_t>& words, uint32_t from, uint32_t to)
{
    std::string s;
    for (uint32_t p = from; p < to; ++p)
        s += char('0' + ((words[p >> 5] >> (31 - (p & 31))) & 1));
    return s;
}

std::string strip(const char* bits)
{
    std::string s;
    for (const char* p = bits; *p; ++p)
        if (*p != ' ')
            s += *p;
    return s;
}

TEST(Vlc, BlockEdgeCases)
{
    struct row {
        const char* member;
        int element, level;
        const char* bits;  // of block 0 (intra: after its DC code 100)
        int written_back;
    };
    const row rows[] = {
        {"vlc_inter_b_zigzag", 0, 1, "10 10", 1},
        {"vlc_inter_b_zigzag", 0, -1, "11 10", -1},
        {"vlc_inter_b_zigzag", 1, 1, "0110 10", 1},  // run 1, level 1
        {"vlc_inter_b_mpeg1", 0, 1, "10 10", 1},
        {"vlc_inter_b_zigzag", 0, 2, "0100 0 10", 2},
        {"vlc_intra_zigzag", 0, 0, "0110", 0},
        {"vlc_intra_alternate", 0, 0, "0110", 0},
        {"vlc_intra_mpeg1", 0, 0, "10", 0},
        {"vlc_inter_b_zigzag", 0, 41, "000001 000000 000000101001 10", 41},
        {"vlc_inter_b_zigzag", 0, 3000, "000001 000000 011111111111 10", 2047},
        {"vlc_inter_b_zigzag", 0, -2048, "000001 000000 100000000001 10", -2047},
        {"vlc_inter_b_mpeg1", 0, -127, "000001 000000 10000001 10", -127},
        {"vlc_inter_b_mpeg1", 0, 128, "000001 000000 00000000 10000000 10", 128},
        {"vlc_inter_b_mpeg1", 0, -128, "000001 000000 10000000 10000000 10", -128},
        {"vlc_inter_b_mpeg1", 0, 300, "000001 000000 00000000 11111111 10", 255},
        {"vlc_inter_b_mpeg1", 0, -300, "000001 000000 10000000 00000001 10", -255},
        {"vlc_inter_b_mpeg1", 0, 41, "000001 000000 00101001 10", 41},
        {"vlc_inter_b_mpeg1", 0, 127, "000001 000000 01111111 10", 127},
        {"vlc_inter_b_mpeg1", 0, 129, "000001 000000 00000000 10000001 10", 129},
        {"vlc_inter_b_mpeg1", 0, -129, "000001 000000 10000000 01111111 10", -129},
        {"vlc_inter_b_mpeg1", 0, 255, "000001 000000 00000000 11111111 10", 255},
        {"vlc_inter_b_mpeg1", 0, -255, "000001 000000 10000000 00000001 10", -255},
        {"vlc_inter_b_mpeg1", 0, 40, "0000 0000 0010 0000 10", 40},  // the table's last level
        // dct_coeff_first: the short form only for +-1 at position 0.
        {"vlc_inter_b_mpeg1", 0, -1, "11 10", -1},
        {"vlc_inter_b_mpeg1", 1, -1, "0111 10", -1},
        {"vlc_inter_b_mpeg1", 35, 1, "000001 100000 00000001 10", 1},  // run 32
        // Intra blocks escape and limit their AC levels alike.
        {"vlc_intra_mpeg1", 1, 300, "000001 000000 00000000 11111111 10", 255},
        {"vlc_intra_mpeg1", 1, -129, "000001 000000 10000000 01111111 10", -129},
        {"vlc_intra_zigzag", 1, 1, "10 0 0110", 1},  // table one's short code for (0, 1)
        {"vlc_intra_mpeg1", 1, 1, "11 0 10", 1},
        // Runs of 32 and more are escaped even for level 1 (zigzag position 32 is element 35).
        {"vlc_inter_b_zigzag", 35, 1, "000001 100000 000000000001 10", 1},
        {"vlc_inter_b_zigzag", 63, -1, "000001 111111 111111111111 10", -1},
        {"vlc_intra_zigzag", 63, 2, "000001 111110 000000000010 0110", 2},
        // Run 31 is the table's last column.
        {"vlc_inter_b_zigzag", 28, 1, "0000 0000 0001 1011 0 10", 1},
    };
    for (const row& r : rows) {
        const member& m = find(r.member);
        mb_case c = empty_case();
        c.pattern = 32;
        c.blocks.block[0][r.element] = int16_t(r.level);
        std::vector<uint32_t> buffer(64, 0);
        const uint32_t end = code(m, buffer.data(), 0, c.dc, &c.blocks, c.pattern, c.weights);
        const uint32_t first = m.k == kind::intra ? 3 : 0;
        const std::string expected = strip(r.bits);
        EXPECT_EQ(bit_string(buffer, first, first + uint32_t(expected.size())), expected)
            << r.member << " element " << r.element << " level " << r.level;
        if (m.k != kind::intra) {
            EXPECT_EQ(end, expected.size()) << r.member << " level " << r.level;
        }
        EXPECT_EQ(c.blocks.block[0][r.element], r.written_back) << r.member << " level " << r.level;
    }
}

TEST(Vlc, PInverseQuantisation)
{
    struct row {
        bool mpeg1;
        int level, weight, element;
        int value;
    };
    const row rows[] = {
        {false, 1, 32, 0, 3},
        {false, -1, 32, 0, -3},
        {false, 2, 20, 0, 3},  // 100 / 32 truncated
        {false, 1, 22, 0, 2},  // 66 / 32: an even sum, so element 63 becomes 1
        {true, 1, 22, 0, 1},   // 2, made odd toward zero
        {true, -1, 22, 0, -1},
        {true, 2, 32, 0, 5},
        {true, -1, 32, 0, -3},  // already odd
        {true, 1, 48, 0, 3},    // 4.5 truncated to 4, made odd
        {true, -2, 48, 0, -7},  // -7.5 truncated toward zero: odd
        {true, 300, 32, 0, 511},  // 255 after the limit: (511 x 32) / 32
        // The values saturate to the 12-bit range, as a decoder's do, instead of wrapping.
        {false, 2047, 28560, 0, 2047},
        {false, -2047, 28560, 0, -2048},
        {false, 3000, 28560, 5, 2047},  // the escape's limit first
        {false, 40, 32767, 0, 2047},
        {true, 255, 28560, 0, 2047},
        {true, -255, 28560, 0, -2048},  // odd only before the saturation
        {false, 1000, 100, 9, 2047},    // 1000 x 100 x 2 / 32 = 6253: the low 16 bits would be wrong
    };
    for (const row& r : rows) {
        const member& m = find(r.mpeg1 ? "vlc_inter_p_mpeg1" : "vlc_inter_p_zigzag");
        mb_case c = empty_case();
        c.pattern = 32;
        c.blocks.block[0][r.element] = int16_t(r.level);
        for (int16_t& w : c.weights)
            w = int16_t(r.weight);
        std::vector<uint32_t> buffer(64, 0);
        code(m, buffer.data(), 0, c.dc, &c.blocks, c.pattern, c.weights);
        EXPECT_EQ(c.blocks.block[0][r.element], r.value) << "level " << r.level << " weight " << r.weight;
        // Mismatch control (MPEG-2): the only value makes the sum; an even one inverts the
        // lowest bit of element 63.
        EXPECT_EQ(c.blocks.block[0][63], (!r.mpeg1 && r.value % 2 == 0) ? 1 : 0)
            << "level " << r.level << " weight " << r.weight;
    }
}

TEST(Vlc, BitBufferWords)
{
    const member& m = find("vlc_inter_b_zigzag");
    // A block of "1s" (2 bits) and end of block (2 bits) from position 28 ends on a word
    // boundary: the word of the end position is written as zero.
    mb_case c = empty_case();
    c.pattern = 32;
    c.blocks.block[0][0] = 1;
    std::vector<uint32_t> buffer = {0xfffffff0u, 0xdeadbeefu, 0};
    EXPECT_EQ(code(m, buffer.data(), 28, c.dc, &c.blocks, c.pattern, c.weights), 32u);
    EXPECT_EQ(buffer[0], 0xfffffffau);
    EXPECT_EQ(buffer[1], 0u);
    // Nothing coded: the position stays, its word keeps its earlier bits and gets zeros.
    buffer = {0xabc00000u, 0};
    c.pattern = 0;
    EXPECT_EQ(code(m, buffer.data(), 10, c.dc, &c.blocks, c.pattern, c.weights), 10u);
    EXPECT_EQ(buffer[0], 0xabc00000u);
}

TEST(VlcTables, PrintedCodesArePrefixFreeAndMatchTheTables)
{
    for (auto t : {kt::coef_table::zero, kt::coef_table::one}) {
        std::vector<std::string> codes;
        for (const kt::printed_code& c : kt::printed_table(t)) {
            codes.push_back(strip(c.bits) + "0");
            codes.push_back(strip(c.bits) + "1");
        }
        codes.push_back(t == kt::coef_table::one ? "0110" : "10");
        codes.push_back("000001");
        EXPECT_EQ(codes.size(), 2u * 111 + 2);
        double kraft = 0;
        for (size_t i = 0; i < codes.size(); ++i) {
            kraft += std::ldexp(1.0, -int(codes[i].size()));
            for (size_t j = 0; j < codes.size(); ++j) {
                if (i != j) {
                    ASSERT_NE(codes[j].compare(0, codes[i].size(), codes[i]), 0)
                        << codes[i] << " is a prefix of " << codes[j];
                }
            }
        }
        EXPECT_LE(kraft, 1.0);
    }
    // Each table entry is the printed code with its sign, or an escape of its form.
    struct table {
        const tam::coef_vlc_table& t;
        kt::coef_table printed;
        bool mpeg1;
    };
    for (const table& t : {table{tam::coef_vlc_zero, kt::coef_table::zero, false},
                           table{tam::coef_vlc_one, kt::coef_table::one, false},
                           table{tam::coef_vlc_mpeg1, kt::coef_table::zero, true}})
        for (int run = 0; run <= 31; ++run)
            for (int level = -40; level <= 40; ++level) {
                const uint32_t entry = t.t.entry[level + 40][run];
                if (level == 0) {
                    EXPECT_EQ(entry, 0u);
                    continue;
                }
                std::string expected;
                for (const kt::printed_code& c : kt::printed_table(t.printed))
                    if (c.run == run && c.level == (level < 0 ? -level : level))
                        expected = strip(c.bits) + (level < 0 ? "1" : "0");
                if (expected.empty()) {
                    expected = "000001";
                    for (int b = 5; b >= 0; --b)
                        expected += char('0' + ((run >> b) & 1));
                    for (int b = t.mpeg1 ? 7 : 11; b >= 0; --b)
                        expected += char('0' + ((level >> b) & 1));
                }
                const int length = int(entry & 31);
                std::string got;
                for (int b = length - 1; b >= 0; --b)
                    got += char('0' + ((entry >> (5 + b)) & 1));
                EXPECT_EQ(got, expected) << "run " << run << " level " << level << (t.mpeg1 ? " (MPEG-1)" : "");
            }
}

TEST(VlcTables, DcCodesReadBack)
{
    for (bool chroma : {false, true}) {
        const uint32_t* table = chroma ? tam::dc_vlc_chroma : tam::dc_vlc_luma;
        int longest = 0;
        for (int d = -2047; d <= 2047; ++d) {
            const uint32_t entry = table[d + tam::dc_vlc_offset];
            const int length = int(entry & 31);
            longest = std::max(longest, length);
            const uint32_t word = (entry >> 5) << (32 - length);
            int decoded = 99999;
            kt::bit_reader r(&word, 0);
            ASSERT_TRUE(kt::decode_dc(r, chroma, decoded)) << d;
            ASSERT_EQ(decoded, d) << (chroma ? "chroma" : "luma");
            ASSERT_EQ(r.position(), uint32_t(length)) << d;
        }
        EXPECT_EQ(longest, chroma ? 21 : 20);
    }
}

TEST(VlcTables, ScansMatchTheFigures)
{
    for (bool alternate : {false, true}) {
        const uint8_t* scan = alternate ? tam::scan_alternate : tam::scan_zigzag;
        for (int p = 0; p < 64; ++p)
            EXPECT_EQ(kt::printed_scan(alternate)[scan[p]], p) << (alternate ? "alternate" : "zigzag");
    }
}

}  // namespace
