// What parameter fields that no host sets do to the stream: ve_rc_option leaves every picture's
// vbv_delay at 0xFFFF, also at a constant bit rate, and changes nothing else.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/engine.h"
#include "engine/tam.h"
#include "tests/engine_core/engine_fixture.h"
#include "tests/support/engine_test_host.h"

namespace {

// Offsets of the picture start codes of a stream.
std::vector<size_t> pictures(const std::vector<uint8_t>& s)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0)
            at.push_back(i);
    return at;
}

// A picture header's vbv_delay: 16 bits behind the temporal reference and the coding type.
uint32_t vbv_delay_at(const std::vector<uint8_t>& s, size_t picture)
{
    return (uint32_t(s[picture + 5] & 7) << 13) | uint32_t(s[picture + 6]) << 5 | uint32_t(s[picture + 7]) >> 3;
}

TEST(HeaderOptions, RateControlOptionLeavesVbvDelayUnset)
{
    auto p = std::make_unique<tam_params>();
    tam_params_default(p.get());
    p->ve_w = p->ve_display_w = 352;
    p->ve_h = p->ve_display_h = 240;
    p->ve_src_pitch = test_host::frame_pitch;
    p->ve_gop_b_count = 2;
    p->ve_gop_p_count = 1;
    p->ve_gop_length = 6;
    p->ve_CBR_brate_avg_idx = 1000000 / 400;
    tam::engine_test_fixed_quant(0);
    std::vector<uint8_t> streams[2];
    for (const int option : {0, 1}) {
        p->ve_rc_option = option;
        test_host::script s;
        s.frames = 12;
        s.fill = engine_fixture::moving_texture;
        engine_fixture::Engine engine(1, true);
        ASSERT_TRUE(engine.run(*p, s, -1, true));
        EXPECT_EQ(tam_error_count(), 0) << test_host::error_text();
        streams[option] = test_host::stream();
    }
    ASSERT_EQ(streams[0].size(), streams[1].size());
    const std::vector<size_t> at = pictures(streams[0]);
    ASSERT_EQ(at, pictures(streams[1]));
    ASSERT_EQ(at.size(), 12u);
    int constant = 0;
    for (const size_t picture : at) {
        constant += vbv_delay_at(streams[0], picture) != 0xFFFF;
        EXPECT_EQ(vbv_delay_at(streams[1], picture), 0xFFFFu) << "picture at " << picture;
        for (size_t i = picture + 5; i < picture + 8; ++i)
            streams[0][i] = streams[1][i];
    }
    EXPECT_EQ(constant, 12);
    EXPECT_TRUE(streams[0] == streams[1]) << "the option changes more than vbv_delay";
}

}  // namespace
