// Chroma motion compensation, scalar set: the 8 x 8 Cb and Cr predictions of one vector,
// copied or interpolated into the chroma rows of a prediction buffer.
#include "engine/kernels/chroma_common.h"
#include "engine/kernels/family_tables.h"

namespace tam {
namespace {

// Frame kernels: 8 rows from source rows `pitch` apart into destination rows 16 bytes
// apart; field kernels: 4 rows from field rows two pitches apart into every other row.
struct impl {
    template <bool field, bool h, bool v>
    static void pred(uint8_t* dst, int pitch, const uint8_t* cb, const uint8_t* cr)
    {
        const ptrdiff_t step = field ? 2 * ptrdiff_t(pitch) : pitch;
        const int rows = field ? 4 : 8;
        const int out = field ? 32 : 16;
        const uint8_t* const src[2] = {cb, cr};
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < 2; ++k) {
                const uint8_t* p = src[k] + r * step;
                for (int c = 0; c < 8; ++c) {
                    const int a = p[c];
                    int value = a;
                    if (h && v)
                        value = (a + p[c + 1] + p[c + step] + p[c + step + 1] + 2) >> 2;
                    else if (h)
                        value = (a + p[c + 1] + 1) >> 1;
                    else if (v)
                        value = (a + p[c + step] + 1) >> 1;
                    dst[r * out + 8 * k + c] = uint8_t(value);
                }
            }
    }
};

// Indexed 16 x vertical half + (chroma horizontal vector & 15): the entries of one case
// differ only in the source alignment (bits 1 to 3), which this set does not need.
template <bool field>
constexpr auto table()
{
    struct {
        chroma_pred_fn entry[chroma_table_entries];
    } t{};
    for (int i = 0; i < chroma_table_entries; ++i) {
        const bool h = i & 1, v = i & 16;
        t.entry[i] = v ? (h ? impl::pred<field, true, true> : impl::pred<field, false, true>)
                       : (h ? impl::pred<field, true, false> : impl::pred<field, false, false>);
    }
    return t;
}

constexpr auto frame_table = table<false>();
constexpr auto field_table = table<true>();

}  // namespace

const chroma_ops chroma_scalar = chroma_record<impl>(frame_table.entry, field_table.entry, 16, 15);

}  // namespace tam
