// What the engine core calls of the audio encoder.
#pragma once
#include "engine/tam.h"
#include "platform/thread.h"

namespace tam {

// Whether the audio encoder serves the (checked) record. 0, or -1 with the reason in errbuf.
// Called by tam_encoding_init before a pass is prepared.
int audio_job_check(char* errbuf, const tam_params& params);

// Creates the audio encoder thread with its wake event (tam_create); null when there is none.
plat::thread* audio_thread_start(int priority);
// Stops and joins it (tam_terminate).
void audio_thread_stop();
// Per-pass reset that keeps the audio output device; cannot fail.
int audio_run_reset(char* errbuf, fexp_writer* audio_device);

}  // namespace tam
