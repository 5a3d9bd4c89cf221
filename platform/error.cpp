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

}  // namespace plat
