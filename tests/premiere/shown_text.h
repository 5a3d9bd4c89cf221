// The plug-in's messages as its boxes show them on standard error ("<caption>: <text>"), in the
// language of the test's environment: these programs run under an English and a Japanese
// desktop's locale alike, and the plug-in answers in the desktop's language.
#pragma once

#include <cstdio>
#include <string>

#include "premiere/strings.h"

namespace plugin_texts {

inline const char* text(int id)
{
    return prem::plugin_string_in(prem::system_language(), id);
}

// A message of the string table under the plug-in's title, its numbers put into the text.
template <typename... Numbers>
std::string shown(int id, Numbers... numbers)
{
    std::string body = text(id);
    if constexpr (sizeof...(numbers) > 0) {
        char formatted[1024];
        std::snprintf(formatted, sizeof formatted, body.c_str(), numbers...);
        body = formatted;
    }
    return std::string(text(prem::string_title)) + ": " + body + "\n";
}

}  // namespace plugin_texts
