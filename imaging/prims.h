// The image primitives' shared types and the buffer operations of each kernel set: runs of
// 16-bit and 3-byte units, 4-byte units and bytes, and rectangles of 4-byte pixels.
//
// Every operation checks its pointers first (PRIM_ERR_NULL_PTR), then its counts and sizes
// (PRIM_ERR_SIZE), and writes nothing when a check fails. The three kernel sets check alike
// and write the same bytes; they differ only in how they store. Callers reach one set's
// operations through buffer_ops_for(choose_kernel_set()) (or the slot table built from it)
// and never name a set, except tests and benchmarks.
#pragma once
#include <cstdint>

#include "imaging/cpu.h"

namespace img {

// The result of every primitive: 0 done, negative an error (nothing written), positive a
// warning.
using prim_status = int32_t;
constexpr prim_status PRIM_OK = 0;
constexpr prim_status PRIM_ERR_SIZE = -6;
constexpr prim_status PRIM_ERR_NULL_PTR = -8;
constexpr prim_status PRIM_ERR_NO_MEMORY = -9;
constexpr prim_status PRIM_ERR_INTERPOLATION = -22;
constexpr prim_status PRIM_ERR_FACTOR = -23;
constexpr prim_status PRIM_ERR_CHANNELS = -53;
constexpr prim_status PRIM_ERR_EMPTY_RESULT = -201;
constexpr prim_status PRIM_WARN_MISALIGNED = 2;
constexpr prim_status PRIM_WARN_NO_OVERLAP = 29;

// Sizes and regions, passed by value.
struct image_size {
    int32_t width;
    int32_t height;
};
struct image_rect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// dst[i] = value for n units.
using set_u16_fn = prim_status (*)(uint16_t value, uint16_t* dst, int32_t n);
// dst[i] = src[i] for n units; also the byte-swapping copy (swap16_copy).
using copy_u16_fn = prim_status (*)(const uint16_t* src, uint16_t* dst, int32_t n);
// dst0[i] = src[2i], dst1[i] = src[2i + 1] for n pairs.
using split_u16_pairs_fn = prim_status (*)(const uint16_t* src, uint16_t* dst0, uint16_t* dst1, int32_t n);
// n 3-byte units with bytes 0 and 2 exchanged; src may equal dst.
using swap24_copy_fn = prim_status (*)(const uint8_t* src, uint8_t* dst, int32_t n);
// The two bytes of each of n units exchanged in place.
using swap16_inplace_fn = prim_status (*)(uint16_t* buf, int32_t n);
// Every 4-byte pixel of the rectangle set to value[0..3]; rows dst_step bytes apart.
using fill_pixel32_fn = prim_status (*)(const uint8_t* value, uint8_t* dst, int32_t dst_step, image_size size);
// A rectangle of 4-byte pixels copied; the rectangles must not overlap.
using copy_pixel32_fn = prim_status (*)(const uint8_t* src, int32_t src_step, uint8_t* dst, int32_t dst_step,
                                        image_size size);
// count 4-byte units copied between buffers that do not overlap.
using copy_u32_fn = prim_status (*)(const void* src, void* dst, int32_t count);
// n bytes set to zero.
using zero_bytes_fn = prim_status (*)(void* dst, int32_t n);
// 32-byte aligned blocks of n units (imaging/alloc.h); the SSE3 set's prefetch.
using aligned_alloc_fn = void* (*)(int32_t n);

// One kernel set's entries. For the copies and swaps, source and destination are the same
// run or do not overlap at all.
struct buffer_ops {
    const char* name;
    set_u16_fn set_u16;
    copy_u16_fn copy_u16;
    split_u16_pairs_fn split_u16_pairs;
    copy_u16_fn swap16_copy;
    swap24_copy_fn swap24_copy;
    swap16_inplace_fn swap16_inplace;
    fill_pixel32_fn fill_pixel32;
    copy_pixel32_fn copy_pixel32;
    copy_u32_fn copy_u32;
    zero_bytes_fn zero_bytes;
    aligned_alloc_fn aligned_alloc_u8;
    aligned_alloc_fn aligned_alloc_u16;
    aligned_alloc_fn aligned_alloc_u32;
};

const buffer_ops& buffer_ops_for(prim_kernel_set set);

}  // namespace img
