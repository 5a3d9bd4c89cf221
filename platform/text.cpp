/*
 * Formats printf patterns into strings of any length, measuring with one vsnprintf pass and
 * writing with a second.
 */
#include "platform/text.h"

#include <cstdio>

namespace plat {

std::string text_vformat(const char* pattern, va_list args)
{
    va_list again;
    // One pass uses up a va_list, so the writing pass needs this copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, pattern, args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

std::string text_format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    std::string text = text_vformat(pattern, args);
    va_end(args);
    return text;
}

}  // namespace plat
