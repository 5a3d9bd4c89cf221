// Packed time codes (hours << 24 | minutes << 16 | seconds << 8 | frames, one byte each) and
// the steppers that advance one by a frame at each output frame rate.
//
// Drop-frame numbering skips the frame numbers 0 and 1 at the start of a drop minute: at
// 29.97 every minute not divisible by ten, at 23.976 every minute whose last digit is 3 to 9
// (seven a ten-minute block, 14 labels, so that 14,386 labels cover the 14,385.6 frames of
// ten minutes). The conversions between frame counts and time codes must use the same rules.
#pragma once
#include <cstddef>
#include <cstdint>

namespace media {

using timecode_stepper = uint32_t (*)(uint32_t timecode);

uint32_t timecode_step_24df(uint32_t timecode);
uint32_t timecode_step_24(uint32_t timecode);
uint32_t timecode_step_25(uint32_t timecode);
uint32_t timecode_step_30(uint32_t timecode);
uint32_t timecode_step_30df(uint32_t timecode);

// The drop minutes of the two drop-frame numberings (minute of the hour, or any minute count:
// only its last digit matters). The conversions between frame counts and time codes use them too.
constexpr bool timecode_drop_minute_24df(uint32_t minute) { return minute % 10 >= 3; }
constexpr bool timecode_drop_minute_30df(uint32_t minute) { return minute % 10 != 0; }

constexpr uint32_t timecode_pack(uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t frames)
{
    return hours << 24 | minutes << 16 | seconds << 8 | frames;
}

// How a job's output frame rate counts its time code.
struct timecode_rate {
    timecode_stepper step;
    uint32_t frames_per_second;             // frame numbers 0 .. this - 1
    bool (*drop_minute)(uint32_t minute);   // null without drop-frame numbering
};

// The counting of a frame-rate index (1 23.976, 2 24, 3 25, 4 29.97, 5 30) with or without the
// job's drop-frame flag; false for any other index (50, 59.94 and 60 frames a second have none).
bool timecode_rate_for(int32_t frame_rate_index, bool drop_frame, timecode_rate* rate);

// The refusal of a frame-rate index without time-code counting, written into errbuf (`size`
// bytes with the terminating zero).
void timecode_rate_refusal(char* errbuf, size_t size, int32_t frame_rate_index);

// A first time code made valid for the counting: frames above the last number become it, and
// a skipped label at the start of a drop minute becomes frame 2.
uint32_t timecode_fit(uint32_t timecode, const timecode_rate& rate);

}  // namespace media
