// The multiplexers over synthetic access units: whole streams through the pack checker and the
// checker's demultiplexer, and the layouts, rates, offsets and failures their rules fix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "engine/mux/mux_service.h"
#include "engine/mux/mux_stream.h"
#include "engine/mux/svcd_budget.h"
#include "engine/mux/system_layout.h"
#include "engine/tam.h"
#include "consumers.h"
#include "mux_fixture.h"
#include "tests/coder/decoders.h"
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

// Settings of the Video CD and Super Video CD streams.
mux_fixture::video_settings vcd_video()
{
    mux_fixture::video_settings v;
    v.mpeg2 = false;
    v.width = 352;
    v.height = 240;
    v.bit_rate = 1150000;
    v.pictures = 60;
    return v;
}

mux_fixture::audio_settings vcd_audio()
{
    mux_fixture::audio_settings a;
    a.sampling_rate = 44100;
    return a;
}

pack::report check_vcd(const std::vector<uint8_t>& s)
{
    pack::options opt;
    opt.kind = pack::layout::vcd;
    return pack::check(s.data(), s.size(), opt);
}

mux_fixture::video_settings svcd_video()
{
    mux_fixture::video_settings v;
    v.width = 480;
    v.height = 480;
    v.bit_rate = 2000000;
    v.svcd_user_data = true;
    v.pictures = 60;
    return v;
}

mux_fixture::audio_settings svcd_audio()
{
    mux_fixture::audio_settings a;
    a.sampling_rate = 44100;
    a.crc = true;
    return a;
}

// A Super Video CD stream as the multiplexer leaves it, before the scan-information patch.
pack::report check_svcd(const std::vector<uint8_t>& s)
{
    pack::options opt;
    opt.kind = pack::layout::svcd;
    opt.svcd_scan_information = false;
    return pack::check(s.data(), s.size(), opt);
}

mux_fixture::run_result run_svcd(const mux_fixture::units& u)
{
    mux_fixture::mux_settings m;
    m.k = kind::svcd;
    return run(u, m);
}

// The packet that holds stream byte `offset` of stream `id`.
const pack::packet_entry* packet_at(const pack::report& rep, int id, int64_t offset)
{
    int64_t es = 0;
    for (const pack::packet_entry& p : rep.packets) {
        if (p.id != id)
            continue;
        if (offset < es + p.payload_bytes)
            return &p;
        es += p.payload_bytes;
    }
    return nullptr;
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
        int32_t vbv_bytes;
        int buffer_kb;  // the video buffer: 46 KB, more above 1,856,000 bit/s or for a larger VBV, 1 KB more
    };
    const stream_case cases[] = {
        {"Video CD rates", 1150000, 1, 40960, 47},
        {"three packets a pack", 1150000, 3, 0, 47},
        {"3 Mbit/s", 3000000, 1, 0, 76},  // 47,104 x 3,000,000 / 1,856,000 = 76,137 bytes
        {"a VBV of 112 x 2,048 bytes", 1150000, 1, 112 * 2048, 225},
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
        m.vbv_bytes = c.vbv_bytes;
        const mux_fixture::run_result r = run(v, a, m);
        const pack::report rep = pack::check(r.stream.data(), r.stream.size());
        SCOPED_TRACE(c.name);
        expect_whole(r, rep);
        // The first step waits for audio; the packet written first still opens a pack.
        EXPECT_EQ(r.step_rcs.front(), tam::mux_waiting);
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

    // A pass whose audio never came writes its video alone and ends with a failure, not with
    // an empty success.
    mux_fixture::audio_settings none;
    none.present = false;
    for (const kind k : {kind::program, kind::system, kind::vcd, kind::svcd}) {
        mux_fixture::mux_settings m;
        m.k = k;
        v = k == kind::vcd || k == kind::system ? vcd_video() : svcd_video();
        v.pictures = 30;
        r = run(v, none, m);
        SCOPED_TRACE(int(k));
        EXPECT_EQ(r.step_rcs.back(), -1);
        EXPECT_EQ(r.error,
                  "The multiplexer received no audio access unit in the pass: the stream holds the video alone");
        pack::options opt;
        opt.kind = k == kind::vcd ? pack::layout::vcd : k == kind::svcd ? pack::layout::svcd : pack::layout::program;
        opt.svcd_scan_information = false;
        const pack::report rep = pack::check(r.stream.data(), r.stream.size(), opt);
        EXPECT_TRUE(rep.ok()) << rep.summary();
        EXPECT_TRUE(pack::demux(r.stream.data(), r.stream.size(), 0xE0) == r.video);
        EXPECT_EQ(rep.stream(0xC0), nullptr);
    }
}

TEST(SystemMux, PacketSizesThatCannotHoldAPacketAreRefused)
{
    static tam_params p;
    tam_params_default(&p);
    tam_errbuf msg;
    for (const int32_t mode : {XE_EXEC_MODE_PS, XE_EXEC_MODE_MPEG1_SYSTEM}) {
        p.xe_exec_mode = mode;
        p.xe_packet_size = 2048;
        p.xe_packets_per_pack = 1;
        EXPECT_EQ(tam::mux_job_check(msg.start(""), p), 0);
        // Above 2,048 bytes the sound's packets no longer reach its 4 KB buffer in time (from
        // 4,136 never: the multiplexer waited for room that never came until the audio queue
        // overflowed).
        for (const int32_t size : {0, 63, 2052, 4096, 8192, 65536}) {
            p.xe_packet_size = size;
            EXPECT_EQ(tam::mux_job_check(msg.start(""), p), -1);
            EXPECT_EQ(std::string(msg.text), "xe_packet_size " + std::to_string(size) +
                                                 " or xe_packets_per_pack 1 out of range: packets of 64 to 2048 "
                                                 "bytes (a larger packet's sound does not reach its 4 KB decoder "
                                                 "buffer in time), at least one packet per pack");
            EXPECT_EQ(tam::mux_init(msg.start(""), nullptr, mode == XE_EXEC_MODE_PS, 0, size, 1, 0), -1);
        }
        p.xe_packet_size = 2048;
        p.xe_packets_per_pack = 0;
        EXPECT_EQ(tam::mux_job_check(msg.start(""), p), -1);
    }
    // Video CD and Super Video CD packs have their own size.
    p.xe_exec_mode = XE_EXEC_MODE_VCD;
    EXPECT_EQ(tam::mux_job_check(msg.start(""), p), 0);
}

// The last picture's bytes all written before the end: the sequence end code follows alone in
// a packet of its own, which carries no picture and so no stamps.
TEST(SystemMux, AnEndCodeAloneTakesNoStamps)
{
    for (const kind k : {kind::program, kind::system}) {
        mux_fixture::video_settings v = k == kind::program ? mux_fixture::video_settings{} : vcd_video();
        v.pictures = 30;
        mux_fixture::mux_settings m;
        m.k = k;
        m.packet_size = 256;
        const int32_t payload = 256 - (k == kind::program ? 36 : 32);
        // Pictures that end exactly on a packet's end, with the sound ahead of them.
        v.size_scale = [](int, int type) { return type == 1 ? 0.5 : 1.0; };
        mux_fixture::units u = mux_fixture::synthetic(v, {});
        int64_t total = 0;
        for (const mux_fixture::video_unit& pic : u.video)
            total += int64_t(pic.bytes.size());
        u.video.back().bytes.resize(u.video.back().bytes.size() + size_t(payload - total % payload), 0x55);
        const mux_fixture::run_result r = run(u, m);
        const pack::report rep = pack::check(r.stream.data(), r.stream.size());
        SCOPED_TRACE(int(k));
        expect_whole(r, rep);
        const pack::packet_entry* last = nullptr;
        for (const pack::packet_entry& p : rep.packets)
            if (p.id == 0xE0)
                last = &p;
        ASSERT_TRUE(last);
        EXPECT_EQ(last->payload_bytes, 4);
        EXPECT_FALSE(last->has_pts);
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

// Video at the very edge of its constant-rate buffer model: the first picture fills the buffer
// as far as the model's start delay allows, every later one takes exactly a picture's time at
// the rate, so that each picture's last byte reaches the model's buffer just as it is removed.
// Told how long the model holds its first picture, each multiplexer delays its stamps by that
// and by what it may fall behind the video rate, and every picture arrives in time. Told
// nothing, it keeps its own delay (90% of its buffer at mux_rate), which for a program stream
// at 6 Mbit/s and a system stream at 2.3 Mbit/s with a VBV of 160 KB is shorter than the
// model's: there the pass ends with a line at the first picture that would arrive late rather
// than write a stream that breaks the model; a stream it finishes passes the checker.
TEST(SystemMux, VideoAtTheEdgeOfItsBufferModelArrivesInTime)
{
    struct edge_case {
        const char* name;
        kind k;
        int32_t video_rate;
        int32_t vbv_bytes;
        bool late_by_own_delay;
    };
    const edge_case cases[] = {
        {"program stream at 6 Mbit/s", kind::program, 6000000, 112 * 2048, true},
        {"system stream at 1.5 Mbit/s", kind::system, 1500000, 20 * 2048, false},
        {"system stream at 2.3 Mbit/s", kind::system, 2300000, 80 * 2048, true},
        {"Super Video CD at 2.46 Mbit/s", kind::svcd, 2460000, 112 * 2048, false},
        {"Video CD", kind::vcd, 1150000, 20 * 2048, false},
    };
    for (const edge_case& c : cases) {
        SCOPED_TRACE(c.name);
        mux_fixture::video_settings v = c.k == kind::program ? mux_fixture::video_settings{}
                                        : c.k == kind::svcd  ? svcd_video()
                                                             : vcd_video();
        const mux_fixture::audio_settings a = c.k == kind::program ? mux_fixture::audio_settings{}
                                              : c.k == kind::svcd  ? svcd_audio()
                                                                   : vcd_audio();
        v.bit_rate = c.video_rate;
        v.pictures = 45;
        // The model's start: 90% of the buffer, at most 58,981.5 ticks, as vbv_delay rounds it.
        const double bytes_per_tick = c.video_rate / 8.0 / 90000.0;
        const double start = std::rint(std::min(0.9 * c.vbv_bytes / bytes_per_tick, 58981.5));
        v.sizes.assign(size_t(v.pictures), int32_t(std::floor(3003.0 * bytes_per_tick)));
        v.sizes[0] = int32_t(std::floor(start * bytes_per_tick));
        const mux_fixture::units u = mux_fixture::synthetic(v, a);
        mux_fixture::mux_settings m;
        m.k = c.k;
        m.vbv_bytes = c.k == kind::system ? c.vbv_bytes : 0;
        pack::options opt;
        opt.kind = c.k == kind::svcd ? pack::layout::svcd : c.k == kind::vcd ? pack::layout::vcd : pack::layout::program;
        opt.svcd_scan_information = false;

        m.first_removal = start;
        const mux_fixture::run_result r = run(u, m);
        const pack::report rep = pack::check(r.stream.data(), r.stream.size(), opt);
        expect_whole(r, rep);

        m.first_removal = 0;
        const mux_fixture::run_result own = run(u, m);
        if (c.late_by_own_delay) {
            EXPECT_EQ(own.step_rcs.back(), tam::mux_device_failed);
            EXPECT_NE(own.error.find("cannot carry the stream: picture 0 reaches the decoder "), std::string::npos)
                << own.error;
        } else {
            const pack::report own_rep = pack::check(own.stream.data(), own.stream.size(), opt);
            expect_whole(own, own_rep);
        }
    }
}

// ---- Real coded pictures and audio frames ------------------------------------------------------

namespace fs = std::filesystem;

const fs::path& scratch()
{
    static const fs::path dir = ct::scratch_dir("mux");
    return dir;
}

// Runs a command in the scratch folder; its standard error goes to `errors`.
int run_in_scratch(const std::string& command, std::string& errors)
{
    return consumers::run_in(scratch(), command, errors);
}

// Pictures coded by the engine (through the test host) and Layer II frames coded by the
// engine's audio coder, from ffmpeg's moving test pattern and a tone.
mux_fixture::units real_units(const std::string& name, const std::string& size, const std::string& rate,
                              double frames_per_second, int frames, const std::string& coding, int32_t bit_rate,
                              int sampling_rate, const std::string& audio_coding, bool svcd_user_data = false)
{
    const std::string bin = TAM_BINARY_DIR;
    const std::string y4m = name + ".y4m", video = name + ".mpv", wav = name + ".wav", mp2 = name + ".mp2";
    std::string errors;
    EXPECT_EQ(run_in_scratch("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=" + rate +
                                 " -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p " + y4m,
                             errors),
              0)
        << errors;
    EXPECT_EQ(run_in_scratch(bin + "/tests/host/tamhost --video " + y4m + " --out " + video + " " + coding +
                                 " >/dev/null",
                             errors),
              0)
        << errors;
    const double seconds = frames / frames_per_second + 0.2;
    EXPECT_EQ(run_in_scratch("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=" +
                                 std::to_string(sampling_rate) + " -ac 2 -t " + std::to_string(seconds) +
                                 " -c:a pcm_s16le " + wav,
                             errors),
              0)
        << errors;
    EXPECT_EQ(run_in_scratch(bin + "/tests/audio/l2enc " + audio_coding + " " + wav + " " + mp2, errors), 0) << errors;
    return mux_fixture::from_files((scratch() / video).string(), (scratch() / mp2).string(), frames_per_second,
                                   bit_rate, svcd_user_data);
}

void expect_ffmpeg_agrees(const std::string& name, const mux_fixture::run_result& r, double start_seconds)
{
    consumers::expect_ffmpeg_agrees(scratch(), name + ".mpg", r.video, r.audio, start_seconds);
}

std::string vcdimager(const std::string& type, const std::string& name)
{
    return consumers::vcdimager(scratch(), type, name + ".mpg");
}

TEST(VideoCdMux, RealStreamsBuildAnImage)
{
    for (const bool pal : {false, true}) {
        const std::string name = pal ? "vcd288" : "vcd240";
        const mux_fixture::units u =
            real_units(name, pal ? "352x288" : "352x240", pal ? "25" : "30000/1001", pal ? 25.0 : 30000.0 / 1001, 90,
                       "--mpeg1 --bitrate 1150", 1150000, 44100, "-m stereo -b 224");
        ASSERT_EQ(u.video.size(), 90u);
        mux_fixture::mux_settings m;
        m.k = kind::vcd;
        const mux_fixture::run_result r = run(u, m);
        pack::options opt;
        opt.kind = pack::layout::vcd;
        const pack::report rep = pack::check(r.stream.data(), r.stream.size(), opt);
        SCOPED_TRACE(name);
        expect_whole(r, rep);
        ct::write_bytes(scratch() / (name + ".mpg"), r.stream);
        // The first picture is shown a picture after the offset of 62,400 ticks.
        expect_ffmpeg_agrees(name, r, (62400 + std::floor(90000 / u.frames_per_second)) / 90000);
        EXPECT_EQ(vcdimager("vcd2", name), "");
    }
}

// ---- Video CD layouts --------------------------------------------------------------------------

TEST(VideoCdMux, EveryPackHasItsLayout)
{
    mux_fixture::mux_settings m;
    m.k = kind::vcd;
    const mux_fixture::run_result r = run(vcd_video(), vcd_audio(), m);
    const pack::report rep = check_vcd(r.stream);
    expect_whole(r, rep);
    EXPECT_EQ(rep.mux_rate, 3528u);
    ASSERT_GT(rep.pack_list.size(), 100u);
    // Pack n has SCR 36,000 + 1,200 n, system header packs and padding packs alike.
    for (size_t n = 0; n < rep.pack_list.size(); ++n)
        EXPECT_EQ(rep.pack_list[n].scr, (36000 + 1200 * int64_t(n)) * 300) << n;
    // The two system header packs.
    const uint8_t* d = r.stream.data();
    const uint8_t video_header[] = {0, 0, 1, 0xBB, 0, 9, 0x80, 0x1B, 0x91, 0x01, 0xE1, 0xFF, 0xE0, 0xE0, 0x2E,
                                    0, 0, 1, 0xBE, 0x08, 0xF3, 0x0F, 0xFF};
    const uint8_t audio_header[] = {0, 0, 1, 0xBB, 0, 9, 0x80, 0x1B, 0x91, 0x05, 0xE0, 0xFF, 0xC0, 0xC0, 0x20,
                                    0, 0, 1, 0xBE, 0x08, 0xF3, 0x0F, 0xFF};
    EXPECT_EQ(0, std::memcmp(d + 12, video_header, sizeof video_header));
    EXPECT_EQ(0, std::memcmp(d + 2324 + 12, audio_header, sizeof audio_header));
    EXPECT_EQ(std::count(d + 27 + 7, d + 2324, 0xFF), 2324 - 27 - 7);
    // Full packets fill their packs; audio packs end with 20 zero bytes and full ones carry a PTS.
    int full_video = 0, full_audio = 0, padding_packs = 0;
    for (const pack::packet_entry& p : rep.packets) {
        const size_t pack_pos = size_t(rep.pack_list[p.pack].pos);
        if (p.id == 0xC0) {
            EXPECT_EQ(std::count(d + pack_pos + 2304, d + pack_pos + 2324, 0), 20);
            if (p.payload_bytes == 2279) {
                ++full_audio;
                EXPECT_TRUE(p.has_pts);
                EXPECT_EQ(p.payload_pos - int64_t(pack_pos), 25);
            }
        } else if (p.id == 0xE0 && p.payload_bytes == 2294) {
            ++full_video;
            EXPECT_EQ(p.payload_pos - int64_t(pack_pos), 30);
        } else if (p.id == 0xBE && p.pos == int64_t(pack_pos) + 12 && p.total_bytes == 2312) {
            ++padding_packs;
        }
    }
    EXPECT_GT(full_video, 100);
    EXPECT_GT(full_audio, 20);
    // The stream starts with 0.73 s of video in the buffer; in that time the audio needs fewer
    // sectors than the 75 a second give, and padding packs fill the rest.
    EXPECT_GT(padding_packs, 0);
}

TEST(VideoCdMux, ShortLastPacksAndTheirEndCodes)
{
    // The video stream's last pack misses d bytes: with 12 or more a padding packet and the end
    // code follow the payload; with fewer, zero bytes.
    const auto total_video = [](const mux_fixture::units& u) {
        int64_t n = 4;  // the sequence end code
        for (const mux_fixture::video_unit& v : u.video)
            n += int64_t(v.bytes.size());
        return n;
    };
    for (const int missing : {5, 11, 12, 300}) {
        mux_fixture::units u = mux_fixture::synthetic(vcd_video(), vcd_audio());
        const int64_t rest = total_video(u) % 2294;
        u.video.back().bytes.resize(u.video.back().bytes.size() + size_t((2294 - missing - rest + 2294) % 2294), 0x55);
        ASSERT_EQ(total_video(u) % 2294, 2294 - missing);
        mux_fixture::mux_settings m;
        m.k = kind::vcd;
        const mux_fixture::run_result r = run(u, m);
        const pack::report rep = check_vcd(r.stream);
        SCOPED_TRACE(missing);
        expect_whole(r, rep);
        const pack::packet_entry* last = nullptr;
        for (const pack::packet_entry& p : rep.packets)
            if (p.id == 0xE0)
                last = &p;
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->payload_bytes, 2294 - missing);
        const int64_t pack_pos = rep.pack_list[last->pack].pos;
        const uint8_t* tail = r.stream.data() + last->payload_pos + last->payload_bytes;
        if (missing >= 12) {
            EXPECT_EQ(tail[3], 0xBE);
            EXPECT_EQ(tail[4] << 8 | tail[5], missing - 10);
            const uint8_t end_code[] = {0, 0, 1, 0xB9};
            EXPECT_EQ(0, std::memcmp(r.stream.data() + pack_pos + 2320, end_code, 4));
        } else {
            EXPECT_EQ(std::count(tail, tail + missing, 0), missing);
        }
    }
}

TEST(VideoCdMux, CheckerRefusesEndCodesOutOfPlace)
{
    mux_fixture::mux_settings m;
    m.k = kind::vcd;
    const mux_fixture::run_result r = run(vcd_video(), vcd_audio(), m);
    ASSERT_TRUE(check_vcd(r.stream).ok());
    // An early video pack made short, with the end code behind its payload: the video goes on.
    std::vector<uint8_t> d = r.stream;
    const pack::report rep = check_vcd(d);
    for (const pack::packet_entry& p : rep.packets)
        if (p.id == 0xE0 && p.payload_bytes == 2294) {
            const size_t at = size_t(p.payload_pos + 2294 - 16);
            const int length = (d[size_t(p.pos) + 4] << 8 | d[size_t(p.pos) + 5]) - 16;
            d[size_t(p.pos) + 4] = uint8_t(length >> 8);
            d[size_t(p.pos) + 5] = uint8_t(length);
            const uint8_t tail[16] = {0, 0, 1, 0xB9};
            std::memcpy(&d[at], tail, 16);
            break;
        }
    const pack::report bad = check_vcd(d);
    EXPECT_GE(bad.count(pack::end_code), 1) << bad.summary();
    // vcdimager refuses a stream that is not whole.
    ct::write_bytes(scratch() / "vcd_cut.mpg", std::vector<uint8_t>(r.stream.begin(), r.stream.end() - 1000));
    EXPECT_NE(vcdimager("vcd2", "vcd_cut"), "");
}

// ---- Super Video CD layouts --------------------------------------------------------------------

TEST(SuperVideoCdMux, RatesTimesAndIPicturePacks)
{
    const mux_fixture::run_result r = run_svcd(mux_fixture::synthetic(svcd_video(), svcd_audio()));
    const pack::report rep = check_svcd(r.stream);
    expect_whole(r, rep);
    // 2,000,000 + 224,000 bit/s: mux_rate 5,760, 0.3125 ticks a byte, SCR shift -1,125 (27 MHz),
    // -3 ticks (90 kHz), time offset 67,279.
    EXPECT_EQ(rep.mux_rate, 5760u);
    EXPECT_EQ(rep.pack_list[0].scr, 0);
    EXPECT_EQ(rep.pack_list[1].scr, int64_t(2336 * 540000 / 5760) - 1125);
    EXPECT_LT(rep.worst_scr_error, 1.0);
    const pack::packet_entry* first = packet_at(rep, 0xE0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->dts, 67279);
    // Every I picture opens a pack at byte 36 with its sequence header, PTS and DTS.
    int i_pictures = 0;
    for (const pack::unit& u : rep.stream(0xE0)->units) {
        if (u.type != 1)
            continue;
        ++i_pictures;
        const pack::packet_entry* p = packet_at(rep, 0xE0, u.es_offset);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->payload_pos, rep.pack_list[p->pack].pos + 36);
        EXPECT_TRUE(p->has_pts && p->has_dts);
    }
    EXPECT_EQ(i_pictures, 4);
    // The end pack: padding and the end code in its last bytes.
    EXPECT_EQ(r.stream.size() % 2324, 0u);
    const uint8_t* end = r.stream.data() + r.stream.size() - 2324;
    EXPECT_EQ(end[14 + 3], 0xBE);
    EXPECT_EQ(end[18] << 8 | end[19], 2300);
    EXPECT_EQ(end[2323], 0xB9);

    // However high the rates, mux_rate stays at 6,972.
    mux_fixture::video_settings fast = svcd_video();
    fast.bit_rate = 9000000;
    fast.pictures = 20;
    const mux_fixture::run_result f = run_svcd(mux_fixture::synthetic(fast, svcd_audio()));
    EXPECT_EQ(check_svcd(f.stream).mux_rate, 6972u);
}

// The multiplex's budget: the streams' payload in packs, and a whole pack for every I picture,
// whose packet before may give up all but a byte. mux_rate takes 2 % above the streams where
// that covers it, the budget where it does not, and at most 6,972; where not even 6,972 carries
// it, the video's rate is lowered to what does.
TEST(SuperVideoCdMux, MuxRateCarriesThePacksAndAPackForEveryIPicture)
{
    struct row {
        const char* what;
        double video, audio, i_per_second;
        uint32_t mux_rate;
        int32_t fitting_units;
    };
    const row rows[] = {
        {"2 % covers GOPs of 15 at 29.97", 2000000, 224000, 30000.0 / 1001 / 15, 5760, 5000},
        {"GOPs of 12 at 1 Mbit/s need more than 2 %", 1000000, 224000, 30000.0 / 1001 / 12, 3225, 2500},
        {"2,460 kbit/s and GOPs of 15 at 25 (6,972 of 7,035)", 2460000, 256000, 25.0 / 15, 6972, 6147},
        {"GOPs of 6 at 25", 2460000, 256000, 25.0 / 6, 6972, 6033},
        {"GOPs of 9 at 29.97", 2460000, 256000, 30000.0 / 1001 / 9, 6972, 6071},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(tam::svcd_mux_rate(r.video, r.audio, r.i_per_second), r.mux_rate);
        const int32_t units = int32_t(r.video / 400);
        const int32_t fit = tam::svcd_video_rate_fit(units, r.audio, r.i_per_second);
        EXPECT_EQ(fit, r.fitting_units);
        // The rate that fits is the highest: 400 bit/s more do not.
        EXPECT_LE(tam::svcd_bytes_needed(fit * 400.0, r.audio, r.i_per_second), 6972 * 50.0);
        if (fit < units) {
            EXPECT_GT(tam::svcd_bytes_needed((fit + 1) * 400.0, r.audio, r.i_per_second), 6972 * 50.0);
        }
    }

    // A stream at 1 Mbit/s with GOPs of 12 gets the budget's rate, and every unit arrives in time.
    mux_fixture::video_settings v = svcd_video();
    v.bit_rate = 1000000;
    v.gop = 12;
    v.pictures = 120;
    mux_fixture::mux_settings m;
    m.k = kind::svcd;
    m.svcd_i_pictures_per_second = 30000.0 / 1001 / 12;
    const mux_fixture::run_result r = mux_fixture::run(mux_fixture::synthetic(v, svcd_audio()), m);
    const pack::report rep = check_svcd(r.stream);
    expect_whole(r, rep);
    EXPECT_EQ(rep.mux_rate, 3225u);
}

// Sizes that make the bytes before the second GOP's I picture (coding index 13) end `missing`
// bytes short of a full video packet of 2,288.
mux_fixture::units svcd_units_before_i_picture(int missing)
{
    mux_fixture::units u = mux_fixture::synthetic(svcd_video(), svcd_audio());
    int64_t before = 0;
    for (int c = 0; c < 13; ++c)
        before += int64_t(u.video[size_t(c)].bytes.size());
    const int64_t add = ((2288 - missing) - before % 2288 + 2288) % 2288;
    u.video[12].bytes.resize(u.video[12].bytes.size() + size_t(add), 0x55);
    return u;
}

TEST(SuperVideoCdMux, PacketBeforeAnIPictureFillsItsPack)
{
    for (const int missing : {1, 8, 9, 40}) {
        const mux_fixture::units u = svcd_units_before_i_picture(missing);
        const mux_fixture::run_result r = run_svcd(u);
        const pack::report rep = check_svcd(r.stream);
        SCOPED_TRACE(missing);
        expect_whole(r, rep);
        int64_t i_start = 0;
        for (int c = 0; c < 13; ++c)
            i_start += int64_t(u.video[size_t(c)].bytes.size());
        const pack::packet_entry* before = packet_at(rep, 0xE0, i_start - 1);
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(before->payload_bytes, 2288 - missing);
        const uint8_t* h = r.stream.data() + before->pos;
        if (missing <= 8) {
            // Header stuffing: 13 + k bytes of header data, the pack full.
            EXPECT_EQ(h[8], 13 + missing);
            EXPECT_EQ(before->total_bytes, 2310);
        } else {
            EXPECT_EQ(h[8], 13);
            EXPECT_EQ(r.stream[size_t(before->payload_pos + before->payload_bytes) + 3], 0xBE);
        }
        const pack::packet_entry* opening = packet_at(rep, 0xE0, i_start);
        ASSERT_NE(opening, nullptr);
        EXPECT_EQ(opening->payload_pos, rep.pack_list[opening->pack].pos + 36);
    }
}

TEST(SuperVideoCdMux, ShortLastPacketsLeaveWellFormedPacks)
{
    // The last audio packet short of a full payload by 1 to 7 bytes takes them as header
    // stuffing; no padding packet below 8 bytes, no pack of another size.
    mux_fixture::units u = mux_fixture::synthetic(svcd_video(), svcd_audio());
    int found = 0;
    for (int missing = 1; missing <= 7; ++missing) {
        // N - 1 frames of 731 bytes at 44.1 kHz and 224 kbit/s, the first p of them padded to
        // 732, and a last frame at another rate, so that the total leaves `missing` bytes of
        // the last packet.
        static constexpr int rates[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
        mux_fixture::units cut = u;
        int64_t total = -1;
        for (size_t n = u.audio.size(); n > u.audio.size() / 2 && total < 0; --n)
            for (int index = 1; index <= 14 && total < 0; ++index)
                for (int64_t p = 0; p < int64_t(n) && total < 0; ++p) {
                    const int64_t last = int64_t(144000) * rates[index] / 44100;
                    if ((731 * int64_t(n - 1) + p + last) % 2288 != 2288 - missing)
                        continue;
                    cut.audio.resize(n);
                    for (size_t k = 0; k < n; ++k) {
                        std::vector<uint8_t>& f = cut.audio[k];
                        const bool padded = int64_t(k) < p;
                        f.resize(k + 1 == n ? size_t(last) : padded ? 732 : 731, 0);
                        f[2] = uint8_t((k + 1 == n ? index : 11) << 4 | (f[2] & 0x0C) | (padded ? 2 : 0));
                    }
                    total = 731 * int64_t(n - 1) + p + last;
                }
        if (total < 0)
            continue;
        ++found;
        const mux_fixture::run_result r = run_svcd(cut);
        const pack::report rep = check_svcd(r.stream);
        SCOPED_TRACE(missing);
        expect_whole(r, rep);
        const pack::packet_entry* last = packet_at(rep, 0xC0, total - 1);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->payload_bytes, 2288 - missing);
        EXPECT_EQ(r.stream[size_t(last->pos) + 8], 13 + missing);
    }
    EXPECT_EQ(found, 7);

    // An I picture at the end of the stream that leaves 1 to 7 bytes keeps its place at byte
    // 36: its packet gives up bytes to a padding packet of 8 instead of taking stuffing.
    mux_fixture::video_settings v = svcd_video();
    v.pictures = 31;
    v.b_pictures = 0;
    u = mux_fixture::synthetic(v, svcd_audio());
    ASSERT_EQ(u.video.back().type, 1);
    u.video.back().bytes.resize(2281, 0x55);  // 2,285 bytes with the sequence end code
    const mux_fixture::run_result r = run_svcd(u);
    const pack::report rep = check_svcd(r.stream);
    expect_whole(r, rep);
    int64_t i_start = 0;
    for (size_t c = 0; c + 1 < u.video.size(); ++c)
        i_start += int64_t(u.video[c].bytes.size());
    const pack::packet_entry* opening = packet_at(rep, 0xE0, i_start);
    ASSERT_NE(opening, nullptr);
    EXPECT_EQ(opening->payload_pos, rep.pack_list[opening->pack].pos + 36);
    EXPECT_EQ(opening->payload_bytes, 2280);
    const pack::packet_entry* rest = packet_at(rep, 0xE0, i_start + 2280);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->payload_bytes, 5);
}

// 31 near-empty pictures, an I picture every 15: the bytes before the middle I picture (coding
// index 13) come `missing` bytes short of one packet's payload, so that the packet that opens
// the first I picture reaches the next one.
mux_fixture::units svcd_short_gops(int missing)
{
    mux_fixture::video_settings v = svcd_video();
    v.pictures = 31;
    v.sizes.assign(31, 100);
    v.sizes[0] = 2288 - missing - 12 * 100;
    return mux_fixture::synthetic(v, svcd_audio());
}

// The stream patched by the scan-information patch, as a host leaves it.
std::vector<uint8_t> svcd_patched(const std::vector<uint8_t>& stream, const std::string& name)
{
    const fs::path file = scratch() / name;
    ct::write_bytes(file, stream);
    tam_errbuf msg;
    EXPECT_EQ(tam_SVCD_phase2(msg.start(""), file.string().c_str()), 0) << msg.text;
    return ct::read_bytes(file);
}

pack::report check_patched_svcd(const std::vector<uint8_t>& s)
{
    pack::options opt;
    opt.kind = pack::layout::svcd;
    return pack::check(s.data(), s.size(), opt);
}

TEST(SuperVideoCdMux, EveryIPictureOfShortGopsOpensAPack)
{
    // Around the boundary: the I picture just fills the packet (0), leaves room for header
    // stuffing (1 to 8) or for a padding packet (9 and more). The packet that opens an I
    // picture takes no stuffing; when it must end 1 to 7 bytes early it gives up bytes to a
    // padding packet of 8, and the bytes it gave up travel alone in the next pack.
    for (const int missing : {0, 1, 3, 7, 8, 9, 40}) {
        SCOPED_TRACE(missing);
        const mux_fixture::units u = svcd_short_gops(missing);
        ASSERT_EQ(u.video[13].type, 1);
        const mux_fixture::run_result r = run_svcd(u);
        expect_whole(r, check_svcd(r.stream));
        const std::vector<uint8_t> s = svcd_patched(r.stream, "short_gops.mpg");
        const pack::report rep = check_patched_svcd(s);
        EXPECT_TRUE(rep.ok()) << rep.summary();
        int64_t middle = 0;
        for (int c = 0; c < 13; ++c)
            middle += int64_t(u.video[size_t(c)].bytes.size());
        ASSERT_EQ(middle, 2288 - missing);
        const pack::packet_entry* opening = packet_at(rep, 0xE0, middle);
        ASSERT_NE(opening, nullptr);
        EXPECT_EQ(opening->payload_pos, rep.pack_list[opening->pack].pos + 36);
        const pack::packet_entry* first = packet_at(rep, 0xE0, 0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->payload_bytes, missing >= 1 && missing <= 7 ? 2280 : 2288 - missing);
        EXPECT_EQ(s[size_t(first->pos) + 8], 13);  // no header stuffing before the first I picture's bytes
    }
}

TEST(SuperVideoCdMux, CheckerRefusesAMisplacedIPictureAndWrongScanInformation)
{
    // The first I picture's packet is followed by 40 bytes of padding.
    const mux_fixture::run_result r = run_svcd(svcd_short_gops(40));
    const std::vector<uint8_t> good = svcd_patched(r.stream, "misplaced.mpg");
    const pack::report rep = check_patched_svcd(good);
    ASSERT_TRUE(rep.ok()) << rep.summary();
    const pack::packet_entry* first = packet_at(rep, 0xE0, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->payload_bytes, 2248);

    // Three bytes of header stuffing put the I picture at byte 39; the padding packet behind it
    // gives up the room.
    std::vector<uint8_t> moved = good;
    const size_t pack = size_t(rep.pack_list[first->pack].pos), packet = size_t(first->pos);
    ASSERT_EQ(size_t(first->payload_pos), pack + 36);
    std::vector<uint8_t> sector(good.begin() + long(pack), good.begin() + long(pack + 2324));
    const size_t at = packet - pack;
    sector.insert(sector.begin() + long(at + 22), 3, 0xFF);
    sector[at + 5] = uint8_t(sector[at + 5] + 3);  // PES_packet_length (below 256 in its low byte)
    sector[at + 8] = uint8_t(sector[at + 8] + 3);
    const size_t padding = at + 22 + 3 + 2248;
    ASSERT_EQ(sector[padding + 3], 0xBE);
    sector[padding + 5] = uint8_t(sector[padding + 5] - 3);
    sector.resize(2324);
    std::copy(sector.begin(), sector.end(), moved.begin() + long(pack));
    const pack::report misplaced = check_patched_svcd(moved);
    EXPECT_EQ(misplaced.count(pack::vcd_layout), 1) << misplaced.summary();
    EXPECT_NE(misplaced.summary().find("does not begin at byte 36"), std::string::npos) << misplaced.summary();

    // A scan address that points elsewhere, and scan information the patch never filled in.
    std::vector<uint8_t> wrong = good;
    const size_t field = size_t(first->payload_pos) + 4;
    size_t user = 0;
    for (size_t i = size_t(first->payload_pos); i + 4 < size_t(first->payload_pos) + 200; ++i)
        if (wrong[i] == 0 && wrong[i + 1] == 0 && wrong[i + 2] == 1 && wrong[i + 3] == 0xB2) {
            user = i;
            break;
        }
    ASSERT_GT(user, field);
    wrong[user + 6 + 5] ^= 1;  // the next I picture's sector
    const pack::report bad = check_patched_svcd(wrong);
    EXPECT_EQ(bad.count(pack::vcd_layout), 1) << bad.summary();
    EXPECT_NE(bad.summary().find("scan information"), std::string::npos) << bad.summary();
    EXPECT_GE(check_patched_svcd(r.stream).count(pack::vcd_layout), 3);
}

TEST(SuperVideoCdMux, RealStreamsBuildAnImage)
{
    for (const bool pal : {false, true}) {
        const std::string name = pal ? "svcd576" : "svcd480";
        const mux_fixture::units u =
            real_units(name, pal ? "480x576" : "480x480", pal ? "25" : "30000/1001", pal ? 25.0 : 30000.0 / 1001, 90,
                       "--bitrate 2000", 2000000, 44100, "-m stereo -b 224 -p", true);
        ASSERT_EQ(u.video.size(), 90u);
        const mux_fixture::run_result r = run_svcd(u);
        const pack::report rep = check_svcd(r.stream);
        SCOPED_TRACE(name);
        expect_whole(r, rep);
        const fs::path file = scratch() / (name + ".mpg");
        ct::write_bytes(file, r.stream);
        const double ticks = 1800.0 / rep.mux_rate;
        const double offset = std::trunc(0.9 * std::trunc(235520 * ticks * 2324 / 2288)) + std::trunc(-12 * ticks);
        expect_ffmpeg_agrees(name, r, (offset + std::floor(90000 / u.frames_per_second)) / 90000);
        tam_errbuf msg;
        EXPECT_EQ(tam_SVCD_phase2(msg.start(""), file.string().c_str()), 0) << msg.text;
        EXPECT_EQ(vcdimager("svcd", name), "");
    }
}

TEST(SystemMux, RealStreamsPlayAndDemultiplex)
{
    struct stream_case {
        const char* name;
        kind k;
        const char* size;
        bool pal;
        const char* coding;
        int32_t bit_rate;
        int sampling_rate;
    };
    const stream_case cases[] = {
        {"ps480", kind::program, "720x480", false, "--bitrate 6000", 6000000, 48000},
        {"ps576", kind::program, "720x576", true, "--bitrate 6000", 6000000, 48000},
        {"system240", kind::system, "352x240", false, "--mpeg1 --bitrate 1150", 1150000, 44100},
    };
    for (const stream_case& c : cases) {
        const double frames_per_second = c.pal ? 25.0 : 30000.0 / 1001;
        const mux_fixture::units u = real_units(c.name, c.size, c.pal ? "25" : "30000/1001", frames_per_second, 90,
                                                c.coding, c.bit_rate, c.sampling_rate, "-m stereo -b 224");
        mux_fixture::mux_settings m;
        m.k = c.k;
        const mux_fixture::run_result r = run(u, m);
        const pack::report rep = pack::check(r.stream.data(), r.stream.size());
        SCOPED_TRACE(c.name);
        expect_whole(r, rep);
        const std::string file = std::string(c.name) + ".mpg";
        ct::write_bytes(scratch() / file, r.stream);
        const bool mpeg2 = c.k == kind::program;
        const double per_packet = 2048 - (mpeg2 ? 36 : 32);
        const double buffer = rep.stream(0xE0)->buffer_size;
        const double offset = std::trunc(0.9 * std::trunc(buffer / per_packet * 1800.0 / rep.mux_rate * 2048));
        expect_ffmpeg_agrees(c.name, r, (offset + std::floor(90000 / frames_per_second)) / 90000);
        // A DVD title from the program stream's packs, with navigation packs put in.
        if (mpeg2) {
            EXPECT_EQ(consumers::dvdauthor(scratch(), file, c.pal), "");
        }
    }
}

// Packets of every size the engine takes, 64 to 2,048 bytes (the dialogs offer 128 on): program
// streams of a second of small pictures coded by the engine, which ffmpeg plays, and system
// streams of made-up units. The stamps of a picture whose sequence header and quantiser
// matrices fill more than a packet go to the packet in which its picture start code begins,
// not to the one before; the sound's buffer keeps up.
TEST(SystemMux, PacketSizesFrom64To2048)
{
    const mux_fixture::units coded = real_units("pk", "176x128", "30000/1001", 30000.0 / 1001, 30, "--bitrate 1500",
                                                1500000, 48000, "-m stereo -b 384");
    ASSERT_EQ(coded.video.size(), 30u);
    // The first picture's headers outgrow the smaller packets' payloads.
    EXPECT_GT(coded.video[0].start_offset, 128 - 36);
    mux_fixture::video_settings made_up = vcd_video();
    made_up.pictures = 30;
    mux_fixture::audio_settings audio;
    audio.sampling_rate = 44100;
    struct size_case {
        kind k;
        int packet_size;
    };
    const size_case cases[] = {
        {kind::program, 64}, {kind::program, 128}, {kind::program, 132}, {kind::program, 516},
        {kind::program, 2048}, {kind::system, 64}, {kind::system, 128}, {kind::system, 2048},
    };
    std::string inputs, maps;
    int files = 0;
    for (const size_case& c : cases) {
        const bool program = c.k == kind::program;
        SCOPED_TRACE((program ? "program stream, " : "system stream, ") + std::to_string(c.packet_size));
        mux_fixture::mux_settings m;
        m.k = c.k;
        m.packet_size = c.packet_size;
        const mux_fixture::run_result r = program ? run(coded, m) : run(made_up, audio, m);
        const pack::report rep = pack::check(r.stream.data(), r.stream.size());
        expect_whole(r, rep);
        EXPECT_EQ(rep.pack_bytes, c.packet_size);
        if (program) {
            const std::string file = "ps" + std::to_string(c.packet_size) + ".mpg";
            ct::write_bytes(scratch() / file, r.stream);
            inputs += " -i " + file;
            maps += " -map " + std::to_string(files++);
        }
    }
    // ffmpeg plays the program streams in one run.
    std::string errors;
    EXPECT_EQ(run_in_scratch("ffmpeg -nostdin -v error -xerror" + inputs + maps + " -f null -", errors), 0) << errors;
    EXPECT_EQ(errors, "");
}

}  // namespace
