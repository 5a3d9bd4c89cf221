/*
 * Keeps the last failure code per thread and turns codes into English texts with strerrordesc_np.
 * The description and line forms both go through cut_text, which cuts the text before the code is
 * added, so text_max limits only the text and never the number.
 */
#include "platform/error.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace plat {

namespace {
thread_local int t_last_error = 0;
}

int last_error() { return t_last_error; }

void set_last_error(int code) { t_last_error = code; }

std::string error_text(int code)
{
    // strerrordesc_np gives the untranslated text whatever the locale.
    if (const char* text = strerrordesc_np(code))
        return text;
    char buf[48];
    std::snprintf(buf, sizeof buf, "Unknown error %d", code);
    return buf;
}

std::string error_text_or_empty(int code)
{
    const char* text = strerrordesc_np(code);
    return text ? text : std::string();
}

namespace {
std::string cut_text(int code, size_t text_max)
{
    std::string text = error_text_or_empty(code);
    if (text.size() > text_max)
        text.resize(text_max);
    return text;
}
}  // namespace

std::string error_description(int code, size_t text_max)
{
    const std::string text = cut_text(code, text_max);
    if (text.empty())
        return text;
    return text + " (" + std::to_string(code) + ")";
}

std::string error_lines(int code, size_t text_max)
{
    // The code's own line follows, so the text goes without it.
    char number[48];
    // Hexadecimal of the code as unsigned and decimal of it as signed, so code 2 gives 0x2 2, and
    // -1 gives 0xffffffff -1 with a 32-bit unsigned.
    std::snprintf(number, sizeof number, "\n[error code:\t0x%x %d]", static_cast<unsigned>(code), code);
    return cut_text(code, text_max) + number;
}

}  // namespace plat
