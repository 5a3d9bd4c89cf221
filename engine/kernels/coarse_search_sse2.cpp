// The passes of the coarse motion search, SSE2 set: the searched block is gathered into a
// register once per block, and every candidate costs one sum of absolute differences over its
// 16 (frame) or 8 (field) samples. Same decisions and results as the scalar set.
#include <emmintrin.h>


#include "engine/kernels/coarse_common.h"
#include "engine/kernels/coarse_search.h"
#include "engine/kernels/family_tables.h"
#include "engine/kernels/lanes.h"

namespace tam {
namespace {

// Rows 0, 1, 2 and 3 (256 bytes apart), 4 bytes each, in one register.
inline __m128i frame_rows(const uint8_t* p)
{
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(load4(p), load4(p + 256)),
                              _mm_unpacklo_epi32(load4(p + 512), load4(p + 768)));
}

// Rows 0 and 2 in the low 8 bytes, the high 8 bytes zero.
inline __m128i field_rows(const uint8_t* p)
{
    return _mm_unpacklo_epi32(load4(p), load4(p + 512));
}

struct sse2_costs {
    class frame {
    public:
        frame(const uint8_t* cur, int origin) : block_(frame_rows(cur + origin)) {}
        int at(const uint8_t* ref, int p) const
        {
            // Two sums of 8 samples, each at most 2,040.
            const __m128i sums = _mm_sad_epu8(frame_rows(ref + p), block_);
            return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
        }

    private:
        __m128i block_;
    };
    class field {
    public:
        field(const uint8_t* cur, int origin) : block_(field_rows(cur + origin)) {}
        int at(const uint8_t* ref, int p) const
        {
            return _mm_cvtsi128_si32(_mm_sad_epu8(field_rows(ref + p), block_));
        }

    private:
        __m128i block_;
    };
};

}  // namespace

const coarse_ops coarse_sse2 = coarse_detail::coarse_family<sse2_costs>::ops;

}  // namespace tam
