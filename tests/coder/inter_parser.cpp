#include "tests/coder/inter_parser.h"

#include <cstdlib>

#include "tests/coder/bit_reader.h"
#include "tests/coder/mb_codes.h"

namespace ct {

parsed_inter_picture parse_inter_slices(const uint32_t* words, uint32_t start, uint32_t end, const inter_syntax& s)
{
    parsed_inter_picture out;
    bit_reader r(words, start);
    auto fail = [&](const std::string& text) {
        out.ok = false;
        out.error = text + " at bit " + std::to_string(r.position()) + " (macroblock " +
                    std::to_string(out.mbs.size()) + ")";
        return out;
    };
    const bool b = s.picture_type == 3;
    const std::vector<type_code>& types = b ? b_type_codes() : p_type_codes();
    const std::vector<std::string> type_strings = bit_strings(types);
    const std::vector<std::string> cbp_strings = bit_strings(cbp_codes());

    for (int row = 0; row < s.mb_rows; ++row) {
        int code = 0;
        const std::string wrong = read_slice_header(r, s.first_row + row, code);
        if (!wrong.empty())
            return fail(wrong);
        int pmv[2][2][2] = {};  // [r][s][t]
        int previous_flags = 0;
        int address = -1;  // within the row
        while (address < s.mb_cols - 1) {
            parsed_inter_mb mb;
            mb.start = r.position();
            int increment = 0;
            for (;;) {
                const int k = read_code(r, increment_codes());
                if (k < 0)
                    return fail("macroblock_address_increment");
                if (k == 33) {
                    increment += 33;
                    continue;
                }
                increment += k + 1;
                break;
            }
            if (address < 0 && increment != 1)
                return fail("first macroblock of a slice with increment " + std::to_string(increment));
            if (address + increment > s.mb_cols - 1)
                return fail("address past the row");
            // Skipped macroblocks: P ones are forward predicted with the zero vector and reset
            // the predictors; B ones repeat the previous macroblock's directions with frame
            // prediction from the first predictors, also after a field-predicted macroblock.
            for (int k = 1; k < increment; ++k) {
                parsed_inter_mb skipped;
                skipped.skipped = true;
                skipped.code = code;
                if (b) {
                    if (previous_flags & 1)
                        return fail("skipped B macroblock after an intra one");
                    skipped.flags = previous_flags & 12;
                    for (int d = 0; d < 2; ++d)
                        for (int t = 0; t < 2; ++t)
                            skipped.mv[0][d][t] = pmv[0][d][t];
                } else {
                    skipped.flags = 8;
                    for (auto& a : pmv)
                        for (auto& c : a)
                            c[0] = c[1] = 0;
                }
                out.mbs.push_back(skipped);
            }
            address += increment;

            const int t = read_code(r, type_strings);
            if (t < 0)
                return fail("macroblock_type");
            mb.flags = types[size_t(t)].flags;
            const bool intra = mb.flags & 1, motion = mb.flags & 12;
            if (!s.frame_dct_only && !s.mpeg1) {
                if (motion) {
                    const int motion_type = int(r.bits(2));
                    if (motion_type != 1 && motion_type != 2)
                        return fail("frame_motion_type " + std::to_string(motion_type));
                    mb.field = motion_type == 1;
                }
                if (mb.flags & 3)
                    mb.field_dct = r.bit() == 1;
            }
            if (mb.flags & 16) {
                code = int(r.bits(5));
                if (address == 0)
                    return fail("quantiser_scale_code in the first macroblock of a slice");
            }
            if (code == 0)
                return fail("quantiser_scale_code 0");
            mb.code = code;
            for (int d = 0; d < 2; ++d) {
                if (!(mb.flags & (d == 0 ? 8 : 4)))
                    continue;
                const int fh = s.f_code[2 * d], fv = s.f_code[2 * d + 1];
                if (!mb.field) {
                    int x, y;
                    if (!read_motion_component(r, fh, pmv[0][d][0], x) ||
                        !read_motion_component(r, fv, pmv[0][d][1], y))
                        return fail("motion_code");
                    pmv[0][d][0] = pmv[1][d][0] = mb.mv[0][d][0] = x;
                    pmv[0][d][1] = pmv[1][d][1] = mb.mv[0][d][1] = y;
                } else {
                    for (int v = 0; v < 2; ++v) {
                        mb.field_select[v][d] = r.bit();
                        int x, y;
                        if (!read_motion_component(r, fh, pmv[v][d][0], x) ||
                            !read_motion_component(r, fv, pmv[v][d][1] >> 1, y))
                            return fail("motion_code");
                        pmv[v][d][0] = mb.mv[v][d][0] = x;
                        pmv[v][d][1] = mb.mv[v][d][1] = 2 * y;
                    }
                }
            }
            if (intra || (!b && !(mb.flags & 8)))
                for (auto& a : pmv)
                    for (auto& c : a)
                        c[0] = c[1] = 0;
            if (intra) {
                mb.cbp = 63;
            } else if (mb.flags & 2) {
                const int k = read_code(r, cbp_strings);
                if (k < 0)
                    return fail("coded_block_pattern");
                mb.cbp = cbp_codes()[size_t(k)].cbp;
            }
            for (int blk = 0; blk < 6; ++blk) {
                if (!(mb.cbp & (32 >> blk)))
                    continue;
                const kt::decoded_block block =
                    kt::decode_block(r, {intra, s.mpeg1, s.alternate_scan && !s.mpeg1, blk >= 4});
                if (!block.ok)
                    return fail("block " + std::to_string(blk) + ": " + block.error);
            }
            mb.bits = r.position() - mb.start;
            previous_flags = mb.flags;
            out.mbs.push_back(mb);
        }
    }
    const std::string wrong = read_run_end(r, end, out.end);
    if (!wrong.empty())
        return fail(wrong);
    return out;
}

}  // namespace ct
