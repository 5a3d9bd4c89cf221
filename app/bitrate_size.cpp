/*
 * Converts between bit rates in kbit/s and output sizes in one of five size units, for video alone
 * and for a multiplexed stream, and works out a separate audio file's size. The duration that
 * every conversion needs comes from job_duration. Each conversion first checks it with usable.
 * Floating-point results are cut to whole numbers by whole_rate and whole_size, which hold them
 * inside the integer's range.
 */
#include "app/bitrate_size.h"

#include <cmath>
#include <cstdint>

#include "app/job.h"

namespace {

// Each unit's bits are its bytes times 8, so size_unit_at serves both the rate arithmetic and
// audio_file_size.
constexpr size_unit units[size_unit_count] = {
    {"B", 8, 1},
    {"kB", 8000, 1000},
    {"KiB", 8192, 1024},
    {"MB", 8000000, 1000000},
    {"MiB", 8388608, 1048576},
};

// Pack, packet and system-header overhead of a multiplexed stream: 1,038 bits of stream per
// 1,000 bits of content, and 150,000 bytes that do not grow with the length.
constexpr double mux_bits_per_kbit = 1038;
constexpr double mux_fixed_bits = 1200000;

// A rate computed in floating point, truncated toward zero and held within 32 bits.
int32_t whole_rate(double rate)
{
    // A NaN fails this test, so it comes out as INT32_MAX.
    if (!(rate < 2147483647.0))
        return INT32_MAX;
    if (!(rate > -2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(rate);
}

// A size computed in floating point, truncated toward zero and held within 64 bits.
int64_t whole_size(double size)
{
    // 9.2e18 lies just below INT64_MAX, so the cast below stays in range; a NaN comes out as
    // INT64_MAX.
    if (!(size < 9.2e18))
        return INT64_MAX;
    if (!(size > -9.2e18))
        return INT64_MIN;
    return static_cast<int64_t>(size);
}

// Rejects zero, negative, NaN and infinite durations, so that no conversion divides by zero.
bool usable(double duration) { return duration > 0 && std::isfinite(duration); }

}  // namespace

const size_unit& size_unit_at(int32_t position)
{
    // An out-of-range position falls back to "B", not to an error.
    return position >= 0 && position < size_unit_count ? units[position] : units[0];
}

double job_duration(const encode_job* job)
{
    const double fps = job->source.fps;
    // The subtraction is done in 64 bits, so two 32-bit frame numbers far apart cannot overflow.
    // For example, 300 frames at 29.97 frames/s give about 10.01 s.
    const double frames = static_cast<double>(int64_t{job->source.encode_last} - job->source.encode_first);
    if (!(fps > 0) || !std::isfinite(fps) || frames <= 0)
        return 0;
    return frames / fps;
}

int32_t mux_audio_rate(const encode_job* job)
{
    const int32_t index = job->audio.brate_idx;
    // An index outside the table gives rate 0 rather than reading past it.
    if (index < 0 || index >= audio_bitrate_count)
        return 0;
    const int32_t rate = audio_bitrate_table[index];
    // A mono job halves the table rate, so 224 gives 112.
    return job->audio.stereo == 0 ? rate / 2 : rate;
}

bool size_to_rate_es(int64_t size, double duration, int32_t unit, int32_t* rate)
{
    if (!usable(duration))
        return false;
    // Example: 1,000 kB is 8,000,000 bits; over 100 s this gives 8,000,000 / 100,000 = 80 kbit/s.
    const double bits = static_cast<double>(size) * static_cast<double>(size_unit_at(unit).bits);
    *rate = whole_rate(bits / (duration * 1000));
    return true;
}

bool size_to_rate_mux(int64_t size, double duration, int32_t unit, int32_t* rate)
{
    if (!usable(duration))
        return false;
    const double bits = static_cast<double>(size) * static_cast<double>(size_unit_at(unit).bits);
    *rate = whole_rate((bits - mux_fixed_bits) / (duration * mux_bits_per_kbit));
    return true;
}

int64_t rate_to_size_es(int32_t rate, double duration, int32_t unit)
{
    if (!usable(duration))
        return 0;
    return whole_size(rate * duration * 1000 / static_cast<double>(size_unit_at(unit).bits));
}

int64_t rate_to_size_mux(int32_t rate, double duration, int32_t unit)
{
    if (!usable(duration))
        return 0;
    // Example: 1,000 kbit/s for 10 s in "B" gives (10,380,000 + 1,200,000) / 8 = 1,447,500.
    return whole_size((rate * duration * mux_bits_per_kbit + mux_fixed_bits) /
                      static_cast<double>(size_unit_at(unit).bits));
}

int64_t audio_file_size(const encode_job* job, double duration, int32_t unit)
{
    if (!usable(duration))
        return 0;
    const job_audio& a = job->audio;
    int64_t bytes = 0;
    if (a.aud_mode == aud_mode_layer2) {
        if (a.brate_idx >= 0 && a.brate_idx < audio_bitrate_count) {
            bytes = whole_size(audio_bitrate_table[a.brate_idx] * duration * 1000 / 8);
            // Halving comes after the cut to whole bytes, so an odd byte count loses its last half
            // byte.
            if (a.stereo == 0)
                bytes /= 2;
        }
    } else if (a.aud_mode == aud_mode_wave || a.aud_mode == aud_mode_aiff) {
        const int64_t channels = a.output_format.nChannels;
        // The all-ones sample rate counts as 0, which leaves a file of header bytes only.
        const double rate = a.output_format.nSamplesPerSec == 0xFFFFFFFFu ? 0 : a.output_format.nSamplesPerSec;
        const int64_t frame_bytes = 2 * channels;
        if (frame_bytes > 0) {
            // Truncating and then dividing keeps only whole sample frames. For example, 1.5 s of
            // stereo at 48,000 Hz is 288,000 bytes, or 72,000 frames, and 288,044 with the WAVE
            // header.
            const int64_t frames = whole_size(duration * rate * static_cast<double>(frame_bytes)) / frame_bytes;
            bytes = frames * frame_bytes + (a.aud_mode == aud_mode_wave ? 44 : 54);
        }
    }
    // Integer division, so a size that is not a whole number of units rounds down.
    return bytes / size_unit_at(unit).bytes;
}
