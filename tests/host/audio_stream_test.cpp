// Video with Layer II audio from the test host: real video and a WAVE file at 32, 44.1 and
// 48 kHz, mono, stereo and joint stereo, coded into a video and an audio elementary stream. The
// audio decodes without a message in ffmpeg (CRC checked, errors explode) and madplay, follows
// its source, lasts as long as the video to within one audio frame, and is the same bytes with
// one or two workers and either kernel set. A WAVE file shorter than the video ends the pass
// with the frames coded so far. The engine's own PCM output, in WAVE and AIFF files, reads with
// the video's length and the source's samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/audio/layer2_file.h"
#include "tests/audio/wave.h"
#include "tests/coder/decoders.h"
#include "tests/coder/program_scratch.h"

namespace {

namespace fs = std::filesystem;

const ct::program_scratch scratch("audio_streams");

constexpr int video_frames = 45;
constexpr double video_rate = 30000.0 / 1001.0;

// ffmpeg's moving test pattern at 352 x 240 and 29.97 frames a second, made once.
std::string video_source()
{
    static const std::string path = [] {
        const std::string p = (scratch() / "source.y4m").string();
        std::string errors;
        EXPECT_EQ(ct::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x240:rate=30000/1001 "
                                  "-frames:v " +
                                      std::to_string(video_frames) + " -pix_fmt yuv420p '" + p + "'",
                                  scratch(), errors),
                  0)
            << errors;
        return p;
    }();
    return path;
}

// Two tones a channel, different on each side, with a slow swell, `seconds` long.
tamtest::wave_pcm tones(int rate, int channels, double seconds)
{
    tamtest::wave_pcm pcm;
    pcm.sampling_rate = rate;
    pcm.channels = channels;
    const size_t n = size_t(seconds * rate);
    pcm.samples.resize(n * size_t(channels));
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 1.3 * t);
        for (int c = 0; c < channels; ++c) {
            const double f = c == 0 ? 440.0 : 660.0;
            pcm.samples[i * size_t(channels) + size_t(c)] =
                int16_t(9000.0 * swell * (std::sin(2 * M_PI * f * t) + 0.5 * std::sin(2 * M_PI * 3.1 * f * t)));
        }
    }
    return pcm;
}

// Runs tamhost; its exit status, with its standard error in `errors`.
int tamhost(const std::string& args, std::string& errors)
{
    std::string command = TAM_BINARY_DIR;
    command += "/tests/host/tamhost ";
    command += args;
    command += " >/dev/null";
    return ct::run_command(command, scratch(), errors);
}

// Frames ffprobe counts by decoding the file's only stream.
int probe_frames(const fs::path& file, std::string& errors)
{
    const fs::path out = scratch() / "probe.txt";
    ct::run_command("ffprobe -v error -count_frames -select_streams 0 -show_entries stream=nb_read_frames -of csv=p=0 '" +
                        file.string() + "' > '" + out.string() + "'",
                    scratch(), errors);
    const std::vector<uint8_t> text = ct::read_bytes(out);
    return std::atoi(std::string(text.begin(), text.end()).c_str());
}

// The stream decoded by ffmpeg (every error fatal, CRCs checked) as interleaved samples.
std::vector<int16_t> ffmpeg_samples(const fs::path& file, std::string& errors)
{
    const fs::path out = scratch() / "decoded.raw";
    ct::run_command("ffmpeg -nostdin -v error -xerror -err_detect +crccheck+explode -y -i '" + file.string() +
                        "' -f s16le -acodec pcm_s16le '" + out.string() + "'",
                    scratch(), errors);
    const std::vector<uint8_t> bytes = ct::read_bytes(out);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

// Signal-to-noise ratio of the decoded samples against the source, the coder and decoder's
// 481-sample delay taken out, over the samples both have.
double snr_db(const tamtest::wave_pcm& source, const std::vector<int16_t>& decoded)
{
    constexpr size_t delay = 481;
    const size_t channels = size_t(source.channels);
    const size_t n = std::min(source.frames(), decoded.size() / channels - delay);
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < channels; ++c) {
            const double s = source.samples[i * channels + c];
            const double e = s - decoded[(i + delay) * channels + c];
            signal += s * s;
            noise += e * e;
        }
    return 10.0 * std::log10(signal / std::max(noise, 1.0));
}

struct audio_case {
    const char* name;
    int rate, channels;
    const char* options;  // tamhost's audio options
};

void PrintTo(const audio_case& c, std::ostream* os)
{
    *os << c.name;
}

class VideoWithAudio : public testing::TestWithParam<audio_case> {};

TEST_P(VideoWithAudio, DecodesCleanlyInStepWithTheVideoAndTheSameEverywhere)
{
    const audio_case& c = GetParam();
    const tamtest::wave_pcm pcm = tones(c.rate, c.channels, 2.0);
    const fs::path wav = scratch() / (std::string(c.name) + ".wav");
    ASSERT_TRUE(tamtest::wave_write(wav.string(), pcm));

    std::vector<uint8_t> reference;
    const fs::path video = scratch() / (std::string(c.name) + ".m2v"), audio = scratch() / (std::string(c.name) + ".mp2");
    for (const char* set : {"", " --no-sse2"})
        for (const char* workers : {"2", "1"}) {
            const std::string what = std::string(set) + " --threads " + workers;
            std::string errors;
            ASSERT_EQ(tamhost("--video '" + video_source() + "' --out '" + video.string() + "' --audio '" +
                                  wav.string() + "' --audio-out '" + audio.string() + "' " + c.options + set +
                                  " --threads " + workers,
                              errors),
                      0)
                << what << ": " << errors;
            EXPECT_EQ(errors, "") << what;
            const std::vector<uint8_t> stream = ct::read_bytes(audio);
            if (reference.empty())
                reference = stream;
            else
                EXPECT_TRUE(stream == reference) << what << ": not the same audio stream";
        }
    ASSERT_FALSE(reference.empty());

    // The stream's own frames. ffmpeg's reader of raw MPEG audio takes a first frame whose mode
    // differs from the second's for junk and skips it: joint stereo sends each frame as stereo
    // or joint stereo, whichever it needs.
    std::vector<tamtest::layer2_header> headers;
    std::string why;
    ASSERT_TRUE(tamtest::layer2_split(reference, &headers, &why)) << why;
    ASSERT_GE(headers.size(), 2u);
    const int frames = int(headers.size());
    const int skipped = headers[0].mode != headers[1].mode ? 1 : 0;

    // Both streams last as long: the audio runs up to one frame past the last picture.
    std::string errors;
    const int pictures = probe_frames(video, errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(probe_frames(audio, errors), frames - skipped);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(pictures, video_frames);
    const double video_seconds = pictures / video_rate;
    const double audio_seconds = frames * 1152.0 / c.rate;
    EXPECT_GE(audio_seconds, video_seconds - 1.0 / c.rate) << frames << " audio frames";
    EXPECT_LT(audio_seconds, video_seconds + 1152.0 / c.rate) << frames << " audio frames";

    const std::vector<int16_t> decoded = ffmpeg_samples(audio, errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(decoded.size(), size_t(frames - skipped) * 1152 * size_t(c.channels));

    // madplay decodes every frame, checking the CRCs, and follows the source closely.
    const fs::path raw = scratch() / "madplay.raw";
    EXPECT_EQ(ct::run_command("madplay -q " + std::string(c.channels == 2 ? "-S " : "") + "-o raw:'" + raw.string() +
                                  "' '" + audio.string() + "'",
                              scratch(), errors),
              0);
    EXPECT_EQ(errors, "");
    const std::vector<uint8_t> bytes = ct::read_bytes(raw);
    ASSERT_EQ(bytes.size(), size_t(frames) * 1152 * size_t(c.channels) * 2);
    std::vector<int16_t> mad(bytes.size() / 2);
    for (size_t i = 0; i < mad.size(); ++i)
        mad[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    EXPECT_GT(snr_db(pcm, mad), 20.0);
    if (!skipped) {
        EXPECT_GT(snr_db(pcm, decoded), 20.0);
    }
}

const audio_case cases[] = {
    {"Stereo48kHz", 48000, 2, "--audio-mode stereo --audio-bitrate 224"},
    {"JointStereo44kHz", 44100, 2, "--audio-mode joint --audio-bitrate 192"},
    {"Mono32kHz", 32000, 1, "--audio-bitrate 96"},
    {"Mono44kHz", 44100, 1, ""},
};
INSTANTIATE_TEST_SUITE_P(RatesAndModes, VideoWithAudio, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<audio_case>& info) { return std::string(info.param.name); });

// The probe's one line of the file's only stream: codec, rate, channels, samples, seconds.
std::string probe_pcm(const fs::path& file, std::string& errors)
{
    const fs::path out = scratch() / "probe.txt";
    ct::run_command("ffprobe -v error -select_streams 0 -show_entries "
                    "stream=codec_name,sample_rate,channels,duration_ts,duration -of compact=p=0:nk=1 '" +
                        file.string() + "' > '" + out.string() + "'",
                    scratch(), errors);
    const std::vector<uint8_t> text = ct::read_bytes(out);
    std::string line(text.begin(), text.end());
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// The engine's own PCM in a WAVE or AIFF file beside 15 pictures at 29.97 (15 x 1,001 / 30,000 =
// 0.5005 s): ffprobe reads the samples of exactly that time, 16-bit in the file's byte order,
// and they are the source's (as ffmpeg decodes them, for one file of each kind). Each format at
// each rate and with one and two channels; one and two workers, either writer (the overlapped
// one fills a header that is on the disk already when the file passes its first 64 KiB, and
// one still in its ring when not).
TEST(VideoWithPcmAudio, ReadsWithTheVideosLengthAndTheSourcesSamples)
{
    struct pcm_case {
        const char* format;
        int rate, channels;
        const char* codec;
        int samples;
        const char* seconds;
        const char* runs;
        bool decode;  // also through ffmpeg
    };
    const pcm_case cases[] = {
        {"wave", 48000, 2, "pcm_s16le", 24024, "0.500500", "--threads 2 --overlapped", true},
        {"wave", 32000, 1, "pcm_s16le", 16016, "0.500500", "--threads 1 --overlapped", false},
        {"wave", 44100, 2, "pcm_s16le", 22072, "0.500499", "--threads 1", false},
        {"aiff", 48000, 1, "pcm_s16be", 24024, "0.500500", "--threads 2", false},
        {"aiff", 32000, 2, "pcm_s16be", 16016, "0.500500", "--threads 2 --overlapped", true},
        {"aiff", 44100, 1, "pcm_s16be", 22072, "0.500499", "--threads 1 --overlapped", false},
    };
    for (const pcm_case& c : cases) {
        const std::string what = std::string(c.format) + " " + std::to_string(c.rate) + " Hz, " +
                                 std::to_string(c.channels) + " channel(s), " + c.runs;
        SCOPED_TRACE(what);
        const tamtest::wave_pcm pcm = tones(c.rate, c.channels, 1.0);
        const bool aiff = std::string(c.format) == "aiff";
        const fs::path wav = scratch() / "pcm_source.wav", video = scratch() / "pcm.m2v",
                       audio = scratch() / (std::string("pcm.") + c.format);
        ASSERT_TRUE(tamtest::wave_write(wav.string(), pcm));
        std::string errors;
        ASSERT_EQ(tamhost("--video '" + video_source() + "' --frames 15 --out '" + video.string() + "' --audio '" +
                              wav.string() + "' --audio-out '" + audio.string() + "' --audio-format " + c.format +
                              " " + c.runs,
                          errors),
                  0)
            << errors;
        EXPECT_EQ(errors, "");
        EXPECT_EQ(probe_pcm(audio, errors), std::string(c.codec) + "|" + std::to_string(c.rate) + "|" +
                                                std::to_string(c.channels) + "|" + std::to_string(c.samples) +
                                                "|" + c.seconds);
        EXPECT_EQ(errors, "");
        // The samples after the header, in the file's byte order.
        const std::vector<uint8_t> file = ct::read_bytes(audio);
        const size_t header = aiff ? 54 : 44, count = size_t(c.samples) * size_t(c.channels);
        ASSERT_EQ(file.size(), header + 2 * count);
        std::vector<int16_t> stored(count);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t first = file[header + 2 * i], second = file[header + 2 * i + 1];
            stored[i] = int16_t(aiff ? first << 8 | second : second << 8 | first);
        }
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), pcm.samples.begin()));
        if (c.decode) {
            EXPECT_TRUE(ffmpeg_samples(audio, errors) == stored);
            EXPECT_EQ(errors, "");
        }
    }
}

// A WAVE file that ends before the video ends the pass with the host's text; the audio stream
// keeps every frame coded before, whole.
TEST(VideoWithShortAudio, EndsThePassKeepingTheFramesCodedSoFar)
{
    const tamtest::wave_pcm pcm = tones(48000, 2, 0.5);
    const fs::path wav = scratch() / "short.wav", audio = scratch() / "short.mp2";
    ASSERT_TRUE(tamtest::wave_write(wav.string(), pcm));
    for (const char* workers : {"1", "2"}) {
        std::string errors;
        EXPECT_EQ(tamhost("--video '" + video_source() + "' --audio '" + wav.string() + "' --audio-out '" +
                              audio.string() + "' --threads " + workers,
                          errors),
                  1);
        EXPECT_NE(errors.find("tamhost: tam encoding failed: Audio data seems shorter than Video"), std::string::npos)
            << errors;
        // 24,000 samples: 20 whole frames; the 21st would need samples past the end.
        const int frames = probe_frames(audio, errors);
        EXPECT_EQ(errors, "");
        EXPECT_EQ(frames, 24000 / 1152) << workers;
        EXPECT_EQ(fs::file_size(audio), size_t(frames) * 672);
        const std::vector<int16_t> decoded = ffmpeg_samples(audio, errors);
        EXPECT_EQ(errors, "");
        EXPECT_EQ(decoded.size(), size_t(frames) * 1152 * 2);
    }
}

}  // namespace
