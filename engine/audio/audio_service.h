// What the engine core calls of the audio encoder: the audio thread that lives with the engine,
// and per pass the reset, the set-up at the first picture, the pacing after every coded picture
// and the end. The encoder codes the host's audio into Layer II frames until its coded sample
// count reaches the target that the video's pacing has raised, on its own thread when two
// workers run and inline on the single worker otherwise.
#pragma once
#include <cstdint>

#include "engine/tam.h"
#include "platform/thread.h"

namespace tam {

// The audio access-unit queue of a multiplexed pass, as the audio encoder fills it. The core,
// which owns the wiring between the coders and the multiplexer, hands it over per pass.
struct audio_au_ops {
    void (*init)(int32_t sampling_rate, int32_t bit_rate);
    // Room for the next unit of `length` bytes, or null with the reason in errbuf.
    uint8_t* (*reserve)(char* errbuf, int32_t length);
    // The unit of `length` bytes carrying `samples` samples is complete. 0, or negative.
    int (*commit)(char* errbuf, int32_t length, int32_t samples);
    // No further unit comes this pass.
    int (*end)();
};

// Creates the audio encoder thread with its wake event (tam_create); null when it cannot be made.
plat::thread* audio_thread_start(int priority);
// Stops and joins it (tam_terminate).
void audio_thread_stop();
// Per-pass reset: the frames go to `audio_device` (an elementary stream) or, when `queue` is
// given, into the audio access-unit queue. Cannot fail.
int audio_run_reset(char* errbuf, fexp_writer* audio_device, const audio_au_ops* queue);

// Per-pass set-up at the pass's first picture (sampling rate in Hz, the video's exact frame
// rate and first field). An elementary stream (no queue) with ae_exec_mode AE_EXEC_MODE_WAVE
// or AE_EXEC_MODE_AIFF is the engine's own PCM, one channel when ae_mpg_mode is 0, else two;
// every other run codes Layer II. 0, or nonzero with the text in errbuf.
int audio_setup(char* errbuf, int ae_exec_mode, int ae_mpg_mode, int ae_mpg_brate, int sampling_rate,
                int ae_mpg_crc, tam_frame_rate video_rate, int first_field);
// Writes the WAVE or AIFF header of PCM output at the start of its file, for no samples yet;
// the end of the pass (audio_finish) puts the header for the samples written over it.
// Nothing for other output. 0, or -1 with the writer's text in errbuf.
int pcm_header_reserve(char* errbuf);
// Raises the audio target to the end of `fields` video fields: the single worker (-1) codes up
// to it inline, a worker of the pair wakes the audio thread. 0, or negative with the text.
int audio_pace(int worker, char* errbuf, int fields);
// Codes the frames up to the target now (the single worker's way), latching a failure at
// once. 0, or -1 once the run has failed. The audio thread's steps keep a failure for the
// workers to report: the one that waits for the frames (audio_wait_coded) or the end of the
// pass (audio_finish).
int audio_step(char* errbuf);
// Waits until the audio has reached the target (or failed), reports a failure not reported
// yet, and ends the audio stream (end of pass): the queue's end, or the PCM file's header.
int audio_finish(char* errbuf);

// The samples the pacing has asked for so far in the run.
int64_t audio_target();
// Waits until the samples before `samples` are coded: 0, or -1, the failure reported, when a
// frame among them failed. A frame beyond them that failed does not count, so that a worker
// can tell whether the sound failed before or after a given picture whatever the audio
// thread's pace.
int audio_wait_coded(int64_t samples);

// What the encoder has coded in the current run, for the engine's tests and reports.
struct audio_run_counts {
    int64_t start_sample;
    int64_t target;
    int64_t coded;
    int32_t error;
};
audio_run_counts audio_counts();

}  // namespace tam
