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

// Per-pass set-up at the pass's first picture (sampling rate in Hz, the video's frames per
// second and first field). 0, or nonzero with the text in errbuf.
int audio_setup(char* errbuf, int ae_exec_mode, int ae_mpg_mode, int ae_mpg_brate, int sampling_rate,
                int ae_mpg_crc, float frames_per_second, int first_field);
// Reserves the WAVE or AIFF header at the start of PCM output; nothing for other output.
int pcm_header_reserve(char* errbuf);
// Raises the audio target to `fields` video fields: the single worker (-1) codes up to it
// inline, a worker of the pair wakes the audio thread. 0, or negative with the text.
int audio_pace(int worker, char* errbuf, int fields);
// Codes up to the target, waits for the audio thread and ends the audio stream (end of pass).
void audio_finish(char* errbuf);

}  // namespace tam
