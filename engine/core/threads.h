// The engine's threads as the call interface drives them: created by tam_create, ended by
// tam_terminate, handed each pass by tam_encoding_start and waited for by
// tam_encoding_stop_sync. The video workers run the frame loop; the audio encoder thread
// belongs to the audio encoder.
#pragma once

namespace tam {

// Creates the per-run events and the input lock, the video workers (the pinned pair when
// thread_count is 2, and always the single worker) and the audio encoder thread, with the
// given priorities. 0, or -1 with the text in errbuf.
int threads_create(char* errbuf, int video_priority, int audio_priority);

// Releases every worker once with quit_flag set, joins it and closes its events; stops the
// audio encoder thread.
void threads_destroy(char* errbuf);

// Resets every per-run event before a pass.
void run_events_reset();

// First step of a pass on the host's thread (the host's audio reset). 0, or -1 with the text in
// errbuf, already reported to the error latch.
int pass_start(char* errbuf);

// Hands the prepared pass to the workers and waits until they have taken it. 0, or -1 with the
// text in errbuf.
int workers_release(char* errbuf);

// run_flag = 0, then waits without limit until the workers have finished the pass.
void workers_wait_done();

}  // namespace tam
