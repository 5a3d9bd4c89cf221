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

// A picture header's vbv_delay: 16 bits behind the temporal reference and the coding type.
uint32_t vbv_delay_at(const std::vector<uint8_t>& s, size_t picture)
{
    return (uint32_t(s[picture + 5] & 7) << 13) | uint32_t(s[picture + 6]) << 5 | uint32_t(s[picture + 7]) >> 3;
}

TEST(HeaderOptions, RateControlOptionLeavesVbvDelayUnset)
{
    auto p = engine_fixture::cbr_params(1000);
    p->ve_gop_b_count = 2;
    p->ve_gop_p_count = 1;
    p->ve_gop_length = 6;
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
    const std::vector<size_t> at = engine_fixture::start_codes(streams[0], 0x00);
    ASSERT_EQ(at, engine_fixture::start_codes(streams[1], 0x00));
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
