// The area-averaging resize: every destination pixel is the mean of the source area it
// covers, 1 / x_factor columns by 1 / y_factor rows.
//
// When both ratios are whole numbers every destination row covers the same whole rows and
// every destination column the same whole columns: the set's column-sum accumulator adds the
// rows of a destination row, and groups of its sums are scaled by x_factor x y_factor. The
// 32-bit column sums of 16-bit samples would wrap past 32,768 rows (8-bit samples past
// 8,421,504), so taller groups are summed in parts and the parts added in 64 bits. Otherwise
// rows and columns are weighted by the fraction of them that a destination pixel covers,
// in double precision.
#include <algorithm>
#include <climits>
#include <cmath>
#include <type_traits>

#include "imaging/alloc.h"
#include "imaging/prims.h"
#include "imaging/rowfilters/rowfilters.h"

namespace img {

const colsum_table& colsum_table_for(prim_kernel_set set)
{
    const colsum_table* tables[3] = {&colsum_table_default, &colsum_table_sse2, &colsum_table_sse3};
    return *tables[kernel_set_index(set)];
}

namespace {

// Whole ratio 1 / factor, or 0.
int32_t whole_ratio(double factor)
{
    const double r = 1.0 / factor;
    const double n = std::round(r);
    return std::fabs(r - n) <= 1e-7 * n && n <= INT32_MAX ? static_cast<int32_t>(n) : 0;
}

template <class T>
struct sample_traits {
    using sum = int32_t;    // a column sum
    using total = int64_t;  // a destination pixel's sum
    static constexpr int64_t max = std::is_same_v<T, uint8_t> ? 255 : 65535;
    // The most rows whose samples a 32-bit sum holds.
    static constexpr int32_t rows_per_part = static_cast<int32_t>(INT32_MAX / max);
    static T convert(double mean)
    {
        const double v = std::floor(mean + 0.5);
        return static_cast<T>(v <= 0.0 ? 0.0 : v >= double(max) ? double(max) : v);
    }
};
template <>
struct sample_traits<float> {
    using sum = float;
    using total = double;
    static constexpr int32_t rows_per_part = INT32_MAX;
    static float convert(double mean) { return static_cast<float>(mean); }
};

// Blocks of one call, freed together.
struct owned {
    void* p[2] = {};
    ~owned()
    {
        for (void* q : p)
            aligned_free(q);
    }
};

template <class T>
T* row_at(void* base, int64_t row, int32_t step)
{
    return reinterpret_cast<T*>(static_cast<uint8_t*>(base) + row * step);
}
template <class T>
const T* row_at(const void* base, int64_t row, int32_t step)
{
    return reinterpret_cast<const T*>(static_cast<const uint8_t*>(base) + row * step);
}

template <class T>
struct plane {
    const void* src;
    int32_t src_step;
    image_size avail;
    void* dst;
    int32_t dst_step;
    image_size size;
    double fx, fy;
    int32_t mem, chans;  // samples per pixel in memory, and summed (the first `chans`)
};

// Whole ratios n x m inside the image.
template <class T>
prim_status average_whole(const plane<T>& p, int32_t n, int32_t m, const buffer_ops& ops, const colsum_table& acc)
{
    using tr = sample_traits<T>;
    using S = typename tr::sum;
    using Tot = typename tr::total;
    const int32_t src_w = p.size.width * n;
    const int64_t sum_bytes = int64_t(src_w) * p.mem * 4;
    const int64_t total_bytes = int64_t(p.size.width) * p.chans * int64_t(sizeof(Tot));
    if (sum_bytes > INT32_MAX || total_bytes > INT32_MAX)
        return PRIM_ERR_NO_MEMORY;
    owned blocks;
    S* sums = static_cast<S*>(blocks.p[0] = ops.aligned_alloc_u8(static_cast<int32_t>(sum_bytes)));
    Tot* totals = static_cast<Tot*>(blocks.p[1] = ops.aligned_alloc_u8(static_cast<int32_t>(total_bytes)));
    if (!sums || !totals)
        return PRIM_ERR_NO_MEMORY;

    auto accumulate = [&](const T* row, int32_t rows) {
        if constexpr (std::is_same_v<T, uint8_t>) {
            p.chans == 1 ? acc.u8_c1(row, p.src_step, src_w, rows, sums)
            : p.chans == 3 ? acc.u8_c3(row, p.src_step, src_w, rows, sums, p.mem)
                         : acc.u8_c4(row, p.src_step, src_w, rows, sums);
        } else if constexpr (std::is_same_v<T, uint16_t>) {
            p.chans == 1 ? acc.u16_c1(row, p.src_step, src_w, rows, sums)
            : p.chans == 3 ? acc.u16_c3(row, p.src_step, src_w, rows, sums, p.mem)
                         : acc.u16_c4(row, p.src_step, src_w, rows, sums);
        } else {
            p.chans == 1 ? acc.f32_c1(row, p.src_step, src_w, rows, sums)
            : p.chans == 3 ? acc.f32_c3(row, p.src_step, src_w, rows, sums, p.mem)
                         : acc.f32_c4(row, p.src_step, src_w, rows, sums);
        }
    };
    const double scale = p.fx * p.fy;
    for (int32_t i = 0; i < p.size.height; ++i) {
        std::fill(totals, totals + int64_t(p.size.width) * p.chans, Tot(0));
        for (int32_t done = 0; done < m;) {
            const int32_t rows = std::min(m - done, tr::rows_per_part);
            ops.zero_bytes(sums, static_cast<int32_t>(sum_bytes));
            accumulate(row_at<T>(p.src, int64_t(i) * m + done, p.src_step), rows);
            for (int32_t j = 0; j < p.size.width; ++j)
                for (int32_t q = 0; q < n; ++q)
                    for (int32_t ch = 0; ch < p.chans; ++ch)
                        totals[int64_t(j) * p.chans + ch] += Tot(sums[(int64_t(j) * n + q) * p.mem + ch]);
            done += rows;
        }
        T* out = row_at<T>(p.dst, i, p.dst_step);
        for (int32_t j = 0; j < p.size.width; ++j)
            for (int32_t ch = 0; ch < p.chans; ++ch)
                out[int64_t(j) * p.mem + ch] = tr::convert(double(totals[int64_t(j) * p.chans + ch]) * scale);
    }
    return PRIM_OK;
}

// The source pixels [from, to) that destination pixel j covers along an axis of `avail`
// pixels, and the share of the first and last of them.
struct span {
    int32_t from, to;
    double lo, hi;
    double share(int32_t k) const { return std::min(hi, double(k) + 1) - std::max(lo, double(k)); }
};
span cover(int32_t j, double factor, int32_t avail)
{
    const double lo = std::min(j / factor, double(avail));
    const double hi = std::min((j + 1) / factor, double(avail));
    span s{static_cast<int32_t>(std::floor(lo)), static_cast<int32_t>(std::ceil(hi)), lo, hi};
    if (s.from >= avail || s.to <= s.from) {  // nothing left of the image: its last pixel
        s.from = avail - 1, s.to = avail;
        s.lo = avail - 1, s.hi = avail;
    }
    return s;
}

// Any factors: covered fractions as weights, the mean over the covered area.
template <class T>
prim_status average_fractions(const plane<T>& p, const buffer_ops& ops)
{
    const span last = cover(p.size.width - 1, p.fx, p.avail.width);
    const int32_t src_w = last.to;
    const int64_t row_bytes = int64_t(src_w) * p.chans * 8;
    if (row_bytes > INT32_MAX)
        return PRIM_ERR_NO_MEMORY;
    owned blocks;
    double* acc = static_cast<double*>(blocks.p[0] = ops.aligned_alloc_u8(static_cast<int32_t>(row_bytes)));
    if (!acc)
        return PRIM_ERR_NO_MEMORY;
    for (int32_t i = 0; i < p.size.height; ++i) {
        const span rows = cover(i, p.fy, p.avail.height);
        std::fill(acc, acc + int64_t(src_w) * p.chans, 0.0);
        double row_area = 0;
        for (int32_t r = rows.from; r < rows.to; ++r) {
            const double w = rows.share(r);
            row_area += w;
            const T* s = row_at<T>(p.src, r, p.src_step);
            for (int32_t x = 0; x < src_w; ++x)
                for (int32_t ch = 0; ch < p.chans; ++ch)
                    acc[int64_t(x) * p.chans + ch] += w * double(s[int64_t(x) * p.mem + ch]);
        }
        T* out = row_at<T>(p.dst, i, p.dst_step);
        for (int32_t j = 0; j < p.size.width; ++j) {
            const span cols = cover(j, p.fx, p.avail.width);
            for (int32_t ch = 0; ch < p.chans; ++ch) {
                double sum = 0, area = 0;
                for (int32_t x = cols.from; x < cols.to; ++x) {
                    const double w = cols.share(x);
                    sum += w * acc[int64_t(x) * p.chans + ch];
                    area += w;
                }
                out[int64_t(j) * p.mem + ch] = sample_traits<T>::convert(sum / (area * row_area));
            }
        }
    }
    return PRIM_OK;
}

template <class T>
prim_status average(const plane<T>& p, prim_kernel_set set)
{
    const int32_t n = whole_ratio(p.fx), m = whole_ratio(p.fy);
    if (n > 0 && m > 0 && int64_t(p.size.width) * n <= p.avail.width && int64_t(p.size.height) * m <= p.avail.height)
        return average_whole(p, n, m, buffer_ops_for(set), colsum_table_for(set));
    return average_fractions(p, buffer_ops_for(set));
}

}  // namespace

prim_status resize_supersample(prim_kernel_set set, const void* src, int32_t src_step, image_size avail, void* dst,
                               int32_t dst_step, image_size dst_size, double x_factor, double y_factor,
                               int32_t channels_in_memory, int32_t channels_processed, int32_t sample_type)
{
    const int32_t mem = channels_in_memory, chans = channels_processed;
    switch (sample_type) {
    case 0:
        return average(plane<uint8_t>{src, src_step, avail, dst, dst_step, dst_size, x_factor, y_factor, mem, chans},
                       set);
    case 1:
        return average(plane<uint16_t>{src, src_step, avail, dst, dst_step, dst_size, x_factor, y_factor, mem, chans},
                       set);
    default:
        return average(plane<float>{src, src_step, avail, dst, dst_step, dst_size, x_factor, y_factor, mem, chans},
                       set);
    }
}

}  // namespace img
