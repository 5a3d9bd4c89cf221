// Reading back what the coder writes: a bit reader over the coder's word buffers and the
// conversion of words into stream bytes. Test-only; it shares nothing with the writer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ct {

class bit_reader {
public:
    bit_reader(const uint32_t* words, uint32_t position, uint32_t end = ~0u)
        : words_(words), position_(position), end_(end)
    {
    }
    int bit()
    {
        if (position_ >= end_) {
            overrun_ = true;
            return 0;
        }
        const int b = int(words_[position_ >> 5] >> (31 - (position_ & 31))) & 1;
        ++position_;
        return b;
    }
    uint32_t bits(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 1 | uint32_t(bit());
        return v;
    }
    int32_t signed_bits(int n)
    {
        const uint32_t v = bits(n);
        return (v & (1u << (n - 1))) ? int32_t(v) - (1 << n) : int32_t(v);
    }
    // Reads bits until the string of 0 and 1 read so far is one of `codes`; -1 when none
    // matches within the longest code.
    template <class List>
    int code(const List& codes)
    {
        std::string read;
        size_t longest = 0;
        for (const std::string& c : codes)
            longest = std::max(longest, c.size());
        while (read.size() < longest) {
            read += char('0' + bit());
            for (size_t k = 0; k < codes.size(); ++k)
                if (codes[k] == read)
                    return int(k);
        }
        return -1;
    }
    void align() { position_ = (position_ + 31) & ~31u; }
    uint32_t position() const { return position_; }
    void seek(uint32_t p) { position_ = p; }
    bool overrun() const { return overrun_; }

private:
    const uint32_t* words_;
    uint32_t position_;
    uint32_t end_;
    bool overrun_ = false;
};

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

}  // namespace ct
