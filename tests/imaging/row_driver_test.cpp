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
const void* g_work[6];
int32_t g_margin, g_avail;  // the last edge pass's left margin and available width

// Samples from the recorded source base, and the letter of a work row (A to F).
template <class T>
long at(const T* p)
{
    return static_cast<long>(p - static_cast<const T*>(g_base));
}
char id(const void* w)
{
    for (int i = 0; i < 6; ++i)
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
    // Lanczos-3: edge passes "h", inner passes "i", copies "c<from><to>", vertical passes
    // "v<six rows> n<count>" and "k<six rows> n<pixels>".
    template <class T>
    static void edge(const T* s, float* r, const char* layout, int32_t lm, int32_t aw)
    {
        g_margin = lm, g_avail = aw;
        hpass(s, r, layout);
    }
    template <class T>
    static void lanczos3_hpass_c4(const T* s, const int32_t*, const float*, float* r, int32_t, int32_t lm, int32_t aw)
    {
        edge(s, r, "h4:", lm, aw);
    }
    template <class T>
    static void lanczos3_hpass_c3(const T* s, int32_t step, const int32_t*, const float*, float* r, int32_t, int32_t lm,
                                  int32_t aw)
    {
        edge(s, r, step == 4 ? "h3/4:" : "h3:", lm, aw);
    }
    template <class T>
    static void lanczos3_hpass_c1(const T* s, const int32_t*, const float*, float* r, int32_t, int32_t lm, int32_t aw)
    {
        edge(s, r, "h:", lm, aw);
    }
    template <class T>
    static void lanczos3_hpass_inner_c4(const T* s, const int32_t*, const float*, float* r, int32_t)
    {
        hpass(s, r, "i4:");
    }
    template <class T>
    static void lanczos3_hpass_inner_c3(const T* s, int32_t step, const int32_t*, const float*, float* r, int32_t)
    {
        hpass(s, r, step == 4 ? "i3/4:" : "i3:");
    }
    template <class T>
    static void lanczos3_hpass_inner_c1(const T* s, const int32_t*, const float*, float* r, int32_t)
    {
        hpass(s, r, "i:");
    }
    static std::string six(const char* what, const float* a, const float* b, const float* c, const float* d,
                           const float* e, const float* f, int32_t n)
    {
        return std::string(what) + id(a) + id(b) + id(c) + id(d) + id(e) + id(f) + " n" + std::to_string(n);
    }
    template <class T>
    static void lanczos3_vpass(T*, int32_t n, const float*, const float* a, const float* b, const float* c,
                               const float* d, const float* e, const float* f)
    {
        put(six("v", a, b, c, d, e, f, n));
    }
    template <class T>
    static void lanczos3_vpass_keep4(T*, int32_t n, const float*, const float* a, const float* b, const float* c,
                                     const float* d, const float* e, const float* f)
    {
        put(six("k", a, b, c, d, e, f, n));
    }
    static void copy_u32(const float* a, float* b, int32_t n)
    {
        put(std::string("c") + id(a) + id(b) + " n" + std::to_string(n));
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

// A Lanczos-3 walk of one-channel rows 2 wide (so copies count 2 samples), with the region's
// first row `roi_y` rows into the image and `avail` rows from there to the image's bottom.
struct lanczos_case {
    const char* what;
    int32_t step;
    std::vector<int32_t> rows;
    int32_t roi_y, avail;
    bool enlarging;
    const char* calls;
};

std::vector<std::string> run_lanczos(const lanczos_case& c, int32_t mem = 1, int32_t proc = 1, bool c1 = true,
                                     bool inner = false)
{
    static float image[4096];
    float work[6][8];
    const float coefs[6 * 64] = {};
    g_log.clear();
    g_base = image + 2048;
    for (int i = 0; i < 6; ++i)
        g_work[i] = work[i];
    float dst[64];
    const int32_t cols[2] = {0, 0};
    const int32_t n = int32_t(c.rows.size());
    if (inner) {
        auto driver = c1 ? &rowfilters::lanczos3_rows<recorder, float, true, true>
                         : &rowfilters::lanczos3_rows<recorder, float, false, true>;
        driver(g_base, dst, c.step, 0, 2, n, c.rows.data(), cols, coefs, coefs, work[0], work[1], work[2], work[3],
               work[4], work[5], 0, 0, 0, 0, 0, mem, proc);
    } else {
        auto driver = c1 ? &rowfilters::lanczos3_rows<recorder, float, true, false>
                         : &rowfilters::lanczos3_rows<recorder, float, false, false>;
        driver(g_base, dst, c.step, 0, 2, n, c.rows.data(), cols, coefs, coefs, work[0], work[1], work[2], work[3],
               work[4], work[5], 3, c.roi_y, 11, c.avail, c.enlarging ? 1 : 0, mem, proc);
    }
    return g_log;
}

TEST(RowDrivers, Lanczos3Walks)
{
    const lanczos_case cases[] = {
        {"worked reduction walk", 10, {0, 10, 30, 70, 70}, 1, 8, false,
         "h:0 D, h:10 E, h:20 F, h:-10 C, cCB n2, h:30 A, vBCDEFA n2, h:40 B, vCDEFAB n2, h:60 C, h:50 D, "
         "vEFABDC n2, h:70 E, h:70 F, h:70 A, h:70 B, vDCBAFE n2, vDCBAFE n2"},
        {"worked enlargement walk", 10, {0, 0, 10, 20, 30, 40, 50}, 0, 7, true,
         "h:0 D, h:10 E, h:20 F, cDB n2, cDC n2, h:30 A, vBCDEFA n2, vBCDEFA n2, h:40 B, vCDEFAB n2, h:50 C, "
         "vDEFABC n2, h:60 D, vEFABCD n2, cDE n2, vFABCDE n2, cEF n2, vABCDEF n2"},
        {"two image rows above the region are filtered", 10, {0}, 2, 8, true,
         "h:0 D, h:10 E, h:20 F, h:-20 B, h:-10 C, h:30 A, vBCDEFA n2"},
        {"one available row", 10, {0, 0}, 7, 1, false,
         "h:0 D, cDE n2, cDF n2, h:-20 B, h:-10 C, h:0 A, vBCDEFA n2, vBCDEFA n2"},
        {"one available row, enlarging", 10, {0, 0}, 7, 1, true,
         "h:0 D, cDE n2, cDF n2, h:-20 B, h:-10 C, cFA n2, vBCDEFA n2, vBCDEFA n2"},
        {"two available rows", 10, {0, 10}, 7, 2, false,
         "h:0 D, h:10 E, cEF n2, h:-20 B, h:-10 C, h:10 A, vBCDEFA n2, h:10 B, vCDEFAB n2"},
        {"the bottom rows by copies", 10, {0, 10, 20, 30, 40, 50}, 0, 6, true,
         "h:0 D, h:10 E, h:20 F, cDB n2, cDC n2, h:30 A, vBCDEFA n2, h:40 B, vCDEFAB n2, h:50 C, vDEFABC n2, "
         "cCD n2, vEFABCD n2, cDE n2, vFABCDE n2, cEF n2, vABCDEF n2"},
        {"moves of 5 and 6 rows filter rows k - 1 and k - 2", 1, {0, 5, 11}, 0, 40, false,
         "h:0 D, h:1 E, h:2 F, cDB n2, cDC n2, h:3 A, vBCDEFA n2, h:8 B, h:7 C, h:6 D, h:5 E, h:4 F, vAFEDCB n2, "
         "h:14 A, h:13 F, h:12 E, h:11 D, h:10 C, h:9 B, vBCDEFA n2"},
        {"zero step, reduction", 0, {0, 0}, 0, 8, false,
         "h:0 D, h:0 E, h:0 F, cDB n2, cDC n2, h:0 A, h:0 B, h:0 C, h:0 D, h:0 E, h:0 F, vFEDCBA n2, vFEDCBA n2"},
        {"zero step, enlarging", 0, {0, 0}, 0, 8, true,
         "h:0 D, h:0 E, h:0 F, cDB n2, cDC n2, cFA n2, vBCDEFA n2, vBCDEFA n2"},
        {"bottom-up", -10, {0, -10}, 0, 8, false,
         "h:0 D, h:-10 E, h:-20 F, cDB n2, cDC n2, h:-30 A, vBCDEFA n2, h:-40 B, vCDEFAB n2"},
        {"an offset against the step filters nothing", 10, {30, 20}, 5, 8, false,
         "h:30 D, h:40 E, h:50 F, h:10 B, h:20 C, h:60 A, vBCDEFA n2, vBCDEFA n2"},
    };
    for (const lanczos_case& c : cases) {
        EXPECT_EQ(run_lanczos(c), split(c.calls)) << c.what;
        EXPECT_EQ(g_margin, 3) << c.what;
        EXPECT_EQ(g_avail, 11) << c.what;
    }
    // The reduction walk reaches the bottom rows by filtering row B again.
    const lanczos_case last{"", 10, {0, 10, 40, 50}, 0, 6, false, ""};
    EXPECT_EQ(run_lanczos(last), split("h:0 D, h:10 E, h:20 F, cDB n2, cDC n2, h:30 A, vBCDEFA n2, h:40 B, "
                                       "vCDEFAB n2, h:50 C, h:50 D, h:50 E, vFABEDC n2, h:50 F, vABEDCF n2"));
}

TEST(RowDrivers, Lanczos3InnerWalksAndPassesByChannels)
{
    const lanczos_case inner{"", 10, {20, 30, 80}, 0, 0, false, ""};
    EXPECT_EQ(run_lanczos(inner, 1, 1, true, true),
              split("i:0 B, i:10 C, i:20 D, i:30 E, i:40 F, i:50 A, vBCDEFA n2, i:60 B, vCDEFAB n2, i:110 C, i:100 D, "
                    "i:90 E, i:80 F, i:70 A, vBAFEDC n2"));
    const lanczos_case one{"", 10, {0}, 0, 8, false, ""};
    EXPECT_EQ(run_lanczos(one, 3, 3, false), split("h3:0 D, h3:10 E, h3:20 F, cDB n6, cDC n6, h3:30 A, vBCDEFA n6"));
    EXPECT_EQ(run_lanczos(one, 4, 3, false),
              split("h3/4:0 D, h3/4:10 E, h3/4:20 F, cDB n6, cDC n6, h3/4:30 A, kBCDEFA n2"));
    EXPECT_EQ(run_lanczos(one, 4, 4, false), split("h4:0 D, h4:10 E, h4:20 F, cDB n8, cDC n8, h4:30 A, vBCDEFA n8"));
    EXPECT_EQ(run_lanczos(one, 4, 3, false, true),
              split("i3/4:-20 B, i3/4:-10 C, i3/4:0 D, i3/4:10 E, i3/4:20 F, i3/4:30 A, kBCDEFA n2"));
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
    // Lanczos-3: region origin, extents to the image's edges, enlargement flag, coefficients.
    struct lanczos_args {
        int32_t roi_x, roi_y, avail_w, avail_h, enlarging;
        std::vector<float> row_c, col_c;
    } l3;
};
std::vector<driver_call> g_calls;

template <int E>
void rec_nearest(const void* src, void* dst, int32_t dst_step, int32_t w, int32_t h, const int32_t* rows,
                 const int32_t* cols, int32_t ch)
{
    g_calls.push_back({E, src, dst, 0, dst_step, w, h, ch, -1, {rows, rows + h}, {cols, cols + w}, {}, {}, {}});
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
    g_calls.push_back({E, src, dst, ss, ds, w, h, mem, proc, {rows, rows + h}, {cols, cols + w}, weights, {}, {}});
}
template <int E>
void rec_cubic(const void* src, void* dst, int32_t ss, int32_t ds, int32_t w, int32_t h, const int32_t* rows,
               const int32_t* cols, const float*, const float* ct, float*, float*, float*, float*, int32_t mem,
               int32_t proc)
{
    g_calls.push_back({E, src, dst, ss, ds, w, h, mem, proc, {rows, rows + h}, {cols, cols + w}, {}, {ct, ct + w}, {}});
}

template <int E>
void rec_lanczos_c1(const void* src, void* dst, int32_t ss, int32_t ds, int32_t w, int32_t h, const int32_t* rows,
                    const int32_t* cols, const float* rc, const float* cc, float*, float*, float*, float*, float*,
                    float*, int32_t roi_x, int32_t roi_y, int32_t aw, int32_t ah, int32_t enl)
{
    g_calls.push_back({E, src, dst, ss, ds, w, h, 0, 0, {rows, rows + h}, {cols, cols + w}, {}, {},
                       {roi_x, roi_y, aw, ah, enl, {rc, rc + 6 * h}, {cc, cc + 6 * w}}});
}
template <int E>
void rec_lanczos(const void* src, void* dst, int32_t ss, int32_t ds, int32_t w, int32_t h, const int32_t* rows,
                 const int32_t* cols, const float* rc, const float* cc, float* w0, float* w1, float* w2, float* w3,
                 float* w4, float* w5, int32_t roi_x, int32_t roi_y, int32_t aw, int32_t ah, int32_t enl, int32_t mem,
                 int32_t proc)
{
    rec_lanczos_c1<E>(src, dst, ss, ds, w, h, rows, cols, rc, cc, w0, w1, w2, w3, w4, w5, roi_x, roi_y, aw, ah, enl);
    g_calls.back().mem = mem, g_calls.back().proc = proc;
}

template <int... N, int... L, int... Z>
constexpr row_driver_table recording_table(std::integer_sequence<int, N...>, std::integer_sequence<int, L...>,
                                           std::integer_sequence<int, Z...>)
{
    return row_driver_table{{&rec_nearest<N>...},      {&rec_linear<9 + L>...}, {&rec_cubic<15 + L>...},
                            {&rec_lanczos<21 + Z>...}, {&rec_lanczos_c1<24 + Z>...}, {}, {}};
}
const row_driver_table g_recording = recording_table(
    std::make_integer_sequence<int, 9>(), std::make_integer_sequence<int, 6>(), std::make_integer_sequence<int, 3>());

prim_status recorded(const void* src, image_size size, int32_t step, image_rect roi, void* dst, int32_t dst_step,
                     image_size dsize, double fx, double fy, int32_t mem, int32_t proc, int32_t type, int32_t planar,
                     int32_t interp, double y_shift = 0.0)
{
    g_calls.clear();
    return resize_general_over(g_recording, prim_kernel_set::default_set, src, size, step, roi, dst, dst_step, dsize,
                               fx, fy, 0.0, y_shift, mem, proc, type, planar, interp);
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
        {{3, 16}, RESIZE_LANCZOS3, 12}, {{16, 8}, RESIZE_LANCZOS3, 24}, {{16, 16}, 32, -1},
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

TEST(ResizeGeneral, Lanczos3TablesAndEdges)
{
    static uint8_t image[20 * 12 * 4];
    static uint8_t out[64 * 64 * 4];
    // Factor 1: every position whole, weighting its own row and column alone; the region's
    // origin and the extents to the image's edges travel to the driver.
    ASSERT_EQ(recorded(image, {20, 12}, 80, {3, 2, 10, 8}, out, 256, {64, 64}, 1.0, 1.0, 4, 3, RESIZE_U8, 0,
                       RESIZE_LANCZOS3),
              PRIM_OK);
    const driver_call& d = g_calls[0];
    EXPECT_EQ(d.entry, 21);
    EXPECT_EQ(d.src, image + 2 * 80 + 3 * 4);
    EXPECT_EQ(d.width, 10);
    EXPECT_EQ(d.height, 8);
    EXPECT_EQ(d.cols, (std::vector<int32_t>{0, 4, 8, 12, 16, 20, 24, 28, 32, 36}));
    EXPECT_EQ(d.rows, (std::vector<int32_t>{0, 80, 160, 240, 320, 400, 480, 560}));
    EXPECT_EQ(d.mem, 4);
    EXPECT_EQ(d.proc, 3);
    EXPECT_EQ(d.l3.roi_x, 3);
    EXPECT_EQ(d.l3.roi_y, 2);
    EXPECT_EQ(d.l3.avail_w, 17);
    EXPECT_EQ(d.l3.avail_h, 10);
    EXPECT_EQ(d.l3.enlarging, 1);
    for (int j = 0; j < 10; ++j)
        EXPECT_EQ(std::vector<float>(d.l3.col_c.begin() + 6 * j, d.l3.col_c.begin() + 6 * j + 6),
                  (std::vector<float>{0, 0, 1, 0, 0, 0}));

    // Enlarging by 2 (s = 16, step 7/15): windows centred on the truncated position, with no
    // move at the image's last row; reducing vertically clears the flag.
    ASSERT_EQ(recorded(image, {8, 8}, 8, {0, 0, 8, 8}, out, 64, {64, 64}, 2.0, 0.5, 1, 1, RESIZE_U8, 0,
                       RESIZE_LANCZOS3),
              PRIM_OK);
    EXPECT_EQ(g_calls[0].entry, 24);
    EXPECT_EQ(g_calls[0].cols.back(), 7);
    EXPECT_EQ(g_calls[0].cols[1], 0);
    EXPECT_EQ(g_calls[0].cols[2], 0);
    EXPECT_EQ(g_calls[0].cols[3], 1);
    EXPECT_EQ(g_calls[0].l3.enlarging, 0);
    std::vector<float> c1(6);
    const float f1 = float(7.0 / 15.0);
    lanczos3_coeffs(&f1, 1, c1.data());
    EXPECT_EQ(std::vector<float>(g_calls[0].l3.col_c.begin() + 6, g_calls[0].l3.col_c.begin() + 12), c1);
    EXPECT_EQ(g_calls[0].rows, (std::vector<int32_t>{0, 16, 32, 56}));

    // A vertical shift would move the first window off the first row: refused. A horizontal
    // one, or a shift on a source small enough to fall back to cubic, is not.
    EXPECT_EQ(recorded(image, {8, 8}, 8, {0, 0, 8, 8}, out, 64, {64, 64}, 2.0, 2.0, 1, 1, RESIZE_U8, 0,
                       RESIZE_LANCZOS3, 0.5),
              PRIM_ERR_INTERPOLATION);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(recorded(image, {8, 7}, 8, {0, 0, 8, 7}, out, 64, {64, 64}, 2.0, 2.0, 1, 1, RESIZE_U8, 0,
                       RESIZE_LANCZOS3, 0.5),
              PRIM_OK);
    EXPECT_EQ(g_calls[0].entry, 18);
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
    for (int32_t interp : {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS3}) {
        for (int32_t type : {RESIZE_U8, RESIZE_F32}) {
            const int blocks = interp == RESIZE_NEAREST ? 2 : interp == RESIZE_LINEAR ? 6 : interp == RESIZE_CUBIC ? 8 : 10;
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
