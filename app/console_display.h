// The display of an encoding run without a window: the run's progress as one line a second at
// most on a stream (standard error), Ctrl-C as Cancel, and the run's result.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/encode_display.h"
#include "app/job.h"

// Set (by a signal handler, say) to cancel the run in progress; the console display takes it
// back to false and cancels once the pass has shown its first progress line (a pass that
// starts clears any abort before it, as the dialog's Cancel is enabled only then).
extern std::atomic<bool> console_interrupt;

// Called by the console display about five times a second while a run is shown, so that the
// program's own thread keeps serving its queue (hand-overs) meanwhile; null: nothing.
extern std::atomic<void (*)()> console_idle;

// The line the console shows for the statistics of a pass: the pass, the picture with the
// job's frames, the percentage, frames a second and the time left, e.g.
// "final pass: picture 120 of 300 (40 %), 24.51 frames/s, 00:00:07 left". Divisions by zero
// frames or time print 0.
std::string console_progress_line(int32_t pass, int32_t fields, int32_t job_frames, uint32_t elapsed_ms);

// Runs the session and shows its progress on `out` until the thread's last report: the
// result of that report (1 after a finished final pass, 0 after a failure or an abort).
intptr_t run_console_display(encode_session& session, const encode_job& job, std::FILE* out = stderr);
