// A source's own audio through its reader: AVI audio in the formats the conversion decodes
// gives ffmpeg's samples (count and values) in the channels asked for, the last short chunk
// included; 16-bit PCM in its own channels is read as stored; a first read past the start
// decodes up to it; DV type 1 audio, 16-bit and 12-bit, through the reader.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/slots.h"
#include "media/avi_reader.h"
#include "media/dv_audio.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/source_reader.h"
#include "tests/dv/dv_fixture.h"
#include "tests/support/reader_test_env.h"
#include "tests/support/tool_output.h"

using namespace media;

namespace {

reader_ptr open_reader(const std::string& path)
{
    char errbuf[reader_error_room] = {};
    CAV* r = nullptr;
    EXPECT_EQ(source_open(errbuf, path.c_str(), &r), 0) << errbuf;
    return reader_ptr(r);
}

std::vector<int16_t> ffmpeg_samples(const std::string& path, int channels, const char* map = "0:a:0")
{
    bool ok = false;
    const std::vector<uint8_t> bytes = test_tools::command_output("ffmpeg -nostdin -v error -i '" + path + "' -map " +
                                                                      map + " -ac " + std::to_string(channels) +
                                                                      " -f s16le -",
                                                                  &ok);
    EXPECT_TRUE(ok);
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// The reader's audio from sample `from` on, as a run opens it (the video first) and the audio
// hooks read it: 1,152 samples a request into the 40,000-byte scratch.
std::vector<int16_t> read_audio(CAV* r, const std::string& path, int32_t rate, int32_t channels, int32_t from = 0)
{
    char errbuf[reader_error_room] = {};
    std::vector<int16_t> out;
    EXPECT_EQ(r->open_video(errbuf, path.c_str()), 0) << errbuf;
    EXPECT_EQ(r->open_audio(errbuf, nullptr, rate, channels), 0) << errbuf;
    wave_format_ex format{};
    int32_t start = -1;
    EXPECT_EQ(r->audio_format(r, errbuf, &format, &start), 0);
    EXPECT_EQ(format.nChannels, channels);
    EXPECT_EQ(format.wBitsPerSample, 16);
    // As the job does: the seek counts stored blocks, which for compressed audio are not the
    // samples; its result is not checked, the conversion decodes up to the position.
    r->audio_seek(r, errbuf, from);
    int32_t position = from;
    for (int guard = 0; guard < 100000; ++guard) {
        int32_t bytes = 0, samples = 0;
        const int rc = r->audio_read(r, errbuf, position, 1152, audio_scratch, audio_scratch_bytes, &bytes, &samples);
        EXPECT_EQ(rc, 0) << errbuf;
        EXPECT_LE(samples, 1152);
        EXPECT_EQ(bytes, samples * channels * 2);
        if (rc || samples == 0)
            break;
        out.insert(out.end(), audio_scratch, audio_scratch + bytes / 2);
        position += samples;
    }
    EXPECT_EQ(r->audio_close(r, errbuf), 0) << errbuf;
    return out;
}

struct codec_case {
    const char* name;
    const char* encoder;
    int rate;
    int channels;
};

TEST(SourceAudio, ConvertedAviAudioHasFfmpegsSamples)
{
    const codec_case cases[] = {
        {"ms_adpcm", "-c:a adpcm_ms", 44100, 2},     {"ima_adpcm", "-c:a adpcm_ima_wav", 22050, 1},
        {"u8", "-c:a pcm_u8", 11025, 1},             {"alaw", "-c:a pcm_alaw", 8000, 2},
        {"mp2", "-c:a mp2 -b:a 192k", 48000, 2},     {"mp3", "-c:a libmp3lame -b:a 128k", 44100, 2},
        {"pcm16", "-c:a pcm_s16le", 32000, 2},
    };
    for (const codec_case& c : cases) {
        SCOPED_TRACE(c.name);
        test_tools::made_file file(std::string("source_") + c.name + ".avi",
                                   "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=32x32:rate=25 -f lavfi -i "
                                   "\"aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=" +
                                       std::to_string(c.rate) + "\" -t 1.7 -c:v rawvideo -pix_fmt bgr24 -ac " +
                                       std::to_string(c.channels) + " " + c.encoder + " -f avi");
        ASSERT_TRUE(file.made);
        reader_ptr r = open_reader(file.path);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->has_audio());
        auto* base = static_cast<AVIbase*>(r.get());
        for (int channels : {c.channels, 3 - c.channels}) {
            SCOPED_TRACE(channels);
            // The output rate only sizes the chunks.
            const std::vector<int16_t> ours = read_audio(r.get(), file.path, 48000, channels);
            const std::vector<int16_t> theirs = ffmpeg_samples(file.path, c.channels);
            const size_t frames = theirs.size() / static_cast<size_t>(c.channels);
            ASSERT_GT(frames, size_t(c.rate));
            ASSERT_EQ(ours.size(), frames * static_cast<size_t>(channels));
            if (channels == c.channels) {
                EXPECT_EQ(ours, theirs);
                // 16-bit PCM in its own channels is read as stored.
                if (std::string(c.name) == "pcm16") {
                    EXPECT_EQ(base->conversion.blocks_per_chunk, 0u);
                }
            } else {
                int off = 0;
                for (size_t i = 0; i < frames; ++i)
                    off += channels == 2 ? ours[2 * i] != theirs[i] || ours[2 * i + 1] != theirs[i]
                                         : std::abs(ours[i] - (theirs[2 * i] + theirs[2 * i + 1]) / 2) > 1;
                EXPECT_EQ(off, 0);
            }
        }
    }
}

TEST(SourceAudio, FirstReadPastTheStartDecodesUpToIt)
{
    test_tools::made_file file("source_late.avi",
                               "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=32x32:rate=25 -f lavfi -i "
                               "sine=r=44100:f=500 -t 1 -c:v rawvideo -pix_fmt bgr24 -c:a adpcm_ms -ac 2 -f avi");
    ASSERT_TRUE(file.made);
    reader_ptr r = open_reader(file.path);
    ASSERT_NE(r, nullptr);
    const std::vector<int16_t> theirs = ffmpeg_samples(file.path, 2);
    // The job seeks the stored blocks to its trim start, then reads at sample 10,000.
    const std::vector<int16_t> ours = read_audio(r.get(), file.path, 44100, 2, 10000);
    ASSERT_EQ(ours.size(), theirs.size() - 2 * 10000);
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin() + 2 * 10000));
}

TEST(SourceAudio, DvTypeOneAudio)
{
    // 16-bit: as ffmpeg extracts it, in two channels or mixed into one.
    const std::vector<dv_fixture::frame> frames = dv_fixture::ffmpeg_frames(false, 10);
    ASSERT_EQ(frames.size(), 10u);
    test_tools::temp_path dv("source_dv.avi");
    ASSERT_TRUE(dv_fixture::write_type1(dv.path, frames, false, dv_fixture::source_word(frames[0])));
    const std::vector<int16_t> theirs = ffmpeg_samples(dv.path, 2);
    reader_ptr r = open_reader(dv.path);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->has_audio());
    EXPECT_EQ(read_audio(r.get(), dv.path, 48000, 2), theirs);
    const std::vector<int16_t> mono = read_audio(r.get(), dv.path, 48000, 1);
    ASSERT_EQ(mono.size(), theirs.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i)
        ASSERT_LE(std::abs(mono[i] - (theirs[2 * i] + theirs[2 * i + 1]) / 2), 1) << i;

    // 12-bit at 32 kHz: reported and delivered as 16-bit samples, the expansion of the codes.
    std::vector<dv_fixture::frame> twelve = dv_fixture::ffmpeg_frames(true, 4);
    std::vector<int16_t> expected;
    for (auto& f : twelve) {
        std::vector<int16_t> codes(2 * 1280);
        for (size_t i = 0; i < codes.size(); ++i)
            codes[i] = static_cast<int16_t>(static_cast<int>(i * 7 % 4000) - 1999);
        dv_fixture::put_audio_12(f, true, 2, codes.data(), 1280);
        for (int16_t c : codes)
            expected.push_back(dv_expand_12bit(c));
    }
    test_tools::temp_path dv12("source_dv12.avi");
    ASSERT_TRUE(dv_fixture::write_type1(dv12.path, twelve, true, dv_fixture::source_word(twelve[0])));
    reader_ptr r12 = open_reader(dv12.path);
    ASSERT_NE(r12, nullptr);
    char errbuf[reader_error_room] = {};
    wave_format_ex format{};
    int32_t start = 0;
    ASSERT_EQ(r12->audio_format(r12.get(), errbuf, &format, &start), 0);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(uint32_t{format.nSamplesPerSec}, 32000u);
    EXPECT_EQ(read_audio(r12.get(), dv12.path, 48000, 2), expected);
}

}  // namespace
