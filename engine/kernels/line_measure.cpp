// Line measures of the input stage, scalar set.
#include <algorithm>

#include "engine/kernels/family_tables.h"

namespace tam {
namespace {

uint32_t piece_sad(const uint8_t* p, const uint8_t* q)
{
    uint32_t sum = 0;
    for (int j = 0; j < 32; ++j)
        sum += uint32_t(p[j] > q[j] ? p[j] - q[j] : q[j] - p[j]);
    return sum;
}

line_sad_sums line_sad_pair(const uint8_t* p, const uint8_t* q, const uint8_t* r, int pieces)
{
    line_sad_sums out{0, 0, 0, 0};
    for (int i = 0; i < pieces; ++i) {
        const uint32_t a = piece_sad(p + 32 * i, q + 32 * i);
        const uint32_t b = piece_sad(p + 32 * i, r + 32 * i);
        out.a_squares += a * a;
        out.b_squares += b * b;
        out.a_max = std::max(out.a_max, a);
        out.b_max = std::max(out.b_max, b);
    }
    return out;
}

line_deviation line_median_deviation(const uint8_t* p, const uint8_t* q, const uint8_t* r, int pieces)
{
    line_deviation out{0, 0};
    for (int i = 0; i < pieces; ++i) {
        uint32_t sum = 0;
        for (int j = 32 * i; j < 32 * i + 32; ++j) {
            const int lo = std::min<int>(p[j], q[j]), hi = std::max<int>(p[j], q[j]);
            const int median = std::max(lo, std::min<int>(hi, r[j]));
            const int d = median > q[j] ? median - q[j] : q[j] - median;
            if (d >= 8)
                sum += uint32_t(d);
        }
        out.squares += sum * sum;
        out.max = std::max(out.max, sum);
    }
    return out;
}

}  // namespace

const line_measure_ops line_measure_scalar = {line_sad_pair, line_median_deviation};

}  // namespace tam
