// Lane arithmetic shared by the kernels: the scalar set's exact counterparts of the vector
// instructions, and the SSE2 set's unaligned loads and stores. Internal to engine/kernels.
#pragma once
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

// TAM_AVX2_BEGIN ... TAM_AVX2_END: the functions defined between them may use AVX2 (gcc and
// clang spell it differently); a file defines its AVX2 functions there, after every header
// whose functions other files share, and calls them only where the processor has AVX2.
#if defined(__clang__)
#define TAM_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define TAM_AVX2_END _Pragma("clang attribute pop")
#else
#define TAM_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define TAM_AVX2_END _Pragma("GCC pop_options")
#endif

namespace tam {

// A 16-bit lane: sums and differences wrap (w16) or saturate (sat16); mulhi keeps the
// high half of the 32-bit product.
inline int16_t w16(int32_t v)
{
    return int16_t(uint16_t(uint32_t(v)));
}

inline int16_t sat16(int32_t v)
{
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

inline int16_t mulhi(int16_t n, int16_t k)
{
    return int16_t((int32_t(n) * k) >> 16);
}

// A byte lane: the rounding average and the clamp of the pack to unsigned bytes.
inline uint8_t avg_byte(int a, int b)
{
    return uint8_t((a + b + 1) >> 1);
}

inline uint8_t clamp_byte(int v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline __m128i load(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline void store(void* p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// 4 bytes in the low lane, the rest zero.
inline __m128i load4(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// 8 bytes widened to 16-bit lanes, and the low 8 bytes of a register stored.
inline __m128i load8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

inline void store8(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace tam
