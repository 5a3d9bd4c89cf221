// The standalone program's engine host hooks for source frames and audio, over the frame ring
// and the job's audio routine. The engine calls them by name; frame numbers start at 0 with
// each pass, audio positions count samples per channel from the start of the pass's audio.
#pragma once
#include <cstdint>

// Waits for frame `frame`'s slot and hands out its picture, its flags and the running time
// code (then advances it). 0 with a picture (black when the slot has none); otherwise the
// slot's status, with the source's text in errbuf for an error.
int32_t host_get_frame(char* errbuf, void* host_ctx, int32_t frame, void** picture, uint32_t* timecode,
                       int32_t* flags);
// The engine no longer reads the frame: its slot is free for the producer. 0.
int32_t host_release_frame(char* errbuf, int32_t frame, void* picture);
// 0 for 32,000 Hz output audio, 1 for 44,100, 2 for 48,000, 3 for any other rate.
int32_t host_audio_rate_index();
// Clears the job's last delivered samples at the start of a pass. 0.
int32_t host_audio_reset(char* errbuf);
// Fills `count` samples per channel from `position`: silence before the source's audio,
// samples carried from the last request, then the job's audio routine (up to five reads),
// and the last sample repeated for whatever the source could not give. 0, or the routine's
// failure code with its text (the stereo hook also shows it as a warning).
int32_t host_get_audio_stereo(char* errbuf, int64_t position, int32_t count, int16_t* left, int16_t* right);
int32_t host_get_audio_mono(char* errbuf, int64_t position, int32_t count, int16_t* samples);
// The engine's own PCM output is never selected by this host: always -1.
int32_t host_get_audio_pcm(char* errbuf, int64_t position, int32_t count, void* buffer);
// 0; nothing to do at the end of a pass.
int32_t host_end_hook(char* errbuf);
