// The pack checker on streams whose every byte time is known: hand-built MPEG-1 system streams
// whose buffer limits are worked out below, ffmpeg's own program, system, Video CD and Super
// Video CD streams, and damaged copies of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "../support/file_bytes.h"
#include "pack_checker.h"

namespace {

// ---- Hand-built streams ------------------------------------------------------------------------

void put_stamp(std::vector<uint8_t>& o, int prefix, int64_t t)
{
    o.push_back(uint8_t(prefix << 4 | ((t >> 30) & 7) << 1 | 1));
    o.push_back(uint8_t(t >> 22));
    o.push_back(uint8_t(((t >> 15) & 0x7F) << 1 | 1));
    o.push_back(uint8_t(t >> 7));
    o.push_back(uint8_t((t & 0x7F) << 1 | 1));
}

void put_start(std::vector<uint8_t>& o, uint8_t code)
{
    o.insert(o.end(), {0, 0, 1, code});
}

// An MPEG-1 video stream of I pictures of the given sizes (headers included), 352 x 240 at 29.97,
// ended by the sequence end code.
std::vector<uint8_t> video_es(const std::vector<int>& sizes, std::vector<int64_t>* picture_starts)
{
    std::vector<uint8_t> o;
    for (size_t k = 0; k < sizes.size(); ++k) {
        const size_t begin = o.size();
        if (k == 0) {
            // 352 x 240, aspect 1, rate code 4, 1,150,000 / 400 bit/s, marker, buffer 20 x 2 KB,
            // not constrained, no matrices: 64 bits.
            const uint64_t fields = uint64_t(352) << 52 | uint64_t(240) << 40 | uint64_t(1) << 36 |
                                    uint64_t(4) << 32 | uint64_t(1150000 / 400) << 14 | uint64_t(1) << 13 |
                                    uint64_t(20) << 3;
            put_start(o, 0xB3);
            for (int b = 56; b >= 0; b -= 8)
                o.push_back(uint8_t(fields >> b));
        }
        picture_starts->push_back(int64_t(o.size()));
        put_start(o, 0x00);
        // temporal_reference k, I picture, vbv_delay 0xFFFF.
        o.insert(o.end(), {uint8_t(k >> 2), uint8_t((k & 3) << 6 | 1 << 3 | 0x07), 0xFF, 0xF8});
        while (o.size() < begin + size_t(sizes[k]))
            o.push_back(0x55);
    }
    put_start(o, 0xB7);
    return o;
}

// Packs of 2,048 bytes at mux_rate 2,560 (1,440 ticks each): pack header, one video packet with
// 12 bytes of header data (buffer field and PTS and DTS, or stuffing, buffer field and 0x0F),
// and behind the last payload a padding packet and the end code.
struct built {
    std::vector<uint8_t> bytes;
    std::vector<int64_t> es_pos;  // file position of every stream byte
};

constexpr uint32_t built_rate = 2560;
constexpr double built_ticks_per_byte = 1800.0 / built_rate;
constexpr int built_pack = 2048;
constexpr int built_payload = built_pack - 12 - 18;

built build(const std::vector<uint8_t>& es, const std::vector<int64_t>& picture_starts,
            const std::vector<int64_t>& decode, int buffer_kb, bool system_header = true)
{
    built b;
    size_t done = 0;
    size_t next_picture = 0;
    for (int n = 0; done < es.size(); ++n) {
        std::vector<uint8_t>& o = b.bytes;
        const size_t pack_start = o.size();
        put_start(o, 0xBA);
        put_stamp(o, 2, int64_t(n) * built_pack * 1800 / built_rate);
        o.insert(o.end(), {uint8_t(0x80 | built_rate >> 15), uint8_t(built_rate >> 7), uint8_t(built_rate << 1 | 1)});
        size_t room = built_payload;
        if (n == 0 && system_header) {
            put_start(o, 0xBB);
            o.insert(o.end(), {0, 9, uint8_t(0x80 | built_rate >> 15), uint8_t(built_rate >> 7),
                               uint8_t(built_rate << 1 | 1), 0x00, 0xE1, 0xFF, 0xE0,
                               uint8_t(0xE0 | buffer_kb >> 8), uint8_t(buffer_kb)});
            room -= 15;
        }
        const size_t n_bytes = std::min(room, es.size() - done);
        put_start(o, 0xE0);
        o.push_back(uint8_t((n_bytes + 12) >> 8));
        o.push_back(uint8_t(n_bytes + 12));
        // The first picture whose start code begins here takes the stamps.
        while (next_picture < picture_starts.size() && size_t(picture_starts[next_picture]) < done)
            ++next_picture;
        const bool stamped = next_picture < picture_starts.size() && size_t(picture_starts[next_picture]) < done + n_bytes;
        if (!stamped)
            o.insert(o.end(), 9, 0xFF);
        o.push_back(uint8_t(0x60 | buffer_kb >> 8));
        o.push_back(uint8_t(buffer_kb));
        if (stamped) {
            put_stamp(o, 3, decode[next_picture]);
            put_stamp(o, 1, decode[next_picture]);
        } else {
            o.push_back(0x0F);
        }
        for (size_t k = 0; k < n_bytes; ++k)
            b.es_pos.push_back(int64_t(o.size() + k));
        o.insert(o.end(), es.begin() + long(done), es.begin() + long(done + n_bytes));
        done += n_bytes;
        const size_t left = pack_start + built_pack - o.size();
        EXPECT_TRUE(left == 0 || left >= 8) << "a pack the fixture cannot fill";
        if (left > 0) {
            put_start(o, 0xBE);
            o.push_back(uint8_t((left - 6) >> 8));
            o.push_back(uint8_t(left - 6));
            o.push_back(0x0F);
            o.insert(o.end(), left - 7, 0xFF);
        }
    }
    put_start(b.bytes, 0xB9);
    return b;
}

// When the stream byte at `es_offset` has entered the buffer: the pack's SCR marks byte 8.
double arrival(const built& b, int64_t es_offset)
{
    const int64_t pos = b.es_pos[size_t(es_offset)];
    const int64_t pack = pos / built_pack;
    return double(pack * built_pack * 1800 / built_rate) + double(pos - pack * built_pack - 8) * built_ticks_per_byte;
}

struct fixture {
    std::vector<int> sizes;
    std::vector<uint8_t> es;
    std::vector<int64_t> starts;
    explicit fixture(std::vector<int> s) : sizes(std::move(s)) { es = video_es(sizes, &starts); }
};

pack::report check_built(const built& b)
{
    return pack::check(b.bytes.data(), b.bytes.size());
}

TEST(PackChecker, HandBuiltBufferLimitsToTheByteAndTick)
{
    // Five pictures, the first with its sequence header; each decoded exactly when its last byte
    // has arrived (rounded up to the next tick), 3,003 ticks apart at least.
    fixture f({9000, 7000, 12000, 3000, 5000});
    const size_t units = f.sizes.size();
    auto last_byte = [&](size_t k) { return (k + 1 < units ? f.starts[k + 1] : int64_t(f.es.size())) - 1; };
    std::vector<int64_t> decode;
    {
        const built probe = build(f.es, f.starts, std::vector<int64_t>(units, 0), 100);
        for (size_t k = 0; k < units; ++k)
            decode.push_back(int64_t(std::ceil(arrival(probe, last_byte(k)))));
    }
    const built good = build(f.es, f.starts, decode, 100);
    pack::report r = check_built(good);
    EXPECT_TRUE(r.ok()) << r.summary();
    EXPECT_FALSE(r.mpeg2);
    EXPECT_EQ(r.pack_bytes, built_pack);
    EXPECT_EQ(r.mux_rate, built_rate);
    EXPECT_LT(r.worst_scr_error, 1e-9);
    EXPECT_EQ(r.end_codes, 1);
    const pack::stream_report* v = r.stream(0xE0);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->units.size(), units);
    EXPECT_EQ(v->buffer_size, 100 * 1024);
    for (size_t k = 0; k < units; ++k) {
        EXPECT_EQ(v->units[k].decode_time, double(decode[k]));
        EXPECT_DOUBLE_EQ(v->units[k].last_arrival, arrival(good, last_byte(k)));
    }
    EXPECT_GE(v->min_margin, 0.0);
    EXPECT_LT(v->min_margin, 1.0);

    // One picture decoded a tick before its last byte arrives.
    std::vector<int64_t> early = decode;
    early[2] -= 1;
    r = check_built(build(f.es, f.starts, early, 100));
    EXPECT_EQ(r.count(pack::std_underflow), 1) << r.summary();
    EXPECT_EQ(r.count(pack::std_overflow), 0);

    // Picture 0 stays until every byte has arrived: the buffer then holds the whole stream, and
    // picture 1 leaves in the middle of the last packet, where the buffer is fullest.
    std::vector<int64_t> late = decode;
    const double all_in = arrival(good, int64_t(f.es.size()) - 1);
    for (size_t k = 0; k < units; ++k)
        late[k] = int64_t(all_in) + 1 + int64_t(k) * 3003;
    r = check_built(build(f.es, f.starts, late, 100));
    EXPECT_TRUE(r.ok()) << r.summary();
    EXPECT_EQ(r.stream(0xE0)->max_fullness, double(f.es.size()));
    const int kb_needed = int((f.es.size() + 1023) / 1024);
    EXPECT_TRUE(check_built(build(f.es, f.starts, late, kb_needed)).ok());
    r = check_built(build(f.es, f.starts, late, kb_needed - 1));
    EXPECT_EQ(r.count(pack::std_overflow), 1) << r.summary();
    EXPECT_EQ(r.count(pack::std_underflow), 0);

    // A removal while a packet arrives: the buffer just before it holds the bytes that have
    // arrived by then, counted byte by byte.
    std::vector<int64_t> mid = decode;
    const int64_t pos = f.starts[4] + 300;  // inside picture 4, in a packet of its own
    mid[0] = int64_t(std::floor(arrival(good, pos)));
    for (size_t k = 1; k < units; ++k)
        mid[k] = std::max(mid[k - 1] + 3003, decode[k]);
    const built middle = build(f.es, f.starts, mid, 100);
    r = check_built(middle);
    ASSERT_TRUE(r.ok()) << r.summary();
    int64_t arrived = 0;
    while (arrived < int64_t(f.es.size()) && arrival(middle, arrived) <= double(mid[0]))
        ++arrived;
    EXPECT_EQ(r.stream(0xE0)->max_fullness, double(arrived));
}

TEST(PackChecker, HandBuiltStructureFaults)
{
    fixture f({9000, 7000, 12000});
    std::vector<int64_t> decode = {90000, 93003, 96006};
    const built good = build(f.es, f.starts, decode, 100);
    ASSERT_TRUE(check_built(good).ok());

    struct fault {
        const char* name;
        void (*damage)(std::vector<uint8_t>&);
        pack::problem_kind kind;
    };
    const fault faults[] = {
        // A pack start code turned into another start code.
        {"pack start code", [](std::vector<uint8_t>& d) { d[2 * built_pack + 3] = 0xB6; }, pack::pack_position},
        // The SCR of pack 3 one tick late: still in order, off the line.
        {"SCR off the line",
         [](std::vector<uint8_t>& d) {
             std::vector<uint8_t> s;
             put_stamp(s, 2, 3 * 1440 + 2);
             std::copy(s.begin(), s.end(), d.begin() + 3 * built_pack + 4);
         },
         pack::scr_line},
        // The SCR of pack 3 equal to that of pack 2.
        {"SCR not increasing",
         [](std::vector<uint8_t>& d) {
             std::vector<uint8_t> s;
             put_stamp(s, 2, 2 * 1440);
             std::copy(s.begin(), s.end(), d.begin() + 3 * built_pack + 4);
         },
         pack::scr_order},
        // Pack 4 of another mux_rate.
        {"mux_rate", [](std::vector<uint8_t>& d) { d[4 * built_pack + 10] ^= 0x02; }, pack::mux_rate},
        // A video packet one byte longer than it is.
        {"packet length", [](std::vector<uint8_t>& d) { d[built_pack + 12 + 5] += 1; }, pack::pes_length},
        // The end code doubled.
        {"two end codes", [](std::vector<uint8_t>& d) { d.insert(d.end(), {0, 0, 1, 0xB9}); }, pack::end_code},
        // No end code.
        {"no end code", [](std::vector<uint8_t>& d) { d.resize(d.size() - 4); }, pack::end_code},
        // A marker bit of a time stamp cleared.
        {"stamp marker", [](std::vector<uint8_t>& d) { d[12 + 15 + 6 + 2 + 4] &= 0xFE; }, pack::pes_header},
    };
    for (const fault& x : faults) {
        std::vector<uint8_t> d = good.bytes;
        x.damage(d);
        const pack::report r = pack::check(d.data(), d.size());
        EXPECT_GE(r.count(x.kind), 1) << x.name << "\n" << r.summary();
    }

    // A padding packet of 7 bytes: the last pack's padding split into two.
    std::vector<uint8_t> d = good.bytes;
    const size_t last = d.size() - 4 - built_pack;
    size_t pad = last + 12;
    pad += 6 + size_t(d[pad + 4] << 8 | d[pad + 5]);
    ASSERT_EQ(d[pad + 3], 0xBE);
    const size_t total = 6 + size_t(d[pad + 4] << 8 | d[pad + 5]);
    ASSERT_GT(total, 20u);
    const size_t first = total - 7;
    d[pad + 4] = uint8_t((first - 6) >> 8);
    d[pad + 5] = uint8_t(first - 6);
    const uint8_t seven[] = {0, 0, 1, 0xBE, 0, 1, 0x0F};
    std::copy(std::begin(seven), std::end(seven), d.begin() + long(pad + first));
    pack::report r = pack::check(d.data(), d.size());
    EXPECT_EQ(r.count(pack::padding), 1) << r.summary();
    EXPECT_EQ(r.padding_packets, 2);

    // Zero bytes closing a pack are counted and allowed; after the end code they are not.
    d = good.bytes;
    const size_t pad0 = last + 12 + 6 + size_t(d[last + 12 + 4] << 8 | d[last + 12 + 5]);
    std::fill(d.begin() + long(pad0), d.end() - 4, 0);
    r = pack::check(d.data(), d.size());
    EXPECT_TRUE(r.ok()) << r.summary();
    EXPECT_EQ(r.zero_fill_bytes, int64_t(d.size() - 4 - pad0));
    d = good.bytes;
    d.insert(d.end(), 4, 0);
    EXPECT_GE(pack::check(d.data(), d.size()).count(pack::end_code), 1);

    // A DTS that is not after its pack's SCR.
    std::vector<int64_t> soon = decode;
    soon[0] = 0;
    r = check_built(build(f.es, f.starts, soon, 100));
    EXPECT_GE(r.count(pack::stamp_before_scr), 1) << r.summary();

    // Without a system header the buffer fields name the size; without them too it is unknown.
    built bare = build(f.es, f.starts, decode, 100, false);
    EXPECT_TRUE(check_built(bare).ok());
    for (size_t p = 0; p + built_pack <= bare.bytes.size(); p += built_pack) {
        // The buffer field becomes two stuffing bytes: it is the first field of a stamped
        // packet's header data and follows 9 stuffing bytes in the others.
        const size_t data = p + 12 + 6;
        const size_t field = (bare.bytes[data] >> 6) == 1 ? data : data + 9;
        bare.bytes[field] = bare.bytes[field + 1] = 0xFF;
    }
    r = check_built(bare);
    EXPECT_EQ(r.count(pack::std_buffer), 1) << r.summary();
}

// ---- ffmpeg's streams --------------------------------------------------------------------------

// ctest runs every case in a process of its own, several at once, and each writes ffmpeg's
// streams anew: the process id keeps one case from reading a file another is rewriting.
std::string tmp_path(const std::string& name)
{
    const char* dir = std::getenv("TEST_TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/pack_" + std::to_string(getpid()) + "_" + name;
}

// Two seconds of a moving pattern and a tone, multiplexed by ffmpeg.
std::vector<uint8_t> ffmpeg_stream(const std::string& name, const std::string& args)
{
    const std::string path = tmp_path(name);
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + args + " -t 2 " + path;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return test_files::read_file(path);
}

const std::string tone44 = " -f lavfi -i sine=frequency=440:sample_rate=44100";
const std::string tone48 = " -f lavfi -i sine=frequency=440:sample_rate=48000";

// A DVD-like program stream: MPEG-2 video at 6 Mbit/s and Layer II audio in 2,048-byte packs.
// ffmpeg writes no end code and lets its SCRs lose a third of a tick per pack; it writes the
// P-STD buffer size rounded down to whole kilobytes while filling the buffer up to its exact
// size, so the test gives it a size that is whole kilobytes.
std::vector<uint8_t> ffmpeg_vob()
{
    static const std::vector<uint8_t> bytes =
        ffmpeg_stream("dvd.vob", "720x480:rate=30000/1001" + tone48 +
                                     " -c:v mpeg2video -b:v 6M -maxrate 6M -minrate 6M -bufsize 1802240 -g 15 -bf 2"
                                     " -c:a mp2 -b:a 224k -f vob");
    return bytes;
}

pack::options ffmpeg_options(pack::layout kind = pack::layout::program)
{
    pack::options o;
    o.kind = kind;
    o.linear_scr = false;
    o.require_end_code = false;
    // ffmpeg stamps the packet where a picture's sequence header begins when its picture start
    // code falls into the next packet.
    o.picture_start_stamps = false;
    return o;
}

TEST(PackChecker, FfmpegStreamsPass)
{
    struct stream_case {
        const char* name;
        std::string args;
        pack::options opt;
        bool mpeg2;
        int64_t pack_bytes;
    };
    pack::options mpeg1 = ffmpeg_options();
    mpeg1.pack_bytes = -1;  // ffmpeg's MPEG-1 packs hold a varying number of packets
    pack::options vcd = ffmpeg_options(pack::layout::vcd);
    vcd.timing_pack_bytes = 2324;  // ffmpeg spaces its Video CD SCRs by 2,324 bytes, not by sectors
    pack::options svcd = ffmpeg_options(pack::layout::svcd);
    svcd.svcd_i_picture_packs = false;  // ffmpeg does not align I pictures with packs
    svcd.svcd_scan_information = false;  // nor fill in scan information
    const stream_case cases[] = {
        {"mpeg1.mpg",
         "352x240:rate=30000/1001" + tone44 + " -c:v mpeg1video -b:v 1150k -c:a mp2 -b:a 224k -f mpeg", mpeg1,
         false, 0},
        {"vcd.mpg", "352x240:rate=30000/1001" + tone44 + " -target ntsc-vcd", vcd, false, 2324},
        {"svcd.mpg", "480x576:rate=25" + tone44 + " -target pal-svcd -b:v 1800k -maxrate 1800k -muxrate 2788800",
         svcd, true, 2324},
    };
    for (const stream_case& c : cases) {
        const std::vector<uint8_t> d = ffmpeg_stream(c.name, c.args);
        const pack::report r = pack::check(d.data(), d.size(), c.opt);
        EXPECT_TRUE(r.ok()) << c.name << "\n" << r.summary();
        EXPECT_EQ(r.mpeg2, c.mpeg2) << c.name;
        EXPECT_EQ(r.pack_bytes, c.pack_bytes) << c.name;
        ASSERT_EQ(r.streams.size(), 2u) << c.name;
        for (const pack::stream_report& s : r.streams) {
            EXPECT_GT(s.units.size(), 40u) << c.name;
            EXPECT_GT(s.min_margin, 0) << c.name;
            EXPECT_LE(s.max_fullness, s.buffer_size) << c.name;
        }
    }
    const std::vector<uint8_t> vob = ffmpeg_vob();
    const pack::report r = pack::check(vob.data(), vob.size(), ffmpeg_options());
    EXPECT_TRUE(r.ok()) << r.summary();
    EXPECT_TRUE(r.mpeg2);
    EXPECT_EQ(r.pack_bytes, 2048);
    EXPECT_EQ(r.stream(0xE0)->buffer_size, 226 * 1024);
    EXPECT_EQ(r.stream(0xC0)->buffer_size, 4096);
    // Its SCRs drift from the line of bytes and mux_rate.
    EXPECT_GT(r.worst_scr_error, 10);
    pack::options linear = ffmpeg_options();
    linear.linear_scr = true;
    EXPECT_GT(pack::check(vob.data(), vob.size(), linear).count(pack::scr_line), 0);
    // The checker's demultiplexer gives ffmpeg's own.
    const std::vector<uint8_t> video = pack::demux(vob.data(), vob.size(), 0xE0);
    EXPECT_EQ(int64_t(video.size()), r.stream(0xE0)->bytes);
    const std::string m2v = tmp_path("dvd_video.m2v");
    const std::string cmd = "ffmpeg -v error -y -i " + tmp_path("dvd.vob") + " -map 0:v -c copy -f mpeg2video " + m2v;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(video == test_files::read_file(m2v));
}

// ---- Damaged copies of ffmpeg's program stream -------------------------------------------------

// The MPEG-2 pack header's SCR (27 MHz) at pack position p.
void set_scr2(std::vector<uint8_t>& d, size_t p, int64_t scr)
{
    const int64_t base = scr / 300, ext = scr % 300;
    d[p + 4] = uint8_t(0x40 | ((base >> 30) & 7) << 3 | 0x04 | ((base >> 28) & 3));
    d[p + 5] = uint8_t(base >> 20);
    d[p + 6] = uint8_t(((base >> 15) & 0x1F) << 3 | 0x04 | ((base >> 13) & 3));
    d[p + 7] = uint8_t(base >> 5);
    d[p + 8] = uint8_t((base & 0x1F) << 3 | 0x04 | ((ext >> 7) & 3));
    d[p + 9] = uint8_t((ext & 0x7F) << 1 | 1);
}

int64_t scr2(const std::vector<uint8_t>& d, size_t p)
{
    const uint8_t* b = d.data() + p;
    const int64_t base = int64_t((b[4] >> 3) & 7) << 30 | int64_t(b[4] & 3) << 28 | int64_t(b[5]) << 20 |
                         int64_t(b[6] >> 3) << 15 | int64_t(b[6] & 3) << 13 | int64_t(b[7]) << 5 | (b[8] >> 3);
    return base * 300 + ((b[8] & 3) << 7 | b[9] >> 1);
}

// Position of the first pack from `from` whose packet is of stream `id` with the given PES flags.
size_t find_pack(const std::vector<uint8_t>& d, size_t from, int id, int flags)
{
    for (size_t p = from; p + 2048 <= d.size(); p += 2048)
        if (d[p + 14 + 3] == id && d[p + 14 + 7] == flags)
            return p;
    ADD_FAILURE() << "no such pack";
    return 0;
}

TEST(PackChecker, DamagedProgramStreams)
{
    const std::vector<uint8_t> vob = ffmpeg_vob();
    ASSERT_GT(vob.size(), 200u * 2048);
    ASSERT_TRUE(pack::check(vob.data(), vob.size(), ffmpeg_options()).ok());

    struct damage {
        const char* name;
        void (*apply)(std::vector<uint8_t>&);
        pack::problem_kind kind;
        bool alone;  // no other kind of problem follows from it
    };
    const damage cases[] = {
        {"pack start code", [](std::vector<uint8_t>& d) { d[10 * 2048 + 3] = 0xB6; }, pack::pack_position, false},
        {"mux_rate", [](std::vector<uint8_t>& d) { d[20 * 2048 + 11] ^= 0x04; }, pack::mux_rate, true},
        {"SCR repeated", [](std::vector<uint8_t>& d) { set_scr2(d, 30 * 2048, scr2(d, 29 * 2048)); },
         pack::scr_order, false},
        {"SCR faster than mux_rate",
         [](std::vector<uint8_t>& d) { set_scr2(d, 30 * 2048, scr2(d, 29 * 2048) + 100 * 300); }, pack::scr_order,
         false},
        {"packet length", [](std::vector<uint8_t>& d) { d[find_pack(d, 50 * 2048, 0xE0, 0x00) + 14 + 5] += 2; },
         pack::pes_length, false},
        // PTS and DTS need 10 bytes of header data.
        {"PES header length",
         [](std::vector<uint8_t>& d) { d[find_pack(d, 50 * 2048, 0xE0, 0xC0) + 14 + 8] = 9; }, pack::pes_header,
         false},
        {"DTS before SCR",
         [](std::vector<uint8_t>& d) {
             const size_t p = find_pack(d, 60 * 2048, 0xE0, 0xC0);
             std::vector<uint8_t> s;
             put_stamp(s, 1, scr2(d, p) / 300 - 1);
             std::copy(s.begin(), s.end(), d.begin() + long(p + 14 + 14));
         },
         pack::stamp_before_scr, false},
        {"buffer field and bound 10 KB smaller",
         [](std::vector<uint8_t>& d) {
             // The system header's video entry, and the P-STD field of the first video packet,
             // behind the system header, its PTS and DTS and the extension flags.
             for (size_t q = 14 + 12; q < 14 + 18; q += 3)
                 if (d[q] == 0xE0)
                     d[q + 2] -= 10;
             const size_t packet = 14 + 18;
             ASSERT_EQ(d[packet + 3], 0xE0);
             ASSERT_EQ(d[packet + 7], 0xC1);
             ASSERT_TRUE(d[packet + 19] & 0x10);
             d[packet + 21] -= 10;
         },
         pack::std_overflow, true},
        {"cut inside a packet", [](std::vector<uint8_t>& d) { d.resize(d.size() - 1000); }, pack::pes_length, false},
    };
    for (const damage& c : cases) {
        std::vector<uint8_t> d = vob;
        c.apply(d);
        const pack::report r = pack::check(d.data(), d.size(), ffmpeg_options());
        EXPECT_GE(r.count(c.kind), 1) << c.name << "\n" << r.summary();
        if (c.alone) {
            int others = 0;
            for (int k = 0; k < pack::problem_kinds; ++k)
                others += k == c.kind ? 0 : r.counts[k];
            EXPECT_EQ(others, 0) << c.name << "\n" << r.summary();
        }
    }
}

}  // namespace
