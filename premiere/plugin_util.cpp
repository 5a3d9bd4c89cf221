// The small functions of the export run.
#include "premiere/plugin.h"

namespace prem {

// a = 100 x numerator against multiples of the denominator, in 64 bits so that no rate the
// host can state overflows; the first test that holds decides.
int32_t frame_rate_code(int32_t numerator, int32_t denominator)
{
    const int64_t a = int64_t{numerator} * 100;
    const int64_t d = denominator;
    auto between = [&](int64_t low, int64_t high) { return low * d < a && a < high * d; };
    if (between(2399, 2401))
        return 2;  // 24
    if (between(2499, 2501))
        return 3;  // 25
    if (between(2999, 3001))
        return 5;  // 30
    if (between(4998, 5002))
        return 6;  // 50
    if (between(5998, 6002))
        return 8;  // 60
    if (2397 * d <= a && a < 2399 * d)
        return 1;  // 23.976
    if (between(2996, 2998))
        return 4;  // 29.97
    if (between(5992, 5996))
        return 7;  // 59.94
    return 0;
}

// Paths are UTF-8 here: no byte of a multibyte character equals "/" or "\", so a plain walk
// never takes part of a character for a separator.
const char* last_path_separator(const char* path)
{
    if (!path)
        return nullptr;
    const char* last = nullptr;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\')
            last = p;
    }
    return last;
}

}  // namespace prem
