// Raw DV streams (".dv", ".dif": DV frames one after the other) through the movie reader, as a
// camcorder's files come: 525 and 625 lines, 4:1:1, 4:2:0 and 50 Mbit/s 4:2:2 pictures exactly
// as the DV bridge makes them for DV in an AVI file, in both delivered layouts; the sound at
// 48 kHz in 16 bits and 32 kHz in 12 bits, of two and four channels, equal to ffmpeg's decode
// of the same file, also read from the middle; a stream cut inside a frame, frames
// without sound and streams of kinds not read, each said in words.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/slots.h"
#include "media/dv_audio.h"
#include "media/dv_bridge.h"
#include "media/frame_ring.h"
#include "media/mov_reader.h"
#include "tests/dv/dv_fixture.h"
#include "tests/mov/movie_test_support.h"
#include "tests/support/file_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/reader_test_env.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/tool_output.h"

using namespace media;

namespace {

using dv_fixture::frame;
using movie_test::movie_ptr;
using movie_test::open_movie;
using movie_test::read_sound;

void write_stream(const std::string& path, const std::vector<frame>& frames)
{
    std::vector<uint8_t> bytes;
    for (const frame& f : frames)
        bytes.insert(bytes.end(), f.begin(), f.end());
    test_files::write_file(path, bytes);
}

std::vector<frame> split_frames(const std::vector<uint8_t>& bytes, size_t frame_bytes)
{
    std::vector<frame> out;
    for (size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes)
        out.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(at),
                         bytes.begin() + static_cast<ptrdiff_t>(at + frame_bytes));
    return out;
}

// 12-bit codes of both channel pairs at 32 kHz: the first pair (channels 1 and 2) where a
// two-channel stream has it, the second (3 and 4) at the same places in the second half of the
// frame, different from the first so that a reader that took it would be caught.
void put_four_channels(std::vector<frame>& frames, bool pal)
{
    const uint32_t half = (pal ? 6 : 5) * 12000;
    uint32_t t = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const uint32_t n = dv_fixture::samples_in_frame(pal, 2, static_cast<uint32_t>(k));
        std::vector<int16_t> first(2 * n), second(2 * n);
        for (uint32_t i = 0; i < n; ++i, ++t) {
            const double x = std::sin(t * 0.013 + t * t * 1e-7);
            first[2 * i] = static_cast<int16_t>(std::lround(2040 * x));
            first[2 * i + 1] = static_cast<int16_t>(std::lround(-1500 * x) + 3);
            second[2 * i] = static_cast<int16_t>(std::lround(900 * std::cos(t * 0.05)));
            second[2 * i + 1] = static_cast<int16_t>(-700);
        }
        dv_fixture::put_audio_12(frames[k], pal, 2, first.data(), n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t o = dv_sample_offset(pal, 1, i) + half;
            const auto l = static_cast<uint16_t>(second[2 * i] & 0xFFF);
            const auto r = static_cast<uint16_t>(second[2 * i + 1] & 0xFFF);
            frames[k][o] = static_cast<uint8_t>(l >> 4);
            frames[k][o + 1] = static_cast<uint8_t>(r >> 4);
            frames[k][o + 2] = static_cast<uint8_t>((l & 15) << 4 | (r & 15));
        }
    }
}

// ffmpeg's decode of the file's first sound stream in `channels` (a pair mixed into one by
// its mean, as the readers mix it).
std::vector<int16_t> ffmpeg_sound(const std::string& path, int channels)
{
    return test_tools::ffmpeg_samples(path, std::string("-map 0:a:0 ") +
                                                (channels == 1 ? "-af 'pan=mono|c0=0.5*c0+0.5*c1' " : "") + "-ac " +
                                                std::to_string(channels));
}

struct stream_case {
    const char* name;
    bool pal;
    const char* made_by;  // ffmpeg's arguments for the pictures; empty: the fixture's frames
    uint32_t codec_type;
    uint32_t frame_bytes;
    uint32_t rate;
    uint16_t bits;
    void (*sound)(std::vector<frame>&, bool);  // sound written in place of ffmpeg's
};

TEST(MovDvStreams, PicturesAsTheBridgeMakesThemAndSoundAsFfmpegDecodesIt)
{
    const stream_case cases[] = {
        {"ntsc411_48k", false, "", qt_fourcc("dvc "), 120000, 48000, 16, nullptr},
        {"pal420_48k", true, "", qt_fourcc("dvcp"), 144000, 48000, 16, nullptr},
        {"ntsc_32k_12bit_four", false, "", qt_fourcc("dvc "), 120000, 32000, 12, put_four_channels},
        {"pal_32k_12bit_four", true, "", qt_fourcc("dvcp"), 144000, 32000, 12, put_four_channels},
        {"dvcpro_pal411", true, "-pix_fmt yuv411p", qt_fourcc("dvpp"), 144000, 48000, 16, nullptr},
        {"dv50_pal422", true, "-pix_fmt yuv422p", qt_fourcc("dv5p"), 288000, 48000, 16, nullptr},
    };
    constexpr int frames = 9;
    // The streams ffmpeg makes itself, in one run.
    std::vector<std::unique_ptr<test_tools::temp_path>> files, sounds;  // sounds: two, then one channel
    std::vector<std::pair<std::string, std::string>> made;
    for (const stream_case& c : cases) {
        files.push_back(std::make_unique<test_tools::temp_path>(std::string(c.name) + ".dv"));
        for (const char* channels : {".2.raw", ".1.raw"})
            sounds.push_back(std::make_unique<test_tools::temp_path>(std::string(c.name) + channels));
        if (*c.made_by)
            made.emplace_back(std::string("-map 0:v -map 1:a -c:v dvvideo -s 720x576 -r 25 ") + c.made_by +
                                  " -c:a pcm_s16le -ac 2 -f dv",
                              files.back()->path);
    }
    // Both inputs end (each output would run on after a length given to another).
    const std::string length = "-t " + std::to_string((frames + 1) / 25.0);
    ASSERT_TRUE(test_tools::ffmpeg_outputs(length + " -f lavfi -i testsrc2 " + length + " -f lavfi -i sine=r=48000", made));
    // Every stream written whole, then ffmpeg's decode of each one's first sound stream (and of
    // one in one channel, its pair mixed by their mean as the readers mix it), in one run.
    std::vector<std::vector<frame>> streams;
    std::vector<std::pair<std::string, std::string>> decoded;
    std::string inputs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const stream_case& c = cases[i];
        std::vector<frame> stream = *c.made_by ? split_frames(test_files::read_file(files[i]->path), c.frame_bytes)
                                               : dv_fixture::ffmpeg_frames(c.pal, frames);
        stream.resize(std::min(stream.size(), size_t{frames}));
        ASSERT_EQ(stream.size(), size_t{frames}) << c.name;
        if (c.sound)
            c.sound(stream, c.pal);
        write_stream(files[i]->path, stream);
        streams.push_back(std::move(stream));
        inputs += "-i '" + files[i]->path + "' ";
        const std::string map = "-map " + std::to_string(i) + ":a:0 -f s16le";
        decoded.emplace_back(map + " -ac 2", sounds[2 * i]->path);
        if (c.sound == put_four_channels && !c.pal)
            decoded.emplace_back(map + " -af 'pan=mono|c0=0.5*c0+0.5*c1' -ac 1", sounds[2 * i + 1]->path);
    }
    ASSERT_TRUE(test_tools::ffmpeg_outputs(inputs, decoded));

    for (size_t i = 0; i < std::size(cases); ++i) {
        const stream_case& c = cases[i];
        const std::vector<frame>& stream = streams[i];
        const std::string& path = files[i]->path;
        SCOPED_TRACE(c.name);
        movie_ptr r = open_movie(path);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->codec_type, c.codec_type);
        EXPECT_TRUE(r->frame_rate == (c.pal ? mov_rate{25, 1} : mov_rate{30000, 1001}));
        EXPECT_EQ(r->frame_count, uint32_t{frames});
        EXPECT_EQ(r->width, 720);
        EXPECT_EQ(r->height, c.pal ? 576 : 480);

        // Every frame exactly as the bridge decodes it, in YUY2 and in B, G, R rows.
        char errbuf[reader_error_room] = {};
        const size_t pixels = size_t{720} * r->height;
        std::vector<uint8_t> ours(pixels * 3), bridge(pixels * 2), bgr(pixels * 3);
        for (const int32_t wanted : {decode_yuy2, decode_rgb24_td}) {
            int32_t layout = wanted;
            ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0) << errbuf;
            ASSERT_EQ(layout, wanted);
            for (int32_t k = 0; k < frames; ++k) {
                ASSERT_EQ(r->read_frame(errbuf, k, ours.data()), 0) << errbuf;
                ASSERT_EQ(dv_graph_decode(stream[size_t(k)].data(), stream[size_t(k)].size(), bridge.data(),
                                          bridge.size(), errbuf),
                          0)
                    << errbuf;
                if (wanted == decode_yuy2) {
                    EXPECT_EQ(std::memcmp(ours.data(), bridge.data(), bridge.size()), 0) << "frame " << k;
                } else {
                    img::primitive_slots.yuy2_to_bgr24(bridge.data(), 2 * 720, bgr.data(), 3 * 720,
                                                       img::image_size{720, r->height});
                    EXPECT_EQ(std::memcmp(ours.data(), bgr.data(), bgr.size()), 0) << "frame " << k;
                }
            }
            EXPECT_EQ(r->read_frame(errbuf, frames, ours.data()), 1);
        }

        // The sound: its format, then every sample as ffmpeg decodes the same file.
        ASSERT_TRUE(r->has_audio());
        EXPECT_EQ(r->sound.data_format, qt_fourcc("dvca"));
        EXPECT_EQ(r->sound.bits, c.bits);
        // Both channel counts for one stream (the mix is the movie reader's own, proved on
        // movies), the job's usual two for the others.
        for (const int channels : {2, 1}) {
            if (channels == 1 && (c.sound != put_four_channels || c.pal))
                continue;
            SCOPED_TRACE(channels);
            const std::vector<int16_t> theirs = test_tools::raw_samples(sounds[2 * i + (channels == 1 ? 1 : 0)]->path);
            const std::vector<int16_t> read = read_sound(r.get(), channels);
            wave_format_ex format{};
            int32_t start = -1;
            ASSERT_EQ(r->audio_format(r.get(), errbuf, &format, &start), 0);
            EXPECT_EQ(uint32_t{format.nSamplesPerSec}, c.rate);
            EXPECT_EQ(format.nChannels, channels);
            EXPECT_EQ(format.wBitsPerSample, 16);
            EXPECT_EQ(start, 0);
            ASSERT_GT(theirs.size(), size_t{frames} * 1000);
            ASSERT_EQ(read.size(), theirs.size());
            EXPECT_TRUE(read == theirs);
            EXPECT_NE(*std::max_element(read.begin(), read.end()), 0);
            // A read from the middle of a frame gives the same samples.
            int32_t bytes = 0, got = 0;
            const int32_t from = static_cast<int32_t>(theirs.size() / size_t(channels) / 2) + 7;
            ASSERT_EQ(r->audio_read(r.get(), errbuf, from, 500, audio_scratch, audio_scratch_bytes, &bytes, &got), 0);
            ASSERT_GT(got, 0);
            EXPECT_TRUE(std::equal(audio_scratch, audio_scratch + got * channels, theirs.begin() + from * channels));
        }
        EXPECT_EQ(r->close_all(errbuf), 0);
        EXPECT_FALSE(dv_graph_built());
    }
}

// A stream cut inside a frame is read to its last whole frame, the log saying where the file
// ends; frames without sound keep their time as silence of their duration, so the frames
// after them keep theirs.
TEST(MovDvStreams, CutStreamAndFramesWithoutSoundKeepTheirTime)
{
    std::vector<frame> stream = dv_fixture::ffmpeg_frames(false, 6);
    ASSERT_EQ(stream.size(), 6u);
    const std::vector<int16_t> whole_sound = [&] {
        test_tools::temp_path file("clean.dv");
        write_stream(file.path, stream);
        return ffmpeg_sound(file.path, 2);
    }();
    // Frame 2 carries no source pack: the sound of its duration is silence.
    stream[2][dv_aaux_pack_offset] = 0xFF;
    std::vector<uint8_t> bytes;
    for (const frame& f : stream)
        bytes.insert(bytes.end(), f.begin(), f.end());
    const size_t cut = 5 * size_t{120000} + 50000;
    bytes.resize(cut);
    test_tools::temp_path file("cut.dv");
    test_files::write_file(file.path, bytes);
    log_capture log;
    std::string error;
    movie_ptr r = open_movie(file.path, &error);
    ASSERT_NE(r, nullptr) << error;
    EXPECT_EQ(r->frame_count, 5u);
    EXPECT_NE(log.text().find("The file ends at byte " + std::to_string(cut) +
                              ", inside video sample 5 of 120000 bytes at byte 600000: 5 of 6 samples are read."),
              std::string::npos)
        << log.text();
    const std::vector<int16_t> read = read_sound(r.get(), 2);
    // Frames 0 to 4 carry 1,600 then 1,602 samples each (8,008 at 29.97); frame 2's place is
    // the 1,601 samples a frame lasts (2 x 1,601.6, rounded down, after 1 x 1,601.6).
    const size_t silent_from = 2 * (1600 + 1602), silent = 2 * 1601, after = 2 * (1600 + 1602 + 1602);
    ASSERT_EQ(read.size(), silent_from + silent + 2 * (1602 + 1602));
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + silent_from, whole_sound.begin()));
    EXPECT_TRUE(std::all_of(read.begin() + silent_from, read.begin() + silent_from + silent,
                            [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(std::equal(read.begin() + silent_from + silent, read.end(), whole_sound.begin() + after));
}

// A frame the decoder refuses (here a first frame whose signal type no DV has, its source pack
// lost) keeps its place, black before any picture, and the log names it; the frames after it
// decode.
TEST(MovDvStreams, RefusedFrameKeepsItsPlace)
{
    std::vector<frame> stream = dv_fixture::ffmpeg_frames(true, 2);
    ASSERT_EQ(stream.size(), 2u);
    const frame good = stream[1];
    stream[0][5 * 80 + 48] = 0xFF;
    stream[0][5 * 80 + 48 + 3] = 0x1E;
    test_tools::temp_path file("broken.dv");
    write_stream(file.path, stream);
    log_capture log;
    movie_ptr r = open_movie(file.path);
    ASSERT_NE(r, nullptr);
    char errbuf[reader_error_room] = {};
    int32_t layout = decode_yuy2;
    ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0) << errbuf;
    std::vector<uint8_t> picture(720 * 576 * 2, 0x55), bridge(720 * 576 * 2);
    ASSERT_EQ(r->read_frame(errbuf, 0, picture.data()), 0);
    for (size_t i = 0; i < picture.size(); i += 4)
        ASSERT_EQ(std::memcmp(&picture[i], black_yuy2, 4), 0) << i;
    EXPECT_NE(log.text().find("The DV decoder refused the frame: "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find(" (frame 0)"), std::string::npos) << log.text();
    ASSERT_EQ(r->read_frame(errbuf, 1, picture.data()), 0);
    ASSERT_EQ(dv_graph_decode(good.data(), good.size(), bridge.data(), bridge.size(), errbuf), 0) << errbuf;
    EXPECT_EQ(picture, bridge);
}

// Files named .dv that are not read say what they are: a stream of high definition, a stream
// that ends inside its first header, another kind of file, an empty file. The extension map
// sends ".dv" and ".dif" to the movie reader.
TEST(MovDvStreams, FilesNotReadSayWhatTheyAre)
{
    std::vector<frame> stream = dv_fixture::ffmpeg_frames(false, 1);
    ASSERT_EQ(stream.size(), 1u);
    // One byte short of the header and the video auxiliary blocks; the four bytes that name the
    // header block alone.
    test_tools::temp_path short_header("short.dv"), four_bytes("four.dv");
    test_files::write_file(short_header.path, frame(stream[0].begin(), stream[0].begin() + 6 * 80 - 1));
    test_files::write_file(four_bytes.path, frame(stream[0].begin(), stream[0].begin() + 4));
    // The video auxiliary source pack's signal type: 0x14, 1,080 lines.
    ASSERT_EQ(stream[0][5 * 80 + 48], 0x60);
    stream[0][5 * 80 + 48 + 3] = static_cast<uint8_t>((stream[0][5 * 80 + 48 + 3] & 0xE0) | 0x14);
    test_tools::temp_path hd("hd.dv");
    write_stream(hd.path, stream);
    test_tools::made_file wave("sound.dv", "ffmpeg -nostdin -v error -y -f lavfi -i sine -t 0.1 -f wav");
    ASSERT_TRUE(wave.made);
    test_tools::temp_path empty("empty.dif");
    test_files::write_file(empty.path, {});
    const struct {
        const std::string& path;
        std::string said;
    } cases[] = {
        {hd.path, "a DVCPRO HD stream of 1080 lines, which is not read (DV of 480 and 576 lines is)"},
        {short_header.path, "a DV stream too short to hold a frame (479 bytes)"},
        {four_bytes.path, "a DV stream too short to hold a frame (4 bytes)"},
        {wave.path, "WAV / WAVE (Waveform Audio), not a QuickTime movie or a DV stream"},
        {empty.path, "an empty file, not a QuickTime movie or a DV stream"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(open_movie(c.path, &error), nullptr);
        EXPECT_EQ(error, "NewMovieFromFile() failed (-2048): " + c.path + " is " + c.said + ".");
    }

    // A readable stream under either name is read by the movie reader.
    registry_sandbox registry;
    registry.seed_classes("tamvista registry 1\n[.dv]\n\"\" sz \"QuickTime.dv%00\"\n[.dif]\n\"\" sz \"QuickTime.dif%00\"\n");
    for (const char* name : {"camera.DV", "camera.dif"}) {
        test_tools::temp_path file(name);
        write_stream(file.path, dv_fixture::ffmpeg_frames(false, 2));
        char errbuf[reader_error_room] = {};
        CAV* r = nullptr;
        ASSERT_EQ(source_open(errbuf, file.path.c_str(), &r), 0) << errbuf;
        EXPECT_EQ(r->kind(), reader_mov);
        source_video_info info{};
        EXPECT_EQ(r->video_info(errbuf, &info), 0);
        EXPECT_EQ(info.handler, qt_fourcc("dvc "));
        EXPECT_EQ(info.length, 2u);
        EXPECT_TRUE(r->has_audio());
        r->destroy(1);
    }
}

}  // namespace
