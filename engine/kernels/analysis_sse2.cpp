// Picture analysis kernels, SSE2 set. Same results as the scalar set, 16 bytes at a time.
#include <emmintrin.h>

#include <cstring>

#include "engine/kernels/analysis_common.h"
#include "engine/kernels/family_tables.h"
#include "engine/kernels/lanes.h"

namespace tam {
namespace {

// SSE2 kernels for picture analysis, giving analysis_family the same steps as the scalar set, with
// each line held as 16-byte vectors. Group sums come from _mm_sad_epu8 against zero, one 32-bit
// lane per 4-sample group, and the 16 lines' vectors go straight into finish_mb. The denoise step
// returns its filtered vectors, so the sums after filtering need no reload.
void line_fill(uint8_t* line, int length, uint32_t pattern)
{
    const int bytes = line_extent(length);
    // x86 lanes are little-endian, so the bytes match the scalar fill; the 32-byte extent is
    // exactly two stores.
    const __m128i v = _mm_set1_epi32(int32_t(pattern));
    for (int i = 0; i < bytes; i += 16)
        store(line + i, v);
}

void line_clear_chroma(uint8_t* line, int length)
{
    const int bytes = line_extent(length);
    // In each 16-bit lane the low byte is the even (luma) byte: the AND keeps it and the OR sets
    // the odd (chroma) byte to 0x80.
    const __m128i luma = _mm_set1_epi16(0x00ff);
    const __m128i grey = _mm_set1_epi16(int16_t(0x8000));
    for (int i = 0; i < bytes; i += 16)
        store(line + i, _mm_or_si128(_mm_and_si128(load(line + i), luma), grey));
}

// Four 32-bit vectors to the vector of their horizontal sums.
inline __m128i sum4(__m128i p0, __m128i p1, __m128i p2, __m128i p3)
{
    // The 32-bit unpacks add lanes 0 to 2 and 1 to 3 of each input, and the 64-bit unpacks add the
    // halves, so lane k ends as the sum of pk's four lanes.
    const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(p0, p1), _mm_unpackhi_epi32(p0, p1));
    const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(p2, p3), _mm_unpackhi_epi32(p2, p3));
    return _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
}

void prefilter_line(uint8_t* line, int length, const int16_t* kernels)
{
    const int samples = prefilter_samples(length);
    alignas(16) int16_t y[prefilter_max_samples + 2 * prefilter_margin];
    prefilter_load(y, line, samples);
    __m128i row[3][3];
    for (int p = 0; p < 3; ++p) {
        // Each phase has 20 taps split 8 + 8 + 4; loadl zeroes the upper half, so the last madd
        // adds only four products.
        row[p][0] = load(kernels + 20 * p);
        row[p][1] = load(kernels + 20 * p + 8);
        row[p][2] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kernels + 20 * p + 16));
    }
    const __m128i row3a = load(kernels + 64), row3b = load(kernels + 72);
    const __m128i round = _mm_set1_epi32(2048);
    const __m128i chroma = _mm_set1_epi16(int16_t(0xff00));
    // Two groups of four outputs fill the luma of 16 line bytes.
    for (int n = 0; n < samples; n += 8) {
        __m128i out[2];
        for (int h = 0; h < 2; ++h) {
            // w starts at sample 4q - 8 for outputs 4q .. 4q + 3, with 4q = n + 4h: n = 8 and h =
            // 1 read samples 4 .. 23; phase 3 starts at w + 4.
            const int16_t* w = y + prefilter_margin + n + 4 * h - 8;
            const __m128i w0 = load(w), w1 = load(w + 8);
            const __m128i w2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 16));
            __m128i p[4];
            for (int k = 0; k < 3; ++k)
                p[k] = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(w0, row[k][0]), _mm_madd_epi16(w1, row[k][1])),
                                     _mm_madd_epi16(w2, row[k][2]));
            p[3] = _mm_add_epi32(_mm_madd_epi16(load(w + 4), row3a), _mm_madd_epi16(load(w + 12), row3b));
            // sum4 puts phase k in lane k, so out[h] holds outputs n + 4h .. n + 4h + 3 in order.
            out[h] = _mm_srai_epi32(_mm_add_epi32(sum4(p[0], p[1], p[2], p[3]), round), 12);
        }
        // The saturating packs clamp to 0..255; unpacking with zero spreads the eight outputs over
        // even bytes, and the AND keeps the existing chroma.
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(out[0], out[1]), _mm_setzero_si128());
        uint8_t* dst = line + 2 * n;
        store(dst, _mm_or_si128(_mm_and_si128(load(dst), chroma), _mm_unpacklo_epi8(bytes, _mm_setzero_si128())));
    }
}

// Noise filter of one macroblock's 16 lines (two 16-byte halves each), all outputs from the
// values the lines hold before it runs; returns the filtered lines in `out`.
void denoise_mb(uint8_t* first, uint8_t* second, ptrdiff_t pitch, int luma_threshold, int chroma_threshold,
                __m128i out[16][2])
{
    __m128i in[20][2];
    for (int y = -2; y < 18; ++y) {
        const uint8_t* line = frame_line(first, second, pitch, y);
        in[y + 2][0] = load(line);
        in[y + 2][1] = load(line + 16);
    }
    // |F - cur| < threshold per byte; thresholds beyond a byte behave as 0 and 255 would.
    const int tl = luma_threshold < 0 ? 0 : luma_threshold > 255 ? 255 : luma_threshold;
    const int tc = chroma_threshold < 0 ? 0 : chroma_threshold > 255 ? 255 : chroma_threshold;
    // Luma threshold in the low (even) byte of each 16-bit lane and chroma in the high byte: luma
    // 10 and chroma 6 give 0x060a.
    const __m128i threshold = _mm_set1_epi16(int16_t(tl | tc << 8));
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y) {
        uint8_t* line = frame_line(first, second, pitch, y);
        for (int k = 0; k < 2; ++k) {
            const __m128i cur = in[y + 2][k];
            const __m128i v = _mm_avg_epu8(in[y][k], in[y + 4][k]);
            const __m128i w = _mm_avg_epu8(in[y + 1][k], in[y + 3][k]);
            // Per 8-byte column: V when its deviation is strictly smaller than W's.
            __m128i pick_v = _mm_cmpgt_epi32(_mm_sad_epu8(w, cur), _mm_sad_epu8(v, cur));
            // _mm_sad_epu8 leaves each column's sum in 32-bit lane 0 or 2, with zero in lanes 1
            // and 3; the shuffle spreads the result so the mask covers the whole column.
            pick_v = _mm_shuffle_epi32(pick_v, _MM_SHUFFLE(2, 2, 0, 0));
            const __m128i c = _mm_or_si128(_mm_and_si128(pick_v, v), _mm_andnot_si128(pick_v, w));
            const __m128i f = _mm_avg_epu8(c, cur);
            const __m128i diff = _mm_or_si128(_mm_subs_epu8(f, cur), _mm_subs_epu8(cur, f));
            // threshold - diff saturates to 0 exactly when diff >= threshold, so failing bytes
            // become 0xff; a threshold of 0 fails every byte.
            const __m128i fails = _mm_cmpeq_epi8(_mm_subs_epu8(threshold, diff), zero);
            const __m128i smooth = _mm_cmpeq_epi32(fails, zero);  // per pixel pair
            // A 4-byte group is written filtered only when its lane had no failing byte.
            out[y][k] = _mm_or_si128(_mm_and_si128(smooth, f), _mm_andnot_si128(smooth, cur));
            store(line + 16 * k, out[y][k]);
        }
    }
}

// Group sums s(y, 0..3) of one frame line as four 32-bit lanes.
inline __m128i group_sums_packed(__m128i lo, __m128i hi)
{
    const __m128i luma = _mm_set1_epi16(0x00ff);
    const __m128i zero = _mm_setzero_si128();
    // Masking the chroma and summing 8 bytes against zero gives groups 0 and 1 from lo and groups
    // 2 and 3 from hi. The pack then moves them into 32-bit lanes 0 .. 3, and no saturation
    // happens because each sum is at most 1020.
    return _mm_packs_epi32(_mm_sad_epu8(_mm_and_si128(lo, luma), zero), _mm_sad_epu8(_mm_and_si128(hi, luma), zero));
}

inline __m128i group_sums_planar(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i even = _mm_set_epi32(0, -1, 0, -1);
    // The mask keeps bytes 0..3 and 8..11 (groups 0 and 2); shifting each 64-bit half right by 32
    // brings groups 1 and 3 into place, and their sums move back to the odd lanes.
    const __m128i s02 = _mm_sad_epu8(_mm_and_si128(v, even), zero);
    const __m128i s13 = _mm_sad_epu8(_mm_srli_epi64(v, 32), zero);
    return _mm_or_si128(s02, _mm_slli_epi64(s13, 32));
}

template <bool field_rows>
void finish_mb(mb_stat& stat, uint8_t* coarse, const __m128i s[16])
{
    __m128i total = s[0];
    for (int y = 1; y < 16; ++y)
        total = _mm_add_epi32(total, s[y]);
    __m128i r[4];
    if (field_rows) {
        r[0] = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(s[0], s[0]), s[2]), s[4]);
        r[1] = _mm_add_epi32(_mm_add_epi32(s[3], s[5]), _mm_add_epi32(s[7], s[7]));
        r[2] = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(s[8], s[8]), s[10]), s[12]);
        r[3] = _mm_add_epi32(_mm_add_epi32(s[11], s[13]), _mm_add_epi32(s[15], s[15]));
    } else {
        for (int k = 0; k < 4; ++k)
            r[k] = _mm_add_epi32(_mm_add_epi32(s[4 * k], s[4 * k + 1]), _mm_add_epi32(s[4 * k + 2], s[4 * k + 3]));
    }
    for (int k = 0; k < 4; ++k)
        r[k] = _mm_srai_epi32(r[k], 4);
    // Coarse pixel (r, c) lands in byte 4r + c, so each row is copied out as 4 bytes.
    const __m128i px = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(r[2], r[3]));
    const __m128i zero = _mm_setzero_si128();
    const __m128i halves = _mm_sad_epu8(px, zero);
    // Each 64-bit half of the SAD holds the sum of eight coarse pixels, at most 2040, so reading
    // its low bits is enough; the total >> 4 is m, and the SAD against m gives the activity the
    // same way.
    const int m = (_mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4)) >> 4;
    const __m128i dev = _mm_sad_epu8(px, _mm_set1_epi8(char(m)));
    alignas(16) uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), px);
    for (int k = 0; k < 4; ++k)
        std::memcpy(coarse + k * coarse_pitch, bytes + 4 * k, 4);
    // Adds lanes 2 and 3 onto lanes 0 and 1, then lane 1 onto lane 0, leaving the luma sum in lane
    // 0.
    total = _mm_add_epi32(total, _mm_unpackhi_epi64(total, total));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(1, 1, 1, 1)));
    stat.luma_sum = uint16_t(_mm_cvtsi128_si32(total));
    stat.activity = uint16_t(_mm_cvtsi128_si32(dev) + _mm_extract_epi16(dev, 4));
}

inline void prefetch_mb(const uint8_t* first, const uint8_t* second, ptrdiff_t pitch)
{
    // Only the first byte of each of the 16 frame lines is requested, with the non-temporal hint.
    for (int y = 0; y < 16; ++y)
        _mm_prefetch(reinterpret_cast<const char*>(frame_line(first, second, pitch, y)), _MM_HINT_NTA);
}

struct sse2 {
    struct sums {
        __m128i s[16];
    };
    static constexpr line_fill_fn fill = line_fill;
    static constexpr line_clear_chroma_fn clear_chroma = line_clear_chroma;
    static constexpr prefilter_line_fn prefilter = prefilter_line;

    static void packed_sums(sums& s, const uint8_t* first, const uint8_t* second, int pitch)
    {
        for (int y = 0; y < 16; ++y) {
            const uint8_t* line = frame_line(first, second, pitch, y);
            s.s[y] = group_sums_packed(load(line), load(line + 16));
        }
    }
    static void planar_sums(sums& s, const uint8_t* first, const uint8_t* second, int pitch)
    {
        for (int y = 0; y < 16; ++y)
            s.s[y] = group_sums_planar(load(frame_line(first, second, pitch, y)));
    }
    static void denoise_sums(sums& s, uint8_t* first, uint8_t* second, int pitch, int luma_threshold,
                             int chroma_threshold)
    {
        __m128i lines[16][2];
        denoise_mb(first, second, pitch, luma_threshold, chroma_threshold, lines);
        for (int y = 0; y < 16; ++y)
            s.s[y] = group_sums_packed(lines[y][0], lines[y][1]);
    }
    template <bool field_rows>
    static void finish(mb_stat& stat, uint8_t* coarse, const sums& s)
    {
        finish_mb<field_rows>(stat, coarse, s.s);
    }
    static void prefetch(const uint8_t* first, const uint8_t* second, int pitch)
    {
        prefetch_mb(first, second, pitch);
    }
};

}  // namespace

const analysis_ops analysis_sse2 = analysis_family<sse2>::ops;

}  // namespace tam
