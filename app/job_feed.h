// The job's source for a run: opens the video and audio of an `encode_job`, hands the reader
// loop one converted frame at a time (get_frame) and serves the trimmed range of the source's
// audio, resampled when the output rate differs, to the engine's audio hooks (the job's audio
// reader) and to the WAVE and AIFF export (the job's PCM reader).
//
// Audio positions of the job's routines count output samples from the first output sample of
// the pass (F); the trimmed range ends at the end sample E. Past E the audio reader answers
// silence and the PCM reader nothing, so that the engine gets silence and an exported file
// ends with the range.
#pragma once
#include <cstdint>
#include <string>

#include "app/job.h"

// Size modes of a fetcher: the picture as it is, halved in width, in height, or in both.
constexpr int32_t fetch_full = 0;
constexpr int32_t fetch_half_width = 1;
constexpr int32_t fetch_half_height = 2;
constexpr int32_t fetch_half_both = 3;
constexpr int32_t fetch_size_modes = 4;
// Rows of the fetcher table: the decoded layouts YUY2, RGB32 bottom-up and top-down, RGB24
// bottom-up and top-down (media::decode_yuy2 ... decode_rgb24_td, in that order).
constexpr int32_t fetch_layouts = 5;

// The fetchers by decoded layout and size mode. The program's table is the frame fetchers';
// tests may install their own (null puts the program's back). A null entry is a layout that
// cannot be placed in the engine's frame.
using frame_fetcher_table = frame_fetcher[fetch_layouts][fetch_size_modes];
void job_set_fetchers(const frame_fetcher_table* table);
// The fetcher of a decoded layout (1, 2, 4, 8 or 16) and the job's size settings, or null.
frame_fetcher job_fetcher_for(const encode_job* job, int32_t decode_format);

// Opens `current_job`'s source for a run: its video, positioned at the first frame to encode,
// and its audio when the run puts audio into the engine's stream. 0, or the failure of the
// video or audio opening with its text in errbuf (media::reader_error_room characters).
int32_t job_open_source(char* errbuf);
// Opens the job's reader (making it when there is none), prepares its decoder and fetcher and
// positions it at the first frame to encode: 0, -1 or the reader's failure.
int32_t job_open_video(char* errbuf, encode_job* job);
// Opens the job's audio (the external file when the job has one), installs the audio and PCM
// readers, sets the trimmed range and seeks the source to its start. The caller sets the end
// sample (feed_end_sample) to 0 first. 0, or the failure with its text.
int32_t job_open_audio(encode_job* job, char* errbuf);
// The first failure of the job's audio reader since its audio was opened (the reader's text,
// which names the file), empty when none: the engine reports a failed audio read as its own
// error, without the reader's words.
std::string job_audio_failure();
// Frame n of the pass from `current_job` into the destination: 0 with the frame, 1 past the
// trimmed range, else the fetcher's failure with its text.
int32_t get_frame(int32_t n, char* errbuf, uint8_t* destination);
// Closes the job's video and audio: the video's failure when there is one, else the audio's.
int32_t job_close_source(encode_job* job, char* errbuf);

// The audio reader and the PCM reader (media::job_audio_routine), direct and resampled;
// job_open_audio installs the pair that fits.
int32_t job_audio_read(encode_job* job, char* errbuf, int64_t position, int32_t count, void* buffer,
                       int32_t buffer_size, int32_t* out_bytes, int32_t* out_samples);
int32_t job_audio_read_resampled(encode_job* job, char* errbuf, int64_t position, int32_t count, void* buffer,
                                 int32_t buffer_size, int32_t* out_bytes, int32_t* out_samples);
int32_t job_pcm_read(encode_job* job, char* errbuf, int64_t position, int32_t count, void* buffer,
                     int32_t buffer_size, int32_t* out_bytes, int32_t* out_samples);
int32_t job_pcm_read_resampled(encode_job* job, char* errbuf, int64_t position, int32_t count, void* buffer,
                               int32_t buffer_size, int32_t* out_bytes, int32_t* out_samples);
