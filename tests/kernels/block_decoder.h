// A small block-layer decoder for the tests, independent of the coder: its own reader, its
// own transcription of the code tables (as the standard prints them) and of the scans (as
// the figures show them). It reads what the block coders write.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kt {

class bit_reader {
public:
    bit_reader(const uint32_t* words, uint32_t position) : words_(words), position_(position) {}
    int bit()
    {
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
    uint32_t position() const { return position_; }

private:
    const uint32_t* words_;
    uint32_t position_;
};

enum class coef_table { zero, one };

// One coefficient code as printed, without its sign bit ("0000 0001 1101").
struct printed_code {
    const char* bits;
    int run, level;
};
const std::vector<printed_code>& printed_table(coef_table t);

// Scan position of element 8v + u, as the figures print it.
const uint8_t* printed_scan(bool alternate);

struct decoded_block {
    bool ok = true;
    std::string error;
    int dc_difference = 0;
    int16_t level[64] = {};  // by element
};

struct block_syntax {
    bool intra;
    bool mpeg1;
    bool alternate;
    bool chroma;  // DC size table of the intra block
    bool intra_table_zero = false;  // MPEG-2 intra blocks of intra_vlc_format 0 (the coder uses 1)
};

// A DC size code and differential; false when no size code matches.
bool decode_dc(bit_reader& r, bool chroma, int& difference);

// Decodes one block (its DC difference first for intra blocks) at the reader's position.
decoded_block decode_block(bit_reader& r, const block_syntax& s);

}  // namespace kt
