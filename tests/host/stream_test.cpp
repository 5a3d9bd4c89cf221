// Whole streams from the test host, judged by real decoders: a pass without frames, the end code
// alone; I-picture and IBBP MPEG-2 streams
// of moving test pictures at 720 x 480 and 720 x 576 decode without a message in ffmpeg (errors
// explode) and libmpeg2, carry the header fields the engine sets, show the GOP pattern in
// display order, keep close to their source, and are the same bytes with either kernel set and
// with one or two workers. MPEG-1 streams likewise. Constant-bitrate streams of busy content
// pass the video buffer verifier, carry the rate they were asked for and decode cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/coder/decoders.h"
#include "tests/coder/program_scratch.h"
#include "tests/vbv/vbv_checker.h"

namespace {

namespace fs = std::filesystem;

// The sources are large: they go when the program ends.
const ct::program_scratch scratch("streams");

// Frames per second of the test sources: 25 for the 576- and 288-line sizes, else 29.97.
double source_rate(int height)
{
    return height == 576 || height == 288 ? 25.0 : 30000.0 / 1001.0;
}

// A YUV4MPEG2 file of one of ffmpeg's generated sources (its moving test pattern unless
// `generator` names another, with or without options), optionally through a filter, made once
// per kind, size and length.
std::string source(int width, int height, int frames, const std::string& generator = "testsrc2",
                   const std::string& filter = "")
{
    static std::map<std::string, std::string> made;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string key = generator + std::to_string(made.size()) + "_" + size + "_" + std::to_string(frames);
    const std::string what = generator + " " + filter + " " + size + " " + std::to_string(frames);
    if (made.count(what))
        return made[what];
    const std::string rate = source_rate(height) == 25.0 ? "25" : "30000/1001";
    const std::string path = (scratch() / (key + ".y4m")).string();
    std::string errors;
    // A generator may come with options of its own.
    const std::string options_start = generator.find('=') == std::string::npos ? "=" : ":";
    const int status = ct::run_command("ffmpeg -nostdin -v error -y -f lavfi -i " + generator + options_start +
                                           "size=" + size + ":rate=" + rate + (filter.empty() ? "" : " -vf " + filter) +
                                           " -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p '" + path +
                                           "'",
                                       scratch(), errors);
    EXPECT_EQ(status, 0) << errors;
    made[what] = path;
    return path;
}

// Runs tamhost; the exit status, with its output in `output`.
int tamhost(const std::string& args, std::string& output)
{
    return ct::run_command(std::string(TAM_BINARY_DIR) + "/tests/host/tamhost " + args + " >/dev/null", scratch(),
                           output);
}

// Encodes `src` with each kernel set and one and two workers; the stream, empty after a
// failure. The four streams must be the same bytes.
std::vector<uint8_t> encode_everywhere(const std::string& src, const std::string& options)
{
    std::vector<uint8_t> reference;
    for (const char* set : {"", " --no-sse2"})
        for (const char* workers : {"1", "2"}) {
            const std::string what = options + set + " --threads " + workers;
            const fs::path out = scratch() / "out.m2v";
            std::string output;
            EXPECT_EQ(tamhost("--video '" + src + "' --out '" + out.string() + "' --threads " + workers + set + " " +
                                  options,
                              output),
                      0)
                << what << ": " << output;
            const std::vector<uint8_t> stream = ct::read_bytes(out);
            fs::remove(out);
            if (reference.empty()) {
                reference = stream;
                EXPECT_FALSE(stream.empty()) << what;
            } else {
                EXPECT_TRUE(stream == reference) << what << ": not the same stream";
            }
        }
    return reference;
}

// Runs a command on the stream written to a file: its standard output, and its standard error
// in `errors`.
std::string run_on(const std::vector<uint8_t>& stream, const std::string& command, std::string& errors)
{
    const fs::path file = scratch() / "stream.m2v", out = scratch() / "stdout.txt";
    ct::write_bytes(file, stream);
    std::string line = command;
    line.replace(line.find("FILE"), 4, "'" + file.string() + "'");
    ct::run_command(line + " > '" + out.string() + "'", scratch(), errors);
    const std::vector<uint8_t> text = ct::read_bytes(out);
    fs::remove(file);
    fs::remove(out);
    return std::string(text.begin(), text.end());
}

// ffmpeg's decode with every error fatal, and libmpeg2's: both silent, both with every picture.
void expect_clean_decode(const std::vector<uint8_t>& stream, int frames)
{
    std::string errors;
    const std::string sums = run_on(stream, "ffmpeg -nostdin -v error -xerror -err_detect +explode -i FILE -f framemd5 -",
                                    errors);
    EXPECT_EQ(errors, "");
    int decoded = 0;
    std::istringstream frame_lines(sums);
    for (std::string line; std::getline(frame_lines, line);)
        decoded += !line.empty() && line[0] != '#';
    EXPECT_EQ(decoded, frames);
    EXPECT_EQ(ct::mpeg2dec_frames(stream, errors), frames);
    EXPECT_EQ(errors, "") << "mpeg2dec";
}

// PSNR of the decoded stream against its source: luma and the average over all planes.
std::pair<double, double> psnr_to_source(const std::vector<uint8_t>& stream, const std::string& src)
{
    std::string errors;
    run_on(stream,
           "ffmpeg -nostdin -i FILE -i '" + src +
               "' -lavfi '[0]settb=1/30,setpts=N[a];[1]settb=1/30,setpts=N[b];[a][b]psnr' -f null -",
           errors);
    const size_t at = errors.find("PSNR y:");
    const size_t average = errors.find("average:", at);
    if (at == std::string::npos || average == std::string::npos)
        return {0.0, 0.0};
    return {std::atof(errors.c_str() + at + 7), std::atof(errors.c_str() + average + 8)};
}

// The header fields that ffmpeg's trace_headers filter reads: name and value, in stream order.
std::vector<std::pair<std::string, long>> trace_headers(const std::vector<uint8_t>& stream)
{
    std::string text;
    run_on(stream, "ffmpeg -nostdin -i FILE -c copy -bsf:v trace_headers -f null -", text);
    std::vector<std::pair<std::string, long>> fields;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t tag = line.find("[trace_headers");
        if (tag == std::string::npos)
            continue;
        std::istringstream words(line.substr(line.find(']', tag) + 1));
        std::string position, name, bits, equals;
        long value = 0;
        if (words >> position >> name >> bits >> equals >> value && equals == "=")
            fields.emplace_back(name, value);
    }
    return fields;
}

// PSNR of the decoded stream's Cb and Cr planes against the source's.
std::pair<double, double> chroma_psnr_to_source(const std::vector<uint8_t>& stream, const std::string& src)
{
    std::string errors;
    run_on(stream,
           "ffmpeg -nostdin -i FILE -i '" + src +
               "' -lavfi '[0]settb=1/30,setpts=N[a];[1]settb=1/30,setpts=N[b];[a][b]psnr' -f null -",
           errors);
    const size_t u = errors.find(" u:"), v = errors.find(" v:");
    if (u == std::string::npos || v == std::string::npos)
        return {0.0, 0.0};
    return {std::atof(errors.c_str() + u + 3), std::atof(errors.c_str() + v + 3)};
}

// A pass over a source without frames ends its stream all the same: the file is the sequence
// end code alone, which ffprobe reads as MPEG video without a word (told the format, as four
// bytes tell it no more than an empty file does) and libmpeg2 decodes as no picture.
TEST(EmptyStreams, EndWithTheSequenceEndCodeAlone)
{
    const fs::path src = scratch() / "no_frames.y4m";
    {
        const std::string header = "YUV4MPEG2 W352 H240 F30000:1001 It A1:1 C420mpeg2\n";
        ct::write_bytes(src, std::vector<uint8_t>(header.begin(), header.end()));
    }
    const std::vector<uint8_t> end_code = {0x00, 0x00, 0x01, 0xB7};
    for (const char* workers : {"1", "2"}) {
        const fs::path out = scratch() / "empty.m2v";
        std::string output;
        EXPECT_EQ(tamhost("--video '" + src.string() + "' --out '" + out.string() + "' --threads " + workers, output), 0)
            << output;
        EXPECT_EQ(ct::read_bytes(out), end_code) << workers << " workers";
        fs::remove(out);
    }
    std::string errors;
    EXPECT_EQ(run_on(end_code, "ffprobe -v error -f mpegvideo -show_entries stream=codec_type -of csv=p=0 FILE", errors),
              "video\n");
    EXPECT_EQ(errors, "");
    EXPECT_EQ(ct::mpeg2dec_frames(end_code, errors), 0);
    EXPECT_EQ(errors, "") << "mpeg2dec";
}

// The host hands the engine 4:2:2 lines from which its coding takes back exactly the source's
// 4:2:0 chroma, whether it codes interlaced or progressive pictures and whatever the file says
// of its fields: a fractal of fine colour detail keeps its chroma as well as its luma (where
// chroma lines spread the other way lost 6 to 11 dB).
TEST(ChromaStreams, KeepTheSourcesChromaInEitherCodingMode)
{
    const std::string progressive = source(352, 240, 4, "mandelbrot");
    const std::string interlaced = (scratch() / "mandelbrot_interlaced.y4m").string();
    std::vector<uint8_t> file = ct::read_bytes(progressive);
    const std::string header(file.begin(), file.begin() + 40);
    const size_t flag = header.find(" Ip ");
    ASSERT_NE(flag, std::string::npos);
    file[flag + 2] = 't';
    ct::write_bytes(interlaced, file);
    for (const std::string& src : {progressive, interlaced})
        for (const char* mode : {"", " --progressive", " --mpeg1"}) {
            const fs::path out = scratch() / "chroma.m2v";
            std::string output;
            ASSERT_EQ(tamhost("--video '" + src + "' --out '" + out.string() + "' --gop 1 --bframes 0 --quant 4" + mode,
                              output),
                      0)
                << output;
            const std::vector<uint8_t> stream = ct::read_bytes(out);
            const auto [u, v] = chroma_psnr_to_source(stream, src);
            EXPECT_GT(u, 43.0) << src << mode;
            EXPECT_GT(v, 43.0) << src << mode;
        }
}

struct picture_size {
    int width, height, frames;
};

class IntraStreams : public testing::TestWithParam<picture_size> {};

TEST_P(IntraStreams, DecodeCleanlyWithTheirHeaderFields)
{
    const picture_size s = GetParam();
    const std::string src = source(s.width, s.height, s.frames);
    const std::vector<uint8_t> stream = encode_everywhere(src, "--gop 1 --bframes 0 --quant 4");
    ASSERT_FALSE(stream.empty());
    expect_clean_decode(stream, s.frames);

    const auto [luma, average] = psnr_to_source(stream, src);
    std::cout << s.width << " x " << s.height << ", " << s.frames << " I pictures at quantiser 4: " << stream.size()
              << " bytes, PSNR to the source " << luma << " dB luma, " << average << " dB overall\n";
    RecordProperty("psnr_luma", std::to_string(luma));
    EXPECT_GT(luma, 42.0);
    EXPECT_GT(average, 36.0);

    std::map<std::string, std::vector<long>> fields;
    const auto list = trace_headers(stream);
    for (const auto& [name, value] : list)
        fields[name].push_back(value);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back().first, "sequence_end_code");
    const int rows = s.height / 16;
    EXPECT_EQ(fields["profile_and_level_indication"].front(), 0x48);  // Main profile, Main level
    EXPECT_EQ(fields["vbv_buffer_size_value"].front(), 112);
    EXPECT_EQ(fields["horizontal_size_value"].front(), s.width);
    EXPECT_EQ(fields["vertical_size_value"].front(), s.height);
    EXPECT_EQ(int(fields["picture_coding_type"].size()), s.frames);
    for (const long type : fields["picture_coding_type"])
        EXPECT_EQ(type, 1);
    for (const char* name : {"intra_dc_precision", "q_scale_type", "intra_vlc_format", "alternate_scan"}) {
        ASSERT_EQ(int(fields[name].size()), s.frames) << name;
        for (const long v : fields[name])
            ASSERT_EQ(v, std::string(name) == "intra_dc_precision" ? 2 : 1) << name;
    }
    // One slice per macroblock row, in order, in every picture.
    const std::vector<long>& slices = fields["slice_vertical_position"];
    ASSERT_EQ(int(slices.size()), s.frames * rows);
    for (size_t k = 0; k < slices.size(); ++k)
        ASSERT_EQ(slices[k], long(k % size_t(rows)) + 1) << "slice " << k;
}

INSTANTIATE_TEST_SUITE_P(Sizes, IntraStreams,
                         testing::Values(picture_size{720, 480, 240}, picture_size{720, 576, 200}),
                         [](const testing::TestParamInfo<picture_size>& i) {
                             return std::to_string(i.param.width) + "x" + std::to_string(i.param.height);
                         });

struct gop_case {
    int width, height;
    bool progressive;
};

class GroupStreams : public testing::TestWithParam<gop_case> {};

// IBBP with an I picture every 15: the pictures in display order, decoded cleanly.
TEST_P(GroupStreams, DecodeCleanlyInTheirPattern)
{
    const gop_case c = GetParam();
    constexpr int frames = 75;
    const std::string src = source(c.width, c.height, frames);
    const std::vector<uint8_t> stream =
        encode_everywhere(src, std::string("--gop 15 --bframes 2 --quant 6") + (c.progressive ? " --progressive" : ""));
    ASSERT_FALSE(stream.empty());
    expect_clean_decode(stream, frames);

    // Display order: the start pattern has a single B picture before the first P; the GOP
    // placement turns the anchor nearest the fifteenth picture of each GOP into the next GOP's I
    // picture, which its two held B pictures precede.
    std::string errors, types;
    for (const char ch : run_on(stream, "ffprobe -v error -show_entries frame=pict_type -of default=nw=1:nk=1 FILE",
                                errors))
        if (ch == 'I' || ch == 'P' || ch == 'B')
            types += ch;
    EXPECT_EQ(errors, "") << "ffprobe";
    EXPECT_EQ(types,
              "IBPBBPBBPBBPBBP"
              "BBIBBPBBPBBPBBP"
              "BBIBBPBBPBBPBBP"
              "BBIBBPBBPBBPBBP"
              "BBIBBPBBPBBPBBP");

    const auto [luma, average] = psnr_to_source(stream, src);
    std::cout << c.width << " x " << c.height << (c.progressive ? " progressive" : " interlaced")
              << " IBBP at quantiser 6: " << stream.size() << " bytes, PSNR to the source " << luma << " dB luma, "
              << average << " dB overall\n";
    EXPECT_GT(luma, 38.0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GroupStreams,
                         testing::Values(gop_case{720, 480, false}, gop_case{720, 480, true},
                                         gop_case{720, 576, false}, gop_case{720, 576, true}),
                         [](const testing::TestParamInfo<gop_case>& i) {
                             return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) +
                                    (i.param.progressive ? "_progressive" : "_interlaced");
                         });

// MPEG-1 at both SIF sizes, intra-only and IBBP: no MPEG-2 extension anywhere.
TEST(Mpeg1Streams, DecodeCleanlyWithoutExtensions)
{
    for (const picture_size s : {picture_size{352, 240, 60}, picture_size{352, 288, 50}}) {
        const std::string src = source(s.width, s.height, s.frames);
        for (const char* gop : {"--gop 1 --bframes 0", "--gop 15 --bframes 2"}) {
            const std::string what = std::to_string(s.width) + " x " + std::to_string(s.height) + " (" + gop + ")";
            const std::vector<uint8_t> stream = encode_everywhere(src, std::string("--mpeg1 --quant 6 ") + gop);
            ASSERT_FALSE(stream.empty()) << what;
            expect_clean_decode(stream, s.frames);
            for (size_t k = 0; k + 3 < stream.size(); ++k)
                ASSERT_FALSE(stream[k] == 0 && stream[k + 1] == 0 && stream[k + 2] == 1 && stream[k + 3] == 0xb5)
                    << what << ": extension start code at byte " << k;
            std::string errors;
            const std::string codec =
                run_on(stream, "ffprobe -v error -show_entries stream=codec_name -of default=nw=1:nk=1 FILE", errors);
            EXPECT_EQ(codec, "mpeg1video\n") << what;
            EXPECT_EQ(errors, "") << what << ": ffprobe";
            const auto [luma, average] = psnr_to_source(stream, src);
            std::cout << what << " MPEG-1 at quantiser 6: " << stream.size() << " bytes, PSNR to the source " << luma
                      << " dB luma\n";
            EXPECT_GT(luma, 38.0) << what;
        }
    }
}

// One-pass constant bit rate over content that makes the rate control work: the test pattern
// under fresh noise in every frame, and a zooming fractal.
struct cbr_case {
    int kbps;
    int width, height;
    const char* generator;
    const char* filter;
};

void PrintTo(const cbr_case& c, std::ostream* os)
{
    *os << c.kbps << " kbit/s, " << c.width << " x " << c.height << " " << c.generator << " " << c.filter;
}

class ConstantRateStreams : public testing::TestWithParam<cbr_case> {};

TEST_P(ConstantRateStreams, PassTheBufferVerifierAtTheirRate)
{
    const cbr_case c = GetParam();
    constexpr int frames = 150;
    const std::string src = source(c.width, c.height, frames, c.generator, c.filter);
    const std::string options = "--gop 15 --bframes 2 --bitrate " + std::to_string(c.kbps);
    std::vector<uint8_t> stream;
    if (c.kbps == 6000) {
        // The same bytes with either kernel set and one or two workers, re-codings, stuffing and
        // vbv_delay included.
        stream = encode_everywhere(src, options);
    } else {
        const fs::path out = scratch() / "cbr.m2v";
        std::string output;
        ASSERT_EQ(tamhost("--video '" + src + "' --out '" + out.string() + "' " + options, output), 0) << output;
        stream = ct::read_bytes(out);
        fs::remove(out);
    }
    ASSERT_FALSE(stream.empty());

    vbv::stream parsed;
    std::string error;
    ASSERT_TRUE(vbv::parse(stream.data(), stream.size(), &parsed, &error)) << error;
    EXPECT_EQ(parsed.bit_rate, c.kbps * 1000.0);
    EXPECT_EQ(parsed.buffer_bytes, 112 * 2048);
    ASSERT_EQ(int(parsed.pictures.size()), frames);
    const vbv::result v = vbv::check(parsed);
    EXPECT_TRUE(v.constant_rate);
    EXPECT_EQ(v.underflows, 0) << v.first_problem;
    EXPECT_EQ(v.overflows, 0) << v.first_problem;
    EXPECT_EQ(v.delay_mismatches, 0) << v.first_problem;
    EXPECT_LT(v.worst_delay_error, 2.0);

    // Bit rate x duration, within 2%.
    const double target = c.kbps * 1000.0 / 8.0 * frames / source_rate(c.height);
    const double ratio = double(stream.size()) / target;
    EXPECT_NEAR(ratio, 1.0, 0.02) << stream.size() << " bytes for " << target;

    expect_clean_decode(stream, frames);
    const auto [luma, average] = psnr_to_source(stream, src);
    std::cout << c.width << " x " << c.height << " " << c.generator << " " << c.filter << " at " << c.kbps
              << " kbit/s: " << stream.size() << " bytes (" << ratio << " of the target), buffer " << v.min_fullness
              << ".." << v.max_fullness << " bytes, worst vbv_delay error " << v.worst_delay_error
              << " ticks, PSNR " << luma << " dB luma\n";
    EXPECT_GT(luma, 24.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ConstantRateStreams,
                         testing::Values(cbr_case{4000, 720, 480, "testsrc2", "noise=alls=20:allf=t"},
                                         cbr_case{6000, 720, 576, "mandelbrot", ""},
                                         cbr_case{8000, 720, 480, "testsrc2", "noise=alls=20:allf=t"}),
                         [](const testing::TestParamInfo<cbr_case>& i) {
                             return std::to_string(i.param.kbps) + "kbps_" + std::to_string(i.param.width) + "x" +
                                    std::to_string(i.param.height) + "_" + i.param.generator;
                         });

// Two passes over content whose detail changes: a zooming fractal, then the test pattern under
// fresh noise in every frame. The analysis pass writes the information file, the final pass
// plans its bits from it.
std::string scene_source()
{
    static std::string made;
    if (!made.empty())
        return made;
    const std::string path = (scratch() / "scenes_720x480.y4m").string();
    std::string errors;
    const std::string rate = "30000/1001";
    const int status = ct::run_command(
        "ffmpeg -nostdin -v error -y -f lavfi -i mandelbrot=size=720x480:rate=" + rate +
            " -f lavfi -i testsrc2=size=720x480:rate=" + rate +
            " -filter_complex '[0]trim=end_frame=75,setpts=PTS-STARTPTS[a];[1]trim=end_frame=75,setpts=PTS-STARTPTS,"
            "noise=alls=20:allf=t[b];[a][b]concat=n=2:v=1,format=yuv420p' -frames:v 150 '" +
            path + "'",
        scratch(), errors);
    EXPECT_EQ(status, 0) << errors;
    made = path;
    return path;
}

struct two_pass_case {
    const char* kind;  // cbr or vbr
    int kbps, min_kbps, max_kbps;
};

void PrintTo(const two_pass_case& c, std::ostream* os)
{
    *os << c.kind << " " << c.kbps << " kbit/s";
}

class TwoPassStreams : public testing::TestWithParam<two_pass_case> {};

// Two-pass CBR (analysis in mode CBR, final pass in mode MPC) and two-pass VBR (analysis in
// mode MPVA, final pass in mode VBR): the same bytes with either kernel set and one or two
// workers, within 1% of the rate times the duration, through the buffer verifier, silent in
// both decoders; VBR keeps every GOP between its minimum and maximum rates.
TEST_P(TwoPassStreams, LandOnTheirRateAndPlay)
{
    const two_pass_case c = GetParam();
    constexpr int frames = 150;
    const std::string src = scene_source();
    const std::string vaf = (scratch() / (std::string(c.kind) + ".vaf")).string();
    std::string options = std::string("--two-pass ") + c.kind + " --vaf '" + vaf + "' --bitrate " + std::to_string(c.kbps);
    if (c.min_kbps)
        options += " --min-bitrate " + std::to_string(c.min_kbps) + " --max-bitrate " + std::to_string(c.max_kbps);
    const std::vector<uint8_t> stream = encode_everywhere(src, options);
    ASSERT_FALSE(stream.empty());

    vbv::stream parsed;
    std::string error;
    ASSERT_TRUE(vbv::parse(stream.data(), stream.size(), &parsed, &error)) << error;
    ASSERT_EQ(int(parsed.pictures.size()), frames);
    const vbv::result v = vbv::check(parsed);
    EXPECT_EQ(v.underflows, 0) << v.first_problem;
    EXPECT_EQ(v.overflows, 0) << v.first_problem;
    EXPECT_EQ(v.delay_mismatches, 0) << v.first_problem;
    const bool cbr = std::string(c.kind) == "cbr";
    EXPECT_EQ(v.constant_rate, cbr);
    // Two-pass VBR announces the DVD's largest rate; two-pass CBR its own.
    EXPECT_EQ(parsed.bit_rate, cbr ? c.kbps * 1000.0 : 9800000.0);

    const double fps = 30000.0 / 1001.0;
    const double target = c.kbps * 1000.0 / 8.0 * frames / fps;
    const double ratio = double(stream.size()) / target;
    EXPECT_NEAR(ratio, 1.0, 0.01) << stream.size() << " bytes for " << target;

    // Rates over each GOP (from one I picture to the next in stream order).
    double lowest = 1e30, highest = 0.0;
    for (size_t k = 0; k < parsed.pictures.size();) {
        size_t end = k + 1;
        while (end < parsed.pictures.size() && parsed.pictures[end].type != 1)
            ++end;
        int64_t bytes = 0;
        int fields = 0;
        for (size_t j = k; j < end; ++j) {
            bytes += parsed.pictures[j].bytes;
            fields += parsed.pictures[j].fields;
        }
        const double rate = bytes * 8.0 * fps * 2.0 / fields;
        lowest = std::min(lowest, rate);
        highest = std::max(highest, rate);
        if (!cbr) {
            EXPECT_GE(rate, c.min_kbps * 1000.0) << "GOP from picture " << k;
            EXPECT_LE(rate, c.max_kbps * 1000.0) << "GOP from picture " << k;
        }
        k = end;
    }

    expect_clean_decode(stream, frames);
    const auto [luma, average] = psnr_to_source(stream, src);
    std::cout << "two-pass " << c.kind << " at " << c.kbps << " kbit/s: " << stream.size() << " bytes (" << ratio
              << " of the target), GOP rates " << lowest / 1000 << ".." << highest / 1000 << " kbit/s, buffer "
              << v.min_fullness << ".." << v.max_fullness << " bytes, PSNR " << luma << " dB luma\n";
    EXPECT_GT(luma, 24.0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TwoPassStreams,
                         testing::Values(two_pass_case{"cbr", 5000, 0, 0}, two_pass_case{"vbr", 5000, 2500, 8000}),
                         [](const testing::TestParamInfo<two_pass_case>& i) { return std::string(i.param.kind); });

// Constant-rate jobs over content the rate carries only at or beyond the largest quantiser,
// which used to stop with "VBV ovf" where a stream was possible: a cellular automaton's fine
// detail at 800 kbit/s in one pass, whose pictures at the largest quantiser still overran the
// buffer; the same at 1,500 kbit/s in two passes, whose final pass held its quantisers at the
// plan's limit while the buffer drained; and closed GOPs of a noisy fractal, whose windows never
// saw the next I picture, so that GOP after GOP a little above its budget emptied the buffer
// until an I picture fitted at no quantiser (and where two workers, whose type decision runs
// further ahead, gave the last GOPs other quantisers than one); and two passes of the automaton
// at 480 x 576 and 1,280 kbit/s, whose plan promised the second I picture 416 bytes where its
// DC levels alone take 11 KB, and whose pictures before it kept quantisers that left it no
// room. Each now ends with its stream,
// the same bytes with either kernel set and one or two workers, inside the buffer by its
// vbv_delay and bit_rate and silent in both decoders.
struct starved_case {
    const char* name;
    const char* generator;
    const char* filter;
    int frames;
    int kbps;
    const char* options;
    int width = 352;
    int height = 288;
};

void PrintTo(const starved_case& c, std::ostream* os)
{
    *os << c.name << " (" << c.options << " --bitrate " << c.kbps << ")";
}

class StarvedStreams : public testing::TestWithParam<starved_case> {};

TEST_P(StarvedStreams, EndWithTheirStreamInsideTheBuffer)
{
    const starved_case c = GetParam();
    const std::string src = source(c.width, c.height, c.frames, c.generator, c.filter);
    std::string options = std::string(c.options) + " --bitrate " + std::to_string(c.kbps);
    if (const size_t at = options.find("VAF"); at != std::string::npos)
        options.replace(at, 3, "'" + (scratch() / (std::string(c.name) + ".vaf")).string() + "'");
    const std::vector<uint8_t> stream = encode_everywhere(src, options);
    ASSERT_FALSE(stream.empty());

    vbv::stream parsed;
    std::string error;
    ASSERT_TRUE(vbv::parse(stream.data(), stream.size(), &parsed, &error)) << error;
    EXPECT_EQ(parsed.bit_rate, c.kbps * 1000.0);
    ASSERT_EQ(int(parsed.pictures.size()), c.frames);
    const vbv::result v = vbv::check(parsed);
    EXPECT_TRUE(v.constant_rate);
    EXPECT_EQ(v.underflows, 0) << v.first_problem;
    EXPECT_EQ(v.overflows, 0) << v.first_problem;
    EXPECT_EQ(v.delay_mismatches, 0) << v.first_problem;
    expect_clean_decode(stream, c.frames);
}

constexpr const char* life = "life=seed=1:mold=10:ratio=0.3";

INSTANTIATE_TEST_SUITE_P(
    Jobs, StarvedStreams,
    testing::Values(starved_case{"one_pass", life, "", 30, 800, "--gop 15"},
                    starved_case{"two_pass", life, "", 30, 1500, "--gop 15 --two-pass cbr --vaf VAF"},
                    starved_case{"two_pass_second_i", life, "", 105, 1280, "--gop 15 --two-pass cbr --vaf VAF", 480, 576},
                    starved_case{"closed_gops", "mandelbrot", "noise=alls=20:allf=t+u", 60, 600,
                                 "--gop 3 --closed-gops"}),
    [](const testing::TestParamInfo<starved_case>& i) { return std::string(i.param.name); });

}  // namespace
