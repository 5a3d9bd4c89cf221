// External audio files: WAVE and AIFF made by ffmpeg and sox read sample for sample as
// ffmpeg decodes them; AVI audio, PCM and DV type 1; hand-made files for the header rules
// (kept format bytes, chunks before and after, SSND offsets, clamped sizes and seeks); the
// refusals (AIFC, not RIFF or FORM, not 16-bit PCM, a sub-format that only begins as PCM's,
// implausible and AIFF rates); one and two channels delivered as the job asks; buffers never
// overrun.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "media/avi_parser.h"
#include "media/dv_audio.h"
#include "media/ext_audio.h"
#include "tests/dv/dv_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/tool_output.h"

using namespace media;

namespace {

std::vector<int16_t> ffmpeg_samples(const std::string& path, int channels)
{
    bool ok = false;
    const std::vector<uint8_t> bytes = test_tools::command_output(
        "ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -ac " + std::to_string(channels) + " -f s16le -", &ok);
    EXPECT_TRUE(ok);
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Everything the reader delivers from its start, `chunk` frames a request.
std::vector<int16_t> read_all(ext_audio_reader* r, int32_t chunk = 1152)
{
    std::vector<int16_t> out;
    const int channels = r->format.format.nChannels;
    std::vector<int16_t> buffer(static_cast<size_t>(chunk * channels) + 1, 0x7E7E);
    EXPECT_EQ(ext_audio_seek(r, 0), 0) << r->error_text;
    for (;;) {
        int32_t bytes = 0, samples = 0;
        EXPECT_EQ(ext_audio_read(r, 0, chunk, buffer.data(), chunk * channels * 2, &bytes, &samples), 0)
            << r->error_text;
        EXPECT_EQ(bytes, samples * channels * 2);
        EXPECT_EQ(buffer.back(), 0x7E7E);
        if (samples == 0)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + bytes / 2);
    }
    return out;
}

struct reader_guard {
    ext_audio_reader r;
    ~reader_guard() { ext_audio_close(&r); }
};

struct made_case {
    const char* name;
    std::string command;  // the path is appended
    uint32_t rate;
    int channels;
};

TEST(ExtAudio, FilesMadeByFfmpegAndSoxReadAsFfmpegDecodesThem)
{
    const std::string sine = "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*1000*t):s=";
    const made_case cases[] = {
        {"ff48.wav", "ffmpeg -nostdin -v error -y " + sine + "48000\" -t 0.5 -c:a pcm_s16le", 48000, 2},
        {"ff8.wav", "ffmpeg -nostdin -v error -y " + sine + "8000\" -t 0.5 -ac 1 -c:a pcm_s16le", 8000, 1},
        {"ff44.aiff", "ffmpeg -nostdin -v error -y " + sine + "44100\" -t 0.5 -c:a pcm_s16be", 44100, 2},
        {"ff48.aiff", "ffmpeg -nostdin -v error -y " + sine + "48000\" -t 0.5 -ac 1 -c:a pcm_s16be", 48000, 1},
        {"ff8.aiff", "ffmpeg -nostdin -v error -y " + sine + "8000\" -t 0.5 -c:a pcm_s16be", 8000, 2},
        {"sox44.wav", "sox -n -r 44100 -c 2 -b 16", 44100, 2},
        {"sox32.wav", "sox -n -r 32000 -c 1 -b 16", 32000, 1},
        {"sox44.aiff", "sox -n -r 44100 -c 2 -b 16", 44100, 2},
        {"sox48.aiff", "sox -n -r 48000 -c 1 -b 16", 48000, 1},
        {"ffpcm.avi",
         "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=32x32:rate=25 " + sine +
             "44100\" -t 0.5 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -f avi",
         44100, 2},
    };
    for (const made_case& c : cases) {
        SCOPED_TRACE(c.name);
        // sox takes its synthesis after the output name.
        const bool is_sox = c.command.rfind("sox", 0) == 0;
        test_tools::temp_path file(c.name);
        const std::string command =
            is_sox ? c.command + " '" + file.path + "' synth 0.5 sine 440 sine 1000 vol 0.6"
                   : c.command + " '" + file.path + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        reader_guard g;
        ASSERT_EQ(ext_audio_open(&g.r, file.path.c_str()), 0) << g.r.error_text;
        EXPECT_EQ(uint32_t{g.r.format.format.nSamplesPerSec}, c.rate);
        EXPECT_EQ(g.r.format.format.nChannels, c.channels);
        const std::vector<int16_t> theirs = ffmpeg_samples(file.path, c.channels);
        ASSERT_GT(theirs.size(), c.rate / 4);
        EXPECT_EQ(read_all(&g.r, 1000), theirs);
        // Delivered in the other channel count: one repeated, or two averaged.
        reader_guard h;
        ASSERT_EQ(ext_audio_open(&h.r, file.path.c_str(), 3 - c.channels), 0) << h.r.error_text;
        EXPECT_EQ(h.r.format.format.nChannels, 3 - c.channels);
        EXPECT_EQ(h.r.format.format.nBlockAlign, 2 * (3 - c.channels));
        const std::vector<int16_t> other = read_all(&h.r, 777);
        const size_t frames = theirs.size() / static_cast<size_t>(c.channels);
        ASSERT_EQ(other.size(), frames * static_cast<size_t>(3 - c.channels));
        for (size_t i = 0; i < frames; ++i) {
            if (c.channels == 1) {
                ASSERT_EQ(other[2 * i], theirs[i]);
                ASSERT_EQ(other[2 * i + 1], theirs[i]);
            } else {
                ASSERT_EQ(other[i], (theirs[2 * i] + theirs[2 * i + 1]) / 2);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Hand-made files

void put_le(std::vector<uint8_t>& b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_be(std::vector<uint8_t>& b, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_id(std::vector<uint8_t>& b, const char* id)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(id[i]));
}

// A chunk with its header and pad byte.
void chunk(std::vector<uint8_t>& b, const char* id, const std::vector<uint8_t>& data, bool big_endian = false)
{
    put_id(b, id);
    (big_endian ? put_be : put_le)(b, static_cast<uint32_t>(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1)
        b.push_back(0);
}

std::vector<uint8_t> fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t size = 16)
{
    std::vector<uint8_t> f;
    put_le(f, tag, 2);
    put_le(f, channels, 2);
    put_le(f, rate, 4);
    put_le(f, rate * channels * bits / 8, 4);
    put_le(f, channels * bits / 8u, 2);
    put_le(f, bits, 2);
    if (size >= 18)
        put_le(f, static_cast<uint32_t>(size - 18), 2);
    while (f.size() < size)
        f.push_back(static_cast<uint8_t>(f.size()));
    return f;
}

// Sub-format GUIDs as stored: 16-bit PCM's, and an ambisonic one that begins as PCM's does.
using guid = std::array<uint8_t, 16>;
constexpr guid pcm_guid = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
constexpr guid ambisonic_guid = {1, 0, 0, 0, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0, 0, 0};

// An extensible fmt of 40 bytes, 16-bit stereo at 44,100 Hz, of the sub-format `sub`.
std::vector<uint8_t> extensible_fmt(const guid& sub)
{
    std::vector<uint8_t> f = fmt(0xFFFE, 2, 44100, 16, 40);
    std::copy(sub.begin(), sub.end(), f.begin() + 24);
    return f;
}

// Samples 0, 1, 2, ... (frames x channels values).
std::vector<uint8_t> ramp(size_t values, bool big_endian = false)
{
    std::vector<uint8_t> d;
    for (size_t i = 0; i < values; ++i)
        (big_endian ? put_be : put_le)(d, static_cast<uint32_t>(i * 3 + 1), 2);
    return d;
}

std::vector<uint8_t> wave(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks)
{
    std::vector<uint8_t> body;
    put_id(body, "WAVE");
    for (const auto& [id, data] : chunks)
        chunk(body, id.c_str(), data);
    std::vector<uint8_t> file;
    chunk(file, "RIFF", body);
    return file;
}

std::vector<uint8_t> comm(uint16_t channels, uint16_t bits, uint16_t exponent, uint32_t mantissa)
{
    std::vector<uint8_t> c;
    put_be(c, channels, 2);
    put_be(c, 0x12345, 4);  // numSampleFrames: not used
    put_be(c, bits, 2);
    put_be(c, exponent, 2);
    put_be(c, mantissa, 4);
    put_be(c, 0, 4);
    return c;
}

// declared_offset: the SSND offset the file states, when it is not the bytes it has.
std::vector<uint8_t> aiff(const std::vector<uint8_t>& comm_data, uint32_t offset, const std::vector<uint8_t>& sound,
                          const char* form = "AIFF", int64_t declared_offset = -1)
{
    std::vector<uint8_t> body;
    put_id(body, form);
    chunk(body, "COMM", comm_data, true);
    std::vector<uint8_t> ssnd;
    put_be(ssnd, declared_offset >= 0 ? static_cast<uint32_t>(declared_offset) : offset, 4);
    put_be(ssnd, 0, 4);
    ssnd.insert(ssnd.end(), offset, 0xEE);
    ssnd.insert(ssnd.end(), sound.begin(), sound.end());
    chunk(body, "SSND", ssnd, true);
    std::vector<uint8_t> file;
    chunk(file, "FORM", body, true);
    return file;
}

struct hand_file {
    test_tools::temp_path file;
    reader_guard g;
    int result;
    hand_file(const std::vector<uint8_t>& bytes, int32_t channels = 0) : file("hand.audio")
    {
        test_files::write_file(file.path, bytes);
        result = ext_audio_open(&g.r, file.path.c_str(), channels);
    }
    std::string text() const { return g.r.error_text; }
};

std::vector<int16_t> ramp_values(size_t from, size_t to)
{
    std::vector<int16_t> v;
    for (size_t i = from; i < to; ++i)
        v.push_back(static_cast<int16_t>(i * 3 + 1));
    return v;
}

TEST(ExtAudio, WaveHeaderRules)
{
    // An extensible fmt of 40 bytes keeps them all; one of 100 bytes keeps 82.
    const std::vector<uint8_t> ext = extensible_fmt(pcm_guid);
    hand_file extensible(wave({{"fmt ", ext}, {"data", ramp(8)}}));
    ASSERT_EQ(extensible.result, 0) << extensible.text();
    EXPECT_EQ(extensible.g.r.format.format.cbSize, 22);
    EXPECT_EQ(std::memcmp(&extensible.g.r.format, ext.data(), 40), 0);
    EXPECT_EQ(read_all(&extensible.g.r), ramp_values(0, 8));

    const std::vector<uint8_t> long_fmt = fmt(1, 2, 44100, 16, 100);
    hand_file long_one(wave({{"fmt ", long_fmt}, {"data", ramp(10)}}));
    ASSERT_EQ(long_one.result, 0) << long_one.text();
    EXPECT_EQ(std::memcmp(&long_one.g.r.format, long_fmt.data(), 16), 0);
    EXPECT_EQ(std::memcmp(long_one.g.r.format.extra, long_fmt.data() + 18, 64), 0);
    EXPECT_EQ(long_one.g.r.format.format.cbSize, 64);  // the extra bytes kept of the 82 it states
    EXPECT_EQ(read_all(&long_one.g.r), ramp_values(0, 10));

    // A LIST before 'fmt ' is refused.
    hand_file list_first(wave({{"LIST", {1, 2, 3, 4}}, {"fmt ", fmt(1, 2, 44100, 16)}, {"data", ramp(4)}}));
    EXPECT_EQ(list_first.result, -1);
    EXPECT_EQ(list_first.text(), "Can't find fmt chunk.");

    // An odd 'fact' before 'data', chunks after it: the data alone is read, from its start.
    hand_file odd(wave({{"fmt ", fmt(1, 1, 22050, 16)}, {"fact", {9, 9, 9}}, {"data", ramp(50)}, {"LIST", ramp(30)}}));
    ASSERT_EQ(odd.result, 0) << odd.text();
    EXPECT_EQ(read_all(&odd.g.r, 7), ramp_values(0, 50));
}

TEST(ExtAudio, SeeksCountFromTheDataAndStopAtItsEnd)
{
    hand_file f(wave({{"fmt ", fmt(1, 2, 48000, 16)}, {"data", ramp(2 * 100)}, {"junk", ramp(64)}}));
    ASSERT_EQ(f.result, 0) << f.text();
    std::vector<int16_t> buffer(2 * 200);
    int32_t bytes = 0, samples = 0;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(ext_audio_seek(&f.g.r, 90), 0);
        ASSERT_EQ(ext_audio_read(&f.g.r, 0, 200, buffer.data(), 800, &bytes, &samples), 0);
        EXPECT_EQ(samples, 10);
        EXPECT_EQ(std::vector<int16_t>(buffer.begin(), buffer.begin() + 20), ramp_values(180, 200));
        ASSERT_EQ(ext_audio_read(&f.g.r, 0, 200, buffer.data(), 800, &bytes, &samples), 0);
        EXPECT_EQ(samples, 0);
    }
    ASSERT_EQ(ext_audio_seek(&f.g.r, 1000000), 0);
    ASSERT_EQ(ext_audio_read(&f.g.r, 0, 10, buffer.data(), 800, &bytes, &samples), 0);
    EXPECT_EQ(samples, 0);
    // The buffer's room bounds a read: 3 frames and a half fit.
    ASSERT_EQ(ext_audio_seek(&f.g.r, 0), 0);
    std::fill(buffer.begin(), buffer.end(), 0x1111);
    ASSERT_EQ(ext_audio_read(&f.g.r, 0, 50, buffer.data(), 14, &bytes, &samples), 0);
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(buffer[6], 0x1111);
}

TEST(ExtAudio, AiffHeaderRules)
{
    // 44,100 Hz is 40 0E AC44 0000..., 48,000 Hz 40 0E BB80..., 8,000 Hz 40 0B FA00...
    const std::pair<uint32_t, std::pair<uint16_t, uint32_t>> rates[] = {
        {44100, {0x400E, 0xAC440000}}, {48000, {0x400E, 0xBB800000}}, {8000, {0x400B, 0xFA000000}}};
    for (const auto& [rate, extended] : rates) {
        hand_file f(aiff(comm(2, 16, extended.first, extended.second), 0, ramp(2 * 20, true)));
        ASSERT_EQ(f.result, 0) << f.text();
        EXPECT_EQ(uint32_t{f.g.r.format.format.nSamplesPerSec}, rate);
        // SSND offset 0: the first sample is the 9th byte of the chunk's data.
        EXPECT_EQ(read_all(&f.g.r), ramp_values(0, 40));
    }
    // An SSND offset skips that many bytes.
    hand_file offset(aiff(comm(1, 16, 0x400E, 0xAC440000), 6, ramp(12, true)));
    ASSERT_EQ(offset.result, 0) << offset.text();
    EXPECT_EQ(read_all(&offset.g.r), ramp_values(0, 12));
    // An offset past the chunk's end leaves no samples, and no wrap: a file without a sample
    // is refused.
    hand_file past_end(aiff(comm(1, 16, 0x400E, 0xAC440000), 0, ramp(12, true), "AIFF", 0xFFFFFFF0));
    EXPECT_EQ(past_end.result, -1);
    EXPECT_NE(past_end.text().find("holds no sound."), std::string::npos) << past_end.text();

    struct refusal {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* text;
    };
    const refusal refusals[] = {
        {"exponent below", aiff(comm(2, 16, 0x3FFF, 0xAC440000), 0, ramp(4, true)), "exponent 0x3FFF"},
        {"exponent above", aiff(comm(2, 16, 0x401F, 0xAC440000), 0, ramp(4, true)), "exponent 0x401F"},
        {"negative", aiff(comm(2, 16, 0xC00E, 0xAC440000), 0, ramp(4, true)), "exponent 0xC00E"},
        {"rate 0", aiff(comm(2, 16, 0x400E, 0), 0, ramp(4, true)), "0 Hz"},
        {"rate 2", aiff(comm(2, 16, 0x4000, 0x80000000), 0, ramp(4, true)), "2 Hz is not supported"},
        {"24 bits", aiff(comm(2, 24, 0x400E, 0xAC440000), 0, ramp(6, true)), "16-bit PCM"},
        {"AIFC", aiff(comm(2, 16, 0x400E, 0xAC440000), 0, ramp(4, true), "AIFC"), "AIFC : unknown file type."},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        hand_file f(r.bytes);
        EXPECT_EQ(f.result, -1);
        EXPECT_NE(f.text().find(r.text), std::string::npos) << f.text();
        EXPECT_FALSE(ext_audio_is_open(&f.g.r));
    }
}

TEST(ExtAudio, Refusals)
{
    struct refusal {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* text;
    };
    std::vector<uint8_t> mp3 = {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 'L', 'A', 'M', 'E', 1, 2, 3, 4};
    std::vector<uint8_t> huge = wave({{"fmt ", fmt(1, 2, 44100, 16)}, {"data", ramp(8)}});
    huge[40] = 0xFF;  // 'data' size far past the file: the file was cut (below)
    // The size a writer leaves that could not seek back (a pipe): the data runs to the end.
    std::vector<uint8_t> unknown = wave({{"fmt ", fmt(1, 2, 44100, 16)}, {"data", ramp(8)}});
    std::fill(unknown.begin() + 40, unknown.begin() + 44, uint8_t{0xFF});
    const refusal refusals[] = {
        {"mp3", mp3, "LAME : unknown file type."},
        {"riff other", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'C', 'D', 'X', 'A'}, "CDXA : unknown file type."},
        {"short", {'R', 'I', 'F', 'F', 1}, "Read only 5 bytes, while expecting 12 bytes"},
        {"8-bit", wave({{"fmt ", fmt(1, 1, 44100, 8)}, {"data", ramp(8)}}),
         "External audio must be 16-bit PCM; this file holds PCM (tag 0x0001), 1 channel at 44100 Hz, 8 bits."},
        {"float", wave({{"fmt ", fmt(3, 1, 44100, 32)}, {"data", ramp(8)}}), "16-bit PCM"},
        {"adpcm", wave({{"fmt ", fmt(2, 2, 44100, 4, 50)}, {"data", ramp(8)}}), "16-bit PCM"},
        {"ambisonic", wave({{"fmt ", extensible_fmt(ambisonic_guid)}, {"data", ramp(8)}}),
         "External audio must be 16-bit PCM; this file holds sound of an unknown sub-format in the extensible format, "
         "2 channels at 44100 Hz."},
        {"three channels", wave({{"fmt ", fmt(1, 3, 44100, 16)}, {"data", ramp(9)}}), "one or two channels"},
        {"4 kHz", wave({{"fmt ", fmt(1, 2, 4000, 16)}, {"data", ramp(8)}}), "4000 Hz is not supported"},
        {"500 kHz", wave({{"fmt ", fmt(1, 2, 500000, 16)}, {"data", ramp(8)}}), "500000 Hz is not supported"},
        {"short fmt", wave({{"fmt ", {1, 0, 2, 0}}, {"data", ramp(8)}}), "too short"},
        {"no data", wave({{"fmt ", fmt(1, 2, 44100, 16)}}), "Read only 0 bytes"},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        hand_file f(r.bytes);
        EXPECT_EQ(f.result, -1);
        EXPECT_NE(f.text().find(r.text), std::string::npos) << f.text();
    }
    // A file cut inside its data opens and gives what it holds; a read past that fails, naming
    // the file (the rest was delivered as silence).
    {
    hand_file clamped(huge);
    ASSERT_EQ(clamped.result, 0) << clamped.text();
    std::vector<int16_t> held(9, 0x7E7E);
    int32_t bytes = 0, samples = 0;
    ASSERT_EQ(ext_audio_read(&clamped.g.r, 0, 4, held.data(), 16, &bytes, &samples), 0) << clamped.text();
    EXPECT_EQ(std::vector<int16_t>(held.begin(), held.begin() + 8), ramp_values(0, 8));
    EXPECT_EQ(ext_audio_read(&clamped.g.r, 0, 4, held.data(), 16, &bytes, &samples), -1);
    EXPECT_EQ(samples, 0);
    EXPECT_EQ(clamped.text(), "The file \"" + clamped.file.path +
                                  "\" ends inside its sound data: it holds 4 of the 63 sample frames its header gives.");
    }
    hand_file unsized(unknown);
    ASSERT_EQ(unsized.result, 0) << unsized.text();
    EXPECT_EQ(read_all(&unsized.g.r), ramp_values(0, 8));

    reader_guard g;
    EXPECT_EQ(ext_audio_open(&g.r, "/nonexistent/audio.wav"), -1);
    EXPECT_NE(std::string(g.r.error_text).find("CreateFile(\"/nonexistent/audio.wav\") : "), std::string::npos)
        << g.r.error_text;
}

TEST(ExtAudio, AviAudio)
{
    // Compressed audio in an AVI file is refused; the audio of a DV type 1 file is read
    // through the video frames, which stay open for it.
    test_tools::made_file mp3("ext_mp3.avi",
                              "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=32x32:rate=25 -f lavfi -i "
                              "sine=r=44100 -t 0.5 -c:v rawvideo -pix_fmt bgr24 -c:a libmp3lame -f avi");
    ASSERT_TRUE(mp3.made);
    reader_guard refused;
    EXPECT_EQ(ext_audio_open(&refused.r, mp3.path.c_str()), -1);
    EXPECT_STREQ(refused.r.error_text, "External audio must be 16-bit PCM; this file holds MPEG Layer-3 (tag 0x0055), 1 "
                                       "channel at 44100 Hz.");
    EXPECT_FALSE(ext_audio_is_open(&refused.r));

    const std::vector<dv_fixture::frame> frames = dv_fixture::ffmpeg_frames(true, 8);
    ASSERT_EQ(frames.size(), 8u);
    test_tools::temp_path dv("ext_dv.avi");
    ASSERT_TRUE(dv_fixture::write_type1(dv.path, frames, true, dv_fixture::source_word(frames[0])));
    reader_guard g;
    ASSERT_EQ(ext_audio_open(&g.r, dv.path.c_str()), 0) << g.r.error_text;
    EXPECT_EQ(uint32_t{g.r.format.format.nSamplesPerSec}, 48000u);
    EXPECT_EQ(g.r.format.format.wBitsPerSample, 16);
    const std::vector<int16_t> ours = read_all(&g.r, 1000);
    EXPECT_EQ(ours.size(), size_t{2} * 8 * 1920);
    EXPECT_EQ(ours, ffmpeg_samples(dv.path, 2));
    // A seek to frame 3's first sample starts there.
    ASSERT_EQ(ext_audio_seek(&g.r, 3 * 1920), 0);
    std::vector<int16_t> buffer(2 * 10);
    int32_t bytes = 0, samples = 0;
    ASSERT_EQ(ext_audio_read(&g.r, 0, 10, buffer.data(), 40, &bytes, &samples), 0) << g.r.error_text;
    EXPECT_EQ(samples, 10);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), ours.begin() + 2 * 3 * 1920));
}

}  // namespace
