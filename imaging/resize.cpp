// The resize entry points and resize_general: checks, destination size, the per-row and
// per-column offset and weight tables, work rows, and one call of a row driver.
#include "imaging/resize.h"

#include <algorithm>
#include <cmath>

#include "imaging/alloc.h"
#include "imaging/rowfilters/rowfilters.h"

namespace img {

namespace {

// Added before every truncation of a position, so that a position a hair below a whole
// sample takes that sample.
constexpr double nudge = 0.0000001;

int32_t trunc_index(double p)
{
    return static_cast<int32_t>(p + nudge);
}

// The destination extent for a region extent and factor (0: nothing would be produced). s is
// the unclamped scaled extent, which the mapping uses.
int32_t settle_extent(int32_t extent, double factor, int32_t requested, double& s)
{
    s = extent * factor;
    const double n = s + nudge;
    if (n >= requested)
        return requested;
    if (static_cast<int32_t>(n) > 0)
        return static_cast<int32_t>(n);
    return n >= 0.5 ? 1 : 0;
}

// One direction of the mapping: count positions from `first` by `step`, each the previous one
// plus the step in double precision.
struct mapping {
    double first;
    double step;
};

mapping map_axis(int32_t interpolation, int32_t extent, double factor, double s, double shift)
{
    if (interpolation == RESIZE_NEAREST) {
        const double step = 1.0 / factor;
        return {0.5 * step + shift, step};
    }
    return {shift, s > 1.0 ? (extent - 1) / (s - 1.0) : 0.0};
}

// Calls f(j, p) for the count positions of an axis, p kept inside [0, last]: only shifts
// can move a position outside, and every table below relies on the source index staying
// inside the image.
template <class F>
void walk(const mapping& m, int32_t count, double last, F f)
{
    double p = m.first;
    for (int32_t j = 0; j < count; ++j, p += m.step)
        f(j, std::clamp(p, 0.0, last));
}

// Every block of one call, freed together.
class blocks {
public:
    explicit blocks(const buffer_ops& ops) : ops_(ops) {}
    ~blocks()
    {
        for (int i = 0; i < n_; ++i)
            aligned_free(p_[i]);
    }
    blocks(const blocks&) = delete;
    blocks& operator=(const blocks&) = delete;
    // n elements of 2 or 4 bytes; null when the allocation failed (then every later call
    // fails too).
    template <class T>
    T* get(int64_t n)
    {
        if (failed_ || n > INT32_MAX) {
            failed_ = true;
            return nullptr;
        }
        void* p = sizeof(T) == 2 ? ops_.aligned_alloc_u16(static_cast<int32_t>(n))
                                 : ops_.aligned_alloc_u32(static_cast<int32_t>(n));
        if (!p) {
            failed_ = true;
            return nullptr;
        }
        p_[n_++] = p;
        return static_cast<T*>(p);
    }
    bool failed() const { return failed_; }

private:
    const buffer_ops& ops_;
    void* p_[16] = {};
    int n_ = 0;
    bool failed_ = false;
};

bool valid_channels(int32_t mem, int32_t proc, int32_t planar)
{
    if (planar)
        return mem == proc && (proc == 3 || proc == 4);
    return (mem == proc && (proc == 1 || proc == 3 || proc == 4)) || (mem == 4 && proc == 3);
}

// Offsets and linear weights of one axis. `scale` is the source step (rows) or the channel
// count (columns); `last` the image's last index counted from the region's origin.
void linear_axis(const mapping& m, int32_t count, int32_t last, int32_t scale, int32_t* offsets, uint16_t* weights,
                 bool pairs)
{
    walk(m, count, last, [&](int32_t j, double p) {
        const int32_t k = trunc_index(p);
        int32_t base = k;
        int32_t w = 16384;
        if (k >= last)
            base = last - 1;
        else
            w = static_cast<int32_t>((p - k) * 16384 + nudge);
        offsets[j] = static_cast<int32_t>(int64_t(base) * scale);
        if (pairs) {
            weights[2 * j] = static_cast<uint16_t>(16384 - w);
            weights[2 * j + 1] = static_cast<uint16_t>(w);
        } else {
            weights[j] = static_cast<uint16_t>(w);
        }
    });
}

void linear_axis_f32(const mapping& m, int32_t count, int32_t last, int32_t scale, int32_t* offsets, float* weights)
{
    walk(m, count, last, [&](int32_t j, double p) {
        const int32_t k = trunc_index(p);
        if (k >= last) {
            offsets[j] = static_cast<int32_t>(int64_t(last - 1) * scale);
            weights[j] = 1.0f;
        } else {
            offsets[j] = static_cast<int32_t>(int64_t(k) * scale);
            weights[j] = static_cast<float>(p - k);
        }
    });
}

// Cubic windows b - 1 .. b + 2 kept inside the image by the absolute index a = origin + k.
void cubic_axis(const mapping& m, int32_t count, int32_t origin, int32_t size, int32_t scale, int32_t* offsets,
                float* positions)
{
    walk(m, count, size - origin - 1, [&](int32_t j, double p) {
        const int32_t k = trunc_index(p);
        const int32_t a = origin + k;
        int32_t b = k;
        float t;
        if (a >= size - 1) {
            b = k - 2;
            t = 2.0f;
        } else {
            if (a == 0)
                b = k + 1;
            else if (a == size - 2)
                b = k - 1;
            t = static_cast<float>(p - b);
        }
        offsets[j] = static_cast<int32_t>(int64_t(b) * scale);
        positions[j] = t;
    });
}

// Lanczos-3 windows centred on k itself, with no move at the edges; six tap weights per
// position from its fraction.
void lanczos3_axis(const mapping& m, int32_t count, int32_t last, int32_t scale, int32_t* offsets, float* coefs)
{
    walk(m, count, last, [&](int32_t j, double p) {
        const int32_t k = trunc_index(p);
        const float fraction = static_cast<float>(p - k);
        offsets[j] = static_cast<int32_t>(int64_t(k) * scale);
        lanczos3_coeffs(&fraction, 1, coefs + 6 * int64_t(j));
    });
}

const void* const* planes_of(const void* p)
{
    return static_cast<const void* const*>(p);
}

}  // namespace

const void* row_driver_entry(const row_driver_table& t, int entry)
{
    auto p = [](auto f) { return reinterpret_cast<const void*>(f); };
    if (entry < 0 || entry >= 33)
        return nullptr;
    if (entry < 9)
        return p(t.nearest[entry]);
    if (entry < 15)
        return p(t.linear[entry - 9]);
    if (entry < 21)
        return p(t.cubic[entry - 15]);
    if (entry < 24)
        return p(t.lanczos3[entry - 21]);
    if (entry < 27)
        return p(t.lanczos3_c1[entry - 24]);
    if (entry < 30)
        return p(t.lanczos3_inner[entry - 27]);
    return p(t.lanczos3_inner_c1[entry - 30]);
}

prim_status resize_general_over(const row_driver_table& rows, prim_kernel_set alloc_set, const void* src,
                                image_size src_size, int32_t src_step, image_rect roi, void* dst, int32_t dst_step,
                                image_size dst_size, double x_factor, double y_factor, double x_shift,
                                double y_shift, int32_t ch_mem, int32_t ch_proc, int32_t sample_type, int32_t planar,
                                int32_t interpolation)
{
    if (!src || !dst)
        return PRIM_ERR_NULL_PTR;
    if (src_size.width <= 0 || src_size.height <= 0 || roi.x < 0 || roi.y < 0 || roi.width <= 0 || roi.height <= 0)
        return PRIM_ERR_SIZE;
    if (roi.x >= src_size.width || roi.y >= src_size.height)
        return PRIM_WARN_NO_OVERLAP;
    if (dst_size.width <= 0 || dst_size.height <= 0)
        return PRIM_ERR_SIZE;
    if (!(x_factor > 0.0) || !(y_factor > 0.0))
        return PRIM_ERR_FACTOR;
    if (interpolation != RESIZE_NEAREST && interpolation != RESIZE_LINEAR && interpolation != RESIZE_CUBIC &&
        interpolation != RESIZE_LANCZOS3 && interpolation != RESIZE_SUPERSAMPLE)
        return PRIM_ERR_INTERPOLATION;
    if (!valid_channels(ch_mem, ch_proc, planar))
        return PRIM_ERR_CHANNELS;
    if (sample_type < RESIZE_U8 || sample_type > RESIZE_F32)
        return PRIM_ERR_SIZE;
    const int plane_count = planar ? (ch_proc == 3 ? 3 : 4) : 1;
    if (planar) {
        for (int i = 0; i < plane_count; ++i) {
            if (!planes_of(src)[i] || !static_cast<void* const*>(dst)[i])
                return PRIM_ERR_NULL_PTR;
        }
    }

    // Area averaging only shrinks, and covers the source from its first row and column.
    const bool averaging = interpolation == RESIZE_SUPERSAMPLE;
    if (averaging && (x_factor > 1.0 || y_factor > 1.0))
        return PRIM_ERR_FACTOR;
    if (averaging && (x_shift != 0.0 || y_shift != 0.0))
        return PRIM_ERR_INTERPOLATION;

    // Small sources fall back to the interpolations whose windows they can hold.
    if (interpolation == RESIZE_LANCZOS3 && (src_size.width < 8 || src_size.height < 8))
        interpolation = RESIZE_CUBIC;
    if (interpolation == RESIZE_CUBIC && (src_size.width < 4 || src_size.height < 4))
        interpolation = RESIZE_LINEAR;
    if (!averaging && (src_size.width < 2 || src_size.height < 2))
        interpolation = RESIZE_NEAREST;
    // The Lanczos-3 drivers build their first window as if the first row were the window
    // centre of row 0 of the region: a vertical shift would give them wrong rows, and rows
    // below the image.
    if (interpolation == RESIZE_LANCZOS3 && y_shift != 0.0)
        return PRIM_ERR_INTERPOLATION;

    // Each interpolation's drivers: nearest 0, bilinear 9, cubic 15, Lanczos-3 21. An empty
    // entry is refused before anything is allocated or written.
    const bool one = ch_proc == 1 || planar;
    const int group_base = interpolation == RESIZE_NEAREST ? 0
                           : interpolation == RESIZE_LINEAR ? 9
                           : interpolation == RESIZE_CUBIC  ? 15
                                                            : 21;
    int entry = group_base + sample_type + (one ? 3 : 0);
    if (interpolation == RESIZE_NEAREST && !one && ch_proc == 4)
        entry += 6;
    if (!averaging && !row_driver_entry(rows, entry))
        return PRIM_ERR_INTERPOLATION;

    roi.width = std::min(roi.width, src_size.width - roi.x);
    roi.height = std::min(roi.height, src_size.height - roi.y);

    double sx, sy;
    const int32_t width = settle_extent(roi.width, x_factor, dst_size.width, sx);
    if (width == 0)
        return PRIM_ERR_EMPTY_RESULT;
    const int32_t height = settle_extent(roi.height, y_factor, dst_size.height, sy);
    if (height == 0)
        return PRIM_ERR_EMPTY_RESULT;
    const int64_t origin_bytes = int64_t(roi.y) * src_step +
                                 int64_t(roi.x) * (planar ? 1 : ch_mem) * (sample_type == RESIZE_U8    ? 1
                                                                          : sample_type == RESIZE_U16 ? 2
                                                                                                      : 4);
    if (averaging) {
        const image_size avail{src_size.width - roi.x, src_size.height - roi.y};
        for (int plane = 0; plane < plane_count; ++plane) {
            const uint8_t* s = static_cast<const uint8_t*>(planar ? planes_of(src)[plane] : src) + origin_bytes;
            void* d = planar ? static_cast<void* const*>(dst)[plane] : dst;
            const prim_status st =
                resize_supersample(alloc_set, s, src_step, avail, d, dst_step, {width, height}, x_factor, y_factor,
                                   planar ? 1 : ch_mem, planar ? 1 : ch_proc, sample_type);
            if (st != PRIM_OK)
                return st;
        }
        return PRIM_OK;
    }
    const mapping mx = map_axis(interpolation, roi.width, x_factor, sx, x_shift);
    const mapping my = map_axis(interpolation, roi.height, y_factor, sy, y_shift);

    // Steps and offsets count samples from here on.
    const int sample_shift = sample_type == RESIZE_U8 ? 0 : sample_type == RESIZE_U16 ? 1 : 2;
    const int32_t step = src_step >> sample_shift;
    const int32_t dstep = dst_step >> sample_shift;
    const int32_t col_scale = one ? 1 : ch_mem;
    const int32_t last_row = src_size.height - roi.y - 1;
    const int32_t last_col = src_size.width - roi.x - 1;

    blocks b(buffer_ops_for(alloc_set));
    int32_t* row_off = b.get<int32_t>(height);
    int32_t* col_off = b.get<int32_t>(width);
    if (b.failed())
        return PRIM_ERR_NO_MEMORY;

    const int64_t work_len = one ? width + 4 : ch_proc == 3 ? 3 * int64_t(width) + 12 : 4 * int64_t(width) + 16;
    void* tables[2] = {};
    void* work[6] = {};
    if (interpolation == RESIZE_NEAREST) {
        walk(my, height, roi.height, [&](int32_t i, double p) {
            row_off[i] = static_cast<int32_t>(int64_t(std::min(trunc_index(p), roi.height - 1)) * step);
        });
        walk(mx, width, roi.width, [&](int32_t j, double p) {
            col_off[j] = std::min(trunc_index(p), roi.width - 1) * col_scale;
        });
    } else if (interpolation == RESIZE_LINEAR && sample_type != RESIZE_F32) {
        uint16_t* rw = b.get<uint16_t>(height);
        uint16_t* cw = b.get<uint16_t>(2 * int64_t(width));
        work[0] = b.get<uint16_t>(work_len);
        work[1] = b.get<uint16_t>(work_len);
        if (b.failed())
            return PRIM_ERR_NO_MEMORY;
        linear_axis(my, height, last_row, step, row_off, rw, false);
        linear_axis(mx, width, last_col, col_scale, col_off, cw, true);
        tables[0] = rw, tables[1] = cw;
    } else if (interpolation == RESIZE_LINEAR) {
        float* rw = b.get<float>(height);
        float* cw = b.get<float>(width);
        work[0] = b.get<float>(work_len);
        work[1] = b.get<float>(work_len);
        if (b.failed())
            return PRIM_ERR_NO_MEMORY;
        linear_axis_f32(my, height, last_row, step, row_off, rw);
        linear_axis_f32(mx, width, last_col, col_scale, col_off, cw);
        tables[0] = rw, tables[1] = cw;
    } else if (interpolation == RESIZE_LANCZOS3) {
        float* rc = b.get<float>(6 * int64_t(height));
        float* cc = b.get<float>(6 * int64_t(width));
        for (int i = 0; i < 6; ++i)
            work[i] = b.get<float>(work_len);
        if (b.failed())
            return PRIM_ERR_NO_MEMORY;
        lanczos3_axis(my, height, last_row, step, row_off, rc);
        lanczos3_axis(mx, width, last_col, col_scale, col_off, cc);
        tables[0] = rc, tables[1] = cc;
    } else {
        float* rt = b.get<float>(height);
        float* ct = b.get<float>(width);
        for (int i = 0; i < 4; ++i)
            work[i] = b.get<float>(work_len);
        if (b.failed())
            return PRIM_ERR_NO_MEMORY;
        cubic_axis(my, height, roi.y, src_size.height, step, row_off, rt);
        cubic_axis(mx, width, roi.x, src_size.width, col_scale, col_off, ct);
        tables[0] = rt, tables[1] = ct;
    }

    const int64_t origin = origin_bytes;
    const int32_t pass_mem = planar ? 0 : ch_mem;
    const int32_t pass_proc = planar ? 0 : ch_proc;
    for (int plane = 0; plane < plane_count; ++plane) {
        const uint8_t* s = static_cast<const uint8_t*>(planar ? planes_of(src)[plane] : src) + origin;
        void* d = planar ? static_cast<void* const*>(dst)[plane] : dst;
        if (interpolation == RESIZE_NEAREST) {
            rows.nearest[entry](s, d, dstep, width, height, row_off, col_off, pass_mem);
        } else if (interpolation == RESIZE_LINEAR) {
            rows.linear[entry - 9](s, d, step, dstep, width, height, row_off, col_off, tables[0], tables[1], work[0],
                                   work[1], pass_mem, pass_proc);
        } else if (interpolation == RESIZE_LANCZOS3) {
            const float* rc = static_cast<const float*>(tables[0]);
            const float* cc = static_cast<const float*>(tables[1]);
            float* w[6];
            for (int i = 0; i < 6; ++i)
                w[i] = static_cast<float*>(work[i]);
            // Rows from the region's first row to the image's bottom, columns to its right edge.
            const int32_t avail_w = src_size.width - roi.x;
            const int32_t avail_h = src_size.height - roi.y;
            const int32_t enlarging = y_factor >= 1.0 ? 1 : 0;
            if (one) {
                rows.lanczos3_c1[entry - 24](s, d, step, dstep, width, height, row_off, col_off, rc, cc, w[0], w[1],
                                             w[2], w[3], w[4], w[5], roi.x, roi.y, avail_w, avail_h, enlarging);
            } else {
                rows.lanczos3[entry - 21](s, d, step, dstep, width, height, row_off, col_off, rc, cc, w[0], w[1],
                                          w[2], w[3], w[4], w[5], roi.x, roi.y, avail_w, avail_h, enlarging,
                                          pass_mem, pass_proc);
            }
        } else {
            rows.cubic[entry - 15](s, d, step, dstep, width, height, row_off, col_off,
                                   static_cast<const float*>(tables[0]), static_cast<const float*>(tables[1]),
                                   static_cast<float*>(work[0]), static_cast<float*>(work[1]),
                                   static_cast<float*>(work[2]), static_cast<float*>(work[3]), pass_mem, pass_proc);
        }
    }
    return PRIM_OK;
}

namespace {

template <prim_kernel_set S>
const row_driver_table& table_of()
{
    if constexpr (S == prim_kernel_set::sse2)
        return row_driver_table_sse2;
    else if constexpr (S == prim_kernel_set::sse3)
        return row_driver_table_sse3;
    else
        return row_driver_table_default;
}

template <prim_kernel_set S>
struct entries {
    static prim_status general(const void* src, image_size src_size, int32_t src_step, image_rect src_roi, void* dst,
                               int32_t dst_step, image_size dst_size, double x_factor, double y_factor,
                               double x_shift, double y_shift, int32_t ch_mem, int32_t ch_proc, int32_t sample_type,
                               int32_t planar, int32_t interpolation)
    {
        return resize_general_over(table_of<S>(), S, src, src_size, src_step, src_roi, dst, dst_step, dst_size,
                                   x_factor, y_factor, x_shift, y_shift, ch_mem, ch_proc, sample_type, planar,
                                   interpolation);
    }
    // The 8-bit entry points: packed pixels of Mem samples, Proc of them resized. They take
    // nearest, bilinear and cubic only; Lanczos-3 and area averaging stay resize_general's.
    // Any other code is refused where resize_general checks the code, so the checks before
    // it (pointers, sizes, factors) keep their order.
    template <int32_t Mem, int32_t Proc>
    static prim_status packed(const uint8_t* src, image_size src_size, int32_t src_step, image_rect src_roi,
                              uint8_t* dst, int32_t dst_step, image_size dst_size, double x_factor, double y_factor,
                              int32_t interpolation)
    {
        if (interpolation != RESIZE_NEAREST && interpolation != RESIZE_LINEAR && interpolation != RESIZE_CUBIC)
            interpolation = 0;
        return general(src, src_size, src_step, src_roi, dst, dst_step, dst_size, x_factor, y_factor, 0.0, 0.0, Mem,
                       Proc, RESIZE_U8, 0, interpolation);
    }
    static constexpr resize_ops table()
    {
        return resize_ops{kernel_set_name(S), &packed<1, 1>, &packed<4, 4>, &packed<3, 3>,
                          &packed<4, 3>,      &general,      &table_of<S>()};
    }
};

}  // namespace

const resize_ops& resize_ops_for(prim_kernel_set set)
{
    static const resize_ops ops[3] = {entries<prim_kernel_set::default_set>::table(),
                                      entries<prim_kernel_set::sse2>::table(),
                                      entries<prim_kernel_set::sse3>::table()};
    return ops[kernel_set_index(set)];
}

}  // namespace img
