// The frame ring: the hand-over between the host's producer (the reader loop, which reads,
// converts and filters each source frame on the encoding thread) and the engine, which pulls
// frames through its host hooks on its worker threads. 64 slots; frame n always uses slot
// n % 64. Each slot is handed over by two auto-reset events: the producer fills a slot after
// taking its free signal, the consumer reads it after taking its filled signal. The ring also
// holds the running time code handed out with every frame, the work buffers of the readers and
// fetchers, the audio scratch of the audio hooks and `media_lock`. One process-wide ring, one
// run at a time.
//
// The frames behind the slots are 64 buffers of 720 x 576 packed 4:2:2 pixels, given to a
// slot when the producer fills it and taken back when the engine has released the frame, the
// buffer given last taken first. The producer runs at most `frame_lead` frames ahead of the
// frames the engine has asked for, so a pass uses only as many buffers as the engine holds
// frames plus that lead, not one per slot: the rest of the block is never touched.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "media/timecode.h"
#include "platform/event.h"
#include "platform/lock.h"

struct encode_job;  // the batch item being encoded (the application shell's record)

namespace media {

constexpr int32_t frame_slot_count = 64;
constexpr int32_t frame_width = 720;
constexpr int32_t frame_height = 576;
constexpr int32_t frame_line_bytes = frame_width * 2;              // packed 4:2:2 (YUY2)
constexpr size_t frame_bytes = size_t{frame_line_bytes} * frame_height;  // 829,440
constexpr size_t frame_margin = 2944;                                // before and after each frame
constexpr size_t frame_spacing = frame_bytes + 2 * frame_margin;     // 835,328
constexpr size_t work_buffer_bytes = size_t{frame_width} * frame_height * 4;  // 1,658,880
constexpr size_t frame_block_bytes = frame_spacing * frame_slot_count + 1440 + 3 * work_buffer_bytes;
static_assert(frame_block_bytes == 58439072);

// Frames the producer may fill before the engine has asked for them.
constexpr int32_t frame_lead = 2;

constexpr size_t frame_slot_text_size = 256;
constexpr size_t audio_scratch_bytes = 40000;

// Black in packed 4:2:2: Y 16, Cb 128, Y 16, Cr 128.
inline constexpr uint8_t black_yuy2[4] = {16, 128, 16, 128};

struct frame_slot {
    plat::event* free_event = nullptr;    // signalled: the producer may fill the slot
    plat::event* filled_event = nullptr;  // signalled: the consumer may take the frame
    // The slot's frame, a buffer of the ring: given when the producer fills the slot (or, for a
    // slot signalled without a picture, when the engine takes it), null once the engine has
    // released every frame it took from the slot.
    uint8_t* picture = nullptr;
    // 0 a picture, 1 no picture (the consumer gets black), anything else the source's error.
    std::atomic<int32_t> status{0};
    std::atomic<int32_t> flags{0};       // handed to the engine with the frame
    char error_text[frame_slot_text_size] = {};
};


// A job's audio routine: converted 16-bit PCM for the output sample position `position`
// (counted from the first output sample of the pass), at most `count` samples into `buffer`;
// reports the bytes and samples delivered. 0, or the reader's failure with its text.
using job_audio_routine = int32_t (*)(encode_job* job, char* errbuf, int64_t position, int32_t count,
                                      void* buffer, int32_t buffer_size, int32_t* out_bytes, int32_t* out_samples);

// What the ring and the engine's input hooks read and keep of the job being encoded; the job
// record supplies it (once, at start-up) and the ring sees nothing else of the job.
struct frame_ring_job_link {
    encode_job* (*current)();  // the job being encoded, or null
    // The picture size handed to the engine.
    void (*out_size)(const encode_job* job, int32_t* width, int32_t* height);
    // The sampling rate of the audio handed to the engine (the output audio format's rate).
    int32_t (*output_rate)(const encode_job* job);
    // The sample before which the source has no audio.
    int32_t (*audio_start)(const encode_job* job);
    // The last left and right sample delivered: two consecutive 16-bit fields (a mono job
    // keeps its last sample in the first).
    int16_t* (*last_samples)(encode_job* job);
    // The job's audio reader; null while the job's audio is not open.
    job_audio_routine (*audio_reader)(const encode_job* job);
};
void frame_ring_link_job(const frame_ring_job_link* link);
const frame_ring_job_link* frame_ring_job();

// The frame buffers behind the slots, lent out one at a time.
struct frame_buffers {
    std::mutex lock;
    uint8_t* free[frame_slot_count] = {};  // the buffers no slot holds, the last given back on top
    int32_t free_count = 0;
    int32_t takes[frame_slot_count] = {};  // frames taken from each buffer and not yet released
    int32_t blackened[frame_slot_count] = {};  // the pass in which each buffer was last blackened
    int32_t pass = 0;
    size_t black_bytes = 0;  // what a pass blackens of a buffer before its first use
};

struct frame_ring {
    frame_slot slots[frame_slot_count];
    uint8_t* block = nullptr;  // frames, margins and work buffers, one allocation
    frame_buffers buffers;
    // Frames the engine has asked for in this pass, and the signal that it asked for one more.
    std::atomic<int32_t> asked{0};
    plat::event* asked_event = nullptr;
    encode_job* job = nullptr;  // the run's job, taken from the link at reset
    // Time code of the next frame the engine takes; set by the host before the pass, then
    // advanced only by host_get_frame.
    std::atomic<uint32_t> running_timecode{0};
    std::atomic<timecode_stepper> stepper{nullptr};
    // Samples read past the last request: a count (negative: a shortfall the next request
    // reads again) and where they start in the audio scratch for stereo and mono requests.
    int32_t audio_carry = 0;
    const int16_t* carry_stereo = nullptr;
    const int16_t* carry_mono = nullptr;
};

extern frame_ring media_ring;

// Work buffers of 720 x 576 four-byte pixels behind the frames, shared by the readers, the
// fetchers, the pre-filters and the preview; one job uses them at a time. Null until the ring
// is allocated.
extern uint8_t* compressed_buffer;
extern uint8_t* decode_buffer;
extern uint8_t* scratch_buffer;

// Samples that the audio hooks (and the audio export and conversion) read into.
extern int16_t audio_scratch[audio_scratch_bytes / 2];

// Serialises the audio fetches and the frame reads of the reader that cannot read audio and
// video of one file at once.
extern plat::critical_section media_lock;

// Allocates the ring once (nothing when it exists); 0, or -1 with the failure on the debugger
// output.
int32_t frame_ring_alloc();
void frame_ring_free();

// Prepares the ring for a pass, after timecode_select and before the engine is initialised:
// takes the current job, frees every slot and takes back every buffer (each is blackened over
// the pass's picture size when it is first given in the pass), clears the audio carry. 0, or
// -1 when the ring is not allocated.
int32_t frame_ring_reset();

// Installs the stepper of the job's output frame rate and fits the running time code, which
// the caller has set to the pass's first time code, to it. -1 with a message in errbuf (room
// for 256 characters) for a frame-rate index without time-code counting (50, 59.94, 60).
int32_t timecode_select(char* errbuf, int32_t drop_frame, int32_t frame_rate_index);

// Slot of a frame number.
frame_slot& frame_ring_slot(int32_t frame);

// Buffer k of the ring's block (0 to 63).
uint8_t* frame_ring_buffer(int32_t k);

// The producer's side. Waits for slot g's free signal, and until the engine has asked for
// frame g - frame_lead, or for the stop event: 0 with a buffer in the slot, 1 stopped.
int32_t frame_ring_wait_free(plat::event* stop, int32_t g);
// Frame g is complete: publishes frame g - 1 (every frame reaches the engine one frame late).
void frame_ring_publish(int32_t g);
// The source ended at frame g: slot g has no picture; publishes frames g - 1 and g.
void frame_ring_finish(int32_t g);
// When the producer stops for any reason: signals the 20 slots from g on (their status as it
// is), so that an engine asking a few frames past the end never waits.
void frame_ring_unblock(int32_t g);
// After the engine has stopped: every slot has no picture and is signalled.
void frame_ring_mark_all_empty();
// Copies a message into a slot's text, cut to its room.
void frame_slot_set_error(frame_slot& slot, const char* text);

// The engine's side, for the host hooks. The engine asks for frame n (before it waits for it);
// the picture of a slot it takes (a buffer is given to a slot that has none), counted as taken;
// a frame released: its buffer goes back once no taken frame holds it any more.
void frame_ring_asked(int32_t n);
uint8_t* frame_ring_take(frame_slot& slot);
void frame_ring_release(frame_slot& slot, void* picture);

}  // namespace media
