// DV type 1 audio: the source pack's fields, the 12-bit expansion and the de-shuffle places,
// then whole files wrapped around ffmpeg's DV frames, whose audio must equal ffmpeg's own
// extraction of the same file at every rate and quantisation; concealment, frames without
// usable audio, the ring's bound, seeking, and video and audio read from two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "media/avi_parser.h"
#include "media/dv_audio.h"
#include "tests/dv/dv_fixture.h"
#include "tests/support/tool_output.h"

using namespace media;

namespace {

using dv_fixture::frame;

TEST(DvAudioFields, SamplesPerFrameAndFormat)
{
    struct row {
        uint32_t word;
        uint32_t samples;
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
    };
    // 50/60 is bit 21, QU bits 24-26, SMP bits 27-29, CHN bits 13-14, AUDIO MODE bits 8-11.
    const row rows[] = {
        {1u << 21 | 24, 1920, 2, 48000, 16},                    // 625 lines, 48 kHz
        {21, 1601, 2, 48000, 16},                               // 525 lines, 48 kHz
        {1u << 21 | 1u << 27 | 22, 1764, 2, 44100, 16},         // 625, 44.1 kHz
        {2u << 27 | 1u << 24 | 15, 1068, 2, 32000, 12},         // 525, 32 kHz, 12-bit
        {1u << 21 | 2u << 27 | 16 | 1u << 13 | 1u << 8, 1280, 1, 32000, 16},  // CHN 1, mode 1: mono
        {2u << 8, 1580, 1, 48000, 16},                          // CHN 0, mode 2: mono
        {1u << 13, 1580, 2, 48000, 16},                         // CHN 1, mode 0: stereo
        {3u << 27, 0, 2, 48000, 16},                            // undefined rate
        {2u << 24, 1580, 2, 48000, 20},                         // 20-bit
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.word);
        EXPECT_EQ(dv_audio_samples_per_frame(r.word), r.samples);
        wave_format_ex f;
        dv_audio_format(r.word, &f);
        EXPECT_EQ(f.wFormatTag, 1);
        EXPECT_EQ(f.nChannels, r.channels);
        EXPECT_EQ(uint32_t{f.nSamplesPerSec}, r.rate);
        EXPECT_EQ(uint32_t{f.nAvgBytesPerSec}, r.rate * r.channels * 2);
        EXPECT_EQ(f.nBlockAlign, r.channels * 2);
        EXPECT_EQ(f.wBitsPerSample, r.bits);
        EXPECT_EQ(f.cbSize, 0);
    }
}

TEST(DvAudioFields, TwelveBitExpansion)
{
    const std::pair<int32_t, int16_t> cases[] = {{0, 0},       {511, 511},     {-512, -512},    {512, 512},
                                                  {767, 1022}, {768, 1024},    {2047, 32704},   {-513, -513},
                                                  {-2048, -32705}, {1000, 1952}, {-1001, -1953}};
    for (auto [code, value] : cases)
        EXPECT_EQ(dv_expand_12bit(code), value) << code;
    // Monotonic and odd around -1/2.
    for (int32_t y = -2048; y < 2047; ++y)
        ASSERT_LT(dv_expand_12bit(y), dv_expand_12bit(y + 1)) << y;
    for (int32_t y = 0; y < 2048; ++y)
        ASSERT_EQ(dv_expand_12bit(-y - 1), -dv_expand_12bit(y) - 1) << y;
}

TEST(DvAudioFields, DeshufflePlaces)
{
    // Sample 0: DIF sequence 0, audio block 0, bytes 8 and 9 (the block is DIF block 6).
    EXPECT_EQ(dv_sample_offset(false, 0, 0), 488u);
    EXPECT_EQ(dv_sample_offset(true, 0, 0), 488u);
    // Sample 1: sequence 2, block 3; sample 2: sequence 4, block 6.
    EXPECT_EQ(dv_sample_offset(false, 0, 1), (2 * 150 + 6 + 16 * 3) * 80 + 8u);
    EXPECT_EQ(dv_sample_offset(false, 0, 2), (4 * 150 + 6 + 16 * 6) * 80 + 8u);
    EXPECT_EQ(dv_sample_limit(false, 0), 1620u);
    EXPECT_EQ(dv_sample_limit(true, 0), 1944u);
    EXPECT_EQ(dv_sample_limit(false, 1), 1080u);
    EXPECT_EQ(dv_sample_limit(true, 1), 1296u);
    // Every place of a structure is used once, inside the first half of the frame and inside
    // the sample area of an audio block.
    for (bool fifty : {false, true})
        for (uint32_t q : {0u, 1u}) {
            const uint32_t n = dv_sample_limit(fifty, q);
            std::vector<uint32_t> places;
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t o = dv_sample_offset(fifty, q, i);
                ASSERT_LT(o + q + 1, (fifty ? 6u : 5u) * 12000);
                ASSERT_GE(o % 80, 8u);
                ASSERT_LT(o % 80 + q + 1, 80u);
                places.push_back(o);
            }
            std::sort(places.begin(), places.end());
            EXPECT_EQ(std::adjacent_find(places.begin(), places.end()), places.end());
        }
}

// ---------------------------------------------------------------------------------------
// Files

struct type1_file {
    test_tools::temp_path file;
    bool written;
    type1_file(const std::string& name, const std::vector<frame>& frames, bool pal)
        : file(name), written(dv_fixture::write_type1(file.path, frames, pal, frames.empty() ? 0 : dv_fixture::source_word(frames[0])))
    {
    }
};

struct opened {
    avi_parser p;
    opened() { avi_parser_init(&p); }
    ~opened() { avi_parser_destroy(&p); }
};

// All of a stream's audio through the parser's audio routines, `chunk` samples a request.
std::vector<int16_t> read_all(avi_parser* p, uint32_t chunk = 1152)
{
    std::vector<int16_t> out;
    std::vector<uint8_t> buffer(chunk * 4);
    for (;;) {
        uint32_t bytes = 0, samples = 0;
        EXPECT_EQ(p->audio_read(p, 0, chunk, buffer.data(), buffer.size(), &bytes, &samples), 0) << p->error_text;
        if (samples == 0)
            break;
        const auto* s = reinterpret_cast<const int16_t*>(buffer.data());
        out.insert(out.end(), s, s + bytes / 2);
    }
    return out;
}

// ffmpeg's extraction of a file's first audio stream as 16-bit samples.
std::vector<int16_t> ffmpeg_audio(const std::string& path) { return test_tools::ffmpeg_samples(path, "-map 0:a:0"); }

void open_type1(avi_parser* p, const std::string& path)
{
    ASSERT_EQ(avi_parser_open(p, path.c_str()), 0) << p->error_text;
    ASSERT_EQ(p->audio_read, dv_audio_read);
    ASSERT_EQ(dv_audio_start(p, 0), 0) << p->error_text;
}

// ffmpeg's frames with their audio replaced: a stereo sweep at the rate code, 16 or 12 bits.
std::vector<frame> with_audio(bool pal, uint32_t frequency, uint32_t quantisation, int frames,
                              std::vector<int16_t>* expected)
{
    std::vector<frame> out = dv_fixture::ffmpeg_frames(pal, frames);
    uint32_t t = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        const uint32_t n = dv_fixture::samples_in_frame(pal, frequency, static_cast<uint32_t>(k));
        std::vector<int16_t> values(2 * n);
        for (uint32_t i = 0; i < n; ++i, ++t) {
            const double x = std::sin(t * 0.01 + t * t * 1e-7);
            if (quantisation == 0) {
                values[2 * i] = static_cast<int16_t>(30000 * x);
                values[2 * i + 1] = static_cast<int16_t>(-20000 * x + 7);
            } else {
                // Codes spread over the whole range, never the error code -2,048.
                values[2 * i] = static_cast<int16_t>(std::lround(2040 * x));
                values[2 * i + 1] = static_cast<int16_t>(std::lround(-1500 * x) + 3);
            }
        }
        if (quantisation == 0)
            dv_fixture::put_audio_16(out[k], pal, frequency, values.data(), n);
        else
            dv_fixture::put_audio_12(out[k], pal, frequency, values.data(), n);
        for (int16_t v : values)
            expected->push_back(quantisation == 0 ? v : dv_expand_12bit(v));
    }
    return out;
}

TEST(DvAudioFile, FortyEightKilohertzEqualsFfmpeg)
{
    for (bool pal : {false, true}) {
        SCOPED_TRACE(pal ? "625 lines" : "525 lines");
        const std::vector<frame> frames = dv_fixture::ffmpeg_frames(pal, 12);
        ASSERT_EQ(frames.size(), 12u);
        type1_file f("dv48.avi", frames, pal);
        ASSERT_TRUE(f.written);
        opened o;
        open_type1(&o.p, f.file.path);
        wave_format_ex format;
        dv_audio_format(o.p.dv.aaux_source, &format);
        EXPECT_EQ(uint32_t{format.nSamplesPerSec}, 48000u);
        EXPECT_EQ(format.nChannels, 2);
        const std::vector<int16_t> ours = read_all(&o.p);
        const std::vector<int16_t> theirs = ffmpeg_audio(f.file.path);
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_EQ(ours, theirs);
        // The audio is the sine ffmpeg wrote, not silence.
        EXPECT_GT(*std::max_element(ours.begin(), ours.end()), 15000);
        // 1,600 then four of 1,602 at 29.97: 12 frames hold 2 x 8,008 + 1,600 + 1,602 samples.
        EXPECT_EQ(ours.size(), size_t{2} * (pal ? 12 * 1920 : 2 * 8008 + 1600 + 1602));
    }
}

TEST(DvAudioFile, OtherRatesAndTwelveBitEqualFfmpeg)
{
    struct row {
        bool pal;
        uint32_t frequency;
        uint32_t quantisation;
    };
    const row rows[] = {{false, 1, 0}, {true, 1, 0}, {false, 2, 0}, {true, 2, 0}, {false, 2, 1}, {true, 2, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.pal ? "625" : "525") << " rate code " << r.frequency << " QU "
                                        << r.quantisation);
        std::vector<int16_t> expected;
        const std::vector<frame> frames = with_audio(r.pal, r.frequency, r.quantisation, 10, &expected);
        ASSERT_EQ(frames.size(), 10u);
        type1_file f("dvrate.avi", frames, r.pal);
        ASSERT_TRUE(f.written);
        opened o;
        open_type1(&o.p, f.file.path);
        const std::vector<int16_t> ours = read_all(&o.p, 1000);
        EXPECT_EQ(ours, expected);
        EXPECT_EQ(ffmpeg_audio(f.file.path), expected);
    }
}

// The samples each frame adds, read frame by frame through the video side.
std::vector<int32_t> per_frame_counts(avi_parser* p, uint32_t frames)
{
    std::vector<int32_t> counts;
    std::vector<uint8_t> buffer(dv_fixture::pal_frame_bytes);
    EXPECT_EQ(p->audio_seek(p, 0), 0);
    EXPECT_EQ(p->video_seek(p, 0), 0);
    for (uint32_t k = 0; k < frames; ++k) {
        const int32_t before = p->dv.buffered;
        uint32_t bytes = 0, flags = 0;
        EXPECT_EQ(p->video_read(p, k, buffer.data(), buffer.size(), &bytes, &flags), 0) << p->error_text;
        counts.push_back(p->dv.buffered - before);
    }
    return counts;
}

TEST(DvAudioFile, NtscFramesAlternateAndVideoReadsFillTheRing)
{
    const std::vector<frame> frames = dv_fixture::ffmpeg_frames(false, 10);
    ASSERT_EQ(frames.size(), 10u);
    type1_file f("dvntsc.avi", frames, false);
    ASSERT_TRUE(f.written);
    opened o;
    open_type1(&o.p, f.file.path);
    const std::vector<int32_t> counts = per_frame_counts(&o.p, 10);
    int32_t sum = 0;
    for (int32_t c : counts) {
        EXPECT_TRUE(c == 1600 || c == 1602) << c;
        sum += c;
    }
    EXPECT_EQ(sum, 2 * 8008);
    // What the video reads put in the ring is the file's audio from its start.
    const std::vector<int16_t> ours = read_all(&o.p);
    EXPECT_EQ(ours, ffmpeg_audio(f.file.path));
}

TEST(DvAudioFile, ConcealmentOfMissingSamples)
{
    std::vector<frame> frames = dv_fixture::ffmpeg_frames(true, 2);
    ASSERT_EQ(frames.size(), 2u);
    // 16-bit: left sample 1 of frame 0 marked missing after a left sample 0 of 1,234.
    std::vector<int16_t> values(2 * 1920, 100);
    values[0] = 1234;
    values[2] = INT16_MIN;
    values[3] = -55;
    values[5] = INT16_MIN;
    dv_fixture::put_audio_16(frames[0], true, 0, values.data(), 1920);
    type1_file f("dvconceal.avi", frames, true);
    ASSERT_TRUE(f.written);
    opened o;
    open_type1(&o.p, f.file.path);
    std::vector<int16_t> ours = read_all(&o.p);
    ASSERT_GE(ours.size(), 6u);
    EXPECT_EQ(ours[2], 1234);
    EXPECT_EQ(ours[5], -55);  // right: its own last sample

    // 12-bit pair B0 0x80, B1 0x7F, B2 0x0F: codes -2,048 (missing) and 2,047.
    std::vector<frame> twelve = dv_fixture::ffmpeg_frames(true, 1);
    std::vector<int16_t> codes(2 * 1280, 0);
    codes[0] = 300;
    codes[2] = -2048;
    codes[3] = 2047;
    dv_fixture::put_audio_12(twelve[0], true, 2, codes.data(), 1280);
    const uint32_t o1 = dv_sample_offset(true, 1, 1);
    EXPECT_EQ(twelve[0][o1], 0x80);
    EXPECT_EQ(twelve[0][o1 + 1], 0x7F);
    EXPECT_EQ(twelve[0][o1 + 2], 0x0F);
    type1_file g("dvconceal12.avi", twelve, true);
    ASSERT_TRUE(g.written);
    opened q;
    open_type1(&q.p, g.file.path);
    ours = read_all(&q.p);
    ASSERT_GE(ours.size(), 4u);
    EXPECT_EQ(ours[2], 300);
    EXPECT_EQ(ours[3], 32704);
}

TEST(DvAudioFile, FramesWithoutUsableAudioGiveOneFrameOfSilence)
{
    std::vector<int16_t> expected;
    std::vector<frame> frames = with_audio(false, 0, 0, 6, &expected);
    ASSERT_EQ(frames.size(), 6u);
    // Frame 1 has no source pack; frame 2 claims 625 lines; frame 3 claims 12-bit; frame 4 is
    // cut short (its stored chunk holds 70,000 bytes): each yields its duration in silence.
    frames[1][4323] = 0x51;
    dv_fixture::set_source_word(frames[2], dv_fixture::source_word(frames[2]) | 1u << 21);
    dv_fixture::set_source_word(frames[3], dv_fixture::with_fields(dv_fixture::source_word(frames[3]), 0, 1, 20));
    frames[4].resize(70000);
    size_t at = 0;
    for (uint32_t k = 0; k < 6; ++k) {
        const size_t n = 2 * dv_fixture::samples_in_frame(false, 0, k);
        if (k >= 1 && k <= 4)
            std::fill(expected.begin() + static_cast<ptrdiff_t>(at), expected.begin() + static_cast<ptrdiff_t>(at + n), 0);
        at += n;
    }
    type1_file f("dvbad.avi", frames, false);
    ASSERT_TRUE(f.written);
    opened o;
    open_type1(&o.p, f.file.path);
    EXPECT_EQ(read_all(&o.p), expected);
}

TEST(DvAudioFile, StartTakesTheStartingFramesPackAndRefusesTwentyBits)
{
    std::vector<frame> frames = dv_fixture::ffmpeg_frames(true, 3);
    ASSERT_EQ(frames.size(), 3u);
    // The DVINFO says 32 kHz 12-bit; the frames say 48 kHz 16-bit, and frame 2 20-bit.
    const uint32_t word = dv_fixture::source_word(frames[0]);
    dv_fixture::set_source_word(frames[2], dv_fixture::with_fields(word, 0, 2, 24));
    test_tools::temp_path file("dvstart.avi");
    ASSERT_TRUE(dv_fixture::write_type1(file.path, frames, true, dv_fixture::with_fields(word, 2, 1, 16)));
    opened o;
    ASSERT_EQ(avi_parser_open(&o.p, file.path.c_str()), 0) << o.p.error_text;
    EXPECT_EQ(dv_aaux_frequency(o.p.dv.aaux_source), 2u);
    ASSERT_EQ(dv_audio_start(&o.p, 0), 0) << o.p.error_text;
    EXPECT_EQ(o.p.dv.aaux_source, word);
    EXPECT_EQ(dv_audio_start(&o.p, 2), -1);
    EXPECT_NE(std::string(o.p.error_text).find("not supported"), std::string::npos) << o.p.error_text;
}

TEST(DvAudioFile, SeekEmptiesTheRingAndStartsAtThePositionsFrame)
{
    const std::vector<frame> frames = dv_fixture::ffmpeg_frames(false, 12);
    ASSERT_EQ(frames.size(), 12u);
    type1_file f("dvseek.avi", frames, false);
    ASSERT_TRUE(f.written);
    opened o;
    open_type1(&o.p, f.file.path);
    const std::vector<int16_t> all = read_all(&o.p);
    // Frame 5 starts at sample 1600 + 4 x 1602 = 8,008; a job trimmed to frame 5 seeks to
    // floor(5 x 48,000 x 1,001 / 30,000) = 8,008.
    std::vector<uint8_t> buffer(4 * 1000);
    uint32_t bytes = 0, samples = 0;
    ASSERT_EQ(o.p.audio_seek(&o.p, 0), 0);
    ASSERT_EQ(o.p.audio_read(&o.p, 0, 1000, buffer.data(), buffer.size(), &bytes, &samples), 0);
    ASSERT_GT(o.p.dv.buffered, 0);
    ASSERT_EQ(o.p.audio_seek(&o.p, 8008), 0);
    EXPECT_EQ(o.p.dv.buffered, 0);
    const std::vector<int16_t> rest = read_all(&o.p);
    ASSERT_EQ(rest.size(), all.size() - 2 * 8008);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.begin() + 2 * 8008));
    // A request never writes past the buffer it is given.
    ASSERT_EQ(o.p.audio_seek(&o.p, 0), 0);
    std::vector<uint8_t> small(4 * 10 + 3, 0xEE);
    ASSERT_EQ(o.p.audio_read(&o.p, 0, 1152, small.data(), 4 * 10 + 2, &bytes, &samples), 0);
    EXPECT_EQ(samples, 10u);
    EXPECT_EQ(small[40], 0xEE);
}

TEST(DvAudioFile, RingNeverOverwritesUnreadSamples)
{
    // 70 frames of 1,920 samples are more than the ring holds: video read far ahead of the
    // audio leaves the frames it cannot take for the audio side to read again.
    std::vector<frame> frames = dv_fixture::ffmpeg_frames(true, 1);
    ASSERT_EQ(frames.size(), 1u);
    std::vector<int16_t> expected;
    std::vector<frame> many;
    for (uint32_t k = 0; k < 70; ++k) {
        frame f = frames[0];
        std::vector<int16_t> values(2 * 1920);
        for (uint32_t i = 0; i < 1920; ++i) {
            values[2 * i] = static_cast<int16_t>(k * 100 + i % 97);
            values[2 * i + 1] = static_cast<int16_t>(-static_cast<int32_t>(k));
        }
        dv_fixture::put_audio_16(f, true, 0, values.data(), 1920);
        expected.insert(expected.end(), values.begin(), values.end());
        many.push_back(std::move(f));
    }
    type1_file f("dvring.avi", many, true);
    ASSERT_TRUE(f.written);
    opened o;
    open_type1(&o.p, f.file.path);
    const std::vector<int32_t> counts = per_frame_counts(&o.p, 70);
    EXPECT_LE(o.p.dv.buffered, static_cast<int32_t>(dv_ring_bytes / 4));
    EXPECT_EQ(counts[0], 1920);
    EXPECT_EQ(counts[69], 0);
    EXPECT_EQ(read_all(&o.p), expected);
}

TEST(DvAudioThreads, VideoAndAudioReadAtOnce)
{
    std::vector<int16_t> expected;
    const std::vector<frame> frames = with_audio(false, 0, 0, 40, &expected);
    ASSERT_EQ(frames.size(), 40u);
    type1_file f("dvthreads.avi", frames, false);
    ASSERT_TRUE(f.written);
    for (int round = 0; round < 3; ++round) {
        opened o;
        open_type1(&o.p, f.file.path);
        ASSERT_EQ(o.p.audio_seek(&o.p, 0), 0);
        ASSERT_EQ(o.p.video_seek(&o.p, 0), 0);
        std::atomic<bool> video_ok{true};
        std::thread video([&] {
            std::vector<uint8_t> buffer(dv_fixture::ntsc_frame_bytes);
            for (uint32_t k = 0; k < 40; ++k) {
                uint32_t bytes = 0, flags = 0;
                if (o.p.video_read(&o.p, k, buffer.data(), buffer.size(), &bytes, &flags) != 0 ||
                    bytes != dv_fixture::ntsc_frame_bytes || buffer[4323] != 0x50)
                    video_ok = false;
            }
        });
        const std::vector<int16_t> audio = read_all(&o.p, 700 + 300 * static_cast<uint32_t>(round));
        video.join();
        EXPECT_TRUE(video_ok);
        EXPECT_EQ(audio, expected);
    }
}

}  // namespace
