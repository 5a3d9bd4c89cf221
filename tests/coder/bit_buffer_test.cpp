// The bit buffer writer against a plain string of bits.
#include <gtest/gtest.h>

#include <random>

#include "engine/coder/bit_buffer.h"
#include "tests/coder/bit_reader.h"

namespace {

TEST(BitBuffer, RandomWritesMatchAStringAndLeaveZerosBehind)
{
    std::mt19937 rng(7);
    std::vector<uint32_t> words(1200, 0xdeadbeef);  // stale contents the writer must not show
    std::string expected;
    uint32_t position = 0;
    words[0] = 0;
    for (int k = 0; k < 1000; ++k) {
        const int length = 1 + int(rng() % 32);
        const uint32_t value = rng();
        position = tam::put_bits(words.data(), position, value, length);
        for (int b = length - 1; b >= 0; --b)
            expected += char('0' + ((value >> b) & 1));
        // Everything after the position reads as zero up to the end of its word.
        const uint32_t word_end = ((position >> 5) + 1) * 32;
        ASSERT_EQ(ct::bit_string(words.data(), position, word_end), std::string(word_end - position, '0'));
    }
    EXPECT_EQ(ct::bit_string(words.data(), 0, position), expected);
}

TEST(BitBuffer, AlignAndStartCodes)
{
    uint32_t words[4] = {0, 0xffffffff, 0xffffffff, 0xffffffff};
    uint32_t p = tam::put_bits(words, 0, 0b101, 3);
    p = tam::align_word(words, p);
    EXPECT_EQ(p, 32u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(tam::align_word(words, p), 32u);  // already on a boundary: stays
    p = tam::put_start_code(words, p, 0x000001B3);
    EXPECT_EQ(p, 64u);
    EXPECT_EQ(words[1], 0x000001B3u);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[0], 0xA0000000u);
    EXPECT_EQ(tam::put_code(words, 64, tam::code_word(0b0011, 4)), 68u);
    EXPECT_EQ(words[2], 0x30000000u);
}

}  // namespace
