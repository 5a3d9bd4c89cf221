// The row drivers' walks with a recording kernel set, and the calls resize_general makes of a
// recording driver table: which entry, with which steps, tables and channel counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "imaging/alloc.h"
#include "imaging/resize.h"
#include "imaging/rowfilters/drivers.h"
#include "imaging/rowfilters/rowfilters.h"

using namespace img;

namespace {

std::vector<std::string> g_log;
const void* g_base;
const void* g_work[4];

// Samples from the recorded source base, and the letter of a work row (A to D).
template <class T>
long at(const T* p)
{
    return static_cast<long>(p - static_cast<const T*>(g_base));
}
char id(const void* w)
{
    for (int i = 0; i < 4; ++i)
        if (w == g_work[i])
            return char('A' + i);
    return '?';
}
void put(const std::string& s)
{
    g_log.push_back(s);
}

// A kernel set that records every call: "h<row> <work row>" for a horizontal pass, "v<work
// rows>" for a vertical one.
struct recorder {
    static constexpr bool nearest_pairs = false;
    template <class T>
    static void hpass(const T* s, const void* w, const char* layout)
    {
        put(std::string(layout) + std::to_string(at(s)) + " " + id(w));
    }
    template <class T, class W, class R>
    static void linear_hpass_c4(const T* s, int32_t, const int32_t*, const W*, R* r)
    {
        hpass(s, r, "h4:");
    }
    template <class T, class W, class R>
    static void linear_hpass_c3(const T* s, int32_t, int32_t step, const int32_t*, const W*, R* r)
    {
        hpass(s, r, step == 4 ? "h3/4:" : "h3:");
    }
    template <class T, class W, class R>
    static void linear_hpass_c1(const T* s, int32_t, const int32_t*, const W*, R* r)
    {
        hpass(s, r, "h:");
    }
    template <class T, class R, class W>
    static void linear_vpass(T*, int32_t n, W, const R* a, const R* b)
    {
        put(std::string("v") + id(a) + id(b) + " n" + std::to_string(n));
    }
    template <class T, class R, class W>
    static void linear_vpass_keep4(T*, int32_t n, W, const R* a, const R* b)
    {
        put(std::string("k") + id(a) + id(b) + " n" + std::to_string(n));
    }
    template <class T>
    static void cubic_hpass_c4(const T* s, int32_t, const int32_t*, const float*, float* r)
    {
        hpass(s, r, "h4:");
    }
    template <class T>
    static void cubic_hpass_c3(const T* s, int32_t, int32_t, const int32_t*, const float*, float* r)
    {
        hpass(s, r, "h3:");
    }
    template <class T>
    static void cubic_hpass_c1(const T* s, int32_t, const int32_t*, const float*, float* r)
    {
        hpass(s, r, "h:");
    }
    template <class T>
    static void cubic_vpass(T*, int32_t, float, const float* a, const float* b, const float* c, const float* d)
    {
        put(std::string("v") + id(a) + id(b) + id(c) + id(d));
    }
    template <class T>
    static void cubic_vpass_keep4(T*, int32_t, float, const float* a, const float* b, const float* c, const float* d)
    {
        put(std::string("k") + id(a) + id(b) + id(c) + id(d));
    }
};

std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; std::getline(in, w, ',');)
        out.push_back(w.substr(w.find_first_not_of(' ')));
    return out;
}

struct walk_case {
    const char* what;
    int32_t step;
    std::vector<int32_t> rows;
    const char* calls;
};

std::vector<std::string> run_linear(const walk_case& c, int32_t mem = 1, int32_t proc = 1, bool c1 = true)
{
    static uint8_t image[4096];
    uint16_t work[2][8];
    const uint16_t weights[64] = {};
    g_log.clear();
    g_base = image + 2048;
    g_work[0] = work[0], g_work[1] = work[1], g_work[2] = g_work[3] = nullptr;
    uint8_t dst[64];
    auto driver = c1 ? &rowfilters::linear_rows<recorder, uint8_t, true>
                     : &rowfilters::linear_rows<recorder, uint8_t, false>;
    driver(g_base, dst, c.step, 0, 2, int32_t(c.rows.size()), c.rows.data(), c.rows.data(), weights, weights, work[0],
           work[1], mem, proc);
    return g_log;
}

std::vector<std::string> run_cubic(const walk_case& c, int32_t mem = 1, int32_t proc = 1, bool c1 = true)
{
    static float image[4096];
    float work[4][8];
    const float t[64] = {};
    g_log.clear();
    g_base = image + 2048;
    for (int i = 0; i < 4; ++i)
        g_work[i] = work[i];
    float dst[64];
    auto driver = c1 ? &rowfilters::cubic_rows<recorder, float, true> : &rowfilters::cubic_rows<recorder, float, false>;
    driver(g_base, dst, c.step, 0, 2, int32_t(c.rows.size()), c.rows.data(), c.rows.data(), t, t, work[0], work[1],
           work[2], work[3], mem, proc);
    return g_log;
}

TEST(RowDrivers, BilinearWalks)
{
    const walk_case cases[] = {
        {"worked example", 10, {0, 0, 10, 30}, "h:0 B, h:10 A, vBA n2, vBA n2, h:20 B, vAB n2, h:40 A, h:30 B, vBA n2"},
        {"zero step filters the row three times", 0, {0, 0, 0}, "h:0 B, h:0 A, h:0 B, vBA n2, vBA n2, vBA n2"},
        {"bottom-up", -10, {0, -10, -10, -40}, "h:0 B, h:-10 A, vBA n2, h:-20 B, vAB n2, vAB n2, h:-50 A, h:-40 B, vBA n2"},
        {"single row", 7, {21}, "h:21 B, h:28 A, vBA n2"},
        {"offset against the step filters nothing", 10, {20, 10}, "h:20 B, h:30 A, vBA n2, vBA n2"},
    };
    for (const walk_case& c : cases)
        EXPECT_EQ(run_linear(c), split(c.calls)) << c.what;
}

TEST(RowDrivers, BilinearPassesByChannels)
{
    const walk_case c{"", 10, {0}, ""};
    EXPECT_EQ(run_linear(c, 3, 3, false), split("h3:0 B, h3:10 A, vBA n6"));
    EXPECT_EQ(run_linear(c, 4, 3, false), split("h3/4:0 B, h3/4:10 A, kBA n2"));
    EXPECT_EQ(run_linear(c, 4, 4, false), split("h4:0 B, h4:10 A, vBA n8"));
}

TEST(RowDrivers, CubicWalks)
{
    const walk_case cases[] = {
        {"worked example", 10, {10, 10, 20, 40, 80},
         "h:0 B, h:10 C, h:20 D, h:30 A, vBCDA, vBCDA, h:40 B, vCDAB, h:60 C, h:50 D, vABDC, "
         "h:100 A, h:90 B, h:80 D, h:70 C, vCDBA"},
        {"moves of 1, 2, 3 and 4 rows", 1, {1, 2, 4, 7, 11},
         "h:0 B, h:1 C, h:2 D, h:3 A, vBCDA, h:4 B, vCDAB, h:6 C, h:5 D, vABDC, h:9 A, h:8 B, h:7 D, vCDBA, "
         "h:13 C, h:12 D, h:11 B, h:10 A, vABDC"},
        {"zero step filters the row seven times", 0, {0, 0},
         "h:0 B, h:0 C, h:0 D, h:0 A, h:0 B, h:0 C, h:0 D, vDCBA, vDCBA"},
        {"bottom-up", -10, {-10, -20}, "h:0 B, h:-10 C, h:-20 D, h:-30 A, vBCDA, h:-40 B, vCDAB"},
    };
    for (const walk_case& c : cases)
        EXPECT_EQ(run_cubic(c), split(c.calls)) << c.what;
    const walk_case one{"", 10, {10}, ""};
    EXPECT_EQ(run_cubic(one, 4, 3, false), split("h3:0 B, h3:10 C, h3:20 D, h3:30 A, kBCDA"));
    EXPECT_EQ(run_cubic(one, 4, 4, false), split("h4:0 B, h4:10 C, h4:20 D, h4:30 A, vBCDA"));
}

// What resize_general hands a driver, recorded by a table whose every entry notes its number
// and arguments.
struct driver_call {
    int entry;
    const void* src;
    void* dst;
    int32_t src_step, dst_step, width, height, mem, proc;
    std::vector<int32_t> rows, cols;
    std::vector<uint16_t> col_weights;
    std::vector<float> col_t;
};
std::vector<driver_call> g_calls;

template <int E>
void rec_nearest(const void* src, void* dst, int32_t dst_step, int32_t w, int32_t h, const int32_t* rows,
                 const int32_t* cols, int32_t ch)
{
    g_calls.push_back({E, src, dst, 0, dst_step, w, h, ch, -1, {rows, rows + h}, {cols, cols + w}, {}, {}});
}
template <int E>
void rec_linear(const void* src, void* dst, int32_t ss, int32_t ds, int32_t w, int32_t h, const int32_t* rows,
                const int32_t* cols, const void*, const void* cw, void*, void*, int32_t mem, int32_t proc)
{
    std::vector<uint16_t> weights;
    if (E % 3 != 2) {
        const uint16_t* p = static_cast<const uint16_t*>(cw);
        weights.assign(p, p + 2 * w);
    }
    g_calls.push_back({E, src, dst, ss, ds, w, h, mem, proc, {rows, rows + h}, {cols, cols + w}, weights, {}});
}
template <int E>
void rec_cubic(const void* src, void* dst, int32_t ss, int32_t ds, int32_t w, int32_t h, const int32_t* rows,
               const int32_t* cols, const float*, const float* ct, float*, float*, float*, float*, int32_t mem,
               int32_t proc)
{
    g_calls.push_back({E, src, dst, ss, ds, w, h, mem, proc, {rows, rows + h}, {cols, cols + w}, {}, {ct, ct + w}});
}

template <int... N, int... L>
constexpr row_driver_table recording_table(std::integer_sequence<int, N...>, std::integer_sequence<int, L...>)
{
    return row_driver_table{{&rec_nearest<N>...}, {&rec_linear<9 + L>...}, {&rec_cubic<15 + L>...}, {}, {}, {}, {}};
}
const row_driver_table g_recording =
    recording_table(std::make_integer_sequence<int, 9>(), std::make_integer_sequence<int, 6>());

prim_status recorded(const void* src, image_size size, int32_t step, image_rect roi, void* dst, int32_t dst_step,
                     image_size dsize, double fx, double fy, int32_t mem, int32_t proc, int32_t type, int32_t planar,
                     int32_t interp)
{
    g_calls.clear();
    return resize_general_over(g_recording, prim_kernel_set::default_set, src, size, step, roi, dst, dst_step, dsize,
                               fx, fy, 0.0, 0.0, mem, proc, type, planar, interp);
}

TEST(ResizeGeneral, ChoosesTheEntryAndPassesSampleSteps)
{
    struct entry_case {
        int32_t interp, type, mem, proc;
        int entry;
        int32_t pass_mem;
    };
    const entry_case cases[] = {
        {RESIZE_NEAREST, RESIZE_U8, 3, 3, 0, 3},   {RESIZE_NEAREST, RESIZE_U16, 4, 3, 1, 4},
        {RESIZE_NEAREST, RESIZE_F32, 1, 1, 5, 1},  {RESIZE_NEAREST, RESIZE_U8, 4, 4, 6, 4},
        {RESIZE_LINEAR, RESIZE_U8, 4, 3, 9, 4},    {RESIZE_LINEAR, RESIZE_U16, 1, 1, 13, 1},
        {RESIZE_LINEAR, RESIZE_F32, 4, 4, 11, 4},  {RESIZE_CUBIC, RESIZE_U8, 3, 3, 15, 3},
        {RESIZE_CUBIC, RESIZE_F32, 1, 1, 20, 1},   {RESIZE_CUBIC, RESIZE_U16, 4, 4, 16, 4},
    };
    static float image[16 * 16 * 4];
    static float out[64 * 64 * 4];
    for (const entry_case& c : cases) {
        const int32_t bytes = c.type == RESIZE_U8 ? 1 : c.type == RESIZE_U16 ? 2 : 4;
        const int32_t step = 16 * 4 * bytes;
        ASSERT_EQ(recorded(image, {16, 16}, step, {2, 3, 8, 8}, out, 64 * 4 * bytes, {64, 64}, 2.0, 1.0, c.mem,
                           c.proc, c.type, 0, c.interp),
                  PRIM_OK);
        ASSERT_EQ(g_calls.size(), 1u);
        const driver_call& d = g_calls[0];
        EXPECT_EQ(d.entry, c.entry);
        EXPECT_EQ(d.src, reinterpret_cast<const uint8_t*>(image) + 3 * step + 2 * c.mem * bytes);
        EXPECT_EQ(d.dst_step, 64 * 4);
        if (c.interp != RESIZE_NEAREST) {
            EXPECT_EQ(d.src_step, 16 * 4);
            EXPECT_EQ(d.mem, c.mem);
            EXPECT_EQ(d.proc, c.proc);
            EXPECT_EQ(d.rows[1], 16 * 4) << "row offsets count samples";
        } else {
            EXPECT_EQ(d.mem, c.pass_mem);
        }
        EXPECT_EQ(d.width, 16);
        EXPECT_EQ(d.height, 8);
        EXPECT_EQ(d.cols[2], c.interp == RESIZE_NEAREST ? (c.proc == 1 ? 1 : c.mem) : 0);
    }
}

TEST(ResizeGeneral, PlanarImagesCallTheOneChannelEntryPerPlane)
{
    static uint16_t planes[4][8 * 8];
    static uint16_t outs[4][16 * 16];
    for (int32_t count : {3, 4}) {
        const void* src[4] = {planes[0], planes[1], planes[2], planes[3]};
        void* dst[4] = {outs[0], outs[1], outs[2], outs[3]};
        ASSERT_EQ(recorded(src, {8, 8}, 16, {1, 2, 6, 6}, dst, 32, {16, 16}, 2.0, 2.0, count, count, RESIZE_U16, 1,
                           RESIZE_CUBIC),
                  PRIM_OK);
        ASSERT_EQ(g_calls.size(), size_t(count));
        for (int32_t p = 0; p < count; ++p) {
            EXPECT_EQ(g_calls[p].entry, 19);
            EXPECT_EQ(g_calls[p].src, planes[p] + 2 * 8 + 1);
            EXPECT_EQ(g_calls[p].dst, outs[p]);
            EXPECT_EQ(g_calls[p].mem, 0);
            EXPECT_EQ(g_calls[p].proc, 0);
            EXPECT_EQ(g_calls[p].cols, g_calls[0].cols);
        }
        void* missing[4] = {outs[0], nullptr, outs[2], outs[3]};
        EXPECT_EQ(recorded(src, {8, 8}, 16, {0, 0, 8, 8}, missing, 32, {16, 16}, 2.0, 2.0, count, count, RESIZE_U16,
                           1, RESIZE_CUBIC),
                  PRIM_ERR_NULL_PTR);
    }
}

TEST(ResizeGeneral, TablesOfTheWorkedGeometry)
{
    static uint8_t image[8 * 8];
    static uint8_t out[64];
    // A region 4 wide scaled by 2: s = 8, positions j x 3/7. Ending inside the image, the
    // last column takes column 3 with weight 0; at the image's edge, columns 2 and 3 with
    // (0, 16384).
    ASSERT_EQ(recorded(image, {8, 8}, 8, {2, 0, 4, 4}, out, 8, {8, 8}, 2.0, 2.0, 1, 1, RESIZE_U8, 0, RESIZE_LINEAR),
              PRIM_OK);
    const std::vector<int32_t> cols = {0, 0, 0, 1, 1, 2, 2, 3};
    EXPECT_EQ(g_calls[0].cols, cols);
    std::vector<uint16_t> right;
    for (int j = 0; j < 8; ++j) {
        const double p = j * 3.0 / 7.0;
        right.push_back(uint16_t((p - std::floor(p + 1e-7)) * 16384 + 1e-7));
    }
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(g_calls[0].col_weights[2 * j + 1], right[j]) << j;
    EXPECT_EQ(g_calls[0].col_weights[15], 0);

    ASSERT_EQ(recorded(image, {8, 8}, 8, {4, 0, 4, 4}, out, 8, {8, 8}, 2.0, 2.0, 1, 1, RESIZE_U8, 0, RESIZE_LINEAR),
              PRIM_OK);
    EXPECT_EQ(g_calls[0].cols[7], 2);
    EXPECT_EQ(g_calls[0].col_weights[14], 0);
    EXPECT_EQ(g_calls[0].col_weights[15], 16384);

    // Cubic at factor 1: base 1 with t = -1 at the first column, t = 1 at the second-last and
    // t = 2 at the last, 0 between.
    ASSERT_EQ(recorded(image, {8, 8}, 8, {0, 0, 8, 8}, out, 8, {8, 8}, 1.0, 1.0, 1, 1, RESIZE_U8, 0, RESIZE_CUBIC),
              PRIM_OK);
    EXPECT_EQ(g_calls[0].cols, (std::vector<int32_t>{1, 1, 2, 3, 4, 5, 5, 5}));
    EXPECT_EQ(g_calls[0].col_t, (std::vector<float>{-1, 0, 0, 0, 0, 0, 1, 2}));
    EXPECT_EQ(g_calls[0].rows, (std::vector<int32_t>{8, 8, 16, 24, 32, 40, 40, 40}));

    // Nearest: factor 2 repeats each column, factor 0.5 takes every second from column 1.
    ASSERT_EQ(recorded(image, {8, 8}, 8, {0, 0, 8, 8}, out, 8, {8, 8}, 2.0, 0.5, 1, 1, RESIZE_U8, 0, RESIZE_NEAREST),
              PRIM_OK);
    EXPECT_EQ(g_calls[0].cols, (std::vector<int32_t>{0, 0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(g_calls[0].rows, (std::vector<int32_t>{8, 24, 40, 56}));
}

TEST(ResizeGeneral, FallbacksAndEmptyEntries)
{
    static uint8_t image[16 * 16];
    static uint8_t out[64 * 64];
    struct fallback_case {
        image_size size;
        int32_t interp;
        int entry;  // -1: refused
    };
    const fallback_case cases[] = {
        {{3, 16}, RESIZE_CUBIC, 12},    {{16, 3}, RESIZE_CUBIC, 12},    {{4, 4}, RESIZE_CUBIC, 18},
        {{1, 16}, RESIZE_CUBIC, 3},     {{16, 1}, RESIZE_LINEAR, 3},    {{7, 16}, RESIZE_LANCZOS3, 18},
        {{3, 16}, RESIZE_LANCZOS3, 12}, {{16, 16}, RESIZE_LANCZOS3, -1}, {{16, 16}, RESIZE_SUPERSAMPLE, -1},
    };
    for (const fallback_case& c : cases) {
        const prim_status st = recorded(image, c.size, 16, {0, 0, 16, 16}, out, 64, {64, 64}, 1.5, 1.5, 1, 1,
                                        RESIZE_U8, 0, c.interp);
        if (c.entry < 0) {
            EXPECT_EQ(st, PRIM_ERR_INTERPOLATION);
            EXPECT_TRUE(g_calls.empty());
        } else {
            ASSERT_EQ(st, PRIM_OK);
            EXPECT_EQ(g_calls[0].entry, c.entry);
        }
    }
}

// Counts and fails allocations through the hooks.
int g_allocs, g_frees, g_fail_at;
void* counting_alloc(size_t n)
{
    return ++g_allocs == g_fail_at ? nullptr : std::malloc(n);
}
void counting_free(void* p)
{
    ++g_frees;
    std::free(p);
}

TEST(ResizeGeneral, EveryAllocationFailureLeavesTheDestinationAndFreesTheRest)
{
    const alloc_hooks hooks = {counting_alloc, std::calloc, std::realloc, counting_free};
    static float image[16 * 16 * 4];
    for (int32_t interp : {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC}) {
        for (int32_t type : {RESIZE_U8, RESIZE_F32}) {
            const int blocks = interp == RESIZE_NEAREST ? 2 : interp == RESIZE_LINEAR ? 6 : 8;
            for (int fail = 1; fail <= blocks + 1; ++fail) {
                std::vector<uint8_t> out(40 * 40 * 16, 0x5A);
                g_allocs = g_frees = 0;
                g_fail_at = fail;
                alloc_hooks_set_override(&hooks);
                const prim_status st = resize_ops_for(prim_kernel_set::sse3)
                                           .resize_general(image, {16, 16}, 256, {0, 0, 16, 16}, out.data(), 640,
                                                           {40, 40}, 2.5, 2.5, 0.0, 0.0, 4, 4, type, 0, interp);
                alloc_hooks_set_override(nullptr);
                EXPECT_EQ(g_frees, fail <= blocks ? fail - 1 : blocks);
                if (fail <= blocks) {
                    EXPECT_EQ(st, PRIM_ERR_NO_MEMORY) << interp << " failing allocation " << fail;
                    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0x5A));
                } else {
                    EXPECT_EQ(st, PRIM_OK);
                    EXPECT_EQ(g_allocs, blocks);
                }
            }
        }
    }
}

}  // namespace
