// Loads and stores of the primitives' kernels at any address. Buffers of 16-bit units may
// start at odd addresses, so the kernels never dereference a typed pointer: every access
// goes through these.
#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace img::kern {

inline uint16_t load2(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t load4(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t load8(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void store2(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}
inline void store4(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}
inline void store8(uint8_t* p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}
inline void copy2(const uint8_t* s, uint8_t* d)
{
    store2(d, load2(s));
}
inline void copy4(const uint8_t* s, uint8_t* d)
{
    store4(d, load4(s));
}
inline void copy8(const uint8_t* s, uint8_t* d)
{
    store8(d, load8(s));
}

// Pieces of 8, 4, 2 and 1 bytes, forward, as the low bits of n say.
inline void copy_pieces_below16(const uint8_t* s, uint8_t* d, size_t n)
{
    if (n & 8) {
        copy8(s, d);
        s += 8, d += 8;
    }
    if (n & 4) {
        copy4(s, d);
        s += 4, d += 4;
    }
    if (n & 2) {
        copy2(s, d);
        s += 2, d += 2;
    }
    if (n & 1)
        *d = *s;
}

inline __m128i loadu16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i loada16(const uint8_t* p)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline void storeu16(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline void storea16(uint8_t* p, __m128i v)
{
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}
inline void copy16u(const uint8_t* s, uint8_t* d)
{
    storeu16(d, loadu16(s));
}

// Cache-bypassing stores: 8 bytes at any address, 16 bytes at a 16-byte aligned one.
inline void stream8(uint8_t* p, uint64_t v)
{
    _mm_stream_si64(reinterpret_cast<long long*>(p), static_cast<long long>(v));
}
inline void stream16(uint8_t* p, __m128i v)
{
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
}
inline void store_fence()
{
    _mm_sfence();
}
inline void prefetch_nta(const uint8_t* p)
{
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_NTA);
}
// Reads one byte so that its page and line are present before a streaming copy.
inline void touch(const uint8_t* p)
{
    (void)*static_cast<const volatile uint8_t*>(p);
}

inline uintptr_t addr(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}
inline size_t mis(const void* p, size_t alignment)
{
    return addr(p) & (alignment - 1);
}

// Moves 16 bytes unaligned and advances both pointers so that the destination is 16-aligned.
inline void align_destination16(const uint8_t*& s, uint8_t*& d, size_t& n)
{
    copy16u(s, d);
    const size_t step = 16 - mis(d, 16);
    s += step, d += step, n -= step;
}

inline uint16_t bswap16(uint16_t v)
{
    return static_cast<uint16_t>((v << 8) | (v >> 8));
}
inline uint32_t bswap16x2(uint32_t v)
{
    return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
}
inline uint64_t bswap16x4(uint64_t v)
{
    return ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
}
inline __m128i bswap16x8(__m128i v)
{
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}
inline void swap16_unit(const uint8_t* s, uint8_t* d)
{
    store2(d, bswap16(load2(s)));
}
inline void swap24_unit(const uint8_t* s, uint8_t* d)
{
    const uint8_t b0 = s[0], b1 = s[1], b2 = s[2];
    d[0] = b2;
    d[1] = b1;
    d[2] = b0;
}

}  // namespace img::kern
