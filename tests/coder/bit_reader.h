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

// The zero stuffing up to the next word boundary and the slice header of macroblock row
// `row` (counted from 0): its quantiser_scale_code in `code` and "", or what is wrong.
inline std::string read_slice_header(bit_reader& r, int row, int& code)
{
    const uint32_t slice = (r.position() + 31) & ~31u;
    while (r.position() < slice)
        if (r.bit() != 0)
            return "stuffing that is not zero";
    const uint32_t start_code = r.bits(32);
    if (start_code != 0x100u + uint32_t(row + 1))
        return "slice start code " + std::to_string(start_code);
    code = int(r.bits(5));
    if (r.bit() != 0)
        return "extra_bit_slice";
    return "";
}

// The zero padding after a run of slices up to the next word boundary, which must be `end`,
// the coder's word: "", or what is wrong. `run_end` is where the padding ends.
inline std::string read_run_end(bit_reader& r, uint32_t end, uint32_t& run_end)
{
    run_end = (r.position() + 31) & ~31u;
    while (r.position() < run_end)
        if (r.bit() != 0)
            return "padding that is not zero";
    if (run_end != end)
        return "the run ends at " + std::to_string(run_end) + ", the coder said " + std::to_string(end);
    return "";
}

// One motion vector component as a decoder reconstructs it: motion_code (the printed
// magnitudes, then the sign), motion_residual, the prediction added and the sum wrapped into
// [-16 f, 16 f - 1]. False when no magnitude code matches.
inline bool read_motion_component(bit_reader& r, int f_code, int prediction, int& value)
{
    static const std::vector<std::string> magnitudes = {
        "1",          "01",         "001",        "0001",       "000011",     "0000101",
        "0000100",    "0000011",    "000001011",  "000001010",  "000001001",  "0000010001",
        "0000010000", "0000001111", "0000001110", "0000001101", "0000001100",
    };
    const int magnitude = read_code(r, magnitudes);
    if (magnitude < 0)
        return false;
    const int motion_code = magnitude != 0 && r.bit() == 1 ? -magnitude : magnitude;
    const int r_size = f_code - 1, f = 1 << r_size;
    int delta = motion_code;
    if (f != 1 && motion_code != 0) {
        const int residual = int(r.bits(r_size));
        delta = ((motion_code < 0 ? -motion_code : motion_code) - 1) * f + residual + 1;
        if (motion_code < 0)
            delta = -delta;
    }
    value = prediction + delta;
    if (value < -16 * f)
        value += 32 * f;
    if (value > 16 * f - 1)
        value -= 32 * f;
    return true;
}

}  // namespace ct
