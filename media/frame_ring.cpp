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
    plat::event_destroy(media_ring.asked_event);
    media_ring.asked_event = nullptr;
}

// The index of a buffer of the ring, or -1 for any other address.
int32_t buffer_index(const void* picture)
{
    const auto* p = static_cast<const uint8_t*>(picture);
    if (!media_ring.block || p < media_ring.block + frame_margin)
        return -1;
    const size_t offset = static_cast<size_t>(p - (media_ring.block + frame_margin));
    if (offset % frame_spacing != 0 || offset / frame_spacing >= frame_slot_count)
        return -1;
    return static_cast<int32_t>(offset / frame_spacing);
}

// Gives the slot a buffer unless it holds one, the one given back last; blackens a buffer the
// pass has not used yet.
void give_buffer(frame_slot& slot)
{
    frame_buffers& b = media_ring.buffers;
    uint8_t* buffer = nullptr;
    bool blacken = false;
    {
        std::lock_guard<std::mutex> held(b.lock);
        if (slot.picture || b.free_count == 0)
            return;
        buffer = b.free[--b.free_count];
        const int32_t k = buffer_index(buffer);
        blacken = b.blackened[k] != b.pass;
        b.blackened[k] = b.pass;
        slot.picture = buffer;
    }
    if (blacken && b.black_bytes)
        ring_prims().fill_pixel32(black_yuy2, buffer, static_cast<int32_t>(b.black_bytes),
                                  img::image_size{static_cast<int32_t>(b.black_bytes / 4), 1});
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
    // The frames a pass uses are touched whole: 2 MB pages take them in with a fault each
    // instead of two hundred.
    plat::page_prefer_large(block + frame_margin, frame_spacing * frame_slot_count);
    media_ring.asked_event = plat::event_create(false, false);
    for (int32_t i = 0; i < frame_slot_count; ++i) {
        frame_slot& s = media_ring.slots[i];
        s.picture = nullptr;
        s.free_event = plat::event_create(false, false);
        s.filled_event = plat::event_create(false, false);
        if (!s.free_event || !s.filled_event || !media_ring.asked_event) {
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
        s.picture = nullptr;
    }
    // Every buffer back, buffer 0 to be given first; each is blackened with its first use.
    frame_buffers& b = media_ring.buffers;
    {
        std::lock_guard<std::mutex> held(b.lock);
        for (int32_t k = 0; k < frame_slot_count; ++k) {
            b.free[k] = frame_ring_buffer(frame_slot_count - 1 - k);
            b.takes[k] = 0;
        }
        b.free_count = frame_slot_count;
        ++b.pass;
        b.black_bytes = fill;
    }
    media_ring.asked.store(0, std::memory_order_relaxed);
    plat::event_reset(media_ring.asked_event);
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

uint8_t* frame_ring_buffer(int32_t k)
{
    return media_ring.block ? media_ring.block + frame_margin + frame_spacing * static_cast<size_t>(k) : nullptr;
}

int32_t frame_ring_wait_free(plat::event* stop, int32_t g)
{
    frame_slot& slot = frame_ring_slot(g);
    plat::event* const waits[2] = {stop, slot.free_event};
    int index = -1;
    plat::wait_result r = plat::event_wait_any(waits, 2, plat::wait_infinite, &index);
    if (r != plat::wait_result::signalled || index != 1)
        return 1;
    // No further ahead of the engine than the lead: the frames it has not asked for yet hold
    // buffers as much as the ones it holds.
    plat::event* const asked[2] = {stop, media_ring.asked_event};
    while (g - media_ring.asked.load(std::memory_order_acquire) >= frame_lead) {
        r = plat::event_wait_any(asked, 2, plat::wait_infinite, &index);
        if (r != plat::wait_result::signalled || index != 1) {
            plat::event_set(slot.free_event);  // the slot stays free for whoever looks next
            return 1;
        }
    }
    give_buffer(slot);
    return 0;
}

void frame_ring_asked(int32_t n)
{
    int32_t asked = media_ring.asked.load(std::memory_order_relaxed);
    while (asked < n + 1 && !media_ring.asked.compare_exchange_weak(asked, n + 1, std::memory_order_acq_rel))
        ;
    plat::event_set(media_ring.asked_event);
}

uint8_t* frame_ring_take(frame_slot& slot)
{
    give_buffer(slot);
    frame_buffers& b = media_ring.buffers;
    std::lock_guard<std::mutex> held(b.lock);
    const int32_t k = buffer_index(slot.picture);
    if (k >= 0)
        ++b.takes[k];
    return slot.picture;
}

void frame_ring_release(frame_slot& slot, void* picture)
{
    frame_buffers& b = media_ring.buffers;
    std::lock_guard<std::mutex> held(b.lock);
    const int32_t k = buffer_index(picture);
    if (k < 0 || b.takes[k] == 0)
        return;
    // A slot signalled again while the engine still held its frame (only when the producer
    // stops) took the same buffer twice: it goes back with the last release.
    if (--b.takes[k] > 0)
        return;
    if (slot.picture == picture)
        slot.picture = nullptr;
    b.free[b.free_count++] = static_cast<uint8_t*>(picture);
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
