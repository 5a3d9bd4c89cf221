// Engine-wide state that the call interface sets and the rest of the engine reads. All of it
// is static: there is one engine per process.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/tam.h"

namespace tam {

// Chosen by tam_create before any engine thread exists; read-only afterwards.
extern int32_t thread_count;  // video workers that run a pass: 1 or 2
extern int32_t nt_platform;   // 1: the signal-and-wait barrier primitive is available
// The DSP record: the kernel set (SSE2 when allowed and present) and its coding loops.
struct engine_dsp;
const engine_dsp& dsp();

// 1 while the host wants the pass to go on; the frame loop reads it once per picture.
extern std::atomic<int32_t> run_flag;
// 1 tells the worker threads to leave their loops.
extern std::atomic<int32_t> quit_flag;

// Set by tam_encoding_init while no pass runs; read by the pass.
extern void* host_ctx;
extern fexp_writer* video_device;  // video elementary stream, or null
extern fexp_writer* audio_device;  // audio elementary stream, or null
extern fexp_writer* mux_device;    // multiplexed stream, or null

// Pulldown commands applied in the last pass, ended by time code 0. The last entry is never
// filled, so the list always ends inside the array.
extern pulldown_entry applied_pulldown[tam_pulldown_count];

// The engine's own parameter record, the only copy the stages read.
tam_params& engine_params();

// Test equipment, outside the parameter record: 1..112 codes every picture of the passes that
// tam_encoding_init prepares from now on at this frame quantiser, without rate control (no
// pre-coding, no buffer check, vbv_delay 0xFFFF, the level's largest rate in the sequence
// header); 0 (the default) leaves the pictures to rate control. Values outside 0..112 are
// taken as 0.
void engine_test_fixed_quant(int32_t quantiser);
// The hook's value.
int32_t engine_test_fixed_quant_value();
// The constant quantiser of the prepared pass, or 0; set by tam_encoding_init.
extern int32_t pass_fixed_quant;

}  // namespace tam
