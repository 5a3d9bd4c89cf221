// The body of every pass: the frame loop that the workers run between pass_setup and the end
// of the pass. Worker 0 or 1 of the pinned pair, or -1 for the single worker.
#pragma once

namespace tam {

// Resets the loop's per-pass state; the first step of pass_setup, before either worker enters
// the loop.
void frame_loop_reset();

// Runs the pass's cycles until the host stops the pass, the source ends or a failure is
// reported (tag "thri"); always returns 0. Worker 0 and the single worker set the loop up and
// call host_loop_hook first; with two workers both meet at the loop's barriers.
int frame_loop(int worker, char* errbuf);

}  // namespace tam
