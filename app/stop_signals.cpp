#include "app/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler: a lock-free atomic and a write() are all it does.
std::atomic<int> pending{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");
std::atomic<bool> ending{false};
int pipe_ends[2] = {-1, -1};

void on_stop_signal(int signal)
{
    const int saved = errno;
    pending.fetch_or(signal == SIGINT ? stop_signal_interrupt : stop_signal_end);
    const char wake = 1;
    // A full pipe holds a wake-up already.
    [[maybe_unused]] const ssize_t written = ::write(pipe_ends[1], &wake, 1);
    errno = saved;
}

}  // namespace

bool stop_signals_install()
{
    if (pipe_ends[0] < 0 && ::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_ends[0] = pipe_ends[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : stop_signals) {
        // A signal the program was started with ignored (nohup, a shell's background job)
        // stays ignored: whoever started it asked that it go on through that signal.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
    return true;
}

void stop_signals_remove()
{
    for (const int signal : stop_signals) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == on_stop_signal)
            std::signal(signal, SIG_DFL);
    }
}

int stop_signals_fd() { return pipe_ends[0]; }

int stop_signals_take()
{
    char drained[64];
    while (pipe_ends[0] >= 0 && ::read(pipe_ends[0], drained, sizeof drained) > 0) {
    }
    return pending.exchange(0);
}

void stop_signals_note_ending() { ending.store(true); }

bool stop_signals_ending() { return ending.load(); }

bool stop_signals_stopping() { return pending.load() != 0 || ending.load(); }

void stop_signals_reset()
{
    stop_signals_take();
    ending.store(false);
}
