#include "engine/core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/tam.h"
#include "platform/debug_output.h"
#include "platform/lock.h"

namespace tam {

std::atomic<int32_t> error_count{0};
std::atomic<int32_t> abort_flag{0};

namespace {

constexpr char log_prefix[] = "TAM:";
constexpr char error_prefix[] = "TAM:***ERROR*** ";
constexpr char engine_version[] = "2.70 Tamvista";

// One line buffer serves every log line, so the lock guards the buffer as well as the output.
plat::critical_section log_lock;
char log_line[32768];

// The first report's text. Published by error_message_ready, so that a host that reads the
// text while the reporting worker is still copying it sees no text rather than half of one.
char error_message[65536];
std::atomic<int32_t> error_message_ready{0};
// The figures of a first report that came with them, published with its text.
tam_overflow error_figures;
bool error_has_figures = false;

// Copies at most capacity - 1 bytes of text and terminates; nothing when capacity is 0.
void copy_cut(char* dst, size_t capacity, const char* text)
{
    if (capacity == 0 || !dst)
        return;
    const size_t n = text ? strnlen(text, capacity - 1) : 0;
    if (n)
        std::memcpy(dst, text, n);
    dst[n] = '\0';
}

void log_formatted(const char* prefix, const char* format, va_list args)
{
    std::lock_guard<plat::critical_section> held(log_lock);
    const size_t lead = std::strlen(prefix);
    std::memcpy(log_line, prefix, lead);
    std::vsnprintf(log_line + lead, sizeof log_line - lead, format, args);
    plat::debug_output(log_line);
}

}  // namespace

void engine_log_open()
{
    // The build date reads "Sep  5 2006", the day padded with a blank.
    engine_log("***** Hello. How are you ? (Lumenar(R) Encoder ver:%s build:%s %s) *****\n", engine_version,
               __DATE__, __TIME__);
}

void engine_log_close()
{
    engine_log("***** See you again. *****\n");
}

void engine_log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_formatted(log_prefix, format, args);
    va_end(args);
}

void engine_log_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_formatted(error_prefix, format, args);
    va_end(args);
}

void engine_log_error_text(const char* text)
{
    std::lock_guard<plat::critical_section> held(log_lock);
    const size_t lead = sizeof error_prefix - 1;
    std::memcpy(log_line, error_prefix, lead);
    // Keep room for the line end and the terminator; a longer text is cut.
    copy_cut(log_line + lead, sizeof log_line - lead - 1, text);
    const size_t end = lead + std::strlen(log_line + lead);
    log_line[end] = '\n';
    log_line[end + 1] = '\0';
    plat::debug_output(log_line);
}

namespace {

void latch(const char* text, const tam_overflow* figures)
{
    // Exactly one report of a pass sees 1 and owns the kept text and figures.
    if (error_count.fetch_add(1, std::memory_order_acq_rel) + 1 != 1)
        return;
    copy_cut(error_message, sizeof error_message, text);
    error_has_figures = figures != nullptr;
    if (figures)
        error_figures = *figures;
    error_message_ready.store(1, std::memory_order_release);
    engine_log_error_text(text ? text : "");
}

}  // namespace

void engine_error(const char* tag, int place, int worker, const char* text)
{
    (void)tag;
    (void)place;
    (void)worker;
    latch(text, nullptr);
}

void engine_error_overflow(const char* tag, int place, int worker, const char* text, const tam_overflow& figures)
{
    (void)tag;
    (void)place;
    (void)worker;
    latch(text, &figures);
}

void engine_error_reset()
{
    error_message_ready.store(0, std::memory_order_relaxed);
    std::memset(error_message, 0, sizeof error_message);
    error_has_figures = false;
    abort_flag.store(0, std::memory_order_relaxed);
    error_count.store(0, std::memory_order_release);
}

void engine_abort()
{
    abort_flag.store(1, std::memory_order_release);
}

int32_t engine_error_text(char* buf, size_t capacity)
{
    copy_cut(buf, capacity, "");
    const int32_t count = error_count.load(std::memory_order_acquire);
    if (count != 0 && error_message_ready.load(std::memory_order_acquire))
        copy_cut(buf, capacity, error_message);
    return count;
}

bool engine_error_figures(tam_overflow* out)
{
    if (error_count.load(std::memory_order_acquire) == 0 || !error_message_ready.load(std::memory_order_acquire) ||
        !error_has_figures)
        return false;
    *out = error_figures;
    return true;
}

void errbuf_set(char* errbuf, const char* format, ...)
{
    if (!errbuf)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(errbuf, tam_errbuf_room, format, args);
    va_end(args);
}

}  // namespace tam
