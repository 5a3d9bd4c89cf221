// The encoding set-up: geometry, macroblock records and vector bounds, the coarse grid and
// its windows, the quantiser tables, the stores, and the expanded picture parameter sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/params.h"
#include "engine/core/picture.h"
#include "engine/core/settings.h"
#include "engine/core/setup.h"
#include "engine/core/tables.h"
#include "engine/kernels/coarse_search.h"
#include "engine/kernels/kernel_set.h"
#include "engine/kernels/quant_tables.h"
#include "engine/tam.h"

namespace {

using namespace tam;

// Builds a pass's tables from the defaults changed by `edit`; returns the engine's record.
const tam_params& build(const std::function<void(tam_params&)>& edit = {})
{
    // The edited parameter record lives only for this call and is freed on return; what the tests
    // read afterwards comes from engine_params() and tables(), which setup filled from it.
    auto p = std::make_unique<tam_params>();
    tam_params_default(p.get());
    if (edit)
        edit(*p);
    tam_errbuf msg;
    // A non-zero result from encoding_setup fails the test with the text setup wrote into msg, but
    // the engine record is still returned, so later expectations run against whatever state setup
    // left behind.
    EXPECT_EQ(encoding_setup(msg.start(""), p.get()), 0) << msg.text;
    return engine_params();
}

// Packs a coarse-grid column x and row y into one word, the row in the high byte and the column in
// the low byte, moved by coarse_origin; position(0, 0) is coarse_origin itself.
uint16_t position(int x, int y)
{
    return uint16_t((y << 8) + x + coarse_origin);
}

// One picture size and syntax, with the macroblock grid and the horizontal and vertical vector
// limits setup is expected to derive from it.
struct picture_case {
    const char* name;
    int w, h;
    bool mpeg1, vcd;  // a Video CD job has constrained parameters
    int mb_cols, mb_rows;
    int limit_h, limit_v;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const picture_case& c, std::ostream* os)
{
    *os << c.name;
}

// The 496-line pictures differ by syntax: MPEG-1 takes 496 / 16 = 31 rows, while for MPEG-2 each
// 248-line field needs 16 whole rows, so the frame has 32. The limits run 1023 and 255 for MPEG-2,
// 255 both ways for MPEG-1, and 127 both ways for the constrained Video CD case.
const picture_case pictures[] = {
    {"Mpeg2_720x480", 720, 480, false, false, 45, 30, 1023, 255},
    {"Mpeg1_352x240", 352, 240, true, false, 22, 15, 255, 255},
    {"Mpeg1Constrained_352x240", 352, 240, true, true, 22, 15, 127, 127},
    {"Mpeg2_720x576", 720, 576, false, false, 45, 36, 1023, 255},
    {"Mpeg2_720x496", 720, 496, false, false, 45, 32, 1023, 255},  // both fields keep whole rows
    {"Mpeg1_720x496", 720, 496, true, false, 45, 31, 255, 255},
};

class Geometry : public testing::TestWithParam<picture_case> {
protected:
    // Applies the current case's size and syntax to the defaults; only the Video CD case changes
    // the execution mode.
    const tam_params& build_case()
    {
        const picture_case& c = GetParam();
        return build([&](tam_params& p) {
            p.ve_w = c.w;
            p.ve_h = c.h;
            p.ve_mpeg1 = c.mpeg1;
            if (c.vcd)
                p.xe_exec_mode = XE_EXEC_MODE_VCD;
        });
    }
};

TEST_P(Geometry, MacroblocksAndVectorBounds)
{
    const picture_case& c = GetParam();
    build_case();
    const pass_tables& t = tables();
    const picture_geometry& g = t.geometry;
    const search_grid& grid = t.grid;
    EXPECT_EQ(g.mb_cols, c.mb_cols);
    EXPECT_EQ(g.mb_rows, c.mb_rows);
    EXPECT_EQ(g.mb_count, c.mb_cols * c.mb_rows);
    // Source lines hold two bytes per pixel, so a 720-pixel line is 1440 bytes, and the source
    // pitch equals the line length, with no padding.
    EXPECT_EQ(g.line_bytes, 2 * c.w);
    EXPECT_EQ(g.src_pitch, 2 * c.w);
    EXPECT_FLOAT_EQ(g.inv_mb_count, 1.0f / float(c.mb_cols * c.mb_rows));
    EXPECT_EQ(grid.mv_limit_h, c.limit_h);
    EXPECT_EQ(grid.mv_limit_v, c.limit_v);

    // The reconstruction planes have a pitch of 960 with the picture 32 rows and 32 bytes in, so
    // the first macroblock sits at 32 * 960 + 32 in luma and Cb; Cr starts 480 bytes further along
    // the same chroma row.
    const mb_info& first = t.mb_infos[0];
    EXPECT_EQ(first.src_offset, 0);
    EXPECT_EQ(first.luma_offset, 32 * 960 + 32);
    EXPECT_EQ(first.cb_offset, 32 * 960 + 32);
    EXPECT_EQ(first.cr_offset, 32 * 960 + 512);
    // The coarse plane has a pitch of 256 and the same 32-row and 32-column margin: 32 * 256 + 32
    // = 8224.
    EXPECT_EQ(first.coarse_offset, 8224);
    EXPECT_EQ(first.edge, 1);
    const int last_index = g.mb_count - 1, r = c.mb_rows - 1, col = c.mb_cols - 1;
    const mb_info& last = t.mb_infos[last_index];
    EXPECT_EQ(last.col, col);
    EXPECT_EQ(last.row, r);
    EXPECT_EQ(last.edge, 1);
    // Each macroblock row moves 16 source lines and each column 32 bytes; for 720x480 the last
    // macroblock (row 29, column 44) lies at 29 * 16 * 1440 + 1408 = 669,568.
    EXPECT_EQ(last.src_offset, r * 16 * 2 * c.w + 32 * col);
    EXPECT_EQ(last.luma_offset, (32 + 16 * r) * 960 + 32 + 16 * col);
    EXPECT_EQ(last.cb_offset, (32 + 8 * r) * 960 + 32 + 8 * col);
    // Each macroblock covers four coarse samples each way and each chroma macroblock eight
    // samples, half the luma step.
    EXPECT_EQ(last.coarse_offset, (32 + 4 * r) * 256 + 32 + 4 * col);
    EXPECT_EQ(t.mb_infos[1].edge, 0);
    // The mb_info_spare records after the last macroblock must be byte-for-byte copies of it.
    for (int i = 0; i < mb_info_spare; ++i)
        EXPECT_EQ(std::memcmp(&t.mb_infos[g.mb_count + i], &last, sizeof last), 0);

    // Column 0 and row 0 cannot point left or up; the last column and row cannot point right
    // or down (0 for a picture that is a whole number of macroblocks); in between the
    // syntax's limits hold.
    EXPECT_EQ(grid.mb_ranges[0].h_min, 0);
    // Bounds are in units of two per pixel, so a 16-pixel macroblock column spans 32. For 720x480
    // MPEG-2, column 0 may reach min(1408, 1023) = 1023 right, and column 44 reaches 1440 - 32 -
    // 1408 = 0 right and max(-1408, -1023) = -1023 left.
    EXPECT_EQ(grid.mb_ranges[0].v_min, 0);
    EXPECT_EQ(grid.mb_ranges[0].h_max, std::min(2 * c.w - 32, c.limit_h));
    EXPECT_EQ(grid.mb_ranges[0].v_max, std::min(2 * c.h - 32, c.limit_v));
    EXPECT_EQ(grid.mb_ranges[col].h_max, 2 * c.w - 32 - 32 * col);
    EXPECT_EQ(grid.mb_ranges[col].h_min, std::max(-32 * col, -c.limit_h));
    // The first macroblock of the bottom row: its downward reach is what is left of the picture
    // below it, and its upward reach stops at the vertical limit.
    const mb_mv_range& bottom = grid.mb_ranges[r * c.mb_cols];
    EXPECT_EQ(bottom.v_min, std::max(-32 * r, -c.limit_v));
    EXPECT_EQ(bottom.v_max, 2 * c.h - 32 - 32 * r);
    // In the bottom row the first field's lower bound and the second field's upper bound equal the
    // frame bounds.
    EXPECT_EQ(bottom.first_v_min, bottom.v_min);
    EXPECT_EQ(bottom.second_v_max, bottom.v_max);
    if (c.w == 720 && !c.mpeg1) {
        EXPECT_EQ(grid.mb_ranges[col].h_max, 0);
    }
}

// Cells live on a grid 64 wide whose first picture cell is 132, that is grid row 2 and column 4;
// for 720x480 the last macroblock lands on 64 * 29 + 44 + 132 = 2032, and mb_of_grid maps that
// cell back to it.
TEST_P(Geometry, CoarseGridListsAndWindows)
{
    const picture_case& c = GetParam();
    const tam_params& p = build_case();
    const search_grid& grid = tables().grid;
    const int cols = c.mb_cols, rows = c.mb_rows, count = cols * rows;
    EXPECT_EQ(grid.grid_of_mb[0], 132);
    EXPECT_EQ(grid.grid_of_mb[count - 1], 64 * (rows - 1) + cols - 1 + 132);
    EXPECT_EQ(grid.mb_of_grid[64 * (rows - 1) + cols - 1], count - 1);

    // Raster and serpentine orders hold every cell once; the even and odd lists split them.
    EXPECT_EQ(grid.cells_raster[count], -1);
    EXPECT_EQ(grid.cells_serpentine[cols], 64 + cols - 1 + 132);  // row 1 starts at its right end
    EXPECT_EQ(grid.cells_serpentine[count], -1);
    // cell_list_last holds the index of each list's last entry, so each list holds one more entry
    // than its value; the even and odd lists together therefore hold count entries.
    EXPECT_EQ(grid.cell_list_last[0], count - 1);
    EXPECT_EQ(grid.cell_list_last[1], count - 1);
    EXPECT_EQ(grid.cell_list_last[2] + grid.cell_list_last[3] + 2, count);
    std::set<int> seen;
    for (const int32_t* list : {grid.cells_even, grid.cells_odd})
        for (int i = 0; list[i] >= 0; ++i) {
            // Turns cell e back into picture row er and column ec; a cell's parity is that of
            // their sum, a checkerboard. With the sizes summing to count, a set of count distinct
            // cells means no cell is missing or listed twice.
            const int e = list[i], er = e / 64 - 2, ec = e % 64 - 4;
            EXPECT_EQ(grid.cell_parity[e], (ec + er) % 2) << e;
            seen.insert(e);
        }
    EXPECT_EQ(int(seen.size()), count);
    EXPECT_EQ(grid.cells_even[grid.cell_list_last[2] + 1], -1);
    EXPECT_EQ(grid.cells_odd[grid.cell_list_last[3] + 1], -1);

    // Positions outside the picture map to the nearest edge cell.
    EXPECT_EQ(grid.cell_of_coarse[0], 132);
    EXPECT_EQ(grid.cell_of_coarse[(35 << 8) + 35], 132);
    EXPECT_EQ(grid.cell_of_coarse[(36 << 8) + 36], 64 + 1 + 132);
    EXPECT_EQ(grid.cell_of_coarse[(223 << 8) + 255], 64 * (rows - 1) + cols - 1 + 132);

    // Windows: the zero vector's surroundings within the vector limits, inside the picture.
    const int h = (c.limit_h - 25) / 8, v = (c.limit_v - 25) / 8, vf = (c.limit_v - 33) / 8;
    EXPECT_EQ(grid.frame_window[132][0], position(0, 0));
    EXPECT_EQ(grid.frame_window[132][1], position(std::min(h - 1, p.ve_w / 4 - 4), std::min(v - 1, p.ve_h / 4 - 4)));
    EXPECT_EQ(grid.field_window[132][1], position(std::min(h - 1, p.ve_w / 4 - 4), std::min(vf - 1, p.ve_h / 4 - 4)));
    // For 720x480 the last cell sits at coarse (176, 116): its window starts at (176 - 123, 116 -
    // 27) = (53, 89) and is cut at the picture's edge, (176, 116).
    const int e = 64 * (rows - 1) + cols - 1 + 132, px = 4 * (cols - 1), py = 4 * (rows - 1);
    EXPECT_EQ(grid.frame_window[e][0], position(std::max(0, px - h + 1), std::max(0, py - v + 1)));
    EXPECT_EQ(grid.frame_window[e][1], position(std::min(px + h - 1, p.ve_w / 4 - 4), std::min(py + v - 1, p.ve_h / 4 - 4)));

    // The coarse origin equals the first macroblock's coarse offset, 32 * 256 + 32.
    EXPECT_EQ(grid.coarse_values.origin, 8224);
    EXPECT_EQ(grid.coarse_values.corner, ((4 * rows - 4 + 32) << 8) + 4 * rows - 4 + 32);
    EXPECT_EQ(grid.coarse_values.right, c.w / 4 - 32);
    EXPECT_EQ(grid.coarse_values.right_inner, c.w / 4 - 33);
}

// Tests are named after the case, such as
// Pictures/Geometry.MacroblocksAndVectorBounds/Mpeg2_720x480.
INSTANTIATE_TEST_SUITE_P(Pictures, Geometry, testing::ValuesIn(pictures),
                         [](const testing::TestParamInfo<picture_case>& info) { return info.param.name; });

// ---- Quantiser tables ------------------------------------------------------------------------

TEST(QuantiserTables, CodeAndScaleMaps)
{
    // value_code pairs a quantiser value with the code setup picks for it; code_scale pairs a code
    // with its scale. Linear codes take the value halved and rounded down, clamped to 1 to 31 (61
    // gives 30, 112 gives 31); MPEG-1 never goes below code 2; non-linear codes take the nearest
    // scale, and 26, halfway between 24 and 28, takes the lower.
    struct {
        const char* name;
        bool mpeg1;
        int scale_type;
        std::vector<std::pair<int, int>> value_code;
        std::vector<std::pair<int, int>> code_scale;
    } const cases[] = {
        {"linear", false, 0, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {61, 30}, {62, 31}, {112, 31}},
         {{1, 2}, {16, 32}, {31, 62}}},
        {"mpeg1", true, 0, {{0, 2}, {1, 2}, {5, 2}, {6, 3}, {112, 31}}, {{1, 2}, {31, 62}}},
        {"non-linear", false, 1,
         {{0, 1}, {1, 1}, {9, 8}, {26, 16}, {27, 17}, {30, 17}, {60, 24}, {68, 25}, {109, 31}, {112, 31}},
         {{1, 1}, {8, 8}, {9, 10}, {16, 24}, {17, 28}, {31, 112}}},
    };
    // Each case runs a full setup, so the expectations also show that a later setup replaces an
    // earlier one's maps.
    for (const auto& c : cases) {
        build([&](tam_params& p) {
            p.ve_mpeg1 = c.mpeg1;
            p.ve_q_scale_type = c.scale_type;
        });
        for (const auto& [value, code] : c.value_code)
            EXPECT_EQ(tables().quant.qscale_to_code[value], code) << c.name << " value " << value;
        for (const auto& [code, scale] : c.code_scale)
            EXPECT_EQ(tables().quant.code_to_qscale[code], scale) << c.name << " code " << code;
    }
}

// Set 2 is the user matrix raised to at least 8, set 1 halves it (40 gives 20), set 3 doubles it
// and caps at 255, and set 0 takes (4w + 8) / 16, raised to 8: 40 gives 168 / 16 = 10.
TEST(QuantiserTables, WeightingSets)
{
    const tam_params& p = build([](tam_params& q) {
        q.ve_user_intra_matrix = 1;
        for (int k = 0; k < 64; ++k)
            q.ve_intra_matrix[k] = uint8_t(k == 0 ? 8 : k == 1 ? 16 : k == 2 ? 255 : 40);
    });
    struct {
        int k, set, weight;
    } const cases[] = {
        {1, 0, 8},  // 4 x 16 + 8 = 72, / 16 = 4, raised to 8
        {1, 1, 8},   {1, 2, 16}, {1, 3, 32}, {2, 3, 255},  // 32 x 255 is cut to 255
        {2, 0, 64},  {0, 3, 16}, {3, 0, 10}, {3, 1, 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tables().quant.intra_weights[c.set][c.k], c.weight) << c.k << " " << c.set;
    // Set 2 is the matrix itself; the default non-intra matrix is used without a user matrix.
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(tables().quant.intra_weights[2][k], std::max<int>(8, p.ve_intra_matrix[k]));
        EXPECT_EQ(tables().quant.inter_weights[2][k], std::max<int>(8, default_non_intra_matrix[k]));
    }
    // Set 0's scale times its factor is exactly one; set 3, whose weights are doubled, has a
    // factor of one half.
    EXPECT_EQ(matrix_set_scale[0] * matrix_set_factor[0], 1.0f);
    EXPECT_EQ(matrix_set_factor[3], 0.5f);
}

TEST(QuantiserTables, ForwardAndInverseEntries)
{
    for (const bool mpeg1 : {false, true}) {
        build([&](tam_params& p) { p.ve_mpeg1 = mpeg1; });
        // Pi is computed in long double so the expected table entries round the same way as the
        // tables themselves.
        const long double pi = 4.0L * std::atan(1.0L);
        const auto cn = [&](int n) { return std::cos(n * pi / 16.0L); };
        for (int set = 0; set < 4; ++set)
            for (const int code : {1, 2, 17, 31}) {
                const int scale = tables().quant.code_to_qscale[code];
                // In each intra table the first four words hold 1024 shifted by the precision
                // index t, whatever the set and code.
                for (int t = 0; t < 3; ++t) {
                    const int16_t* m = tables().quant.intra_matrices[set][t][code].m;
                    for (int k = 0; k < 4; ++k)
                        EXPECT_EQ(m[k], 1024 << t);
                }
                // Entry (v 0, u 1, lane 2) of the intra table and the flat non-intra entries
                // of rows 0 and 4, whose gains cancel to a plain 16,384 x 8 / (W scale).
                const int16_t* intra = tables().quant.intra_matrices[set][0][code].m;
                const long double w1 = tables().quant.intra_weights[set][1];
                // The expected intra entry is rounded to nearest with floor(x + 0.5); the
                // non-intra entries below allow one unit of difference.
                EXPECT_EQ(intra[4 + 2],
                          int16_t(std::floor(8192.0L / (w1 * scale) * (16 / cn(4)) * std::cos(5 * pi / 16) + 0.5L)));
                const int16_t* inter = tables().quant.inter_matrices[set][code].m;
                for (const int v : {0, 4}) {
                    const long double w = tables().quant.inter_weights[set][8 * v];
                    const long double expected = std::floor(16384.0L * 8 / (w * scale) + 0.5L);
                    EXPECT_NEAR(inter[32 * v], expected, 1) << set << " " << code << " " << v;
                }
                for (int k = 0; k < 64; ++k) {
                    // Dequantising weights are the plain product of weight and scale: with linear
                    // scales, code 17 has scale 34, so a weight of 16 gives 544.
                    ASSERT_EQ(tables().quant.intra_dequant[set][code].w[k], tables().quant.intra_weights[set][k] * scale);
                    ASSERT_EQ(tables().quant.inter_dequant[set][code].w[k], tables().quant.inter_weights[set][k] * scale);
                }
            }
    }
}

// Every pass has the tables of its own weights and scales whatever pass came before it, the
// same pass twice in a row included: each table equals the kernels' own for its set and code.
TEST(QuantiserTables, EveryPassHasTheTablesOfItsOwnWeightsAndScales)
{
    // The passes run in order, so every pass follows the one before it; the repeated default
    // passes, the last after the user matrices, show that nothing from an earlier pass leaks into
    // a later one's tables.
    const auto user_intra = [](tam_params& p) {
        p.ve_user_intra_matrix = 1;
        for (int k = 0; k < 64; ++k)
            p.ve_intra_matrix[k] = uint8_t(16 + k);
    };
    const std::pair<const char*, std::function<void(tam_params&)>> passes[] = {
        {"defaults", {}},
        {"defaults again", {}},
        {"non-linear scales", [](tam_params& p) { p.ve_q_scale_type = 1; }},
        {"MPEG-1", [](tam_params& p) { p.ve_mpeg1 = 1; }},
        {"user intra matrix", user_intra},
        {"user non-intra matrix",
         [&](tam_params& p) {
             user_intra(p);
             p.ve_user_non_intra_matrix = 1;
             for (int k = 0; k < 64; ++k)
                 p.ve_non_intra_matrix[k] = uint8_t(40 - k / 2);
         }},
        {"defaults after the others", {}},
    };
    for (const auto& [name, edit] : passes) {
        build(edit);
        const quantiser_tables& q = tables().quant;
        // For each set and every code 1 to 31 the expected tables are rebuilt with the kernels'
        // own builders from this pass's weights and scales and compared byte for byte.
        for (int set = 0; set < matrix_set_count; ++set)
            for (int code = 1; code < 32; ++code) {
                fdct_quant_matrix expected;
                for (int t = 0; t < 3; ++t) {
                    quant_table_intra(&expected, q.intra_weights[set], q.code_to_qscale[code], t);
                    ASSERT_EQ(std::memcmp(&expected, &q.intra_matrices[set][t][code], sizeof expected), 0)
                        << name << ": intra set " << set << " code " << code << " precision " << t;
                }
                quant_table_nonintra(&expected, q.inter_weights[set], q.code_to_qscale[code]);
                ASSERT_EQ(std::memcmp(&expected, &q.inter_matrices[set][code], sizeof expected), 0)
                    << name << ": non-intra set " << set << " code " << code;
                for (int k = 0; k < 64; ++k) {
                    ASSERT_EQ(q.intra_dequant[set][code].w[k], q.intra_weights[set][k] * q.code_to_qscale[code]) << name;
                    ASSERT_EQ(q.inter_dequant[set][code].w[k], q.inter_weights[set][k] * q.code_to_qscale[code]) << name;
                }
            }
    }
}

// The multipliers of the last resort keep the levels of the coefficients below their band and
// clear the others, in every block and with either kernel set; an intra block keeps its DC
// level even when no other coefficient is left.
TEST(QuantiserTables, BandedMultipliersKeepTheLowFrequencies)
{
    build();
    // Source and prediction are filled with the same linear congruential sequence, seeded with 7,
    // over the whole buffer, so the residual is noise with energy in every frequency.
    uint32_t state = 7;
    mb_buffer source, prediction;
    for (uint8_t* b : {&source.luma[0][0], &prediction.luma[0][0]})
        for (size_t k = 0; k < sizeof(mb_buffer); ++k) {
            state = state * 1664525u + 1013904223u;
            b[k] = uint8_t(state >> 24);
        }
    dct_offset_plane zero{};
    constexpr int code = 4;  // fine enough to leave a level in nearly every coefficient
    static fdct_quant_matrix intra[32], inter[32];
    for (const kernel_set* ks : {&kernel_set_scalar(), &kernel_set_sse2()})
        for (int band : {15, 8, 4, 1, 0}) {
            // The banded tables are built for set 2 at precision 1, the same set and precision as
            // the full intra table they are checked against.
            banded_multipliers(intra, inter, 2, 1, band);
            coef_blocks full, kept;
            ks->fdct.fdct_quant_mb(&full, &source, &tables().quant.intra_matrices[2][1][code], &zero);
            ks->fdct.fdct_quant_mb(&kept, &source, &intra[code], &zero);
            coef_blocks full_inter, kept_inter;
            ks->fdct.fdct_quant_residual_mb(&full_inter, &source, &prediction, &tables().quant.inter_matrices[2][code],
                                            &zero);
            const int pattern =
                ks->fdct.fdct_quant_residual_mb(&kept_inter, &source, &prediction, &inter[code], &zero);
            int levels = 0;
            for (int b = 0; b < 6; ++b)
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        const int k = 8 * v + u;
                        // A coefficient is in the band when u + v < band; band 15 keeps all 64 (u
                        // + v is at most 14), and band 0 keeps none.
                        const bool in_band = u + v < band;
                        EXPECT_EQ(kept.block[b][k], in_band || k == 0 ? full.block[b][k] : 0)
                            << ks->name << " band " << band << " block " << b << " v " << v << " u " << u;
                        EXPECT_EQ(kept_inter.block[b][k], in_band ? full_inter.block[b][k] : 0)
                            << ks->name << " band " << band << " block " << b << " v " << v << " u " << u;
                        levels += full.block[b][k] != 0;
                    }
            // At least 240 non-zero levels over six blocks, 40 a block on average, so the
            // comparison is not passed by blocks that quantise to zero anyway.
            EXPECT_GT(levels, 6 * 40);
            // With band 0 every non-intra coefficient is cleared, so the returned pattern must be
            // zero.
            if (band == 0) {
                EXPECT_EQ(pattern, 0) << ks->name;
            }
        }
}

TEST(SetupTables, NoiseTable)
{
    // Entry n is state n + 1 of the linear congruential generator seeded with 1: 1 * 1103515245 +
    // 12345 = 1103527590 for entry 0.
    build();
    const uint32_t* noise_table = tables().noise_table;
    EXPECT_EQ(noise_table[0], 1103527590u);
    EXPECT_EQ(noise_table[1], 1103527590u * 1103515245u + 12345u);
    uint32_t x = 1;
    for (int n = 0; n < 256; ++n)
        x = x * 1103515245u + 12345u;
    EXPECT_EQ(noise_table[255], x);
}

// ---- Stores ----------------------------------------------------------------------------------

TEST(Stores, PiecesAreAlignedDisjointAndPrepared)
{
    build();
    struct piece {
        const void* at;
        size_t bytes;
    };
    // Collects every piece of memory setup lays out: each picture record, its coarse picture and
    // statistics, the four motion records with their candidates and block arrays, the frame stores
    // and the black frame.
    std::vector<piece> pieces;
    for (const picture_info* pic : picture_infos) {
        pieces.push_back({pic, sizeof *pic});
        pieces.push_back({pic->coarse_picture, size_t(coarse_bytes)});
        pieces.push_back({pic->mb_stat, mb_stat_entries * sizeof(mb_stat)});
        for (const motion_record* m : {&pic->prev_motion, &pic->fwd_motion, &pic->aux_motion, &pic->bwd_motion}) {
            pieces.push_back({m->candidates, candidate_entries * sizeof(mb_candidates)});
            for (const coarse_block* b : {m->first_field_blocks, m->second_field_blocks, m->frame_blocks})
                pieces.push_back({b, grid_cells * sizeof(coarse_block)});
        }
    }
    for (const uint8_t* store : frame_stores)
        pieces.push_back({store, frame_store_bytes});
    pieces.push_back({black_frame, black_frame_bytes});
    // Sorted by address, each piece must start on a 128-byte boundary and end at or before the
    // next one starts, so no two pieces overlap.
    std::sort(pieces.begin(), pieces.end(), [](const piece& a, const piece& b) { return a.at < b.at; });
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pieces[i].at) % 128, 0u) << i;
        if (i + 1 < pieces.size()) {
            EXPECT_LE(static_cast<const uint8_t*>(pieces[i].at) + pieces[i].bytes,
                      static_cast<const uint8_t*>(pieces[i + 1].at));
        }
    }

    // The coarse pictures' border: single columns, double rows.
    const uint8_t* coarse = picture_infos[5]->coarse_picture;
    // The four border samples checked fit a value of 255 where x xor (y / 2) is odd: coarse[512]
    // is x 0, y 2, giving 1 and 255.
    EXPECT_EQ(coarse[0], 0);
    EXPECT_EQ(coarse[1], 255);
    EXPECT_EQ(coarse[256], 0);
    EXPECT_EQ(coarse[512], 255);
    EXPECT_EQ(coarse[223 * 256 + 255], 0);  // 255 xor 111 is even
    // The black frame holds 16 at the picture offset and 128 after it and at its end, black in
    // video range.
    EXPECT_EQ(black_frame[black_picture_offset], 16);
    EXPECT_EQ(black_frame[black_picture_offset + 1], 128);
    EXPECT_EQ(black_frame[black_frame_bytes - 1], 128);
    // Reference 1 uses frame stores 2 and 3, a luma store followed by a chroma store.
    const ref_picture ref = ref_picture_of(1);
    EXPECT_EQ(ref.luma, frame_stores[2]);
    EXPECT_EQ(ref.chroma, frame_stores[3]);
}

TEST(Stores, EverySetupFreesThePictureSlots)
{
    build();
    // Marks slot 3 as used; picture_info_find matches the number only while both field planes are
    // set.
    picture_info* pic = picture_infos[3];
    // A pass used the slot.
    pic->number = 3;
    uint8_t line[4];
    pic->field_planes[0] = pic->field_planes[1] = line;
    EXPECT_EQ(picture_info_find(3), pic);
    EXPECT_EQ(picture_info_find(67), nullptr);
    pic->field_planes[1] = nullptr;
    EXPECT_EQ(picture_info_find(3), nullptr);
    pic->field_planes[1] = line;
    pic->mb_stat[0].activity = 77;
    // Dirties statistics, motion counters and a block so the second setup has something to reset.
    pic->fwd_motion.block_count = 1350;
    pic->fwd_motion.f_code_h = 3;
    pic->fwd_motion.frame_blocks[132] = {1, 2, 3, 4};
    pic->fwd_motion.laid = 1;

    build();
    // After setup the slot is free again: number -1, no planes, cleared statistics, a block count
    // of -1 and no f_code.
    EXPECT_EQ(pic->number, -1);
    EXPECT_EQ(pic->field_planes[0], nullptr);
    EXPECT_EQ(picture_info_find(3), nullptr);
    EXPECT_EQ(pic->mb_stat[0].activity, 0);
    EXPECT_EQ(pic->fwd_motion.block_count, -1);
    EXPECT_EQ(pic->fwd_motion.f_code_h, 0);
    const search_grid& grid = tables().grid;
    for (const motion_record* m : {&pic->prev_motion, &pic->fwd_motion, &pic->aux_motion, &pic->bwd_motion}) {
        EXPECT_EQ(m->laid, 0);  // the zero-vector state comes with the first search or copy
        // The list pointers are restored to the grid's shared lists.
        EXPECT_EQ(m->list_all, grid.block_list_all);
        EXPECT_EQ(m->list_odd, grid.block_list_odd);
        EXPECT_EQ(m->list_even, grid.block_list_even);
    }

    // The first driver that writes a record lays the zero-vector state over every cell the
    // passes reach: the picture's blocks and the border cells around them (a still record is
    // not searched further).
    pic->fwd_motion.skip = 1;
    // With skip set, this call lays the zero-vector state and does not search, so the blocks below
    // hold exactly that state.
    coarse_search_rounds(kernel_set_scalar().coarse, grid, pic, pic, &pic->fwd_motion, grid.block_list_odd + 1,
                         grid.block_list_even + 1, grid.block_list_all + 1);
    EXPECT_EQ(pic->fwd_motion.laid, 1);
    const int first = grid.grid_of_mb[0], last = grid.grid_of_mb[grid.mb_count - 1];
    for (const int e : {first - grid_pitch - 1, first - 1, first, 132, last, last + 1, last + grid_pitch + 1}) {
        // The zero vector of cell e is coarse row (e / 64) * 4 - 8 and column (e % 64) * 4 - 16
        // from the origin; cell 132 gives 8224. The checked cells include those diagonally outside
        // the first and last cells.
        const uint16_t zero = uint16_t(((e / 64) * 4 - 8) * 256 + (e % 64) * 4 - 16 + 8224);
        const coarse_block& f = pic->fwd_motion.frame_blocks[e];
        EXPECT_EQ(f.best, zero) << e;
        EXPECT_EQ(f.origin, zero) << e;
        EXPECT_EQ(f.cost, 0) << e;
        EXPECT_EQ(f.tested, 0) << e;
        EXPECT_EQ(pic->fwd_motion.first_field_blocks[e].best, zero) << e;
        // The second field's origin lies one coarse row, 256, below the zero position.
        EXPECT_EQ(pic->fwd_motion.second_field_blocks[e].origin, zero + 256) << e;
    }
    EXPECT_EQ(pic->fwd_motion.frame_blocks[132].best, 8224);
}

// ---- Picture parameter sets ------------------------------------------------------------------

TEST(Settings, DefaultSetsGiveOneRecordWithoutOffsets)
{
    // With no timed sets only the default record exists; the next record, with key 0 and no set,
    // ends the list.
    const tam_params& p = build();
    ASSERT_EQ(settings_count, 1);
    const settings_record& rec = settings_records[0];
    EXPECT_EQ(rec.key, 0u);
    EXPECT_EQ(rec.set, &p.ve_pps_default);
    EXPECT_EQ(settings_records[1].key, 0u);
    EXPECT_EQ(settings_records[1].set, nullptr);
    for (int i = 0; i < 8; ++i)
        for (const dct_offset_plane* plane : {rec.intra_planes[i], rec.non_intra_planes[i]})
            for (int k = 0; k < 384; ++k)
                ASSERT_EQ(plane->block[k / 64][k % 64], 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rec.prefilter_kernels) % 128, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rec.intra_planes[0]) % 128, 0u);
    // Without a prefilter the kernel passes the samples through.
    EXPECT_EQ(rec.prefilter_on, 0);
    // Four copies of the 15-tap kernel start at words 1, 22, 43 and 64; a pass-through kernel has
    // its whole weight, 4096, on the centre tap.
    for (int start : {1, 22, 43, 64})
        for (int j = 0; j < 15; ++j)
            EXPECT_EQ(rec.prefilter_kernels[start + j], j == 7 ? 4096 : 0);
}

TEST(Settings, RecordsAreSortedByStartTimeCode)
{
    // Only three sets get start times; the other sets, left untouched, add no record, and the
    // default record keeps key 0 at the front.
    build([](tam_params& p) {
        p.ve_pps[0].start_tc = 0x01000200;
        p.ve_pps[0].mark = 1;
        p.ve_pps[5].start_tc = 0x01000100;
        p.ve_pps[5].mark = 2;
        p.ve_pps[9].start_tc = 0x01000200;  // the same key as set 0: both are kept
        p.ve_pps[9].mark = 3;
        p.ve_key_frames[3].timecode = 0x01000300;
        p.ve_key_frames[7].timecode = 0x01000010;
    });
    ASSERT_EQ(settings_count, 4);
    EXPECT_EQ(settings_records[0].key, 0u);
    EXPECT_EQ(settings_records[1].key, 0x01000100u);
    EXPECT_EQ(settings_records[1].mark, 2);
    EXPECT_EQ(settings_records[2].key, 0x01000200u);
    EXPECT_EQ(settings_records[3].key, 0x01000200u);
    // Equal keys keep both records, in either order, so only the sum of their marks (1 + 3) is
    // checked.
    EXPECT_EQ(settings_records[2].mark + settings_records[3].mark, 4);
    EXPECT_EQ(settings_records[4].key, 0u);
    // The records own their areas.
    EXPECT_EQ(settings_records[2].intra_planes[3], &settings_records[2].plane_area[3]);

    // Key frames with a timecode are gathered in ascending order and the list ends with 0.
    EXPECT_EQ(key_count, 2);
    EXPECT_EQ(key_frames[0], 0x01000010u);
    EXPECT_EQ(key_frames[1], 0x01000300u);
    EXPECT_EQ(key_frames[2], 0u);
}

TEST(Settings, ScalarFieldsFromTheSet)
{
    for (const bool mpeg1 : {false, true}) {
        const tam_params& p = build([&](tam_params& q) {
            q.ve_mpeg1 = mpeg1;
            picture_param_set& s = q.ve_pps_default;
            s.aq_strength = 0;
            s.scan = 1;
            s.letter_box = 1;
            s.blank_on = 1;
            s.blank_top = 8;
            s.blank_bottom = 16;
            s.blank_luma = 0x10;
            s.blank_chroma = 0x80;
            s.dc_precision2_below = 10;
            s.dc_precision1_below = 20;
            s.noise_filter_on = 1;
            s.noise_threshold = 0;  // no threshold: the filter is off
        });
        // An adaptive strength of 0 is read as 1, and the bottom blank margin of 16 becomes the
        // first blanked row, ve_h - 16.
        const settings_record& rec = settings_records[0];
        EXPECT_EQ(rec.aq_strength, 1.0f);
        EXPECT_EQ(rec.scan, mpeg1 ? 0 : 1);
        EXPECT_EQ(rec.letter_box, 1);
        EXPECT_EQ(rec.blank_top, 8);
        EXPECT_EQ(rec.blank_bottom, p.ve_h - 16);
        // The fill word repeats the luma and chroma bytes, 0x10 and 0x80, twice.
        EXPECT_EQ(rec.blank_fill, 0x80108010u);
        // A noise threshold of 0 clears noise_filter_on in the engine record itself.
        EXPECT_EQ(p.ve_pps_default.noise_filter_on, 0);
        EXPECT_EQ(rec.noise_threshold, 0);
        // DC precision by quantiser: below 10 it is 2, below 20 it is 1, above that 0; MPEG-1
        // always uses 0, and MPEG-1 also always gets scan 0.
        const int expected[][2] = {{0, 2}, {9, 2}, {10, 1}, {19, 1}, {20, 0}, {127, 0}};
        for (const auto& [q, precision] : expected)
            EXPECT_EQ(rec.dc_precision[q], mpeg1 ? 0 : precision) << q;
    }
    // Strengths above the range are capped: 250 becomes 200.
    build([](tam_params& q) { q.ve_pps_default.aq_strength = 250; });
    EXPECT_EQ(settings_records[0].aq_strength, 200.0f);
}

TEST(Settings, OffsetPlanesFromTheDitherTables)
{
    // Turns on the offset planes with different intra and non-intra strengths, so the worked
    // values below show which strength each plane uses.
    build([](tam_params& q) {
        q.ve_pps_default.offset_planes_on = 1;
        q.ve_pps_default.intra_offset_strength = 10;
        q.ve_pps_default.non_intra_offset_strength = 8;
    });
    const settings_record& rec = settings_records[0];
    // Plane 0, first sample: dither 0 of table 0 for luma, 3 of table 7 for chroma.
    EXPECT_EQ(rec.intra_planes[0]->block[0][0], -10);      // -0.5 x 20 + 0.3
    EXPECT_EQ(rec.intra_planes[0]->block[4][0], -5);       // -5/16 x 16 + 0.5
    EXPECT_EQ(rec.non_intra_planes[0]->block[0][0], -4);   // -0.5 x 8 + 0.3
    EXPECT_EQ(rec.non_intra_planes[0]->block[5][0], -3);   // -5/16 x 10 + 0.5
    // Rows pair up (y / 2) and columns repeat every four.
    EXPECT_EQ(rec.intra_planes[1]->block[2][8 * 1 + 5], rec.intra_planes[1]->block[2][1]);
    EXPECT_EQ(rec.intra_planes[1]->block[2][0], 10);  // table 1 starts with 16: 0.5 x 20 + 0.7
}

TEST(Settings, PrefilterSwitchesStrengthsAndVariants)
{
    // Four timed sets follow the default: two with the strongest first filter, differing only in
    // variant, and one black picture.
    const tam_params& p = build([](tam_params& q) {
        picture_param_set& s = q.ve_pps_default;
        s.prefilter1_on = 1;
        s.prefilter1_strength = 1;  // raised to 2
        s.prefilter1_gain = 100;
        s.prefilter2_on = 1;
        s.prefilter2_strength = 0;  // no strength: off
        q.ve_pps[0] = s;
        q.ve_pps[0].start_tc = 5;
        q.ve_pps[0].prefilter1_strength = 10;
        q.ve_pps[0].prefilter1_variant = 200;  // beyond the table: the last variant
        q.ve_pps[1] = q.ve_pps[0];
        q.ve_pps[1].start_tc = 6;
        q.ve_pps[1].prefilter1_variant = 3;
        q.ve_pps[2] = s;
        q.ve_pps[2].start_tc = 7;
        q.ve_pps[2].black = 1;
    });
    // Setup writes its corrections back into the engine record: strength 1 becomes 2, and filter 2
    // with no strength is turned off.
    EXPECT_EQ(p.ve_pps_default.prefilter1_strength, 2);
    EXPECT_EQ(p.ve_pps_default.prefilter2_on, 0);
    EXPECT_EQ(settings_records[0].prefilter_on, 1);
    int16_t expected[prefilter_table_words];
    prefilter_kernels(expected, 1, 2, 0, 100, 0, 0, 0, 0);
    EXPECT_EQ(std::memcmp(settings_records[0].prefilter_kernels, expected, sizeof expected), 0);
    // Variant 200 is cut to the last variant, and the records of variants 200 and 3 have the same
    // kernels, so 3 is that last variant.
    EXPECT_EQ(std::memcmp(settings_records[1].prefilter_kernels, settings_records[2].prefilter_kernels,
                          sizeof expected),
              0);
    EXPECT_EQ(settings_records[3].prefilter_on, 0);  // black pictures are not filtered
}

TEST(Settings, PrefilterTapsSumToUnity)
{
    struct {
        int on1, strength1, variant1, gain1, on2, strength2, variant2, gain2;
    } const cases[] = {
        {1, 2, 0, 100, 0, 0, 0, 0},   {1, 10, 3, 100, 0, 0, 0, 0}, {1, 6, 1, 255, 0, 0, 0, 0},
        {1, 6, 2, 50, 1, 3, 0, 80},   {0, 0, 0, 0, 1, 10, 3, 255}, {1, 2, 0, 255, 1, 2, 0, 255},
    };
    for (const auto& c : cases) {
        // Whatever the strengths, variants and gains, the taps are symmetric about the centre, the
        // copies at 22 and 64 match the first, words 0 and 79 stay zero and the taps sum to 4096,
        // unity.
        int16_t out[prefilter_table_words];
        prefilter_kernels(out, c.on1, c.strength1, c.variant1, c.gain1, c.on2, c.strength2, c.variant2, c.gain2);
        int sum = 0;
        for (int j = 0; j < 15; ++j) {
            sum += out[1 + j];
            EXPECT_EQ(out[1 + j], out[15 - j]);  // symmetric
            EXPECT_EQ(out[22 + j], out[1 + j]);
            EXPECT_EQ(out[64 + j], out[1 + j]);
        }
        EXPECT_EQ(sum, 4096);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[79], 0);
    }
}

TEST(Settings, KernelTableRows)
{
    // Each row holds seven side taps and the centre at index 7; row 24's centre is about one half
    // and its taps vanish at every second offset from the centre.
    const double row24[8] = {-0.000676, 0, 0.012712, 0, -0.062710, 0, 0.300794, 0.499759};
    const double row40[8] = {-0.000338, 0, 0.006359, -0.026086, 0.062735, -0.109756, 0.150456, 0.833260};
    for (int n = 0; n < 8; ++n) {
        EXPECT_NEAR(prefilter_kernel_table[24][n], row24[n], 5e-7);
        EXPECT_NEAR(prefilter_kernel_table[40][n], row40[n], 5e-7);
        EXPECT_EQ(prefilter_kernel_table[0][n], n == 7 ? 1.0 : 0.0);
    }
    EXPECT_NEAR(prefilter_kernel_table[1][7], 0.143, 5e-4);
    EXPECT_NEAR(prefilter_kernel_table[43][7], 0.896, 5e-4);
    // The centre tap plus twice the side taps sum to one in every row, and from row 2 on each
    // row's centre tap exceeds the one before it.
    for (int i = 0; i < 44; ++i) {
        double sum = prefilter_kernel_table[i][7];
        for (int n = 0; n < 7; ++n)
            sum += 2 * prefilter_kernel_table[i][n];
        EXPECT_NEAR(sum, 1.0, 1e-12) << i;
        if (i > 1) {  // row 0 passes everything
            EXPECT_GT(prefilter_kernel_table[i][7], prefilter_kernel_table[i - 1][7]) << i;
        }
    }
}

}  // namespace
