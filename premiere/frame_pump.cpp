#include "premiere/frame_pump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media/log.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "premiere/message_box.h"
#include "premiere/plugin.h"

namespace prem {

plugin_rings rings;
perf_state perf;
std::atomic<bool> export_aborted{false};

namespace {

constexpr size_t frame_bytes = size_t{plugin_max_width} * 2 * plugin_max_height;  // 829,440
constexpr size_t frame_margin = plugin_frame_offset;
constexpr int32_t unblock_ahead = 20;
constexpr size_t audio_block_samples = 2 * audio_block_frames;
constexpr size_t audio_ring_bytes = audio_block_count * audio_block_samples * sizeof(int16_t);
// How long a consumer that overtook the producer waits for its block before it takes silence.
constexpr int32_t overtake_wait_ms = 2000;
// How long the producer waits for a block to silence after a failed host call.
constexpr uint32_t silence_wait_ms = 10;

struct suite_audio_source {
    std::atomic<const audio_suite*> suite{nullptr};
    std::atomic<void*> reference{nullptr};
};
suite_audio_source suite_source;

constexpr uint8_t black[4] = {16, 128, 16, 128};

int32_t f16(int32_t x) { return x / 16 * 16; }

plat::event* stop_event() { return plugin.stop_event.load(std::memory_order_acquire); }

void set_stop()
{
    if (plat::event* stop = stop_event())
        plat::event_set(stop);
}

bool stopping()
{
    plat::event* stop = stop_event();
    return stop && plat::event_wait(stop, 0) == plat::wait_result::signalled;
}

media::frame_slot& slot_of(int32_t frame)
{
    return rings.slots[static_cast<uint32_t>(frame) % plugin_slot_count];
}

void slot_text(media::frame_slot& slot, const char* text)
{
    const size_t n = std::min(std::strlen(text), sizeof slot.error_text - 1);
    std::memcpy(slot.error_text, text, n);
    slot.error_text[n] = '\0';
}

void destroy_events()
{
    for (media::frame_slot& s : rings.slots) {
        plat::event_destroy(s.free_event);
        plat::event_destroy(s.filled_event);
        s.free_event = s.filled_event = nullptr;
    }
    for (plat::event*& e : rings.block_free) {
        plat::event_destroy(e);
        e = nullptr;
    }
}

// Waits for the stop event or slot n's free event: 0 free, 1 stopping (the stop event set).
int32_t wait_slot_free(int32_t n)
{
    plat::event* const waits[2] = {stop_event(), slot_of(n).free_event};
    int index = -1;
    const plat::wait_result r = plat::event_wait_any(waits, 2, plat::wait_infinite, &index);
    if (r == plat::wait_result::signalled && index == 1)
        return 0;
    set_stop();
    return 1;
}

void fill_rows(img::fill_pixel32_fn fill, uint8_t* dst, int32_t row_bytes, int32_t rows)
{
    if (rows > 0 && row_bytes >= 4)
        fill(black, dst, row_bytes, img::image_size{row_bytes / 4, rows});
}

int16_t* block_samples(uint32_t index)
{
    return rings.audio + static_cast<size_t>(index % audio_block_count) * audio_block_samples;
}

// The producer's next block, once the consumer has freed it: waits at most `timeout_ms` (or
// until the stop); null when it did not come.
int16_t* take_block(uint32_t timeout_ms)
{
    const uint32_t count = rings.write_count.load(std::memory_order_relaxed);
    const uint32_t index = count % audio_block_count;
    while (rings.block_published[index].load(std::memory_order_acquire) != 0) {
        plat::event* const waits[2] = {stop_event(), rings.block_free[index]};
        int which = -1;
        if (plat::event_wait_any(waits, 2, timeout_ms, &which) != plat::wait_result::signalled || which != 1)
            return nullptr;
    }
    rings.write_count.store(count + 1, std::memory_order_release);
    return block_samples(index);
}

void publish_current()
{
    const uint32_t count = rings.write_count.load(std::memory_order_relaxed);
    if (count > 0)
        rings.block_published[(count - 1) % audio_block_count].store(1, std::memory_order_release);
}

// The consumer's next block, waiting a little while the producer is still behind; null when
// it is not published (the request then reads silence and the block stays next).
const int16_t* next_published_block(uint32_t* index)
{
    *index = rings.read_count.load(std::memory_order_relaxed) % audio_block_count;
    for (int32_t waited = 0; rings.block_published[*index].load(std::memory_order_acquire) == 0; ++waited) {
        if (waited >= overtake_wait_ms || rings.producer_done.load(std::memory_order_acquire) || stopping())
            return nullptr;
        plat::sleep_ms(1);
    }
    return block_samples(*index);
}

void release_block(uint32_t index)
{
    std::memset(block_samples(index), 0, audio_block_samples * sizeof(int16_t));
    rings.block_published[index].store(0, std::memory_order_release);
    rings.read_count.fetch_add(1, std::memory_order_relaxed);
    plat::event_set(rings.block_free[index]);
}

}  // namespace

// ---- Rings ------------------------------------------------------------------------------------

int32_t rings_alloc()
{
    if (!rings.frames) {
        auto* block = static_cast<uint8_t*>(plat::page_alloc(plugin_frame_block));
        if (!block) {
            media::debug_printf("VirtualAlloc failed: err = %lu", static_cast<unsigned long>(plat::last_error()));
            return -1;
        }
        rings.frames = block;
        for (int32_t i = 0; i < plugin_slot_count; ++i)
            rings.slots[i].picture = block + plugin_frame_offset + plugin_frame_spacing * static_cast<size_t>(i);
    }
    if (!rings.audio) {
        rings.audio = static_cast<int16_t*>(plat::page_alloc(audio_ring_bytes));
        if (!rings.audio) {
            media::debug_printf("VirtualAlloc failed: err = %lu", static_cast<unsigned long>(plat::last_error()));
            return -1;
        }
    }
    if (!rings.slots[0].free_event) {
        bool made = true;
        for (media::frame_slot& s : rings.slots) {
            s.free_event = plat::event_create(false, false);
            s.filled_event = plat::event_create(false, false);
            made = made && s.free_event && s.filled_event;
        }
        for (plat::event*& e : rings.block_free) {
            e = plat::event_create(false, false);
            made = made && e;
        }
        if (!made) {
            media::debug_printf("CreateEvent failed: err = %lu", static_cast<unsigned long>(plat::last_error()));
            destroy_events();
            return -1;
        }
    }
    return 0;
}

int32_t rings_reset()
{
    if (!rings.frames || !rings.audio || !rings.slots[0].free_event || !plugin.prims.fill_pixel32)
        return -1;
    for (media::frame_slot& s : rings.slots) {
        plat::event_set(s.free_event);
        plat::event_reset(s.filled_event);
        s.status.store(0, std::memory_order_relaxed);
        s.flags.store(0, std::memory_order_relaxed);
        s.error_text[0] = '\0';
        plugin.prims.fill_pixel32(black, s.picture, static_cast<int32_t>(plugin_black_fill),
                                  img::image_size{static_cast<int32_t>(plugin_black_fill / 4), 1});
    }
    std::memset(rings.audio, 0, audio_ring_bytes);
    for (int32_t i = 0; i < audio_block_count; ++i) {
        rings.block_published[i].store(0, std::memory_order_relaxed);
        plat::event_set(rings.block_free[i]);
    }
    rings.read_count.store(0, std::memory_order_relaxed);
    rings.write_count.store(0, std::memory_order_relaxed);
    rings.fill = audio_block_frames;
    rings.producer_done.store(false, std::memory_order_release);
    return 0;
}

void rings_free()
{
    destroy_events();
    if (rings.frames)
        plat::page_free(rings.frames);
    if (rings.audio)
        plat::page_free(rings.audio);
    rings.frames = nullptr;
    rings.audio = nullptr;
    for (media::frame_slot& s : rings.slots)
        s.picture = nullptr;
}

void audio_ring_start(int32_t channels)
{
    rings.channels.store(channels == 2 ? 2 : 1, std::memory_order_relaxed);
    rings.fill = audio_block_frames;
    rings.read_count.store(0, std::memory_order_relaxed);
    rings.write_count.store(0, std::memory_order_relaxed);
    rings.producer_done.store(false, std::memory_order_release);
}

void audio_ring_finish()
{
    if (rings.fill < audio_block_frames)
        publish_current();
    rings.fill = audio_block_frames;
    rings.producer_done.store(true, std::memory_order_release);
}

bool select_timecode_stepper(int32_t frame_rate_code, bool drop_frame, uint32_t first_timecode)
{
    media::timecode_rate rate;
    if (!media::timecode_rate_for(frame_rate_code, drop_frame, &rate)) {
        rings.stepper.store(nullptr);
        rings.running_timecode.store(first_timecode);
        return false;
    }
    rings.stepper.store(rate.step);
    rings.running_timecode.store(media::timecode_fit(first_timecode, rate));
    return true;
}

// ---- Picture conversion -------------------------------------------------------------------------

bool convert_picture(uint8_t* frame, const uint8_t* pixels, int64_t row_bytes, const capture_geometry& g,
                     media::row_kernel full_row, media::row_kernel half_row, img::fill_pixel32_fn fill)
{
    const int32_t w = g.width, h = g.height, ow = g.out_width, oh = g.out_height;
    if (!frame || !pixels || !full_row || !half_row || !fill || w < 1 || h < 1 || w > plugin_max_width ||
        h > plugin_max_height || ow < 1 || oh < 1 || ow > plugin_max_width || oh > plugin_max_height ||
        row_bytes < int64_t{4} * w)
        return false;

    const bool half_w = !g.dvd && g.half_width, half_h = !g.dvd && g.half_height;
    const int32_t width = half_w ? f16(ow / 2) : f16(ow);  // frame row, pixels
    const int32_t pitch = 2 * width;
    int64_t start;
    int32_t rows, black_rows = 0;
    if (g.dvd) {
        black_rows = (oh - h) / 2;
        rows = f16(h);
        start = int64_t{black_rows} * pitch + (width - w);
        if (width < w || black_rows < 0)
            return false;
    } else if (half_w && half_h) {
        const int32_t f16r = ((oh - h) / 2) / 16;
        start = int64_t{16} * f16r * width - 16 * ((w / 2) / 16) + width;
        rows = f16(h / 2);
    } else if (half_w) {
        start = int64_t{oh - h + 1} * width - f16(w / 2);
        rows = f16(h);
    } else if (half_h) {
        start = int64_t{f16((oh - h) / 2) + 1} * width - w;
        rows = f16(h / 2);
    } else {
        start = int64_t{oh - h + 1} * width - w;
        rows = f16(h);
    }
    // Source pixels of a row, so that a row never runs past the frame's row.
    const int32_t source_pixels = half_w ? std::min(w, 2 * width) : std::min(w, width);
    const int32_t out_bytes = 2 * (half_w ? source_pixels / 2 : source_pixels);
    if (width < 16 || rows < 1 || start < 0 || (start & 1) != 0 ||
        start + int64_t{rows - 1} * pitch + out_bytes > int64_t(frame_bytes) ||
        int64_t{2 * black_rows + rows} * pitch > int64_t(frame_bytes))
        return false;

    if (black_rows > 0) {
        fill_rows(fill, frame, pitch, black_rows);
        fill_rows(fill, frame + int64_t{black_rows + rows} * pitch, pitch, black_rows);
    }
    const media::row_kernel row = half_w ? half_row : full_row;
    const int64_t step = half_h ? 2 * row_bytes : row_bytes;
    const uint8_t* src = pixels + int64_t{h - 1} * row_bytes;  // the picture's top row
    for (int32_t r = 0; r < rows; ++r, src -= step)
        row(frame + start + int64_t{r} * pitch, src, source_pixels);

    // The lines around the picture repeat its edge lines, each from its own field.
    const int32_t lines = half_h ? f16(oh / 2) : f16(oh);
    if (lines >= 2) {
        std::memcpy(frame - 2 * pitch, frame, pitch);
        std::memcpy(frame - pitch, frame + pitch, pitch);
        std::memcpy(frame + int64_t{lines} * pitch, frame + int64_t{lines - 2} * pitch, pitch);
        std::memcpy(frame + int64_t{lines + 1} * pitch, frame + int64_t{lines - 1} * pitch, pitch);
    }
    return true;
}

// ---- Capture ------------------------------------------------------------------------------------

namespace {

// Converts the host's picture into slot n and signals it; -1 (the pass stopped) when the
// picture cannot be converted.
int32_t store_picture(const capture_setup& s, int32_t n, const void* pixels, int64_t row_bytes)
{
    media::frame_slot& slot = slot_of(n);
    const int64_t started = perf_stamp();
    if (!convert_picture(slot.picture, static_cast<const uint8_t*>(pixels), row_bytes, s.geometry, s.full_row,
                         s.half_row, plugin.prims.fill_pixel32)) {
        char text[media::log_message_size];
        std::snprintf(text, sizeof text,
                      "The host's frame %d cannot be exported: a picture of %d x %d pixels with rows of %lld "
                      "bytes (at most 720 x 576 pixels, rows of at least 4 bytes a pixel).",
                      s.first_frame + n, s.geometry.width, s.geometry.height, static_cast<long long>(row_bytes));
        slot_text(slot, text);
        plugin_message_box(text, box_icon::error, true);
        export_aborted.store(true);
        set_stop();
        return -1;
    }
    perf.conversion_time.fetch_add(perf_stamp() - started);
    plat::event_set(slot.filled_event);
    return 0;
}

// Frame n past the range: its slot has no picture.
bool past_range(const capture_setup& s, int32_t n)
{
    if (int64_t{n} < int64_t{s.end_frame} - s.first_frame)
        return false;
    media::frame_slot& slot = slot_of(n);
    slot.status.store(1, std::memory_order_release);
    plat::event_set(slot.filled_event);
    return true;
}

int32_t host_failed()
{
    export_aborted.store(true);
    set_stop();
    return -1;
}

}  // namespace

int32_t frm_cap_video_buffer_sync(const host_interface* host, const capture_setup& s, int32_t n)
{
    if (wait_slot_free(n) != 0)
        return 1;
    if (past_range(s, n))
        return 1;
    const host_video_table* video = host && host->callbacks ? host->callbacks->video : nullptr;
    if (!video || !video->host_frame_video)
        return host_failed();
    frame_status status{};
    void* pixels = nullptr;
    int32_t ignored = 0;
    const int64_t started = perf_stamp();
    const int32_t r = video->host_frame_video(s.first_frame + n, &pixels, &ignored, &status, 0, s.export_reference);
    perf_add_host(started);
    if (r != 0 || status.error != 0)
        return host_failed();
    if (!pixels) {
        slot_text(slot_of(n), "GetFrame6 returned null pointer.");
        return host_failed();
    }
    return store_picture(s, n, pixels, int64_t{4} * s.geometry.width);
}

int32_t frm_cap_video_buffer_sync_suites(const render_suite* render, const capture_setup& s, int32_t n)
{
    if (wait_slot_free(n) != 0)
        return 1;
    if (past_range(s, n))
        return 1;
    if (!render || !render->GetFrame)
        return host_failed();
    frame_status status{};
    void* pixels = nullptr;
    int32_t row_bytes = 0;
    const uint32_t format = pixel_format_bgra32;
    const int64_t started = perf_stamp();
    const int32_t r = render->GetFrame(s.first_frame + n, &pixels, &row_bytes, &format, 1, &status, 0, s.export_reference);
    perf_add_host(started);
    if (r != 0 || status.error != 0)
        return host_failed();
    if (!pixels) {
        slot_text(slot_of(n), "GetFrame returned null pointer.");
        return host_failed();
    }
    return store_picture(s, n, pixels, row_bytes);
}

int32_t wait_frame_slot(const capture_setup& s, int32_t n)
{
    if (wait_slot_free(n) != 0)
        return 1;
    if (past_range(s, n))
        return 1;
    plat::event_set(slot_of(n).filled_event);
    return 0;
}

// ---- Per-frame audio into the ring --------------------------------------------------------------

int32_t frame_audio_none(int32_t, const host_interface*, const compile_record*)
{
    return 0;
}

int32_t frame_audio_to_ring(int32_t n, const host_interface* host, const compile_record* record)
{
    const host_audio_table* table = host && host->callbacks ? host->callbacks->audio : nullptr;
    int32_t request = 1;
    uint32_t bytes = 0;
    sample_handle handle = nullptr;
    int32_t r = -1;
    if (table && table->host_frame_audio) {
        const int64_t started = perf_stamp();
        r = table->host_frame_audio(record->first_frame + n, &request, &bytes, 0, &handle, record->export_reference);
        perf_add_host(started);
    }
    const int32_t channels = rings.channels.load(std::memory_order_relaxed);

    if (r != 0 || !handle || !*handle) {
        // The frame's audio becomes silence: the current block as far as it is, then up to two
        // blocks more; the next frame starts a block of its own.
        if (rings.fill < audio_block_frames)
            publish_current();
        rings.fill = audio_block_frames;
        for (int i = 0; i < 2; ++i) {
            if (!take_block(silence_wait_ms))
                return 0;
            publish_current();
        }
        return 0;
    }

    const int16_t* src = *handle;
    uint32_t remaining = bytes / (2u * static_cast<uint32_t>(channels));
    if (rings.fill < audio_block_frames) {
        const uint32_t count = rings.write_count.load(std::memory_order_relaxed);
        int16_t* block = block_samples(count - 1);
        const uint32_t k = std::min<uint32_t>(audio_block_frames - rings.fill, remaining);
        std::memcpy(block + rings.fill * channels, src, k * channels * sizeof(int16_t));
        src += k * channels;
        remaining -= k;
        rings.fill += static_cast<int32_t>(k);
        if (rings.fill == audio_block_frames)
            publish_current();
    }
    while (remaining > 0) {
        int16_t* block = take_block(plat::wait_infinite);
        if (!block)
            return 0;  // the pass is stopping
        const uint32_t k = std::min<uint32_t>(audio_block_frames, remaining);
        std::memcpy(block, src, k * channels * sizeof(int16_t));
        src += k * channels;
        remaining -= k;
        rings.fill = static_cast<int32_t>(k);
        if (rings.fill == audio_block_frames)
            publish_current();
    }
    return 0;
}

// ---- Pumps --------------------------------------------------------------------------------------

void frame_pump(const host_interface* host, const compile_record* record, const capture_setup& s,
                frame_audio_routine audio)
{
    const bool with_audio = record->has_audio != 0 && audio;
    int32_t n = 0;
    if (record->has_video) {
        int32_t r = frm_cap_video_buffer_sync(host, s, n);
        while (r == 0) {
            if (with_audio)
                audio(n, host, record);
            ++n;
            dispatch_messages();
            r = frm_cap_video_buffer_sync(host, s, n);
        }
        for (int32_t i = 0; i < unblock_ahead; ++i)
            plat::event_set(slot_of(n + i).filled_event);
    } else {
        int32_t r = wait_frame_slot(s, n);
        while (r == 0) {
            if (with_audio)
                audio(n, host, record);
            ++n;
            dispatch_messages();
            r = wait_frame_slot(s, n);
        }
    }
    audio_ring_finish();
}

void frame_pump_suites(const render_suite* render, const compile_record_suites* record, const capture_setup& s)
{
    int32_t n = 0;
    if (record->has_video) {
        int32_t r = frm_cap_video_buffer_sync_suites(render, s, n);
        while (r == 0) {
            ++n;
            dispatch_messages();
            r = frm_cap_video_buffer_sync_suites(render, s, n);
        }
        for (int32_t i = 0; i < unblock_ahead; ++i)
            plat::event_set(slot_of(n + i).filled_event);
    } else {
        int32_t r = wait_frame_slot(s, n);
        while (r == 0) {
            ++n;
            dispatch_messages();
            r = wait_frame_slot(s, n);
        }
    }
}

// ---- Audio consumers ----------------------------------------------------------------------------

int32_t ring_audio_stereo(int32_t count, int16_t* left, int16_t* right)
{
    const int32_t n = std::clamp(count, 0, audio_block_frames);
    uint32_t index = 0;
    const int16_t* block = next_published_block(&index);
    const bool stereo = rings.channels.load(std::memory_order_relaxed) == 2;
    for (int32_t i = 0; i < count; ++i) {
        if (!block || i >= n) {
            left[i] = right[i] = 0;
        } else if (stereo) {
            left[i] = block[2 * i];
            right[i] = block[2 * i + 1];
        } else {
            left[i] = right[i] = block[i];
        }
    }
    if (block)
        release_block(index);
    return 0;
}

int32_t ring_audio_mono(int32_t count, int16_t* samples)
{
    const int32_t n = std::clamp(count, 0, audio_block_frames);
    uint32_t index = 0;
    const int16_t* block = next_published_block(&index);
    const bool stereo = rings.channels.load(std::memory_order_relaxed) == 2;
    for (int32_t i = 0; i < count; ++i) {
        if (!block || i >= n)
            samples[i] = 0;
        else if (stereo)
            samples[i] = static_cast<int16_t>((block[2 * i] + block[2 * i + 1]) >> 1);
        else
            samples[i] = block[i];
    }
    if (block)
        release_block(index);
    return 0;
}

void set_suite_audio(const audio_suite* suite, void* export_reference)
{
    suite_source.reference.store(export_reference, std::memory_order_relaxed);
    suite_source.suite.store(suite, std::memory_order_release);
}

namespace {

// The next `count` samples of each channel from the audio suite as floats; silence when the
// suite fails.
void suite_floats(int32_t count, float* left, float* right)
{
    const audio_suite* suite = suite_source.suite.load(std::memory_order_acquire);
    float* channels[2] = {left, right};
    if (!suite || !suite->suite_get_audio ||
        suite->suite_get_audio(static_cast<uint32_t>(count), channels,
                               suite_source.reference.load(std::memory_order_relaxed)) != 0) {
        std::fill(left, left + count, 0.0f);
        std::fill(right, right + count, 0.0f);
    }
}

void to_s16(const float* src, int16_t* dst, int32_t count)
{
    if (count > 0)
        plugin.prims.convert_f32_s16(src, dst, count, round_nearest_even, -15);
}

}  // namespace

int32_t suite_audio_stereo(int32_t count, int16_t* left, int16_t* right)
{
    const int64_t started = perf_stamp();
    alignas(64) float l[audio_block_frames];
    alignas(64) float r[audio_block_frames];
    const int32_t n = std::clamp(count, 0, audio_block_frames);
    suite_floats(n, l, r);
    to_s16(l, left, n);
    to_s16(r, right, n);
    for (int32_t i = n; i < count; ++i)
        left[i] = right[i] = 0;
    perf_add_host(started);
    return 0;
}

int32_t suite_audio_mono(int32_t count, int16_t* samples)
{
    const int64_t started = perf_stamp();
    alignas(64) float l[audio_block_frames];
    alignas(64) float r[audio_block_frames];
    const int32_t n = std::clamp(count, 0, audio_block_frames);
    suite_floats(n, l, r);
    to_s16(l, samples, n);
    for (int32_t i = n; i < count; ++i)
        samples[i] = 0;
    perf_add_host(started);
    return 0;
}

// ---- Performance sums ---------------------------------------------------------------------------

int64_t perf_stamp()
{
    return static_cast<int64_t>(plat::timestamp_counter() >> 4);
}

void perf_reset()
{
    perf.host_time.store(0);
    perf.conversion_time.store(0);
    perf.delivered.store(0);
    perf.start_tick = plat::tick_ms();
    perf.start_stamp = perf_stamp();
}

}  // namespace prem
