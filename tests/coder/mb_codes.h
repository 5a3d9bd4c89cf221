// The macroblock layer's code tables as the standard prints them, transcribed for the tests'
// own stream readers: macroblock_address_increment, macroblock_type of P and B pictures and
// coded_block_pattern (4:2:0). Test-only; nothing here comes from the coder.
#pragma once
#include <string>
#include <vector>

namespace ct {

// macroblock_address_increment 1..33, then macroblock_escape (index 33).
const std::vector<std::string>& increment_codes();

struct type_code {
    const char* bits;
    int flags;  // 1 intra, 2 pattern, 4 backward, 8 forward, 16 quantiser
};
const std::vector<type_code>& p_type_codes();
const std::vector<type_code>& b_type_codes();

struct cbp_code {
    int cbp;
    const char* bits;
};
const std::vector<cbp_code>& cbp_codes();

// The bit strings of a table, in its order, for read_code.
template <class T>
std::vector<std::string> bit_strings(const std::vector<T>& table)
{
    std::vector<std::string> out;
    for (const T& e : table)
        out.push_back(e.bits);
    return out;
}

}  // namespace ct
