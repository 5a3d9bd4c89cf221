// Block variable-length coding: the coefficients of a macroblock's blocks as run/level
// codes, one function per operation for both kernel sets. The P-picture members also
// inverse-quantise what they write, so the local decoder uses exactly the stream's levels.
#include <bit>

#include "engine/kernels/family_tables.h"
#include "engine/kernels/vlc_tables.h"

namespace tam {
namespace {

// Appends code words to a bit buffer through a 64-bit accumulator whose upper half is the
// word that holds the current position; each append stores that word.
class bit_writer {
public:
    bit_writer(uint32_t* buffer, uint32_t position)
        : buffer_(buffer), position_(position), acc_(uint64_t(buffer[position >> 5]) << 32)
    {
    }

    // 1 <= length <= 32, `code` right-aligned.
    void put(uint32_t code, int length)
    {
        const int used = int(position_ & 31);
        acc_ |= uint64_t(code) << (64 - used - length);
        buffer_[position_ >> 5] = uint32_t(acc_ >> 32);
        if (used + length >= 32)
            acc_ <<= 32;
        position_ += uint32_t(length);
    }

    void put_word(uint32_t code_word) { put(code_word >> 5, int(code_word & 31)); }

    // Writes the word of the end position, zero after it (a whole zero word on a boundary).
    uint32_t finish()
    {
        buffer_[position_ >> 5] = uint32_t(acc_ >> 32);
        return position_;
    }

private:
    uint32_t* buffer_;
    uint32_t position_;
    uint64_t acc_;
};

enum class requant { none, mpeg2, mpeg1 };

// One member: its scan, whether it codes intra blocks (DC apart), its syntax and what it
// does to the levels it writes.
template <const uint8_t* scan, bool intra, bool mpeg1, requant rq>
struct block_coder {
    static constexpr const coef_vlc_table& table = mpeg1 ? coef_vlc_mpeg1 : intra ? coef_vlc_one : coef_vlc_zero;
    static constexpr uint32_t eob = (intra && !mpeg1) ? eob_table_one : eob_table_zero;

    // Writes an escape and returns the level the stream carries.
    static int escape(bit_writer& w, int run, int level)
    {
        const uint32_t prefix = 0b000001u << 6 | uint32_t(run);
        if (!mpeg1) {
            level = level < -2047 ? -2047 : level > 2047 ? 2047 : level;
            w.put(prefix << 12 | (uint32_t(level) & 0xfff), 24);
        } else if (level >= -127 && level <= 127) {
            w.put(prefix << 8 | (uint32_t(level) & 0xff), 20);
        } else if (level > 0) {
            level = level > 255 ? 255 : level;
            w.put(prefix << 16 | uint32_t(level), 28);
        } else {
            level = level < -255 ? -255 : level;
            w.put(prefix << 16 | 0x80u << 8 | uint32_t(level + 256), 28);
        }
        return level;
    }

    // The reconstruction value of a non-intra level. The product stays far inside 32 bits
    // (|level| <= 2047 after the escape limit); the value saturates to the 12-bit range as
    // a decoder's does, after the oddification of MPEG-1.
    static int reconstruct(int level, int weight)
    {
        const int sign = level > 0 ? 1 : -1;
        int f = (2 * level + sign) * weight / 32;
        if (rq == requant::mpeg1 && f != 0 && (f & 1) == 0)
            f -= f > 0 ? 1 : -1;
        return f < -2048 ? -2048 : f > 2047 ? 2047 : f;
    }

    static void block(bit_writer& w, int16_t* coef, const int16_t* weights)
    {
        const int first = intra ? 1 : 0;
        uint64_t marked = 0;
        for (int p = first; p < 64; ++p)
            marked |= uint64_t(coef[scan[p]] != 0) << p;
        int next = first;
        int sum = 0;
        while (marked) {
            const int p = std::countr_zero(marked);
            marked &= marked - 1;
            const int run = p - next;
            next = p + 1;
            const int k = scan[p];
            int level = coef[k];
            if (!intra && p == 0 && (level == 1 || level == -1)) {
                w.put(level > 0 ? 0b10 : 0b11, 2);  // the first coefficient's short form
            } else if (level >= -coef_vlc_max_level && level <= coef_vlc_max_level && run <= coef_vlc_max_run) {
                w.put_word(table.entry[level + coef_vlc_max_level][run]);
            } else {
                level = escape(w, run, level);
                coef[k] = int16_t(level);
            }
            if (rq != requant::none) {
                const int f = reconstruct(level, weights[k]);
                coef[k] = int16_t(f);
                sum += f;
            }
        }
        w.put_word(eob);
        if (rq == requant::mpeg2 && (sum & 1) == 0)
            coef[63] = int16_t(coef[63] ^ 1);  // mismatch control
    }

    static uint32_t intra_mb(uint32_t* buffer, uint32_t position, const uint32_t* dc_codes, coef_blocks* blocks)
    {
        bit_writer w(buffer, position);
        for (int b = 0; b < 6; ++b) {
            w.put_word(dc_codes[b]);
            block(w, blocks->block[b], nullptr);
        }
        return w.finish();
    }

    static uint32_t inter_mb(uint32_t* buffer, uint32_t position, coef_blocks* blocks, int pattern,
                             const int16_t* weights)
    {
        bit_writer w(buffer, position);
        for (int b = 0; b < 6; ++b)
            if (pattern & (32 >> b))
                block(w, blocks->block[b], weights);
        return w.finish();
    }

    static uint32_t inter_b_mb(uint32_t* buffer, uint32_t position, coef_blocks* blocks, int pattern)
    {
        return inter_mb(buffer, position, blocks, pattern, nullptr);
    }
};

using intra_alternate = block_coder<scan_alternate, true, false, requant::none>;
using intra_zigzag = block_coder<scan_zigzag, true, false, requant::none>;
using intra_mpeg1 = block_coder<scan_zigzag, true, true, requant::none>;
using b_alternate = block_coder<scan_alternate, false, false, requant::none>;
using b_zigzag = block_coder<scan_zigzag, false, false, requant::none>;
using b_mpeg1 = block_coder<scan_zigzag, false, true, requant::none>;
using p_alternate = block_coder<scan_alternate, false, false, requant::mpeg2>;
using p_zigzag = block_coder<scan_zigzag, false, false, requant::mpeg2>;
using p_mpeg1 = block_coder<scan_zigzag, false, true, requant::mpeg1>;

}  // namespace

const vlc_ops vlc_shared = {
    intra_alternate::intra_mb, intra_zigzag::intra_mb, intra_mpeg1::intra_mb,
    b_alternate::inter_b_mb,   b_zigzag::inter_b_mb,   b_mpeg1::inter_b_mb,
    p_alternate::inter_mb,     p_zigzag::inter_mb,     p_mpeg1::inter_mb,
};

}  // namespace tam
