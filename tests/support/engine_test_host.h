// A host for engine tests: implements every engine host hook, counts the calls, and lets a
// test script the source (how many frames, whether they are held back, where one fails) and
// the results of the audio reset and the end hook.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_host {

// The host's frames: 64 slots (frame n in slot n mod 64) of 720 x 576 packed 4:2:2 with a
// pitch of frame_pitch bytes and margin_lines lines of room above and below, as a front end's
// frame ring has.
constexpr int frame_pitch = 1440;
constexpr int frame_lines = 576;
constexpr int margin_lines = 4;

// The most frames a pass holds at once with the engine's default GOP (an I picture every 15,
// two B pictures): the pictures between the input and the coding, which are the type decision's
// look-ahead of six pictures, the held B pictures, the entries the GOP placement has not
// released and the scheduling step's look-ahead of 15 entries. A front end's ring has 64.
constexpr int pipeline_frames = 56;

struct script {
    int frames = 0;                   // frames before the source ends; -1: it never ends
    bool hold = false;                // host_get_frame waits until release_held()
    int fail_frame = -1;              // host_get_frame fails at this frame
    std::string fail_text = "The test source failed";
    int audio_reset_result = 0;
    std::string audio_reset_text = "The test host's audio could not be reset";
    int end_hook_result = 0;
    std::string end_hook_text = "The test host's end hook failed";
    // Writes frame n's picture (frame_lines lines of frame_pitch bytes); null: black.
    std::function<void(int frame, uint8_t* picture)> fill;
    // Where frame n's picture lies, in the test's own memory (which `fill` then fills, as it
    // lies); null: the host's slots.
    std::function<uint8_t*(int frame)> picture;
    // Frame n's time code; null: n.
    std::function<uint32_t(int frame)> timecode;
    // fexp_get_buffer fails from its n-th call on (0 the first); -1: never.
    int fail_buffer_from = -1;
    // The audio (silence) ends after this many samples: a request reaching past it fails with
    // audio_end_text; -1: it never ends. Each request takes audio_delay_ms milliseconds first.
    int64_t audio_samples = -1;
    std::string audio_end_text = "The test host's audio has ended";
    int audio_delay_ms = 0;
};

// One host_progress report.
struct progress {
    int32_t pictures, fields;
    int64_t bytes;
    double current_mbps, average_mbps;
    uint32_t timecode, source_timecode;
    double quant[3];
    int32_t closed_gop;
};

struct counts {
    int get_frame = 0;
    int release_frame = 0;
    int audio_reset = 0;
    int started = 0;
    int stopped = 0;
    int loop_hook = 0;
    int end_hook = 0;
};

// Starts a new script and clears the counts.
void reset(const script& s);
counts snapshot();
// Frame numbers in the order the engine gave them back.
std::vector<int> released();
// Frames the engine holds: taken and not yet given back. A pass may end holding the frames of
// pictures it did not code; the host takes them back with its slots.
int outstanding();
// Frames given back twice, or never taken.
int bad_releases();
// The most frames the engine held at once in the pass.
int max_outstanding();
// The bytes the engine committed through fexp_commit, on any device, in order.
std::vector<uint8_t> stream();
// The progress reports of the pass, in order.
std::vector<progress> progress_reports();

// Waits until host_encoding_stopped has been called `times` times in all; false on time-out.
bool wait_stopped(int times, int timeout_ms);
// Waits until a frame request is waiting in host_get_frame (hold mode); false on time-out.
bool wait_frame_request(int timeout_ms);
// Hold mode: every waiting and later frame request returns at once with a black picture, as a
// host's slots marked as having no picture do.
void release_held();

// The engine's kept error text (tam_error_text), empty when it kept none.
std::string error_text();

}  // namespace test_host
