// Writing the video layer into a bit buffer: an array of 32-bit words in host order whose
// stream bits run from the most significant bit of the first word down, so that position p
// is bit 31 - p % 32 of word p / 32. The words become stream bytes, most significant byte
// first, when the picture is delivered.
//
// Invariant: every bit after the current position reads as zero. A write ORs its field into
// the word that holds the position and stores whatever spills, left-aligned, as the whole
// next word (a zero word when nothing spills), so a buffer needs one word beyond its last
// bit. Whoever rewinds to an earlier position restores the word that holds it and nothing
// more: the words after it are overwritten before they are read.
#pragma once
#include <cstdint>

namespace tam {

// Writes the low `length` bits of `value` (1 <= length <= 32) at `position`; returns the
// position after them.
inline uint32_t put_bits(uint32_t* buffer, uint32_t position, uint32_t value, int length)
{
    const uint32_t index = position >> 5;
    const int used = int(position & 31);
    const uint64_t field = uint64_t(value & (0xffffffffu >> (32 - length))) << (64 - used - length);
    buffer[index] |= uint32_t(field >> 32);
    buffer[index + 1] = uint32_t(field);
    return position + uint32_t(length);
}

// Writes a code word of the coder's tables: the code's bits above a 5-bit length (1..27).
inline uint32_t put_code(uint32_t* buffer, uint32_t position, uint32_t code_word)
{
    return put_bits(buffer, position, code_word >> 5, int(code_word & 31));
}

// A code word from its bits and length.
constexpr uint32_t code_word(uint32_t bits, int length)
{
    return bits << 5 | uint32_t(length);
}

// Moves up to the next multiple of 32 (the bits skipped are already zero) and clears the
// word there, so that the next structure may start with a whole-word start code.
inline uint32_t align_word(uint32_t* buffer, uint32_t position)
{
    position = (position + 31) & ~31u;
    buffer[position >> 5] = 0;
    return position;
}

// A start code (0x000001xx) as the whole word at a 32-bit boundary.
inline uint32_t put_start_code(uint32_t* buffer, uint32_t position, uint32_t code)
{
    buffer[position >> 5] = code;
    buffer[(position >> 5) + 1] = 0;
    return position + 32;
}

}  // namespace tam
