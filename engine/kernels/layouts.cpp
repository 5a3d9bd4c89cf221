#include "engine/kernels/layouts.h"

namespace tam {

void mb_info_build(mb_info* out, int mb_cols, int mb_rows, int src_pitch, int dv_luma_pitch, int dv_chroma_pitch)
{
    const int count = mb_cols * mb_rows;
    for (int i = 0; i < count; ++i) {
        const int c = i % mb_cols, r = i / mb_cols;
        mb_info& m = out[i];
        m.src_offset = r * 16 * src_pitch + 32 * c;
        // Reference planes have rows 960 bytes apart with the picture 32 rows and 32 bytes in;
        // the coarse picture rows 256 bytes apart with the same border.
        m.luma_offset = 15360 * r + 16 * c + 30752;
        m.cb_offset = 7680 * r + 8 * c + 30752;
        m.cr_offset = m.cb_offset + 480;
        m.coarse_offset = 1024 * r + 4 * c + 8224;
        m.dv_luma_offset = r * 16 * dv_luma_pitch + 16 * c;
        m.dv_chroma_offset = r * 16 * dv_chroma_pitch + 4 * c;
        m.col = uint8_t(c);
        m.row = uint8_t(r);
        m.edge = c == 0 || c == mb_cols - 1;
    }
    for (int i = 0; i < mb_info_spare; ++i)
        out[count + i] = out[count - 1];
}

}  // namespace tam
