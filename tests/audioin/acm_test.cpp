// The audio compression manager stand-in over AVI audio made by ffmpeg: every stored format
// converts to the samples of ffmpeg's own decode (the same count, and the same values), one
// and two channels either way, whatever the chunk of blocks given per conversion and however
// small the destination; the end of the stream flushes what the parser and the decoder hold
// (the last frame of AC-3 and MPEG audio); six channels (PCM and AC-3, in the extensible format)
// are mixed into two and one as ffmpeg mixes them; inside the extensible format every tag opens
// that opens bare, and a sub-format that is no tag's does not, whatever its first bytes; formats
// without a decoder, other rates and unprepared headers are refused, and said in words.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "media/acm.h"
#include "media/avi_parser.h"
#include "tests/support/tool_output.h"

using namespace media;

namespace {

struct codec_case {
    const char* name;
    const char* encoder;  // ffmpeg's audio options
    int rate;
    int channels;
};

const codec_case cases[] = {
    {"ms_adpcm", "-c:a adpcm_ms", 44100, 2},
    {"ima_adpcm", "-c:a adpcm_ima_wav", 22050, 1},
    {"u8", "-c:a pcm_u8", 11025, 1},
    {"alaw", "-c:a pcm_alaw", 8000, 2},
    {"mulaw", "-c:a pcm_mulaw", 8000, 1},
    {"s24", "-c:a pcm_s24le", 48000, 2},
    {"float", "-c:a pcm_f32le", 32000, 1},
    {"mp2", "-c:a mp2 -b:a 192k", 48000, 2},
    {"mp3", "-c:a libmp3lame -b:a 128k", 44100, 2},
    {"ac3", "-c:a ac3 -b:a 192k", 48000, 2},
    {"gsm", "-c:a libgsm_ms", 8000, 1},
    // Six channels, stored in the extensible format, mixed into two and one.
    {"pcm_5.1", "-c:a pcm_s16le", 48000, 6},
    {"ac3_5.1", "-c:a ac3 -b:a 384k", 48000, 6},
};

// A tone of its own in each of the source's channels (the layout's channels: 5.1 for six).
std::string tones(int channels)
{
    if (channels != 6)
        return "0.5*sin(2*PI*440*t)+0.2*sin(2*PI*3000*t)|0.4*sin(2*PI*660*t)";
    return "0.3*sin(2*PI*440*t)|0.2*sin(2*PI*550*t)|0.25*sin(2*PI*660*t)|0.3*sin(2*PI*60*t)|0.2*sin(2*PI*770*t)|"
           "0.1*sin(2*PI*880*t):c=5.1";
}

std::string make_command(const codec_case& c)
{
    return "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=32x32:rate=25 -f lavfi -i "
           "\"aevalsrc=" + tones(c.channels) + ":s=" +
           std::to_string(c.rate) + "\" -t 1.3 -c:v rawvideo -pix_fmt bgr24 -ac " + std::to_string(c.channels) + " " +
           c.encoder + " -f avi";
}

std::vector<int16_t> ffmpeg_samples(const std::string& path, int channels)
{
    bool ok = false;
    const std::vector<uint8_t> bytes = test_tools::command_output(
        "ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -ac " + std::to_string(channels) + " -f s16le -", &ok);
    EXPECT_TRUE(ok);
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

struct audio_file {
    test_tools::made_file file;
    avi_parser p;
    explicit audio_file(const codec_case& c) : file(std::string("acm_") + c.name + ".avi", make_command(c))
    {
        avi_parser_init(&p);
        if (file.made) {
            EXPECT_EQ(avi_parser_open(&p, file.path.c_str()), 0) << p.error_text;
        }
    }
    ~audio_file() { avi_parser_destroy(&p); }
};

// Converts the whole stream, `blocks` stored blocks per conversion, into `channels`, through a
// destination of `room` bytes; the last conversion has the end flag.
std::vector<int16_t> convert_all(avi_parser* p, int channels, uint32_t blocks, uint32_t room)
{
    std::vector<int16_t> out;
    const wave_format_ex& in = p->audio_format.format;
    const wave_format_ex wanted{1, static_cast<uint16_t>(channels), in.nSamplesPerSec, in.nSamplesPerSec * channels * 2,
                                static_cast<uint16_t>(channels * 2), 16, 0};
    acm_stream* s = nullptr;
    EXPECT_EQ(acm_stream_open(&s, &p->audio_format, &wanted), 0u);
    if (!s)
        return out;
    const uint32_t align = in.nBlockAlign;
    std::vector<uint8_t> source(size_t{blocks} * align);
    std::vector<uint8_t> destination(room + 1, 0xC3);
    acm_stream_header h{};
    h.source = source.data();
    h.source_length = static_cast<uint32_t>(source.size());
    h.destination = destination.data();
    h.destination_length = room;
    EXPECT_EQ(acm_stream_prepare_header(s, &h), 0u);
    EXPECT_EQ(p->audio_seek(p, 0), 0);
    bool end = false;
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t bytes = 0, got = 0;
        const bool ended = end;
        if (!end) {
            EXPECT_EQ(p->audio_read(p, 0, blocks, source.data(), source.size(), &bytes, &got), 0) << p->error_text;
            end = got < blocks;
        }
        // The last stored bytes come with the end flag; the calls after it, as the reader
        // makes them, only collect what did not fit.
        const bool last = end && !ended;
        h.source_length = last ? bytes : got * align;
        h.status &= ~acm_header_done;
        EXPECT_EQ(acm_stream_convert(s, &h, last ? acm_convert_end : acm_convert_block_align), 0u);
        EXPECT_LE(h.destination_length_used, room);
        EXPECT_EQ(destination[room], 0xC3);
        EXPECT_TRUE(h.status & acm_header_done);
        const auto* v = reinterpret_cast<const int16_t*>(destination.data());
        out.insert(out.end(), v, v + h.destination_length_used / 2);
        // After the end, the calls go on until nothing is left.
        if (end && h.destination_length_used == 0)
            break;
    }
    EXPECT_EQ(acm_stream_unprepare_header(s, &h), 0u);
    EXPECT_EQ(acm_stream_close(s), 0u);
    return out;
}

TEST(Acm, ConvertsLikeFfmpeg)
{
    for (const codec_case& c : cases) {
        SCOPED_TRACE(c.name);
        audio_file f(c);
        ASSERT_TRUE(f.file.made);
        ASSERT_NE(f.p.audio_format.format.wFormatTag, 0);
        if (c.channels > 2) {
            // Mixed down as ffmpeg mixes it, into two channels and into one.
            ASSERT_EQ(f.p.audio_format.format.wFormatTag, wave_format_extensible);
            for (const int out : {2, 1}) {
                SCOPED_TRACE(out);
                const std::vector<int16_t> theirs = ffmpeg_samples(f.file.path, out);
                ASSERT_GT(theirs.size(), size_t(c.rate) * out);
                EXPECT_EQ(convert_all(&f.p, out, 7, 10000), theirs);
            }
            continue;
        }
        const std::vector<int16_t> theirs = ffmpeg_samples(f.file.path, c.channels);
        ASSERT_GT(theirs.size(), size_t(c.rate));  // over a second of audio
        const std::vector<int16_t> same = convert_all(&f.p, c.channels, 7, 10000);
        EXPECT_EQ(same, theirs);
        // Two channels into one take their mean, one into two repeats it.
        const int other = 3 - c.channels;
        const std::vector<int16_t> mixed = convert_all(&f.p, other, 7, 10000);
        const size_t frames = theirs.size() / static_cast<size_t>(c.channels);
        ASSERT_EQ(mixed.size(), frames * static_cast<size_t>(other));
        int off = 0;
        for (size_t i = 0; i < frames; ++i) {
            if (other == 1)
                off += std::abs(mixed[i] - (theirs[2 * i] + theirs[2 * i + 1]) / 2) > 1;
            else
                off += mixed[2 * i] != theirs[i] || mixed[2 * i + 1] != theirs[i];
        }
        EXPECT_EQ(off, 0);
    }
}

TEST(Acm, ChunkAndDestinationSizesChangeNothing)
{
    for (const codec_case& c : {cases[0], cases[7], cases[8]}) {
        SCOPED_TRACE(c.name);
        audio_file f(c);
        ASSERT_TRUE(f.file.made);
        const std::vector<int16_t> reference = convert_all(&f.p, c.channels, 7, 10000);
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(convert_all(&f.p, c.channels, 1, 10000), reference);
        EXPECT_EQ(convert_all(&f.p, c.channels, 100, 40000), reference);
        // A destination smaller than one decoded frame: the rest comes in the next calls.
        EXPECT_EQ(convert_all(&f.p, c.channels, 3, 6), reference);
    }
}

TEST(Acm, Refusals)
{
    wave_format_stored source{};
    source.format = {0x1234, 2, 44100, 176400, 4, 16, 0};
    const wave_format_ex wanted{1, 2, 44100, 176400, 4, 16, 0};
    acm_stream* s = nullptr;
    EXPECT_EQ(acm_stream_open(&s, &source, &wanted), acm_err_not_possible);
    EXPECT_EQ(s, nullptr);
    source.format.wFormatTag = 1;
    wave_format_ex other_rate = wanted;
    other_rate.nSamplesPerSec = 48000;
    EXPECT_EQ(acm_stream_open(&s, &source, &other_rate), acm_err_not_possible);
    wave_format_ex eight_bit = wanted;
    eight_bit.wBitsPerSample = 8;
    EXPECT_EQ(acm_stream_open(&s, &source, &eight_bit), acm_err_invalid_param);
    source.format.nChannels = 0;
    EXPECT_EQ(acm_stream_open(&s, &source, &wanted), acm_err_invalid_param);
    // Extensible PCM opens; extensible of another sub-format does not.
    source.format = {0xFFFE, 2, 44100, 176400, 4, 16, 22};
    const uint8_t extensible_pcm[22] = {16, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    std::memcpy(source.extra, extensible_pcm, sizeof extensible_pcm);
    ASSERT_EQ(acm_stream_open(&s, &source, &wanted), 0u);
    // A header must be prepared before it converts.
    uint8_t in[8] = {}, out[8] = {};
    acm_stream_header h{};
    h.source = in;
    h.source_length = 8;
    h.destination = out;
    h.destination_length = 8;
    EXPECT_EQ(acm_stream_convert(s, &h, acm_convert_block_align), acm_err_unprepared);
    ASSERT_EQ(acm_stream_prepare_header(s, &h), 0u);
    EXPECT_EQ(acm_stream_convert(s, &h, acm_convert_block_align), 0u);
    EXPECT_EQ(h.destination_length_used, 8u);
    EXPECT_EQ(acm_stream_unprepare_header(s, &h), 0u);
    EXPECT_EQ(acm_stream_unprepare_header(s, &h), acm_err_unprepared);
    EXPECT_EQ(acm_stream_close(s), 0u);
    // Every sub-format whose tag opens bare opens inside the wrapper; others, and the wrapper
    // inside itself, do not. A GUID stands for a tag only with the tail that the tags' GUIDs
    // share: one that begins as PCM's does but ends otherwise is no PCM.
    using guid_rest = std::array<uint8_t, 12>;  // the GUID's bytes after its first four
    const guid_rest tag_tail = {0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    const guid_rest ambisonic_tail = {0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0, 0, 0};
    guid_rest last_byte_off = tag_tail;
    last_byte_off.back() ^= 1;
    const char* const unknown = "sound of an unknown sub-format in the extensible format, 2 channels at 44100 Hz";
    const struct {
        uint32_t sub_format;  // the GUID's first four bytes
        const guid_rest& rest;
        uint32_t result;
        const char* words;
    } subs[] = {
        {0x0001, tag_tail, 0, "PCM (tag 0x0001) in the extensible format, 2 channels at 44100 Hz, 16 bits"},
        {0x2000, tag_tail, 0, "AC-3 (tag 0x2000) in the extensible format, 2 channels at 44100 Hz"},
        {0x0055, tag_tail, 0, "MPEG Layer-3 (tag 0x0055) in the extensible format, 2 channels at 44100 Hz"},
        {0x0002, tag_tail, 0, "MS ADPCM (tag 0x0002) in the extensible format, 2 channels at 44100 Hz"},
        {0x2001, tag_tail, acm_err_not_possible, "DTS (tag 0x2001) in the extensible format, 2 channels at 44100 Hz"},
        {0x1234, tag_tail, acm_err_not_possible,
         "sound of format 0x1234 in the extensible format, 2 channels at 44100 Hz"},
        {0xFFFE, tag_tail, acm_err_not_possible, unknown},
        // 00000001-0721-11d3-8644-c8c1ca000000, an ambisonic sub-format.
        {0x0001, ambisonic_tail, acm_err_not_possible, unknown},
        {0x0001, last_byte_off, acm_err_not_possible, unknown},
        {0x00010001, tag_tail, acm_err_not_possible, unknown},
        {0xE06D802C, tag_tail, acm_err_not_possible, unknown},
    };
    for (const auto& sub : subs) {
        SCOPED_TRACE(sub.words);
        for (int k = 0; k < 4; ++k)
            source.extra[6 + k] = static_cast<uint8_t>(sub.sub_format >> (8 * k));
        std::memcpy(source.extra + 10, sub.rest.data(), sub.rest.size());
        EXPECT_EQ(acm_stream_open(&s, &source, &wanted), sub.result);
        if (s) {
            EXPECT_EQ(acm_stream_close(s), 0u);
        }
        s = nullptr;
        EXPECT_EQ(acm_format_words(source), sub.words);
    }
    // A format too short to name its sub-format.
    source.format.cbSize = 21;
    EXPECT_EQ(acm_stream_open(&s, &source, &wanted), acm_err_not_possible);
    EXPECT_EQ(acm_format_words(source), "sound of an unknown sub-format in the extensible format, 2 channels at 44100 Hz");
    source.format = {1, 1, 8000, 16000, 2, 16, 0};
    EXPECT_EQ(acm_format_words(source), "PCM (tag 0x0001), 1 channel at 8000 Hz, 16 bits");
}

}  // namespace
