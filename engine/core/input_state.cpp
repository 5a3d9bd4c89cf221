/*
 * Returns the shared input state to its start-of-pass values, taken from the checked engine
 * record.
 */
#include "engine/core/input_state.h"

namespace tam {

input_state input;

void input_state_reset(const tam_params& p)
{
    // Value-initialising first zeroes every counter and list position; the lines after it set the
    // fields that start elsewhere.
    input = input_state{};
    input.last_change = -6;
    // The record gives a percentage, so a setting of 80 becomes 0.8.
    input.ratio = float(p.ve_i32_ratio_a) / 100.0f;
    input.noise_squared = float(p.ve_i32_noise) * float(p.ve_i32_noise);
    input.detector_state = 1;
    input.host_commands =
        p.ve_exec_mode == VE_EXEC_MODE_VBR || p.ve_exec_mode == VE_EXEC_MODE_MPC ? nullptr : p.ve_pulldown_list;
    input.command_state[0] = input.command_state[1] = -1;
    input.running_tc = p.ve_gop_tc_start;
}

}  // namespace tam
