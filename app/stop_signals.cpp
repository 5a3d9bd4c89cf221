#include "app/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/file.h"

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler: lock-free atomics, a write() and a sem_post() are all it does.
std::atomic<int> pending{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");
std::atomic<void (*)(int)> also_call{nullptr};
static_assert(std::atomic<void (*)(int)>::is_always_lock_free, "the handler may only touch lock-free atomics");
std::atomic<bool> ending{false};
int pipe_ends[2] = {-1, -1};
sem_t watch_wake;
std::once_flag watch_started;

void on_stop_signal(int signal)
{
    const int saved = errno;
    const int kind = signal == SIGINT ? stop_signal_interrupt : stop_signal_end;
    pending.fetch_or(kind);
    if (void (*also)(int) = also_call.load())
        also(kind);
    const char wake = 1;
    // A full pipe holds a wake-up already.
    [[maybe_unused]] const ssize_t written = ::write(pipe_ends[1], &wake, 1);
    sem_post(&watch_wake);
    errno = saved;
}

// The line of a program that ends without a call that does not return, on standard error when
// it takes the line at once (it may be a pipe nobody reads), then the end with 1.
[[noreturn]] void end_stalled(const plat::waiting_file_call& call)
{
    const std::string line = "tamenc: " + (call.path.empty() ? std::string("a file") : call.path) +
                             " has not answered for " + std::to_string(stop_signals_stalled_ms / 1000) +
                             " seconds since the program was asked to stop (a write or an open waits on the file "
                             "system): the program ends without it, and the file may be cut short.\n";
    struct pollfd out {STDERR_FILENO, POLLOUT, 0};
    if (::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT))
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(1);
}

// After each signal: the calls on written files that began before it, or within the wait after
// it, are watched until they return; one that waits stop_signals_stalled_ms past the signal (or
// past its own start) ends the program. Later calls belong to work after the stop.
void watch_stops()
{
    for (;;) {
        while (sem_wait(&watch_wake) != 0) {
        }
        const uint64_t stop_at = plat::steady_ms();
        for (;;) {
            plat::waiting_file_call call;
            const bool waiting = plat::oldest_waiting_file_call(&call);
            const uint64_t now = plat::steady_ms();
            if (!waiting || call.since_ms > stop_at + stop_signals_stalled_ms) {
                if (now > stop_at + stop_signals_stalled_ms)
                    break;
            } else if (now - std::max(call.since_ms, stop_at) >= stop_signals_stalled_ms) {
                end_stalled(call);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Signals that came meanwhile were watched for with this one.
        while (sem_trywait(&watch_wake) == 0) {
        }
    }
}

}  // namespace

bool stop_signals_install(void (*also)(int kind))
{
    if (pipe_ends[0] < 0 && ::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_ends[0] = pipe_ends[1] = -1;
        return false;
    }
    std::call_once(watch_started, [] {
        sem_init(&watch_wake, 0, 0);
        try {
            std::thread(watch_stops).detach();
        } catch (...) {
            // The stops are carried out all the same, without the watch.
        }
    });
    also_call.store(also);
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
    also_call.store(nullptr);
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
