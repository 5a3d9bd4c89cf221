#pragma once
#include <cstdarg>
#include <string>

namespace plat {

// The value of one hexadecimal digit of either case, or -1 for any other character.
constexpr int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// What printf makes of `pattern` and the arguments, as a string whole whatever its length: the
// programs' lines and labels carry file paths, which run past any fixed buffer.
std::string text_format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string text_vformat(const char* pattern, va_list args);

}  // namespace plat
