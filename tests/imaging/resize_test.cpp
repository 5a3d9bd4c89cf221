// The resize entry points and resize_general end to end in the three kernel sets: checks and
// their order, destination sizes, identity and constant images, cubic fidelity, bottom-up
// sources, kept fourth samples, and how far the sets' pictures may differ.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaging/resize.h"
#include "tests/imaging/harness.h"

using namespace img;
using img_test::all_sets;
using img_test::randomize;

namespace {

// The entry points' interpolations, and every interpolation of resize_general's row drivers.
constexpr int32_t interps[] = {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC};
constexpr int32_t all_interps[] = {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS3};

template <class T>
constexpr int32_t type_code = std::is_same_v<T, uint8_t> ? RESIZE_U8 : std::is_same_v<T, uint16_t> ? RESIZE_U16 : RESIZE_F32;

// A packed image of T samples, `mem` per pixel, held top-down.
template <class T>
struct picture {
    int32_t w = 0, h = 0, mem = 1;
    std::vector<T> px;
    T& at(int32_t x, int32_t y, int32_t c) { return px[(size_t(y) * w + x) * mem + c]; }
};

template <class T>
picture<T> random_picture(int32_t w, int32_t h, int32_t mem, uint64_t seed)
{
    picture<T> p{w, h, mem, std::vector<T>(size_t(w) * h * mem)};
    if constexpr (std::is_same_v<T, float>) {
        std::vector<uint16_t> r(p.px.size());
        randomize(reinterpret_cast<uint8_t*>(r.data()), 2 * r.size(), seed);
        for (size_t i = 0; i < r.size(); ++i)
            p.px[i] = float(r[i] % 4096) / 16.0f;
    } else {
        randomize(reinterpret_cast<uint8_t*>(p.px.data()), p.px.size() * sizeof(T), seed);
    }
    return p;
}

struct request {
    image_rect roi;
    image_size dst;
    double fx, fy;
    int32_t interp;
    int32_t proc = 0;  // 0: all channels in memory
};

// Runs resize_general of `set` on the picture (stored bottom-up on request) into a
// destination of dst size, pre-filled with `fill`; returns the destination top-down.
template <class T>
std::vector<T> run(prim_kernel_set set, const picture<T>& src, const request& r, prim_status* status = nullptr,
                   bool bottom_up = false, T fill = T(77))
{
    const int32_t row = src.w * src.mem * int32_t(sizeof(T));
    std::vector<T> store(src.px);
    const T* first = store.data();
    int32_t step = row;
    if (bottom_up) {
        for (int32_t y = 0; y < src.h; ++y)
            std::memcpy(store.data() + size_t(src.h - 1 - y) * src.w * src.mem,
                        src.px.data() + size_t(y) * src.w * src.mem, row);
        first = store.data() + size_t(src.h - 1) * src.w * src.mem;
        step = -row;
    }
    std::vector<T> out(size_t(r.dst.width) * r.dst.height * src.mem, fill);
    const prim_status st = resize_ops_for(set).resize_general(
        first, {src.w, src.h}, step, r.roi, out.data(), r.dst.width * src.mem * int32_t(sizeof(T)), r.dst, r.fx, r.fy,
        0.0, 0.0, src.mem, r.proc ? r.proc : src.mem, type_code<T>, 0, r.interp);
    if (status)
        *status = st;
    else
        EXPECT_EQ(st, PRIM_OK);
    return out;
}

// Calls an 8-bit entry point on a 10 x 6 image with one argument changed.
struct check_case {
    const char* what;
    prim_status want;
    void (*change)(const uint8_t*& src, image_size& size, image_rect& roi, uint8_t*& dst, image_size& dsize,
                   double& fx, double& fy, int32_t& interp);
};

TEST(Resize, ChecksInOrderAndWriteNothingOnFailure)
{
    const check_case cases[] = {
        {"null source", PRIM_ERR_NULL_PTR, [](auto& s, auto&, auto&, auto&, auto&, auto&, auto&, auto&) { s = nullptr; }},
        {"null destination before sizes", PRIM_ERR_NULL_PTR,
         [](auto&, auto& size, auto&, auto& d, auto&, auto&, auto&, auto&) { d = nullptr, size.width = 0; }},
        {"image width 0", PRIM_ERR_SIZE, [](auto&, auto& size, auto&, auto&, auto&, auto&, auto&, auto&) { size.width = 0; }},
        {"negative region origin", PRIM_ERR_SIZE, [](auto&, auto&, auto& roi, auto&, auto&, auto&, auto&, auto&) { roi.y = -1; }},
        {"region height 0", PRIM_ERR_SIZE, [](auto&, auto&, auto& roi, auto&, auto&, auto&, auto&, auto&) { roi.height = 0; }},
        {"region outside, before the destination size", PRIM_WARN_NO_OVERLAP,
         [](auto&, auto&, auto& roi, auto&, auto& dsize, auto&, auto&, auto&) { roi.x = 10, dsize.width = 0; }},
        {"region below", PRIM_WARN_NO_OVERLAP, [](auto&, auto&, auto& roi, auto&, auto&, auto&, auto&, auto&) { roi.y = 6; }},
        {"destination height 0", PRIM_ERR_SIZE,
         [](auto&, auto&, auto&, auto&, auto& dsize, auto&, auto&, auto&) { dsize.height = 0; }},
        {"factor 0 before the code", PRIM_ERR_FACTOR,
         [](auto&, auto&, auto&, auto&, auto&, auto& fx, auto&, auto& i) { fx = 0.0, i = 3; }},
        {"factor NaN", PRIM_ERR_FACTOR, [](auto&, auto&, auto&, auto&, auto&, auto&, auto& fy, auto&) { fy = std::nan(""); }},
        {"code 0", PRIM_ERR_INTERPOLATION, [](auto&, auto&, auto&, auto&, auto&, auto&, auto&, auto& i) { i = 0; }},
        {"code 3", PRIM_ERR_INTERPOLATION, [](auto&, auto&, auto&, auto&, auto&, auto&, auto&, auto& i) { i = 3; }},
        {"Lanczos-3 is resize_general's, no entry point's code", PRIM_ERR_INTERPOLATION,
         [](auto&, auto&, auto&, auto&, auto&, auto&, auto&, auto& i) { i = RESIZE_LANCZOS3; }},
        {"area averaging is resize_general's, even when shrinking", PRIM_ERR_INTERPOLATION,
         [](auto&, auto&, auto&, auto&, auto&, auto& fx, auto& fy, auto& i) { i = RESIZE_SUPERSAMPLE, fx = fy = 0.5; }},
        {"scaled width 0.4", PRIM_ERR_EMPTY_RESULT, [](auto&, auto&, auto&, auto&, auto&, auto& fx, auto&, auto&) { fx = 0.04; }},
        {"scaled height 0.4", PRIM_ERR_EMPTY_RESULT,
         [](auto&, auto&, auto&, auto&, auto&, auto&, auto& fy, auto&) { fy = 0.4 / 6; }},
    };
    std::vector<uint8_t> src(10 * 6 * 4, 9);
    for (prim_kernel_set set : all_sets) {
        const resize_ops& ops = resize_ops_for(set);
        for (auto entry : {ops.resize_plane8, ops.resize_pixel24, ops.resize_pixel32, ops.resize_pixel32_keep4}) {
            for (const check_case& c : cases) {
                std::vector<uint8_t> out(40 * 40 * 4, 0x33);
                const uint8_t* s = src.data();
                uint8_t* d = out.data();
                image_size size{10, 6}, dsize{40, 40};
                image_rect roi{0, 0, 10, 6};
                double fx = 2.0, fy = 2.0;
                int32_t interp = RESIZE_CUBIC;
                c.change(s, size, roi, d, dsize, fx, fy, interp);
                EXPECT_EQ(entry(s, size, 40, roi, d, 160, dsize, fx, fy, interp), c.want) << ops.name << ": " << c.what;
                EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0x33)) << ops.name << ": " << c.what;
            }
        }
    }
}

TEST(Resize, DestinationSizeRules)
{
    struct size_case {
        int32_t region, requested;
        double factor;
        int32_t written;  // columns written
    };
    const size_case cases[] = {
        {10, 40, 0.05, 1}, {10, 40, 0.15, 1}, {10, 40, 0.2, 2},  {10, 40, 2.5, 25},
        {10, 12, 2.5, 12}, {1, 40, 0.5, 1},   {3, 40, 0.1666666666666667, 1},
    };
    // Samples 100..163: no filtered value comes near the fill 77.
    picture<uint8_t> src = random_picture<uint8_t>(10, 4, 1, 3);
    for (uint8_t& v : src.px)
        v = uint8_t(100 + v % 64);
    for (const size_case& c : cases) {
        for (int32_t interp : interps) {
            const std::vector<uint8_t> out =
                run(prim_kernel_set::default_set, src, {{10 - c.region, 0, c.region, 4}, {c.requested, 4}, c.factor, 1.0, interp});
            for (int32_t x = 0; x < c.requested; ++x)
                EXPECT_EQ(out[x] == 77 && out[3 * c.requested + x] == 77, x >= c.written)
                    << c.region << " x " << c.factor << " column " << x;
        }
    }
    // A region reaching past the image is clipped first: 100 wide at 50 in 120 is 70 wide.
    const picture<uint8_t> wide = random_picture<uint8_t>(120, 2, 1, 4);
    const std::vector<uint8_t> out = run(prim_kernel_set::sse2, wide, {{50, 0, 100, 2}, {200, 2}, 2.0, 1.0, RESIZE_NEAREST});
    EXPECT_EQ(out[140], 77);
    EXPECT_EQ(out[139], wide.px[119]);
}

// A scaled extent just under 0.5 still gives one column; its position lies one past the
// region, and the index is held at the region's last column.
TEST(Resize, NearestIndexIsClampedToTheRegion)
{
    picture<uint8_t> src = random_picture<uint8_t>(3, 3, 1, 5);
    for (prim_kernel_set set : all_sets) {
        for (double s : {0.49999995, 0.5}) {
            const std::vector<uint8_t> out = run(set, src, {{0, 0, 3, 3}, {1, 1}, s / 3, s / 3, RESIZE_NEAREST});
            EXPECT_EQ(out[0], src.at(2, 2, 0)) << s;
        }
    }
}

template <class T>
void expect_identity(const picture<T>& src, int32_t interp, int32_t proc, const char* what)
{
    for (prim_kernel_set set : all_sets) {
        for (image_rect roi : {image_rect{0, 0, src.w, src.h}, image_rect{2, 1, src.w - 3, src.h - 2}}) {
            const std::vector<T> out = run(set, src, {roi, {roi.width, roi.height}, 1.0, 1.0, interp, proc});
            for (int32_t y = 0; y < roi.height; ++y) {
                for (int32_t x = 0; x < roi.width; ++x) {
                    for (int32_t c = 0; c < src.mem; ++c) {
                        const T want = c < (proc ? proc : src.mem) ? src.px[(size_t(y + roi.y) * src.w + x + roi.x) * src.mem + c] : T(77);
                        const T got = out[(size_t(y) * roi.width + x) * src.mem + c];
                        ASSERT_EQ(std::memcmp(&got, &want, sizeof(T)), 0)
                            << what << " " << kernel_set_name(set) << " interpolation " << interp << " at " << x << ","
                            << y << "," << c << " region x " << roi.x;
                    }
                }
            }
        }
    }
}

TEST(Resize, FactorOneReproducesTheRegion)
{
    for (int32_t interp : all_interps) {
        for (int32_t mem : {1, 3, 4}) {
            expect_identity(random_picture<uint8_t>(9, 8, mem, 10 + mem), interp, 0, "8-bit");
            expect_identity(random_picture<uint16_t>(9, 8, mem, 20 + mem), interp, 0, "16-bit");
        }
        expect_identity(random_picture<uint8_t>(9, 8, 4, 30), interp, 3, "8-bit keep-4");
        expect_identity(random_picture<uint16_t>(9, 8, 4, 31), interp, 3, "16-bit keep-4");
    }
    // Float: nearest copies bits (NaNs and negative zeros too); bilinear reproduces whole
    // numbers ((s1 - s0) x 1 + s0 is exact for them); Lanczos-3 weights each sample by 1 and
    // its neighbours by exact zeros.
    picture<float> bits = random_picture<float>(9, 8, 3, 40);
    const uint32_t odd[3] = {0x7FC12345u, 0x80000000u, 0xFF800000u};
    std::memcpy(&bits.px[5], odd, sizeof odd);
    expect_identity(bits, RESIZE_NEAREST, 0, "float");
    picture<float> whole = random_picture<float>(9, 8, 1, 41);
    for (float& v : whole.px)
        v = std::floor(v);
    expect_identity(whole, RESIZE_LINEAR, 0, "float");
    expect_identity(random_picture<float>(9, 8, 4, 42), RESIZE_LANCZOS3, 0, "float");
}

// The destination extent resize_general writes for a region extent and a factor.
int32_t written_extent(int32_t extent, double factor, int32_t requested)
{
    const double n = extent * factor + 1e-7;
    return n >= requested ? requested : int32_t(n) > 0 ? int32_t(n) : n >= 0.5 ? 1 : 0;
}

// A constant picture gives the constant at every destination sample that the resize writes
// (exactly, or within `tolerance` of it relative for float sums that round), and leaves
// every other sample, the fourth of kept four-sample pixels too, at the fill.
template <class T>
void expect_constant(T value, int32_t mem, int32_t proc, int32_t interp, double tolerance = 0)
{
    picture<T> src{11, 9, mem, std::vector<T>(size_t(11) * 9 * mem, value)};
    const T fill = T(77);
    const bool shrink = interp == RESIZE_SUPERSAMPLE;  // area averaging takes factors up to 1
    for (prim_kernel_set set : all_sets) {
        for (double f : {0.37, 1.0, 1.6, 2.5}) {
            const double fx = shrink ? 1.0 / (1.0 + f) : f, fy = shrink ? 1.0 / (1.0 + 2 * f) : 1.0 / f;
            const request r{{1, 1, 10, 8}, {40, 40}, fx, fy, interp, proc};
            const std::vector<T> out = run(set, src, r, nullptr, false, fill);
            const int32_t w = written_extent(10, fx, 40), h = written_extent(8, fy, 40);
            for (int32_t y = 0; y < 40; ++y) {
                for (int32_t x = 0; x < 40; ++x) {
                    for (int32_t c = 0; c < mem; ++c) {
                        const T got = out[(size_t(y) * 40 + x) * mem + c];
                        const bool written = x < w && y < h && c < proc;
                        const double want = written ? double(value) : double(fill);
                        ASSERT_LE(std::fabs(double(got) - want), written ? tolerance * std::fabs(want) : 0.0)
                            << kernel_set_name(set) << " interpolation " << interp << " factor " << f << " at " << x
                            << "," << y << "," << c << (written ? "" : ": written outside the destination");
                    }
                }
            }
        }
    }
}

TEST(Resize, ConstantImagesStayConstant)
{
    for (int32_t interp : {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS3, RESIZE_SUPERSAMPLE}) {
        for (auto [mem, proc] : {std::pair{1, 1}, {3, 3}, {4, 4}, {4, 3}}) {
            expect_constant<uint8_t>(201, mem, proc, interp);
            expect_constant<uint16_t>(54321, mem, proc, interp);
            // r0 (1 - t) + r1 t, and Lanczos-3 weights that sum to 1 within rounding, need not
            // return r0 exactly in floats.
            const bool rounds = interp == RESIZE_LINEAR || interp == RESIZE_LANCZOS3 || interp == RESIZE_SUPERSAMPLE;
            expect_constant<float>(0.1f, mem, proc, interp, rounds ? 1e-6 : 0.0);
        }
    }
}

// Bicubic interpolation reproduces f(x, y) = P(x) + Q(y) with cubic P and Q, up to the final
// rounding, edges included.
TEST(Resize, CubicReproducesCubicPolynomials)
{
    auto P = [](double x) { return 60 + 24 * x - 9 * x * x + x * x * x; };
    auto Q = [](double y) { return y * y * y - 9 * y * y + 20 * y; };
    picture<uint8_t> src{8, 8, 4, std::vector<uint8_t>(8 * 8 * 4)};
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            for (int32_t c = 0; c < 4; ++c)
                src.at(x, y, c) = uint8_t(P(x) + Q(y) + 10 * c);
    for (prim_kernel_set set : all_sets) {
        for (double f : {1.3, 2.3, 3.7}) {
            const int32_t n = int32_t(8 * f + 1e-7);
            const double step = 7 / (8 * f - 1);
            for (int32_t mem : {1, 4}) {
                picture<uint8_t> s = src;
                if (mem == 1) {
                    s.mem = 1;
                    s.px.clear();
                    for (size_t i = 0; i < src.px.size(); i += 4)
                        s.px.push_back(src.px[i]);
                }
                const std::vector<uint8_t> out = run(set, s, {{0, 0, 8, 8}, {n, n}, f, f, RESIZE_CUBIC});
                double py = 0;
                for (int32_t y = 0; y < n; ++y, py += step) {
                    double px = 0;
                    for (int32_t x = 0; x < n; ++x, px += step) {
                        for (int32_t c = 0; c < mem; ++c) {
                            const double want = P(px) + Q(py) + 10 * c;
                            EXPECT_NEAR(out[(size_t(y) * n + x) * mem + c], want, 1.0)
                                << kernel_set_name(set) << " factor " << f << " at " << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

template <class T>
void expect_bottom_up_same(int32_t mem, int32_t proc, int32_t interp)
{
    const picture<T> src = random_picture<T>(13, 11, mem, 50 + mem);
    for (prim_kernel_set set : all_sets) {
        for (double f : {0.45, 1.0, 2.2}) {
            const request r{{1, 2, 11, 8}, {30, 30}, f, f * 1.3, interp, proc};
            EXPECT_EQ(run(set, src, r, nullptr, true), run(set, src, r)) << kernel_set_name(set) << " " << interp;
        }
    }
}

TEST(Resize, BottomUpSourcesGiveTheSamePicture)
{
    for (int32_t interp : all_interps) {
        for (int32_t mem : {1, 3, 4}) {
            expect_bottom_up_same<uint8_t>(mem, mem, interp);
            expect_bottom_up_same<uint16_t>(mem, mem, interp);
            expect_bottom_up_same<float>(mem, mem, interp);
        }
        expect_bottom_up_same<uint8_t>(4, 3, interp);
    }
}

TEST(Resize, KeepFourLeavesTheFourthSample)
{
    const picture<uint8_t> src8 = random_picture<uint8_t>(12, 10, 4, 60);
    const picture<uint16_t> src16 = random_picture<uint16_t>(12, 10, 4, 61);
    const picture<float> srcf = random_picture<float>(12, 10, 4, 62);
    for (prim_kernel_set set : all_sets) {
        for (int32_t interp : all_interps) {
            const request r{{0, 0, 12, 10}, {29, 23}, 2.4, 2.3, interp, 3};
            const request all{{0, 0, 12, 10}, {29, 23}, 2.4, 2.3, interp, 4};
            const std::vector<uint8_t> k8 = run(set, src8, r), a8 = run(set, src8, all);
            const std::vector<uint16_t> k16 = run(set, src16, r), a16 = run(set, src16, all);
            const std::vector<float> kf = run(set, srcf, r), af = run(set, srcf, all);
            for (size_t i = 0; i < k8.size(); ++i) {
                if (i % 4 == 3) {
                    ASSERT_TRUE(k8[i] == 77 && k16[i] == 77 && kf[i] == 77.0f) << kernel_set_name(set) << " " << i;
                } else if (interp != RESIZE_CUBIC) {
                    // The three channels come out as in the four-channel resize (the cubic
                    // keep-4 passes split their outputs between the orders differently).
                    ASSERT_EQ(k8[i], a8[i]);
                    ASSERT_EQ(k16[i], a16[i]);
                    if (interp != RESIZE_LINEAR || set != prim_kernel_set::sse3) {
                        ASSERT_EQ(kf[i], af[i]);
                    }
                }
            }
            // The 8-bit entry point does the same.
            if (interp == RESIZE_LANCZOS3)
                continue;
            std::vector<uint8_t> out(29 * 23 * 4, 77);
            ASSERT_EQ(resize_ops_for(set).resize_pixel32_keep4(src8.px.data(), {12, 10}, 48, {0, 0, 12, 10}, out.data(),
                                                               29 * 4, {29, 23}, 2.4, 2.3, interp),
                      PRIM_OK);
            EXPECT_EQ(out, k8);
        }
    }
}

// How far two sets' pictures may differ: `exact` when they must agree bit for bit, else by
// at most one level (integers) or a few units in the last place (floats).
template <class T>
void compare_sets(prim_kernel_set a, prim_kernel_set b, int32_t mem, int32_t proc, int32_t interp, bool exact)
{
    const picture<T> src = random_picture<T>(37, 23, mem, 70 + mem + interp);
    for (double f : {0.61, 1.0, 1.77, 3.1}) {
        const request r{{3, 1, 33, 21}, {130, 80}, f, f * 0.9, interp, proc};
        const std::vector<T> x = run(a, src, r), y = run(b, src, r);
        for (size_t i = 0; i < x.size(); ++i) {
            const double d = std::fabs(double(x[i]) - double(y[i]));
            const double limit = exact ? 0.0 : std::is_same_v<T, float> ? 1e-5 * (1 + std::fabs(double(x[i]))) : 1.0;
            ASSERT_LE(d, limit) << kernel_set_name(a) << "/" << kernel_set_name(b) << " interpolation " << interp
                                << " channels " << mem << "/" << proc << " factor " << f << " sample " << i;
        }
    }
}

TEST(Resize, SetsAgreeExactlyWhereTheyShareArithmeticAndWithinOneLevelElsewhere)
{
    using S = prim_kernel_set;
    const std::pair<int32_t, int32_t> layouts[] = {{1, 1}, {3, 3}, {4, 4}, {4, 3}};
    for (auto [mem, proc] : layouts) {
        const bool c1 = mem == 1;
        for (S other : {S::sse2, S::sse3}) {
            compare_sets<uint8_t>(S::default_set, other, mem, proc, RESIZE_NEAREST, true);
            compare_sets<float>(S::default_set, other, mem, proc, RESIZE_NEAREST, true);
            compare_sets<uint8_t>(S::default_set, other, mem, proc, RESIZE_LINEAR, true);
            compare_sets<uint16_t>(S::default_set, other, mem, proc, RESIZE_LINEAR, true);
            compare_sets<float>(S::default_set, other, mem, proc, RESIZE_LINEAR, other == S::sse2 || c1);
            compare_sets<uint8_t>(S::default_set, other, mem, proc, RESIZE_CUBIC, false);
            compare_sets<uint16_t>(S::default_set, other, mem, proc, RESIZE_CUBIC, false);
            compare_sets<float>(S::default_set, other, mem, proc, RESIZE_CUBIC, c1);
            compare_sets<uint8_t>(S::default_set, other, mem, proc, RESIZE_LANCZOS3, false);
            compare_sets<uint16_t>(S::default_set, other, mem, proc, RESIZE_LANCZOS3, false);
            compare_sets<float>(S::default_set, other, mem, proc, RESIZE_LANCZOS3, false);
        }
        // The two SSE sets differ only in their double-precision float bilinear passes and
        // the double-precision edge columns of their float Lanczos-3 passes.
        compare_sets<uint8_t>(S::sse2, S::sse3, mem, proc, RESIZE_CUBIC, true);
        compare_sets<uint16_t>(S::sse2, S::sse3, mem, proc, RESIZE_CUBIC, true);
        compare_sets<float>(S::sse2, S::sse3, mem, proc, RESIZE_CUBIC, true);
        compare_sets<float>(S::sse2, S::sse3, mem, proc, RESIZE_LINEAR, c1);
        compare_sets<uint8_t>(S::sse2, S::sse3, mem, proc, RESIZE_LANCZOS3, true);
        compare_sets<uint16_t>(S::sse2, S::sse3, mem, proc, RESIZE_LANCZOS3, true);
        compare_sets<float>(S::sse2, S::sse3, mem, proc, RESIZE_LANCZOS3, false);
    }
}

}  // namespace
