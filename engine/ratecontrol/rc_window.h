// The look-ahead window of the quality-driven quantisers (modes MPVA and OPV): the pictures
// from the current one on in coding order, each with its norm, variable and fixed bytes; and
// the read of a window's slot that every quantiser's window makes.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/ratecontrol/rc_service.h"

namespace tam {

struct window_picture {
    float norm, var_bytes, overhead;
    int32_t type;
};

// Slot of coded index k in a window whose slots hold the pictures of `count` indices from
// `base` on. Outside them the slots hold another call's pictures, or none: the sanitizer builds
// stop at such a read as they do at one outside the array.
template <class Picture, size_t N>
const Picture& window_slot(const Picture (&slots)[N], int32_t base, [[maybe_unused]] int32_t count, int32_t k)
{
#ifdef TAM_SANITIZER_BUILD
    if (k < base || k >= base + count)
        __builtin_trap();
#endif
    return slots[k - base];
}

struct look_ahead_window {
    static constexpr int room = 3 * rc_window_max + 4;
    int32_t base;
    int32_t count;
    window_picture pic[room];
    const window_picture& at(int32_t k) const { return window_slot(pic, base, count, k); }
};

// Removal time of coded index j, in field periods; past the decided entries, where the removals
// of the decided ones from `from` on end.
inline int32_t removal_field(const rc_order& order, int32_t from, int32_t j)
{
    if (const rc_entry* e = order.entry(j))
        return e->removal_field;
    int32_t end = 0;
    for (int32_t k = from; k < j; ++k)
        if (const rc_entry* e = order.entry(k))
            end = std::max(end, e->removal_field + e->fields_to_next_removal);
    return end;
}

}  // namespace tam
