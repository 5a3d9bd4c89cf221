/*
 * Keeps the free count and the ring of pending entries in step: fill takes bytes from free and
 * appends or merges an entry, drain gives back the bytes of entries due before a time, and room
 * reports none while the ring is full.
 */
#include "engine/mux/std_buffer.h"

#include <cstring>

namespace tam {

void std_buffer_init(std_buffer* b, const char* name, int32_t size)
{
    std::memset(b->ring, 0, sizeof b->ring);
    b->name = name;
    b->size = size;
    b->free = size;
    b->count = 0;
    b->read = b->write = b->last = 0;
}

int32_t std_buffer_fill(std_buffer* b, int32_t bytes, int64_t removal_time)
{
    if (bytes <= 0)
        return b->free;
    b->free -= bytes;
    // The count check comes first, so last is read only while it names a pending entry.
    if (b->count > 0 && (b->ring[b->last].time == removal_time || b->count == std_ring_entries)) {
        std_buffer_entry& e = b->ring[b->last];
        e.bytes += bytes;
        e.time = removal_time;
        return b->free;
    }
    b->ring[b->write] = {bytes, removal_time};
    b->last = b->write;
    // The mask wraps because the ring holds a power of two entries: 1023 + 1 becomes 0.
    b->write = (b->write + 1) & (std_ring_entries - 1);
    ++b->count;
    return b->free;
}

int32_t std_buffer_drain(std_buffer* b, int64_t time)
{
    while (b->count > 0) {
        std_buffer_entry& e = b->ring[b->read];
        if (e.time >= time || e.bytes <= 0)
            break;
        b->free += e.bytes;
        e = {0, 0};
        b->read = (b->read + 1) & (std_ring_entries - 1);
        --b->count;
    }
    return b->free;
}

int32_t std_buffer_room(const std_buffer* b)
{
    return b->count >= std_ring_entries ? 0 : b->free;
}

}  // namespace tam
