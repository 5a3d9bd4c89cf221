// The audio sample-rate converter: a cubic B-spline resampler over a 512-phase table of four
// 13-bit weights, in a stereo and a mono form. When a job's source audio has another rate
// than the job's output rate (32,000, 44,100 or 48,000 Hz), every block of 16-bit PCM read
// from the source passes through it. There is one converter for the whole program:
// resampler_setup prepares it when a job's audio is opened, and `resample` then converts
// that job's audio in consecutive blocks, from the thread that reads it (one job's audio at
// a time).
//
// The k-th output sample of a job lies at source position k x source rate / output rate,
// whatever the block sizes: splitting the input differently gives the same output.
#pragma once
#include <cstddef>
#include <cstdint>

namespace media {

// Sampling rates a source may have: below or above these a job's audio is refused (the
// buffers of the audio feed are sized for them).
constexpr int32_t audio_rate_min = 8000;
constexpr int32_t audio_rate_max = 192000;
constexpr bool audio_rate_plausible(int64_t rate) { return rate >= audio_rate_min && rate <= audio_rate_max; }

// The input block of every call, `resample_input`: a block of samples with room for four
// samples before its first (the previous block's last four, which the converter keeps there,
// so callers always use this buffer) and four after its last (the samples appended at the
// end of the source).
constexpr size_t resample_input_bytes = 40000;
constexpr int32_t resample_guard_samples = 4;
extern int16_t* const resample_input;

// Weights of one phase, summing to 8,192.
struct resample_weights {
    int16_t w[4];
};
constexpr int32_t resample_phases = 512;

// Resets the converter, builds the weight table and installs the stereo (channels 2) or mono
// (channels 1) form. The caller calls it only when the rates differ; both must be above 0.
void resampler_setup(int32_t source_rate, int32_t output_rate, int32_t channels);

// Converts the next block of `count` sample frames at resample_input (end: the source has no
// more samples; the callers set it exactly when count is 0) into `output`, which holds
// `output_size` bytes. Returns the bytes written. The output never passes output_size: the
// callers give room for resample_output_room(count) samples, and samples beyond the room are
// dropped rather than written.
int32_t resample(int32_t count, bool end, void* output, int32_t output_size);
// The most sample frames one call with `count` input sample frames produces.
int32_t resample_output_room(int32_t count);

// The table entry of a phase (0 to 512) as the last setup built it.
resample_weights resample_weight(int32_t phase);

}  // namespace media
