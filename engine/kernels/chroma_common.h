// The chroma prediction record of a set from its kernels. Internal to engine/kernels.
#pragma once
#include "engine/kernels/kernel_set.h"

namespace tam {

// Impl::pred<field, h, v>(dst, pitch, cb, cr) is the kernel of one half-pel case.
template <class Impl>
constexpr chroma_ops chroma_record(const chroma_pred_fn* frame_table, const chroma_pred_fn* field_table,
                                   int frame_vertical_index, int horizontal_mask)
{
    return {
        frame_table,
        field_table,
        frame_vertical_index,
        horizontal_mask,
        Impl::template pred<false, false, false>,
        Impl::template pred<false, true, false>,
        Impl::template pred<false, false, true>,
        Impl::template pred<false, true, true>,
        Impl::template pred<true, false, false>,
        Impl::template pred<true, true, false>,
        Impl::template pred<true, false, true>,
        Impl::template pred<true, true, true>,
    };
}

}  // namespace tam
