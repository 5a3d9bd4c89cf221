// The look-ahead window of the quality-driven quantisers (modes MPVA and OPV): the pictures
// from the current one on in coding order, each with its norm, variable and fixed bytes.
#pragma once
#include <algorithm>
#include <cstdint>

#include "engine/ratecontrol/rc_service.h"

namespace tam {

struct window_picture {
    float norm, var_bytes, overhead;
    int32_t type;
};

struct look_ahead_window {
    static constexpr int room = 3 * rc_window_max + 4;
    int32_t base;
    int32_t count;
    window_picture pic[room];
    const window_picture& at(int32_t k) const
    {
#ifdef TAM_SANITIZER_BUILD
        // Outside the window the slots hold another call's pictures: the sanitizer builds stop
        // at such a read as they do at one outside the array.
        if (k < base || k >= base + count)
            __builtin_trap();
#endif
        return pic[k - base];
    }
};

// Field position of coded index j; past the decided entries, where the decided ones from
// `from` on end in display order.
inline int32_t field_position(const rc_order& order, int32_t from, int32_t j)
{
    if (const rc_entry* e = order.entry(j))
        return e->field_position;
    int32_t end = 0;
    for (int32_t k = from; k < j; ++k)
        if (const rc_entry* e = order.entry(k))
            end = std::max(end, e->field_position + e->fields);
    return end;
}

}  // namespace tam
