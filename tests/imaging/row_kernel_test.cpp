// The row kernels of the three kernel sets on the worked values of their arithmetic: the
// rounding of the bilinear fixed-point passes, the four cubic evaluation orders, the split
// between the four-wide main loops and the scalar remainder, and where the sets differ.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/imaging/harness.h"
#include "tests/imaging/row_kernels.h"

using namespace img_test;

namespace {

// 32-byte aligned elements, like the blocks resize_general hands the kernels.
template <class T>
class abuf {
public:
    // The byte count rounds n·sizeof(T) + 63 down to a multiple of 32. That meets aligned_alloc's
    // rule that the size be a multiple of the alignment and leaves 32 to 63 spare bytes past the
    // last element. For example, 5 floats are 20 bytes, so 64 bytes are allocated.
    explicit abuf(size_t n, T fill = T()) : n_(n), p_(static_cast<T*>(std::aligned_alloc(32, (n * sizeof(T) + 63) / 32 * 32)))
    {
        // Only the first n elements get the fill; the spare tail past n keeps whatever
        // aligned_alloc returned.
        for (size_t i = 0; i < n; ++i)
            p_[i] = fill;
    }
    // The memory came from aligned_alloc, so it is released with free, not delete.
    ~abuf() { std::free(p_); }
    // Copying is deleted so that two objects never free the same pointer.
    abuf(const abuf&) = delete;
    abuf& operator=(const abuf&) = delete;
    T* data() { return p_; }
    T& operator[](size_t i) { return p_[i]; }
    // Copies only the n counted elements, so comparisons never see the spare tail.
    std::vector<T> vec() const { return std::vector<T>(p_, p_ + n_); }

private:
    size_t n_;
    T* p_;
};

// The sets are told apart by address (&k == &sse3) in the tests below, so these references must
// name the same row_sets entries the loops visit.
const row_kernels& dflt = row_sets[0];
const row_kernels& sse2 = row_sets[1];
const row_kernels& sse3 = row_sets[2];

// The single float nearest to a decimal of the worked examples.
float f(double x)
{
    // Narrows a double literal to float, so an expected value written as a decimal compares
    // exactly under EXPECT_EQ.
    return static_cast<float>(x);
}

// n one-channel columns that all use the window p at position t.
std::vector<float> cubic_c1(const row_kernels& k, const float (&p)[4], float t, int n)
{
    // The window values are truncated to bytes, so windows passed here must hold whole numbers in
    // 0..255.
    const uint8_t src[4] = {uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), uint8_t(p[3])};
    // Every column gets the same offset, so every column sees the same four source samples and
    // should produce the same value.
    std::vector<int32_t> offs(n, 1);
    abuf<float> ts(n, t), work(n + 4);
    k.cubic_hpass_c1_u8(src, n, offs.data(), ts.data(), work.data());
    return std::vector<float>(work.data(), work.data() + n);
}

// n four-channel (or three-channel, pixel step 3 or 4) columns with the window in every
// channel; returns channel 0 of each column.
std::vector<float> cubic_multi(const row_kernels& k, const float (&p)[4], float t, int n, int channels, int step = 4)
{
    // Four source pixels of step bytes each; every byte of pixel i holds p[i], so every channel
    // sees the same window.
    std::vector<uint8_t> src(4 * step);
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < step; ++c)
            src[i * step + c] = uint8_t(p[i]);
    // Each offset is one pixel step, so all n columns share one window, as in cubic_c1.
    std::vector<int32_t> offs(n, step);
    abuf<float> ts(n, t), work(4 * n + 16);
    // Only the three-channel pass takes the pixel step; the four-channel pass always assumes four
    // bytes per pixel.
    if (channels == 4)
        k.cubic_hpass_c4_u8(src.data(), n, offs.data(), ts.data(), work.data());
    else
        k.cubic_hpass_c3_u8(src.data(), n, step, offs.data(), ts.data(), work.data());
    std::vector<float> out(n);
    for (int j = 0; j < n; ++j) {
        // The work row packs channels floats per column. Channel 0 is returned, and the loop below
        // checks that every other channel of that column matches it.
        out[j] = work[channels * j];
        for (int c = 1; c < channels; ++c)
            EXPECT_EQ(work[channels * j + c], out[j]) << "channel " << c;
    }
    return out;
}

// A vertical pass over n samples of four rows holding p0..p3.
template <class T, class Fn>
std::vector<T> vertical(Fn fn, const float (&p)[4], float t, int n)
{
    // Each row is constant and has four spare elements, so every output sees the same window p.
    abuf<float> r0(n + 4, p[0]), r1(n + 4, p[1]), r2(n + 4, p[2]), r3(n + 4, p[3]);
    // One extra element holds 77 as a sentinel; if it changes, the pass wrote more than n samples.
    std::vector<T> d(n + 1, T(77));
    fn(d.data(), n, t, r0.data(), r1.data(), r2.data(), r3.data());
    EXPECT_EQ(d[n], T(77)) << "wrote past the count";
    // Drops the sentinel so the caller compares exactly n outputs.
    d.resize(n);
    return d;
}

TEST(LinearKernels, FixedPointRounding)
{
    for (const row_kernels& k : row_sets) {
        SCOPED_TRACE(k.name);
        const uint8_t s8[2] = {0, 255};
        const int32_t off[1] = {0};
        // abuf fills with T(), so lo and the unwritten parts of work start at zero.
        abuf<uint16_t> half(2), work(8), lo(8, 0), up(8);
        half[0] = 8192, half[1] = 8192;
        k.linear_hpass_c1_u8(s8, 1, off, half.data(), work.data());
        // With whole weight 16384 giving 64·s, the intermediate is (w0·s0 + w1·s1)/256. So
        // 8192·255/256 = 8160, which is 127.5 in units of 64.
        EXPECT_EQ(work[0], 8160);
        uint8_t d8[1];
        // Weight 0 takes the first row alone, so the result is 8160/64 = 127.5, rounded.
        k.linear_vpass_u8(d8, 1, 0, work.data(), lo.data());
        EXPECT_EQ(d8[0], 128);  // 127.5 rounds up

        const uint16_t s16[2] = {0, 1};
        k.linear_hpass_c1_u16(s16, 1, off, half.data(), work.data());
        // The 16-bit pass keeps samples at their own scale, so half of 1 is 0.5. It rounds to 1,
        // not 0.
        EXPECT_EQ(work[0], 1);

        // Whole weights give 64 s0 (s1), and vertical weights 0 and 16384 divide by 64.
        const uint8_t px[8] = {10, 20, 30, 40, 50, 60, 70, 80};
        abuf<uint16_t> left(2), right(2);
        left[0] = 16384, left[1] = 0, right[0] = 0, right[1] = 16384;
        k.linear_hpass_c4_u8(px, 1, off, left.data(), work.data());
        // The left weights take pixel 0 alone: 10·64 = 640 through 40·64 = 2560. The last four
        // elements stay at the constructor's zeros.
        EXPECT_EQ(work.vec(), (std::vector<uint16_t>{640, 1280, 1920, 2560, 0, 0, 0, 0}));
        k.linear_hpass_c4_u8(px, 1, off, right.data(), up.data());
        // The right weights take pixel 1 alone: 50·64 = 3200 through 80·64 = 5120.
        EXPECT_EQ(up.vec(), (std::vector<uint16_t>{3200, 3840, 4480, 5120, 0, 0, 0, 0}));
        uint8_t d4[4];
        // Weight 16384 takes the second row alone, giving 3200/64 = 50 and so on. The count of 4
        // is in samples, not pixels.
        k.linear_vpass_u8(d4, 4, 16384, work.data(), up.data());
        EXPECT_EQ(std::vector<uint8_t>(d4, d4 + 4), (std::vector<uint8_t>{50, 60, 70, 80}));
        k.linear_vpass_u8(d4, 4, 0, work.data(), up.data());
        EXPECT_EQ(std::vector<uint8_t>(d4, d4 + 4), (std::vector<uint8_t>{10, 20, 30, 40}));

        // Saturated inputs stay at the top of the range.
        const uint16_t big[8] = {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535};
        k.linear_hpass_c4_u16(big, 1, off, half.data(), work.data());
        uint16_t d16[4];
        // Both row arguments are the same row, so any weight must return the row itself. This
        // shows the blend of two 65535s neither wraps nor falls below the top.
        k.linear_vpass_u16(d16, 4, 9000, work.data(), work.data());
        for (uint16_t v : d16)
            EXPECT_EQ(v, 65535);
    }
}

TEST(LinearKernels, FloatFormsAndTheDoublePrecisionSse3Passes)
{
    const float s[8] = {0.1f, 0.1f, 0.1f, 0.1f, 0.2f, 0.2f, 0.2f, 0.2f};
    const int32_t off[2] = {0, 0};
    for (const row_kernels& k : row_sets) {
        SCOPED_TRACE(k.name);
        const bool sse3_set = &k == &sse3;
        abuf<float> t(2, 0.3f), work(16);
        k.linear_hpass_c4_f32(s, 1, off, t.data(), work.data());
        // s holds two 4-channel pixels of 0.1 and 0.2, so the blend is (0.2 − 0.1)·0.3 + 0.1 ≈
        // 0.13. The SSE3 set lands on the float just above 0.13, the other sets on the float just
        // below.
        EXPECT_EQ(work[0], sse3_set ? f(0.130000010) : f(0.129999995));
        k.linear_hpass_c3_f32(s, 1, 4, off, t.data(), work.data());
        // With a pixel step of 4, work[2] is channel 2 of the first output pixel, which has the
        // same blend as channel 0.
        EXPECT_EQ(work[2], sse3_set ? f(0.130000010) : f(0.129999995));
        k.linear_hpass_c1_f32(s, 1, off, t.data(), work.data());  // the single-precision form everywhere
        // Offset 0 blends s[0] with s[1], both 0.1f, so the difference form gives 0.1f exactly.
        EXPECT_EQ(work[0], (0.1f - 0.1f) * 0.3f + 0.1f);

        abuf<float> rows(8, 0.1f);
        float d[8] = {};
        d[3] = 9.0f;
        k.linear_vpass_keep4_f32(d, 1, 0.1f, rows.data(), rows.data());
        // In the difference form, equal rows would give exactly 0.1f. The non-SSE3 sets give one
        // float below 0.1, so their keep-4 pass blends differently.
        EXPECT_EQ(d[0], sse3_set ? 0.1f : f(0.0999999940));
        // The keep-4 pass writes three of every four samples, so the preset 9 in sample 3
        // survives.
        EXPECT_EQ(d[3], 9.0f);
        k.linear_vpass_f32(d, 1, 0.1f, rows.data(), rows.data());
        // The plain vertical float pass gives the lower value in every set, SSE3 included.
        EXPECT_EQ(d[0], f(0.0999999940));

        // t = 0 gives s0 and t = 1 gives (s1 - s0) + s0, not always s1.
        const float far[2] = {1e-8f, 3.0f};
        abuf<float> t0(1, 0.0f), t1(1, 1.0f), out(8);
        k.linear_hpass_c1_f32(far, 1, off, t0.data(), out.data());
        EXPECT_EQ(out[0], 1e-8f);
        k.linear_hpass_c1_f32(far, 1, off, t1.data(), out.data());
        EXPECT_EQ(out[0], (3.0f - 1e-8f) + 1e-8f);
    }
}

TEST(LinearKernels, KeepFourAndEmptyCounts)
{
    for (const row_kernels& k : row_sets) {
        SCOPED_TRACE(k.name);
        // Counts 1 to 6 put some pixels in the four-wide loop and some in the scalar remainder.
        for (int pixels = 1; pixels <= 6; ++pixels) {
            // Each row holds three samples per pixel plus twelve spare. The 8-bit rows are at the
            // 64× intermediate scale, so 640 and 1920 stand for 10 and 30.
            abuf<uint16_t> up(3 * pixels + 12, 64 * 10), lo(3 * pixels + 12, 64 * 30);
            std::vector<uint8_t> d(4 * pixels + 4, 0xEE);
            // Weight 8192 lies halfway between the rows, so each written byte is (10 + 30)/2 = 20.
            // In the 16-bit pass below, the rows give (1000 + 3000)/2 = 2000.
            k.linear_vpass_keep4_u8(d.data(), pixels, 8192, up.data(), lo.data());
            abuf<uint16_t> up16(3 * pixels + 12, 1000), lo16(3 * pixels + 12, 3000);
            std::vector<uint16_t> d16(4 * pixels + 4, 0xEEEE);
            k.linear_vpass_keep4_u16(d16.data(), pixels, 8192, up16.data(), lo16.data());
            for (int i = 0; i < 4 * pixels + 4; ++i) {
                // Only the first three samples of each four are written. The fourth, and the four
                // trailing samples, must keep their 0xEE fill.
                const bool written = i < 4 * pixels && i % 4 != 3;
                EXPECT_EQ(d[i], written ? 20 : 0xEE) << pixels << " pixels, sample " << i;
                EXPECT_EQ(d16[i], written ? 2000 : 0xEEEE) << pixels << " pixels, sample " << i;
            }
        }
        uint8_t d[4] = {1, 2, 3, 4};
        abuf<uint16_t> w(16, 0);
        const int32_t off[1] = {0};
        // A count of 0 and a negative count must both leave the destination untouched.
        k.linear_vpass_u8(d, 0, 0, w.data(), w.data());
        k.linear_vpass_u8(d, -3, 0, w.data(), w.data());
        // The horizontal pass writes its output over d itself, so any write at count 0 would
        // change d.
        k.linear_hpass_c1_u8(d, 0, off, w.data(), reinterpret_cast<uint16_t*>(d));
        EXPECT_EQ(std::vector<uint8_t>(d, d + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    }
}

// The integer bilinear kernels of the SSE sets against the default set's on random rows,
// weights and counts, three-channel passes with both pixel steps.
TEST(LinearKernels, SetsGiveTheDefaultSetsIntegers)
{
    for (int32_t n = 1; n <= 40; ++n) {
        std::vector<uint8_t> src8(8 * n + 8);
        std::vector<uint16_t> src16(8 * n + 8);
        randomize(src8.data(), src8.size(), n);
        randomize(reinterpret_cast<uint8_t*>(src16.data()), 2 * src16.size(), 100 + n);
        std::vector<int32_t> offs(n);
        abuf<uint16_t> w(2 * n);
        for (int32_t j = 0; j < n; ++j) {
            // Offsets spread over 0..n without sorting. For example, n = 3 gives 3, 2 and 1.
            offs[j] = (j * 7 + n) % (n + 1);
            // Every fifth column uses a whole weight (0 for even j, 16384 for odd j). The others
            // take the top 14 bits of a 32-bit product, so r lies in 0..16383 and each pair of
            // weights sums to 16384.
            const uint16_t r = j % 5 == 0 ? 16384 * (j % 2) : uint16_t((j * 2654435761u) >> 18);
            w[2 * j] = uint16_t(16384 - r), w[2 * j + 1] = r;
        }
        for (int step : {3, 4}) {
            // run gathers every output of one set into a single vector, so one comparison checks
            // all of them.
            auto run = [&](const row_kernels& k) {
                std::vector<uint16_t> out;
                abuf<uint16_t> a(4 * n + 16), b(4 * n + 16);
                k.linear_hpass_c4_u8(src8.data(), n, offs.data(), w.data(), a.data());
                k.linear_hpass_c1_u16(src16.data(), n, offs.data(), w.data(), b.data());
                out.insert(out.end(), a.data(), a.data() + 4 * n);
                out.insert(out.end(), b.data(), b.data() + n);
                k.linear_hpass_c3_u8(src8.data(), n, step, offs.data(), w.data(), a.data());
                k.linear_hpass_c4_u16(src16.data(), n, offs.data(), w.data(), b.data());
                out.insert(out.end(), a.data(), a.data() + 3 * n);
                out.insert(out.end(), b.data(), b.data() + 4 * n);
                k.linear_hpass_c1_u8(src8.data(), n, offs.data(), w.data(), a.data());
                k.linear_hpass_c3_u16(src16.data(), n, step, offs.data(), w.data(), b.data());
                out.insert(out.end(), a.data(), a.data() + n);
                out.insert(out.end(), b.data(), b.data() + 3 * n);
                // Vertical passes over what the horizontal passes made, at several weights.
                abuf<uint16_t> up(4 * n + 16), lo(4 * n + 16), up16(4 * n + 16), lo16(4 * n + 16);
                k.linear_hpass_c4_u8(src8.data(), n, offs.data(), w.data(), up.data());
                // The second rows start 4 samples later, so the two rows differ and the vertical
                // blend is exercised.
                k.linear_hpass_c4_u8(src8.data() + 4, n, offs.data(), w.data(), lo.data());
                k.linear_hpass_c4_u16(src16.data(), n, offs.data(), w.data(), up16.data());
                k.linear_hpass_c4_u16(src16.data() + 4, n, offs.data(), w.data(), lo16.data());
                // The weights cover both ends, the smallest step, both sides of half, and one
                // irregular value.
                for (int32_t wv : {0, 1, 8191, 8192, 12345, 16384}) {
                    std::vector<uint8_t> d8(4 * n + 1, 5);
                    std::vector<uint16_t> d16(4 * n, 5);
                    // Writing from d8 + 1 puts the output at an odd address. The untouched d8[0]
                    // is recorded along with the output.
                    k.linear_vpass_u8(d8.data() + 1, 4 * n, wv, up.data(), lo.data());
                    out.insert(out.end(), d8.begin(), d8.end());
                    // The keep-4 pass writes over the previous output, so the samples it skips
                    // keep the plain pass's values, and those values are compared too.
                    k.linear_vpass_keep4_u8(d8.data(), n, wv, up.data(), lo.data());
                    out.insert(out.end(), d8.begin(), d8.end());
                    k.linear_vpass_u16(d16.data(), 4 * n, wv, up16.data(), lo16.data());
                    out.insert(out.end(), d16.begin(), d16.end());
                    k.linear_vpass_keep4_u16(d16.data(), n, wv, up16.data(), lo16.data());
                    out.insert(out.end(), d16.begin(), d16.end());
                }
                return out;
            };
            // The default set's outputs are the reference that each SSE set must match exactly.
            const std::vector<uint16_t> want = run(dflt);
            EXPECT_EQ(run(sse2), want) << "n " << n << " step " << step;
            EXPECT_EQ(run(sse3), want) << "n " << n << " step " << step;
        }
    }
}

TEST(CubicKernels, OrderSPassesThroughTheSamplesAndOrderWMissesTheLastInTheLastBits)
{
    const float p[4] = {3, 7, 1, 250};
    for (const row_kernels& k : row_sets) {
        SCOPED_TRACE(k.name);
        const bool sse = &k != &dflt;
        // A single column is scalar (order S) in the default set, order W in the SSE sets.
        for (float t : {-1.0f, 0.0f, 1.0f})
            EXPECT_EQ(cubic_multi(k, p, t, 1, 4)[0], p[int(t) + 1]) << "t " << t;
        // At t = 2 the window should return p[3] = 250. Order W misses it by the last bits.
        EXPECT_EQ(cubic_multi(k, p, 2.0f, 1, 4)[0], sse ? f(249.999969) : 250.0f);
        EXPECT_EQ(cubic_c1(k, p, 2.0f, 1)[0], 250.0f);  // every set: the remainder is order S
        // Four columns fill one pass of the four-wide loop. That loop is order V in the default
        // set and W in the SSE sets, and both give 249.999969.
        EXPECT_EQ(cubic_c1(k, p, 2.0f, 4)[0], f(249.999969));  // the main loop (V or W)
        EXPECT_EQ(cubic_c1(k, p, 1.0f, 4)[0], 1.0f);
        EXPECT_EQ(cubic_c1(k, p, 0.0f, 4)[0], 7.0f);
        // An overshooting window halfway between its middle samples.
        const float step_up[4] = {0, 0, 255, 255};
        // The step window is symmetric about t = 0.5, so every order should give the midpoint
        // 127.5. Five columns cover the main loop plus one remainder column.
        for (float v : cubic_c1(k, step_up, 0.5f, 5))
            EXPECT_NEAR(v, 127.5f, 1e-4f);
        for (float v : cubic_multi(k, step_up, 0.5f, 5, 4))
            EXPECT_NEAR(v, 127.5f, 1e-4f);
        // The vertical pass still returns 250 from either order.
        for (int n : {1, 4})
            EXPECT_EQ(vertical<uint8_t>(k.cubic_vpass_u8, p, 2.0f, n), std::vector<uint8_t>(n, 250));
    }
}

TEST(CubicKernels, WorkedWindowsOfTheThreeOrders)
{
    struct window_case {
        float p[4];
        float t;
        float s, v, w;  // the value in orders S, V and W
    };
    const window_case cases[] = {
        {{79, 245, 49, 111}, 0.3944657146930694580078125f, f(176.499985), 176.5f, 176.5f},
        {{162, 125, 248, 145}, f(0.148559019), 142.5f, 142.5f, f(142.499985)},
        {{0, 0, 0, 1}, 0.125f, -0.0205078125f, f(-0.0205078106), -0.0205078125f},
        {{0, 255, 255, 0}, 0.5f, 286.875f, 286.875f, 286.875f},
        {{255, 0, 0, 255}, 0.5f, -31.875f, -31.875f, -31.875f},
    };
    for (const window_case& c : cases) {
        SCOPED_TRACE(c.p[0]);
        for (const row_kernels& k : row_sets) {
            SCOPED_TRACE(k.name);
            const bool sse = &k != &dflt;
            // One-channel pass over 7 columns: 0-3 in the main loop, 4-6 in order S.
            const std::vector<float> c1 = cubic_c1(k, c.p, c.t, 7);
            for (int j = 0; j < 7; ++j)
                EXPECT_EQ(c1[j], j < 4 ? (sse ? c.w : c.v) : c.s) << "column " << j;
            // Three- and four-channel passes over 6 columns: the default set splits 4 + 2,
            // the SSE sets use order W throughout.
            for (int channels : {3, 4}) {
                for (int step : {3, 4}) {
                    if (channels == 4 && step == 3)
                        continue;
                    const std::vector<float> m = cubic_multi(k, c.p, c.t, 6, channels, step);
                    for (int j = 0; j < 6; ++j)
                        EXPECT_EQ(m[j], sse ? c.w : j < 4 ? c.v : c.s) << channels << " channels, column " << j;
                }
            }
        }
    }
}

TEST(CubicKernels, VerticalConversionsAndClamps)
{
    struct conv_case {
        float v;      // the value of four equal rows
        int s, main;  // converted in order S and in the main loop
    };
    const conv_case cases[] = {
        {100.0f, 100, 100}, {99.4999f, 99, 99}, {99.5f, 100, 100}, {2.4999998f, 2, 3},
        {2.5f, 3, 3},       {-0.7f, 0, 0},      {254.6f, 255, 255}, {300.0f, 255, 255},
    };
    for (const row_kernels& k : row_sets) {
        SCOPED_TRACE(k.name);
        for (const conv_case& c : cases) {
            const float p[4] = {c.v, c.v, c.v, c.v};
            // 7 outputs: 0-3 in the main loop, 4-6 in order S; 3 outputs: all order S.
            const std::vector<uint8_t> d = vertical<uint8_t>(k.cubic_vpass_u8, p, 0.3f, 7);
            for (int i = 0; i < 7; ++i)
                EXPECT_EQ(d[i], i < 4 ? c.main : c.s) << c.v << " output " << i;
            EXPECT_EQ(vertical<uint8_t>(k.cubic_vpass_u8, p, 0.3f, 3), std::vector<uint8_t>(3, uint8_t(c.s)));
            // The 16-bit pass clamps to 65535, so 300 stays 300. Four outputs use only the main
            // loop.
            const uint16_t main16 = c.v > 255 ? uint16_t(c.v) : uint16_t(c.main);  // no 8-bit clamp
            EXPECT_EQ(vertical<uint16_t>(k.cubic_vpass_u16, p, 0.3f, 4), std::vector<uint16_t>(4, main16));
        }
        const float over[4] = {0, 255, 255, 0}, under[4] = {255, 0, 0, 255};
        // The overshoot of 286.875 clamps to 255, and the undershoot of −31.875 clamps to 0.
        EXPECT_EQ(vertical<uint8_t>(k.cubic_vpass_u8, over, 0.5f, 5), std::vector<uint8_t>(5, 255));
        EXPECT_EQ(vertical<uint8_t>(k.cubic_vpass_u8, under, 0.5f, 5), std::vector<uint8_t>(5, 0));
        const float big[4] = {0, 65535, 65535, 0};
        EXPECT_EQ(vertical<uint16_t>(k.cubic_vpass_u16, big, 0.5f, 5), std::vector<uint16_t>(5, 65535));
        // The float vertical pass keeps the overshoot as it is.
        EXPECT_EQ(vertical<float>(k.cubic_vpass_f32, over, 0.5f, 5), std::vector<float>(5, 286.875f));
    }
}

// Every cubic vertical pass gives the default set's output in every set, for random rows,
// positions and counts around the main-loop split.
TEST(CubicKernels, VerticalPassesAgreeAcrossSets)
{
    for (int32_t n = 0; n <= 13; ++n) {
        const int32_t len = 4 * n + 16;
        abuf<float> r[4] = {abuf<float>(len), abuf<float>(len), abuf<float>(len), abuf<float>(len)};
        for (int i = 0; i < 4; ++i) {
            for (int32_t j = 0; j < len; ++j)
                r[i][j] = float((j * 37 + i * 101 + n) % 300) - 20.0f + float(j % 7) / 7.0f;
        }
        // The positions include values outside 0..1, where the window extrapolates.
        for (float t : {-1.0f, -0.3f, 0.0f, 0.125f, 0.5f, 0.77f, 1.0f, 1.5f, 2.0f}) {
            auto run = [&](const row_kernels& k) {
                // Everything starts at 3, so the keep-4 outputs can be checked for skipped fourth
                // samples.
                std::vector<uint8_t> d8(4 * n, 3), k8(4 * n, 3);
                std::vector<uint16_t> d16(4 * n, 3), k16(4 * n, 3);
                std::vector<float> df(4 * n, 3), kf(4 * n, 3);
                k.cubic_vpass_u8(d8.data(), 4 * n, t, r[0].data(), r[1].data(), r[2].data(), r[3].data());
                k.cubic_vpass_u16(d16.data(), 4 * n, t, r[0].data(), r[1].data(), r[2].data(), r[3].data());
                k.cubic_vpass_f32(df.data(), 4 * n, t, r[0].data(), r[1].data(), r[2].data(), r[3].data());
                k.cubic_vpass_keep4_u8(k8.data(), n, t, r[0].data(), r[1].data(), r[2].data(), r[3].data());
                k.cubic_vpass_keep4_u16(k16.data(), n, t, r[0].data(), r[1].data(), r[2].data(), r[3].data());
                k.cubic_vpass_keep4_f32(kf.data(), n, t, r[0].data(), r[1].data(), r[2].data(), r[3].data());
                for (int32_t i = 3; i < 4 * n; i += 4)
                    EXPECT_TRUE(k8[i] == 3 && k16[i] == 3 && kf[i] == 3.0f) << "keep-4 wrote sample " << i;
                // Every u8, u16 and float value converts to double exactly, so one vector compares
                // all six passes.
                std::vector<double> all(d8.begin(), d8.end());
                all.insert(all.end(), d16.begin(), d16.end());
                all.insert(all.end(), df.begin(), df.end());
                all.insert(all.end(), k8.begin(), k8.end());
                all.insert(all.end(), k16.begin(), k16.end());
                all.insert(all.end(), kf.begin(), kf.end());
                return all;
            };
            const std::vector<double> want = run(dflt);
            EXPECT_EQ(run(sse2), want) << "n " << n << " t " << t;
            EXPECT_EQ(run(sse3), want) << "n " << n << " t " << t;
        }
    }
}

TEST(CubicKernels, KeepFourSplitsOutputsAcrossPixels)
{
    // 5 pixels = 15 outputs: 12 in the main loop, 3 in order S; the value 2.4999998 tells
    // them apart. One pixel runs entirely in order S.
    const float p[4] = {2.4999998f, 2.4999998f, 2.4999998f, 2.4999998f};
    for (const row_kernels& k : row_sets) {
        for (int pixels : {1, 5}) {
            abuf<float> r(3 * pixels + 12, p[0]);
            std::vector<uint8_t> d(4 * pixels, 9);
            k.cubic_vpass_keep4_u8(d.data(), pixels, 0.25f, r.data(), r.data(), r.data(), r.data());
            for (int i = 0; i < 3 * pixels; ++i)
                EXPECT_EQ(d[4 * (i / 3) + i % 3], i < (pixels == 1 ? 0 : 12) ? 3 : 2) << k.name << " output " << i;
            for (int px = 0; px < pixels; ++px)
                EXPECT_EQ(d[4 * px + 3], 9);
        }
    }
}

// A column count of 0 writes nothing in every cubic pass, the SSE sets' three- and
// four-channel passes included.
TEST(CubicKernels, ZeroCountsWriteNothing)
{
    const uint8_t src[32] = {};
    // Nonzero offsets mean a pass that read or wrote at count 0 would reach past the start.
    const int32_t offs[4] = {4, 4, 4, 4};
    for (const row_kernels& k : row_sets) {
        // work starts at −1 in every element, so any write by a zero-count pass shows in the
        // comparison below.
        abuf<float> t(4, 0.5f), work(32, -1.0f);
        k.cubic_hpass_c4_u8(src, 0, offs, t.data(), work.data());
        k.cubic_hpass_c3_u8(src, 0, 3, offs, t.data(), work.data());
        k.cubic_hpass_c1_u8(src, 0, offs, t.data(), work.data());
        uint8_t d[4] = {7, 7, 7, 7};
        k.cubic_vpass_u8(d, 0, 0.5f, work.data(), work.data(), work.data(), work.data());
        k.cubic_vpass_keep4_u8(d, 0, 0.5f, work.data(), work.data(), work.data(), work.data());
        EXPECT_EQ(work.vec(), std::vector<float>(32, -1.0f)) << k.name;
        EXPECT_EQ(std::vector<uint8_t>(d, d + 4), std::vector<uint8_t>(4, 7)) << k.name;
    }
}

}  // namespace
