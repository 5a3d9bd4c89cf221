// Full-pel SADs and cross steps, half-pel steps and bidirectional averaging, scalar set.
#include <cstdlib>

#include "engine/kernels/family_tables.h"
#include "engine/kernels/lanes.h"
#include "engine/kernels/motion_common.h"

namespace tam {
namespace {

struct impl {
    static uint32_t sad_rows(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step, int rows)
    {
        uint32_t sum = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 16; ++c)
                sum += uint32_t(std::abs(a[r * a_step + c] - b[r * b_step + c]));
        return sum;
    }

    static void sad_rows2(const uint8_t* a, const uint8_t* c, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step,
                          int rows, uint32_t out[2])
    {
        out[0] = sad_rows(a, a_step, b, b_step, rows);
        out[1] = sad_rows(c, a_step, b, b_step, rows);
    }

    template <bool field, int side>
    static void fill(const uint8_t* centre, int pitch, uint8_t* work, const uint8_t* src, uint32_t costs[3])
    {
        const int rows = field ? 8 : 16;
        const ptrdiff_t step = field ? 2 * ptrdiff_t(pitch) : pitch;
        const int out = field ? 32 : 16;
        for (int j = 0; j < rows; ++j) {
            const uint8_t* r = centre + j * step;
            for (int c = 0; c < 16; ++c) {
                work[j * out + c] = r[c];
                work[halfpel_horizontal + j * out + c] = avg_byte(r[c], r[c + side]);
            }
        }
        for (int j = 0; j <= rows; ++j) {
            const uint8_t* below = centre + j * step;
            for (int c = 0; c < 16; ++c)
                work[halfpel_vertical + j * out + c] = avg_byte(below[c - step], below[c]);
        }
        costs[0] = sad_rows(work + halfpel_horizontal, out, src, out, rows);
        costs[1] = sad_rows(work + halfpel_vertical, out, src, out, rows);
        costs[2] = sad_rows(work + halfpel_vertical + out, out, src, out, rows);
    }

    static void bipred(const uint8_t* forward, const uint8_t* backward, uint8_t* out, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out[i] = avg_byte(forward[i], backward[i]);
    }
};

}  // namespace

const search_ops search_scalar = search_family<impl>::ops;
const halfpel_ops halfpel_scalar = halfpel_family<impl>::ops;

}  // namespace tam
