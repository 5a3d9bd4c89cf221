// A printf-style text as a string, for the lines and labels the program composes.
#pragma once
#include <string>

// The text `pattern` makes of the arguments, whole whatever its length (a dropped file's name
// or a job's line may run past any fixed buffer).
std::string text_format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
