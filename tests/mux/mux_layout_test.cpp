// The multiplexer's decoder-buffer model and the bytes of its pack, system header, padding and
// packet layouts: byte tables worked out from the stream syntax, and a stream made of them
// through the pack checker.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/mux/std_buffer.h"
#include "engine/mux/system_layout.h"
#include "pack_checker.h"

namespace {

using bytes = std::vector<uint8_t>;

// ---- Decoder-buffer model ----------------------------------------------------------------------

TEST(StdBuffer, EntriesMergeDrainAndGoBelowZero)
{
    // Being static, the buffer lives outside the test's stack. After init it has 10,000 bytes free
    // and no entries, and draining an empty buffer returns the full size.
    static tam::std_buffer b;
    tam::std_buffer_init(&b, "Video", 10000);
    EXPECT_STREQ(b.name, "Video");
    EXPECT_EQ(tam::std_buffer_drain(&b, 1000), 10000);  // empty

    // Nothing for 0 bytes, also with a new time.
    EXPECT_EQ(tam::std_buffer_fill(&b, 0, 500), 10000);
    EXPECT_EQ(b.count, 0);
    // One unit's bytes in two packets make one entry.
    EXPECT_EQ(tam::std_buffer_fill(&b, 3000, 1000), 7000);
    EXPECT_EQ(tam::std_buffer_fill(&b, 2000, 1000), 5000);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.ring[b.last].bytes, 5000);
    // A different time opens a second entry, leaving 1,000 free.
    EXPECT_EQ(tam::std_buffer_fill(&b, 4000, 2000), 1000);
    EXPECT_EQ(b.count, 2);
    // More than fits is taken: free goes below 0.
    EXPECT_EQ(tam::std_buffer_fill(&b, 3000, 3000), -2000);
    EXPECT_EQ(tam::std_buffer_room(&b), -2000);

    // An entry leaves strictly after its time.
    EXPECT_EQ(tam::std_buffer_drain(&b, 1000), -2000);
    EXPECT_EQ(tam::std_buffer_drain(&b, 1001), 3000);
    EXPECT_EQ(b.count, 2);
    EXPECT_EQ(tam::std_buffer_drain(&b, 2500), 7000);
    EXPECT_EQ(tam::std_buffer_drain(&b, 1 << 30), 10000);
    EXPECT_EQ(b.count, 0);
}

TEST(StdBuffer, FullRingHasNoRoomAndOverwritesNothing)
{
    static tam::std_buffer b;
    // At 2^30 bytes, only the number of ring slots limits the entries here; each fill has its own
    // time, so each takes a slot.
    tam::std_buffer_init(&b, "Audio", 1 << 30);
    for (int k = 0; k < tam::std_ring_entries; ++k)
        tam::std_buffer_fill(&b, 10, 100 + k);
    EXPECT_EQ(b.count, tam::std_ring_entries);
    // room is 0 when every slot is taken, even though free is large.
    EXPECT_EQ(tam::std_buffer_room(&b), 0);
    EXPECT_EQ(b.free, (1 << 30) - 10 * tam::std_ring_entries);
    // A further entry joins the newest, which leaves at the later time.
    tam::std_buffer_fill(&b, 7, 5000);
    EXPECT_EQ(b.count, tam::std_ring_entries);
    EXPECT_EQ(b.ring[b.read].time, 100);
    EXPECT_EQ(b.ring[b.read].bytes, 10);
    EXPECT_EQ(b.ring[b.last].bytes, 17);
    EXPECT_EQ(b.ring[b.last].time, 5000);
    // The oldest entry leaves and makes room.
    tam::std_buffer_drain(&b, 101);
    EXPECT_EQ(b.count, tam::std_ring_entries - 1);
    // Once a slot is free again, room equals free.
    EXPECT_EQ(tam::std_buffer_room(&b), b.free);
    // The newest entry's bytes stay until its new time.
    tam::std_buffer_drain(&b, 100 + tam::std_ring_entries);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.free, (1 << 30) - 17);
    tam::std_buffer_drain(&b, 5001);
    EXPECT_EQ(b.free, 1 << 30);
}

// ---- Layouts -----------------------------------------------------------------------------------

template <class F>
bytes written(int room, F write)
{
    // Pre-filling with 0xAA makes untouched bytes visible; the writer's returned count must fit
    // the room, and only that many bytes are kept.
    bytes out(size_t(room), 0xAA);
    const int n = write(out.data());
    EXPECT_LE(n, room);
    out.resize(size_t(n));
    return out;
}

TEST(SystemLayout, PackHeaders)
{
    // MPEG-1, SCR 0x1'2345'6789 (bit 32 set), mux_rate 3,528.
    EXPECT_EQ(written(16, [](uint8_t* o) { return tam::put_pack_header(o, false, 0x123456789LL, 3528); }),
              (bytes{0, 0, 1, 0xBA, 0x29, 0x8D, 0x15, 0xCF, 0x13, 0x80, 0x1B, 0x91}));
    // MPEG-2: one second (27,000,000) is base 90,000, extension 0; 27,000,299 has extension 299.
    const bytes one_second = written(16, [](uint8_t* o) { return tam::put_pack_header(o, true, 27000000, 16154); });
    // The 27 MHz count splits into a 90 kHz base (count / 300) and an extension (count % 300). For
    // 27,000,299 that is base 90,000 and extension 299: its top 2 bits go into byte 8, and its low
    // 7 bits go into byte 9 followed by a marker bit.
    EXPECT_EQ(one_second, (bytes{0, 0, 1, 0xBA, 0x44, 0x00, 0x16, 0xFC, 0x84, 0x01, 0x00, 0xFC, 0x6B, 0xF8}));
    const bytes ext = written(16, [](uint8_t* o) { return tam::put_pack_header(o, true, 27000299, 16154); });
    EXPECT_EQ(ext[8], 0x84 | (299 >> 7));
    EXPECT_EQ(ext[9], (299 & 0x7F) << 1 | 1);
    // Base bit 32 in bit 5 of byte 4; a count of 2^33 x 300 and more keeps its low 33 bits.
    const int64_t big = (int64_t(1) << 32) * 300 + 7;
    EXPECT_EQ(written(16, [&](uint8_t* o) { return tam::put_pack_header(o, true, big, 1); })[4], 0x64);
    // One full period of the 33-bit base, in 27 MHz ticks. The header must come out the same one
    // period either side, including a negative count.
    const int64_t period = (int64_t(1) << 33) * 300;
    EXPECT_EQ(written(16, [&](uint8_t* o) { return tam::put_pack_header(o, true, big + period, 1); }),
              written(16, [&](uint8_t* o) { return tam::put_pack_header(o, true, big, 1); }));
    EXPECT_EQ(written(16, [&](uint8_t* o) { return tam::put_pack_header(o, true, big - period, 1); }),
              written(16, [&](uint8_t* o) { return tam::put_pack_header(o, true, big, 1); }));
}

TEST(SystemLayout, TimeStampsKeepTheirLow33Bits)
{
    // A stamp of 2^32 sets only its top bit, which falls in the first byte. 2^33 + 9,009 writes as
    // 9,009, and -1 writes as all 33 bits set.
    EXPECT_EQ(written(5, [](uint8_t* o) { return tam::put_time_stamp(o, tam::stamp_dts, 0x100000000LL); }),
              (bytes{0x19, 0x00, 0x01, 0x00, 0x01}));
    EXPECT_EQ(written(5, [](uint8_t* o) { return tam::put_time_stamp(o, tam::stamp_pts_alone, (1LL << 33) + 9009); }),
              written(5, [](uint8_t* o) { return tam::put_time_stamp(o, tam::stamp_pts_alone, 9009); }));
    EXPECT_EQ(written(5, [](uint8_t* o) { return tam::put_time_stamp(o, tam::stamp_pts_alone, -1); }),
              (bytes{0x2F, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(SystemLayout, SystemHeadersAndPadding)
{
    // With scale 1, each unit of the bound is 1,024 bytes, as the checker's 32 × 1,024 for {1, 32}
    // in the stream test shows.
    const tam::buffer_bound video46 = {1, 46};
    EXPECT_EQ(written(32, [&](uint8_t* o) { return tam::put_av_system_header(o, false, 3528, video46); }),
              (bytes{0, 0, 1, 0xBB, 0, 12, 0x80, 0x1B, 0x91, 0x04, 0xE1, 0xFF, 0xC0, 0xC0, 0x20, 0xE0, 0xE0, 0x2E}));
    const bytes mpeg2 = written(32, [&](uint8_t* o) { return tam::put_av_system_header(o, true, 16154, {1, 225}); });
    EXPECT_EQ(mpeg2, (bytes{0, 0, 1, 0xBB, 0, 12, 0x80, 0x7E, 0x35, 0x04, 0xE1, 0x7F, 0xE0, 0xE0, 0xE1, 0xC0, 0xC0,
                            0x20}));

    // Padding of 20 and 22 bytes: length fields 14 and 16.
    const bytes p1 = written(32, [](uint8_t* o) { return tam::put_padding_packet(o, false, 20); });
    EXPECT_EQ(p1.size(), 20u);
    EXPECT_EQ(bytes(p1.begin(), p1.begin() + 7), (bytes{0, 0, 1, 0xBE, 0, 14, 0x0F}));
    EXPECT_EQ(std::count(p1.begin() + 7, p1.end(), 0xFF), 13);
    const bytes p2 = written(32, [](uint8_t* o) { return tam::put_padding_packet(o, true, 22); });
    EXPECT_EQ(bytes(p2.begin(), p2.begin() + 6), (bytes{0, 0, 1, 0xBE, 0, 16}));
    EXPECT_EQ(std::count(p2.begin() + 6, p2.end(), 0xFF), 16);
}

TEST(SystemLayout, PacketHeaders)
{
    const tam::packet_stamps none;
    const tam::packet_stamps pts = {tam::stamps_pts, 9009, 0};
    // 9,009 ticks is 0.1001 s at 90 kHz; the DTS of 6,006 comes two frames of 3,003 ticks earlier.
    const tam::packet_stamps both = {tam::stamps_pts_dts, 9009, 6006};
    const bytes pts_field = {0x21, 0x00, 0x01, 0x46, 0x63};
    // The same PTS under the PTS-and-DTS marker differs from the lone-PTS form only in its first
    // byte.
    const bytes pts_pair = {0x31, 0x00, 0x01, 0x46, 0x63};
    const bytes dts_field = {0x11, 0x00, 0x01, 0x2E, 0xED};
    auto cat = [](std::initializer_list<bytes> parts) {
        bytes out;
        for (const bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const tam::buffer_bound v = {1, 46};
    // MPEG-1, 20 bytes: stuffing, buffer field, then 0x0F, the PTS or both.
    EXPECT_EQ(written(32, [&](uint8_t* o) { return tam::put_packet_header(o, false, 0xE0, 2028, v, none); }),
              cat({{0, 0, 1, 0xE0, 0x07, 0xFA}, bytes(11, 0xFF), {0x60, 0x2E, 0x0F}}));
    EXPECT_EQ(written(32, [&](uint8_t* o) { return tam::put_packet_header(o, false, 0xE0, 2028, v, pts); }),
              cat({{0, 0, 1, 0xE0, 0x07, 0xFA}, bytes(7, 0xFF), {0x60, 0x2E}, pts_field}));
    EXPECT_EQ(written(32, [&](uint8_t* o) { return tam::put_packet_header(o, false, 0xE0, 2028, v, both); }),
              cat({{0, 0, 1, 0xE0, 0x07, 0xFA}, bytes(2, 0xFF), {0x60, 0x2E}, pts_pair, dts_field}));
    // MPEG-2, 22 bytes: header data of 13 bytes with the P-STD field in the extension.
    const tam::buffer_bound a = tam::audio_buffer_bound;
    EXPECT_EQ(written(32, [&](uint8_t* o) { return tam::put_packet_header(o, true, 0xC0, 2026, a, none); }),
              cat({{0, 0, 1, 0xC0, 0x07, 0xFA, 0x81, 0x01, 13, 0x1E, 0x40, 0x20}, bytes(10, 0xFF)}));
    EXPECT_EQ(written(32, [&](uint8_t* o) { return tam::put_packet_header(o, true, 0xC0, 2026, a, pts); }),
              cat({{0, 0, 1, 0xC0, 0x07, 0xFA, 0x81, 0x81, 13}, pts_field, {0x1E, 0x40, 0x20}, bytes(5, 0xFF)}));
    EXPECT_EQ(written(32, [&](uint8_t* o) { return tam::put_packet_header(o, true, 0xE0, 2026, v, both); }),
              cat({{0, 0, 1, 0xE0, 0x07, 0xFA, 0x81, 0xC1, 13}, pts_pair, dts_field, {0x1E, 0x60, 0x2E}}));
    // Header stuffing: 3 more bytes of header data, 3 more in the length.
    EXPECT_EQ(written(40, [&](uint8_t* o) { return tam::put_mpeg2_packet_header(o, 0xE0, 2285, v, both, 3); }),
              cat({{0, 0, 1, 0xE0, 0x09, 0x00, 0x81, 0xC1, 16}, pts_pair, dts_field, {0x1E, 0x60, 0x2E}, bytes(3, 0xFF)}));
    // The short MPEG-1 forms: 12 bytes of header data (18 in all), 7 (13 in all).
    EXPECT_EQ(written(32, [&](uint8_t* o) { return tam::put_mpeg1_packet_header(o, 0xE0, 2294, 12, v, pts); }),
              cat({{0, 0, 1, 0xE0, 0x09, 0x02}, bytes(5, 0xFF), {0x60, 0x2E}, pts_field}));
    EXPECT_EQ(written(32, [&](uint8_t* o) { return tam::put_mpeg1_packet_header(o, 0xC0, 100, 7, a, none); }),
              cat({{0, 0, 1, 0xC0, 0, 107}, bytes(4, 0xFF), {0x40, 0x20, 0x0F}}));
}

// A stream made of the layouts, with hand-placed video access units, passes the pack checker.
TEST(SystemLayout, StreamOfTheLayoutsPassesThePackChecker)
{
    // The stream is built by hand in both syntaxes: pack 0 holds the system header and padding,
    // each later pack holds one video packet padded to 2,000 bytes, and the end code comes last.
    for (const bool mpeg2 : {false, true}) {
        // Video: a sequence header and eight I pictures of 3,000 bytes, all in the 32 KB buffer
        // before the first is decoded.
        bytes es;
        const uint8_t sequence[] = {0, 0, 1, 0xB3, 0x16, 0x00, 0xF0, 0x14, 0xFF, 0xFF, 0xE0, 0xA0};
        es.insert(es.end(), std::begin(sequence), std::end(sequence));
        if (mpeg2) {
            const uint8_t ext[] = {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
            es.insert(es.end(), std::begin(ext), std::end(ext));
        }
        std::vector<size_t> starts;
        for (int k = 0; k < 8; ++k) {
            starts.push_back(es.size());
            // Temporal reference k is split into its top 8 bits and, in the next byte, its low 2
            // bits.
            const uint8_t picture[] = {0, 0, 1, 0, uint8_t(k >> 2), uint8_t((k & 3) << 6 | 0x0F), 0xFF, 0xF8};
            es.insert(es.end(), std::begin(picture), std::end(picture));
            if (mpeg2) {
                const uint8_t coding[] = {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x80, 0x80};
                es.insert(es.end(), std::begin(coding), std::end(coding));
            }
            // Each picture is padded to 3,000 bytes with 0x55 after its headers, so no start code
            // forms in its body.
            es.resize(starts.back() + 3000, 0x55);
        }
        es.insert(es.end(), {0, 0, 1, 0xB7});

        // 3,600 units of 50 bytes/s is 180,000 bytes a second, so at 90 kHz each byte takes half a
        // tick.
        const uint32_t mux_rate = 3600;  // 1,000 ticks per 2,000 bytes
        const int packet = 2000;
        const int pack_header = mpeg2 ? tam::mpeg2_pack_header_bytes : tam::mpeg1_pack_header_bytes;
        const int packet_header = mpeg2 ? tam::mpeg2_packet_header_bytes : tam::mpeg1_packet_header_bytes;
        const int space = packet - pack_header - packet_header;
        bytes s(size_t(packet) * 20, 0);
        size_t at = 0, done = 0;
        for (int n = 0; done < es.size(); ++n) {
            uint8_t* o = s.data() + at;
            // The SCR is the 90 kHz time of the byte 9 bytes into an MPEG-1 pack (12 into MPEG-2),
            // multiplied by 300 for the MPEG-2 27 MHz clock. MPEG-1 pack 1 at byte 2,000 gives
            // 2,009 / 2 = 1,004.
            const int64_t scr = int64_t(at + (mpeg2 ? 12 : 9)) * 1800 / mux_rate * (mpeg2 ? 300 : 1);
            int w = tam::put_pack_header(o, mpeg2, scr, mux_rate);
            if (n == 0) {
                w += tam::put_av_system_header(o + w, mpeg2, mux_rate, {1, 32});
                w += tam::put_padding_packet(o + w, mpeg2, packet - w);
                at += size_t(w);
                continue;
            }
            const int32_t take = int32_t(std::min<size_t>(size_t(space), es.size() - done));
            tam::packet_stamps st;
            // A packet carries PTS and DTS only when a picture start code lies in its payload.
            // Both stamps are 90,000 + k · 3,003, which is one 29.97 frame per picture.
            for (size_t k = 0; k < starts.size(); ++k)
                if (starts[k] >= done && starts[k] < done + size_t(take)) {
                    st = {tam::stamps_pts_dts, 90000 + int64_t(k) * 3003, 90000 + int64_t(k) * 3003};
                    break;
                }
            w += tam::put_packet_header(o + w, mpeg2, 0xE0, take, {1, 32}, st);
            std::memcpy(o + w, es.data() + done, size_t(take));
            w += take;
            done += size_t(take);
            // Only the last packet is short; padding brings it to 2,000 bytes like every other
            // pack.
            if (w < packet)
                w += tam::put_padding_packet(o + w, mpeg2, packet - w);
            at += size_t(w);
        }
        at += size_t(tam::put_end_code(s.data() + at));
        s.resize(at);
        // The checker must find the syntax, the mux rate, 2,000-byte packs, one video unit per
        // picture and the 32 × 1,024 buffer that the system and packet headers declare.
        const pack::report r = pack::check(s.data(), s.size());
        EXPECT_TRUE(r.ok()) << (mpeg2 ? "MPEG-2" : "MPEG-1") << "\n" << r.summary();
        EXPECT_EQ(r.mpeg2, mpeg2);
        EXPECT_EQ(r.mux_rate, mux_rate);
        EXPECT_EQ(r.pack_bytes, packet);
        ASSERT_NE(r.stream(0xE0), nullptr);
        EXPECT_EQ(r.stream(0xE0)->units.size(), starts.size());
        EXPECT_EQ(r.stream(0xE0)->buffer_size, 32 * 1024);
    }
}

}  // namespace
