#include "media/frame_ring.h"

#include <cstdio>
#include <cstring>

#include "media/log.h"
#include "media/ring_prims.h"
#include "platform/error.h"
#include "platform/file.h"

namespace media {

frame_ring media_ring;
uint8_t* compressed_buffer = nullptr;
uint8_t* decode_buffer = nullptr;
uint8_t* scratch_buffer = nullptr;
alignas(32) int16_t audio_scratch[audio_scratch_bytes / 2];
plat::critical_section media_lock;

namespace {

std::atomic<const frame_ring_job_link*> job_link{nullptr};

// Slots that a stopping producer signals ahead of itself.
constexpr int32_t unblock_ahead = 20;

void destroy_events()
{
    for (frame_slot& s : media_ring.slots) {
        plat::event_destroy(s.free_event);
        plat::event_destroy(s.filled_event);
        s.free_event = s.filled_event = nullptr;
    }
}

}  // namespace

void frame_ring_link_job(const frame_ring_job_link* link)
{
    job_link.store(link, std::memory_order_release);
}

const frame_ring_job_link* frame_ring_job()
{
    return job_link.load(std::memory_order_acquire);
}

int32_t frame_ring_alloc()
{
    if (media_ring.block)
        return 0;
    auto* block = static_cast<uint8_t*>(plat::page_alloc(frame_block_bytes));
    if (!block) {
        debug_printf("VirtualAlloc failed: err = %lu", static_cast<unsigned long>(plat::last_error()));
        return -1;
    }
    for (int32_t i = 0; i < frame_slot_count; ++i) {
        frame_slot& s = media_ring.slots[i];
        s.picture = block + frame_margin + frame_spacing * static_cast<size_t>(i);
        s.free_event = plat::event_create(false, false);
        s.filled_event = plat::event_create(false, false);
        if (!s.free_event || !s.filled_event) {
            debug_printf("CreateEvent failed: err = %lu", static_cast<unsigned long>(plat::last_error()));
            destroy_events();
            plat::page_free(block);
            return -1;
        }
    }
    uint8_t* work = block + frame_spacing * frame_slot_count + 1440;
    compressed_buffer = work;
    decode_buffer = work + work_buffer_bytes;
    scratch_buffer = work + 2 * work_buffer_bytes;
    media_ring.block = block;
    return 0;
}

void frame_ring_free()
{
    if (!media_ring.block)
        return;
    destroy_events();
    if (!plat::page_free(media_ring.block)) {
        char text[error_text_size];
        debug_printf("VirtualFree : %s", format_last_error(text));
    }
    media_ring.block = nullptr;
    compressed_buffer = decode_buffer = scratch_buffer = nullptr;
    for (frame_slot& s : media_ring.slots)
        s.picture = nullptr;
}

int32_t frame_ring_reset()
{
    if (!media_ring.block)
        return -1;
    const frame_ring_job_link* link = frame_ring_job();
    media_ring.job = link && link->current ? link->current() : nullptr;
    int32_t width = frame_width, height = frame_height;
    if (media_ring.job)
        link->out_size(media_ring.job, &width, &height);
    // (height rounded up to 32, plus one) lines, in whole 32-byte units; the extra line lands
    // in the frame's trailing margin. Never more than the frame and that margin hold.
    size_t fill = (static_cast<size_t>((height + 31) / 32 * 32) + 1) * static_cast<size_t>(width) * 2;
    fill = (fill + 31) / 32 * 32;
    if (width <= 0 || height <= 0)
        fill = 0;
    if (fill > frame_bytes + frame_margin)
        fill = frame_bytes + frame_margin;
    for (frame_slot& s : media_ring.slots) {
        plat::event_set(s.free_event);
        plat::event_reset(s.filled_event);
        s.status.store(0, std::memory_order_relaxed);
        s.flags.store(0, std::memory_order_relaxed);
        if (fill)
            ring_prims().fill_pixel32(black_yuy2, s.picture, static_cast<int32_t>(fill),
                                      img::image_size{static_cast<int32_t>(fill / 4), 1});
    }
    media_ring.carry_stereo = media_ring.carry_mono = audio_scratch;
    media_ring.audio_carry = 0;
    return 0;
}

int32_t timecode_select(char* errbuf, int32_t drop_frame, int32_t frame_rate_index)
{
    timecode_rate rate;
    if (!timecode_rate_for(frame_rate_index, drop_frame != 0, &rate)) {
        media_ring.stepper.store(nullptr, std::memory_order_relaxed);
        timecode_rate_refusal(errbuf, 256, frame_rate_index);
        return -1;
    }
    media_ring.stepper.store(rate.step, std::memory_order_relaxed);
    media_ring.running_timecode.store(timecode_fit(media_ring.running_timecode.load(std::memory_order_relaxed), rate),
                                      std::memory_order_relaxed);
    return 0;
}

frame_slot& frame_ring_slot(int32_t frame)
{
    return media_ring.slots[static_cast<uint32_t>(frame) % frame_slot_count];
}

int32_t frame_ring_wait_free(plat::event* stop, int32_t g)
{
    plat::event* const waits[2] = {stop, frame_ring_slot(g).free_event};
    int index = -1;
    const plat::wait_result r = plat::event_wait_any(waits, 2, plat::wait_infinite, &index);
    return r == plat::wait_result::signalled && index == 1 ? 0 : 1;
}

void frame_ring_publish(int32_t g)
{
    if (g > 0)
        plat::event_set(frame_ring_slot(g - 1).filled_event);
}

void frame_ring_finish(int32_t g)
{
    frame_ring_slot(g).status.store(1, std::memory_order_relaxed);
    frame_ring_publish(g);
    plat::event_set(frame_ring_slot(g).filled_event);
}

void frame_ring_unblock(int32_t g)
{
    for (int32_t i = 0; i < unblock_ahead; ++i)
        plat::event_set(frame_ring_slot(g + i).filled_event);
}

void frame_ring_mark_all_empty()
{
    for (frame_slot& s : media_ring.slots) {
        s.status.store(1, std::memory_order_relaxed);
        plat::event_set(s.filled_event);
    }
}

void frame_slot_set_error(frame_slot& slot, const char* text)
{
    std::snprintf(slot.error_text, sizeof slot.error_text, "%s", text ? text : "");
}

}  // namespace media
