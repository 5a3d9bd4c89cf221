// Diagnostics of the front ends: formatted lines to the program's log stream, warnings that
// also reach the user in a box, lines to the debugger output, and error codes as text.
// Callable from any thread; none of them fails its caller.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace media {

// The stream every log line goes to: standard output until the settings name a log file.
// Null (the plug-in without its log file) makes the log writers write nothing.
extern std::atomic<std::FILE*> log_stream;

// The stream of the batch's state for the user and the scripts that run the program: what
// became of each job and item that did not finish, besides the progress. Standard error, so that
// the log on standard output holds each failure's message once and a user who sends the log
// elsewhere still reads them; a log kept in a file gets them too (status_line). Null writes
// nothing.
extern std::atomic<std::FILE*> status_stream;

// 0 interactive, 1 after "auto", 2 after "batch"; any nonzero value suppresses warning boxes.
extern std::atomic<int32_t> unattended_mode;

// Caption of every warning box.
extern std::atomic<const char*> app_title;

// Shows a warning box (text, caption) and returns its result; installed by the user interface.
// Without one, warnings reach only the log.
using warning_box_routine = int (*)(const char* text, const char* caption);
extern std::atomic<warning_box_routine> log_warning_box;

// Capacity of the buffers that warnings and debugger lines are formatted into; longer
// messages are cut.
constexpr size_t log_message_size = 8192;

// Room a caller gives format_last_error and format_error_code: 1,024 characters of system
// text, the code suffix " (4294967295)" and the terminating zero.
constexpr size_t error_text_size = 1024 + 20 + 1;

// Formats straight into log_stream and flushes; adds no line end. Returns the count of
// characters written (0 without a stream).
int log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the text and one line feed, then flushes. Returns 0.
int log_line(const char* text);

// The same as log_line to status_stream, and to the log as well when the log is a file of its
// own (neither a standard stream nor the status stream): never twice on one stream.
int status_line(const char* text);
// The formatted text as a status line (cut at log_message_size); the format carries no line end.
int status_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "APP: " and the formatted text to the debugger output; adds no line end.
void debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "APP: encoded_frames == 0 !!" and a line feed to the debugger output.
void debug_zero_frames();

// Writes the formatted text and a line feed to the log; then, when interactive, shows it in
// a warning box titled app_title. Returns 0 when no box is shown, else the box's result.
int log_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
int log_warning_text(const char* text);

// Renders the calling thread's last error (or the given code) as the system's text followed
// by the code in decimal in parentheses: "No such file or directory (2)"; just "(code)" in
// decimal when the system has no text. The buffer holds error_text_size characters; returns
// the buffer.
char* format_last_error(char* buffer);
char* format_error_code(char* buffer, uint32_t code);
// The same for a file that failed to open as a regular file: what the path is when it is none
// ("a FIFO, not a regular file"), else the last error as above.
char* format_open_failure(char* buffer, const char* path);

}  // namespace media
