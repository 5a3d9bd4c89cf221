#include "tests/coder/intra_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tests/coder/bit_reader.h"

namespace ct {
namespace {

// Reference inverse DCT in double precision, rounded and clamped to samples.
void inverse_dct(const int (&f)[64], uint8_t (&out)[64])
{
    static double basis[8][8];  // basis[x][u] = C(u) / 2 cos((2x + 1) u pi / 16)
    static bool ready = false;
    if (!ready) {
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u)
                basis[x][u] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2 * std::cos((2 * x + 1) * u * M_PI / 16);
        ready = true;
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u)
                    s += basis[y][v] * basis[x][u] * f[8 * v + u];
            out[8 * y + x] = uint8_t(std::clamp(int(std::floor(s + 0.5)), 0, 255));
        }
}

// Coefficients of an intra block from its levels, as a decoder forms them.
void dequantise(const int16_t* level, int dc, const intra_syntax& s, int qscale, int (&f)[64])
{
    int sum = 0;
    for (int k = 0; k < 64; ++k) {
        int v;
        if (k == 0) {
            v = s.mpeg1 ? dc * 8 : dc * (8 >> s.dc_precision);
        } else if (s.mpeg1) {
            v = 2 * level[k] * qscale * s.weights[k] / 16;
            if (v != 0 && (v & 1) == 0)
                v -= v > 0 ? 1 : -1;
        } else {
            v = level[k] * s.weights[k] * qscale * 2 / 32;
        }
        v = std::clamp(v, -2048, 2047);
        f[k] = v;
        sum += v;
    }
    if (!s.mpeg1 && (sum & 1) == 0)
        f[63] ^= 1;
}

}  // namespace

parsed_picture parse_intra_slices(const uint32_t* words, uint32_t start, uint32_t end, const intra_syntax& s)
{
    parsed_picture out;
    const int w = 16 * s.mb_cols, h = 16 * s.mb_rows;
    out.luma.assign(size_t(w) * h, 0);
    out.cb.assign(size_t(w / 2) * (h / 2), 0);
    out.cr.assign(size_t(w / 2) * (h / 2), 0);
    bit_reader r(words, start);
    auto fail = [&](const std::string& text) {
        out.ok = false;
        out.error = text + " at bit " + std::to_string(r.position());
        return out;
    };
    const int dc_start = 1 << (7 + s.dc_precision);

    for (int row = 0; row < s.mb_rows; ++row) {
        const uint32_t slice = (r.position() + 31) & ~31u;
        int code = 0;
        const std::string wrong = read_slice_header(r, s.first_row + row, code);
        if (!wrong.empty())
            return fail(wrong);
        int pred[3] = {dc_start, dc_start, dc_start};
        for (int col = 0; col < s.mb_cols; ++col) {
            parsed_mb mb;
            mb.start = col == 0 ? slice : r.position();
            if (r.bit() != 1)
                return fail("address increment other than 1");
            if (r.bit() == 0) {
                if (r.bit() != 1)
                    return fail("macroblock_type");
                mb.quant = true;
                if (col == 0)
                    return fail("quantiser code in the first macroblock of a slice");
            }
            if (!s.frame_dct_only)
                mb.field_dct = r.bit() == 1;
            if (mb.quant)
                code = int(r.bits(5));
            if (code == 0)
                return fail("quantiser_scale_code 0");
            mb.code = code;
            const uint32_t counted_from = col == 0 ? r.position() : mb.start;
            mb.header = r.position() - mb.start;
            for (int b = 0; b < 6; ++b) {
                const kt::decoded_block block = kt::decode_block(r, {true, s.mpeg1, s.alternate_scan, b >= 4});
                if (!block.ok)
                    return fail("block " + std::to_string(b) + ": " + block.error);
                int& p = pred[b < 4 ? 0 : b - 3];
                p += block.dc_difference;
                mb.dc[b] = p;
                mb.dc_difference[b] = block.dc_difference;
                int f[64];
                // MPEG-1's quantizer_scale is the code itself (the coder's value is twice it).
                dequantise(block.level, p, s, s.mpeg1 ? code : s.code_to_qscale[code], f);
                uint8_t px[64];
                inverse_dct(f, px);
                const int mx = 16 * col, my = 16 * row;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        if (b < 4) {
                            const int line = mb.field_dct ? 2 * y + (b >> 1) : 8 * (b >> 1) + y;
                            out.luma[size_t(my + line) * w + mx + 8 * (b & 1) + x] = px[8 * y + x];
                        } else {
                            std::vector<uint8_t>& plane = b == 4 ? out.cb : out.cr;
                            plane[size_t(my / 2 + y) * (w / 2) + mx / 2 + x] = px[8 * y + x];
                        }
                    }
            }
            mb.counted = r.position() - counted_from;
            out.mbs.push_back(mb);
        }
    }
    const std::string wrong = read_run_end(r, end, out.end);
    if (!wrong.empty())
        return fail(wrong);
    return out;
}

int largest_difference(const parsed_picture& p, const intra_syntax& s, const uint8_t* recon_luma,
                       const uint8_t* recon_chroma)
{
    const int w = 16 * s.mb_cols, h = 16 * s.mb_rows;
    const size_t origin = 32 * 960 + 32 + size_t(s.first_row) * 16 * 960;
    const size_t chroma_origin = 32 * 960 + 32 + size_t(s.first_row) * 8 * 960;
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            worst = std::max(worst, std::abs(p.luma[size_t(y) * w + x] - recon_luma[origin + size_t(y) * 960 + x]));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            const size_t at = chroma_origin + size_t(y) * 960 + x;
            worst = std::max(worst, std::abs(p.cb[size_t(y) * (w / 2) + x] - recon_chroma[at]));
            worst = std::max(worst, std::abs(p.cr[size_t(y) * (w / 2) + x] - recon_chroma[at + 480]));
        }
    return worst;
}

}  // namespace ct
