// Bit rates and output sizes: the conversions both ways, the units, the audio file, and a job
// without a duration.
#include "app/bitrate_size.h"

#include <gtest/gtest.h>

#include "app/job.h"

namespace {

constexpr double ten_seconds = 10;

TEST(BitrateSize, RatesAndSizesAreTwoViews)
{
    // 6,000 kbit/s for 10 s: 7,500,000 bytes of video.
    EXPECT_EQ(rate_to_size_es(6000, ten_seconds, 0), 7500000);
    EXPECT_EQ(rate_to_size_es(6000, ten_seconds, 1), 7500);
    EXPECT_EQ(rate_to_size_es(6000, ten_seconds, 2), 7324);  // 60,000,000 / 8,192
    EXPECT_EQ(rate_to_size_es(6000, ten_seconds, 3), 7);
    EXPECT_EQ(rate_to_size_es(6000, ten_seconds, 4), 7);
    EXPECT_EQ(rate_to_size_es(6000, ten_seconds, 9), 7500000) << "an unknown unit counts as bytes";
    int32_t rate = 0;
    ASSERT_TRUE(size_to_rate_es(7500, ten_seconds, 1, &rate));
    EXPECT_EQ(rate, 6000);
    // Multiplexed: 1,038 bits a kilobit and 150,000 bytes besides.
    EXPECT_EQ(rate_to_size_mux(1374, ten_seconds, 0), (1374 * 10 * 1038 + 1200000) / 8);
    ASSERT_TRUE(size_to_rate_mux(rate_to_size_mux(2000, ten_seconds, 0), ten_seconds, 0, &rate));
    EXPECT_EQ(rate, 2000);
    // Below the fixed part the rate is negative, for the dialog's floor to catch.
    ASSERT_TRUE(size_to_rate_mux(100000, ten_seconds, 0, &rate));
    EXPECT_LT(rate, 0);
    // A size far beyond 32 bits of rate holds at the limit.
    ASSERT_TRUE(size_to_rate_es(999999999999, 0.001, 4, &rate));
    EXPECT_EQ(rate, INT32_MAX);
}

TEST(BitrateSize, WithoutADurationNoRateFollowsAndSizesAre0)
{
    int32_t rate = 1234;
    for (double d : {0.0, -1.0, 1.0 / 0.0})
        EXPECT_FALSE(size_to_rate_es(5000, d, 1, &rate)) << d;
    EXPECT_FALSE(size_to_rate_mux(5000, 0, 1, &rate));
    EXPECT_EQ(rate, 1234);
    EXPECT_EQ(rate_to_size_es(6000, 0, 1), 0);
    EXPECT_EQ(rate_to_size_mux(6000, 0, 1), 0) << "not the fixed part alone";

    encode_job* job = job_alloc();
    job->source.encode_first = 10;
    job->source.encode_last = 10;
    job->source.fps = 25;
    EXPECT_EQ(job_duration(job), 0);
    job->source.encode_last = 260;
    EXPECT_DOUBLE_EQ(job_duration(job), 10);
    job->source.fps = 0;
    EXPECT_EQ(job_duration(job), 0) << "no source rate";
    job_free(job);
}

TEST(BitrateSize, AudioFiles)
{
    encode_job* job = job_alloc();
    job->audio.aud_mode = aud_mode_layer2;
    job->audio.brate_idx = 7;  // 256 kbit/s
    job->audio.stereo = 2;
    EXPECT_EQ(audio_file_size(job, ten_seconds, 0), 320000);
    EXPECT_EQ(mux_audio_rate(job), 256);
    job->audio.stereo = 0;
    EXPECT_EQ(audio_file_size(job, ten_seconds, 0), 160000) << "monaural at half the rate";
    EXPECT_EQ(mux_audio_rate(job), 128);
    job->audio.aud_mode = aud_mode_wave;
    job->audio.output_format.nChannels = 2;
    job->audio.output_format.nSamplesPerSec = 44100;
    EXPECT_EQ(audio_file_size(job, ten_seconds, 0), 441000 * 4 + 44);
    job->audio.aud_mode = aud_mode_aiff;
    job->audio.output_format.nChannels = 1;
    EXPECT_EQ(audio_file_size(job, 0.5, 1), (22050 * 2 + 54) / 1000);
    // Whole sample frames only.
    EXPECT_EQ(audio_file_size(job, 1.0 / 44100 * 2.5, 0), 2 * 2 + 54);
    job->audio.output_format.nSamplesPerSec = 0xFFFFFFFFu;
    EXPECT_EQ(audio_file_size(job, ten_seconds, 0), 54) << "the source's rate is not known here";
    job_free(job);
}

}  // namespace
