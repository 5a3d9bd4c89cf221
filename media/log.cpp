#include "media/log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/debug_output.h"
#include "platform/error.h"
#include "platform/file.h"

namespace media {

std::atomic<std::FILE*> log_stream{stdout};
std::atomic<std::FILE*> status_stream{stderr};
std::atomic<int32_t> unattended_mode{0};
std::atomic<const char*> app_title{"Tamvista"};
std::atomic<warning_box_routine> log_warning_box{nullptr};

namespace {

constexpr char debug_prefix[] = "APP: ";
constexpr size_t system_text_max = 1024;

// A stream that could not be written (standard output on a pipe whose reader has gone, `|
// head -1`; a full disk under the log file) is written no more; the other stream says so once.
// Losing the log loses no work: the jobs go on.
std::atomic<std::FILE*> lost_log{nullptr};
std::atomic<std::FILE*> lost_status{nullptr};

bool lost(std::FILE* out)
{
    return out == lost_log.load(std::memory_order_acquire) || out == lost_status.load(std::memory_order_acquire);
}

void text_line(std::FILE* out, const char* text);

// A write to `out`, the stream of `stream`, failed with `code`.
void stream_failed(std::FILE* out, const std::atomic<std::FILE*>& stream, int code)
{
    const bool log = &stream == &log_stream;
    std::atomic<std::FILE*>& mark = log ? lost_log : lost_status;
    std::FILE* none = nullptr;
    if (!mark.compare_exchange_strong(none, out))
        return;
    std::FILE* other = (log ? status_stream : log_stream).load(std::memory_order_acquire);
    if (!other || other == out || lost(other))
        return;
    const std::string why = plat::error_description(code);
    std::string line;
    if (log)
        line = std::string(out == stdout ? "The log on standard output" : "The log file") + " could not be written: " +
               why + ". The jobs go on without it.";
    else
        line = "Standard error could not be written: " + why + ". What becomes of the jobs goes to the log.";
    text_line(other, line.c_str());
}

// The text and a line feed; the two writes are separate stream calls.
void text_line(std::FILE* out, const char* text)
{
    std::fputs(text, out);
    std::fputc('\n', out);
    std::fflush(out);
}

// text_line to the stream of `stream`: false when nothing was written (no stream, or one that
// could not be written).
bool log_text_line(const char* text, const std::atomic<std::FILE*>& stream = log_stream)
{
    std::FILE* out = stream.load(std::memory_order_acquire);
    if (!out || lost(out))
        return false;
    errno = 0;
    const bool written = std::fputs(text, out) >= 0 && std::fputc('\n', out) != EOF && std::fflush(out) == 0;
    if (!written)
        stream_failed(out, stream, errno);
    return written;
}

// Formats a message into a buffer of log_message_size (a longer one is cut) and hands it on.
int with_message(int (*use)(const char* text), const char* format, va_list args)
{
    char text[log_message_size];
    std::vsnprintf(text, sizeof text, format, args);
    return use(text);
}

int warn(const char* text)
{
    log_text_line(text);
    if (unattended_mode.load(std::memory_order_acquire) != 0)
        return 0;
    const warning_box_routine box = log_warning_box.load(std::memory_order_acquire);
    return box ? box(text, app_title.load(std::memory_order_acquire)) : 0;
}

// Whether two streams write to one file (the same device and inode).
bool one_file(std::FILE* a, std::FILE* b)
{
    struct stat sa {}, sb {};
    return a != nullptr && b != nullptr && ::fstat(::fileno(a), &sa) == 0 && ::fstat(::fileno(b), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int log_printf(const char* format, ...)
{
    std::FILE* out = log_stream.load(std::memory_order_acquire);
    if (!out || lost(out))
        return 0;
    va_list args;
    va_start(args, format);
    errno = 0;
    const int n = std::vfprintf(out, format, args);
    va_end(args);
    if (n < 0 || std::fflush(out) != 0)
        stream_failed(out, log_stream, errno);
    return n;
}

int log_line(const char* text)
{
    log_text_line(text ? text : "");
    return 0;
}

int status_line(const char* text)
{
    const char* line = text ? text : "";
    std::FILE* status = status_stream.load(std::memory_order_acquire);
    const bool said = log_text_line(line, status_stream) || !status || !lost(status);
    // A log kept in a file of its own is where a user reads what became of the batch later:
    // the line goes there too. A log on a standard stream has it once already, on the status
    // stream (or on its own stream when the two are one), and so has a log file that is the file
    // the status stream goes to (the log named as where standard error is appended), unless the
    // status stream could not take it.
    std::FILE* log = log_stream.load(std::memory_order_acquire);
    if (log != nullptr &&
        (!said || (log != stdout && log != stderr && log != status && !one_file(log, status))))
        log_text_line(line);
    return 0;
}

int status_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = with_message(status_line, format, args);
    va_end(args);
    return r;
}

void debug_printf(const char* format, ...)
{
    char line[log_message_size];
    std::memcpy(line, debug_prefix, sizeof debug_prefix);
    const size_t prefix = sizeof debug_prefix - 1;
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + prefix, sizeof line - prefix, format, args);
    va_end(args);
    plat::debug_output(line);
}

void debug_zero_frames()
{
    plat::debug_output("APP: encoded_frames == 0 !!\n");
}

int log_warning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = with_message(warn, format, args);
    va_end(args);
    return r;
}

int log_warning_text(const char* text)
{
    return warn(text ? text : "");
}

char* format_error_code(char* buffer, uint32_t code)
{
    // The system's text and the code in parentheses, "No such file or directory (2)"; a code
    // the system has no text for shows as its number in parentheses alone.
    const std::string text = plat::error_description(static_cast<int>(code), system_text_max);
    if (text.empty())
        std::snprintf(buffer, error_text_size, "(%lu)", static_cast<unsigned long>(code));
    else
        std::snprintf(buffer, error_text_size, "%s", text.c_str());
    return buffer;
}

char* format_last_error(char* buffer)
{
    return format_error_code(buffer, static_cast<uint32_t>(plat::last_error()));
}

char* format_open_failure(char* buffer, const char* path)
{
    const int code = plat::last_error();
    const char* kind = code == plat::not_regular_file || code == EISDIR ? plat::path_kind(path) : nullptr;
    if (!kind)
        return format_last_error(buffer);
    std::snprintf(buffer, error_text_size, "%s, not a regular file", kind);
    return buffer;
}

}  // namespace media
