// 32-byte aligned blocks for the primitives' tables and work rows.
//
// A block is carved from a raw allocation of the payload plus aligned_alloc_header bytes:
// the payload starts at the first 32-byte boundary at least 8 bytes into the raw block, and
// the 8 bytes just before the payload hold the raw block's address for aligned_free.
#pragma once
#include <cstddef>
#include <cstdint>

namespace img {

// The operations every allocation of the primitives goes through; initially the C run
// time's. The aligned blocks use allocate and release only.
struct alloc_hooks {
    void* (*allocate)(size_t bytes);
    void* (*allocate_zeroed)(size_t count, size_t size);
    void* (*reallocate)(void* p, size_t bytes);
    void (*release)(void* p);
};

const alloc_hooks& alloc_hooks_current();
// Replaces the table until cleared with null (tests count and fail allocations with it).
void alloc_hooks_set_override(const alloc_hooks* hooks);

constexpr size_t aligned_alloc_header = 40;

// A payload of n bytes (16-bit units, 32-bit units), uninitialised, or null when n is 0 or
// less, when the raw size would not fit in a signed 32-bit count, or when allocation fails.
void* aligned_alloc_u8(int32_t n);
void* aligned_alloc_u16(int32_t n);
void* aligned_alloc_u32(int32_t n);
// The SSE3 set's twins: the same blocks, with a prefetch of the line 128 bytes into them.
void* aligned_alloc_u8_sse3(int32_t n);
void* aligned_alloc_u16_sse3(int32_t n);
void* aligned_alloc_u32_sse3(int32_t n);
// Releases a block of any of the above; null does nothing.
void aligned_free(void* p);

}  // namespace img
