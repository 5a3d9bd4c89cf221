// Filling a new job from its source: probe_video takes the picture size, rate and frame range
// from the source reader, probe_audio the audio format and the output sampling rate. The
// job's source must be open (source_open). probe_source does the whole of it for a new item.
#pragma once
#include <cstdint>

#include "app/job.h"

// The largest source picture the program takes.
constexpr int32_t probe_max_width = 720;
constexpr int32_t probe_max_height = 576;

// Picture size, rate and range of the source's video; the encode range starts at `start` and
// ends at `end_limit` when that is positive and inside the source. 0, or -1 with the message in
// errbuf (media::reader_error_room characters) and the job unchanged.
int32_t probe_video(char* errbuf, int32_t end_limit, encode_job* job, int32_t start);
// The source's audio format (when it has audio) and the output rate chosen for it: 32,000 Hz
// for 4,000, 8,000, 16,000 and 32,000; 44,100 for 11,025, 22,050 and 44,100; 48,000 for any
// other rate and for no audio. 0, or -1 with the message.
int32_t probe_audio(encode_job* job, char* errbuf);

// A new item's source: opened, probed (from frame 0, no end limit), its frames counted, its
// files closed again. 0, or -1 with the message (media::reader_error_room characters).
int32_t probe_source(encode_job* job, char* errbuf);
