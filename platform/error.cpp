#include "platform/error.h"

#include <cstdio>
#include <cstring>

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

std::string error_name(int code)
{
    // Code 0 has no symbolic name (the C library answers "0").
    const char* name = code != 0 ? strerrorname_np(code) : nullptr;
    return name ? name : std::string();
}

std::string error_description(int code, size_t text_max)
{
    std::string text = error_text_or_empty(code);
    if (text.size() > text_max)
        text.resize(text_max);
    const std::string name = error_name(code);
    if (text.empty() || name.empty())
        return text;
    return text + " (" + name + ")";
}

std::string error_lines(int code, size_t text_max)
{
    char number[48];
    std::snprintf(number, sizeof number, "\n[error code:\t0x%x %d]", static_cast<unsigned>(code), code);
    return error_description(code, text_max) + number;
}

}  // namespace plat
