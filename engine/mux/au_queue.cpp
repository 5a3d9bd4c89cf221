#include "engine/mux/au_queue.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/core/log.h"
#include "engine/mux/std_buffer.h"

namespace tam {

namespace {

// Room behind the longest unit for the sequence end code that video_au_end appends.
constexpr int32_t end_code_bytes = 4;

struct video_unit {
    int64_t dts, pts;
    int32_t dts_fields, pts_fields;
    int32_t type;
    int32_t start_offset;
    int32_t length;
    int32_t block;  // where its data is (below)
    uint8_t* data;

    int64_t stamp() const { return dts; }  // the time the decoder-buffer model removes it
};
constexpr size_t video_block_bytes = size_t{video_au_max_bytes} + end_code_bytes;

struct audio_unit {
    int64_t pts;
    int32_t length;
    int32_t block;
    uint8_t* data;

    int64_t stamp() const { return pts; }
};
constexpr size_t audio_block_bytes = 2048;
static_assert(audio_block_bytes >= audio_au_max_bytes);

// The counting shared by both queues. Units are numbered from 0 for the pass; unit k lives in
// slot k mod Slots. The producer owns `committed` and `bytes_committed`, the consumer the rest;
// the two atomics each side reads of the other publish the slots' contents.
//
// A unit's data lies in a block of its own, one of Slots. The consumer gives a unit's block back
// once the unit is copied out whole, and the producer takes a block given back before one it
// has not used in the pass: a pass touches only as many blocks as it ever has units queued at
// once, not every slot's (a stream's pictures would otherwise spread over 64 MB).
template <class Unit, int Slots, size_t BlockBytes>
struct au_queue {
    Unit slots[Slots];
    uint8_t blocks[Slots][BlockBytes];
    std::atomic<int64_t> committed{0};
    std::atomic<int64_t> bytes_committed{0};
    std::atomic<int64_t> output{0};  // units copied out whole
    int64_t scanned = 0;
    int64_t bytes_scanned = 0;
    int64_t bytes_output = 0;
    int32_t out_done = 0;  // bytes of the oldest unit already copied out
    int32_t bit_rate = 0;
    std::atomic<bool> ended{false};
    // Blocks given back, in order: the consumer appends (`given_back`), the producer takes from
    // the front (`taken_back`); `fresh` counts the blocks the producer has used at all, and
    // `reserved` is the unit that holds the block it took last.
    int32_t returned[Slots] = {};
    std::atomic<int64_t> given_back{0};
    int64_t taken_back = 0;
    int32_t fresh = 0;
    int64_t reserved = -1;

    void reset(int32_t rate)
    {
        // Only the units' headers: the data is always written before it is read.
        for (Unit& u : slots)
            clear(u);
        committed.store(0, std::memory_order_relaxed);
        bytes_committed.store(0, std::memory_order_relaxed);
        output.store(0, std::memory_order_relaxed);
        scanned = bytes_scanned = bytes_output = 0;
        out_done = 0;
        bit_rate = rate;
        given_back.store(0, std::memory_order_relaxed);
        taken_back = 0;
        fresh = 0;
        reserved = -1;
        ended.store(false, std::memory_order_release);
    }

    // Gives unit n (not yet committed) a block, once. Every block the producer has used is
    // queued or given back, and fewer than Slots units are queued, so one is always there.
    uint8_t* take_block(int64_t n)
    {
        Unit& u = slot(n);
        if (reserved != n) {
            if (taken_back < given_back.load(std::memory_order_acquire))
                u.block = returned[taken_back++ % Slots];
            else
                u.block = fresh++;
            u.data = blocks[u.block];
            reserved = n;
        }
        return u.data;
    }

    static void clear(Unit& u)
    {
        u.length = 0;
        u.block = -1;
        u.data = nullptr;
        if constexpr (requires { u.dts; }) {
            u.dts = u.pts = 0;
            u.dts_fields = u.pts_fields = u.type = u.start_offset = 0;
        } else {
            u.pts = 0;
        }
    }

    Unit& slot(int64_t unit) { return slots[unit % Slots]; }

    // The data of the next unit's slot, or null with the text when the unit is too long or every
    // slot holds a unit not yet copied out. `kind` names the queue in the texts.
    uint8_t* reserve(char* errbuf, int32_t length, int32_t max_bytes, const char* kind)
    {
        if (length >= max_bytes) {
            errbuf_set(errbuf, "Mux %s access unit size overflow (len = %d, max = %d)", kind, length, max_bytes);
            return nullptr;
        }
        const int64_t n = committed.load(std::memory_order_relaxed);
        if (n - output.load(std::memory_order_acquire) >= Slots) {
            errbuf_set(errbuf, "Mux %s buffer overflow", kind);
            return nullptr;
        }
        return take_block(n);
    }

    void publish(int32_t length)
    {
        bytes_committed.fetch_add(length, std::memory_order_release);
        committed.fetch_add(1, std::memory_order_release);
    }

    int scan_next()
    {
        if (scanned >= committed.load(std::memory_order_acquire))
            return -1;
        bytes_scanned += slot(scanned).length;
        ++scanned;
        return 0;
    }

    // The last scanned unit; only meaningful after a successful scan.
    const Unit& scan_unit() { return slot(scanned - 1); }

    // The oldest unit not copied out whole, or null.
    const Unit* out_unit()
    {
        const int64_t k = output.load(std::memory_order_relaxed);
        return k < committed.load(std::memory_order_acquire) ? &slot(k) : nullptr;
    }

    int32_t pending() { return int32_t(bytes_committed.load(std::memory_order_acquire) - bytes_output); }
    int64_t scanned_pending() { return bytes_scanned - bytes_output; }
    int32_t available(int32_t request) { return int32_t(std::min<int64_t>(request, scanned_pending())); }

    int32_t copy_out(std_buffer* model, int64_t time_offset, uint8_t* destination, int32_t length,
                     unit_arrival* arrival)
    {
        if (!destination)
            return -1;
        const int64_t ready = bytes_committed.load(std::memory_order_acquire) - bytes_output;
        int32_t left = int32_t(std::clamp<int64_t>(length, 0, ready));
        const int32_t count = left;
        while (left > 0) {
            const int64_t k = output.load(std::memory_order_relaxed);
            Unit& u = slot(k);
            const int32_t take = std::min(left, u.length - out_done);
            if (model && take > 0)
                std_buffer_fill(model, take, u.stamp() + time_offset);
            std::memcpy(destination, u.data + out_done, size_t(take));
            destination += take;
            left -= take;
            out_done += take;
            bytes_output += take;
            if (out_done >= u.length) {
                if (arrival) {
                    const int32_t last_byte = count - left - 1;
                    const double late = arrival->first_byte + double(last_byte) * arrival->ticks_per_byte -
                                        double(u.stamp() + time_offset);
                    if (late > arrival->late) {
                        arrival->late = late;
                        arrival->unit = k;
                    }
                }
                returned[given_back.load(std::memory_order_relaxed) % Slots] = u.block;
                given_back.fetch_add(1, std::memory_order_release);
                clear(u);
                out_done = 0;
                output.store(k + 1, std::memory_order_release);
            }
        }
        return count;
    }
};

au_queue<video_unit, video_au_slots, video_block_bytes> video_queue;
au_queue<audio_unit, audio_au_slots, audio_block_bytes> audio_queue;

tam_frame_rate video_rate{0, 1};
video_unit last_video;      // the header of the last committed video unit (no data)
double audio_pts_step = 0.0;  // 90 kHz ticks per audio sample
int32_t audio_sampling_rate = 0;
int64_t audio_samples = 0;    // committed so far

// The start of field `fields` in whole 90 kHz ticks, rounded down: fields x 90,000 / (2 x the
// frame rate), counted exactly so that every stamp stays on the rate's grid however long the
// stream.
int64_t field_ticks(int64_t fields)
{
    const int64_t num = fields * 90000 * video_rate.seconds;
    const int64_t den = 2 * int64_t(video_rate.frames);
    if (den <= 0)
        return 0;
    return num >= 0 ? num / den : -((-num + den - 1) / den);
}

}  // namespace

// ---- Video ------------------------------------------------------------------------------------

void video_au_queue_init(tam_frame_rate rate, int32_t bit_rate)
{
    video_queue.reset(bit_rate);
    video_rate = rate;
}

int32_t video_au_bit_rate()
{
    return video_queue.bit_rate;
}

uint8_t* video_au_reserve(char* errbuf, int32_t length)
{
    return video_queue.reserve(errbuf, length, video_au_max_bytes, "video");
}

int video_au_commit(char*, int32_t length, int32_t pts_fields, int32_t dts_fields, int32_t type, int32_t start_offset)
{
    video_unit& u = video_queue.slot(video_queue.committed.load(std::memory_order_relaxed));
    u.dts = field_ticks(dts_fields);
    u.pts = field_ticks(pts_fields);
    u.dts_fields = dts_fields;
    u.pts_fields = pts_fields;
    u.type = type;
    u.start_offset = start_offset;
    u.length = length;
    std::memcpy(&last_video, &u, offsetof(video_unit, block));
    video_queue.publish(length);
    return 0;
}

int video_au_end(int32_t append_end_code)
{
    static constexpr uint8_t end_code[end_code_bytes] = {0x00, 0x00, 0x01, 0xB7};
    auto& q = video_queue;
    const int64_t n = q.committed.load(std::memory_order_relaxed);
    if (append_end_code && n > 0) {
        if (n > q.output.load(std::memory_order_acquire)) {
            // Behind the last unit, which is still (at least partly) queued: every slot has
            // room for it behind the longest unit.
            video_unit& u = q.slot(n - 1);
            std::memcpy(u.data + u.length, end_code, end_code_bytes);
            u.length += end_code_bytes;
            if (q.scanned == n)
                q.bytes_scanned += end_code_bytes;
            q.bytes_committed.fetch_add(end_code_bytes, std::memory_order_release);
        } else {
            // The last unit is gone already: the end code follows as a unit of its own with
            // the last unit's time stamps, but as no picture begins in it, it gives no packet
            // those stamps and opens no packet as an I picture would.
            video_unit& u = q.slot(n);
            std::memcpy(&u, &last_video, offsetof(video_unit, block));
            std::memcpy(q.take_block(n), end_code, end_code_bytes);
            u.type = 0;
            u.start_offset = video_au_no_picture;
            u.length = end_code_bytes;
            q.publish(end_code_bytes);
        }
    }
    q.ended.store(true, std::memory_order_release);
    return 0;
}

bool video_au_ended()
{
    return video_queue.ended.load(std::memory_order_acquire);
}

int32_t video_au_pending_bytes()
{
    return video_queue.pending();
}

int64_t video_au_scanned_bytes()
{
    return video_queue.scanned_pending();
}

int video_au_scan_next()
{
    return video_queue.scan_next();
}

int64_t video_au_scan_pts()
{
    return video_queue.scan_unit().pts;
}

int64_t video_au_scan_dts()
{
    return video_queue.scan_unit().dts;
}

int32_t video_au_scan_type()
{
    return video_queue.scan_unit().type;
}

int32_t video_au_scan_start_offset()
{
    return video_queue.scan_unit().start_offset;
}

int64_t video_au_out_dts()
{
    const video_unit* u = video_queue.out_unit();
    return u ? u->dts : 0;
}

int64_t video_au_out_pts()
{
    const video_unit* u = video_queue.out_unit();
    return u ? u->pts : 0;
}

int32_t video_au_out_type()
{
    const video_unit* u = video_queue.out_unit();
    return u ? u->type : 0;
}

int32_t video_au_out_start_ahead()
{
    const video_unit* u = video_queue.out_unit();
    return u ? std::max(0, u->start_offset - video_queue.out_done) : 0;
}

int32_t video_au_available(int32_t request)
{
    return video_queue.available(request);
}

int32_t video_au_copy_out(std_buffer* buffer, int64_t time_offset, uint8_t* destination, int32_t length,
                          unit_arrival* arrival)
{
    return video_queue.copy_out(buffer, time_offset, destination, length, arrival);
}

// ---- Audio ------------------------------------------------------------------------------------

void audio_au_queue_init(int32_t sampling_rate, int32_t bit_rate)
{
    audio_queue.reset(bit_rate);
    audio_sampling_rate = sampling_rate;
    audio_pts_step = 90000.0 / double(sampling_rate);
    audio_samples = 0;
}

int32_t audio_au_bit_rate()
{
    return audio_queue.bit_rate;
}

int32_t audio_au_frame_bytes()
{
    constexpr int64_t samples_per_frame = 1152;
    if (audio_sampling_rate <= 0)
        return 0;
    return int32_t(samples_per_frame * audio_queue.bit_rate / 8 / audio_sampling_rate + 1);
}

uint8_t* audio_au_reserve(char* errbuf, int32_t length)
{
    return audio_queue.reserve(errbuf, length, audio_au_max_bytes, "audio");
}

int audio_au_commit(char*, int32_t length, int32_t samples)
{
    audio_unit& u = audio_queue.slot(audio_queue.committed.load(std::memory_order_relaxed));
    u.pts = int64_t(double(audio_samples) * audio_pts_step);
    u.length = length;
    audio_samples += samples;
    audio_queue.publish(length);
    return 0;
}

int audio_au_end()
{
    audio_queue.ended.store(true, std::memory_order_release);
    return 0;
}

bool audio_au_ended()
{
    return audio_queue.ended.load(std::memory_order_acquire);
}

int32_t audio_au_pending_bytes()
{
    return audio_queue.pending();
}

int64_t audio_au_scanned_bytes()
{
    return audio_queue.scanned_pending();
}

int audio_au_scan_next()
{
    return audio_queue.scan_next();
}

int64_t audio_au_scan_pts()
{
    return audio_queue.scan_unit().pts;
}

int64_t audio_au_out_pts()
{
    const audio_unit* u = audio_queue.out_unit();
    return u ? u->pts : 0;
}

int32_t audio_au_available(int32_t request)
{
    return audio_queue.available(request);
}

int32_t audio_au_copy_out(std_buffer* buffer, int64_t time_offset, uint8_t* destination, int32_t length,
                          unit_arrival* arrival)
{
    return audio_queue.copy_out(buffer, time_offset, destination, length, arrival);
}

}  // namespace tam
