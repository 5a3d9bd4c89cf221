// The settings an output type requires of a job: fit_to_target forces what DVD, Super Video
// CD, Video CD and MPEG-1 output need, and decides the television standard, the output frame
// rate and the resizing from the source's picture and rate.
#pragma once
#include <cstddef>
#include <cstdint>

struct encode_job;

// Television standards that fit_to_target forces or records in the job's `standard`.
constexpr int32_t standard_none = 0;
constexpr int32_t standard_ntsc = 1;
constexpr int32_t standard_pal = 2;

// The standard the user forces with the template key's values "Force NTSC" and "Force PAL"
// (missing: 0; the larger one wins, equal values force nothing). The program never writes them.
int32_t forced_standard();

// Fits the job to the output type (its `dvd` switch counts first, whatever the type) and
// returns the forced standard: standard_none, standard_ntsc or standard_pal.
int32_t fit_to_target(encode_job* job, int32_t video_type);

// The video rate in kbit/s of a Video CD's stream, whatever the job's cbr_brate holds.
constexpr int32_t video_cd_rate = 1150;

// The highest video rate in kbit/s that fit_to_target leaves a job of the type: a DVD-compliant
// stream's 9800, a Super Video CD's 2460; 0 where the type sets no such bound.
int32_t output_rate_cap(const encode_job* job, int32_t video_type);

// Gives a path the extension: the text after the last "." of its file name (not of a folder)
// is replaced, or "." and the extension are added. A result that does not fit the buffer is
// not cut (it could name another file): the buffer is left empty, which no run accepts.
void set_extension(char* path, size_t size, const char* extension);
// The same, writing `name` with the extension into another buffer.
void with_extension(char* destination, size_t size, const char* name, const char* extension);

// The setting that names the output file's extension of a video type (video2ext, programext,
// video1ext, systemext, svcdext, vcdext); video2ext for a type outside the fourteen.
const char* video_type_extension(int32_t video_type);
// The extension of an audio kind: audioext, "wav" or "aif"; null for another kind.
const char* audio_mode_extension(int32_t aud_mode);
// The audio kind a file name's extension names (audioext, "wav", "aif", compared without
// case), or -1 for another.
int32_t audio_mode_of_name(const char* name);
