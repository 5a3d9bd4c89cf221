// Chroma motion compensation: both sets against each other and against the 4:2:0 chroma
// prediction of MPEG-2 for every vector, through each set's dispatch tables.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/kernels/diff_harness.h"

namespace {

// A chroma plane with Cb in the first half of each row and Cr in the second, the
// macroblock's chroma origin at row `origin_row`, column `origin_col`.
constexpr int pitch = 96, plane_rows = 32, cr_offset = 48, origin_row = 10, origin_col = 16;

struct chroma_arena {
    alignas(16) uint8_t plane[pitch * plane_rows];
    alignas(16) uint8_t dst[128];
    int32_t h, v, field_select, kernel;
};

void setup(kt::gen& g, uint8_t* arena)
{
    auto* a = kt::at<chroma_arena>(arena, 0);
    g.samples(a->plane, sizeof a->plane);
    g.samples(a->dst, sizeof a->dst);
    a->h = g.uniform(-30, 30);
    a->v = g.uniform(-16, 16);
    a->field_select = g.uniform(0, 1);
    a->kernel = g.uniform(0, 7);
}

const uint8_t* origin(const chroma_arena* a)
{
    return a->plane + origin_row * pitch + origin_col;
}

template <int op>
void run(const tam::kernel_set& ks, uint8_t* arena)
{
    auto* a = kt::at<chroma_arena>(arena, 0);
    const tam::chroma_ops& c = ks.chroma;
    const uint8_t* cb = origin(a);
    switch (op) {
    case 0: {
        const tam::chroma_source s = tam::chroma_frame_source(c, a->h, a->v, pitch);
        s.kernel(a->dst, pitch, cb + s.offset, cb + cr_offset + s.offset);
        break;
    }
    case 1: {
        const tam::chroma_source s = tam::chroma_field_source(c, a->h, a->v, a->field_select, pitch);
        s.kernel(a->dst + 16 * a->field_select, pitch, cb + s.offset, cb + cr_offset + s.offset);
        break;
    }
    case 2: {
        const tam::chroma_pred_fn kernels[8] = {
            c.chroma_pred_full,       c.chroma_pred_h,       c.chroma_pred_v,       c.chroma_pred_hv,
            c.chroma_pred_field_full, c.chroma_pred_field_h, c.chroma_pred_field_v, c.chroma_pred_field_hv};
        kernels[a->kernel](a->dst, pitch, cb + a->h / 8, cb + cr_offset + a->h / 8);
        break;
    }
    }
}

const kt::diff_case chroma_cases[] = {
    {"chroma_pred_frame", sizeof(chroma_arena), setup, run<0>},
    {"chroma_pred_field", sizeof(chroma_arena), setup, run<1>},
    {"chroma_pred_kernels", sizeof(chroma_arena), setup, run<2>},
};
TAM_DIFFERENTIAL_CASES(Chroma, chroma_cases);

// The prediction of ISO/IEC 13818-2 7.6: the chroma vector is the luma vector halved
// toward zero; its integer part (floor) and half flag pick the samples, averaged with
// halves up. `rows` source rows (plane row step `step`) starting at plane row `row0`.
int reference_sample(const uint8_t* plane, int row0, int step, int r, int c, int ch, int cv)
{
    const int x = origin_col + c + (ch >> 1), y = row0 + step * (r + (cv >> 1));
    auto p = [&](int dy, int dx) { return int(plane[(y + dy * step) * pitch + x + dx]); };
    if ((ch & 1) && (cv & 1))
        return (p(0, 0) + p(0, 1) + p(1, 0) + p(1, 1) + 2) >> 2;
    if (ch & 1)
        return (p(0, 0) + p(0, 1) + 1) >> 1;
    if (cv & 1)
        return (p(0, 0) + p(1, 0) + 1) >> 1;
    return p(0, 0);
}

int halve(int x)
{
    return x / 2;  // toward zero
}

TEST(Chroma, EveryVectorPredictsAsTheStandard)
{
    chroma_arena a;
    for (int i = 0; i < pitch * plane_rows; ++i)
        a.plane[i] = uint8_t(i * 37 + (i >> 5) * 11);
    for (const auto* ks : kt::kernel_sets())
        for (int v = -16; v <= 16; ++v)
            for (int h = -30; h <= 30; ++h) {
                const int ch = halve(h), cv = halve(v);
                std::memset(a.dst, 0xaa, sizeof a.dst);
                const tam::chroma_source s = tam::chroma_frame_source(ks->chroma, h, v, pitch);
                s.kernel(a.dst, pitch, origin(&a) + s.offset, origin(&a) + cr_offset + s.offset);
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 16; ++c) {
                        const int k = c >= 8 ? 1 : 0;
                        ASSERT_EQ(a.dst[16 * r + c],
                                  reference_sample(a.plane + k * cr_offset, origin_row, 1, r, c - 8 * k, ch, cv))
                            << ks->name << " frame vector (" << h << ", " << v << ") row " << r << " byte " << c;
                    }
                // Field vectors: the vertical component in frame units is twice the field
                // half-pels; the chroma field vector is those halved toward zero. Each field
                // call writes its rows only.
                const int cvf = halve(v >> 1);
                for (int select = 0; select < 2; ++select)
                    for (int first = 0; first < 2; ++first) {
                        std::memset(a.dst, 0xaa, sizeof a.dst);
                        const tam::chroma_source f = tam::chroma_field_source(ks->chroma, h, v, select, pitch);
                        f.kernel(a.dst + 16 * first, pitch, origin(&a) + f.offset, origin(&a) + cr_offset + f.offset);
                        for (int r = 0; r < 8; ++r)
                            for (int c = 0; c < 16; ++c) {
                                const int k = c >= 8 ? 1 : 0;
                                const int expected =
                                    (r & 1) != first ? 0xaa
                                                     : reference_sample(a.plane + k * cr_offset, origin_row + select,
                                                                        2, r >> 1, c - 8 * k, ch, cvf);
                                ASSERT_EQ(a.dst[16 * r + c], expected)
                                    << ks->name << " field vector (" << h << ", " << v << ") select " << select
                                    << " row " << r << " byte " << c;
                            }
                    }
            }
}

TEST(Chroma, SourcesAndKernelsOfEdgeVectors)
{
    struct row {
        int h, v;
        bool field;
        int select;
        int offset;  // from the chroma origin
        bool half_h, half_v;
    };
    const row rows[] = {
        {-1, -1, false, 0, 0, false, false},      // halves to 0: the co-located block
        {-3, 0, false, 0, -1, true, false},       // chroma -1 half-pel: columns -1 and 0
        {3, 0, false, 0, 0, true, false},
        {-7, 0, false, 0, -2, true, false},       // -3 half-pels: position -1.5
        {0, -6, true, 0, -2 * pitch, false, true},  // field half-pels -3: chroma -1, one field row up
        {0, 0, true, 1, pitch, false, false},     // the bottom field starts one plane row down
        {4, 4, false, 0, pitch + 1, false, false},
        {5, 9, false, 0, 2 * pitch + 1, false, false},  // 2 and 4 after halving: no halves
        {6, 10, false, 0, 2 * pitch + 1, true, true},
    };
    for (const auto* ks : kt::kernel_sets())
        for (const row& r : rows) {
            const tam::chroma_ops& c = ks->chroma;
            const tam::chroma_source s = r.field ? tam::chroma_field_source(c, r.h, r.v, r.select, pitch)
                                                 : tam::chroma_frame_source(c, r.h, r.v, pitch);
            EXPECT_EQ(s.offset, r.offset) << ks->name << " vector (" << r.h << ", " << r.v << ")";
            const tam::chroma_pred_fn expected =
                r.field ? (r.half_v ? (r.half_h ? c.chroma_pred_field_hv : c.chroma_pred_field_v)
                                    : (r.half_h ? c.chroma_pred_field_h : c.chroma_pred_field_full))
                        : (r.half_v ? (r.half_h ? c.chroma_pred_hv : c.chroma_pred_v)
                                    : (r.half_h ? c.chroma_pred_h : c.chroma_pred_full));
            EXPECT_EQ(s.kernel, expected) << ks->name << " vector (" << r.h << ", " << r.v << ")";
        }
}

TEST(Chroma, FourSampleAverages)
{
    struct row {
        uint8_t a, b, c, d, out;
    };
    const row rows[] = {{255, 255, 255, 254, 255}, {0, 0, 0, 1, 0}, {1, 0, 0, 0, 0}, {1, 1, 0, 0, 1},
                        {1, 1, 1, 0, 1},           {0, 1, 1, 1, 1}, {254, 255, 255, 254, 255}, {3, 0, 0, 0, 1}};
    for (const auto* ks : kt::kernel_sets())
        for (const row& r : rows) {
            alignas(16) uint8_t plane[pitch * 12];
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < pitch; ++x)
                    plane[y * pitch + x] = (y & 1) ? ((x & 1) ? r.d : r.c) : ((x & 1) ? r.b : r.a);
            alignas(16) uint8_t dst[128];
            ks->chroma.chroma_pred_hv(dst, pitch, plane, plane + cr_offset);
            EXPECT_EQ(dst[0], r.out) << ks->name << " " << int(r.a) << " " << int(r.b) << " " << int(r.c) << " "
                                     << int(r.d);
        }
}

}  // namespace
