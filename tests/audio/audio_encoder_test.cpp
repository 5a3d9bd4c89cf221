// The audio encoder as the engine core drives it: set-up, pacing by video fields, inline steps
// and the audio thread, the elementary stream and the access-unit queue, and the failures of a
// run. The host's audio and the output device are this file's own hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio/audio_service.h"
#include "engine/audio/layer2.h"
#include "engine/core/log.h"
#include "engine/tam.h"
#include "tests/audio/layer2_file.h"

namespace {

// What the hooks below see and do. Only one pass runs at a time; the audio thread and the
// test's thread meet through the lock.
struct fake_host {
    std::mutex lock;
    int64_t audio_end = INT64_MAX;  // the fetch fails from this position on
    std::vector<int64_t> positions;
    std::vector<uint8_t> stream;      // committed bytes, device or queue
    std::vector<int> asked, kept;     // lengths asked for and committed
    std::vector<int> unit_samples;    // samples per committed queue unit
    std::vector<int32_t> pcm_counts;  // sample frames asked for per PCM request
    int rewrites = 0;
    uint8_t buffer[8192];
    int queue_inits = 0, queue_rate = 0, queue_bit_rate = 0, queue_ends = 0;
    int fail_reserve_at = -1;         // the reservation that fails (queue)
    int pcm_channels = 2;             // of the engine's own PCM output
};
fake_host host;

int16_t sample_at(int64_t position, int channel)
{
    return int16_t(9000.0 * std::sin(double(position) * (channel ? 0.031 : 0.047)));
}

int fetch(char* errbuf, int64_t position, int32_t count, int16_t* left, int16_t* right)
{
    std::lock_guard<std::mutex> held(host.lock);
    host.positions.push_back(position);
    if (position + count > host.audio_end) {
        std::snprintf(errbuf, tam_errbuf_room, "the test's audio has ended");
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        left[i] = sample_at(position + i, 0);
        if (right)
            right[i] = sample_at(position + i, 1);
    }
    return 0;
}

uint8_t* reserve(int length)
{
    std::lock_guard<std::mutex> held(host.lock);
    host.asked.push_back(length);
    std::memset(host.buffer, 0xEE, sizeof host.buffer);
    return host.buffer;
}

int commit(int length)
{
    std::lock_guard<std::mutex> held(host.lock);
    host.kept.push_back(length);
    host.stream.insert(host.stream.end(), host.buffer, host.buffer + length);
    return 0;
}

void queue_init(int32_t rate, int32_t bit_rate)
{
    std::lock_guard<std::mutex> held(host.lock);
    ++host.queue_inits;
    host.queue_rate = rate;
    host.queue_bit_rate = bit_rate;
}

uint8_t* queue_reserve(char* errbuf, int32_t length)
{
    if (int(host.asked.size()) == host.fail_reserve_at) {
        std::snprintf(errbuf, tam_errbuf_room, "Mux audio buffer overflow");
        return nullptr;
    }
    return reserve(length);
}

int queue_commit(char*, int32_t length, int32_t samples)
{
    host.unit_samples.push_back(samples);
    return commit(length);
}

int queue_end()
{
    std::lock_guard<std::mutex> held(host.lock);
    ++host.queue_ends;
    return 0;
}

const tam::audio_au_ops fake_queue{queue_init, queue_reserve, queue_commit, queue_end};

// Any non-null device: the hooks below never look at it.
fexp_writer* const device = reinterpret_cast<fexp_writer*>(&host);

}  // namespace

int32_t host_get_audio_stereo(char* errbuf, int64_t position, int32_t count, int16_t* left, int16_t* right)
{
    return fetch(errbuf, position, count, left, right);
}

int32_t host_get_audio_mono(char* errbuf, int64_t position, int32_t count, int16_t* samples)
{
    return fetch(errbuf, position, count, samples, nullptr);
}

uint8_t* fexp_get_buffer(fexp_writer* d, char* errbuf, int bytes)
{
    if (d != device) {
        std::snprintf(errbuf, tam_errbuf_room, "wrong device");
        return nullptr;
    }
    return reserve(bytes);
}

int fexp_commit(fexp_writer*, char*, int bytes)
{
    return commit(bytes);
}

int32_t host_get_audio_pcm(char* errbuf, int64_t position, int32_t count, void* buffer)
{
    const int channels = host.pcm_channels;
    {
        std::lock_guard<std::mutex> held(host.lock);
        host.pcm_counts.push_back(count);
    }
    std::vector<int16_t> left(static_cast<size_t>(count)), right(static_cast<size_t>(count));
    if (fetch(errbuf, position, count, left.data(), channels == 2 ? right.data() : nullptr) != 0)
        return -1;
    auto* out = static_cast<int16_t*>(buffer);
    for (int32_t i = 0; i < count; ++i) {
        out[i * channels] = left[size_t(i)];
        if (channels == 2)
            out[i * channels + 1] = right[size_t(i)];
    }
    return 0;
}

int fexp_rewrite(fexp_writer*, char*, int64_t offset, const void* data, int bytes)
{
    std::lock_guard<std::mutex> held(host.lock);
    ++host.rewrites;
    EXPECT_LE(size_t(offset) + size_t(bytes), host.stream.size());
    std::memcpy(host.stream.data() + offset, data, size_t(bytes));
    return 0;
}

namespace {

using namespace tam;

constexpr tam_frame_rate ntsc = tam_frame_rate_of(4);
constexpr tam_frame_rate pal = tam_frame_rate_of(3);

std::string latched_error()
{
    char text[65536] = {};
    engine_error_text(text, sizeof text);
    return text;
}

class AudioEncoder : public testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> held(host.lock);
        host.audio_end = INT64_MAX;
        host.positions.clear();
        host.stream.clear();
        host.asked.clear();
        host.kept.clear();
        host.unit_samples.clear();
        host.pcm_counts.clear();
        host.rewrites = 0;
        host.queue_inits = host.queue_ends = 0;
        host.fail_reserve_at = -1;
        engine_error_reset();
    }

    // Reset and set-up of one run; 0 or the set-up's result with its text in err_.
    int start_run(int mode, int kbps, int fs, tam_frame_rate fps, int first_field, const audio_au_ops* queue = nullptr,
                  int exec_mode = AE_EXEC_MODE_MPG)
    {
        err_[0] = '\0';
        audio_run_reset(err_, queue ? nullptr : device, queue);
        return audio_setup(err_, exec_mode, mode, kbps, fs, 1, fps, first_field);
    }

    char err_[tam_errbuf_room] = {};
};

TEST_F(AudioEncoder, FirstPictureAt48kHzAnd2997CodesTwoFrames)
{
    ASSERT_EQ(start_run(AE_MPG_MODE_STEREO, 224, 48000, ntsc, 0), 0) << err_;
    // The first picture ends at field 2: 2 × 800.8008... samples, so 1,601 samples are due and
    // two frames are coded; the audio runs up to one frame ahead.
    ASSERT_EQ(audio_pace(-1, err_, 2), 0) << err_;
    audio_run_counts c = audio_counts();
    EXPECT_EQ(c.target, 1601);
    EXPECT_EQ(c.coded, 2304);
    EXPECT_EQ(host.positions, (std::vector<int64_t>{0, 1152}));
    EXPECT_EQ(host.stream.size(), 2u * 672u);

    // A picture displayed before the one coded last leaves the target where it is.
    ASSERT_EQ(audio_pace(-1, err_, 1), 0);
    ASSERT_EQ(audio_pace(-1, err_, 2), 0);
    EXPECT_EQ(audio_counts().target, 1601);
    EXPECT_EQ(host.positions.size(), 2u);

    // Up to the end of picture 30 (field 60): 48,048 samples, 42 frames.
    ASSERT_EQ(audio_pace(-1, err_, 60), 0);
    c = audio_counts();
    EXPECT_EQ(c.target, 48048);
    EXPECT_EQ(c.coded, 42 * 1152);
    EXPECT_EQ(audio_finish(err_), 0);
    EXPECT_EQ(audio_counts().coded, 42 * 1152);
    EXPECT_EQ(host.queue_ends, 0);  // an elementary stream has no queue to end

    std::vector<tamtest::layer2_header> frames;
    std::string why;
    ASSERT_TRUE(tamtest::layer2_split(host.stream, &frames, &why)) << why;
    EXPECT_EQ(frames.size(), 42u);
    EXPECT_EQ(tam::error_count.load(), 0);
}

TEST_F(AudioEncoder, PassStartingLaterFetchesFromItsFirstField)
{
    // Field 7 at 25 frames a second and 32 kHz: 640 samples per field.
    ASSERT_EQ(start_run(0, 128, 32000, pal, 7), 0) << err_;
    EXPECT_EQ(audio_counts().start_sample, 4480);
    ASSERT_EQ(audio_pace(-1, err_, 3), 0);
    EXPECT_EQ(host.positions, (std::vector<int64_t>{4480, 4480 + 1152}));
}

TEST_F(AudioEncoder, FramesCommitTheirBytesAlthoughWordsAreCopied)
{
    // At 44.1 kHz and 224 kbit/s frames are 731 or 732 bytes: room for whole words is asked,
    // the frame's own length committed.
    ASSERT_EQ(start_run(2, 224, 44100, pal, 0), 0) << err_;
    ASSERT_EQ(audio_pace(-1, err_, 8), 0);  // 7,056 samples: 7 frames
    ASSERT_EQ(host.kept.size(), 7u);
    for (size_t i = 0; i < host.kept.size(); ++i) {
        EXPECT_TRUE(host.kept[i] == 731 || host.kept[i] == 732) << i;
        EXPECT_EQ(host.asked[i], (host.kept[i] + 3) & ~3) << i;
    }
    EXPECT_EQ(host.kept[0], 731);
    EXPECT_EQ(host.kept[1], 732);
}

TEST_F(AudioEncoder, SetUpRefusesRatesWithTheirTexts)
{
    struct refusal {
        int mode, kbps, fs;
        const char* text;
    };
    const refusal cases[] = {
        {AE_MPG_MODE_STEREO, 40, 44100, "MPEG/AUDIO: bitrate 40 kbps is not allowed phase 1/layer 2"},
        {0, 224, 48000, "MPEG/AUDIO: bitrate 224 kbps is not allowed phase 1/layer 2"},
        {2, 80, 48000, "MPEG/AUDIO: bitrate 80 kbps is not allowed phase 1/layer 2"},
        {AE_MPG_MODE_STEREO, 224, 22050, "MPEG/AUDIO: sampling frequency 22050 Hz is not allowed phase 1"},
    };
    for (const refusal& r : cases) {
        EXPECT_EQ(start_run(r.mode, r.kbps, r.fs, pal, 0), -1);
        EXPECT_STREQ(err_, r.text);
        // A run that was never set up codes nothing, whatever the pacing says.
        EXPECT_EQ(audio_pace(-1, err_, 50), 0);
        EXPECT_TRUE(host.positions.empty());
    }
}

TEST_F(AudioEncoder, AudioShorterThanVideoKeepsTheFramesCodedSoFar)
{
    // The host's audio ends inside the fourth frame.
    host.audio_end = 3 * 1152 + 500;
    ASSERT_EQ(start_run(AE_MPG_MODE_STEREO, 192, 48000, pal, 0), 0) << err_;
    EXPECT_EQ(audio_pace(-1, err_, 20), -1);
    EXPECT_STREQ(err_, "Audio data seems shorter than Video");
    EXPECT_EQ(latched_error(), "Audio data seems shorter than Video");
    EXPECT_EQ(host.stream.size(), 3u * 576u);
    EXPECT_EQ(audio_counts().coded, 3 * 1152);
    EXPECT_EQ(audio_counts().error, 1);
    // Every later step returns at once; the end of the pass does not wait for the target.
    EXPECT_EQ(audio_pace(-1, err_, 40), -1);
    EXPECT_EQ(audio_finish(err_), 0);
    EXPECT_EQ(host.positions.size(), 4u);

    // One channel keeps the host's own text. The next run starts afresh.
    engine_error_reset();
    ASSERT_EQ(start_run(0, 96, 48000, pal, 0), 0) << err_;
    EXPECT_EQ(audio_counts().error, 0);
    EXPECT_EQ(audio_pace(-1, err_, 20), -1);
    EXPECT_STREQ(err_, "the test's audio has ended");
}

TEST_F(AudioEncoder, MultiplexedRunFillsTheQueue)
{
    // Layer II, although the parameters ask for PCM: a multiplexed pass carries nothing else.
    ASSERT_EQ(start_run(AE_MPG_MODE_STEREO, 224, 44100, ntsc, 0, &fake_queue, AE_EXEC_MODE_WAVE), 0) << err_;
    ASSERT_EQ(pcm_header_reserve(err_), 0);
    EXPECT_EQ(host.queue_inits, 1);
    EXPECT_EQ(host.queue_rate, 44100);
    EXPECT_EQ(host.queue_bit_rate, 224000);
    ASSERT_EQ(audio_pace(-1, err_, 10), 0);
    ASSERT_EQ(audio_finish(err_), 0);
    EXPECT_EQ(host.queue_ends, 1);
    // 5 pictures at 29.97: 7,357 samples, 7 frames.
    EXPECT_EQ(host.unit_samples, std::vector<int>(7, 1152));
    std::vector<tamtest::layer2_header> frames;
    std::string why;
    ASSERT_TRUE(tamtest::layer2_split(host.stream, &frames, &why)) << why;
    EXPECT_EQ(frames.size(), 7u);

    // A full queue fails the run with the queue's text.
    engine_error_reset();
    ASSERT_EQ(start_run(AE_MPG_MODE_STEREO, 224, 44100, ntsc, 0, &fake_queue), 0) << err_;
    host.fail_reserve_at = int(host.asked.size()) + 2;
    EXPECT_EQ(audio_pace(-1, err_, 10), -1);
    EXPECT_EQ(latched_error(), "Mux audio buffer overflow");
    EXPECT_EQ(host.unit_samples.size(), 7u + 2u);
}

uint32_t le32_at(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint32_t be32_at(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

// The engine's own PCM: the header goes out at the first picture for no samples, the samples up
// to the target exactly (from the pass's first field, at most 2,048 sample frames a request, in
// the file's byte order), and the end of the pass puts the header for them over the first.
TEST_F(AudioEncoder, PcmOutputWritesItsHeaderFirstAndFillsItAtTheEnd)
{
    struct pcm_case {
        const char* what;
        int exec_mode, mpg_mode, fs;
        tam_frame_rate fps;
        int first_field, fields;  // the pass's first field, and the fields paced from it
        int64_t start, samples;   // the first sample and the samples written
    };
    const pcm_case cases[] = {
        // 60 fields at 29.97: 60 x 48,000 x 1,001 / 60,000 = 48,048 samples, in 23 pieces of
        // 2,048 and one of 944.
        {"WAVE, stereo, 48 kHz", AE_EXEC_MODE_WAVE, AE_MPG_MODE_STEREO, 48000, ntsc, 0, 60, 0, 48048},
        // From field 7 at 25 frames a second and 32 kHz (640 samples a field): from sample 4,480,
        // 13 fields of 640.
        {"AIFF, mono, 32 kHz", AE_EXEC_MODE_AIFF, 0, 32000, pal, 7, 13, 4480, 8320},
        {"AIFF, stereo, 44.1 kHz", AE_EXEC_MODE_AIFF, 2, 44100, pal, 0, 5, 0, 4410},
        {"WAVE, mono, 44.1 kHz", AE_EXEC_MODE_WAVE, 0, 44100, ntsc, 0, 1, 0, 735},
    };
    for (const pcm_case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const bool aiff = c.exec_mode == AE_EXEC_MODE_AIFF;
        const int channels = c.mpg_mode == 0 ? 1 : 2;
        const size_t header = aiff ? 54 : 44;
        host.pcm_channels = channels;
        // No Layer II rate is needed (0 kbit/s would be refused).
        ASSERT_EQ(start_run(c.mpg_mode, 0, c.fs, c.fps, c.first_field, nullptr, c.exec_mode), 0) << err_;
        ASSERT_EQ(pcm_header_reserve(err_), 0) << err_;
        ASSERT_EQ(host.stream.size(), header);
        EXPECT_EQ(aiff ? be32_at(host.stream, 42) : le32_at(host.stream, 40), aiff ? 8u : 0u);  // no samples yet
        ASSERT_EQ(audio_pace(-1, err_, c.fields), 0) << err_;
        EXPECT_EQ(audio_counts().coded, c.samples);
        ASSERT_EQ(audio_finish(err_), 0);
        EXPECT_EQ(host.rewrites, 1);
        const uint32_t data = uint32_t(c.samples * channels * 2);
        ASSERT_EQ(host.stream.size(), header + data);
        int64_t asked = 0;
        for (const int32_t n : host.pcm_counts) {
            EXPECT_LE(n, 2048);
            asked += n;
        }
        EXPECT_EQ(asked, c.samples);
        ASSERT_FALSE(host.positions.empty());
        EXPECT_EQ(host.positions[0], c.start);

        const std::vector<uint8_t>& f = host.stream;
        if (aiff) {
            EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "FORM");
            EXPECT_EQ(be32_at(f, 4), data + 46);
            EXPECT_EQ(f[21], channels);
            EXPECT_EQ(be32_at(f, 22), uint32_t(c.samples));
            EXPECT_EQ(be32_at(f, 42), data + 8);
        } else {
            EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
            EXPECT_EQ(le32_at(f, 4), data + 36);
            EXPECT_EQ(f[22], channels);
            EXPECT_EQ(le32_at(f, 24), uint32_t(c.fs));
            EXPECT_EQ(le32_at(f, 40), data);
        }
        for (int64_t i = 0; i < c.samples; i += 97)
            for (int ch = 0; ch < channels; ++ch) {
                const size_t at = header + size_t(i * channels + ch) * 2;
                const int16_t got = aiff ? int16_t(f[at] << 8 | f[at + 1]) : int16_t(f[at] | f[at + 1] << 8);
                ASSERT_EQ(got, sample_at(c.start + i, ch)) << "sample " << i << " channel " << ch;
            }
    }
}

// The host's audio ends inside the third piece: the pass stops with the host's text, and the
// header counts the two pieces written.
TEST_F(AudioEncoder, PcmOutputShorterThanVideoKeepsAHeaderForWhatItHas)
{
    host.audio_end = 5000;
    ASSERT_EQ(start_run(AE_MPG_MODE_STEREO, 224, 48000, pal, 0, nullptr, AE_EXEC_MODE_WAVE), 0) << err_;
    ASSERT_EQ(pcm_header_reserve(err_), 0) << err_;
    EXPECT_EQ(audio_pace(-1, err_, 20), -1);
    EXPECT_EQ(latched_error(), "the test's audio has ended");
    EXPECT_EQ(audio_finish(err_), 0);
    ASSERT_EQ(host.stream.size(), 44u + 2 * 2048 * 4);
    EXPECT_EQ(le32_at(host.stream, 40), 2u * 2048 * 4);
}

// The stream coded on the audio thread, woken picture by picture as two workers pace it, is the
// one the single worker codes inline.
TEST_F(AudioEncoder, ThreadCodesTheSameStreamAsTheSingleWorker)
{
    ASSERT_EQ(start_run(2, 256, 48000, ntsc, 0), 0) << err_;
    for (int fields = 2; fields <= 120; fields += 2)
        ASSERT_EQ(audio_pace(-1, err_, fields), 0);
    ASSERT_EQ(audio_finish(err_), 0);
    const std::vector<uint8_t> inline_stream = host.stream;
    const int64_t inline_coded = audio_counts().coded;

    plat::thread* t = audio_thread_start(0);
    ASSERT_NE(t, nullptr);
    for (int pass = 0; pass < 3; ++pass) {
        host.stream.clear();
        ASSERT_EQ(start_run(2, 256, 48000, ntsc, 0), 0) << err_;
        // Coding order: an anchor, then the B pictures displayed before it.
        for (int fields = 6; fields <= 120; fields += 6) {
            ASSERT_EQ(audio_pace(pass % 2, err_, fields), 0);
            ASSERT_EQ(audio_pace(1 - pass % 2, err_, fields - 4), 0);
            ASSERT_EQ(audio_pace(pass % 2, err_, fields - 2), 0);
        }
        ASSERT_EQ(audio_finish(err_), 0);
        EXPECT_EQ(audio_counts().coded, inline_coded);
        EXPECT_EQ(host.stream, inline_stream) << "pass " << pass;
    }

    // A pass whose audio fails on the thread: the error is latched, the thread lives on and
    // serves the next pass.
    host.stream.clear();
    host.audio_end = 10 * 1152;
    ASSERT_EQ(start_run(2, 256, 48000, ntsc, 0), 0) << err_;
    EXPECT_EQ(audio_pace(0, err_, 120), 0);
    EXPECT_EQ(audio_finish(err_), 0);
    EXPECT_EQ(audio_counts().error, 1);
    EXPECT_EQ(latched_error(), "Audio data seems shorter than Video");
    EXPECT_EQ(host.stream.size(), inline_stream.size() * 10 / size_t(inline_coded / 1152));

    engine_error_reset();
    host.stream.clear();
    host.audio_end = INT64_MAX;
    ASSERT_EQ(start_run(2, 256, 48000, ntsc, 0), 0) << err_;
    ASSERT_EQ(audio_pace(0, err_, 120), 0);
    ASSERT_EQ(audio_finish(err_), 0);
    EXPECT_EQ(host.stream, inline_stream);
    audio_thread_stop();
}

}  // namespace
