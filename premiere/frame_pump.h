// The plug-in's side of the hand-over between the host and the engine during a pass: the frame
// ring, into which the frame pump converts the host's pictures on the host's thread; the audio
// ring, into which the pump cuts the host's per-frame audio (selector 8) and from which the
// engine's audio step reads; the suite audio that the audio step pulls from the host itself
// (selector 13); and the time sums of the performance report.
//
// Frame ring: 64 slots of packed 4:2:2 frames (frame n in slot n % 64), coupled by each slot's
// free and filled events (auto-reset). Audio ring: 128 blocks of 1,152 sample frames; the
// producer publishes a block once it is full (or when the audio ends) and the consumer reads
// only published blocks, in order, and frees each for the producer again. The counts and the
// block states are atomics; nothing takes a lock.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imaging/prims.h"
#include "media/frame_ring.h"
#include "premiere/host_interface.h"
#include "media/row_convert.h"

namespace prem {

// ---- Frame ring -----------------------------------------------------------------------------

constexpr int32_t plugin_slot_count = 64;
constexpr size_t plugin_frame_spacing = 835328;
constexpr size_t plugin_frame_offset = 2944;      // of frame 0 in the block
constexpr size_t plugin_black_fill = 835200;      // blackened from each picture's start
constexpr size_t plugin_frame_block = plugin_frame_offset + (plugin_slot_count - 1) * plugin_frame_spacing + plugin_black_fill;
static_assert(plugin_frame_block == 53463808);
constexpr int32_t plugin_max_width = 720;
constexpr int32_t plugin_max_height = 576;

constexpr int32_t audio_block_count = 128;
constexpr int32_t audio_block_frames = 1152;  // sample frames a block holds

struct plugin_rings {
    media::frame_slot slots[plugin_slot_count];
    uint8_t* frames = nullptr;        // plugin_frame_block bytes
    int16_t* audio = nullptr;         // audio_block_count blocks of 2 x 1,152 samples
    plat::event* block_free[audio_block_count] = {};  // auto-reset: the consumer freed the block
    std::atomic<int32_t> block_published[audio_block_count] = {};
    std::atomic<uint32_t> read_count{0};    // consumer's blocks read
    std::atomic<uint32_t> write_count{0};   // producer's blocks taken
    int32_t fill = audio_block_frames;      // sample frames in the producer's current block
    std::atomic<int32_t> channels{2};
    std::atomic<bool> producer_done{false}; // no more audio will be published this pass
    // Time code of the next frame the engine takes, and its stepper (none at 50, 59.94, 60).
    std::atomic<uint32_t> running_timecode{0};
    std::atomic<media::timecode_stepper> stepper{nullptr};
};

extern plugin_rings rings;

// Allocates both blocks and the events once; 0, or -1 after a debugger line.
int32_t rings_alloc();
// Every slot free, unfilled, status 0 and black; every audio block free, silent, unpublished;
// the audio counts at 0 with no current block. -1 when the rings do not exist.
int32_t rings_reset();
void rings_free();

// The audio ring for a pass whose producer delivers `channels` channels (1 or 2).
void audio_ring_start(int32_t channels);
// The producer has delivered all it will: its partly filled block is published as it is
// (silence after its samples).
void audio_ring_finish();

// The stepper and first time code of a pass at a frame-rate code (1 to 5, the drop-frame flag
// for 29.97 and 23.976); false, with no stepper, for another code.
bool select_timecode_stepper(int32_t frame_rate_code, bool drop_frame, uint32_t first_timecode);

// ---- Frame capture and pump -----------------------------------------------------------------

// Geometry of a capture: the host picture w x h, the output size OW x OH of the engine
// parameters and the settings that shape the frame.
struct capture_geometry {
    int32_t width, height;
    int32_t out_width, out_height;
    bool dvd, half_width, half_height;
};

// Converts a bottom-up BGRx picture (row_bytes apart) into a frame at `frame`, framed as the
// geometry asks, then copies the margin lines. False (nothing written) when the picture or
// the frame it makes does not fit the frame's 720 x 576 or row_bytes is shorter than 4 x width.
bool convert_picture(uint8_t* frame, const uint8_t* pixels, int64_t row_bytes, const capture_geometry& g,
                     media::row_kernel full_row, media::row_kernel half_row, img::fill_pixel32_fn fill);

// What the export run gives the capture for a pass.
struct capture_setup {
    capture_geometry geometry;
    int32_t first_frame, end_frame;
    void* export_reference;
    media::row_kernel full_row, half_row;
};

// Frame n of the pass: 0 when it is in its slot and signalled; 1 when the pass is stopping or
// n is past the range; -1 on a host failure (the abort flag set) or a picture that cannot be
// converted.
int32_t frm_cap_video_buffer_sync(const host_interface* host, const capture_setup& s, int32_t n);
int32_t frm_cap_video_buffer_sync_suites(const render_suite* render, const capture_setup& s, int32_t n);
// The frame step of an export without video: slot n signalled with its black picture.
int32_t wait_frame_slot(const capture_setup& s, int32_t n);

// The per-frame audio routine of selector 8 (frame n counted from the first frame).
using frame_audio_routine = int32_t (*)(int32_t n, const host_interface* host, const compile_record* record);
int32_t frame_audio_to_ring(int32_t n, const host_interface* host, const compile_record* record);
int32_t frame_audio_none(int32_t n, const host_interface* host, const compile_record* record);

// The pumps: frames (and, selector 8, each frame's audio) until a capture ends the range or
// the pass; window messages are dispatched between frames.
void frame_pump(const host_interface* host, const compile_record* record, const capture_setup& s,
                frame_audio_routine audio);
void frame_pump_suites(const render_suite* render, const compile_record_suites* record, const capture_setup& s);

// The host's window messages: the user interface installs the routine that dispatches every
// pending one; without one, nothing is dispatched.
using message_pump_routine = void (*)();
void set_message_pump_routine(message_pump_routine routine);
void dispatch_messages();

// ---- Audio callbacks behind the engine's audio hooks -----------------------------------------

int32_t ring_audio_stereo(int32_t count, int16_t* left, int16_t* right);
int32_t ring_audio_mono(int32_t count, int16_t* samples);
// The audio suite and its reference, set for a selector 13 export.
void set_suite_audio(const audio_suite* suite, void* export_reference);
int32_t suite_audio_stereo(int32_t count, int16_t* left, int16_t* right);
int32_t suite_audio_mono(int32_t count, int16_t* samples);

// ---- Performance sums -------------------------------------------------------------------------

struct perf_state {
    std::atomic<int64_t> host_time{0};        // time-stamp counter / 16
    std::atomic<int64_t> conversion_time{0};
    std::atomic<int32_t> delivered{0};        // pictures handed to the engine
    uint32_t start_tick = 0;                  // milliseconds
    int64_t start_stamp = 0;
};
extern perf_state perf;

void perf_reset();
int64_t perf_stamp();
inline void perf_add_host(int64_t started) { perf.host_time.fetch_add(perf_stamp() - started); }

// ---- The pass's abort flag ----------------------------------------------------------------------

extern std::atomic<bool> export_aborted;

}  // namespace prem
