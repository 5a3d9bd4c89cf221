#include "media/timecode.h"

#include <cstdio>

namespace media {

namespace {

// The counting without dropped frame numbers.
bool no_drop_minute(uint32_t) { return false; }

// One frame on, counting F frames a second; hours have no limit at 24 (the byte simply counts).
template <uint32_t F, bool (*Drop)(uint32_t)>
uint32_t step(uint32_t tc)
{
    uint32_t hours = tc >> 24, minutes = tc >> 16 & 0xFF, seconds = tc >> 8 & 0xFF, frames = tc & 0xFF;
    if (++frames < F)
        return timecode_pack(hours, minutes, seconds, frames);
    frames = 0;
    if (++seconds < 60)
        return timecode_pack(hours, minutes, seconds, frames);
    seconds = 0;
    if (++minutes >= 60)
        return timecode_pack((hours + 1) & 0xFF, 0, 0, 0);
    if (Drop(minutes))
        frames = 2;
    return timecode_pack(hours, minutes, seconds, frames);
}

}  // namespace

uint32_t timecode_step_24df(uint32_t tc) { return step<24, timecode_drop_minute_24df>(tc); }
uint32_t timecode_step_24(uint32_t tc) { return step<24, no_drop_minute>(tc); }
uint32_t timecode_step_25(uint32_t tc) { return step<25, no_drop_minute>(tc); }
uint32_t timecode_step_30(uint32_t tc) { return step<30, no_drop_minute>(tc); }
uint32_t timecode_step_30df(uint32_t tc) { return step<30, timecode_drop_minute_30df>(tc); }

bool timecode_rate_for(int32_t frame_rate_index, bool drop_frame, timecode_rate* rate)
{
    switch (frame_rate_index) {
    case 1:
        *rate = drop_frame ? timecode_rate{timecode_step_24df, 24, timecode_drop_minute_24df}
                           : timecode_rate{timecode_step_24, 24, nullptr};
        return true;
    case 2:
        *rate = {timecode_step_24, 24, nullptr};
        return true;
    case 3:
        *rate = {timecode_step_25, 25, nullptr};
        return true;
    case 4:
        *rate = drop_frame ? timecode_rate{timecode_step_30df, 30, timecode_drop_minute_30df}
                           : timecode_rate{timecode_step_30, 30, nullptr};
        return true;
    case 5:
        *rate = {timecode_step_30, 30, nullptr};
        return true;
    default:
        return false;
    }
}

uint32_t timecode_fit(uint32_t tc, const timecode_rate& rate)
{
    uint32_t frames = tc & 0xFF;
    const uint32_t seconds = tc >> 8 & 0xFF, minutes = tc >> 16 & 0xFF;
    if (frames > rate.frames_per_second - 1)
        frames = rate.frames_per_second - 1;
    if (rate.drop_minute && frames < 2 && seconds == 0 && rate.drop_minute(minutes))
        frames = 2;
    return (tc & 0xFFFFFF00u) | frames;
}

void timecode_rate_refusal(char* errbuf, size_t size, int32_t frame_rate_index)
{
    std::snprintf(errbuf, size,
                  "No time code counting for frame-rate index %d: only 23.976, 24, 25, 29.97 and 30 "
                  "frames per second have one",
                  frame_rate_index);
}

}  // namespace media
