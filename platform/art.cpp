#include "platform/art.h"

namespace art {

const image* find(const set& s, kind what, int id, int size)
{
    for (size_t i = 0; i < s.count; ++i) {
        const image& m = s.images[i];
        if (m.what == what && m.id == id && (size == 0 || m.size == size))
            return &m;
    }
    return nullptr;
}

}  // namespace art
