// Conversions between frame counts and packed time codes (media/timecode.h) at 24, 25 and 30
// frames a second and in the drop-frame numberings of 29.97 and 23.976, with the same drop
// minutes as the frame ring's steppers, so that a converted time code and the stepped one of
// the same frame agree; and the frame-rate codes of sources.
//
// A time code read back is taken byte by byte as signed 8-bit hours, minutes, seconds and
// frames; results wrap modulo 2^32. Hours of a converted frame count are not reduced modulo
// 24: their byte keeps the low 8 bits.
#pragma once
#include <cstdint>

using timecode_conversion = uint32_t (*)(uint32_t);

uint32_t frames_to_tc_24(uint32_t frames);
uint32_t tc_to_frames_24(uint32_t timecode);
uint32_t frames_to_tc_25(uint32_t frames);
uint32_t tc_to_frames_25(uint32_t timecode);
uint32_t frames_to_tc_30(uint32_t frames);
uint32_t tc_to_frames_30(uint32_t timecode);
uint32_t frames_to_tc_30df(uint32_t frames);
uint32_t tc_to_frames_30df(uint32_t timecode);
uint32_t frames_to_tc_24df(uint32_t frames);
uint32_t tc_to_frames_24df(uint32_t timecode);

// The four conversions of one output frame rate, in the order a job keeps them; a caller
// indexes each pair with the drop-frame flag (0 or 1).
struct timecode_conversions {
    timecode_conversion to_tc[2];      // non-drop, drop-frame
    timecode_conversion to_frames[2];  // non-drop, drop-frame
};

// The conversions of frame-rate codes 1 to 5; false for any other code (50, 59.94 and 60
// frames a second have no time-code counting).
bool timecode_conversions_for(int32_t frame_rate_code, timecode_conversions* out);

// Frame-rate codes: 1 23.976, 2 24, 3 25, 4 29.97, 5 30, 6 50, 7 59.94, 8 60; 0 no standard rate.
constexpr int32_t frame_rate_code_count = 9;
extern const double frame_rate_table[frame_rate_code_count];
// The frames per second of a code; 0 for a code outside the table.
double frame_rate_of_code(int32_t frame_rate_code);

// The code of a source's rate / scale (AVI style): 1 to 5, or 0 when it is no standard rate.
int32_t frame_rate_index_from_ratio(int32_t rate, int32_t scale);
// The nearest code of 1 to 5 to a rate in frames per second.
int32_t frame_rate_index_from_double(double frames_per_second);
