// The kernels behind the buffer operations of imaging/prims.h, for the operations' entries
// and their tests. Kernels do not check their arguments; counts are never 0 unless a kernel
// says it accepts 0. Every kernel writes exactly the bytes of a plain unit-by-unit loop.
#pragma once
#include <cstddef>
#include <cstdint>

namespace img::kern {

// Size rules of the kernel sets.
constexpr size_t set_u16_stream_units = 10240;       // default fill streams from here
constexpr size_t copy_stream_bytes = 8192;           // default copy streams from here
constexpr size_t copy_blocked_bytes = 16384;         // and copies in touched blocks from here
constexpr size_t blocked_min_bytes = 20480;          // smaller blocked copies stream in one go
constexpr size_t fill_sse_large_units = 524288;      // SSE fill reads the cache size above this
constexpr size_t copy_sse2_large_bytes = 131072;     // SSE2 copy reads it above this
constexpr size_t copy_sse3_large_bytes = 524288;     // SSE3 copy reads it from this
constexpr size_t zero_stream_bytes = 20480;          // zero_bytes streams from here
constexpr uint64_t fill_pixel_stream_bytes = 2097152;  // SSE pixel fill streams above this
constexpr uint64_t copy_pixel_stream_bytes = 1048576;  // SSE pixel copy streams above this

// Decisions that depend on the cache size (-1 when unknown: never stream). The fill compares
// its remaining units with half the cache in bytes, so it streams when it outgrows the cache.
bool fill_sse_streams(size_t units, int32_t cache_size);
bool copy_sse_streams(size_t bytes, int32_t cache_size);
// Whether the SSE3 copy of two 16-byte aligned runs goes forward: only where running
// backward would make loads and stores alias within a 4 KB page.
bool copy_sse3_forward(const void* src, const void* dst, size_t n);

// Fills of n 16-bit units at any address.
void fill_u16_cached(uint16_t value, uint8_t* dst, size_t n);
void fill_u16_stream(uint16_t value, uint8_t* dst, size_t n);
void fill_u16_sse(uint16_t value, uint8_t* dst, size_t n);

// Byte copies; n may be 0.
void copy_bytes_cached(const uint8_t* src, uint8_t* dst, size_t n);
void copy_bytes_stream(const uint8_t* src, uint8_t* dst, size_t n);
void copy_bytes_blocked(const uint8_t* src, uint8_t* dst, size_t n);
void touch_source_block(const uint8_t* p, size_t n);
void copy_bytes_sse2(const uint8_t* src, uint8_t* dst, size_t n);
void copy_bytes_sse3(const uint8_t* src, uint8_t* dst, size_t n);
// The default set's choice among its three copies by size.
void copy_bytes_default(const uint8_t* src, uint8_t* dst, size_t n);

// Operations on n 16-bit or 3-byte units (pairs for the split).
void split_u16_pairs_default(const uint8_t* src, uint8_t* dst0, uint8_t* dst1, size_t n);
void split_u16_pairs_sse(const uint8_t* src, uint8_t* dst0, uint8_t* dst1, size_t n);
void swap16_copy_default(const uint8_t* src, uint8_t* dst, size_t n);
void swap16_copy_sse2(const uint8_t* src, uint8_t* dst, size_t n);
void swap16_copy_sse3(const uint8_t* src, uint8_t* dst, size_t n);
void swap16_inplace_default(uint8_t* buf, size_t n);
void swap16_inplace_sse2(uint8_t* buf, size_t n);
void swap16_inplace_sse3(uint8_t* buf, size_t n);
void swap24_copy_default(const uint8_t* src, uint8_t* dst, size_t n);
void swap24_copy_sse2(const uint8_t* src, uint8_t* dst, size_t n);
void swap24_copy_sse3(const uint8_t* src, uint8_t* dst, size_t n);

// Rows of 4-byte pixels. The default fill takes the pixel twice in 64 bits (byte 0 lowest)
// and a pixel count; the SSE fill a 32-byte pattern (the pixel eight times) and a byte count.
void fill_row32_default(uint64_t pattern, uint8_t* row, size_t pixels);
void fill_row32_sse(const uint8_t* pattern, uint8_t* row, size_t bytes, bool streaming);
void copy_row_bytes_default(const uint8_t* src, uint8_t* dst, size_t n);
void copy_row_bytes_sse(const uint8_t* src, uint8_t* dst, size_t n, bool streaming);

// n bytes of zero.
void zero_bytes_default(uint8_t* dst, size_t n);
void zero_bytes_sse(uint8_t* dst, size_t n);

}  // namespace img::kern
