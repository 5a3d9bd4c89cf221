// Variable-length code tables of the block layer and the two coefficient scans. Every code
// word is code << 5 | length, the code right-aligned.
#pragma once
#include <cstdint>

namespace tam {

// DCT coefficient codes by (run, level): entry[level + 40][run] for levels -40..40 and
// runs 0..31, the sign as the code's last bit. A pair that has no code of its own holds
// the complete escape sequence of the table's syntax, so every entry of a non-zero level
// can be written as it is. The row of level 0 is zero.
constexpr int coef_vlc_max_level = 40;
constexpr int coef_vlc_max_run = 31;
struct coef_vlc_table {
    uint32_t entry[2 * coef_vlc_max_level + 1][coef_vlc_max_run + 1];
};

extern const coef_vlc_table coef_vlc_zero;   // MPEG-2 table zero, (0, 1) in its 11s form
extern const coef_vlc_table coef_vlc_one;    // MPEG-2 table one (intra blocks)
extern const coef_vlc_table coef_vlc_mpeg1;  // the codes of table zero with MPEG-1 escapes

// End-of-block codes.
constexpr uint32_t eob_table_zero = 0b10 << 5 | 2;
constexpr uint32_t eob_table_one = 0b0110 << 5 | 4;

// Intra DC difference d (-2047..2047) at element d + dc_vlc_offset: the size code of the
// luminance or chrominance table followed by the difference in `size` bits.
constexpr int dc_vlc_offset = 2047;
constexpr int dc_vlc_entries = 4095;
extern const uint32_t* const dc_vlc_luma;
extern const uint32_t* const dc_vlc_chroma;

// Scan position to element index (8v + u).
extern const uint8_t scan_zigzag[64];
extern const uint8_t scan_alternate[64];

}  // namespace tam
