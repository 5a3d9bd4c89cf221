/*
 * Hands out 32-byte aligned blocks through a replaceable table of allocation functions held in an
 * atomic pointer. Each typed entry scales its count by its unit size and calls aligned_block,
 * which stores the raw address just below the payload. The SSE3 entries also prefetch, and
 * aligned_free reads that address back.
 */
#include "imaging/alloc.h"

#include <emmintrin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace img {

namespace {

const alloc_hooks g_crt_hooks = {std::malloc, std::calloc, std::realloc, std::free};
// Release on store and acquire on load make a table written before the override visible to any
// thread that later loads the pointer.
std::atomic<const alloc_hooks*> g_hooks{&g_crt_hooks};

void* aligned_block(int32_t n, size_t unit)
{
    if (n <= 0)
        return nullptr;
    // The raw count is formed in 64 bits and must stay a signed 32-bit count, as every size
    // the primitives handle does; a larger one would have wrapped in 32-bit arithmetic.
    const uint64_t raw_bytes = static_cast<uint64_t>(n) * unit + aligned_alloc_header;
    if (raw_bytes > static_cast<uint64_t>(INT32_MAX))
        return nullptr;
    void* raw = alloc_hooks_current().allocate(static_cast<size_t>(raw_bytes));
    if (!raw)
        return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
    // Example: base 0x1008 plus 8 is 0x1010, plus 31 rounded down gives 0x1020, with the raw
    // address at 0x1018; the payload starts at most 39 bytes in, inside the 40-byte header.
    const uintptr_t payload = (base + sizeof(void*) + 31) & ~static_cast<uintptr_t>(31);
    void* p = reinterpret_cast<void*>(payload);
    std::memcpy(static_cast<uint8_t*>(p) - sizeof(void*), &raw, sizeof raw);
    return p;
}

void* prefetched(void* p)
{
    if (p)
        _mm_prefetch(static_cast<const char*>(p) + 128, _MM_HINT_T0);
    return p;
}

}  // namespace

const alloc_hooks& alloc_hooks_current()
{
    return *g_hooks.load(std::memory_order_acquire);
}

void alloc_hooks_set_override(const alloc_hooks* hooks)
{
    g_hooks.store(hooks ? hooks : &g_crt_hooks, std::memory_order_release);
}

void* aligned_alloc_u8(int32_t n)
{
    return aligned_block(n, 1);
}

void* aligned_alloc_u16(int32_t n)
{
    return aligned_block(n, 2);
}

void* aligned_alloc_u32(int32_t n)
{
    return aligned_block(n, 4);
}

void* aligned_alloc_u8_sse3(int32_t n)
{
    return prefetched(aligned_block(n, 1));
}

void* aligned_alloc_u16_sse3(int32_t n)
{
    return prefetched(aligned_block(n, 2));
}

void* aligned_alloc_u32_sse3(int32_t n)
{
    return prefetched(aligned_block(n, 4));
}

void aligned_free(void* p)
{
    if (!p)
        return;
    void* raw;
    std::memcpy(&raw, static_cast<uint8_t*>(p) - sizeof raw, sizeof raw);
    // The release goes to the table current at this call, which is not the allocating one if an
    // override changed in between.
    alloc_hooks_current().release(raw);
}

}  // namespace img
