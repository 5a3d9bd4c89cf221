/*
 * Checks the number helpers: grouping digits with a given or locale separator, and reading back
 * every digit of a text. The grouping cases compare the text and the returned end pointer, then
 * read the digits back as a round trip. The reading cases keep only the digits, drop signs and
 * other characters, and give 0 on overflow.
 */
#include "app/numbers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(Numbers, ThousandsAreGroupedFromTheRight)
{
    struct row {
        int64_t value;
        char separator;
        const char* text;
    };
    const row rows[] = {
        {1234, ',', "1,234"},         {-1234567, ',', "-1,234,567"}, {999, ',', "999"},
        {-999, ',', "-999"},          {1000, ',', "1,000"},          {1000000000, ',', "1,000,000,000"},
        {0, ',', "0"},                {1234567890123, '.', "1.234.567.890.123"},
        {INT64_MIN, ',', "-9,223,372,036,854,775,808"},
        {INT32_MIN, '\'', "-2'147'483'648"},
    };
    for (const row& r : rows) {
        char text[format_thousands64_size];
        // The returned pointer must land on the terminating NUL, just past the last character
        // written.
        const char* end = format_thousands_with(text, r.value, r.separator);
        EXPECT_STREQ(text, r.text);
        EXPECT_EQ(end, text + std::strlen(r.text));
        // Values in the 32-bit range must also fit the smaller format_thousands_size buffer that
        // format_thousands uses.
        if (r.value >= INT32_MIN && r.value <= INT32_MAX) {
            EXPECT_LE(std::strlen(text) + 1, static_cast<size_t>(format_thousands_size)) << r.text;
        }
        // Reading the digits back gives the magnitude.
        if (r.value > INT64_MIN) {
            // INT64_MIN is left out by the test above because negating it overflows int64_t.
            EXPECT_EQ(parse_digits64(text), r.value < 0 ? -r.value : r.value) << r.text;
        }
    }
}

TEST(Numbers, DigitsAreReadWhateverSurroundsThem)
{
    struct row {
        const char* text;
        int32_t value;
    };
    // " 7 kbps 5" gives 75 because digits join across anything between them. "4294967295" fills 32
    // unsigned bits and comes back as -1, and one more overflows to 0.
    for (const row& r : {row{"1,234", 1234}, row{"-12", 12}, row{"abc", 0}, row{"", 0}, row{" 7 kbps 5", 75},
                         row{"4294967296", 0}, row{"4294967295", -1}})
        EXPECT_EQ(parse_digits(r.text), r.value) << r.text;
    EXPECT_EQ(parse_digits(nullptr), 0);
    EXPECT_EQ(parse_digits64("18446744073709551616"), 0);
}

TEST(Numbers, TheSeparatorComesFromTheEnvironment)
{
    // LC_ALL is saved here and restored or unset at the end, so later tests see the environment
    // unchanged.
    const char* old = std::getenv("LC_ALL");
    const std::string saved = old ? old : "";
    ::setenv("LC_ALL", "C", 1);  // the C locale groups no digits: a comma then
    EXPECT_EQ(thousands_separator(), ',');
    char text[format_thousands_size];
    format_thousands(text, 1234567);
    EXPECT_STREQ(text, "1,234,567");
    if (old)
        ::setenv("LC_ALL", saved.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

}  // namespace
