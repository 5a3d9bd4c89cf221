// Reading back what the coder writes, with the block decoder's bit reader: bit strings and
// the stream bytes of a word buffer, and prefix codes given as strings. Test-only; it shares
// nothing with the writer.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/kernels/block_decoder.h"

namespace ct {

using kt::bit_reader;

// The bits from `from` to `to` as a string of 0 and 1.
inline std::string bit_string(const uint32_t* words, uint32_t from, uint32_t to)
{
    std::string s;
    bit_reader r(words, from);
    while (r.position() < to)
        s += char('0' + r.bit());
    return s;
}

// The stream bytes of the first `bits` bits (a multiple of 8).
inline std::vector<uint8_t> stream_bytes(const uint32_t* words, uint32_t bits)
{
    std::vector<uint8_t> out;
    for (uint32_t k = 0; k < bits / 8; ++k)
        out.push_back(uint8_t(words[k / 4] >> (24 - 8 * (k % 4))));
    return out;
}

// Reads bits until those read form one of `codes`; its index, or -1 when none matches within
// the longest code.
inline int read_code(bit_reader& r, const std::vector<std::string>& codes)
{
    size_t longest = 0;
    for (const std::string& c : codes)
        longest = std::max(longest, c.size());
    std::string read;
    while (read.size() < longest) {
        read += char('0' + r.bit());
        for (size_t k = 0; k < codes.size(); ++k)
            if (codes[k] == read)
                return int(k);
    }
    return -1;
}

}  // namespace ct
