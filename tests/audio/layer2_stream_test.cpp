// Whole Layer II streams from the engine's coder, at every sampling rate, mode and bit
// rate, proven with real decoders (ffmpeg, and madplay, which checks the CRC), compared
// frame by frame with twolame's frame sizes and padding, and measured for their
// signal-to-noise ratio beside twolame's at the same settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/audio/layer2_file.h"
#include "tests/audio/wave.h"
#include "tests/support/file_bytes.h"

namespace {

using test_files::read_file;
using test_files::write_file;

namespace fs = std::filesystem;
using tamtest::layer2_header;
using tamtest::wave_pcm;

constexpr int all_rates[14] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int frames_per_segment = 12;
constexpr int frame_samples = tam::layer2_frame_samples;

struct scratch_dir {
    fs::path path;
    explicit scratch_dir(const std::string& name)
        : path(fs::temp_directory_path() / ("tam_layer2_" + std::to_string(getpid()) + "_" + name))
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~scratch_dir() { fs::remove_all(path); }
    std::string operator/(const std::string& file) const { return (path / file).string(); }
};

struct tool_result {
    int status = -1;
    std::string errors;  // everything the tool wrote to standard error
};

// Runs a shell command with its standard error captured.
tool_result run_tool(const std::string& command, const scratch_dir& dir)
{
    const std::string err = dir / "stderr.txt";
    const int raw = std::system((command + " 2>'" + err + "'").c_str());
    tool_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const std::vector<uint8_t> text = read_file(err);
    r.errors.assign(text.begin(), text.end());
    return r;
}

std::vector<int16_t> decode_with_ffmpeg(const std::string& input, const scratch_dir& dir, std::string* errors)
{
    const std::string out = dir / "decoded.raw";
    const tool_result r =
        run_tool("ffmpeg -nostdin -v error -xerror -y -i '" + input + "' -f s16le -acodec pcm_s16le '" + out + "'", dir);
    *errors = r.errors;
    if (r.status != 0 && errors->empty())
        *errors = "ffmpeg exit status " + std::to_string(r.status);
    const std::vector<uint8_t> bytes = read_file(out);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

// Two channels of tones with a shared component and a little noise; the mono source is
// their mix.
wave_pcm source_signal(int fs, int channels)
{
    wave_pcm pcm;
    pcm.sampling_rate = fs;
    pcm.channels = channels;
    const size_t n = size_t(frames_per_segment) * frame_samples;
    pcm.samples.resize(n * size_t(channels));
    uint32_t state = 99991;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % 401u) - 200;
    };
    for (size_t t = 0; t < n; ++t) {
        const double x = double(t) / fs;
        const double shared = 3000 * std::sin(2 * M_PI * 1700 * x);
        const int l = int(7000 * std::sin(2 * M_PI * 440 * x) + shared + 1200 * std::sin(2 * M_PI * 6100 * x)) + noise();
        const int r = int(6000 * std::sin(2 * M_PI * 660 * x) + shared + 1000 * std::sin(2 * M_PI * 4100 * x)) + noise();
        if (channels == 2) {
            pcm.samples[2 * t] = int16_t(l);
            pcm.samples[2 * t + 1] = int16_t(r);
        } else {
            pcm.samples[t] = int16_t((l + r) >> 1);
        }
    }
    return pcm;
}

// Delay of the decoded signal against the source, by least squared difference.
int find_lag(const wave_pcm& src, const std::vector<int16_t>& decoded, size_t first_sample)
{
    const int ch = src.channels;
    int best = -1;
    double best_error = 0.0;
    for (int lag = 0; lag <= 2 * frame_samples; ++lag) {
        double e = 0.0;
        for (size_t t = frame_samples; t < size_t(3 * frame_samples); ++t)
            for (int c = 0; c < ch; ++c) {
                const size_t d = (first_sample + t + size_t(lag)) * size_t(ch) + size_t(c);
                if (d >= decoded.size())
                    return best;
                const double diff = double(src.samples[t * size_t(ch) + size_t(c)]) - decoded[d];
                e += diff * diff;
            }
        if (best < 0 || e < best_error) {
            best = lag;
            best_error = e;
        }
    }
    return best;
}

// Signal-to-noise ratio over the middle of a segment, away from the edges where the
// filter banks start up and where the previous segment's tail rings out.
double snr_db(const wave_pcm& src, const std::vector<int16_t>& decoded, size_t first_sample, int lag)
{
    const int ch = src.channels;
    double signal = 0.0, noise = 0.0;
    for (size_t t = frame_samples; t + frame_samples < src.frames(); ++t)
        for (int c = 0; c < ch; ++c) {
            const double s = src.samples[t * size_t(ch) + size_t(c)];
            const size_t d = (first_sample + t + size_t(lag)) * size_t(ch) + size_t(c);
            const double e = s - (d < decoded.size() ? decoded[d] : 0);
            signal += s * s;
            noise += e * e;
        }
    return 10.0 * std::log10(signal / std::max(noise, 1.0));
}

// The standard's table of allowed bit rates per mode, which the coder keeps to (and twolame
// and libmad too).
bool rate_allowed(int mode, int kbps)
{
    if (mode == 0)
        return kbps <= 192;
    return kbps != 32 && kbps != 48 && kbps != 56 && kbps != 80;
}

struct segment {
    int mode = 0;
    int kbps = 0;
    int crc = 0;
    size_t first_frame = 0;
    double snr = NAN;
    bool twolame = false;
    size_t twolame_first_frame = 0;
    double twolame_snr = NAN;
};

class Layer2Streams : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Layer2Streams, DecodeCleanlyAndMatchTwolameFraming)
{
    const int fs = std::get<0>(GetParam());
    const int channels = std::get<1>(GetParam());
    const scratch_dir dir("streams_" + std::to_string(fs) + "_" + std::to_string(channels));
    const wave_pcm src = source_signal(fs, channels);
    const std::string src_path = dir / "source.wav";
    ASSERT_TRUE(tamtest::wave_write(src_path, src));

    const std::vector<int> modes = channels == 1 ? std::vector<int>{0} : std::vector<int>{1, 2, 3};
    static const char* twolame_mode[4] = {"m", "s", "j", "d"};
    std::vector<segment> segments;
    std::vector<uint8_t> ours, theirs;
    size_t our_frames = 0, their_frames = 0;

    for (int mode : modes)
        for (int kbps : all_rates) {
            if (!rate_allowed(mode, kbps))
                continue;
            std::vector<layer2_header> our_headers;
            for (int crc = 0; crc < 2; ++crc) {
                const std::string where = std::to_string(fs) + " Hz mode " + std::to_string(mode) + " " +
                                          std::to_string(kbps) + " kbit/s crc " + std::to_string(crc);
                const tam::layer2_settings s = tamtest::layer2_settings_of(mode, kbps, fs, crc);
                std::vector<uint8_t> stream;
                std::string why;
                ASSERT_TRUE(tamtest::layer2_encode_pcm(src, s, &stream, &why)) << where << ": " << why;
                ASSERT_TRUE(tamtest::layer2_split(stream, &our_headers, &why)) << where << ": " << why;
                ASSERT_EQ(our_headers.size(), size_t(frames_per_segment)) << where;

                // Padding keeps the average rate exactly: after k frames floor((k + 1) × f)
                // frames are padded, f being the byte fraction per frame.
                const int64_t remainder = 144000LL * kbps % fs;
                for (size_t k = 0; k < our_headers.size(); ++k) {
                    const layer2_header& h = our_headers[k];
                    const int64_t expected_padding =
                        int64_t(k + 2) * remainder / fs - int64_t(k + 1) * remainder / fs;
                    EXPECT_EQ(h.padding, expected_padding) << where << " frame " << k;
                    EXPECT_EQ(h.protection, crc) << where;
                    EXPECT_EQ(h.bytes, 144000 * kbps / fs + h.padding) << where;
                    if (mode == 2)
                        EXPECT_LE(h.mode, 1) << where;
                    else
                        EXPECT_EQ(h.mode, mode == 0 ? 3 : mode == 1 ? 0 : 2) << where;
                }
                segment seg;
                seg.mode = mode;
                seg.kbps = kbps;
                seg.crc = crc;
                seg.first_frame = our_frames;
                our_frames += our_headers.size();
                ours.insert(ours.end(), stream.begin(), stream.end());
                segments.push_back(seg);
            }

            const std::string out = dir / "twolame.mp2";
            const tool_result r = run_tool("twolame --quiet -d -m " + std::string(twolame_mode[mode]) + " -b " +
                                               std::to_string(kbps) + " '" + src_path + "' '" + out + "'",
                                           dir);
            ASSERT_EQ(r.status, 0) << "twolame " << mode << " " << kbps << ": " << r.errors;
            const std::vector<uint8_t> stream = read_file(out);
            std::vector<layer2_header> their_headers;
            std::string why;
            ASSERT_TRUE(tamtest::layer2_split(stream, &their_headers, &why)) << "twolame: " << why;
            ASSERT_GE(their_headers.size(), our_headers.size());
            // twolame starts its padding accumulator at 0 where this coder starts it at
            // -f: its first frame is never padded, and from its second frame on it pads
            // exactly as this coder does from its first.
            EXPECT_EQ(their_headers[0].padding, 0) << fs << " " << kbps;
            EXPECT_EQ(their_headers[0].bytes, 144000 * kbps / fs) << fs << " " << kbps;
            for (size_t k = 0; k + 1 < our_headers.size(); ++k) {
                EXPECT_EQ(our_headers[k].bytes, their_headers[k + 1].bytes) << fs << " " << kbps << " frame " << k;
                EXPECT_EQ(our_headers[k].padding, their_headers[k + 1].padding)
                    << fs << " " << kbps << " frame " << k;
            }
            // Both CRC variants are compared with the same twolame stream.
            for (size_t i = segments.size() - 2; i < segments.size(); ++i) {
                segments[i].twolame = true;
                segments[i].twolame_first_frame = their_frames;
            }
            their_frames += their_headers.size();
            theirs.insert(theirs.end(), stream.begin(), stream.end());
        }

    // Every segment goes to the decoders as one stream: rates and modes change from frame
    // to frame, which decoders must follow anyway.
    write_file(dir / "ours.mp2", ours);
    std::string errors;
    const std::vector<int16_t> decoded = decode_with_ffmpeg(dir / "ours.mp2", dir, &errors);
    EXPECT_EQ(errors, "");
    ASSERT_EQ(decoded.size(), our_frames * frame_samples * size_t(channels));

    const tool_result mad = run_tool(std::string("madplay -q ") + (channels == 2 ? "-S " : "") + "-o raw:'" +
                                         (dir / "madplay.raw") + "' '" + (dir / "ours.mp2") + "'",
                                     dir);
    EXPECT_EQ(mad.status, 0);
    EXPECT_EQ(mad.errors, "");
    EXPECT_GT(fs::file_size(dir / "madplay.raw"), 0u);

    write_file(dir / "twolame_all.mp2", theirs);
    const std::vector<int16_t> their_decoded = decode_with_ffmpeg(dir / "twolame_all.mp2", dir, &errors);
    EXPECT_EQ(errors, "");

    // Delays from the highest rate of the first mode: the analysis and synthesis banks
    // together delay by 481 samples.
    const auto last_of_first_mode =
        std::find_if(segments.rbegin(), segments.rend(), [&](const segment& s) { return s.mode == modes[0]; });
    ASSERT_NE(last_of_first_mode, segments.rend());
    const segment& reference = *std::next(last_of_first_mode);  // the one without CRC
    const int lag = find_lag(src, decoded, reference.first_frame * frame_samples);
    EXPECT_EQ(lag, 481);
    const auto their_reference = std::find_if(segments.rbegin(), segments.rend(), [&](const segment& s) {
        return s.twolame && s.mode == modes[0];
    });
    ASSERT_NE(their_reference, segments.rend());
    const int their_lag = find_lag(src, their_decoded, their_reference->twolame_first_frame * frame_samples);
    ASSERT_GE(their_lag, 0);

    std::printf("Layer II at %d Hz, %s: signal-to-noise ratio in dB (tones and noise)\n", fs,
                channels == 1 ? "mono" : "two channels");
    std::printf("  mode    kbit/s   ours  ours+crc  twolame\n");
    static const char* mode_name[4] = {"mono", "stereo", "joint", "dual"};
    for (size_t i = 0; i < segments.size(); ++i) {
        segment& s = segments[i];
        s.snr = snr_db(src, decoded, s.first_frame * frame_samples, lag);
        if (s.twolame)
            s.twolame_snr = snr_db(src, their_decoded, s.twolame_first_frame * frame_samples, their_lag);
        // A sane floor: even table c at 32 kbit/s keeps the strongest tones.
        EXPECT_GT(s.snr, 6.0) << mode_name[s.mode] << " " << s.kbps << " crc " << s.crc;
        if (s.crc == 1) {
            const segment& plain = segments[i - 1];
            if (s.twolame)
                std::printf("  %-6s  %6d  %5.1f  %8.1f  %7.1f\n", mode_name[s.mode], s.kbps, plain.snr, s.snr,
                            s.twolame_snr);
            else
                std::printf("  %-6s  %6d  %5.1f  %8.1f        -\n", mode_name[s.mode], s.kbps, plain.snr, s.snr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndChannels, Layer2Streams,
                         ::testing::Combine(::testing::Values(32000, 44100, 48000), ::testing::Values(1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::to_string(std::get<0>(info.param)) + "Hz_" +
                                    (std::get<1>(info.param) == 1 ? "mono" : "two_channels");
                         });

// The test tool itself: the same bytes as the coder gives in process, and the coder's
// texts for rates it refuses.
TEST(Layer2Tool, EncodesWaveFilesAndReportsRefusedRates)
{
    const scratch_dir dir("tool");
    const std::string tool = std::string(TAM_BINARY_DIR) + "/tests/audio/l2enc";
    wave_pcm pcm = source_signal(48000, 2);
    ASSERT_TRUE(tamtest::wave_write(dir / "in.wav", pcm));
    tool_result r = run_tool("'" + tool + "' -m joint -b 256 -p '" + (dir / "in.wav") + "' '" + (dir / "out.mp2") + "'",
                             dir);
    ASSERT_EQ(r.status, 0) << r.errors;
    const tam::layer2_settings s = tamtest::layer2_settings_of(2, 256, 48000, 1);
    std::vector<uint8_t> expected;
    std::string why;
    ASSERT_TRUE(tamtest::layer2_encode_pcm(pcm, s, &expected, &why)) << why;
    EXPECT_EQ(read_file(dir / "out.mp2"), expected);

    r = run_tool("'" + tool + "' -b 40 '" + (dir / "in.wav") + "' '" + (dir / "bad.mp2") + "'", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "l2enc: MPEG/AUDIO: bitrate 40 kbps is not allowed phase 1/layer 2\n");
    EXPECT_FALSE(fs::exists(dir / "bad.mp2"));

    pcm.sampling_rate = 22050;
    ASSERT_TRUE(tamtest::wave_write(dir / "low.wav", pcm));
    r = run_tool("'" + tool + "' -b 64 '" + (dir / "low.wav") + "' '" + (dir / "bad.mp2") + "'", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "l2enc: MPEG/AUDIO: sampling frequency 22050 Hz is not allowed phase 1\n");

    // A file that is not WAVE, and one cut inside its header, are refused without a crash.
    write_file(dir / "junk.wav", {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'f', 'm', 't'});
    r = run_tool("'" + tool + "' '" + (dir / "junk.wav") + "' '" + (dir / "bad.mp2") + "'", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "l2enc: no data chunk\n");

    // A file whose data chunk holds no sample is reported, not coded into nothing.
    wave_pcm empty;
    empty.sampling_rate = 48000;
    empty.channels = 2;
    ASSERT_TRUE(tamtest::wave_write(dir / "empty.wav", empty));
    r = run_tool("'" + tool + "' '" + (dir / "empty.wav") + "' '" + (dir / "bad.mp2") + "'", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "l2enc: empty data chunk\n");

    // A one-channel file is coded at a rate the standard allows for it (192 kbit/s).
    wave_pcm mono = source_signal(44100, 1);
    ASSERT_TRUE(tamtest::wave_write(dir / "mono.wav", mono));
    r = run_tool("'" + tool + "' '" + (dir / "mono.wav") + "' '" + (dir / "mono.mp2") + "'", dir);
    ASSERT_EQ(r.status, 0) << r.errors;
    std::vector<layer2_header> headers;
    ASSERT_TRUE(tamtest::layer2_split(read_file(dir / "mono.mp2"), &headers, &why)) << why;
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers[0].bitrate_index, 10);
    EXPECT_EQ(headers[0].mode, 3);
}

}  // namespace
