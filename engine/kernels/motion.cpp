// Full-pel SADs and cross steps, half-pel steps and bidirectional averaging, scalar set.
#include <cstdlib>

#include "engine/kernels/family_tables.h"
#include "engine/kernels/motion_common.h"

namespace tam {
namespace {

inline uint8_t avg(int a, int b)
{
    return uint8_t((a + b + 1) >> 1);
}

// `rows` rows of 16 samples, `a_step` and `b_step` apart.
inline uint32_t sad_rows(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step, int rows)
{
    uint32_t sum = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 16; ++c)
            sum += uint32_t(std::abs(a[r * a_step + c] - b[r * b_step + c]));
    return sum;
}

struct impl {
    template <bool field>
    static uint32_t sad(const uint8_t* ref, int pitch, const uint8_t* src)
    {
        return field ? sad_rows(ref, 2 * ptrdiff_t(pitch), src, 32, 8) : sad_rows(ref, pitch, src, 16, 16);
    }

    template <bool field>
    static uint32_t cost(const uint8_t* block, const uint8_t* src)
    {
        return field ? sad_rows(block, 32, src, 32, 8) : sad_rows(block, 16, src, 16, 16);
    }

    template <bool field, int side>
    static void fill(const uint8_t* centre, int pitch, uint8_t* work)
    {
        const int rows = field ? 8 : 16;
        const ptrdiff_t step = field ? 2 * ptrdiff_t(pitch) : pitch;
        const int out = field ? 32 : 16;
        for (int j = 0; j < rows; ++j) {
            const uint8_t* r = centre + j * step;
            for (int c = 0; c < 16; ++c) {
                work[j * out + c] = r[c];
                work[halfpel_horizontal + j * out + c] = avg(r[c], r[c + side]);
            }
        }
        for (int j = 0; j <= rows; ++j) {
            const uint8_t* below = centre + j * step;
            for (int c = 0; c < 16; ++c)
                work[halfpel_vertical + j * out + c] = avg(below[c - step], below[c]);
        }
    }

    static void bipred(const uint8_t* forward, const uint8_t* backward, uint8_t* out, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out[i] = avg(forward[i], backward[i]);
    }
};

}  // namespace

const search_ops search_scalar = search_family<impl>::ops;
const halfpel_ops halfpel_scalar = halfpel_family<impl>::ops;

}  // namespace tam
