// Writes fields most significant bit first into bytes, for tests that build stream headers by
// hand.
#pragma once
#include <cstdint>
#include <vector>

namespace test_bits {

struct bit_writer {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int n = 0;  // bits waiting in acc

    // The low `len` bits of v.
    void put(uint32_t v, int len)
    {
        for (int k = len - 1; k >= 0; --k) {
            acc = acc << 1 | ((v >> k) & 1);
            if (++n == 8) {
                out.push_back(uint8_t(acc));
                acc = 0;
                n = 0;
            }
        }
    }
    // Zero bits up to the next byte.
    void align()
    {
        while (n)
            put(0, 1);
    }
    void start(uint8_t code)
    {
        put(0x000001, 24);
        put(code, 8);
    }
};

}  // namespace test_bits
