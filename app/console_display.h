// The display of an encoding run without a window: the run's progress as one line a second at
// most on a stream (standard error), Ctrl-C as Cancel, and the run's result.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "app/encode_display.h"
#include "app/job.h"

// Set (by a signal handler, say) to cancel the run in progress; the console display takes it
// back to false and cancels once the pass has shown its first progress line (a pass that
// starts clears any abort before it, as the dialog's Cancel is enabled only then). A job that
// ends before that leaves it set, for the batch to cancel the jobs after it.
extern std::atomic<bool> console_interrupt;

// Set by a signal that ends the program (SIGTERM, SIGHUP): it cancels as console_interrupt
// does, and stays set, so that nothing after it starts.
extern std::atomic<bool> console_terminate;

// Takes a cancel the user asked for: true after Ctrl-C (taken once) or while the program is
// ending.
bool console_cancel_requested();
// The same without taking it: what work between two jobs (reading a list) asks, so that the
// batch after it still sees the cancel.
bool console_stop_pending();

// Called by the console display about five times a second while a run is shown, so that the
// program's own thread keeps serving its queue (hand-overs) meanwhile; null: nothing.
extern std::atomic<void (*)()> console_idle;

// The line the console shows for the statistics of a pass: the pass, the picture with the
// job's frames, the percentage, frames a second and the time left, e.g.
// "final pass: picture 120 of 300 (40 %), 24.51 frames/s, 00:00:07 left". Divisions by zero
// frames or time print 0.
// A console line to `out` (standard error): the write is watched (plat::watched_write), since a
// pipe whose reader stopped reading holds it for ever and a stop signal must not wait for it.
void console_printf(std::FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

std::string console_progress_line(int32_t pass, int32_t fields, int32_t job_frames, uint32_t elapsed_ms);

// Runs the session and shows its progress on `out` until the thread's last report: the
// result of that report (1 after a finished final pass, 0 after a failure or an abort).
intptr_t run_console_display(encode_session& session, const encode_job& job, std::FILE* out = stderr);

// The seconds the console counts down before it powers the machine off after a batch.
constexpr int console_shutdown_seconds = 30;

// The countdown before the power-off after a batch, on `out`, one line a tick (a second): the
// seconds left, 30 at the start and after the first tick, then 29 down to 0; the 31st tick
// ends it. Ctrl-C or a signal that ends the program stops it. True when it ran out. The
// console's idle routine is served meanwhile.
bool console_shutdown_countdown(std::FILE* out, uint32_t tick_ms = 1000);

// What follows a batch that the user did not cancel, as the batch window does it: with
// "playsound" set, `play` gets "playsoundfile"; with "poweroff" set, the countdown runs on
// `out` and then `power_off` asks the system to power off. True when it was asked (the
// program then ends).
bool console_after_batch(std::FILE* out, const std::function<void(const std::string&)>& play,
                         const std::function<void()>& power_off, uint32_t tick_ms = 1000);
