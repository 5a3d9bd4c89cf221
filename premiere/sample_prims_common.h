// What the three kernel sets of the sample primitives share: the argument checks, the scale
// factor, the SSE control register, the one-sample conversions, the vector conversion loop of
// the SSE2 and SSE3 sets and the interleave loops. Only the sample primitive sources include
// this; everything here has internal linkage, so each set's source keeps its own copy, built
// for its own instruction set: a source defines SAMPLE_SET_TARGET as its target attribute
// before including this.
#pragma once
#include <emmintrin.h>
#include <pmmintrin.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "premiere/sample_prims.h"

namespace prem::samples {

namespace {

// Rounding-control bits of the SSE control and status register.
constexpr uint32_t csr_rounding_bits = 0x6000;
constexpr uint32_t csr_round_toward_zero = 0x6000;

// 2^-s in single precision, exactly what halving 1.0 s times (or doubling it -s times) gives
// under round to nearest: the powers down to the smallest denormal, 0 below it, infinity
// above the largest power. Built from its bits, so the caller's rounding mode has no part in it.
inline float scale_factor(int32_t s)
{
    constexpr int32_t smallest_denormal_exponent = 149;  // 2^-149
    constexpr int32_t largest_exponent = 127;            // 2^127
    uint32_t bits;
    if (s > smallest_denormal_exponent)
        bits = 0;
    else if (s < -largest_exponent)
        bits = 0x7F800000u;  // infinity
    else if (s <= 126)
        bits = static_cast<uint32_t>(127 - s) << 23;  // normal: biased exponent 127 - s
    else
        bits = 1u << (smallest_denormal_exponent - s);  // denormal: 2^-149 << (149 - s)
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline prim_status convert_check(const float* src, const int16_t* dst, int32_t count)
{
    if (!src || !dst)
        return img::PRIM_ERR_NULL_PTR;
    if (count < 1)
        return img::PRIM_ERR_SIZE;
    return img::PRIM_OK;
}

// Saves the caller's control register and restores it when the conversion returns.
class saved_csr {
public:
    saved_csr() : saved_(_mm_getcsr()) {}
    ~saved_csr() { _mm_setcsr(saved_); }
    saved_csr(const saved_csr&) = delete;
    saved_csr& operator=(const saved_csr&) = delete;

    // Sets the rounding control, writing the register only when it changes.
    void round(uint32_t rounding_bits) const
    {
        if ((saved_ & csr_rounding_bits) != rounding_bits)
            _mm_setcsr((saved_ & ~csr_rounding_bits) | rounding_bits);
    }

private:
    uint32_t saved_;
};

// The clamp before the conversion: large positive values saturate instead of wrapping through
// the conversion's overflow value; a NaN compares false and takes 32767.
inline float clamp_high(float y)
{
    return y < 32767.0f ? y : 32767.0f;
}

inline int16_t saturate16(int32_t v)
{
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// One sample under the register's rounding control (values below -2^31 give -2^31).
inline int16_t convert_one_rounded(float x, float factor)
{
    return saturate16(_mm_cvtss_si32(_mm_set_ss(clamp_high(x * factor))));
}

// One sample truncated toward zero, whatever the register's rounding control.
inline int16_t convert_one_truncated(float x, float factor)
{
    return saturate16(_mm_cvttss_si32(_mm_set_ss(clamp_high(x * factor))));
}

// Eight samples from two float vectors, saturated and packed.
inline __m128i convert_eight_sse2(__m128 a, __m128 b, __m128 factor, bool truncate)
{
    const __m128 high = _mm_set1_ps(32767.0f);
    // minps gives its second operand when the first is a NaN.
    a = _mm_min_ps(_mm_mul_ps(a, factor), high);
    b = _mm_min_ps(_mm_mul_ps(b, factor), high);
    const __m128i ia = truncate ? _mm_cvttps_epi32(a) : _mm_cvtps_epi32(a);
    const __m128i ib = truncate ? _mm_cvttps_epi32(b) : _mm_cvtps_epi32(b);
    return _mm_packs_epi32(ia, ib);
}

inline bool misaligned16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) != 0;
}

// The checks of interleave_s16 in their order, with the alignment warning found in the same
// pass over the channels.
inline prim_status interleave_check(const int16_t* const* channels, int32_t channel_count, int32_t count,
                                     const int16_t* dst)
{
    if (!channels || !dst)
        return img::PRIM_ERR_NULL_PTR;
    if (channel_count <= 0)
        return img::PRIM_ERR_CHANNELS;
    if (count <= 0)
        return img::PRIM_ERR_SIZE;
    bool misaligned = misaligned16(dst);
    for (int32_t c = 0; c < channel_count; ++c) {
        if (!channels[c])
            return img::PRIM_ERR_NULL_PTR;
        misaligned = misaligned || misaligned16(channels[c]);
    }
    return misaligned ? img::PRIM_WARN_MISALIGNED : img::PRIM_OK;
}

// Samples are moved as bytes: 16-bit buffers may start at odd addresses.
inline void interleave_plain(const int16_t* const* channels, int32_t channel_count, int32_t count, int16_t* dst)
{
    for (int32_t c = 0; c < channel_count; ++c) {
        const int16_t* src = channels[c];
        for (int32_t i = 0; i < count; ++i)
            std::memcpy(dst + static_cast<size_t>(i) * static_cast<size_t>(channel_count) + static_cast<size_t>(c),
                        src + i, sizeof(int16_t));
    }
}

// Two channels, sixteen sample pairs a step, then the remaining pairs one at a time.
inline void interleave_pairs_sse2(const int16_t* left, const int16_t* right, int32_t count, int16_t* dst)
{
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i));
        const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i + 8));
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i + 8));
        __m128i* out = reinterpret_cast<__m128i*>(dst + 2 * static_cast<size_t>(i));
        _mm_storeu_si128(out + 0, _mm_unpacklo_epi16(l0, r0));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(l0, r0));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(l1, r1));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(l1, r1));
    }
    for (; i < count; ++i) {
        std::memcpy(dst + 2 * static_cast<size_t>(i), left + i, sizeof(int16_t));
        std::memcpy(dst + 2 * static_cast<size_t>(i) + 1, right + i, sizeof(int16_t));
    }
}

// The SSE2 and SSE3 sets' interleave: the vector kernel for two channels, the plain loop for
// any other count.
inline prim_status interleave_vector(const int16_t* const* channels, int32_t channel_count, int32_t count,
                                     int16_t* dst)
{
    const prim_status status = interleave_check(channels, channel_count, count, dst);
    if (status < 0)
        return status;
    if (channel_count == 2)
        interleave_pairs_sse2(channels[0], channels[1], count, dst);
    else
        interleave_plain(channels, channel_count, count, dst);
    return status;
}

// Samples ahead of the vector loops that the source is prefetched by.
constexpr int32_t prefetch_ahead = 64;

#ifndef SAMPLE_SET_TARGET
#define SAMPLE_SET_TARGET
#endif

// The vector sets' conversion: the destination brought to a 16-byte boundary one sample at a
// time, then eight samples a step; the SSE3 set takes sixteen a step while source and
// destination are both on boundaries and loads other source blocks with the unaligned integer
// load. The rounding control is already in the register unless `truncate`.
template <bool truncate, bool sse3>
SAMPLE_SET_TARGET void convert_blocks(const float* src, int16_t* dst, int32_t count, float factor)
{
    auto one = [factor](float x) {
        return truncate ? convert_one_truncated(x, factor) : convert_one_rounded(x, factor);
    };
    int32_t i = 0;
    // A destination at an odd address never reaches a boundary; it is stored unaligned.
    if ((reinterpret_cast<uintptr_t>(dst) & 1) == 0) {
        for (; i < count && misaligned16(dst + i); ++i)
            dst[i] = one(src[i]);
    }
    const __m128 vfactor = _mm_set1_ps(factor);
    if constexpr (sse3) {
        if (!misaligned16(dst + i) && !misaligned16(src + i)) {
            for (; i + 16 <= count; i += 16) {
                _mm_prefetch(reinterpret_cast<const char*>(src + i + prefetch_ahead), _MM_HINT_NTA);
                const __m128i lo =
                    convert_eight_sse2(_mm_load_ps(src + i), _mm_load_ps(src + i + 4), vfactor, truncate);
                const __m128i hi =
                    convert_eight_sse2(_mm_load_ps(src + i + 8), _mm_load_ps(src + i + 12), vfactor, truncate);
                _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), lo);
                _mm_store_si128(reinterpret_cast<__m128i*>(dst + i + 8), hi);
            }
        }
    }
    for (; i + 8 <= count; i += 8) {
        _mm_prefetch(reinterpret_cast<const char*>(src + i + prefetch_ahead), _MM_HINT_NTA);
        __m128 a, b;
        if constexpr (sse3) {
            a = _mm_castsi128_ps(_mm_lddqu_si128(reinterpret_cast<const __m128i*>(src + i)));
            b = _mm_castsi128_ps(_mm_lddqu_si128(reinterpret_cast<const __m128i*>(src + i + 4)));
        } else {
            a = _mm_loadu_ps(src + i);
            b = _mm_loadu_ps(src + i + 4);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), convert_eight_sse2(a, b, vfactor, truncate));
    }
    for (; i < count; ++i) {
        float x;
        std::memcpy(&x, src + i, sizeof x);
        const int16_t y = one(x);
        std::memcpy(dst + i, &y, sizeof y);
    }
}

// The vector sets' conversion entry: the checks, the register saved, the rounding chosen.
template <bool sse3>
SAMPLE_SET_TARGET prim_status convert_vector(const float* src, int16_t* dst, int32_t count, int32_t rounding,
                                             int32_t scale_exponent)
{
    const prim_status status = convert_check(src, dst, count);
    if (status != img::PRIM_OK)
        return status;
    const float factor = scale_factor(scale_exponent);
    const saved_csr csr;
    if (rounding == round_toward_zero) {
        convert_blocks<true, sse3>(src, dst, count, factor);
    } else {
        csr.round(0);
        convert_blocks<false, sse3>(src, dst, count, factor);
    }
    return img::PRIM_OK;
}

}  // namespace

prim_status convert_f32_s16_sse2(const float* src, int16_t* dst, int32_t count, int32_t rounding,
                                 int32_t scale_exponent);
prim_status interleave_s16_sse2(const int16_t* const* channels, int32_t channel_count, int32_t count, int16_t* dst);
prim_status convert_f32_s16_sse3(const float* src, int16_t* dst, int32_t count, int32_t rounding,
                                 int32_t scale_exponent);
prim_status interleave_s16_sse3(const int16_t* const* channels, int32_t channel_count, int32_t count, int16_t* dst);

}  // namespace prem::samples
