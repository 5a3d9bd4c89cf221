#include "app/timecode_conversion.h"

#include "media/timecode.h"

namespace {

constexpr uint32_t minutes_per_block = 10;

// Whether a counting has drop minutes. A specialisation rather than a comparison with nullptr:
// with the undefined-behaviour checker on, gcc no longer takes a function's address compared
// with nullptr as a constant expression.
template <bool (*Drop)(uint32_t)>
constexpr bool has_drop_minutes = true;
template <>
constexpr bool has_drop_minutes<nullptr> = false;

// Frames of one minute of labels: F a second, less the two labels of a drop minute.
template <uint32_t F, bool (*Drop)(uint32_t)>
constexpr uint32_t minute_frames(uint32_t minute)
{
    if constexpr (has_drop_minutes<Drop>)
        return Drop(minute) ? 60 * F - 2 : 60 * F;
    return 60 * F;
}

// Drop minutes among the minutes 0 to m of a block of ten (m from 0 to 9). A negative m (the
// remainder of a negative minute byte) counts the minutes 10 + m to 9 negatively, which for
// 29.97 keeps the closed form 1,798 m + 2 (m / 10) for every byte value.
template <bool (*Drop)(uint32_t)>
constexpr int64_t drops_through(int64_t m)
{
    int64_t n = 0;
    if constexpr (has_drop_minutes<Drop>) {
        if (m >= 0) {
            for (int64_t k = 0; k <= m; ++k)
                n += Drop(static_cast<uint32_t>(k)) ? 1 : 0;
        } else {
            for (int64_t k = 10 + m; k <= 9; ++k)
                n -= Drop(static_cast<uint32_t>(k)) ? 1 : 0;
        }
    }
    return n;
}

template <uint32_t F, bool (*Drop)(uint32_t)>
uint32_t frames_to_tc(uint32_t n)
{
    uint32_t block = 0;
    for (uint32_t k = 0; k < minutes_per_block; ++k)
        block += minute_frames<F, Drop>(k);
    // Whole ten-minute blocks, then the minutes of the last block one by one; a drop minute's
    // labels start at frame number 2.
    const uint32_t blocks = n / block;
    uint32_t r = n % block, minute = 0;
    while (r >= minute_frames<F, Drop>(minute)) {
        r -= minute_frames<F, Drop>(minute);
        ++minute;
    }
    if constexpr (has_drop_minutes<Drop>) {
        if (Drop(minute))
            r += 2;
    }
    const uint32_t total_minutes = blocks * minutes_per_block + minute;
    return media::timecode_pack((total_minutes / 60) & 0xFF, total_minutes % 60, r / F, r % F);
}

template <uint32_t F, bool (*Drop)(uint32_t)>
uint32_t tc_to_frames(uint32_t tc)
{
    const int64_t h = static_cast<int8_t>(tc >> 24), m = static_cast<int8_t>(tc >> 16),
                  s = static_cast<int8_t>(tc >> 8), f = static_cast<int8_t>(tc);
    // Labels skipped before a time code: two for every drop minute from the hour's start to
    // its own minute, that minute included.
    constexpr int64_t drops_per_block = drops_through<Drop>(minutes_per_block - 1);
    constexpr int64_t drops_per_hour = drops_per_block * (60 / minutes_per_block);
    const int64_t drops =
        h * drops_per_hour + (m / int64_t{minutes_per_block}) * drops_per_block + drops_through<Drop>(m % 10);
    const int64_t frames = ((h * 60 + m) * 60 + s) * F + f - 2 * drops;
    return static_cast<uint32_t>(frames);
}

}  // namespace

uint32_t frames_to_tc_24(uint32_t n) { return frames_to_tc<24, nullptr>(n); }
uint32_t tc_to_frames_24(uint32_t tc) { return tc_to_frames<24, nullptr>(tc); }
uint32_t frames_to_tc_25(uint32_t n) { return frames_to_tc<25, nullptr>(n); }
uint32_t tc_to_frames_25(uint32_t tc) { return tc_to_frames<25, nullptr>(tc); }
uint32_t frames_to_tc_30(uint32_t n) { return frames_to_tc<30, nullptr>(n); }
uint32_t tc_to_frames_30(uint32_t tc) { return tc_to_frames<30, nullptr>(tc); }
uint32_t frames_to_tc_30df(uint32_t n) { return frames_to_tc<30, media::timecode_drop_minute_30df>(n); }
uint32_t tc_to_frames_30df(uint32_t tc) { return tc_to_frames<30, media::timecode_drop_minute_30df>(tc); }
uint32_t frames_to_tc_24df(uint32_t n) { return frames_to_tc<24, media::timecode_drop_minute_24df>(n); }
uint32_t tc_to_frames_24df(uint32_t tc) { return tc_to_frames<24, media::timecode_drop_minute_24df>(tc); }

namespace {

// The conversion pair of one counting of the frame ring, found by its frames a second and its
// drop minutes, so the conversions of a rate are always those of the stepper that rate gets.
bool conversions_of(const media::timecode_rate& rate, timecode_conversion* to_tc, timecode_conversion* to_frames)
{
    struct pair {
        uint32_t frames_per_second;
        bool (*drop_minute)(uint32_t);
        timecode_conversion to_tc, to_frames;
    };
    static constexpr pair pairs[] = {
        {24, nullptr, frames_to_tc_24, tc_to_frames_24},
        {24, media::timecode_drop_minute_24df, frames_to_tc_24df, tc_to_frames_24df},
        {25, nullptr, frames_to_tc_25, tc_to_frames_25},
        {30, nullptr, frames_to_tc_30, tc_to_frames_30},
        {30, media::timecode_drop_minute_30df, frames_to_tc_30df, tc_to_frames_30df},
    };
    for (const pair& p : pairs) {
        if (p.frames_per_second == rate.frames_per_second && p.drop_minute == rate.drop_minute) {
            *to_tc = p.to_tc;
            *to_frames = p.to_frames;
            return true;
        }
    }
    return false;
}

}  // namespace

bool timecode_conversions_for(int32_t code, timecode_conversions* out)
{
    media::timecode_rate counted[2];
    timecode_conversions found{};
    for (int drop = 0; drop < 2; ++drop) {
        if (!media::timecode_rate_for(code, drop != 0, &counted[drop]) ||
            !conversions_of(counted[drop], &found.to_tc[drop], &found.to_frames[drop]))
            return false;
    }
    *out = found;
    return true;
}

const double frame_rate_table[frame_rate_code_count] = {
    0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60,
};

double frame_rate_of_code(int32_t code)
{
    return code >= 0 && code < frame_rate_code_count ? frame_rate_table[code] : 0;
}

int32_t frame_rate_index_from_ratio(int32_t rate, int32_t scale)
{
    // Rates in hundredths of a frame against the scale; 64-bit, so no product overflows.
    const int64_t a = int64_t{100} * rate, sc = scale;
    const auto between = [&](int64_t low, int64_t high) { return low * sc < a && a < high * sc; };
    if (between(2399, 2401))
        return 2;
    if (between(2499, 2501))
        return 3;
    if (between(2999, 3001))
        return 5;
    if (2397 * sc <= a && a < 2399 * sc)
        return 1;
    if (between(2996, 2998))
        return 4;
    return 0;
}

int32_t frame_rate_index_from_double(double x)
{
    if (x > 29.98)
        return 5;
    if (x > 26)
        return 4;
    if (x > 24)
        return 3;
    if (x > 23.98)
        return 2;
    return 1;
}
