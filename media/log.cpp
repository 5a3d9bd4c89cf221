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

// Writes the text and a line feed to the log; the two writes are separate stream calls.
void log_text_line(const char* text, const std::atomic<std::FILE*>& stream = log_stream)
{
    std::FILE* out = stream.load(std::memory_order_acquire);
    if (!out)
        return;
    std::fputs(text, out);
    std::fputc('\n', out);
    std::fflush(out);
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
    if (!out)
        return 0;
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(out, format, args);
    va_end(args);
    std::fflush(out);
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
    log_text_line(line, status_stream);
    // A log kept in a file of its own is where a user reads what became of the batch later:
    // the line goes there too. A log on a standard stream has it once already, on the status
    // stream (or on its own stream when the two are one), and so has a log file that is the file
    // the status stream goes to (the log named as where standard error is appended).
    std::FILE* log = log_stream.load(std::memory_order_acquire);
    if (log != nullptr && log != stdout && log != stderr && log != status && !one_file(log, status))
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
