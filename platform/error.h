// Failure codes and texts of the platform layer. Every call that can fail records its
// code (an errno value) for the calling thread, as the engine's callers expect of the
// system they were written for.
#pragma once
#include <cstddef>
#include <string>

namespace plat {

// Code of the last failure on this thread (0 when the last call succeeded or never failed).
int last_error();
void set_last_error(int code);

// English system text for a code, without a line end ("No such file or directory").
std::string error_text(int code);

// The same text, but empty when the system has none for the code (messages that frame the
// system's text then show only the number).
std::string error_text_or_empty(int code);

// A failure as the front ends show it: its text cut to text_max characters and the code in
// decimal in parentheses, "No such file or directory (2)"; empty when the system has no text
// for the code.
std::string error_description(int code, size_t text_max = 1024);

// The two lines that close the messages of failed file operations: the description, then the
// code in hexadecimal and decimal, "No such file or directory\n[error code:\t0x2 2]".
std::string error_lines(int code, size_t text_max = 1024);

}  // namespace plat
