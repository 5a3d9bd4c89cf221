// The entries of the buffer operations: one procedure over a kernel set, instantiated for
// each set, so that the three sets check and walk their arguments identically.
#include <algorithm>
#include <cstring>

#include "imaging/alloc.h"
#include "imaging/kernels.h"
#include "imaging/prims.h"

namespace img {

namespace {

using namespace kern;

struct default_kernels {
    static constexpr const char* name = "default";
    static void set_u16(uint16_t v, uint8_t* d, size_t n)
    {
        n < set_u16_stream_units ? fill_u16_cached(v, d, n) : fill_u16_stream(v, d, n);
    }
    static constexpr auto copy = copy_bytes_default;
    static constexpr auto split_u16_pairs = split_u16_pairs_default;
    static constexpr auto swap16_copy = swap16_copy_default;
    static constexpr auto swap24_copy = swap24_copy_default;
    static constexpr auto swap16_inplace = swap16_inplace_default;
    static constexpr auto zero = zero_bytes_default;
    static constexpr auto alloc_u8 = aligned_alloc_u8;
    static constexpr auto alloc_u16 = aligned_alloc_u16;
    static constexpr auto alloc_u32 = aligned_alloc_u32;

    // The default rows always stream.
    static void fill_rows(const uint8_t* value, uint8_t* dst, int32_t dst_step, image_size size)
    {
        uint32_t v;
        std::memcpy(&v, value, 4);
        const uint64_t pattern = v | static_cast<uint64_t>(v) << 32;
        for (int32_t r = 0; r < size.height; ++r)
            fill_row32_default(pattern, dst + static_cast<ptrdiff_t>(r) * dst_step, static_cast<size_t>(size.width));
    }
    static void copy_row(const uint8_t* s, uint8_t* d, size_t n, bool) { copy_row_bytes_default(s, d, n); }
};

// SSE rows stream only when the whole rectangle would not stay in a cache anyway.
struct sse_rows {
    static void fill_rows(const uint8_t* value, uint8_t* dst, int32_t dst_step, image_size size)
    {
        uint8_t pattern[32];
        for (int k = 0; k < 32; k += 4)
            std::memcpy(pattern + k, value, 4);
        const uint64_t row_bytes = 4 * static_cast<uint64_t>(size.width);
        const bool streaming = row_bytes * static_cast<uint64_t>(size.height) > fill_pixel_stream_bytes;
        for (int32_t r = 0; r < size.height; ++r)
            fill_row32_sse(pattern, dst + static_cast<ptrdiff_t>(r) * dst_step, row_bytes, streaming);
    }
    static void copy_row(const uint8_t* s, uint8_t* d, size_t n, bool streaming)
    {
        copy_row_bytes_sse(s, d, n, streaming);
    }
};

struct sse2_kernels : sse_rows {
    static constexpr const char* name = "SSE2";
    static constexpr auto set_u16 = fill_u16_sse;
    static constexpr auto copy = copy_bytes_sse2;
    static constexpr auto split_u16_pairs = split_u16_pairs_sse;
    static constexpr auto swap16_copy = swap16_copy_sse2;
    static constexpr auto swap24_copy = swap24_copy_sse2;
    static constexpr auto swap16_inplace = swap16_inplace_sse2;
    static constexpr auto zero = zero_bytes_sse;
    static constexpr auto alloc_u8 = aligned_alloc_u8;
    static constexpr auto alloc_u16 = aligned_alloc_u16;
    static constexpr auto alloc_u32 = aligned_alloc_u32;
};

struct sse3_kernels : sse_rows {
    static constexpr const char* name = "SSE3";
    static constexpr auto set_u16 = fill_u16_sse;
    static constexpr auto copy = copy_bytes_sse3;
    static constexpr auto split_u16_pairs = split_u16_pairs_sse;
    static constexpr auto swap16_copy = swap16_copy_sse3;
    static constexpr auto swap24_copy = swap24_copy_sse3;
    static constexpr auto swap16_inplace = swap16_inplace_sse3;
    static constexpr auto zero = zero_bytes_sse;
    static constexpr auto alloc_u8 = aligned_alloc_u8_sse3;
    static constexpr auto alloc_u16 = aligned_alloc_u16_sse3;
    static constexpr auto alloc_u32 = aligned_alloc_u32_sse3;
};

template <class T>
uint8_t* bytes(T* p)
{
    return reinterpret_cast<uint8_t*>(p);
}
template <class T>
const uint8_t* bytes(const T* p)
{
    return reinterpret_cast<const uint8_t*>(p);
}

// Pointers first, then the count: the order every primitive reports its errors in.
template <class... P>
prim_status check(int32_t n, const P*... pointers)
{
    if ((... || !pointers))
        return PRIM_ERR_NULL_PTR;
    return n <= 0 ? PRIM_ERR_SIZE : PRIM_OK;
}

// Byte counts are formed in 64 bits: 3n or width x 4 x height may pass 2^31.
template <class K>
struct entries {
    static prim_status set_u16(uint16_t value, uint16_t* dst, int32_t n)
    {
        if (const prim_status st = check(n, dst))
            return st;
        K::set_u16(value, bytes(dst), static_cast<size_t>(n));
        return PRIM_OK;
    }

    static prim_status copy_u16(const uint16_t* src, uint16_t* dst, int32_t n)
    {
        if (const prim_status st = check(n, src, dst))
            return st;
        K::copy(bytes(src), bytes(dst), 2 * static_cast<size_t>(n));
        return PRIM_OK;
    }

    static prim_status split_u16_pairs(const uint16_t* src, uint16_t* dst0, uint16_t* dst1, int32_t n)
    {
        if (const prim_status st = check(n, src, dst0, dst1))
            return st;
        K::split_u16_pairs(bytes(src), bytes(dst0), bytes(dst1), static_cast<size_t>(n));
        return PRIM_OK;
    }

    static prim_status swap16_copy(const uint16_t* src, uint16_t* dst, int32_t n)
    {
        if (const prim_status st = check(n, src, dst))
            return st;
        K::swap16_copy(bytes(src), bytes(dst), static_cast<size_t>(n));
        return PRIM_OK;
    }

    static prim_status swap24_copy(const uint8_t* src, uint8_t* dst, int32_t n)
    {
        if (const prim_status st = check(n, src, dst))
            return st;
        K::swap24_copy(src, dst, static_cast<size_t>(n));
        return PRIM_OK;
    }

    static prim_status swap16_inplace(uint16_t* buf, int32_t n)
    {
        if (const prim_status st = check(n, buf))
            return st;
        K::swap16_inplace(bytes(buf), static_cast<size_t>(n));
        return PRIM_OK;
    }

    static prim_status fill_pixel32(const uint8_t* value, uint8_t* dst, int32_t dst_step, image_size size)
    {
        if (const prim_status st = check(std::min(size.width, size.height), dst, value))
            return st;
        K::fill_rows(value, dst, dst_step, size);
        return PRIM_OK;
    }

    static prim_status copy_pixel32(const uint8_t* src, int32_t src_step, uint8_t* dst, int32_t dst_step,
                                    image_size size)
    {
        if (const prim_status st = check(std::min(size.width, size.height), src, dst))
            return st;
        const uint64_t row_bytes = 4 * static_cast<uint64_t>(size.width);
        const uint64_t total = row_bytes * static_cast<uint64_t>(size.height);
        const bool streaming = total > copy_pixel_stream_bytes;
        // A rectangle without gaps between its rows is one run.
        if (src_step == dst_step && static_cast<uint64_t>(static_cast<int64_t>(src_step)) == row_bytes) {
            K::copy_row(src, dst, total, streaming);
            return PRIM_OK;
        }
        for (int32_t r = 0; r < size.height; ++r) {
            K::copy_row(src + static_cast<ptrdiff_t>(r) * src_step, dst + static_cast<ptrdiff_t>(r) * dst_step,
                        row_bytes, streaming);
        }
        return PRIM_OK;
    }

    static prim_status copy_u32(const void* src, void* dst, int32_t count)
    {
        if (const prim_status st = check(count, src, dst))
            return st;
        K::copy(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), 4 * static_cast<size_t>(count));
        return PRIM_OK;
    }

    static prim_status zero_bytes(void* dst, int32_t n)
    {
        if (const prim_status st = check(n, dst))
            return st;
        K::zero(static_cast<uint8_t*>(dst), static_cast<size_t>(n));
        return PRIM_OK;
    }

    static constexpr buffer_ops table()
    {
        return buffer_ops{K::name,          &set_u16,     &copy_u16,     &split_u16_pairs, &swap16_copy,
                          &swap24_copy,     &swap16_inplace, &fill_pixel32, &copy_pixel32,  &copy_u32,
                          &zero_bytes,      K::alloc_u8,  K::alloc_u16,  K::alloc_u32};
    }
};

constexpr buffer_ops g_ops[3] = {entries<default_kernels>::table(), entries<sse2_kernels>::table(),
                                 entries<sse3_kernels>::table()};

}  // namespace

const buffer_ops& buffer_ops_for(prim_kernel_set set)
{
    return g_ops[kernel_set_index(set)];
}

}  // namespace img
