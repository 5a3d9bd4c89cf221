#include "media/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace media {

namespace {

constexpr int32_t max_channels = 2;
constexpr size_t guard_values = resample_guard_samples * max_channels;

// The block with its guard room before and after.
int16_t input_store[guard_values + resample_input_bytes / 2 + guard_values];

struct converter {
    resample_weights table[resample_phases + 1];
    int32_t channels = 2;
    uint64_t output_count = 0;
    uint64_t input_count = 0;
    uint64_t base = 0;  // source index of the current block's first sample
    double ratio = 1;   // source rate / output rate
    // The sample before the four kept ones, for the mirror at the end of the source.
    int16_t fifth[max_channels] = {};
};
converter state;

// x[i] of channel c in the current block; i from -5 (the fifth kept sample) on.
inline int16_t at(const int16_t* x, int64_t i, int c)
{
    if (i < -resample_guard_samples)
        return state.fifth[c];
    return x[i * state.channels + c];
}

}  // namespace

int16_t* const resample_input = input_store + guard_values;

void resampler_setup(int32_t source_rate, int32_t output_rate, int32_t channels)
{
    constexpr double K = 8192.0 / 6;
    for (int32_t i = 0; i < resample_phases; ++i) {
        const double t = double(i) / resample_phases;
        const double u = 1 - t;
        int32_t w[4] = {
            static_cast<int32_t>(K * u * u * u + 0.5),
            static_cast<int32_t>(K * (3 * t * t * t - 6 * t * t + 4) + 0.5),
            static_cast<int32_t>(K * (3 * u * u * u - 6 * u * u + 4) + 0.5),
            static_cast<int32_t>(K * t * t * t + 0.5),
        };
        // The largest weight takes what the rounding lost, so that the four sum to 8,192.
        for (int a = 0; a < 4; ++a) {
            bool largest = true;
            int32_t others = 0;
            for (int b = 0; b < 4; ++b)
                if (b != a) {
                    largest = largest && w[a] > w[b];
                    others += w[b];
                }
            if (largest)
                w[a] = 8192 - others;
        }
        for (int a = 0; a < 4; ++a)
            state.table[i].w[a] = static_cast<int16_t>(w[a]);
    }
    state.table[resample_phases] = state.table[resample_phases - 1];
    state.channels = channels == 1 ? 1 : 2;
    state.output_count = 0;
    state.input_count = 0;
    state.base = 0;
    state.ratio = double(source_rate) / double(output_rate);
    std::memset(input_store, 0, sizeof input_store);
    std::memset(state.fifth, 0, sizeof state.fifth);
}

resample_weights resample_weight(int32_t phase) { return state.table[std::clamp(phase, 0, resample_phases)]; }

int32_t resample_output_room(int32_t count)
{
    const int64_t n = std::max(count, 0) + resample_guard_samples;
    return static_cast<int32_t>(std::ceil(double(n) / state.ratio)) + 1;
}

int32_t resample(int32_t count, bool end, void* output, int32_t output_size)
{
    const int ch = state.channels;
    int16_t* x = resample_input;
    int64_t n = std::clamp<int64_t>(count, 0, int64_t{resample_input_bytes / 2} / ch);

    // At the start of the source, the sample before the first mirrors the second: set once the
    // second has arrived (the first block may hold fewer than two samples).
    const auto base = static_cast<int64_t>(state.base);
    if (base < 2 && base + n >= 2)
        for (int c = 0; c < ch; ++c)
            x[(-1 - base) * ch + c] = x[(1 - base) * ch + c];
    // At its end, four samples mirror the block around its last sample.
    if (end) {
        for (int64_t m = 0; m < resample_guard_samples; ++m)
            for (int c = 0; c < ch; ++c)
                x[(n + m) * ch + c] = at(x, n - 2 - m, c);
        n += resample_guard_samples;
    }
    state.input_count += static_cast<uint64_t>(n);
    const auto N = static_cast<int64_t>(state.input_count);

    auto* out = static_cast<int16_t*>(output);
    const int64_t room = std::max(output_size, 0) / (2 * ch);
    int64_t written = 0;
    for (;;) {
        const double p = double(state.output_count) * state.ratio;
        const double i = std::floor(p);
        if (static_cast<int64_t>(i) + 2 >= N)
            break;
        const auto phase = static_cast<int32_t>((p - i) * resample_phases + 0.5);
        const int16_t* w = state.table[std::min(phase, resample_phases)].w;
        const int64_t j = static_cast<int64_t>(i) - static_cast<int64_t>(state.base);
        if (written < room) {
            for (int c = 0; c < ch; ++c) {
                const int32_t v = (w[0] * at(x, j - 1, c) + w[1] * at(x, j, c) + w[2] * at(x, j + 1, c) +
                                   w[3] * at(x, j + 2, c) + 4096) >> 13;
                out[written * ch + c] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
            }
            ++written;
        }
        ++state.output_count;
    }

    // Keep the block's last four samples (and the one before them) for the next block.
    for (int c = 0; c < ch; ++c)
        state.fifth[c] = at(x, n - 5, c);
    int16_t kept[guard_values];
    for (int64_t m = 0; m < resample_guard_samples; ++m)
        for (int c = 0; c < ch; ++c)
            kept[m * ch + c] = at(x, n - resample_guard_samples + m, c);
    std::memcpy(x - resample_guard_samples * ch, kept, sizeof(int16_t) * resample_guard_samples * ch);
    state.base = state.input_count;
    return static_cast<int32_t>(written * 2 * ch);
}

}  // namespace media
