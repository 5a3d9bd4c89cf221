// The multiplexers over synthetic access units: whole streams through the pack checker and the
// checker's demultiplexer, and the layouts, rates, offsets and failures their rules fix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/mux/mux_stream.h"
#include "engine/mux/system_layout.h"
#include "mux_fixture.h"
#include "pack_checker.h"

namespace {

using mux_fixture::kind;

int64_t read_stamp(const uint8_t* b)
{
    return int64_t((b[0] >> 1) & 7) << 30 | int64_t(b[1]) << 22 | int64_t(b[2] >> 1) << 15 | int64_t(b[3]) << 7 |
           int64_t(b[4] >> 1);
}

// Every stamped video packet's stamps: a PTS alone when its first picture is a B picture, PTS
// and DTS otherwise.
void expect_stamp_kinds(const std::vector<uint8_t>& s, const pack::report& rep)
{
    int b = 0, anchors = 0;
    for (const pack::packet_entry& p : rep.packets) {
        if (p.id != 0xE0 || !p.has_pts)
            continue;
        for (int64_t i = p.payload_pos; i + 6 <= p.payload_pos + p.payload_bytes; ++i) {
            if (s[size_t(i)] == 0 && s[size_t(i) + 1] == 0 && s[size_t(i) + 2] == 1 && s[size_t(i) + 3] == 0) {
                const int type = (s[size_t(i) + 5] >> 3) & 7;
                EXPECT_EQ(p.has_dts, type != 3) << "packet at " << p.pos;
                ++(type == 3 ? b : anchors);
                break;
            }
        }
    }
    EXPECT_GT(b, 0);
    EXPECT_GT(anchors, 0);
}

void expect_whole(const mux_fixture::run_result& r, const pack::report& rep)
{
    EXPECT_EQ(r.init_rc, 0);
    ASSERT_FALSE(r.step_rcs.empty());
    EXPECT_EQ(r.step_rcs.back(), tam::mux_flushed) << r.error;
    EXPECT_TRUE(rep.ok()) << rep.summary();
    EXPECT_TRUE(pack::demux(r.stream.data(), r.stream.size(), 0xE0) == r.video);
    EXPECT_TRUE(pack::demux(r.stream.data(), r.stream.size(), 0xC0) == r.audio);
}

TEST(SystemMux, ProgramStreamAtSixMegabits)
{
    mux_fixture::video_settings v;
    const mux_fixture::run_result r = run(v, {}, {});
    const pack::report rep = pack::check(r.stream.data(), r.stream.size());
    expect_whole(r, rep);
    EXPECT_TRUE(rep.mpeg2);
    EXPECT_EQ(rep.pack_bytes, 2048);
    // (6,000,000 + 224,000) x 1.02 x ((14 + 22) / 2,026 + 1) / 8 = 807,660.77 bytes a second.
    EXPECT_EQ(rep.mux_rate, 16154u);
    EXPECT_LT(rep.worst_scr_error, 1.0);
    EXPECT_EQ(rep.stream(0xE0)->buffer_size, 225 * 1024);
    EXPECT_EQ(rep.stream(0xC0)->buffer_size, 4096);

    // The first packet: pack header, system header and padding to its end.
    const uint8_t* d = r.stream.data();
    EXPECT_EQ(d[17], 0xBB);
    EXPECT_EQ(d[35], 0xBE);
    EXPECT_EQ(d[36] << 8 | d[37], 2048 - 32 - 6);
    // The second: the first picture with PTS and DTS, delayed by 90% of the time the video
    // buffer takes to arrive.
    EXPECT_EQ(d[2048 + 17], 0xE0);
    EXPECT_EQ(d[2048 + 21], 0xC1);
    const double ticks = 1800.0 / 16154;
    const int64_t offset = int64_t(0.9 * double(int64_t(230400.0 / 2012 * ticks * 2048)));
    EXPECT_EQ(read_stamp(d + 2048 + 28), offset);  // DTS of the first picture, decoded at 0
    EXPECT_EQ(read_stamp(d + 2048 + 23), offset + 3003);
    // The end code is the last 4 bytes, behind the last whole packet.
    EXPECT_EQ((r.stream.size() - 4) % 2048, 0u);
    EXPECT_EQ(r.stream[r.stream.size() - 1], 0xB9);
    expect_stamp_kinds(r.stream, rep);
}

TEST(SystemMux, SystemStreams)
{
    struct stream_case {
        const char* name;
        int32_t video_rate;
        int packets_per_pack;
        int buffer_kb;  // the video buffer: 46 KB, or more above 1,856,000 bit/s, and 1 KB more
    };
    const stream_case cases[] = {
        {"Video CD rates", 1150000, 1, 47},
        {"three packets a pack", 1150000, 3, 47},
        {"3 Mbit/s", 3000000, 1, 76},  // 47,104 x 3,000,000 / 1,856,000 = 76,137 bytes
    };
    for (const stream_case& c : cases) {
        mux_fixture::video_settings v;
        v.mpeg2 = false;
        v.width = 352;
        v.height = 240;
        v.bit_rate = c.video_rate;
        mux_fixture::audio_settings a;
        a.sampling_rate = 44100;
        mux_fixture::mux_settings m;
        m.k = kind::system;
        m.packets_per_pack = c.packets_per_pack;
        const mux_fixture::run_result r = run(v, a, m);
        const pack::report rep = pack::check(r.stream.data(), r.stream.size());
        SCOPED_TRACE(c.name);
        expect_whole(r, rep);
        EXPECT_FALSE(rep.mpeg2);
        EXPECT_EQ(rep.pack_bytes, 2048 * c.packets_per_pack);
        EXPECT_EQ(rep.stream(0xE0)->buffer_size, c.buffer_kb * 1024);
        const double h = (c.video_rate + 224000.0) * 1.02 * ((12.0 / c.packets_per_pack + 20) / 2028 + 1) / 8;
        EXPECT_EQ(rep.mux_rate, uint32_t(std::ceil(h / 50)));
        expect_stamp_kinds(r.stream, rep);
    }
}

TEST(SystemMux, StampsOfAPictureWhoseStartCodeIsInTheNextPacket)
{
    // The second GOP's I picture (coding index 13) begins 10 bytes before the end of a video
    // packet's payload (2,012 bytes each); its sequence and GOP headers come first, so its
    // picture start code is in the next packet, which takes its stamps. The B picture before it
    // is longer than a payload, so no picture begins in that packet.
    mux_fixture::video_settings v;
    v.pictures = 30;
    v.sizes = {60000, 30000, 13000, 13000, 30000, 13000, 13000, 30000, 13000, 13000, 30000, 13000};
    int64_t before = 0;
    for (int32_t s : v.sizes)
        before += s;
    const int32_t payload = 2048 - 14 - 22;
    const int64_t target = (before / payload + 2) * payload - 10;
    v.sizes.push_back(int32_t(target - before));  // coding index 12, a B picture
    ASSERT_GT(v.sizes.back(), payload);
    const mux_fixture::run_result r = run(v, {}, {});
    const pack::report rep = pack::check(r.stream.data(), r.stream.size());
    expect_whole(r, rep);
    // The packet that holds the I picture's first bytes and the one after it.
    int64_t es = 0;
    const pack::packet_entry* holder = nullptr;
    const pack::packet_entry* next = nullptr;
    for (const pack::packet_entry& p : rep.packets) {
        if (p.id != 0xE0)
            continue;
        if (holder) {
            next = &p;
            break;
        }
        if (es + p.payload_bytes > target) {
            holder = &p;
            EXPECT_EQ(es + p.payload_bytes - target, 10);
        }
        es += p.payload_bytes;
    }
    ASSERT_TRUE(holder && next);
    EXPECT_FALSE(holder->has_pts);
    EXPECT_TRUE(next->has_pts && next->has_dts);
    EXPECT_EQ(r.stream[size_t(next->payload_pos) + 20 + 3], 0x00);  // the picture start code, 20 bytes in
}

TEST(SystemMux, StampsAndSCRsKeepTheirLow33Bits)
{
    // A start time just below 2^33: the stamps and SCRs pass 2^33 within the stream and wrap.
    for (const int64_t start : {(int64_t(1) << 33) - 45000, int64_t(-45000), int64_t(INT64_MAX)}) {
        mux_fixture::video_settings v;
        v.pictures = 45;
        mux_fixture::mux_settings m;
        m.start_time = start;
        const mux_fixture::run_result r = run(v, {}, m);
        const pack::report rep = pack::check(r.stream.data(), r.stream.size());
        SCOPED_TRACE(start);
        expect_whole(r, rep);
        EXPECT_EQ(rep.first_scr % ((int64_t(1) << 33) * 300), (int64_t(12 * 540000.0 / rep.mux_rate) +
                                                               300 * (start & ((int64_t(1) << 33) - 1))) %
                                                                  ((int64_t(1) << 33) * 300));
    }
}

TEST(SystemMux, WaitsForAFullPayloadAndNeedsAudio)
{
    // Fewer bytes than a payload in the video queue: nothing is written.
    mux_fixture::video_settings v;
    v.pictures = 1;
    v.sizes = {1000};
    mux_fixture::run_result r = run(v, {}, {});
    ASSERT_EQ(r.step_rcs.size(), 2u);
    EXPECT_EQ(r.step_rcs[0], tam::mux_waiting);
    // At flush the stream is written whole.
    EXPECT_EQ(r.step_rcs[1], tam::mux_flushed);
    EXPECT_TRUE(pack::check(r.stream.data(), r.stream.size()).ok());

    // A pass whose audio never came ends with a failure, not with an empty success.
    mux_fixture::audio_settings none;
    none.present = false;
    for (const kind k : {kind::program, kind::system, kind::vcd, kind::svcd}) {
        mux_fixture::mux_settings m;
        m.k = k;
        v.pictures = 30;
        v.sizes.clear();
        r = run(v, none, m);
        EXPECT_EQ(r.step_rcs.back(), -1);
        EXPECT_EQ(r.error, "The multiplexer received no audio access unit in the pass: nothing was written");
        EXPECT_TRUE(r.stream.empty());
    }
}

TEST(SystemMux, DeviceFailureEndsTheStep)
{
    mux_fixture::mux_settings m;
    m.fail_buffer_from = 5;
    const mux_fixture::run_result r = run({}, {}, m);
    EXPECT_EQ(r.step_rcs.back(), tam::mux_device_failed);
    EXPECT_EQ(r.error, "The test host has no room for the stream");
    EXPECT_EQ(r.stream.size(), 5u * 2048);
}

}  // namespace
