/*
 * Shows a console encoding run and the steps after a batch. Ctrl-C and termination requests arrive
 * as atomic flags. The run's threads report to a display object under a mutex, and one waiting
 * thread prints "saving" and progress lines, stops the session when the engine stops, and sends a
 * user abort once a cancel comes after the first progress line. The same cancel check and idle
 * hook drive the shutdown countdown, which may end in power_off after the batch's sound has
 * played.
 */
#include "app/console_display.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/encode_run.h"
#include "app/job_outcome.h"
#include "app/settings.h"
#include "platform/clock.h"
#include "platform/file.h"

// Set by an interrupt; console_cancel_requested consumes it, so each Ctrl-C cancels once.
std::atomic<bool> console_interrupt{false};
// Never cleared here: once set, every later check sees a stop.
std::atomic<bool> console_terminate{false};
// Called on every pass of the display loop and the countdown loop, when set.
std::atomic<void (*)()> console_idle{nullptr};

bool console_cancel_requested() { return console_interrupt.exchange(false) || console_terminate.load(); }

// Only reads the flags, so asking whether to stop leaves a pending Ctrl-C for the next cancel
// check.
bool console_stop_pending() { return console_interrupt.load() || console_terminate.load(); }

std::string console_progress_line(int32_t pass, int32_t fields, int32_t job_frames, uint32_t elapsed_ms)
{
    // Fields are halved into pictures. For example, 600 fields of a 1,000-frame job at 30,000 ms
    // give 300 pictures, 30 %, 10.00 frames/s and 30,000 × 700 / 300 = 70,000 ms, shown as
    // 00:01:10 left.
    const int64_t done = fields > 0 ? fields / 2 : 0;
    const int64_t frames = job_frames > 0 ? job_frames : 0;
    const int64_t percent = frames > 0 ? done * 100 / frames : 0;
    const double per_second = elapsed_ms > 0 ? static_cast<double>(done) * 1000.0 / elapsed_ms : 0.0;
    // Linear estimate from the pace so far; 0 before any picture or once done reaches frames.
    const int64_t left_ms =
        done > 0 && frames > done ? static_cast<int64_t>(static_cast<double>(elapsed_ms) * (frames - done) / done) : 0;
    const int64_t left = left_ms / 1000;
    const char* name = pass == encode_pass_analysis ? "analysis pass" : pass == encode_pass_final ? "final pass" : "pass";
    char line[256];
    std::snprintf(line, sizeof line, "%s: picture %lld of %lld (%lld %%), %.2f frames/s, %02lld:%02lld:%02lld left", name,
                  static_cast<long long>(done), static_cast<long long>(frames), static_cast<long long>(percent),
                  per_second, static_cast<long long>(left / 3600), static_cast<long long>(left / 60 % 60),
                  static_cast<long long>(left % 60));
    return line;
}

namespace {

// What the run's threads report, taken by the waiting thread.
class console_display final : public encode_display {
public:
    // Each report sets a flag under the lock and wakes run; reports that come between two wakes
    // fold into one line.
    void saving(const char* path) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        saving_ = path ? path : "";
        saving_new_ = true;
        wake_.notify_one();
    }
    void progress() override
    {
        std::lock_guard<std::mutex> hold(lock_);
        progressed_ = true;
        wake_.notify_one();
    }
    void engine_stopped() override
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopped_ = true;
        wake_.notify_one();
    }
    void finished(int result) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        result_ = result;
        finished_ = true;
        wake_.notify_one();
    }

    intptr_t run(encode_session& session, const encode_job& job, std::FILE* out)
    {
        // A session that does not start returns 0 at once, without waiting for it.
        if (!session.start(*this))
            return 0;
        bool cancelled = false;
        bool cancel_pending = false;
        uint32_t last_line = 0;
        bool shown = false;
        for (;;) {
            bool saving_new = false, progressed = false, stopped = false, finished = false;
            std::string saving;
            {
                std::unique_lock<std::mutex> hold(lock_);
                // The 200 ms limit keeps the idle hook and the cancel check running when no report
                // comes.
                wake_.wait_for(hold, std::chrono::milliseconds(200),
                               [this] { return saving_new_ || progressed_ || stopped_ || finished_; });
                // The swaps take the one-shot flags and clear them; finished_ is only read, so it
                // stays set.
                std::swap(saving_new, saving_new_);
                std::swap(progressed, progressed_);
                std::swap(stopped, stopped_);
                finished = finished_;
                saving = saving_;
            }
            if (saving_new) {
                console_printf(out, "tamenc: saving %s\n", outcome_shown_name(saving).c_str());
                // Makes the first progress report of the new pass print at once.
                shown = false;  // a new pass
            }
            if (progressed) {
                const uint32_t now = plat::tick_ms();
                encode_stats.last_refresh_tick.store(now);
                const int32_t fields = encode_stats.fields.load();
                // The last picture is always printed, even within a second of the line before it.
                const bool last = fields / 2 >= job.job_frames;
                if (!shown || now - last_line >= 1000 || last) {
                    // Unsigned subtraction gives the right elapsed time even when the tick counter
                    // has wrapped.
                    const uint32_t elapsed = now - encode_stats.pass_start_tick.load();
                    console_printf(out, "%s\n",
                                 console_progress_line(encode_pass.load(), fields, job.job_frames, elapsed).c_str());
                    last_line = now;
                    shown = true;
                }
            }
            if (stopped)
                session.stop();
            if (void (*idle)() = console_idle.load())
                idle();
            // Breaks only after this pass's reports are printed, so the final lines are not lost.
            if (finished)
                break;
            // Like the dialog's Cancel, which is enabled at the first refresh: a pass clears the
            // user's abort when it starts, so a cancel before the first progress line waits.
            if (console_cancel_requested())
                cancel_pending = true;
            // cancelled makes user_abort go out at most once per run.
            if (cancel_pending && shown && !cancelled) {
                cancelled = true;
                console_printf(out, "tamenc: cancelling the encoding\n");
                session.user_abort();
            }
        }
        // A cancel that came too early for this run (one refused before it showed a picture)
        // is left to the batch, which cancels the jobs after it.
        if (cancel_pending && !cancelled)
            console_interrupt.store(true);
        std::fflush(out);
        // result_ holds what finished reported. The display is a local of run_console_display and
        // ends when this returns.
        session.wait();
        return result_;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::string saving_;
    bool saving_new_ = false;
    bool progressed_ = false;
    bool stopped_ = false;
    bool finished_ = false;
    int result_ = 0;
};

}  // namespace

intptr_t run_console_display(encode_session& session, const encode_job& job, std::FILE* out)
{
    console_display display;
    return display.run(session, job, out);
}

void console_printf(std::FILE* out, const char* format, ...)
{
    const plat::watched_write watch(::fileno(out), out == stderr ? "standard error" : "standard output");
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
}

// Counts from console_shutdown_seconds down to 0, printing after each wait of tick_ms, so the
// total wait is (seconds + 1) × tick_ms. Returns false as soon as a cancel comes.
bool console_shutdown_countdown(std::FILE* out, uint32_t tick_ms)
{
    console_printf(out, "tamenc: encoding finished; shutting down after %d sec. (Ctrl-C cancels)\n",
                 console_shutdown_seconds);
    for (int tick = 0; tick <= console_shutdown_seconds; ++tick) {
        const uint32_t start = plat::tick_ms();
        for (;;) {
            if (console_cancel_requested()) {
                console_printf(out, "tamenc: the shutdown was cancelled\n");
                return false;
            }
            if (void (*idle)() = console_idle.load())
                idle();
            const uint32_t waited = plat::tick_ms() - start;
            if (waited >= tick_ms)
                break;
            // Sleeps at most 50 ms at a time, so Ctrl-C and the idle hook are seen promptly.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(tick_ms - waited, 50)));
        }
        console_printf(out, "tamenc: shutdown after %d sec.\n", console_shutdown_seconds - tick);
    }
    return true;
}

// Plays the sound first, if it is set. Returns true only when power-off is set and the countdown
// ran to the end, after power_off has been called.
bool console_after_batch(std::FILE* out, const std::function<void(const std::string&)>& play,
                         const std::function<void()>& power_off, uint32_t tick_ms)
{
    if (current_settings.playsound)
        play(current_settings.playsoundfile);
    if (!current_settings.poweroff || !console_shutdown_countdown(out, tick_ms))
        return false;
    power_off();
    return true;
}
