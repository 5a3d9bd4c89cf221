// The standalone program's engine host hooks for source frames and audio, over the frame ring
// and the job's audio routine. The engine declares the hooks and calls them by name; this host
// defines host_get_frame, host_release_frame, host_audio_rate_index, host_audio_reset,
// host_get_audio_stereo, host_get_audio_mono, host_get_audio_pcm and host_end_hook.
//
// Frame numbers start at 0 with each pass; audio positions count samples per channel from the
// start of the pass's audio.
// - host_get_frame waits for the frame's slot and hands out its picture, flags and the running
//   time code (then advances it): 0 with a picture (black when the slot has none), otherwise the
//   slot's status with the source's text in errbuf.
// - host_release_frame frees the slot for the producer.
// - host_audio_rate_index: 0 for 32,000 Hz output audio, 1 for 44,100, 2 for 48,000, 3 other.
// - host_audio_reset clears the job's last delivered samples at the start of a pass.
// - host_get_audio_stereo/mono fill `count` samples per channel: silence before the source's
//   audio, samples carried from the last request, then the job's audio routine (up to five
//   reads), and the last sample repeated for what the source could not give.
// - host_get_audio_pcm: the program never selects the engine's own PCM output, and the hook
//   refuses it with -1, unless a host has said with how many channels it wants it
//   (host_serve_engine_pcm): then the samples come as host_get_audio_stereo/mono gives them,
//   the channels of a sample frame side by side.
// - host_end_hook: nothing to do at the end of a pass, 0.
#pragma once
#include "engine/tam.h"

// Lets host_get_audio_pcm deliver the job's audio with `channels` (1 or 2) channels a sample
// frame, for a pass that selects the engine's own PCM output with as many channels; 0 (the
// start) refuses it again.
void host_serve_engine_pcm(int32_t channels);

// What host_audio_rate_index answers for an audio rate in Hz: the Layer II sampling
// frequencies 32,000, 44,100 and 48,000 Hz are 0, 1 and 2, any other rate 3. Every host's hook
// answers through this.
inline int32_t audio_rate_index(int32_t sample_rate)
{
    switch (sample_rate) {
    case 32000:
        return 0;
    case 44100:
        return 1;
    case 48000:
        return 2;
    default:
        return 3;
    }
}
