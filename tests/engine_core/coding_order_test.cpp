// The picture type decision on made-up analyses: type patterns and coding order, the anchor
// groups, new sequences (first picture, flagged frames, scene cuts, forced closed GOPs, the end
// of the input) with the held B pictures closed off, and the GOP and I placement.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/coding_order.h"
#include "engine/core/engine.h"
#include "engine/core/frame_loop.h"
#include "engine/core/picture.h"
#include "engine/core/setup.h"
#include "engine/core/tables.h"
#include "engine/tam.h"

namespace {

uint8_t dummy_line[16];

class TypeDecision : public testing::Test {
protected:
    // Sets up a pass of 720 x 480 pictures with the given GOP.
    void start(int p_count, int b_count, int gop_length, void (*more)(tam_params&) = nullptr)
    {
        tam_params p;
        tam_params_default(&p);
        p.ve_gop_p_count = p_count;
        p.ve_gop_b_count = b_count;
        p.ve_gop_length = gop_length;
        if (more)
            more(p);
        tam_errbuf msg;
        ASSERT_EQ(tam::encoding_setup(msg.start(""), &p), 0) << msg.text;
        tam::frame_loop_reset();
        analysed_ = 0;
    }

    // Picture n as the analysis and the neighbour search leave it: unflagged, unmarked, a small
    // neighbour cost, mid-grey.
    tam::picture_info& picture(int n)
    {
        tam::picture_info& pic = *tam::picture_infos[n % tam::picture_slots];
        if (pic.number != n) {
            pic.number = n;
            pic.field_number = 2 * n;
            pic.field_planes[0] = pic.field_planes[1] = dummy_line;
            pic.src_flags = 0;
            pic.mark_a = pic.mark_b = 0;
            pic.repeat_first = 0;
            pic.prev_search_cost = 20 * tam::tables().geometry.mb_count;
            pic.prev_motion.block_count = tam::tables().geometry.mb_count;
            pic.luma_sum_f = 120.0f * 720 * 480;
            if (const auto change = changes_.find(n); change != changes_.end())
                change->second(pic);
        }
        return pic;
    }

    // Changes picture n's analysis whenever it is made (its slot is reused every 64 pictures).
    void change(int n, std::function<void(tam::picture_info&)> how) { changes_[n] = std::move(how); }

    // Types every picture up to `last`, each with its look-ahead analysed.
    void decide_through(int last)
    {
        tam_errbuf msg;
        while (tam::type_counters.next_typed <= last) {
            const int t = tam::type_counters.next_typed;
            for (; analysed_ <= t + tam::type_lookahead_pictures; ++analysed_)
                picture(analysed_);
            const int32_t released = tam::type_counters.released;
            ASSERT_EQ(tam::picture_type_decide(msg.start(""), -1), 1) << msg.text;
            ASSERT_GE(tam::type_counters.released, released) << "the release went back at " << t;
            ASSERT_EQ(tam::type_counters.horizon, tam::type_counters.released);
        }
    }

    // The types of pictures 0 .. count - 1 in display order as letters, from the written entries;
    // '.' for a picture not written yet.
    static std::string display(int count)
    {
        std::string s(size_t(count), '.');
        for (int k = 0; k < tam::type_counters.entries; ++k) {
            const tam::coding_order_entry& e = tam::coding_entry(k);
            EXPECT_EQ(e.index, k);
            if (e.picture < count)
                s[size_t(e.picture)] = "?IPB"[e.type];
        }
        return s;
    }

    // Coding indices of the released entries with a GOP header.
    static std::vector<int> gop_starts()
    {
        std::vector<int> out;
        for (int k = 0; k < tam::type_counters.released; ++k)
            if (tam::coding_entry(k).gop_start)
                out.push_back(k);
        return out;
    }

    // Picture numbers of the written entries that start a sequence.
    static std::vector<int> sequence_starts()
    {
        std::vector<int> out;
        for (int k = 0; k < tam::type_counters.entries; ++k)
            if (tam::coding_entry(k).seq_start)
                out.push_back(tam::coding_entry(k).picture);
        return out;
    }

    int analysed_ = 0;
    std::map<int, std::function<void(tam::picture_info&)>> changes_;
};

TEST_F(TypeDecision, PatternCodingOrderAndGroups)
{
    start(4, 2, 15);
    decide_through(20);
    EXPECT_EQ(display(21), "IBPBBPBBPBBPBBPBBPBBP");
    struct expected {
        int type, picture, fwd, bwd;
    };
    const expected order[] = {{1, 0, -1, -1}, {2, 2, 0, -1}, {3, 1, 0, 2}, {2, 5, 2, -1},
                              {3, 3, 2, 5},   {3, 4, 2, 5},  {2, 8, 5, -1}};
    for (int k = 0; k < 7; ++k) {
        const tam::coding_order_entry& e = tam::coding_entry(k);
        EXPECT_EQ(e.type, order[k].type) << k;
        EXPECT_EQ(e.picture, order[k].picture) << k;
        EXPECT_EQ(e.fwd_anchor, order[k].fwd) << k;
        EXPECT_EQ(e.bwd_anchor, order[k].bwd) << k;
        EXPECT_EQ(e.dts_field, 2 * k) << k;
        EXPECT_EQ(e.pts_field, 2 * order[k].picture) << k;
    }
    // The first picture starts a sequence and is due for pre-coding, and so are the first P and
    // B pictures after it.
    EXPECT_TRUE(tam::coding_entry(0).seq_start && tam::coding_entry(0).closed && tam::coding_entry(0).gop_start);
    EXPECT_EQ(tam::coding_entry(0).precode_state, 2);
    EXPECT_EQ(tam::coding_entry(1).precode_state, 2);
    EXPECT_EQ(tam::coding_entry(2).precode_state, 2);
    EXPECT_EQ(tam::coding_entry(3).precode_state, 0);

    const tam::motion_group groups[] = {{{0, -1, -1, -1}, 1}, {{0, 1, 2, -1}, 3}, {{2, 3, 4, 5}, 4}};
    ASSERT_GE(tam::loop.motion_queued, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(tam::loop.motion_queue[k].kind, groups[k].kind) << k;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(tam::loop.motion_queue[k].pictures[i], groups[k].pictures[i]) << k << " " << i;
    }
}

// With repeated first fields the buffer gives up a picture when the one shown before it ends:
// a B picture is shown from its own removal, an I or P picture from the removal of the next
// one. The first picture and P 5 repeat a field, P 2 does not; counting each picture's own
// fields in coding order would remove B 1 and P 5 a field too early. The display runs on the
// same count, from the second removal on (the multiplexer's stamps).
TEST_F(TypeDecision, RemovalTimesFollowTheDisplayWithRepeatedFields)
{
    start(4, 2, 15);
    for (int n = 0; n <= 20; ++n)
        change(n, [n](tam::picture_info& p) {
            p.repeat_first = n == 0 || n == 5;
            p.field_number = 2 * n + (n > 0) + (n > 5);
        });
    decide_through(20);
    EXPECT_EQ(display(9), "IBPBBPBBP");
    struct expected {
        int picture, removal, next;  // next: field periods to the next removal
        int shown;                   // its display starts
    };
    // Shown: I 0 over fields 3 to 6, B 1 6 to 8, P 2 8 to 10, B 3 and B 4 10 to 14, P 5 14 to
    // 17, B 6 and B 7 17 to 21, P 8 from 21.
    const expected order[] = {{0, 0, 3, 3},   {2, 3, 3, 8},   {1, 6, 2, 6},  {5, 8, 2, 14},
                              {3, 10, 2, 10}, {4, 12, 2, 12}, {8, 14, 3, 21}};
    for (int k = 0; k < 7; ++k) {
        const tam::coding_order_entry& e = tam::coding_entry(k);
        EXPECT_EQ(e.picture, order[k].picture) << k;
        EXPECT_EQ(e.dts_field, order[k].removal) << k;
        EXPECT_EQ(e.removal_fields, order[k].next) << k;
        EXPECT_EQ(e.display_field, order[k].shown) << k;
        EXPECT_EQ(e.fields, order[k].picture == 0 || order[k].picture == 5 ? 3 : 2) << k;
    }
}

TEST_F(TypeDecision, PatternsOfEveryBCount)
{
    start(4, 0, 5);
    decide_through(10);
    EXPECT_EQ(display(8), "IPPPPIPP");  // an I picture every N = 5
    start(4, 1, 10);
    decide_through(10);
    EXPECT_EQ(display(8), "IBPBPBPB");
    // Pictures only: no anchor groups to search.
    start(0, 0, 1);
    decide_through(10);
    EXPECT_EQ(display(10), "IIIIIIIIII");
    for (int k = 0; k < tam::loop.motion_queued; ++k)
        EXPECT_EQ(tam::loop.motion_queue[k].kind, 1);
    EXPECT_EQ(gop_starts().size(), size_t(tam::type_counters.released));
}

TEST_F(TypeDecision, FlaggedFrameClosesTheHeldPictures)
{
    start(4, 2, 15);
    change(8, [](tam::picture_info& p) { p.src_flags = 1; });
    // The first picture starts a sequence although a flagged frame follows within its look-ahead.
    change(3, [](tam::picture_info& p) { p.src_flags = 1; });
    decide_through(12);
    // 3 and 8 start sequences; 7 was a held B and becomes a P on 5, 6 a B between 5 and 7.
    EXPECT_EQ(display(12), "IBPIBPBPIBP.");
    EXPECT_EQ(sequence_starts(), (std::vector<int>{0, 3, 8}));
    const tam::coding_order_entry& p7 = tam::coding_entry(6);
    const tam::coding_order_entry& b6 = tam::coding_entry(7);
    EXPECT_EQ(p7.picture, 7);
    EXPECT_EQ(p7.fwd_anchor, 5);
    EXPECT_EQ(b6.picture, 6);
    EXPECT_EQ(b6.bwd_anchor, 7);
    EXPECT_EQ(p7.precode_state, 0);
    EXPECT_EQ(tam::coding_entry(8).picture, 8);
    EXPECT_EQ(tam::coding_entry(8).precode_state, 2);
}

TEST_F(TypeDecision, SceneCuts)
{
    start(4, 2, 15, [](tam_params& p) { p.ve_gop_length = 300; });
    const int32_t k = tam::tables().geometry.mb_count;
    // A cut too soon after the start, a cut, a fade to black and up again, and a late cut.
    for (const int n : {5, 20})
        change(n, [k](tam::picture_info& p) { p.prev_search_cost = 400 * k; });
    for (int n = 30; n < 40; ++n)
        change(n, [](tam::picture_info& p) { p.luma_sum_f = 10.0f * 720 * 480; });
    change(90, [k](tam::picture_info& p) { p.prev_search_cost = 300 * k; });
    decide_through(100);
    EXPECT_EQ(sequence_starts(), (std::vector<int>{0, 20, 30, 40, 90}));
    // Pre-coding only at a cut more than 60 pictures after the last one marked for it.
    for (int index = 0; index < tam::type_counters.entries; ++index) {
        const tam::coding_order_entry& e = tam::coding_entry(index);
        if (e.seq_start) {
            EXPECT_EQ(e.precode_state, e.picture == 0 || e.picture == 90 ? 2 : 0) << e.picture;
        }
    }
}

TEST_F(TypeDecision, ForcedClosedGops)
{
    start(4, 2, 15, [](tam_params& p) { p.ve_all_closed_gop = 1; });
    decide_through(50);
    EXPECT_EQ(sequence_starts(), (std::vector<int>{0, 15, 30, 45}));
    // Every GOP is one of them.
    for (const int index : gop_starts())
        EXPECT_TRUE(tam::coding_entry(index).seq_start) << index;
}

// With G = 2N a GOP header comes at most every 2N pictures, and an I picture without a GOP
// header in between every N at most.
TEST_F(TypeDecision, GopAndIntraPlacement)
{
    start(4, 2, 30);
    decide_through(200);
    const std::vector<int> gops = gop_starts();
    ASSERT_GE(gops.size(), 5u);
    int last_intra = 0;
    bool intra_inside = false;
    for (int k = 1; k < tam::type_counters.released; ++k) {
        const tam::coding_order_entry& e = tam::coding_entry(k);
        if (e.type != 1)
            continue;
        EXPECT_LE(k - last_intra, 15) << k;
        intra_inside = intra_inside || !e.gop_start;
        last_intra = k;
    }
    EXPECT_TRUE(intra_inside);
    for (size_t g = 1; g < gops.size(); ++g) {
        EXPECT_LE(gops[g] - gops[g - 1], 30) << g;
        EXPECT_GT(gops[g] - gops[g - 1], 15) << g;
    }
}

TEST_F(TypeDecision, EndOfInputTurnsTheHeldPicturesIntoP)
{
    start(4, 2, 15);
    tam::loop.end_picture = 7;
    decide_through(7);
    EXPECT_EQ(display(8), "IBPBBPPI");
    EXPECT_EQ(tam::type_counters.released, 7);
    const tam::coding_order_entry& e = tam::coding_entry(6);
    EXPECT_EQ(e.picture, 6);
    EXPECT_EQ(e.type, 2);
    EXPECT_EQ(e.fwd_anchor, 5);
    // Pictures after the end each start a sequence, without pre-coding.
    EXPECT_TRUE(tam::coding_entry(7).seq_start);
    EXPECT_EQ(tam::coding_entry(7).precode_state, 0);
}

TEST_F(TypeDecision, ReadyOnlyWithItsLookAhead)
{
    start(4, 2, 15);
    EXPECT_FALSE(tam::picture_type_ready(0, 10));  // picture 1 not searched yet
    EXPECT_TRUE(tam::picture_type_ready(1, 6));
    EXPECT_FALSE(tam::picture_type_ready(1, 5));
    tam::loop.end_picture = 3;
    EXPECT_TRUE(tam::picture_type_ready(1, 2));
}

}  // namespace
