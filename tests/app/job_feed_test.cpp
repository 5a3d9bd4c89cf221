// The job's source for a run: a job over an AVI file made by ffmpeg opens at its first frame
// to encode, serves frames through its fetcher and audio through the frame ring's hooks,
// trimmed, resampled when the rates differ, silence past the range; the feed's figures (end
// sample, chunk sizes, short last reads) and its refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/job.h"
#include "app/frame_fetchers.h"
#include "app/job_feed.h"
#include "engine/tam.h"
#include "imaging/slots.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/resampler.h"
#include "media/source_reader.h"
#include "tests/support/job_fixture.h"
#include "tests/support/tool_output.h"

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new job_fixture::frames_environment({.unattended = false, .log = false}));

constexpr int width = 32, height = 32;
constexpr int source_frames = 240;

// An AVI of 240 frames at 25 frames a second, YUY2 32 x 32 with 16-bit stereo at 44,100 Hz.
const test_tools::made_file& source_file()
{
    static const test_tools::made_file file(
        "job_feed.avi", "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=32x32:rate=25 -f lavfi -i "
                        "\"aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=44100\" -frames:v 240 -t 9.6 "
                        "-c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -f avi");
    return file;
}

std::vector<int16_t> ffmpeg_audio(const std::string& path)
{
    bool ok = false;
    const std::vector<uint8_t> bytes =
        test_tools::command_output("ffmpeg -nostdin -v error -i '" + path + "' -f s16le -ac 2 -", &ok);
    EXPECT_TRUE(ok);
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

std::vector<std::vector<uint8_t>> ffmpeg_pictures(const std::string& path)
{
    bool ok = false;
    const std::vector<uint8_t> bytes = test_tools::command_output(
        "ffmpeg -nostdin -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt yuyv422 -", &ok);
    EXPECT_TRUE(ok);
    std::vector<std::vector<uint8_t>> frames;
    const size_t size = size_t{width} * height * 2;
    for (size_t at = 0; at + size <= bytes.size(); at += size)
        frames.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
    return frames;
}

struct job_holder {
    encode_job* job = job_alloc();
    job_holder(const std::string& path, int32_t first, int32_t last, uint32_t output_rate, int channels = 2)
    {
        std::snprintf(job->source.video_path, sizeof job->source.video_path, "%s", path.c_str());
        job->source.fps = 25;
        job->source.frame_first = 0;
        job->source.encode_first = first;
        job->source.encode_last = last;
        job->video.video_type = video_type_mpeg1_system;
        job->audio.output_format.nSamplesPerSec = output_rate;
        job->audio.output_format.nChannels = static_cast<uint16_t>(channels);
        job->audio.output_format.nBlockAlign = static_cast<uint16_t>(2 * channels);
        current_job = job;
        job_set_fetchers(&job_fixture::as_decoded);
    }
    ~job_holder()
    {
        current_job = nullptr;
        job_set_fetchers(nullptr);
        job_free(job);
    }
};

// The whole trimmed range through the engine's stereo hook, 1,152 samples a request, and
// `extra` requests past it.
std::vector<int16_t> engine_audio(int64_t samples, int extra)
{
    std::vector<int16_t> out;
    char errbuf[1024] = {};
    int16_t left[1152], right[1152];
    int64_t p = 0;
    const int64_t requests = (samples + 1151) / 1152 + extra;
    for (int64_t i = 0; i < requests; ++i, p += 1152) {
        EXPECT_EQ(host_get_audio_stereo(errbuf, p, 1152, left, right), 0) << errbuf;
        for (int k = 0; k < 1152; ++k) {
            out.push_back(left[k]);
            out.push_back(right[k]);
        }
    }
    return out;
}

TEST(JobFeed, RunServesTheTrimmedFramesAndAudio)
{
    const auto& file = source_file();
    ASSERT_TRUE(file.made);
    const std::vector<std::vector<uint8_t>> pictures = ffmpeg_pictures(file.path);
    const std::vector<int16_t> samples = ffmpeg_audio(file.path);
    ASSERT_EQ(pictures.size(), size_t{source_frames});

    for (const uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        job_holder h(file.path, 100, 200, rate);
        char errbuf[media::reader_error_room] = {};
        ASSERT_EQ(job_open_source(errbuf), 0) << errbuf;
        encode_job* job = h.job;
        const int32_t end = 100 * int32_t(rate) / 25;
        EXPECT_EQ(job->audio.feed_first_sample, 0);
        EXPECT_EQ(job->audio.feed_end_sample, end);
        EXPECT_EQ(job->source.trim_start, 100 * 44100 / 25);
        EXPECT_EQ(job->audio_reader, rate == 44100 ? &job_audio_read : &job_audio_read_resampled);

        // Frame n of the pass is source frame 100 + n; the range ends at n = 100.
        std::vector<uint8_t> frame(media::frame_bytes);
        for (const int32_t n : {0, 1, 2, 57, 99}) {
            ASSERT_EQ(get_frame(n, errbuf, frame.data()), 0) << errbuf;
            EXPECT_EQ(0, std::memcmp(frame.data(), pictures[100 + n].data(), pictures[0].size())) << n;
        }
        EXPECT_EQ(get_frame(100, errbuf, frame.data()), 1);

        // The audio through the ring's hooks: the trimmed samples, then silence.
        ASSERT_EQ(media::frame_ring_reset(), 0);
        const std::vector<int16_t> ours = engine_audio(end, 3);
        const auto from = samples.begin() + 2 * job->source.trim_start;
        std::vector<int16_t> expected;
        if (rate == 44100) {
            expected.assign(from, from + 2 * end);
        } else {
            // The resampler's output does not depend on how its input is split.
            media::resampler_setup(44100, 48000, 2);
            std::vector<int16_t> in(from, from + 2 * (int64_t{end} * 44100 / 48000 + 1088));
            for (size_t at = 0; at < in.size() && expected.size() < size_t(2 * end); at += 2 * 1000) {
                const size_t n = std::min<size_t>(2 * 1000, in.size() - at);
                std::memcpy(media::resample_input, in.data() + at, n * 2);
                int16_t out[4000];
                const int32_t bytes = media::resample(int32_t(n / 2), false, out, sizeof out);
                expected.insert(expected.end(), out, out + bytes / 2);
            }
            expected.resize(2 * end);
        }
        ASSERT_GE(ours.size(), expected.size() + 2 * 1152);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ours.begin()));
        // Past the range: silence, once the hook has handed out what the last read gave
        // beyond the request (a resampled chunk's output, at most one chunk).
        const size_t silent_from = rate == 44100 ? 2 * ((end + 1151) / 1152) * 1152 : ours.size() - 2 * 1152;
        for (size_t i = silent_from; i < ours.size(); ++i)
            ASSERT_EQ(ours[i], 0) << i;
        EXPECT_EQ(job_close_source(job, errbuf), 0) << errbuf;
        EXPECT_FALSE(job->source.reader->is_video_open());
    }
}

TEST(JobFeed, ProgramFetchersCarryTheDecodedPictures)
{
    const auto& file = source_file();
    ASSERT_TRUE(file.made);
    const std::vector<std::vector<uint8_t>> pictures = ffmpeg_pictures(file.path);
    ASSERT_EQ(pictures.size(), size_t{source_frames});
    job_holder h(file.path, 10, 20, 44100);
    job_set_fetchers(nullptr);
    h.job->video.video_type = video_type_es_cbr;
    char errbuf[media::reader_error_room] = {};
    ASSERT_EQ(job_open_source(errbuf), 0) << errbuf;
    EXPECT_EQ(h.job->fetcher, &fetch_yuy2);
    EXPECT_EQ(h.job->video.width, width);  // taken from the reader
    std::vector<uint8_t> frame(media::frame_bytes);
    for (const int32_t n : {0, 5, 9}) {
        ASSERT_EQ(get_frame(n, errbuf, frame.data()), 0) << errbuf;
        EXPECT_EQ(0, std::memcmp(frame.data(), pictures[10 + n].data(), pictures[0].size())) << n;
    }
    EXPECT_EQ(job_close_source(h.job, errbuf), 0) << errbuf;
}

TEST(JobFeed, AudioRangeAndChunkFigures)
{
    const auto& file = source_file();
    ASSERT_TRUE(file.made);
    char errbuf[media::reader_error_room] = {};

    struct rate_case {
        uint32_t output_rate;
        int32_t chunk;  // 0: no resampling
    };
    // 44,100 to 48,000 reads chunks of 16 x floor((1,058 + 31) / 16) = 1,088 source samples.
    for (const rate_case c : {rate_case{48000, 1088}, rate_case{44100, 0}, rate_case{32000, 16 * ((1587 + 31) / 16)}}) {
        job_holder h(file.path, 0, 240, c.output_rate);
        h.job->audio.feed_end_sample = 0;
        ASSERT_EQ(job_open_audio(h.job, errbuf), 0) << errbuf;
        EXPECT_EQ(h.job->audio.feed_chunk_size, c.chunk);
        EXPECT_EQ(h.job->audio.feed_end_sample, int32_t(240 * c.output_rate / 25));
    }

    // 250 frames at 25 fps and 48,000 Hz end at 480,000; a request at 479,000 reads 1,000
    // samples, one at 480,000 gets 1,152 zeros; the PCM reader answers nothing there.
    job_holder h(file.path, 0, 250, 44100);
    h.job->audio.feed_end_sample = 0;
    ASSERT_EQ(job_open_audio(h.job, errbuf), 0) << errbuf;
    h.job->audio.output_format.nSamplesPerSec = 48000;
    h.job->audio.feed_end_sample = 480000;
    h.job->source.trim_start = 0;
    std::vector<int16_t> buffer(20000, 7);
    int32_t bytes = -1, got = -1;
    // The file has 423,360 samples: a read at 400,000 is inside it.
    ASSERT_EQ(job_audio_read(h.job, errbuf, 400000, 1152, buffer.data(), 40000, &bytes, &got), 0);
    EXPECT_EQ(got, 1152);
    h.job->audio.feed_end_sample = 401000;
    ASSERT_EQ(job_audio_read(h.job, errbuf, 400000, 1152, buffer.data(), 40000, &bytes, &got), 0);
    EXPECT_EQ(got, 1000);
    EXPECT_EQ(bytes, 4000);
    ASSERT_EQ(job_audio_read(h.job, errbuf, 401000, 1152, buffer.data(), 40000, &bytes, &got), 0);
    EXPECT_EQ(got, 1152);
    EXPECT_EQ(bytes, 1152 * 4);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 2 * 1152, [](int16_t s) { return s == 0; }));
    EXPECT_EQ(buffer[2 * 1152], 7);  // nothing written past what was answered
    // Silence never passes the buffer it is given.
    ASSERT_EQ(job_audio_read(h.job, errbuf, 401000, 1152, buffer.data(), 400, &bytes, &got), 0);
    EXPECT_EQ(got, 100);
    ASSERT_EQ(job_pcm_read(h.job, errbuf, 400500, 1152, buffer.data(), 40000, &bytes, &got), 0);
    EXPECT_EQ(got, 500);
    ASSERT_EQ(job_pcm_read(h.job, errbuf, 401000, 1152, buffer.data(), 40000, &bytes, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(bytes, 0);
}

TEST(JobFeed, ResampledReadsNeverOverflowTheCallersBuffer)
{
    const auto& file = source_file();
    ASSERT_TRUE(file.made);
    char errbuf[media::reader_error_room] = {};
    // 44,100 Hz read out at 192,000 Hz: a chunk of 4,624 source samples would make 20,000
    // output samples, far more than a 4,000-byte buffer holds.
    job_holder h(file.path, 0, 240, 192000);
    h.job->audio.feed_end_sample = 0;
    ASSERT_EQ(job_open_audio(h.job, errbuf), 0) << errbuf;
    std::vector<int16_t> buffer(4000, 7);
    int64_t total = 0;
    for (int i = 0; i < 50; ++i) {
        int32_t bytes = 0, got = 0;
        ASSERT_EQ(job_audio_read_resampled(h.job, errbuf, total, 1152, buffer.data(), 4000, &bytes, &got), 0);
        ASSERT_LE(bytes, 4000);
        EXPECT_GT(got, 0);
        total += got;
    }
    EXPECT_TRUE(std::all_of(buffer.begin() + 2000, buffer.end(), [](int16_t s) { return s == 7; }));
    // Nothing was skipped: the read position moved by what the output covers.
    EXPECT_NEAR(double(h.job->audio.feed_read_position), total * 44100.0 / 192000, 8);
}

TEST(JobFeed, OpeningRulesAndRefusals)
{
    const auto& file = source_file();
    ASSERT_TRUE(file.made);
    char errbuf[media::reader_error_room] = {};

    // Blanking margins all 0 turn the blanking off; a job without engine audio opens no audio.
    {
        job_holder h(file.path, 0, 240, 48000);
        h.job->pre.crop_enable = 1;
        h.job->aud_out = 0;
        h.job->video.video_type = video_type_es_cbr;
        ASSERT_EQ(job_open_source(errbuf), 0) << errbuf;
        EXPECT_EQ(h.job->pre.crop_enable, 0);
        EXPECT_EQ(h.job->audio_reader, nullptr);
        EXPECT_EQ(h.job->audio.feed_end_sample, 0);
    }
    // A layout without a fetcher.
    {
        job_holder h(file.path, 0, 240, 48000);
        static const frame_fetcher_table none = {};
        job_set_fetchers(&none);
        EXPECT_EQ(job_open_video(errbuf, h.job), -1);
        EXPECT_STREQ(errbuf, "unknown video format.");
    }
    // A missing file fails with the reader's text.
    {
        job_holder h("/nonexistent/file.avi", 0, 240, 48000);
        EXPECT_EQ(job_open_source(errbuf), -1);
        EXPECT_NE(std::strstr(errbuf, "file.avi"), nullptr) << errbuf;
    }
    // An output rate the resampler's buffers are not made for.
    {
        job_holder h(file.path, 0, 240, 400000);
        EXPECT_NE(job_open_audio(h.job, errbuf), 0);
        EXPECT_STREQ(errbuf, "An output audio rate of 400000 Hz is not supported.");
    }
    // The source's rate where the job takes the source's (-1).
    {
        job_holder h(file.path, 0, 240, 0xFFFFFFFFu);
        ASSERT_EQ(job_open_audio(h.job, errbuf), 0) << errbuf;
        EXPECT_EQ(uint32_t{h.job->audio.output_format.nSamplesPerSec}, 44100u);
        EXPECT_EQ(h.job->audio_reader, &job_audio_read);
    }
}

}  // namespace
