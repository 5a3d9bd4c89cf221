// The row drivers, written once over a kernel set: a policy type whose static members are the
// set's row kernels, overloaded by sample type (see the default set's kernels for the
// interface). Each set instantiates these with its own policy, so every set makes the same
// kernel calls with the same arguments in the same order for the same request.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace img::rowfilters {

// Column weights, work-row elements and row weights of the bilinear passes per sample type:
// Q14 integers on 16-bit work rows for 8- and 16-bit samples, floats for floats.
template <class T>
struct linear_types {
    using col_weight = uint16_t;
    using work = uint16_t;
    using row_weight = int32_t;
};
template <>
struct linear_types<float> {
    using col_weight = float;
    using work = float;
    using row_weight = float;
};

// Copies N samples of the source pixel that each destination pixel maps to; the destination
// advances by the pixel step (channels in memory) for three samples, by N otherwise. Samples
// are copied as bits. With Pairs the row is walked two columns per step, which copies the
// same samples.
template <class P, class T, int N>
void nearest_rows(const void* src_v, void* dst_v, int32_t dst_step, int32_t width, int32_t height,
                  const int32_t* rows, const int32_t* cols, int32_t channels)
{
    const T* src = static_cast<const T*>(src_v);
    T* dst = static_cast<T*>(dst_v);
    const ptrdiff_t advance = N == 3 ? channels : N;
    auto copy = [](const T* s, T* d) { std::memcpy(d, s, N * sizeof(T)); };
    for (int32_t i = 0; i < height; ++i, dst += dst_step) {
        const T* row = src + rows[i];
        T* d = dst;
        int32_t j = 0;
        if constexpr (P::nearest_pairs && N != 4) {
            for (; j + 2 <= width; j += 2, d += 2 * advance) {
                copy(row + cols[j], d);
                copy(row + cols[j + 1], d + advance);
            }
        }
        for (; j < width; ++j, d += advance)
            copy(row + cols[j], d);
    }
}

// Whether the walk has moved from `cur` on to `d` by at least `by` (in the direction of the
// step s; a zero step counts as negative).
inline bool moved(int64_t d, int64_t cur, int32_t s)
{
    return s > 0 ? d > cur : d < cur;
}
inline bool moved_by(int64_t d, int64_t limit, int32_t s)
{
    return s > 0 ? d >= limit : d <= limit;
}

// Bilinear: a ring of two work rows. Row 0's upper row r0 is filtered before the walk so
// that the walk's first move (onto r0) filters only r0 + s; afterwards a row is filtered when
// it enters the window: the new lower row on every move, the new upper row too when the move
// is longer than one row.
template <class P, class T, bool C1>
void linear_rows(const void* src_v, void* dst_v, int32_t s, int32_t dst_step, int32_t width, int32_t height,
                 const int32_t* rows, const int32_t* cols, const void* row_weights_v, const void* col_weights_v,
                 void* work0, void* work1, int32_t ch_mem, int32_t ch_proc)
{
    using types = linear_types<T>;
    using W = typename types::work;
    const T* src = static_cast<const T*>(src_v);
    T* dst = static_cast<T*>(dst_v);
    const auto* row_w = static_cast<const typename types::col_weight*>(row_weights_v);
    const auto* col_w = static_cast<const typename types::col_weight*>(col_weights_v);

    auto filter = [&](int64_t r, W* out) {
        const T* p = src + r;
        if constexpr (C1)
            P::linear_hpass_c1(p, width, cols, col_w, out);
        else if (ch_proc == 3)
            P::linear_hpass_c3(p, width, ch_mem, cols, col_w, out);
        else
            P::linear_hpass_c4(p, width, cols, col_w, out);
    };
    auto blend = [&](T* d, typename types::row_weight w, const W* up, const W* lo) {
        if constexpr (C1)
            P::linear_vpass(d, width, w, up, lo);
        else if (ch_mem == ch_proc)
            P::linear_vpass(d, width * ch_proc, w, up, lo);
        else
            P::linear_vpass_keep4(d, width, w, up, lo);
    };

    W* upper = static_cast<W*>(work0);
    W* lower = static_cast<W*>(work1);
    const int64_t r0 = rows[0];
    filter(r0, lower);
    int64_t cur = s > 0 ? r0 - 1 : r0 + 1;
    for (int32_t i = 0; i < height; ++i, dst += dst_step) {
        const int64_t d = rows[i];
        if (moved(d, cur, s)) {
            std::swap(upper, lower);
            filter(d + s, lower);
            if (moved(d, cur + s, s))
                filter(d, upper);
            cur = d;
        }
        blend(dst, static_cast<typename types::row_weight>(row_w[i]), upper, lower);
    }
}

// Cubic: a ring of four work rows holding rows d - s, d, d + s, d + 2s of the current base d.
// Rows r0 - s, r0 and r0 + s are filtered before the walk (the window of a base one row
// before r0, its first row missing); a move filters the rows entering the window from the
// bottom up: d + 2s, then d + s, d and d - s as the move is at least two, three or four rows
// long. The roles rotate; work rows are never copied.
template <class P, class T, bool C1>
void cubic_rows(const void* src_v, void* dst_v, int32_t s, int32_t dst_step, int32_t width, int32_t height,
                const int32_t* rows, const int32_t* cols, const float* row_t, const float* col_t, float* work0,
                float* work1, float* work2, float* work3, int32_t ch_mem, int32_t ch_proc)
{
    const T* src = static_cast<const T*>(src_v);
    T* dst = static_cast<T*>(dst_v);

    auto filter = [&](int64_t r, float* out) {
        const T* p = src + r;
        if constexpr (C1)
            P::cubic_hpass_c1(p, width, cols, col_t, out);
        else if (ch_proc == 3)
            P::cubic_hpass_c3(p, width, ch_mem, cols, col_t, out);
        else
            P::cubic_hpass_c4(p, width, cols, col_t, out);
    };

    float* f1 = work0;
    float* f2 = work1;
    float* f3 = work2;
    float* f4 = work3;
    const int64_t r0 = rows[0];
    filter(r0 - s, f2);
    filter(r0, f3);
    filter(r0 + s, f4);
    int64_t base = s > 0 ? r0 - 1 : r0 + 1;
    for (int32_t i = 0; i < height; ++i, dst += dst_step) {
        const int64_t d = rows[i];
        if (moved(d, base, s)) {
            float* old = f1;
            f1 = f2, f2 = f3, f3 = f4, f4 = old;
            filter(d + 2 * int64_t(s), f4);
            if (moved_by(d, base + 2 * int64_t(s), s)) {
                old = f1;
                f1 = f2, f2 = f3, f3 = old;
                filter(d + s, f3);
                if (moved_by(d, base + 3 * int64_t(s), s)) {
                    std::swap(f1, f2);
                    filter(d, f2);
                    if (moved_by(d, base + 4 * int64_t(s), s))
                        filter(d - s, f1);
                }
            }
            base = d;
        }
        if constexpr (C1)
            P::cubic_vpass(dst, width, row_t[i], f1, f2, f3, f4);
        else if (ch_mem == ch_proc)
            P::cubic_vpass(dst, width * ch_proc, row_t[i], f1, f2, f3, f4);
        else
            P::cubic_vpass_keep4(dst, width, row_t[i], f1, f2, f3, f4);
    }
}

// Lanczos-3: a ring of six work rows in the roles first to sixth, holding the window rows
// k - 2 .. k + 3 of the current centre k. Rows are filtered when they enter the window; the
// edge drivers (Inner false) stand the image's first row for rows above it and its last row
// for rows below it, by copying work rows where the start window and the enlargement walk
// need them and by filtering the last row again in the reduction walk. Offsets are taken
// relative to the first row offset, which resize_general makes 0.
template <class P, class T, bool C1, bool Inner>
void lanczos3_rows(const void* src_v, void* dst_v, int32_t s, int32_t dst_step, int32_t width, int32_t height,
                   const int32_t* rows, const int32_t* cols, const float* row_c, const float* col_c, float* work0,
                   float* work1, float* work2, float* work3, float* work4, float* work5, int32_t roi_x,
                   int32_t roi_y, int32_t avail_w, int32_t avail_h, int32_t enlarging, int32_t ch_mem,
                   int32_t ch_proc)
{
    const T* src = static_cast<const T*>(src_v);
    T* dst = static_cast<T*>(dst_v);
    const int64_t step = s;

    auto filter = [&](int64_t r, float* out) {
        const T* p = src + r;
        if constexpr (Inner) {
            if constexpr (C1)
                P::lanczos3_hpass_inner_c1(p, cols, col_c, out, width);
            else if (ch_proc == 3)
                P::lanczos3_hpass_inner_c3(p, ch_mem, cols, col_c, out, width);
            else
                P::lanczos3_hpass_inner_c4(p, cols, col_c, out, width);
        } else {
            if constexpr (C1)
                P::lanczos3_hpass_c1(p, cols, col_c, out, width, roi_x, avail_w);
            else if (ch_proc == 3)
                P::lanczos3_hpass_c3(p, ch_mem, cols, col_c, out, width, roi_x, avail_w);
            else
                P::lanczos3_hpass_c4(p, cols, col_c, out, width, roi_x, avail_w);
        }
    };
    const int32_t copy_count = C1 ? width : width * ch_proc;
    auto copy = [&](const float* from, float* to) { P::copy_u32(from, to, copy_count); };

    float* role[6] = {work0, work1, work2, work3, work4, work5};
    const int64_t r0 = rows[0];
    if constexpr (Inner) {
        for (int k = 1; k < 6; ++k)
            filter(r0 + (k - 3) * step, role[k]);
    } else {
        // Rows 0, 1 and 2, then rows -2 and -1, decided as if the first offset were 0.
        filter(r0, role[3]);
        if (avail_h == 1) {
            copy(role[3], role[4]);
            copy(role[3], role[5]);
        } else {
            filter(r0 + step, role[4]);
            if (avail_h == 2)
                copy(role[4], role[5]);
            else
                filter(r0 + 2 * step, role[5]);
        }
        if (roi_y == 0) {
            copy(role[3], role[1]);
            copy(role[3], role[2]);
        } else if (roi_y == 1) {
            filter(r0 - step, role[2]);
            copy(role[2], role[1]);
        } else {
            filter(r0 - 2 * step, role[1]);
            filter(r0 - step, role[2]);
        }
    }
    // One sample behind the first row in the direction of the walk: row 0 is a move by one.
    int64_t cur = s > 0 ? r0 - 1 : r0 + 1;
    const int64_t last = (int64_t(avail_h) - 1) * step;  // the image's last row, B
    for (int32_t i = 0; i < height; ++i, dst += dst_step) {
        const int64_t d = rows[i];
        if (moved(d, cur, s)) {
            if (!Inner && enlarging) {
                // A move by one row: row k + 3, or a copy of row B once k + 3 is below it.
                if (moved_by(d, (int64_t(avail_h) - 3) * step, s))
                    copy(role[5], role[0]);
                else
                    filter(d + 3 * step, role[0]);
                float* old = role[0];
                for (int k = 0; k < 5; ++k)
                    role[k] = role[k + 1];
                role[5] = old;
            } else {
                // c new rows, c the move in rows (at most 6), filtered from the bottom of the
                // window up into the first c roles; rows below B are row B filtered again.
                int c = 1;
                for (int m = 2; m <= 6; ++m)
                    c += moved_by(d, cur + m * step, s) ? 1 : 0;
                int below = 0;  // how many of rows k + 1 .. k + 3 lie below B
                if constexpr (!Inner)
                    below = d == last ? 3 : d == last - step ? 2 : d == last - 2 * step ? 1 : 0;
                for (int j = 0; j < c; ++j) {
                    const int ahead = 3 - j;  // row k + ahead
                    filter(ahead > 3 - below ? last : d + ahead * step, role[j]);
                }
                float* next[6];
                int n = 0;
                for (int k = c; k < 6; ++k)
                    next[n++] = role[k];
                for (int k = c - 1; k >= 0; --k)
                    next[n++] = role[k];
                for (int k = 0; k < 6; ++k)
                    role[k] = next[k];
            }
            cur = d;
        }
        const float* c = row_c + 6 * int64_t(i);
        if constexpr (C1)
            P::lanczos3_vpass(dst, width, c, role[0], role[1], role[2], role[3], role[4], role[5]);
        else if (ch_mem == ch_proc)
            P::lanczos3_vpass(dst, width * ch_proc, c, role[0], role[1], role[2], role[3], role[4], role[5]);
        else
            P::lanczos3_vpass_keep4(dst, width, c, role[0], role[1], role[2], role[3], role[4], role[5]);
    }
}

}  // namespace img::rowfilters
