/*
 * Keeps one process-wide sink behind a mutex. The first debug_output call reads TAM_DEBUG_OUTPUT
 * and picks the target. Every call then adds its text to the capture buffer while capturing, and
 * writes and flushes it to the target. Starting a capture clears the buffer, and stopping it hands
 * the buffer over and leaves it empty.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

struct sink {
    std::mutex lock;
    bool opened = false;
    FILE* out = nullptr;  // null: silent
    bool owns = false;
    bool capturing = false;
    std::string captured;

    void open_once()
    {
        if (opened)
            return;
        // Set before the lookup, so an unset variable or a failed fopen is never tried again and
        // the channel stays silent for the rest of the process.
        opened = true;
        const char* where = std::getenv("TAM_DEBUG_OUTPUT");
        if (!where || !*where)
            return;
        if (std::strcmp(where, "stderr") == 0) {
            out = stderr;
        } else {
            out = std::fopen(where, "a");
            owns = out != nullptr;
        }
    }

    ~sink()
    {
        if (owns)
            std::fclose(out);
    }
};

sink& the_sink()
{
    static sink s;
    return s;
}

}  // namespace

void debug_output(const char* text)
{
    if (!text)
        return;
    sink& s = the_sink();
    std::lock_guard<std::mutex> held(s.lock);
    s.open_once();
    if (s.capturing)
        s.captured += text;
    if (s.out) {
        std::fputs(text, s.out);
        std::fflush(s.out);
    }
}

void debug_capture_start()
{
    sink& s = the_sink();
    std::lock_guard<std::mutex> held(s.lock);
    s.captured.clear();
    s.capturing = true;
}

std::string debug_capture_stop()
{
    sink& s = the_sink();
    std::lock_guard<std::mutex> held(s.lock);
    s.capturing = false;
    std::string out;
    out.swap(s.captured);
    return out;
}

}  // namespace plat
