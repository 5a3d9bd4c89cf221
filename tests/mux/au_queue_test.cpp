// The access-unit queues: size limits, time stamps, the end code behind a unit of the largest
// size, copy-out across units, and a producer and a consumer on two threads.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "engine/mux/au_queue.h"
#include "engine/tam.h"

namespace {

constexpr tam_frame_rate ntsc = tam_frame_rate_of(4);
constexpr tam_frame_rate pal = tam_frame_rate_of(3);

// Commits a video unit whose bytes are `fill`.
void commit_video(int32_t length, uint8_t fill, int32_t pts_fields = 0, int32_t dts_fields = 0)
{
    tam_errbuf msg;
    uint8_t* room = tam::video_au_reserve(msg.start(""), length);
    ASSERT_NE(room, nullptr) << msg.text;
    std::memset(room, fill, size_t(length));
    EXPECT_EQ(tam::video_au_commit(msg.start(""), length, pts_fields, dts_fields, 1, 0), 0);
}

TEST(AccessUnitQueues, VideoSizeLimitsAndFullQueue)
{
    tam::video_au_queue_init(ntsc, 6000000);
    EXPECT_EQ(tam::video_au_bit_rate(), 6000000);
    tam_errbuf msg;
    EXPECT_EQ(tam::video_au_reserve(msg.start(""), 524260), nullptr);
    EXPECT_STREQ(msg.text, "Mux video access unit size overflow (len = 524260, max = 524260)");
    EXPECT_NE(tam::video_au_reserve(msg.start(""), 524259), nullptr);

    for (int k = 0; k < tam::video_au_slots; ++k)
        commit_video(16, uint8_t(k));
    EXPECT_EQ(tam::video_au_reserve(msg.start(""), 16), nullptr);
    EXPECT_STREQ(msg.text, "Mux video buffer overflow");
    // Copying the oldest unit out frees its slot.
    uint8_t out[16];
    EXPECT_EQ(tam::video_au_copy_out(nullptr, 0, out, 16), 16);
    EXPECT_NE(tam::video_au_reserve(msg.start(""), 16), nullptr);
}

TEST(AccessUnitQueues, TimeStamps)
{
    tam::video_au_queue_init(ntsc, 6000000);
    commit_video(8, 1, 6, 2);
    ASSERT_EQ(tam::video_au_scan_next(), 0);
    EXPECT_EQ(tam::video_au_scan_dts(), 3003);
    EXPECT_EQ(tam::video_au_scan_pts(), 9009);
    EXPECT_EQ(tam::video_au_scan_type(), 1);
    EXPECT_EQ(tam::video_au_out_dts(), 3003);
    EXPECT_EQ(tam::video_au_scan_next(), -1);

    tam::audio_au_queue_init(44100, 224000);
    tam_errbuf msg;
    for (int k = 0; k < 3; ++k) {
        ASSERT_NE(tam::audio_au_reserve(msg.start(""), 626), nullptr);
        tam::audio_au_commit(msg.start(""), 626, 1152);
    }
    int64_t pts[3];
    for (int64_t& p : pts) {
        ASSERT_EQ(tam::audio_au_scan_next(), 0);
        p = tam::audio_au_scan_pts();
    }
    EXPECT_EQ(pts[0], 0);
    EXPECT_EQ(pts[1], 2351);
    EXPECT_EQ(pts[2], 4702);
    EXPECT_EQ(tam::audio_au_reserve(msg.start(""), 2032), nullptr);
    EXPECT_STREQ(msg.text, "Mux audio access unit size overflow (len = 2032, max = 2032)");
}

// The end code goes behind the last unit even when it has the largest size, and is counted as
// committed and, when the unit was scanned, as scanned.
TEST(AccessUnitQueues, EndCodeBehindTheLargestUnit)
{
    tam::video_au_queue_init(pal, 6000000);
    commit_video(524259, 0x5a);
    ASSERT_EQ(tam::video_au_scan_next(), 0);
    EXPECT_EQ(tam::video_au_end(1), 0);
    EXPECT_TRUE(tam::video_au_ended());
    EXPECT_EQ(tam::video_au_pending_bytes(), 524263);
    EXPECT_EQ(tam::video_au_scanned_bytes(), 524263);
    std::vector<uint8_t> out(600000);
    EXPECT_EQ(tam::video_au_copy_out(nullptr, 0, out.data(), int32_t(out.size())), 524263);
    EXPECT_EQ(out[524258], 0x5a);
    EXPECT_EQ(out[524259], 0x00);
    EXPECT_EQ(out[524260], 0x00);
    EXPECT_EQ(out[524261], 0x01);
    EXPECT_EQ(out[524262], 0xB7);

    // A stream whose last unit has gone out already gets the end code as a unit of its own; one
    // with no unit gets none.
    tam::video_au_queue_init(pal, 6000000);
    commit_video(10, 1, 8, 4);
    uint8_t ten[10];
    EXPECT_EQ(tam::video_au_copy_out(nullptr, 0, ten, 10), 10);
    tam::video_au_end(1);
    uint8_t four[8] = {};
    EXPECT_EQ(tam::video_au_copy_out(nullptr, 0, four, 8), 4);
    EXPECT_EQ(four[3], 0xB7);
    tam::video_au_queue_init(pal, 6000000);
    tam::video_au_end(1);
    EXPECT_EQ(tam::video_au_pending_bytes(), 0);
}

TEST(AccessUnitQueues, CopyOutAcrossUnits)
{
    tam::video_au_queue_init(pal, 6000000);
    uint8_t out[64];
    EXPECT_EQ(tam::video_au_copy_out(nullptr, 0, nullptr, 4), -1);
    EXPECT_EQ(tam::video_au_copy_out(nullptr, 0, out, 0), 0);
    commit_video(5, 0xa1);
    commit_video(7, 0xb2);
    EXPECT_EQ(tam::video_au_available(100), 0);  // nothing scanned yet
    ASSERT_EQ(tam::video_au_scan_next(), 0);
    EXPECT_EQ(tam::video_au_available(100), 5);
    EXPECT_EQ(tam::video_au_copy_out(nullptr, 0, out, 3), 3);
    EXPECT_EQ(tam::video_au_copy_out(nullptr, 0, out + 3, 64), 9);  // only what was committed
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(out[k], k < 5 ? 0xa1 : 0xb2) << k;
    EXPECT_EQ(tam::video_au_pending_bytes(), 0);
}

// The audio encoder's thread produces while a video worker consumes: every byte arrives once and
// in order, with the queue full and empty many times over.
TEST(AccessUnitQueues, ProducerAndConsumerOnTwoThreads)
{
    tam::audio_au_queue_init(48000, 192000);
    constexpr int units = 20000;
    std::thread producer([&] {
        tam_errbuf msg;
        for (int k = 0; k < units; ++k) {
            const int32_t length = 100 + k % 900;
            uint8_t* room;
            while (!(room = tam::audio_au_reserve(msg.start(""), length)))
                std::this_thread::yield();
            for (int32_t i = 0; i < length; ++i)
                room[i] = uint8_t(k + i);
            tam::audio_au_commit(msg.start(""), length, 1152);
        }
        tam::audio_au_end();
    });
    std::vector<uint8_t> got;
    std::vector<int64_t> stamps;
    uint8_t chunk[777];
    for (;;) {
        // Read first: every unit committed before the end is visible to the scans after it.
        const bool ended = tam::audio_au_ended();
        while (tam::audio_au_scan_next() == 0)
            stamps.push_back(tam::audio_au_scan_pts());
        const int32_t n = tam::audio_au_copy_out(nullptr, 0, chunk, tam::audio_au_available(777));
        got.insert(got.end(), chunk, chunk + n);
        if (n == 0) {
            if (ended && tam::audio_au_pending_bytes() == 0)
                break;
            std::this_thread::yield();
        }
    }
    producer.join();
    ASSERT_EQ(stamps.size(), size_t(units));
    size_t at = 0;
    for (int k = 0; k < units; ++k) {
        EXPECT_EQ(stamps[size_t(k)], int64_t(k) * 1152 * 90000 / 48000) << k;
        const int32_t length = 100 + k % 900;
        for (int32_t i = 0; i < length; ++i, ++at)
            ASSERT_EQ(got[at], uint8_t(k + i)) << "unit " << k << " byte " << i;
    }
    EXPECT_EQ(at, got.size());
}

}  // namespace
