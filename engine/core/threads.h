// The engine's threads as the call interface drives them: created by tam_create, ended by
// tam_terminate, handed each pass by tam_encoding_start and waited for by
// tam_encoding_stop_sync. A pass runs on the pinned pair of workers A and B when the engine
// has two (worker index 0 and 1), else on the single worker (index -1), which then also codes
// the audio; the audio encoder thread belongs to the audio encoder.
//
// Workers and host hand work over with auto-reset events; inside a pass A and B meet at
// two-party barriers that poll every 200 ms for an error or an abort, so that neither waits for
// a partner that has stopped. Their meeting when their threads start waits without limit.
// Nothing is created or freed while a pass runs.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/event.h"
#include "platform/lock.h"

namespace tam {

// Creates the per-run events and the input lock, the video workers (the pinned pair when
// thread_count is 2, and always the single worker) and the audio encoder thread, with the
// given priorities. 0, or -1 with the text in errbuf (whatever was made is taken down again).
int threads_create(char* errbuf, int video_priority, int audio_priority);

// Releases every worker once with quit_flag set, joins it and closes its events and handle;
// stops the audio encoder thread. Never while a pass runs.
void threads_destroy(char* errbuf);

// Resets every per-run event before a pass.
void run_events_reset();

// First step of a pass on the host's thread: the host's audio reset. 0 (and the end hook is
// due at the end of the pass), or -1 with the host's text in errbuf, reported to the latch.
int pass_start(char* errbuf);

// Hands the prepared pass to the workers and waits until they have taken it. 0, or -1 with
// the text in errbuf.
int workers_release(char* errbuf);

// run_flag = 0, then waits without limit until the workers have finished the pass they were
// given; returns at once when no pass was handed to them since the last wait.
void workers_wait_done();

// ---- Inside a pass -----------------------------------------------------------------------

enum class barrier_result { passed, abort, error };

// Two-party meeting: signals `own` and waits for `other`, in 200 ms polls; the error count and
// then the abort flag of the latch are tested before the first wait and after every wait.
// Because the events are auto-reset, a party that leaves early leaves its arrival signalled
// for the next use of the pair, which run_events_reset clears before every pass.
barrier_result barrier(plat::event* own, plat::event* other);

// The per-run barriers of workers A (0) and B (1), in the order a pass meets them.
enum class run_point { pass_begin, loop_begin, stage, loop_end, pass_end };
barrier_result run_barrier(int worker, run_point point);

// Signals the worker's arrival at a per-run barrier without waiting, for a worker that has set
// the abort flag and will leave that barrier at its first test: a partner already waiting
// there is released and sees the flag, instead of at the end of its poll.
void run_barrier_arrive(int worker, run_point point);

// Taken by the two workers around the input stage and around every call that gives frames
// back, so that two releases of pictures sharing a frame never run at the same time.
extern plat::critical_section input_lock;

// Set by a successful pass_start; pass_end calls the host's end hook only then.
extern std::atomic<int32_t> end_hook_due;

// Before the frame loop (worker A or the single worker): resets the loop's state and opens
// the information files. 0, or -1 reported with its text in errbuf.
int pass_setup(char* errbuf);
// After the frame loop: closes the information files; both steps run, each failure is reported.
int close_info_files(char* errbuf);
// The host's end hook when it is due; a nonzero result is reported and gives -1.
int pass_end(char* errbuf);

// Tests only: makes every pass_setup fail with `text` (null: back to normal).
void threads_inject_pass_setup_failure(const char* text);

// Tests only: worker A (0) and worker B (1) call `hook` when they come to their meeting at the
// start of their threads (met false) and when they leave it (met true); null: no calls. Set it
// before tam_create.
void threads_inject_start_meeting(void (*hook)(int worker, bool met));

}  // namespace tam
