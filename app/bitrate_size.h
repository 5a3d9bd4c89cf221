// Bit rates and output file sizes as two views of one setting: the arithmetic behind the
// encoder setting dialog's size edits, for elementary streams (video alone) and multiplexed
// streams (video and audio with the pack and packet overhead), and the size of a separate
// audio file.
//
// A job whose duration is 0 (no frames, or no known source rate) has size 0 at every rate,
// and no rate can be taken from a size: the conversions to a rate say so instead of dividing
// by zero.
#pragma once
#include <cstdint>

struct encode_job;

// The units of the size lists, by position: "B", "kB", "KiB", "MB", "MiB".
struct size_unit {
    const char* name;
    int64_t bits;   // bits per unit
    int64_t bytes;  // bytes per unit
};
constexpr int32_t size_unit_count = 5;
constexpr int32_t size_unit_kb = 1;  // the unit the lists start with
// Any position outside the list counts as "B".
const size_unit& size_unit_at(int32_t position);

// Seconds encoded: (encode_last - encode_first) / the source's frames per second; 0 when the
// range is empty or the rate unknown.
double job_duration(const encode_job* job);

// The audio rate a multiplexed stream carries, kbit/s: the Layer II rate of `brate_idx`,
// halved for a monaural job.
int32_t mux_audio_rate(const encode_job* job);

// kbit/s from a size in the unit; false (rate untouched) when the duration is 0. Rates beyond
// 32 bits are held at the 32-bit limits, for the callers' clamps to bring into range.
bool size_to_rate_es(int64_t size, double duration, int32_t unit, int32_t* rate);
bool size_to_rate_mux(int64_t size, double duration, int32_t unit, int32_t* rate);

// The size in the unit at a rate in kbit/s; 0 when the duration is 0.
int64_t rate_to_size_es(int32_t rate, double duration, int32_t unit);
int64_t rate_to_size_mux(int32_t rate, double duration, int32_t unit);

// The separate audio file of an elementary-stream job in the unit: Layer II at its list rate,
// or WAVE (44-byte header) or AIFF (54 bytes) with whole sample frames of 16-bit samples.
int64_t audio_file_size(const encode_job* job, double duration, int32_t unit);
