// The rate control over the control list's parameter space, as tamhost reaches it: every output
// type; GOP lengths (gop_hdr) 1, 2, 15, 18, 19, 45 and the largest, with an I picture every 5 or
// 15 pictures (gop_m 1 or 3 at the lists' default gop_nm of 5), so that most GOPs outlast the
// rate control's look-ahead; open and closed GOPs; a sequence header before every GOP or every
// second; the least rate the engine keeps for the job (tamhost --least-rate), the highest the
// type takes and one between; one and two workers; fixed and free vbv_delay; a flat and a busy
// source. Not every combination: every pair of values of any two of these comes together in
// some job (all type and GOP pairs, the others chosen greedily), but for the least rate of the
// busy source, and a few combinations that failed once come on top. Small pictures and few frames, so that the address and
// undefined-behaviour sanitizers' stage runs it: a read outside the rate control's window
// stops tamhost there even where a plain build would code on.
//
// Every job ends with status 0, or with the engine refusing its parameters by name; every
// stream passes the VBV checker (after the pack checker and its demultiplexer for multiplexed
// ones) and ffmpeg decodes it without a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pack_checker.h"
#include "tests/coder/decoders.h"
#include "tests/coder/program_scratch.h"

namespace {

namespace fs = std::filesystem;

const ct::program_scratch scratch("rate_sweep");

constexpr int frames = 24;

// A 29.97 frames-a-second YUV4MPEG2 file: flat mid-grey (every DC level at its prediction, the
// engine's smallest pictures), or a texture moving 3 pixels a frame under fresh noise. Made once
// per kind and size.
std::string source(int width, int height, bool busy)
{
    const fs::path path = scratch() / ((busy ? "busy_" : "flat_") + std::to_string(width) + "x" +
                                       std::to_string(height) + ".y4m");
    if (fs::exists(path))
        return path.string();
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    std::fprintf(f, "YUV4MPEG2 W%d H%d F30000:1001 It A1:1 C420mpeg2\n", width, height);
    std::vector<uint8_t> picture(size_t(width) * height * 3 / 2, 128);
    uint32_t state = 1;
    for (int n = 0; n < frames; ++n) {
        if (busy) {
            uint8_t* out = picture.data();
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        state = state * 1664525u + 1013904223u;
                        const int u = x + 3 * n, v = y + n;
                        const int texture = ((u * 7) ^ (v * 13)) & 255;
                        *out++ = uint8_t(std::clamp(texture / 2 + 64 + int(state >> 28) - 8, 0, 255));
                    }
            }
        }
        std::fputs("FRAME\n", f);
        std::fwrite(picture.data(), 1, picture.size(), f);
    }
    std::fclose(f);
    return path.string();
}

// ---- The parameter space ---------------------------------------------------------------------

// An output type as tamhost runs it, with the picture its kind needs, a rate between its least
// and its highest, and the highest rate the type takes in a list (a Super Video CD's 2,460
// kbit/s, a DVD-compliant stream's 9,800; a Video CD's final pass codes at its own 1,150).
struct output_type {
    int video_type;
    const char* options;
    int width, height;
    bool multiplexed;
    pack::layout layout;
    int between, highest;
};

const output_type types[] = {
    {1, "", 176, 144, false, pack::layout::program, 700, 9800},
    {2, "--two-pass cbr", 176, 144, false, pack::layout::program, 700, 9800},
    {4, "--mode mpva", 176, 144, false, pack::layout::program, 700, 9800},
    {8, "--two-pass vbr", 176, 144, false, pack::layout::program, 700, 9800},
    {16, "--mux ps", 176, 144, true, pack::layout::program, 700, 9800},
    {32, "--mux ps --two-pass cbr", 176, 144, true, pack::layout::program, 700, 9800},
    {64, "--mpeg1", 176, 144, false, pack::layout::program, 700, 15000},
    {128, "--mpeg1 --mux mpeg1", 176, 144, true, pack::layout::program, 700, 15000},
    {256, "--mux svcd", 480, 480, true, pack::layout::svcd, 800, 2460},
    {512, "--mpeg1 --mux vcd", 352, 240, true, pack::layout::vcd, 600, 1150},
    {1024, "--mpeg1 --two-pass cbr", 176, 144, false, pack::layout::program, 700, 15000},
    {2048, "--mpeg1 --mux mpeg1 --two-pass cbr", 176, 144, true, pack::layout::program, 700, 15000},
    {4096, "--mux svcd --two-pass cbr", 480, 480, true, pack::layout::svcd, 800, 2460},
    {8192, "--mpeg1 --mux vcd --two-pass cbr", 352, 240, true, pack::layout::vcd, 600, 1150},
};

enum factor { f_type, f_gop, f_m, f_closed, f_seq, f_rate, f_workers, f_source, f_fix, factor_count };
const int gop_lengths[] = {1, 2, 15, 18, 19, 45, 65535};
const int levels[factor_count] = {int(std::size(types)), int(std::size(gop_lengths)), 2, 2, 2, 3, 2, 2, 2};
enum rate_level { least, between, highest };

using job = std::array<int, factor_count>;  // a level of every factor

// The least rate is that of the smallest pictures the engine codes, those of a flat source: a
// busy one needs more (the pass says so with "VBV ovf" when it does not get it).
bool allowed(int a, int x, int b, int y)
{
    return !(a == f_rate && x == least && b == f_source && y == 1);
}

// Jobs in which every allowed pair of levels of any two factors comes together: every type with
// every GOP length, the other factors chosen one by one for the most pairs not yet covered (ties
// to the lower level), then jobs for the pairs still missing.
std::vector<job> pairwise_jobs()
{
    std::set<std::array<int, 4>> uncovered;
    for (int a = 0; a < factor_count; ++a)
        for (int b = a + 1; b < factor_count; ++b)
            for (int x = 0; x < levels[a]; ++x)
                for (int y = 0; y < levels[b]; ++y)
                    if (allowed(a, x, b, y))
                        uncovered.insert({a, x, b, y});
    auto gain = [&](const job& j, int f, int level, const std::vector<bool>& fixed) {
        int n = 0;
        for (int g = 0; g < factor_count; ++g)
            if (g != f && fixed[g])
                n += uncovered.count(g < f ? std::array<int, 4>{g, j[g], f, level}
                                           : std::array<int, 4>{f, level, g, j[g]});
        return n;
    };
    auto fits = [&](const job& j, int f, int level, const std::vector<bool>& fixed) {
        for (int g = 0; g < factor_count; ++g)
            if (g != f && fixed[g] && !(g < f ? allowed(g, j[g], f, level) : allowed(f, level, g, j[g])))
                return false;
        return true;
    };
    auto complete = [&](job j, std::vector<bool> fixed) {
        for (int f = 0; f < factor_count; ++f) {
            if (fixed[f])
                continue;
            int best = -1;
            for (int level = 0; level < levels[f]; ++level)
                if (fits(j, f, level, fixed) && (best < 0 || gain(j, f, level, fixed) > gain(j, f, best, fixed)))
                    best = level;
            j[f] = best;
            fixed[f] = true;
        }
        for (int a = 0; a < factor_count; ++a)
            for (int b = a + 1; b < factor_count; ++b)
                uncovered.erase({a, j[a], b, j[b]});
        return j;
    };
    std::vector<job> jobs;
    for (int t = 0; t < levels[f_type]; ++t)
        for (int g = 0; g < levels[f_gop]; ++g) {
            job j{};
            j[f_type] = t;
            j[f_gop] = g;
            std::vector<bool> fixed(factor_count, false);
            fixed[f_type] = fixed[f_gop] = true;
            jobs.push_back(complete(j, fixed));
        }
    while (!uncovered.empty()) {
        const std::array<int, 4> p = *uncovered.begin();
        job j{};
        j[p[0]] = p[1];
        j[p[2]] = p[3];
        std::vector<bool> fixed(factor_count, false);
        fixed[p[0]] = fixed[p[2]] = true;
        jobs.push_back(complete(j, fixed));
    }
    return jobs;
}

// Combinations that once failed: two-pass constant-rate jobs in GOPs of 45 and the largest
// (ended with SIGSEGV), one-pass ones there with fixed vbv_delay (read before their window),
// all of a busy source.
std::vector<job> risky_jobs()
{
    auto type_level = [](int video_type) {
        for (int t = 0; t < int(std::size(types)); ++t)
            if (types[t].video_type == video_type)
                return t;
        return 0;
    };
    std::vector<job> jobs;
    for (const int video_type : {2, 32, 2048, 1, 16})
        for (const int gop : {5, 6}) {  // 45, the largest
            job j{};
            j[f_type] = type_level(video_type);
            j[f_gop] = gop;
            j[f_m] = 1;
            j[f_rate] = between;
            j[f_workers] = gop == 6 ? 1 : 0;
            j[f_source] = 1;
            j[f_fix] = video_type == 1 || video_type == 16 ? 1 : 0;
            jobs.push_back(j);
        }
    return jobs;
}

std::string describe(const job& j)
{
    const output_type& t = types[j[f_type]];
    static const char* const rates[] = {"least", "between", "highest"};
    return "video_type=" + std::to_string(t.video_type) + " gop_hdr=" + std::to_string(gop_lengths[j[f_gop]]) +
           " gop_m=" + std::to_string(j[f_m] ? 3 : 1) + (j[f_closed] ? " closed" : "") +
           " seq_hdr=" + std::to_string(j[f_seq] + 1) + " rate=" + rates[j[f_rate]] +
           " workers=" + std::to_string(j[f_workers] + 1) + (j[f_source] ? " busy" : " flat") +
           (j[f_fix] ? " fix_vbv_delay" : "");
}

// ---- One job -------------------------------------------------------------------------------------

// A run of tamhost: its status, standard output and error. Under the address sanitizer the leak
// check at its end would scan the engine's 128 MB of static stores, over a second a run: the
// other host tests check for leaks, this one for reads outside what was written.
std::string tamhost(const std::string& arguments, int* status)
{
    std::string errors;
    const fs::path out = scratch() / "tamhost.txt";
    std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\" ";
    command += TAM_BINARY_DIR;
    command += "/tests/host/tamhost ";
    command += arguments;
    command += " >'" + out.string() + "'";
    *status = ct::run_command(command, scratch(), errors);
    const std::vector<uint8_t> said = ct::read_bytes(out);
    return std::string(said.begin(), said.end()) + errors;
}

// What the checkers say of a stream of `pictures` pictures; empty when all is well.
std::string judge(const output_type& t, const fs::path& file, int pictures = frames)
{
    pack::options opt;
    opt.kind = t.layout;
    return pack::stream_problems(ct::read_bytes(file), t.multiplexed, opt, size_t(pictures));
}

// What ffmpeg says when it decodes the streams; empty when all is well. One run decodes them all
// (a run costs more than a small stream's decoding); when it says anything, each is decoded
// alone, so that the words name their stream.
std::string ffmpeg_says(const std::vector<fs::path>& files)
{
    auto decode = [](const std::vector<fs::path>& some) {
        std::string command = "ffmpeg -nostdin -v error -xerror";
        for (const fs::path& f : some)
            command += " -i '" + f.string() + "'";
        for (size_t k = 0; k < some.size(); ++k)
            command += " -map " + std::to_string(k) + " -f null -";
        std::string errors;
        const int status = ct::run_command(command, scratch(), errors);
        return status != 0 && errors.empty() ? "status " + std::to_string(status) + "\n" : errors;
    };
    if (files.empty() || decode(files).empty())
        return "";
    std::string said;
    for (const fs::path& f : files)
        if (const std::string e = decode({f}); !e.empty())
            said += f.filename().string() + ": " + e;
    return said;
}

class RateSweep : public testing::TestWithParam<int> {};

TEST_P(RateSweep, EveryJobCodesCleanlyOrIsRefusedByName)
{
    const int type_level = GetParam();
    const output_type& t = types[type_level];
    std::vector<job> jobs;
    for (const std::vector<job>& set : {pairwise_jobs(), risky_jobs()})
        for (const job& j : set)
            if (j[f_type] == type_level)
                jobs.push_back(j);
    std::vector<fs::path> streams;
    for (const job& j : jobs) {
        const std::string what = describe(j);
        SCOPED_TRACE(what);
        const int m = j[f_m] ? 3 : 1;
        const fs::path out = scratch() / (std::to_string(t.video_type) + "_" + std::to_string(streams.size()) + ".mpg");
        std::string options = "--video '" + source(t.width, t.height, j[f_source] != 0) + "' --frames " +
                              std::to_string(frames) + " " + t.options + " --gop " + std::to_string(5 * m) +
                              " --bframes " + std::to_string(m - 1) + " --gop-length " +
                              std::to_string(gop_lengths[j[f_gop]]) + " --seq-hdr " + std::to_string(j[f_seq] + 1) +
                              " --threads " + std::to_string(j[f_workers] + 1) +
                              (j[f_closed] ? " --closed-gops" : "") + (j[f_fix] ? " --fix-vbv-delay" : "");
        if (options.find("--two-pass") != std::string::npos)
            options += " --vaf '" + (scratch() / (std::to_string(t.video_type) + ".vaf")).string() + "'";
        const std::string rate = j[f_rate] == least     ? std::string("least")
                                 : j[f_rate] == highest ? std::to_string(t.highest)
                                                        : std::to_string(t.between);
        int status = 0;
        const std::string said = tamhost(options + " --bitrate " + rate + " --out '" + out.string() + "'", &status);
        if (status != 0) {
            // Only the engine's refusal of a parameter it names.
            const size_t at = said.find("tam_encoding_init() failed: ");
            EXPECT_TRUE(at != std::string::npos && said.find("ve_", at) != std::string::npos)
                << "at " << rate << " kbit/s: " << said;
            continue;
        }
        EXPECT_EQ(judge(t, out), "") << "at " << rate << " kbit/s: " << said;
        streams.push_back(out);
    }
    EXPECT_EQ(ffmpeg_says(streams), "");
    for (const fs::path& f : streams)
        fs::remove(f);
}

INSTANTIATE_TEST_SUITE_P(Types, RateSweep, testing::Range(0, int(std::size(types))),
                         [](const testing::TestParamInfo<int>& i) {
                             return "video_type_" + std::to_string(types[i.param].video_type);
                         });

// Low rates on a busy source (ffmpeg's moving test pattern under fresh noise, 48 pictures: three
// GOPs of 15), where pictures take more than the rate carries even at the largest quantiser and
// the rate control codes beyond it. At 60 kbit/s one pass codes it; so do two passes of a
// constant rate, elementary and in a program stream with sound at 384 kbit/s, with one and two
// workers (their final pass's plan once left the third I picture 200 bytes of the 1,500 it
// takes, and the pass stopped; the multiplexer's rate, 2% above the streams', once brought
// units of sound after their decoding time); a one-pass variable-rate stream without the DVD
// rules, which announces a maximum of 90 kbit/s, keeps the buffer of that maximum (its
// pictures once outran it, and most of them underflowed); and two passes of a variable rate
// likewise. Every stream inside its buffer, under the sanitizers too.
TEST(LowRates, BusyPicturesCodedBeyondTheLargestQuantiser)
{
    constexpr int pictures = 48;
    const fs::path busy = scratch() / "noisy_176x144.y4m", sound = scratch() / "sine.wav";
    std::string errors;
    ASSERT_EQ(ct::run_command("ffmpeg -nostdin -v error -y -f lavfi -i "
                              "'testsrc2=size=176x144:rate=30000/1001,noise=alls=40:allf=t' -frames:v " +
                                  std::to_string(pictures) + " -pix_fmt yuv420p '" + busy.string() +
                                  "' -f lavfi -i sine=f=440:r=48000 -t 2 -ac 2 -c:a pcm_s16le '" + sound.string() + "'",
                              scratch(), errors),
              0)
        << errors;
    const struct {
        const output_type& type;
        int threads;
        bool with_sound;
        const char* more;
    } jobs[] = {{types[0], 1, false, ""},
                {types[1], 1, false, ""},
                {types[1], 2, false, ""},
                {types[5], 1, true, ""},
                {types[5], 2, true, ""},
                {types[2], 1, false, " --max-bitrate 90 --no-dvd"},
                {types[3], 1, false, " --max-bitrate 90 --no-dvd"}};
    std::vector<fs::path> streams;
    for (const auto& j : jobs) {
        const output_type& t = j.type;
        const std::string name = "low_" + std::to_string(t.video_type) + "_" + std::to_string(j.threads) + ".mpg";
        SCOPED_TRACE(name);
        const fs::path out = scratch() / name;
        std::string more = j.more;
        if (j.with_sound)
            more += " --audio '" + sound.string() + "' --audio-bitrate 384";
        int status = 0;
        const std::string said = tamhost("--video '" + busy.string() + "' --frames " + std::to_string(pictures) +
                                             " " + t.options + more + " --gop 15 --bframes 2 --threads " +
                                             std::to_string(j.threads) + " --bitrate 60 --vaf '" +
                                             (scratch() / "low.vaf").string() + "' --out '" + out.string() + "'",
                                         &status);
        ASSERT_EQ(status, 0) << said;
        EXPECT_EQ(judge(t, out, pictures), "") << said;
        streams.push_back(out);
    }
    EXPECT_EQ(ffmpeg_says(streams), "");
}

// The least rate is the engine's need, not a guess beside it: where the first picture's buffer
// decides it (two passes, an I picture every 1,000 pictures), a flat picture codes at it and
// one kbit/s below stops at the first picture, whose DC levels alone no longer fit. The final
// pass's buffer holds what its analysis pass starts with, so two passes need what one does, and
// it is the analysis pass that stops.
TEST(LeastRate, OneKbitBelowStopsAtTheFirstPicture)
{
    const output_type elementary = types[0];
    const std::string options = "--video '" + source(720, 480, false) + "' --frames 8 --two-pass cbr --gop 1000 " +
                                "--bframes 0 --vaf '" + (scratch() / "least.vaf").string() + "' --out '" +
                                (scratch() / "least.m2v").string() + "'";
    int status = 0;
    std::string said = tamhost(options + " --bitrate least", &status);
    ASSERT_EQ(status, 0) << said;
    const std::string prefix = "tamhost: the least rate, ";
    const size_t at = said.find(prefix);
    ASSERT_NE(at, std::string::npos) << said;
    const int least = std::atoi(said.c_str() + at + prefix.size());
    EXPECT_EQ(least, 96);
    EXPECT_EQ(judge(elementary, scratch() / "least.m2v", 8), "");

    said = tamhost(options + " --bitrate " + std::to_string(least - 1), &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("tam encoding failed: CBR VBV ovf frame# 0 "), std::string::npos) << said;
}

}  // namespace
