// The movie reader over movies made by ffmpeg: the frame-rate rule and frame counts (by the
// media time scale, the sample times and the average rate), frames of the stored layouts and
// of decoded codecs against ffmpeg's decode in both delivered layouts, the sound ('twos',
// 'sowt', 'ima4') against ffmpeg's decode in one and two channels, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

#include "imaging/slots.h"
#include "media/av_picture.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/mov_reader.h"
#include "media/qt_atoms.h"
#include "tests/mov/movie_test_support.h"
#include "tests/support/file_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/reader_test_env.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/tool_output.h"

using namespace media;

namespace {

using movie_test::movie_ptr;
using movie_test::open_movie;
using test_files::atom_at;
using test_files::put_be32;

std::string movie_command(const std::string& arguments)
{
    return "ffmpeg -nostdin -v error -y " + arguments + " -f mov";
}

std::vector<std::vector<uint8_t>> ffmpeg_frames(const std::string& path, const char* pix_fmt, size_t bytes)
{
    bool ok = false;
    const std::vector<uint8_t> all = test_tools::command_output(
        "ffmpeg -nostdin -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt " + pix_fmt + " -", &ok);
    EXPECT_TRUE(ok);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + bytes <= all.size(); at += bytes)
        frames.emplace_back(all.begin() + at, all.begin() + at + bytes);
    return frames;
}

double psnr(const std::vector<uint8_t>& a, const uint8_t* b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

TEST(MovRate, RuleAndFrameCount)
{
    using R = boost::rational<uint64_t>;
    struct rule_case {
        const char* name;
        uint32_t media_scale;
        int64_t step;  // sample duration; 0: fewer than 3 samples
        R average;
        mov_rate expected;
    };
    const rule_case cases[] = {
        {"2500 whatever its samples", 2500, 7, R(13), {25, 1}},
        {"2400", 2400, 100, R(24), {24, 1}},
        {"23976", 23976, 1001, R(24), {24000, 1001}},
        {"5994", 5994, 200, R(30), {30000, 1001}},
        {"2997 at 100", 2997, 100, R(30), {30000, 1001}},
        {"2997 at 125", 2997, 125, R(24), {24000, 1001}},
        // No difference names a rate: the average decides instead of 0 fps.
        {"2997 at 99, average 25", 2997, 99, R(25), {25, 1}},
        {"2997, two samples", 2997, 0, R(30000, 1001), {30000, 1001}},
        {"600 at 20, average 30", 600, 20, R(30), {30, 1}},
        {"600 at 20, average 29.97", 600, 20, R(30000, 1001), {30000, 1001}},
        {"600 at 24", 600, 24, R(1), {25, 1}},
        {"600 at 25", 600, 25, R(1), {24, 1}},
        {"15 fps read at 30", 15360, 1024, R(15), {30, 1}},
        {"30000 at 1001: the average", 30000, 1001, R(30000, 1001), {30000, 1001}},
        {"a zero average", 1000, 0, R(0), {24000, 1001}},
        {"average 24.5", 1000, 0, R(49, 2), {25, 1}},
        {"average 29.98", 1000, 0, R(2998, 100), {30, 1}},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> times;
        if (c.step)
            for (int i = 0; i < 128; ++i)
                times.push_back(i * c.step);
        EXPECT_EQ(mov_frame_rate_rule(c.media_scale, c.media_scale, times.data(), uint32_t(times.size()), c.average),
                  c.expected);
    }
    // 1,001 samples at 24000/1001 lasting 41,708 in a scale of 1,000 are 1,000 frames.
    EXPECT_EQ(mov_frame_count({24000, 1001}, 41708, 1000), 1000u);
    EXPECT_EQ(mov_frame_count({30, 1}, 2000, 1000), 60u);
    EXPECT_EQ(mov_frame_count({30, 1}, 0, 1000), 0u);
    EXPECT_EQ(mov_frame_count({30, 1}, 1000, 0), 0u);
}

TEST(MovFiles, RateAndFrameCountOfFfmpegsMovies)
{
    struct file_case {
        const char* name;
        const char* rate;
        int frames;
        const char* timescale;  // null: ffmpeg's own
        mov_rate expected;
        uint32_t expected_frames;
    };
    const file_case cases[] = {
        {"ts2997", "30000/1001", 60, "2997", {30000, 1001}, 60},
        {"ts2500", "25", 50, "2500", {25, 1}, 50},
        {"ts2398", "24000/1001", 48, "2398", {24000, 1001}, 48},
        {"ts600", "30", 60, "600", {30, 1}, 60},
        {"ts30000", "30000/1001", 60, "30000", {30000, 1001}, 60},
        {"fps15", "15", 30, nullptr, {30, 1}, 60},
        // Slide shows: stills of 30 s each, the last one too (its time from the media's duration),
        // shown for the movie's 60 s (30 s) at the rate the average of 1/30 classifies to.
        {"slides", "1/30", 2, nullptr, {24000, 1001}, 1439},
        {"one_slide", "1/30", 1, nullptr, {24000, 1001}, 719},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string args = std::string("-f lavfi -i testsrc2=size=64x48:rate=") + c.rate + " -frames:v " +
                           std::to_string(c.frames) + " -c:v mjpeg";
        if (c.timescale)
            args += std::string(" -video_track_timescale ") + c.timescale;
        test_tools::made_file file(std::string("rate_") + c.name + ".mov", movie_command(args));
        ASSERT_TRUE(file.made);
        movie_ptr r = open_movie(file.path);
        ASSERT_NE(r, nullptr);
        char errbuf[reader_error_room] = {};
        source_video_info info{};
        ASSERT_EQ(r->video_info(errbuf, &info), 0);
        EXPECT_EQ((mov_rate{info.rate, info.scale}), c.expected) << info.rate << "/" << info.scale;
        EXPECT_EQ(info.length, c.expected_frames);
        EXPECT_EQ(info.width, 64);
        EXPECT_EQ(info.height, 48);
        EXPECT_EQ(info.handler, qt_fourcc("jpeg"));
        // The last frame reads; the one after answers 1.
        std::vector<uint8_t> frame(64 * 48 * 3);
        int32_t layout = decode_rgb24_td;
        ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0) << errbuf;
        EXPECT_EQ(r->read_frame(errbuf, int32_t(info.length) - 1, frame.data()), 0) << errbuf;
        EXPECT_EQ(r->read_frame(errbuf, int32_t(info.length), frame.data()), 1);
        EXPECT_EQ(std::string(errbuf), std::to_string(info.length) + ": past end of file.");
        EXPECT_EQ(r->read_frame(errbuf, -1, frame.data()), -1);
        EXPECT_STREQ(errbuf, "frm_idx(-1) out of range.");
    }
}

// Each still of a slide show is shown for its sample's time: the first until 30 s, the second
// from then to the end.
TEST(MovFiles, SlideShowShowsEachStillForItsTime)
{
    test_tools::made_file file("slides.mov", movie_command("-f lavfi -i testsrc2=size=64x48:rate=1/30 -frames:v 2 "
                                                           "-c:v mjpeg -q:v 2"));
    ASSERT_TRUE(file.made);
    movie_ptr r = open_movie(file.path);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->frame_count, 1439u);
    const size_t bytes = 64 * 48 * 3;
    const auto theirs = ffmpeg_frames(file.path, "bgr24", bytes);
    ASSERT_EQ(theirs.size(), 2u);
    ASSERT_LT(psnr(theirs[0], theirs[1].data()), 30);  // two different pictures
    char errbuf[reader_error_room] = {};
    int32_t layout = decode_rgb24_td;
    ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0) << errbuf;
    std::vector<uint8_t> ours(bytes);
    // Frame 719 is shown at 29.988 s, frame 720 at 30.030 s (1,001 / 24,000 s a frame).
    const struct {
        int32_t frame;
        size_t still;
    } shown[] = {{0, 0}, {719, 0}, {720, 1}, {1438, 1}};
    for (const auto& s : shown) {
        ASSERT_EQ(r->read_frame(errbuf, s.frame, ours.data()), 0) << errbuf;
        EXPECT_GE(psnr(theirs[s.still], ours.data()), 40) << "frame " << s.frame;
    }
}

TEST(MovFiles, FramesMatchFfmpegsDecode)
{
    struct codec_case {
        const char* name;
        const char* encoder;
        uint32_t codec_type;
        int width, height;
        double yuy2_db;  // least PSNR of the YUY2 layout; 99: exact
        double rgb_db;   // of the 24-bit layout
    };
    const codec_case cases[] = {
        {"yuvs", "-c:v rawvideo -pix_fmt yuyv422", qt_fourcc("yuvs"), 64, 48, 99, 40},
        {"2vuy", "-c:v rawvideo -pix_fmt uyvy422", qt_fourcc("2vuy"), 64, 48, 99, 40},
        {"24BG", "-c:v rawvideo -pix_fmt bgr24", qt_fourcc("24BG"), 64, 48, 40, 99},
        {"BGRA", "-c:v rawvideo -pix_fmt bgra", qt_fourcc("BGRA"), 64, 48, 40, 99},
        {"raw24", "-c:v rawvideo -pix_fmt rgb24", qt_fourcc("raw "), 64, 48, 40, 99},
        {"raw32", "-c:v rawvideo -pix_fmt argb", qt_fourcc("raw "), 64, 48, 40, 99},
        // 5-bit fields widened by a shift (ffmpeg repeats their top bits into the low ones).
        {"raw16", "-c:v rawvideo -pix_fmt rgb555be", qt_fourcc("raw "), 64, 48, 40, 35},
        // Decoded pictures come out as ffmpeg's own conversion makes them.
        {"jpeg", "-c:v mjpeg -q:v 2", qt_fourcc("jpeg"), 64, 48, 99, 99},
        {"avc1", "-c:v libx264 -bf 2 -g 8 -crf 16 -pix_fmt yuv420p", qt_fourcc("avc1"), 64, 48, 99, 99},
        {"dvc", "-c:v dvvideo -pix_fmt yuv411p", qt_fourcc("dvc "), 720, 480, 99, 99},
    };
    for (const codec_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const bool ntsc = c.height == 480;
        test_tools::made_file file(std::string("codec_") + c.name + ".mov",
                                   movie_command("-f lavfi -i testsrc2=size=" + size + ":rate=" +
                                                 (ntsc ? "30000/1001" : "25") + " -frames:v 12 " + c.encoder));
        ASSERT_TRUE(file.made);
        movie_ptr r = open_movie(file.path);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->codec_type, c.codec_type);
        const size_t pixels = size_t(c.width) * c.height;
        char errbuf[reader_error_room] = {};
        for (const int32_t wanted : {decode_yuy2, decode_rgb32_bu}) {
            int32_t layout = wanted;
            ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0) << errbuf;
            const bool yuy2 = wanted == decode_yuy2;
            EXPECT_EQ(layout, yuy2 ? decode_yuy2 : decode_rgb24_td);
            const size_t bytes = pixels * (yuy2 ? 2 : 3);
            const auto theirs = ffmpeg_frames(file.path, yuy2 ? "yuyv422" : "bgr24", bytes);
            ASSERT_EQ(theirs.size(), 12u);
            std::vector<uint8_t> ours(bytes);
            // In order, then back and forth (a seek for the codec with B pictures), and one
            // frame twice (the movie's sample is never converted in place).
            for (const int32_t k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 5, 2, 9, 0, 0}) {
                ASSERT_EQ(r->read_frame(errbuf, k, ours.data()), 0) << errbuf;
                const double db = psnr(theirs[size_t(k)], ours.data());
                EXPECT_GE(db, yuy2 ? c.yuy2_db : c.rgb_db) << "frame " << k << (yuy2 ? " yuy2" : " rgb24");
            }
        }
    }
}

TEST(MovFiles, SoundMatchesFfmpegsDecode)
{
    struct sound_case {
        const char* name;
        const char* encoder;
        uint32_t format;
        int channels;
    };
    const sound_case cases[] = {
        {"twos", "-c:a pcm_s16be", qt_fourcc("twos"), 2},
        {"sowt", "-c:a pcm_s16le", qt_fourcc("sowt"), 2},
        {"sowt_mono", "-c:a pcm_s16le", qt_fourcc("sowt"), 1},
        {"ima4", "-c:a adpcm_ima_qt", qt_fourcc("ima4"), 2},
    };
    for (const sound_case& c : cases) {
        SCOPED_TRACE(c.name);
        test_tools::made_file file(
            std::string("sound_") + c.name + ".mov",
            movie_command("-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
                          "\"aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=44100\" -t 1.5 -c:v mjpeg -ac " +
                          std::to_string(c.channels) + " " + c.encoder));
        ASSERT_TRUE(file.made);
        movie_ptr r = open_movie(file.path);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->has_audio());
        EXPECT_EQ(r->sound.data_format, c.format);
        for (const int channels : {1, 2}) {
            SCOPED_TRACE(channels);
            // One channel repeated into two, two mixed into one by their mean.
            const std::string mix = channels == c.channels ? ""
                                    : channels == 2        ? "-af 'pan=stereo|c0=c0|c1=c0' "
                                                           : "-af 'pan=mono|c0=0.5*c0+0.5*c1' ";
            bool ok = false;
            const std::vector<uint8_t> bytes = test_tools::command_output(
                "ffmpeg -nostdin -v error -i '" + file.path + "' -map 0:a " + mix + "-ac " + std::to_string(channels) +
                    " -f s16le -",
                &ok);
            ASSERT_TRUE(ok);
            std::vector<int16_t> theirs(bytes.size() / 2);
            std::memcpy(theirs.data(), bytes.data(), theirs.size() * 2);
            char errbuf[reader_error_room] = {};
            ASSERT_EQ(r->open_audio(errbuf, nullptr, 48000, channels), 0) << errbuf;
            wave_format_ex format{};
            int32_t start = -1;
            ASSERT_EQ(r->audio_format(r.get(), errbuf, &format, &start), 0);
            EXPECT_EQ(format.nChannels, channels);
            EXPECT_EQ(format.wBitsPerSample, 16);
            EXPECT_EQ(uint32_t{format.nSamplesPerSec}, 44100u);
            EXPECT_EQ(start, 0);
            const bool direct = c.format == qt_fourcc("sowt") && channels == c.channels;
            EXPECT_EQ(uint32_t{r->out_audio.nSamplesPerSec}, direct ? 0u : 44100u);
            std::vector<int16_t> ours;
            int32_t position = 0;
            for (int guard = 0; guard < 10000; ++guard) {
                int32_t got_bytes = 0, got = 0;
                ASSERT_EQ(r->audio_read(r.get(), errbuf, position, 1152, audio_scratch, audio_scratch_bytes,
                                        &got_bytes, &got),
                          0);
                ASSERT_LE(got, 1152);
                ASSERT_EQ(got_bytes, got * channels * 2);
                if (got == 0)
                    break;
                ours.insert(ours.end(), audio_scratch, audio_scratch + got * channels);
                position += got;
            }
            ASSERT_EQ(ours.size(), theirs.size());
            EXPECT_TRUE(ours == theirs);
            // A read from the middle gives the same samples.
            int32_t got_bytes = 0, got = 0;
            ASSERT_EQ(r->audio_read(r.get(), errbuf, 30000, 500, audio_scratch, audio_scratch_bytes, &got_bytes, &got), 0);
            ASSERT_GT(got, 0);
            EXPECT_TRUE(std::equal(audio_scratch, audio_scratch + got * channels, theirs.begin() + 30000 * channels));
        }
        char errbuf[reader_error_room] = {};
        EXPECT_EQ(r->close_all(errbuf), 0);
        EXPECT_EQ(r->movie, nullptr);  // both sides closed: the movie goes
    }
}

// Each track at the movie's time, as ffmpeg writes a sound or a picture track that starts late
// (an edit list's empty edit, after the encoder's own delay for AAC): sound that starts after
// the first picture begins with silence of its distance, sound before the first picture is
// dropped; the readers' sound starts with the first picture, as ffmpeg's -target ntsc-dvd
// keeps the movie's time.
TEST(MovFiles, SoundKeepsItsPlaceInTheMoviesTime)
{
    const struct {
        const char* name;
        bool sound_late;  // the input that -itsoffset puts late: the sound's, or the pictures'
        const char* codec;
        int64_t lead;     // samples of silence before the sound (negative: dropped)
    } cases[] = {
        {"sound_late_pcm", true, "pcm_s16le", 22050},          // 0.5 s at 44.1 kHz
        {"sound_late_aac", true, "aac", 22050},
        {"pictures_late_pcm", false, "pcm_s16le", -21168},     // 0.48 s, 12 pictures at 25
        {"pictures_late_ima4", false, "adpcm_ima_qt", -21168},
    };
    // The pictures and the sound, then every movie from them, then ffmpeg's decode of the
    // compressed sounds: a run each.
    test_tools::temp_path pictures("time_pictures.avi"), sound("time_sound.wav");
    ASSERT_TRUE(test_tools::ffmpeg_outputs(
        "-t 1.6 -f lavfi -i testsrc2=size=64x48:rate=25 -t 1.6 -f lavfi -i "
        "\"aevalsrc=0.5*sin(2*PI*(300+200*t)*t)|0.3*sin(2*PI*500*t):s=44100\"",
        {{"-map 0:v -c:v mjpeg", pictures.path}, {"-map 1:a -c:a pcm_s16le", sound.path}}));
    std::vector<std::unique_ptr<test_tools::temp_path>> movies, sounds;
    std::vector<std::pair<std::string, std::string>> made, decoded;
    std::string compressed;
    for (const auto& c : cases) {
        movies.push_back(std::make_unique<test_tools::temp_path>(std::string(c.name) + ".mov"));
        sounds.push_back(std::make_unique<test_tools::temp_path>(std::string(c.name) + ".raw"));
        made.emplace_back(std::string(c.sound_late ? "-map 0:v -map 3:a" : "-map 1:v -map 2:a") +
                              " -c:v copy -c:a " + c.codec + " -f mov",
                          movies.back()->path);
        if (std::string(c.codec) != "pcm_s16le") {
            decoded.emplace_back("-map " + std::to_string(decoded.size()) + ":a -ac 2 -f s16le", sounds.back()->path);
            compressed += "-i '" + movies.back()->path + "' ";
        }
    }
    ASSERT_TRUE(test_tools::ffmpeg_outputs("-i '" + pictures.path + "' -itsoffset 0.48 -i '" + pictures.path + "' -i '" +
                                               sound.path + "' -itsoffset 0.5 -i '" + sound.path + "'",
                                           made));
    ASSERT_TRUE(test_tools::ffmpeg_outputs(compressed, decoded));
    const std::vector<int16_t> source = test_tools::ffmpeg_samples(sound.path, "-map 0:a -ac 2");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        movie_ptr r = open_movie(movies[i]->path);
        ASSERT_NE(r, nullptr);
        // What ffmpeg decodes (the source itself for PCM), placed at the movie's time as ffmpeg
        // places it: the sound's start against the pictures'. AAC's starts with the encoder's
        // delay of 1,024 samples and more, which decode to near silence.
        int64_t lead = c.lead;
        if (std::string(c.codec) == "aac") {
            const std::vector<uint8_t> probed = test_tools::command_output(
                "ffprobe -v error -select_streams a -show_entries stream=start_time -of csv=p=0 '" + movies[i]->path + "'");
            lead = std::lround(std::atof(std::string(probed.begin(), probed.end()).c_str()) * 44100);
            EXPECT_NEAR(double(lead), double(c.lead), 1100);
        }
        const bool pcm = std::string(c.codec) == "pcm_s16le";
        const std::vector<int16_t> from_ffmpeg = pcm ? source : test_tools::raw_samples(sounds[i]->path);
        std::vector<int16_t> expected(size_t(std::max<int64_t>(lead, 0)) * 2, 0);
        expected.insert(expected.end(), from_ffmpeg.begin() + std::max<int64_t>(-lead, 0) * 2, from_ffmpeg.end());
        const std::vector<int16_t> ours = movie_test::read_sound(r.get(), 2);
        char errbuf[reader_error_room] = {};
        wave_format_ex format{};
        int32_t start = -1;
        ASSERT_EQ(r->audio_format(r.get(), errbuf, &format, &start), 0);
        EXPECT_EQ(start, 0);
        ASSERT_EQ(ours.size(), expected.size());
        EXPECT_TRUE(ours == expected);
        // A read across the sound's start, after the sound was read further on (PCM: AAC's
        // noise substitution draws other noise in a decode that starts again).
        if (lead > 0 && pcm) {
            int32_t bytes = 0, got = 0;
            ASSERT_EQ(r->audio_read(r.get(), errbuf, int32_t(lead) - 100, 300, audio_scratch, audio_scratch_bytes,
                                    &bytes, &got),
                      0);
            ASSERT_EQ(got, 300);
            EXPECT_TRUE(std::equal(audio_scratch, audio_scratch + 600, expected.begin() + (lead - 100) * 2));
        }
    }
}

TEST(MovFiles, SampleTimesStopAtTheLastSample)
{
    // 15 frames a second read at 30: in sample mode 1 the frames past the samples repeat the
    // last one instead of growing the table forever.
    test_tools::made_file file("fifteen.mov", movie_command("-f lavfi -i testsrc2=size=64x48:rate=15 -frames:v 30 "
                                                            "-c:v rawvideo -pix_fmt yuyv422"));
    ASSERT_TRUE(file.made);
    mov_set_read_method(1);
    movie_ptr r = open_movie(file.path);
    mov_set_read_method(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frame_count, 60u);
    char errbuf[reader_error_room] = {};
    int32_t layout = decode_yuy2;
    ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0);
    const auto theirs = ffmpeg_frames(file.path, "yuyv422", 64 * 48 * 2);
    ASSERT_EQ(theirs.size(), 30u);
    std::vector<uint8_t> ours(64 * 48 * 2);
    for (const int32_t k : {0, 1, 29, 30, 45, 59}) {
        ASSERT_EQ(r->read_frame(errbuf, k, ours.data()), 0) << errbuf;
        EXPECT_EQ(ours, theirs[size_t(std::min(k, 29))]) << k;
    }
    EXPECT_EQ(r->sample_times.size(), 30u);
    // In sample mode 0 the same movie shows each sample for two frames.
    movie_ptr r0 = open_movie(file.path);
    ASSERT_EQ(r0->prepare_decoder0(errbuf, &layout), 0);
    for (const int32_t k : {0, 1, 2, 3, 58, 59}) {
        ASSERT_EQ(r0->read_frame(errbuf, k, ours.data()), 0) << errbuf;
        EXPECT_EQ(ours, theirs[size_t(k / 2)]) << k;
    }
}

TEST(MovFiles, DamagedMoviesAreRefused)
{
    test_tools::made_file file("damaged.mov", movie_command("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 4 "
                                                            "-c:v rawvideo -pix_fmt yuyv422"));
    ASSERT_TRUE(file.made);
    const std::vector<uint8_t> good = test_files::read_file(file.path);
    std::string error;

    // A movie of no duration.
    {
        std::vector<uint8_t> bytes = good;
        const size_t mvhd = atom_at(bytes, "mvhd");
        ASSERT_NE(mvhd, 0u);
        std::memset(&bytes[mvhd + 8 + 16], 0, 4);  // version 0: duration after the time scale
        test_tools::temp_path p("zero.mov");
        test_files::write_file(p.path, bytes);
        EXPECT_EQ(open_movie(p.path, &error), nullptr);
        EXPECT_EQ(error, p.path + " : the movie has no duration.");
    }
    // Samples too short for the picture the description claims.
    {
        std::vector<uint8_t> bytes = good;
        const size_t stsd = atom_at(bytes, "stsd");
        ASSERT_NE(stsd, 0u);
        const size_t entry = stsd + 16;
        bytes[entry + 32] = 0;
        bytes[entry + 33] = 80;  // width 80 where the samples hold 64
        test_tools::temp_path p("short.mov");
        test_files::write_file(p.path, bytes);
        movie_ptr r = open_movie(p.path, &error);
        ASSERT_NE(r, nullptr) << error;
        char errbuf[reader_error_room] = {};
        int32_t layout = decode_yuy2;
        ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0);
        std::vector<uint8_t> out(80 * 48 * 2);
        EXPECT_EQ(r->read_frame(errbuf, 0, out.data()), -1);
        EXPECT_STREQ(errbuf, "Frame 0 holds 6144 bytes where a picture of 80 x 48 needs 7680.");
    }
    // A chunk-offset table that claims 134 million entries in its 4 bytes: refused without
    // libav allocating a gigabyte for them first, as no allocation of its may exceed the bound.
    {
        std::vector<uint8_t> bytes = good;
        const size_t stco = atom_at(bytes, "stco");
        ASSERT_NE(stco, 0u);
        put_be32(bytes, stco + 12, 0x080A0000);
        test_tools::temp_path p("offsets.mov");
        test_files::write_file(p.path, bytes);
        EXPECT_EQ(open_movie(p.path, &error), nullptr);
        EXPECT_EQ(error, "NewMovieFromFile() failed (-2048): " + p.path +
                             " is a QuickTime file without a movie that can be read (damaged, or cut before its movie "
                             "header was written).");
        void* beyond = av_malloc(libav_max_allocation + 1);
        EXPECT_EQ(beyond, nullptr);
        av_free(beyond);
    }
    // Not a movie; no file.
    {
        test_tools::temp_path p("not.mov");
        test_files::write_file(p.path, std::vector<uint8_t>(1000, 'x'));
        EXPECT_EQ(open_movie(p.path, &error), nullptr);
        EXPECT_EQ(error, "NewMovieFromFile() failed (-2048): " + p.path +
                             " is of no kind known (its first bytes are 78 78 78 78), not a QuickTime movie or a DV "
                             "stream.");
        EXPECT_EQ(open_movie("/no/such/file.mov", &error), nullptr);
        EXPECT_EQ(error, "OpenMovieFile(\"/no/such/file.mov\") failed (-43) : No such file or directory (2)");
    }
}

TEST(MovFiles, DamagedTimeScalesGiveNoMoreFramesThanTheSamples)
{
    // 60 samples at 29.97 (media time scale 30000, 1001 a sample; movie scale 1000, 2002),
    // without an edit list, which would otherwise hide samples past the movie's time.
    test_tools::made_file file("scales.mov", movie_command("-f lavfi -i color=c=gray:size=32x32:rate=30000/1001 "
                                                           "-frames:v 60 -c:v mjpeg -use_editlist 0"));
    ASSERT_TRUE(file.made);
    const std::vector<uint8_t> good = test_files::read_file(file.path);
    const size_t mvhd = atom_at(good, "mvhd"), mdhd = atom_at(good, "mdhd");
    ASSERT_NE(mvhd, 0u);
    ASSERT_NE(mdhd, 0u);
    // Version 0 headers: the time scale 20 bytes after the atom's start, the duration 24.
    struct damage {
        const char* what;
        std::vector<std::pair<size_t, uint32_t>> words;
        uint32_t frames;      // 0: refused
        const char* said;     // in the log, or the refusal
    } cases[] = {
        {"intact", {}, 60, nullptr},
        // Was 48,000 frames of 23.976 from the 60 samples, each lasting 1,001 s.
        {"movie and media scale 1", {{mvhd + 20, 1}, {mdhd + 20, 1}}, 0,
         "the video's time scale of 1 cannot time 24000/1001 frames a second"},
        // Was a run that never ends.
        {"duration 0xFFFFFFFF", {{mvhd + 24, 0xFFFFFFFF}}, 60, "does not fit its video samples"},
        // Was 6,857 frames.
        {"movie scale 7", {{mvhd + 20, 7}}, 60, "does not fit its video samples"},
        // Was no frame at all, and an empty output.
        {"movie scale 0xFFFFFFFF", {{mvhd + 20, 0xFFFFFFFF}}, 60, "does not fit its video samples"},
        // Samples of 1,001 s in a scale fine enough: the movie ends (2 s) long before its
        // samples do (2,002 s), a time scale damaged the other way.
        {"media scale 30", {{mdhd + 20, 30}}, 0,
         "the movie lasts 2.002 seconds, but its last video sample starts at 1968.633 seconds: its time scales "
         "disagree."},
    };
    for (const damage& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        for (const auto& [at, value] : c.words)
            put_be32(bytes, at, value);
        test_tools::temp_path p("scales_damaged.mov");
        test_files::write_file(p.path, bytes);
        log_capture log;
        std::string error;
        movie_ptr r = open_movie(p.path, &error);
        if (c.frames == 0) {
            EXPECT_EQ(r, nullptr);
            EXPECT_NE(error.find(c.said), std::string::npos) << error;
            continue;
        }
        ASSERT_NE(r, nullptr) << error;
        EXPECT_EQ(r->frame_count, c.frames);
        EXPECT_EQ(r->frame_rate, (mov_rate{30000, 1001}));
        if (c.said) {
            EXPECT_NE(log.text().find(c.said), std::string::npos) << log.text();
        }
        // The last frame is the last sample's picture.
        char errbuf[reader_error_room] = {};
        int32_t layout = decode_yuy2;
        ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0);
        std::vector<uint8_t> out(32 * 32 * 2);
        EXPECT_EQ(r->read_frame(errbuf, int32_t(c.frames) - 1, out.data()), 0) << errbuf;
        EXPECT_EQ(r->read_frame(errbuf, int32_t(c.frames), out.data()), 1);
    }
}

TEST(MovFiles, CutMovieIsReadToItsLastWholeSampleAndSaysWhere)
{
    // Stored pictures of 2,048 bytes each behind the header at the front: a cut in the middle
    // of the 41st leaves 40 whole.
    test_tools::made_file file("cut.mov", movie_command("-f lavfi -i testsrc2=size=32x32:rate=30000/1001 -frames:v 60 "
                                                        "-c:v rawvideo -pix_fmt yuyv422 -movflags +faststart"));
    ASSERT_TRUE(file.made);
    std::vector<uint8_t> bytes = test_files::read_file(file.path);
    const size_t mdat = atom_at(bytes, "mdat");
    ASSERT_NE(mdat, 0u);
    const size_t cut = mdat + 8 + 40 * 2048 + 1000;
    ASSERT_LT(cut, bytes.size());
    bytes.resize(cut);
    test_tools::temp_path p("cut_short.mov");
    test_files::write_file(p.path, bytes);
    log_capture log;
    std::string error;
    movie_ptr r = open_movie(p.path, &error);
    ASSERT_NE(r, nullptr) << error;
    EXPECT_EQ(r->frame_count, 40u);
    const std::string expected = "The file ends at byte " + std::to_string(cut) + ", inside video sample 40 of 2048 bytes at byte " +
                                 std::to_string(mdat + 8 + 40 * 2048) + ": 40 of 60 samples are read.";
    EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
    const auto theirs = ffmpeg_frames(file.path, "yuyv422", 32 * 32 * 2);
    ASSERT_EQ(theirs.size(), 60u);
    char errbuf[reader_error_room] = {};
    int32_t layout = decode_yuy2;
    ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0);
    std::vector<uint8_t> ours(32 * 32 * 2);
    ASSERT_EQ(r->read_frame(errbuf, 39, ours.data()), 0) << errbuf;
    EXPECT_EQ(ours, theirs[39]);
    EXPECT_EQ(r->read_frame(errbuf, 40, ours.data()), 1);

    // Cut inside the first sample: nothing to read.
    bytes.resize(mdat + 8 + 100);
    test_files::write_file(p.path, bytes);
    EXPECT_EQ(open_movie(p.path, &error), nullptr);
    EXPECT_EQ(error, p.path + " : the movie holds no whole video sample.");
}

TEST(MovFiles, SourceOpenReadsMoviesOfQuickTimeTypes)
{
    registry_sandbox registry;
    registry.seed_classes("tamvista registry 1\n[.mov]\n\"\" sz \"QuickTime.mov%00\"\n");
    test_tools::made_file file("typed.mov", movie_command("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 4 "
                                                          "-c:v rawvideo -pix_fmt yuyv422"));
    ASSERT_TRUE(file.made);
    char errbuf[reader_error_room] = {};
    CAV* r = nullptr;
    ASSERT_EQ(source_open(errbuf, file.path.c_str(), &r), 0) << errbuf;
    EXPECT_EQ(r->kind(), reader_mov);
    // Its clone keeps the rate and the count and is not open.
    CAV* copy = r->clone();
    source_video_info a{}, b{};
    r->video_info(errbuf, &a);
    copy->video_info(errbuf, &b);
    EXPECT_EQ(a.rate, b.rate);
    EXPECT_EQ(a.length, b.length);
    EXPECT_FALSE(copy->is_video_open());
    // Without sound: silence, and the open says so.
    EXPECT_FALSE(r->has_audio());
    EXPECT_EQ(r->open_audio(errbuf, nullptr, 48000, 2), 0);
    EXPECT_STREQ(errbuf, "no audio.");
    copy->destroy(1);
    r->destroy(1);
}

TEST(QtAtoms, MovieHeaderIsReadWithinItsAtoms)
{
    // moov { mvhd v0 scale 600 duration 1200 } and the same in version 1, a 64-bit sized
    // 'free' atom before; then sizes that lie.
    auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
        for (int s = 24; s >= 0; s -= 8)
            v.push_back(uint8_t(x >> s));
    };
    auto movie = [&](bool wide, uint32_t moov_size_delta, uint32_t mvhd_size_delta) {
        std::vector<uint8_t> v;
        be32(v, 1);
        v.insert(v.end(), {'f', 'r', 'e', 'e'});
        be32(v, 0);
        be32(v, 20);
        be32(v, 0);
        const uint32_t body = wide ? 32 : 20;
        be32(v, 8 + 8 + body + moov_size_delta);
        v.insert(v.end(), {'m', 'o', 'o', 'v'});
        be32(v, 8 + body + mvhd_size_delta);
        v.insert(v.end(), {'m', 'v', 'h', 'd'});
        be32(v, wide ? 0x01000000 : 0);
        if (wide) {
            for (int i = 0; i < 4; ++i)
                be32(v, 0);
            be32(v, 600);
            be32(v, 0);
            be32(v, 1200);
        } else {
            be32(v, 0);
            be32(v, 0);
            be32(v, 600);
            be32(v, 1200);
        }
        return v;
    };
    struct header_case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool found;
    };
    const header_case cases[] = {
        {"version 0", movie(false, 0, 0), true},
        {"version 1", movie(true, 0, 0), true},
        {"moov past the end", movie(false, 4, 0), false},
        {"mvhd past moov", movie(false, 0, 4), false},
        {"mvhd too short", movie(false, 0, uint32_t(-4)), false},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.name);
        test_tools::temp_path p("atoms.mov");
        test_files::write_file(p.path, c.bytes);
        std::FILE* f = std::fopen(p.path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        qt_movie_header h{};
        EXPECT_EQ(qt_read_movie_header(f, &h), c.found);
        std::fclose(f);
        if (c.found) {
            EXPECT_EQ(h.time_scale, 600u);
            EXPECT_EQ(h.duration, 1200u);
        }
    }
}

}  // namespace
