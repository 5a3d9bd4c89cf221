// Full-pel SADs and cross steps, half-pel steps and bidirectional averaging, SSE2 set:
// reference rows at any alignment with unaligned loads, sums of absolute differences and
// byte averages 16 samples at a time. Same results as the scalar set.
#include <emmintrin.h>

#include "engine/kernels/family_tables.h"
#include "engine/kernels/lanes.h"
#include "engine/kernels/motion_common.h"

namespace tam {
namespace {

struct impl {
    static uint32_t sad_rows(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step, int rows)
    {
        __m128i sums = _mm_setzero_si128();
        for (int r = 0; r < rows; ++r)
            sums = _mm_add_epi32(sums, _mm_sad_epu8(load(a + r * a_step), load(b + r * b_step)));
        return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_srli_si128(sums, 8))));
    }

    template <bool field, int side>
    static void fill(const uint8_t* centre, int pitch, uint8_t* work)
    {
        const int rows = field ? 8 : 16;
        const ptrdiff_t step = field ? 2 * ptrdiff_t(pitch) : pitch;
        const int out = field ? 32 : 16;
        __m128i above = load(centre - step);
        for (int j = 0; j <= rows; ++j) {
            const uint8_t* r = centre + j * step;
            const __m128i row = load(r);
            store(work + halfpel_vertical + j * out, _mm_avg_epu8(above, row));
            if (j < rows) {
                store(work + j * out, row);
                store(work + halfpel_horizontal + j * out, _mm_avg_epu8(row, load(r + side)));
            }
            above = row;
        }
    }

    static void bipred(const uint8_t* forward, const uint8_t* backward, uint8_t* out, int bytes)
    {
        for (int i = 0; i < bytes; i += 16)
            store(out + i, _mm_avg_epu8(load(forward + i), load(backward + i)));
    }
};

}  // namespace

const search_ops search_sse2 = search_family<impl>::ops;
const halfpel_ops halfpel_sse2 = halfpel_family<impl>::ops;

}  // namespace tam
