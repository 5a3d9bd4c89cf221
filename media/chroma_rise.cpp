#include "media/chroma_rise.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace media {

namespace {

// Positions are in 1/2^17 of a source row; the cubic's distances in 1/2^30.
constexpr int64_t half_row = int64_t{1} << 16;
constexpr int64_t whole_row = int64_t{1} << 17;
constexpr int64_t unit = int64_t{1} << 30;

// The cubic kernel (B = 0, C = 0.6 in 24-bit fixed point) at distance d, scaled by 6 x 2^54
// at its centre; 0 from two rows away.
int64_t cubic(int64_t d)
{
    constexpr int64_t one = int64_t{1} << 24;
    const int64_t c = static_cast<int64_t>(0.6 * static_cast<double>(one));
    if (d >= 2 * unit)
        return 0;
    const int64_t dd = (d * d) >> 30;
    const int64_t ddd = (dd * d) >> 30;
    if (d < unit)
        return (12 * one - 6 * c) * ddd + (-18 * one + 6 * c) * dd + 6 * one * unit;
    return -6 * c * ddd + 30 * c * dd - 48 * c * d + 24 * c * unit;
}

// Rounds v / s to the nearest, halves away from zero.
int64_t rounded_div(int64_t v, int64_t s)
{
    return v >= 0 ? (v + s / 2) / s : (v - s / 2) / s;
}

}  // namespace

bool chroma_rise_make(int32_t rows, chroma_rise* out)
{
    *out = chroma_rise{};
    if (rows <= 0)
        return false;
    const int32_t src = (rows + 1) / 2;
    const int32_t dst = rows;
    const int64_t step = ((int64_t{src} << 16) + dst / 2) / dst;
    out->first.assign(size_t(dst), 0);
    if (src == dst) {
        // One row: taken as it is.
        out->taps = 1;
        for (int32_t i = 0; i < dst; ++i)
            out->first[size_t(i)] = i;
        out->weights.assign(size_t(dst), 4096);
        return true;
    }

    // Up to five taps around each output row's place in the source (its chroma sited half a
    // luma row down: the first output row lies a quarter of a chroma row above the first
    // chroma row), fewer where the picture is too short.
    const int32_t size = std::max(std::min(5, src - 2), 1);
    std::vector<int64_t> taps(size_t(dst) * size_t(size));
    std::vector<int32_t>& first = out->first;
    int64_t place = step - half_row;
    for (int32_t i = 0; i < dst; ++i, place += 2 * step) {
        int32_t row = static_cast<int32_t>((place - (size - 2) * half_row) / whole_row);
        first[size_t(i)] = row;
        for (int32_t j = 0; j < size; ++j, ++row)
            taps[size_t(i) * size_t(size) + size_t(j)] = cubic(std::llabs(row * whole_row - place) << 13);
    }

    // Leading taps too small to matter are dropped (while the rows' first taps stay in order),
    // and the widest row without its small trailing taps sets the count.
    const double negligible = 0.002 * static_cast<double>(int64_t{1} << 54);
    int32_t needed = 0;
    for (int32_t i = dst - 1; i >= 0; --i) {
        int64_t* t = &taps[size_t(i) * size_t(size)];
        int64_t dropped = 0;
        for (int32_t j = 0; j < size; ++j) {
            dropped += std::llabs(t[0]);
            if (static_cast<double>(dropped) > negligible)
                break;
            if (i < dst - 1 && first[size_t(i)] >= first[size_t(i) + 1])
                break;
            std::copy(t + 1, t + size, t);
            t[size - 1] = 0;
            ++first[size_t(i)];
        }
        int32_t kept = size;
        int64_t trailing = 0;
        for (int32_t j = size - 1; j > 0; --j) {
            trailing += std::llabs(t[j]);
            if (static_cast<double>(trailing) > negligible)
                break;
            --kept;
        }
        needed = std::max(needed, kept);
    }
    // The vertical writers take taps in pairs, except a single one.
    const int32_t n = needed == 1 ? 1 : (needed + 1) & ~1;

    std::vector<int64_t> kept(size_t(dst) * size_t(n));
    for (int32_t i = 0; i < dst; ++i)
        for (int32_t j = 0; j < n && j < size; ++j)
            kept[size_t(i) * size_t(n) + size_t(j)] = taps[size_t(i) * size_t(size) + size_t(j)];

    // Taps past the picture's edges fold onto its first and last rows.
    for (int32_t i = 0; i < dst; ++i) {
        int64_t* t = &kept[size_t(i) * size_t(n)];
        int32_t& f = first[size_t(i)];
        if (f < 0) {
            for (int32_t j = 1; j < n; ++j) {
                const int32_t to = std::max(j + f, 0);
                t[to] += t[j];
                t[j] = 0;
            }
            f = 0;
        }
        if (f + n > src) {
            const int32_t shift = f + std::min(n - src, 0);
            int64_t beyond = 0;
            for (int32_t j = n - 1; j >= 0; --j)
                if (f + j >= src) {
                    beyond += t[j];
                    t[j] = 0;
                }
            for (int32_t j = n - 1; j >= 0; --j)
                t[j] = j < shift ? 0 : t[j - shift];
            f -= shift;
            t[src - 1 - f] += beyond;
        }
    }

    // 12-bit weights summing to 4096, each row's rounding errors carried along it.
    constexpr int64_t one = 4096;
    out->taps = n;
    out->weights.assign(size_t(dst) * size_t(n), 0);
    for (int32_t i = 0; i < dst; ++i) {
        const int64_t* t = &kept[size_t(i) * size_t(n)];
        int64_t sum = 0;
        for (int32_t j = 0; j < n; ++j)
            sum += t[j];
        sum = std::max<int64_t>((sum + one / 2) / one, 1);
        int64_t error = 0;
        for (int32_t j = 0; j < n; ++j) {
            const int64_t v = t[j] + error;
            const int64_t w = rounded_div(v, sum);
            out->weights[size_t(i) * size_t(n) + size_t(j)] = static_cast<int16_t>(w);
            error = v - w * sum;
        }
    }
    for (int32_t i = 0; i < dst; ++i)
        if (first[size_t(i)] < 0 || first[size_t(i)] + n > src) {
            *out = chroma_rise{};
            return false;
        }
    return true;
}

namespace {

uint8_t clamp_u8(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One chroma sample of output row r in column x.
uint8_t chroma_sample(const chroma_rise& rise, const uint8_t* plane, int stride, int32_t r, int32_t x, bool exact)
{
    const int16_t* w = &rise.weights[size_t(r) * size_t(rise.taps)];
    const uint8_t* s = plane + static_cast<ptrdiff_t>(rise.first[size_t(r)]) * stride + x;
    if (exact) {
        int sum = 1 << 18;
        for (int32_t j = 0; j < rise.taps; ++j)
            sum += (s[static_cast<ptrdiff_t>(j) * stride] << 7) * w[j];
        return clamp_u8(sum >> 19);
    }
    int16_t sum = 4;
    for (int32_t j = 0; j < rise.taps; ++j)
        sum = static_cast<int16_t>(sum + static_cast<int16_t>(((s[static_cast<ptrdiff_t>(j) * stride] << 7) * w[j]) >> 16));
    return clamp_u8(sum >> 3);
}

}  // namespace

void yuv420_to_yuy2_row_tail(const chroma_rise& rise, const yuv420_planes& src, int32_t rows, int32_t r,
                             int32_t x_begin, int32_t pairs, uint8_t* d)
{
    const bool exact = r >= rows - 2;
    const uint8_t* y = src.y + static_cast<ptrdiff_t>(r) * src.y_stride;
    for (int32_t x = x_begin; x < pairs; ++x) {
        d[4 * x] = y[2 * x];
        d[4 * x + 1] = chroma_sample(rise, src.cb, src.cb_stride, r, x, exact);
        d[4 * x + 2] = y[2 * x + 1];
        d[4 * x + 3] = chroma_sample(rise, src.cr, src.cr_stride, r, x, exact);
    }
}

void yuv420_to_yuy2_rows(const chroma_rise& rise, const yuv420_planes& src, int32_t w, int32_t rows, uint8_t* dst,
                         int stride)
{
    for (int32_t r = 0; r < rows; ++r)
        yuv420_to_yuy2_row_tail(rise, src, rows, r, 0, w / 2, dst + static_cast<ptrdiff_t>(r) * stride);
}

}  // namespace media
