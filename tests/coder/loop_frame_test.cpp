// The loop frame's bookkeeping that the P and B loops build on: address increments over
// skipped macroblocks, the skip rules, vector extents, the re-coding save point and the end
// of a call.
#include <gtest/gtest.h>

#include "engine/coder/loop_frame.h"
#include "tests/coder/bit_reader.h"
#include "tests/coder/coder_fixture.h"

namespace {

TEST(LoopFrame, IncrementsSkipsAndCounters)
{
    ct::picture_config c;
    c.width = 720;
    ct::coder_picture p(c);
    std::vector<uint32_t> words(256, 0);
    auto job = p.job(words, 0, 1, 2);  // row 1: macroblocks 45 to 89
    tam::loop_frame f(*job, 1);
    EXPECT_EQ(f.last_mb, 44);
    EXPECT_EQ(f.dc[0], 256);

    f.start_slice(1, 5);
    f.last_mb = 45;
    const uint32_t header_end = f.position;
    f.dc[0] = 300;
    f.pmv[0].pmv[0][0] = 8;
    f.pmv[1].pmv[1][1] = -6;
    f.put_increment(46);
    // 35 skipped macroblocks (47 to 81), then an increment of 36: one escape and the code of 3.
    for (int mb = 47; mb <= 80; ++mb)
        f.skip(7, false);
    EXPECT_EQ(f.dc[0], 256);
    EXPECT_EQ(f.pmv[0].pmv[0][0], 8);  // B pictures keep their vector predictors
    f.skip(7, true);
    EXPECT_EQ(f.pmv[0].pmv[0][0], 0);  // P pictures do not
    EXPECT_EQ(f.pmv[1].pmv[1][1], -6);
    f.put_increment(82);
    EXPECT_EQ(ct::bit_string(words.data(), header_end, f.position), "1" "00000001000" "010");
    EXPECT_EQ(f.last_mb, 82);
    EXPECT_EQ(f.prev_code, 5);
    EXPECT_EQ(f.qscale_sum, 35 * 14);
    EXPECT_EQ(f.uncoded_count, 35);

    f.count_vector(0, -12, 4);
    f.count_vector(0, 3, -20);
    f.count_vector(1, 0, 2);
    const uint32_t end = f.finish();
    EXPECT_EQ(end % 32, 0u);
    EXPECT_EQ(words[end / 32], 0u);
    EXPECT_EQ(job->max_fwd_h, 12);
    EXPECT_EQ(job->max_fwd_v, 20);
    EXPECT_EQ(job->max_bwd_h, 0);
    EXPECT_EQ(job->max_bwd_v, 2);
    EXPECT_EQ(job->uncoded_count, 35);
    EXPECT_EQ(job->qscale_sum, 35 * 14);
}

TEST(LoopFrame, RestoreUndoesAnAttempt)
{
    ct::coder_picture p(ct::picture_config{});
    std::vector<uint32_t> words(64, 0);
    auto job = p.job(words, 0, 0, 1);
    tam::loop_frame f(*job, 0);
    f.put(0b101, 3);
    const tam::recode_point saved = f.save();
    const std::vector<uint32_t> before = words;
    f.put(0xffffffffu, 32);
    f.put(0x7fu, 7);
    f.prev_code = 9;
    f.dc[1] = 7;
    f.pmv[1].pmv[0][1] = 3;
    f.prev_b_type = 12;
    f.restore(saved);
    EXPECT_EQ(f.position, 3u);
    EXPECT_EQ(words[0], before[0]);
    EXPECT_EQ(f.prev_code, 0);
    EXPECT_EQ(f.dc[1], 128);
    EXPECT_EQ(f.pmv[1].pmv[0][1], 0);
    EXPECT_EQ(f.prev_b_type, 0);
    // Writing again from the restored position never shows the abandoned bits.
    f.put(0, 1);
    EXPECT_EQ(f.finish(), 32u);
    EXPECT_EQ(ct::bit_string(words.data(), 0, 64), "1010" + std::string(60, '0'));
}

}  // namespace
