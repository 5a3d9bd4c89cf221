// Picture analysis kernels, scalar set: line pre-processing and macroblock measures.
#include <cstdlib>
#include <cstring>

#include "engine/kernels/analysis_common.h"
#include "engine/kernels/family_tables.h"

namespace tam {
namespace {

// Scalar kernels for picture analysis on packed 4:2:2 lines, with luma in even bytes and chroma in
// odd ones, and on planar luma. The macroblock steps read 16 frame lines interleaved from two
// fields and reduce each line to four 4-sample luma sums. They then fold these sums into a 4 x 4
// coarse block, a luma sum and an activity. analysis_family runs these steps once per macroblock
// to build the exported table.
void line_fill(uint8_t* line, int length, uint32_t pattern)
{
    // Writes past `length` up to the 32-byte step: length 40 fills 64 bytes, with the pattern's
    // low byte at every multiple of 4.
    const int bytes = line_extent(length);
    for (int i = 0; i < bytes; i += 4) {
        line[i] = uint8_t(pattern);
        line[i + 1] = uint8_t(pattern >> 8);
        line[i + 2] = uint8_t(pattern >> 16);
        line[i + 3] = uint8_t(pattern >> 24);
    }
}

void line_clear_chroma(uint8_t* line, int length)
{
    const int bytes = line_extent(length);
    for (int i = 1; i < bytes; i += 2)
        line[i] = 128;
}

void prefilter_line(uint8_t* line, int length, const int16_t* kernels)
{
    const int samples = prefilter_samples(length);
    // The luma is copied to `y` first because outputs are written back into `line`; the mirrored
    // margins cover reads 8 samples past either end.
    int16_t y[prefilter_max_samples + 2 * prefilter_margin];
    prefilter_load(y, line, samples);
    for (int n = 0; n < samples; ++n) {
        const int phase = n & 3;
        // Phases 0 to 2 weigh samples 4q - 8 .. 4q + 11, phase 3 samples 4q - 4 .. 4q + 11.
        const int16_t* row = kernels + (phase < 3 ? 20 * phase : 64);
        // n = 6: phase 2, row kernels + 40, first -4, 20 taps over samples -4 .. 15; n = 7: phase
        // 3, row kernels + 64, first 0, 16 taps over samples 0 .. 15.
        const int first = (n & ~3) - (phase < 3 ? 8 : 4);
        const int taps = phase < 3 ? 20 : 16;
        // Adding 2048 rounds the shift by 12; chroma bytes are never touched.
        int32_t sum = 2048;
        for (int j = 0; j < taps; ++j)
            sum += int32_t(row[j]) * y[prefilter_margin + first + j];
        line[2 * n] = clamp_byte(sum >> 12);
    }
}

// Noise filter of one macroblock's 16 lines, all outputs from the values before it runs.
void denoise_mb(uint8_t* first, uint8_t* second, ptrdiff_t pitch, int luma_threshold, int chroma_threshold)
{
    uint8_t in[20][32];
    for (int y = -2; y < 18; ++y)
        std::memcpy(in[y + 2], frame_line(first, second, pitch, y), 32);
    for (int y = 0; y < 16; ++y) {
        const uint8_t* cur = in[y + 2];
        uint8_t* out = frame_line(first, second, pitch, y);
        for (int col = 0; col < 32; col += 8) {
            uint8_t v[8], w[8], f[8];
            int sv = 0, sw = 0;
            for (int i = 0; i < 8; ++i) {
                // v averages the lines two away and w the lines one away; sv and sw are their
                // distances from the current line over the column, and a tie picks w.
                v[i] = avg_byte(in[y][col + i], in[y + 4][col + i]);
                w[i] = avg_byte(in[y + 1][col + i], in[y + 3][col + i]);
                sv += std::abs(v[i] - cur[col + i]);
                sw += std::abs(w[i] - cur[col + i]);
            }
            const uint8_t* c = sw > sv ? v : w;
            for (int i = 0; i < 8; ++i)
                f[i] = avg_byte(c[i], cur[col + i]);
            // Each 4-byte group takes the filtered bytes only when all four moved by less than
            // their threshold (luma for even bytes, chroma for odd); a threshold of 0 or below
            // keeps those bytes unchanged.
            for (int half = 0; half < 8; half += 4) {
                bool smooth = true;
                for (int i = half; i < half + 4; ++i)
                    smooth &= std::abs(f[i] - cur[col + i]) < ((i & 1) ? chroma_threshold : luma_threshold);
                std::memcpy(out + col + half, (smooth ? f : cur + col) + half, 4);
            }
        }
    }
}

// Group sums s(y, c) of four luma samples of a packed 4:2:2 macroblock.
void group_sums_packed(int (&s)[16][4], const uint8_t* first, const uint8_t* second, ptrdiff_t pitch)
{
    for (int y = 0; y < 16; ++y) {
        const uint8_t* line = frame_line(first, second, pitch, y);
        for (int c = 0; c < 4; ++c)
            s[y][c] = line[8 * c] + line[8 * c + 2] + line[8 * c + 4] + line[8 * c + 6];
    }
}

void group_sums_planar(int (&s)[16][4], const uint8_t* first, const uint8_t* second, ptrdiff_t pitch)
{
    for (int y = 0; y < 16; ++y) {
        const uint8_t* line = frame_line(first, second, pitch, y);
        for (int c = 0; c < 4; ++c)
            s[y][c] = line[4 * c] + line[4 * c + 1] + line[4 * c + 2] + line[4 * c + 3];
    }
}

template <bool field_rows>
void finish_mb(mb_stat& stat, uint8_t* coarse, const int s[16][4])
{
    int coarse_px[4][4];
    int luma = 0;
    for (int y = 0; y < 16; ++y)
        for (int c = 0; c < 4; ++c)
            luma += s[y][c];
    for (int c = 0; c < 4; ++c) {
        // Either branch sums 16 samples, so >> 4 gives their mean. With field rows, rows 0 and 2
        // use even lines and rows 1 and 3 use odd lines, weighted 2:1:1. All samples 100 give (800
        // + 400 + 400) >> 4 = 100.
        if (field_rows) {
            coarse_px[0][c] = (2 * s[0][c] + s[2][c] + s[4][c]) >> 4;
            coarse_px[1][c] = (s[3][c] + s[5][c] + 2 * s[7][c]) >> 4;
            coarse_px[2][c] = (2 * s[8][c] + s[10][c] + s[12][c]) >> 4;
            coarse_px[3][c] = (s[11][c] + s[13][c] + 2 * s[15][c]) >> 4;
        } else {
            for (int r = 0; r < 4; ++r)
                coarse_px[r][c] = (s[4 * r][c] + s[4 * r + 1][c] + s[4 * r + 2][c] + s[4 * r + 3][c]) >> 4;
        }
    }
    int total = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            total += coarse_px[r][c];
    // m is the coarse block's mean and activity is the sum of distances from it; 256 * 255 luma
    // and 16 * 255 activity both fit the 16-bit fields.
    const int m = total >> 4;
    int activity = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            activity += std::abs(coarse_px[r][c] - m);
            coarse[r * coarse_pitch + c] = uint8_t(coarse_px[r][c]);
        }
    stat.luma_sum = uint16_t(luma);
    stat.activity = uint16_t(activity);
}

struct scalar {
    struct sums {
        int s[16][4];
    };
    static constexpr line_fill_fn fill = line_fill;
    static constexpr line_clear_chroma_fn clear_chroma = line_clear_chroma;
    static constexpr prefilter_line_fn prefilter = prefilter_line;

    static void packed_sums(sums& s, const uint8_t* first, const uint8_t* second, int pitch)
    {
        group_sums_packed(s.s, first, second, pitch);
    }
    static void planar_sums(sums& s, const uint8_t* first, const uint8_t* second, int pitch)
    {
        group_sums_planar(s.s, first, second, pitch);
    }
    static void denoise_sums(sums& s, uint8_t* first, uint8_t* second, int pitch, int luma_threshold,
                             int chroma_threshold)
    {
        denoise_mb(first, second, pitch, luma_threshold, chroma_threshold);
        group_sums_packed(s.s, first, second, pitch);
    }
    template <bool field_rows>
    static void finish(mb_stat& stat, uint8_t* coarse, const sums& s)
    {
        finish_mb<field_rows>(stat, coarse, s.s);
    }
    // No prefetch in this set; analysis_family still calls it before each macroblock but the last.
    static void prefetch(const uint8_t*, const uint8_t*, int) {}
};

}  // namespace

const analysis_ops analysis_scalar = analysis_family<scalar>::ops;

}  // namespace tam
