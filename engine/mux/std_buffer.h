// The decoder-buffer model of one stream of a multiplexed stream: the input buffer of the
// stream in the system target decoder. Payload bytes enter it when a packet is written, each
// access unit's bytes with the unit's removal time (its decoding time for video, its
// presentation time for audio, offsets included); they leave when the multiplexer drains the
// buffer up to a packet's time. A multiplexer writes a stream's packet only when the buffer
// then has room for a full payload.
//
// The pending entries sit in a ring of 1,024 in arrival order, so their times never decrease.
// The bytes of one unit that arrive in several packets make one entry.
#pragma once
#include <cstdint>

namespace tam {

inline constexpr int std_ring_entries = 1024;

struct std_buffer_entry {
    int32_t bytes;
    int64_t time;  // 90 kHz
};

struct std_buffer {
    const char* name;  // "Video" or "Audio"
    int32_t size;      // bytes
    int32_t free;      // size minus the bytes in the buffer; below 0 when more entered than fit
    int32_t count;     // pending entries
    int32_t read;      // ring index of the oldest pending entry
    int32_t write;     // where the next entry goes
    int32_t last;      // the newest entry
    std_buffer_entry ring[std_ring_entries];
};

// An empty buffer of `size` bytes.
void std_buffer_init(std_buffer* buffer, const char* name, int32_t size);

// Enters `bytes` (nothing for 0 or less) with their removal time; the free bytes after it.
// Bytes with the time of the newest entry join it. When every ring entry is pending, the bytes
// join the newest entry and take their own, later, time, so that nothing pending is
// overwritten and no byte leaves the model before its time.
int32_t std_buffer_fill(std_buffer* buffer, int32_t bytes, int64_t removal_time);

// Removes, oldest first, the entries due strictly before `time`; the free bytes after it.
int32_t std_buffer_drain(std_buffer* buffer, int64_t time);

// The room for a packet's payload: the free bytes, or none while every ring entry is pending.
int32_t std_buffer_room(const std_buffer* buffer);

}  // namespace tam
