#include "app/numbers.h"

#include <langinfo.h>
#include <locale.h>

template <class Wide, class Out>
static Out digits_of(const char* text)
{
    Wide value = 0;
    for (const char* p = text; p && *p; ++p) {
        if (*p >= '0' && *p <= '9')
            value = value * 10 + static_cast<Wide>(*p - '0');  // unsigned, so it wraps
    }
    return static_cast<Out>(value);
}

int32_t parse_digits(const char* text) { return digits_of<uint32_t, int32_t>(text); }
int64_t parse_digits64(const char* text) { return digits_of<uint64_t, int64_t>(text); }

char thousands_separator()
{
    char separator = ',';
    locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (user) {
        const char* text = nl_langinfo_l(THOUSEP, user);
        if (text && *text) {
            const unsigned char first = static_cast<unsigned char>(*text);
            // A separator outside ASCII (a no-break or thin space in UTF-8) is a blank here,
            // so the number keeps one byte per separator.
            separator = first >= 0x20 && first < 0x7F ? static_cast<char>(first) : ' ';
        }
        freelocale(user);
    }
    return separator;
}

char* format_thousands_with(char* destination, int64_t value, char separator)
{
    // The magnitude as unsigned, so that the most negative value has one too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    char* out = destination;
    if (value < 0)
        *out++ = '-';
    for (int i = n - 1; i >= 0; --i) {
        *out++ = digits[i];
        if (i > 0 && i % 3 == 0)
            *out++ = separator;
    }
    *out = '\0';
    return out;
}

char* format_thousands(char* destination, int32_t value)
{
    return format_thousands_with(destination, value, thousands_separator());
}

char* format_thousands64(char* destination, int64_t value)
{
    return format_thousands_with(destination, value, thousands_separator());
}
