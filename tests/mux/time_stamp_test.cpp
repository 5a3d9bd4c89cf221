// The time stamps of the access-unit queues over ten minutes of pictures and sound: every
// picture's PTS and DTS at the exact picture time of its frame rate (30,000 / 1,001 frames a
// second and the other 1,001-based rates), rounded down to a tick, with and without repeated
// fields, and every Layer II frame's PTS on its own sampling grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/mux/au_queue.h"
#include "engine/tam.h"

namespace {

// Coding order of a stream with two B pictures between anchors: anchor k + 3 is coded before
// the B pictures k + 1 and k + 2 that it follows in display order.
std::vector<int> coding_order(int pictures)
{
    std::vector<int> order;
    order.push_back(0);
    for (int anchor = 3; anchor - 2 < pictures; anchor += 3) {
        if (anchor < pictures)
            order.push_back(anchor);
        for (int b = anchor - 2; b < anchor && b < pictures; ++b)
            order.push_back(b);
    }
    return order;
}

struct rate_case {
    const char* name;
    int32_t code;
    double field_ticks;  // 90,000 / (2 x frames per second), written out
    bool pulldown;       // every other picture shows three fields
};

TEST(TimeStamps, TenMinutesOfPicturesStayOnTheExactPictureTimes)
{
    const rate_case cases[] = {
        {"29.97", 4, 1501.5, false},
        {"29.97 with 3:2 pulldown", 4, 1501.5, true},
        {"23.976", 1, 1876.875, false},
        {"59.94", 7, 750.75, false},
        {"25", 3, 1800.0, false},
    };
    tam_errbuf msg;
    for (const rate_case& c : cases) {
        SCOPED_TRACE(c.name);
        const tam_frame_rate rate = tam_frame_rate_of(c.code);
        const int pictures = int(600.0 * rate.frames / rate.seconds);
        std::vector<int> display_field(size_t(pictures) + 1, 0);
        for (int d = 0; d < pictures; ++d)
            display_field[size_t(d) + 1] = display_field[size_t(d)] + (c.pulldown && d % 2 ? 3 : 2);
        tam::video_au_queue_init(rate, 6000000);
        int coded_fields = 0;
        int64_t last_pts = 0;
        int off_grid = 0;
        for (const int d : coding_order(pictures)) {
            uint8_t* room = tam::video_au_reserve(msg.start(""), 8);
            ASSERT_NE(room, nullptr) << msg.text;
            std::memset(room, 0, 8);
            tam::video_au_commit(msg.start(""), 8, display_field[size_t(d)] + 2, coded_fields, 1, 0);
            ASSERT_EQ(tam::video_au_scan_next(), 0);
            const int64_t pts = tam::video_au_scan_pts(), dts = tam::video_au_scan_dts();
            // Presented from its display field + 2, decoded after the fields coded before it.
            const double pts_time = double(display_field[size_t(d)] + 2) * c.field_ticks;
            const double dts_time = double(coded_fields) * c.field_ticks;
            off_grid += pts != int64_t(std::floor(pts_time)) || dts != int64_t(std::floor(dts_time));
            if (d == pictures - 1)
                last_pts = pts;
            uint8_t out[8];
            ASSERT_EQ(tam::video_au_copy_out(nullptr, 0, out, 8), 8);
            coded_fields += display_field[size_t(d) + 1] - display_field[size_t(d)];
        }
        EXPECT_EQ(off_grid, 0);
        // The last picture of ten minutes at 29.97 starts after 17,981 whole picture times.
        if (c.code == 4 && !c.pulldown) {
            EXPECT_EQ(pictures, 17982);
            EXPECT_EQ(last_pts, 17982LL * 3003);
        }
    }

    // The sound keeps its own grid: frame k of 1,152 samples at k x 1,152 x 90,000 / rate ticks.
    for (const int32_t sampling_rate : {32000, 44100, 48000}) {
        SCOPED_TRACE(sampling_rate);
        tam::audio_au_queue_init(sampling_rate, 224000);
        const int64_t frames = 600LL * sampling_rate / 1152;
        int off_grid = 0;
        for (int64_t k = 0; k < frames; ++k) {
            uint8_t* room = tam::audio_au_reserve(msg.start(""), 8);
            ASSERT_NE(room, nullptr) << msg.text;
            tam::audio_au_commit(msg.start(""), 8, 1152);
            ASSERT_EQ(tam::audio_au_scan_next(), 0);
            off_grid += tam::audio_au_scan_pts() != k * 1152 * 90000 / sampling_rate;
            uint8_t out[8];
            ASSERT_EQ(tam::audio_au_copy_out(nullptr, 0, out, 8), 8);
        }
        EXPECT_EQ(off_grid, 0);
    }
}

}  // namespace
