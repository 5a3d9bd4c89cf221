// The image primitives that the frame ring and its hooks move pixels and samples with: the
// buffer operations of this processor's kernel set, chosen once.
#pragma once
#include "imaging/cpu.h"
#include "imaging/prims.h"

namespace media {

inline const img::buffer_ops& ring_prims()
{
    static const img::buffer_ops& ops = img::buffer_ops_for(img::choose_kernel_set());
    return ops;
}

}  // namespace media
