// The engine's parameter record for each pass of an export, from the working settings and what
// the host's export record says of the picture, the range and the audio: the analysis pass of
// a two-pass type and the final (or only) pass. Both builders also change the working settings
// (frame-rate rules, the fall-back of a multiplexed type without audio, the Video CD and Super
// Video CD rules); the changes last until the next export or settings dialog copies a record.
#pragma once
#include <cstdint>

#include "app/timecode_conversion.h"
#include "engine/tam.h"

namespace prem {

// Masks over video_type.
constexpr int32_t multiplexed_types = 0x3BB0;
constexpr int32_t two_pass_types = 0x3C2A;
constexpr int32_t mpeg1_types = 0x2EC0;
constexpr int32_t svcd_types = 0x1100;
constexpr int32_t vcd_types = 0x2200;

// The analysis type of a two-pass type; 0 for another type.
int32_t analysis_type(int32_t video_type);

// The run's frame-rate code, its time-code conversions and its start time code.
struct export_timing {
    int32_t rate_code;
    timecode_conversion to_tc;
    timecode_conversion to_frames;
    uint32_t start_tc;
};

// What the host's export record says.
struct export_input {
    bool audio;
    bool video;
    bool stereo;
    double sample_rate;
    int32_t first_frame;
    int32_t end_frame;
    int32_t width;
    int32_t height;
    bool suites;  // selector 13: without video the range counts audio samples
};

// 0, or 1 for a type without an analysis pass of its own.
int32_t params_from_settings_analysis(tam_params* params, const export_timing& timing, const export_input& in,
                                      int32_t* out_width, int32_t* out_height);
// 0, or 1 after the message of a Video CD or Super Video CD refusal.
int32_t params_from_settings(tam_params* params, const export_timing& timing, const export_input& in,
                             int32_t* out_width, int32_t* out_height);

}  // namespace prem
