// The input stage's engine-wide state as each pass starts: counters of the frames and fields
// taken from the host and handed on, the inverse 3:2 detector's starting point, the positions
// in the pulldown lists and the engine's running time code. Reset by the encoding set-up.
#pragma once
#include <cstdint>

#include "engine/tam.h"

namespace tam {

struct input_state {
    int32_t frames_fetched;
    int32_t fields_fetched;
    int32_t pictures_out;
    int32_t fields_out;
    int32_t last_change;    // field of the last cadence change; -6 at the start
    float ratio;            // ve_i32_ratio_a / 100
    float noise_squared;    // ve_i32_noise squared
    int32_t detector_state;
    int32_t applied_next;                // write position in applied_pulldown
    const pulldown_entry* host_commands;  // next command of the host's list; null: no list
    int32_t command_state[5];
    uint32_t running_tc;      // the engine's running time code
    int32_t running_phase;    // its field phase
    int32_t key_next;         // position in key_frames
    int32_t settings_next;    // position in settings_records
};
extern input_state input;

// From the (checked) engine record. The final passes (VBR, MPC) replay the analysis pass's
// decisions and take no host commands.
void input_state_reset(const tam_params& params);

}  // namespace tam
