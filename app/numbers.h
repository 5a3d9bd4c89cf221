// Numbers as the dialogs and lists show and read them: the digits of a text, and decimal
// numbers with the user's thousands separator.
#pragma once
#include <cstdint>

// The value of the text's digits read left to right; every other character (separators,
// blanks, signs, letters) is skipped. Wraps modulo 2^32 (2^64); callers limit the length.
int32_t parse_digits(const char* text);
int64_t parse_digits64(const char* text);

// Room the formatters need with the terminating zero: a sign, the digits and the separators.
constexpr int format_thousands_size = 15;
constexpr int format_thousands64_size = 27;

// Writes the value in decimal with a separator before every group of three digits but the
// leftmost ("1,234", "-1,234,567", "999"); returns a pointer to the terminating zero, so that
// units can follow. The separator is the first character of the user's thousands separator
// (LC_NUMERIC of the environment): a byte of printable ASCII as it is, any other character
// as a blank, and ',' when the locale has none.
char* format_thousands(char* destination, int32_t value);
char* format_thousands64(char* destination, int64_t value);

// The same with a given separator.
char* format_thousands_with(char* destination, int64_t value, char separator);

// The separator that format_thousands uses, read from the environment on every call.
char thousands_separator();
