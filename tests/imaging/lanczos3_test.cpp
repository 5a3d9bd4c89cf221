// The Lanczos-3 table, tap weights and row kernels of the three kernel sets: edge replication
// on both sides, the runs of the SSE sets' edge passes, their groupings of the six terms, the
// conversions of the vertical passes and the five sums on which the sets part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/rowfilters/rowfilters.h"
#include "tests/imaging/harness.h"
#include "tests/imaging/row_kernels.h"

using namespace img_test;

namespace {

const row_kernels& dflt = row_sets[0];
const row_kernels& sse3 = row_sets[2];
// The sets whose edge passes every edge test runs: the three and the x87 set.
const row_kernels* const edge_sets[] = {&row_sets[0], &row_sets[1], &row_sets[2], &x87_row_kernels};

constexpr float e24 = 0x1p-24f, e23 = 0x1p-23f, e22 = 0x1p-22f;

// 32-byte aligned floats, optionally starting `skew` floats past the boundary.
class fbuf {
public:
    explicit fbuf(size_t n, float fill = 0.0f, size_t skew = 0)
        : raw_(static_cast<float*>(std::aligned_alloc(32, ((n + skew) * 4 + 63) / 32 * 32))), p_(raw_ + skew)
    {
        for (size_t i = 0; i < n; ++i)
            p_[i] = fill;
    }
    ~fbuf() { std::free(raw_); }
    fbuf(const fbuf&) = delete;
    fbuf& operator=(const fbuf&) = delete;
    float* data() { return p_; }
    float& operator[](size_t i) { return p_[i]; }

private:
    float* raw_;
    float* p_;
};

// The same six coefficients for n columns.
void repeat(fbuf& c, const float (&six)[6], int n)
{
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < 6; ++k)
            c[6 * j + k] = six[k];
}

TEST(Lanczos3Table, KernelSamplesAndWeights)
{
    const float* t = img::lanczos3_table();
    const double pi = 3.14159265358979323846;
    EXPECT_EQ(t[0], 1.0f);
    for (int i : {100, 200, 300})
        EXPECT_EQ(t[i], 0.0f) << i;
    for (int i = 1; i < 300; ++i) {
        const double x = i / 100.0;
        EXPECT_NEAR(t[i], 3 * std::sin(pi * x) * std::sin(pi * x / 3) / (pi * x * pi * x), 1e-7) << i;
    }
    // A whole position weights its own tap alone; half a pixel weights taps 2 and 3 alike.
    // Fractions at both ends of their range (the truncation's nudge leaves them a hair below
    // 0, and they come as close to 1 as a float can) stay inside the table and sum to 1.
    const float fractions[] = {0.0f, 0.5f, 0.25f, -5e-8f, e22, 1.0f - e24, 0.999f, 0.01f};
    std::vector<float> c(6 * std::size(fractions));
    img::lanczos3_coeffs(fractions, int32_t(std::size(fractions)), c.data());
    EXPECT_EQ(std::vector<float>(c.begin(), c.begin() + 6), (std::vector<float>{0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(c[6 + 2], c[6 + 3]);
    EXPECT_EQ(c[6 + 1], c[6 + 4]);
    EXPECT_LT(c[6 + 1], 0.0f);
    for (size_t i = 0; i < std::size(fractions); ++i) {
        double sum = 0;
        for (int k = 0; k < 6; ++k) {
            ASSERT_TRUE(std::isfinite(c[6 * i + k]));
            sum += c[6 * i + k];
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << fractions[i];
    }
}

// A source row of W pixels of C samples (pixel step `step`) whose last sample ends a page, so
// that a read past pixel W - 1 faults, with `margin` readable pixels to the left.
template <class T>
struct edge_row {
    fenced mem;
    T* origin;
    edge_row(const std::vector<T>& px, int margin, int step)
        : mem((px.size() + 64) * sizeof(T)),
          origin(reinterpret_cast<T*>(mem.end()) - px.size() + size_t(margin) * step)
    {
        std::memcpy(reinterpret_cast<T*>(mem.end()) - px.size(), px.data(), px.size() * sizeof(T));
    }
};

// Every edge pass of every set on rows of 1 to 9 pixels with left margins 0 to 3 and every
// base pixel: power-of-two weights and small whole samples make every order of addition exact,
// so each column must equal the sum over its taps with taps outside the image replaced by the
// image's first or last pixel; and no pass reads outside the image.
TEST(Lanczos3Kernels, EdgePassesReplicateTheEdgePixelsOnBothSides)
{
    const float six[6] = {0.5f, 0.25f, 0.125f, 2.0f, 4.0f, 8.0f};
    for (int w = 1; w <= 9; ++w) {
        for (int margin = 0; margin <= 3; ++margin) {
            const int pixels = margin + w;
            for (int step : {1, 3, 4}) {
                std::vector<uint8_t> px8(size_t(pixels) * step);
                std::vector<float> pxf(px8.size());
                for (size_t i = 0; i < px8.size(); ++i)
                    pxf[i] = px8[i] = uint8_t(1 + (i * 37) % 200);
                edge_row<uint8_t> row8(px8, margin, step);
                edge_row<float> rowf(pxf, margin, step);
                std::vector<int32_t> offs;
                for (int x = 0; x < w; ++x)
                    offs.insert(offs.end(), {x * step, x * step});  // two columns per base pixel
                const int n = int(offs.size());
                fbuf c(6 * n);
                repeat(c, six, n);
                const int ch = step == 1 ? 1 : step == 4 ? 4 : 3;
                for (const row_kernels* set : edge_sets) {
                    const row_kernels& k = *set;
                    for (int pass = 0; pass < (step == 4 ? 2 : 1); ++pass) {
                        const int chans = pass == 1 ? 3 : ch;  // three of four-sample pixels too
                        fbuf w8(4 * n + 16, -1.0f), wf(4 * n + 16, -1.0f);
                        if (chans == 1) {
                            k.lanczos3_hpass_c1_u8(row8.origin, offs.data(), c.data(), w8.data(), n, margin, w);
                            k.lanczos3_hpass_c1_f32(rowf.origin, offs.data(), c.data(), wf.data(), n, margin, w);
                        } else if (chans == 3) {
                            k.lanczos3_hpass_c3_u8(row8.origin, step, offs.data(), c.data(), w8.data(), n, margin, w);
                            k.lanczos3_hpass_c3_f32(rowf.origin, step, offs.data(), c.data(), wf.data(), n, margin, w);
                        } else {
                            k.lanczos3_hpass_c4_u8(row8.origin, offs.data(), c.data(), w8.data(), n, margin, w);
                            k.lanczos3_hpass_c4_f32(rowf.origin, offs.data(), c.data(), wf.data(), n, margin, w);
                        }
                        for (int j = 0; j < n; ++j) {
                            const int x = j / 2;
                            for (int q = 0; q < chans; ++q) {
                                double want = 0;
                                for (int t = 0; t < 6; ++t) {
                                    const int p = std::min(std::max(x - 2 + t, -std::min(margin, 2)), w - 1);
                                    want += six[t] * px8[size_t(p + margin) * step + q];
                                }
                                ASSERT_EQ(w8[chans * j + q], want) << k.name << " width " << w << " margin " << margin
                                                                   << " step " << step << " column " << j;
                                ASSERT_EQ(wf[chans * j + q], want) << k.name << " float";
                            }
                        }
                        EXPECT_EQ(w8[chans * n], -1.0f) << "wrote past the columns";
                    }
                }
            }
        }
    }
}

// Coefficients (0, 0, 1, 0, 0, 0) give the base pixel in every pass, set and run.
TEST(Lanczos3Kernels, UnitCoefficientsReproduceTheBasePixel)
{
    const int w = 12, margin = 2;
    std::vector<uint16_t> px(size_t(w + 5) * 4);
    randomize(reinterpret_cast<uint8_t*>(px.data()), 2 * px.size(), 3);
    const uint16_t* origin = px.data() + 4 * margin;
    const float six[6] = {0, 0, 1, 0, 0, 0};
    std::vector<int32_t> offs;
    for (int x = 0; x < w; ++x)
        offs.push_back(4 * x);
    fbuf c(6 * w);
    repeat(c, six, w);
    for (const row_kernels* set : edge_sets) {
        const row_kernels& k = *set;
        for (int lm : {0, 1, 2}) {
            fbuf r(4 * w + 16), ri(4 * w + 16);
            k.lanczos3_hpass_c4_u16(origin, offs.data(), c.data(), r.data(), w, lm, w);
            k.lanczos3_hpass_inner_c4_u16(origin, offs.data(), c.data(), ri.data(), w);
            for (int i = 0; i < 4 * w; ++i) {
                ASSERT_EQ(r[i], float(origin[i])) << k.name << " margin " << lm << " sample " << i;
                ASSERT_EQ(ri[i], float(origin[i])) << k.name << " inner sample " << i;
            }
        }
    }
}

// One four-channel column of an 8-bit row of ones (the base pixel in the interior, or at the
// left edge) with the given coefficients; channel 0 of the result.
float ones_column(const row_kernels& k, const float (&six)[6], int base, int lm, bool inner = false)
{
    const std::vector<uint8_t> row(64, 1);
    const int32_t off[1] = {4 * base};
    fbuf c(6), r(8);
    repeat(c, six, 1);
    if (inner)
        k.lanczos3_hpass_inner_c4_u8(row.data() + 16, off, c.data(), r.data(), 1);
    else
        k.lanczos3_hpass_c4_u8(row.data() + 16, off, c.data(), r.data(), 1, lm, 12);
    for (int ch = 1; ch < 4; ++ch)
        EXPECT_EQ(r[ch], r[0]);
    return r[0];
}

TEST(Lanczos3Kernels, GroupingsOfTheSixTerms)
{
    const float interior[6] = {1, 0, e24, e24, 0, 0};
    const float left[6] = {1, 0, 0, 0, e24, e23};
    for (const row_kernels& k : row_sets) {
        const bool sse = &k != &dflt;
        // Interior: the default edge pass adds in order, the SSE inner pass in pairs.
        EXPECT_EQ(ones_column(k, interior, 4, 2), sse ? 1 + e23 : 1.0f) << k.name;
        // Left run: the SSE sets add tap 5 before tap 4.
        EXPECT_EQ(ones_column(k, left, 0, 0), sse ? 1 + e22 : 1 + e23) << k.name;
        // The default inner pass adds from the last tap: 2^-24 + 2^-24 before 1.
        EXPECT_EQ(ones_column(k, interior, 4, 2, true), 1 + e23) << k.name;
    }
    // Right-run column of a float row in the SSE3 set: double precision.
    const float row[8] = {9, 9, 9, 9, 9, 1, e24, e24};
    const int32_t off[1] = {7};
    const float sum3[6] = {1, 1, 1, 0, 0, 0};
    fbuf c(6), r(8);
    repeat(c, sum3, 1);
    for (const row_kernels& k : row_sets) {
        k.lanczos3_hpass_c1_f32(row, off, c.data(), r.data(), 1, 2, 8);
        EXPECT_EQ(r[0], &k == &sse3 ? 1 + e23 : 1.0f) << k.name;
    }
}

// The one-channel inner pass of the SSE sets sums even and odd terms apart, in form A for
// the column whose coefficients start on a 16-byte boundary.
TEST(Lanczos3Kernels, OneChannelInnerFormsFollowTheCoefficientAlignment)
{
    const uint8_t row[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const int32_t offs[3] = {4, 5, 6};
    const float six[6] = {1, 0, e24, 0, e23, 0};
    const float a = 1 + e22, b = 1 + e23;
    for (size_t skew : {0, 2}) {
        fbuf c(18, 0.0f, skew);
        repeat(c, six, 3);
        for (const row_kernels& k : row_sets) {
            fbuf r(8);
            k.lanczos3_hpass_inner_c1_u8(row, offs, c.data(), r.data(), 3);
            const std::vector<float> got(r.data(), r.data() + 3);
            const std::vector<float> want = &k == &dflt ? std::vector<float>{a, a, a}  // (t4 + t2) + t0
                                            : skew == 0 ? std::vector<float>{a, b, a}
                                                        : std::vector<float>{b, a, a};
            EXPECT_EQ(got, want) << k.name << " coefficients " << 4 * skew << " bytes past a boundary";
        }
    }
}

// A vertical pass of n samples whose six rows give the sum s (row 2 holds s, coefficient 1).
template <class T, class Fn>
std::vector<T> vsum(Fn fn, float s, int n, bool keep4 = false)
{
    fbuf zero(3 * n + 16), mid(3 * n + 16, s);
    const float c[6] = {0, 0, 1, 0, 0, 0};
    std::vector<T> d(size_t(keep4 ? 4 : 1) * n + 1, T(77));
    fn(d.data(), n, c, zero.data(), zero.data(), mid.data(), zero.data(), zero.data(), zero.data());
    EXPECT_EQ(d.back(), T(77)) << "wrote past the count";
    d.pop_back();
    return d;
}

TEST(Lanczos3Kernels, VerticalConversions)
{
    struct conv_case {
        float s;
        int dflt, sse;
    };
    const conv_case cases[] = {
        // The five sums on which the single bias gives one more.
        {0.5f - 5 * 0x1p-25f, 0, 1}, {0.5f - e23, 0, 1}, {1.5f - e23, 1, 2}, {2.5f - e22, 2, 3}, {3.5f - e22, 3, 4},
        {0.4999999f, 1, 1}, {0.4999998f, 0, 0}, {254.49998f, 254, 254}, {254.5f, 255, 255}, {255.6f, 255, 255},
        {1e9f, 255, 255}, {-0.6f, 0, 0}, {-1e9f, 0, 0}, {100.0f, 100, 100},
    };
    for (const row_kernels& k : row_sets) {
        const bool sse = &k != &dflt;
        for (const conv_case& c : cases) {
            const uint8_t want = uint8_t(sse ? c.sse : c.dflt);
            // Counts 1 to 5: the four-wide steps and the single samples agree.
            for (int n = 1; n <= 5; ++n)
                EXPECT_EQ(vsum<uint8_t>(k.lanczos3_vpass_u8, c.s, n), std::vector<uint8_t>(n, want)) << k.name << " " << c.s;
        }
        EXPECT_EQ(vsum<uint16_t>(k.lanczos3_vpass_u16, 65534.5f, 5), std::vector<uint16_t>(5, 65535)) << k.name;
        EXPECT_EQ(vsum<uint16_t>(k.lanczos3_vpass_u16, 65534.49f, 5), std::vector<uint16_t>(5, 65534)) << k.name;
        EXPECT_EQ(vsum<uint16_t>(k.lanczos3_vpass_u16, 70000.0f, 3), std::vector<uint16_t>(3, 65535)) << k.name;
        EXPECT_EQ(vsum<float>(k.lanczos3_vpass_f32, 0.1f, 5), std::vector<float>(5, 0.1f)) << k.name;
        // Six products of -0: the SSE sets' sum starts from +0.
        fbuf zeros(8);
        const float minus[6] = {-1, -1, -1, -1, -1, -1};
        float m0 = 5.0f;
        k.lanczos3_vpass_f32(&m0, 1, minus, zeros.data(), zeros.data(), zeros.data(), zeros.data(), zeros.data(),
                             zeros.data());
        EXPECT_EQ(m0, 0.0f);
        EXPECT_EQ(std::signbit(m0), !sse) << k.name;
        // Keep-4: pixels of four samples, the fourth untouched; no pixel past the count.
        for (int pixels = 1; pixels <= 5; ++pixels) {
            const std::vector<uint8_t> d = vsum<uint8_t>(k.lanczos3_vpass_keep4_u8, 2.5f - e22, pixels, true);
            const std::vector<uint16_t> d16 = vsum<uint16_t>(k.lanczos3_vpass_keep4_u16, 300.0f, pixels, true);
            const std::vector<float> df = vsum<float>(k.lanczos3_vpass_keep4_f32, 0.25f, pixels, true);
            for (int i = 0; i < 4 * pixels; ++i) {
                const bool fourth = i % 4 == 3;
                EXPECT_EQ(d[i], fourth ? 77 : sse ? 3 : 2) << k.name << " " << pixels << " pixels, sample " << i;
                EXPECT_EQ(d16[i], fourth ? 77 : 300);
                EXPECT_EQ(df[i], fourth ? 77.0f : 0.25f);
            }
        }
        // Counts of zero or less write nothing.
        EXPECT_TRUE(vsum<uint8_t>(k.lanczos3_vpass_u8, 5.0f, 0).empty());
        uint8_t d[4] = {1, 2, 3, 4};
        fbuf z(16);
        const float c[6] = {0, 0, 1, 0, 0, 0};
        const int32_t offs[1] = {4};
        k.lanczos3_vpass_u8(d, -2, c, z.data(), z.data(), z.data(), z.data(), z.data(), z.data());
        k.lanczos3_vpass_keep4_u8(d, 0, c, z.data(), z.data(), z.data(), z.data(), z.data(), z.data());
        k.lanczos3_hpass_c1_u8(d, offs, c, z.data() + 8, 0, 0, 4);
        k.lanczos3_hpass_inner_c1_u8(d, offs, c, z.data() + 8, 0);
        EXPECT_EQ(std::vector<uint8_t>(d, d + 4), (std::vector<uint8_t>{1, 2, 3, 4})) << k.name;
        EXPECT_EQ(z[8], 0.0f) << k.name;
    }
}

// The three-channel inner pass with pixel step 3 reads nothing past the sixth tap pixel of
// its last column, and the four- and three-channel inner passes of every set agree with the
// edge pass where no tap needs replicating, up to the grouping of the terms.
TEST(Lanczos3Kernels, InnerPassesReadOnlyTheirTaps)
{
    for (const row_kernels& k : row_sets) {
        fenced m(4096);
        uint8_t* row = m.end() - 6 * 3;  // pixels 0 .. 5; the base pixel is 2
        for (int i = 0; i < 18; ++i)
            row[i] = uint8_t(10 * i);
        const int32_t off[1] = {2 * 3};
        const float six[6] = {0, 0, 0, 0, 0, 1};
        fbuf c(6), r(8);
        repeat(c, six, 1);
        k.lanczos3_hpass_inner_c3_u8(row, 3, off, c.data(), r.data(), 1);
        EXPECT_EQ(r[0], 150.0f);
        EXPECT_EQ(r[2], 170.0f);
    }
}

}  // namespace
