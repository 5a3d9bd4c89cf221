// The Lanczos-3 kernel table and the tap weights resize_general builds from it.
#include <cmath>

#include "imaging/rowfilters/rowfilters.h"

namespace img {

const float* lanczos3_table()
{
    static const auto table = [] {
        struct values {
            float v[lanczos3_table_size];
        } t{};
        const double pi = 3.14159265358979323846;
        // The kernel's zeros at 1, 2 and 3 are held as exact zeros (sin(pi x) comes out near
        // 1e-16 there), so that a whole position weights its own sample alone.
        t.v[0] = 1.0f;
        for (int i = 1; i < lanczos3_table_size; ++i) {
            const double x = i / 100.0;
            t.v[i] = i % 100 == 0
                         ? 0.0f
                         : static_cast<float>(3.0 * std::sin(pi * x) * std::sin(pi * x / 3.0) / (pi * x * pi * x));
        }
        return t;
    }();
    return table.v;
}

void lanczos3_coeffs(const float* fractions, int32_t count, float* coefficients)
{
    const float* table = lanczos3_table();
    for (int32_t i = 0; i < count; ++i) {
        const float f = fractions[i];
        float* c = coefficients + 6 * i;
        float sum = 0.0f;
        for (int k = 0; k < 6; ++k) {
            const float x = static_cast<float>(k - 2) - f;
            float w = 0.0f;
            if (x > -3.0f && x < 3.0f) {
                // 100 |x| may round up to 300 for |x| just below 3: the last entry (0) has no
                // next one to interpolate towards.
                const float at = std::fabs(x) * 100.0f;
                const int32_t n = static_cast<int32_t>(at);
                if (n < lanczos3_table_size - 1)
                    w = table[n] + (table[n + 1] - table[n]) * (at - static_cast<float>(n));
            }
            c[k] = w;
            sum += w;
        }
        for (int k = 0; k < 6; ++k)
            c[k] /= sum;
    }
}

}  // namespace img
