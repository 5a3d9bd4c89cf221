// The rate control through the product's own path: control lists run by "tamenc -batch", over
// a busy source (the moving test pattern under fresh noise) and a flat one, for every output
// type at its least rate, just above it, between and at its highest, with GOP lengths
// (gop_hdr) 1, 15, 19, 45 and the largest, an anchor every picture or every third (gop_m 1
// and 3), and one and two workers. Not every combination: every pair of values of any two of
// these comes together in some job, chosen greedily, and the jobs the faults this sweep was
// made for showed in come on top. Small pictures and few of them.
//
// A job either finishes with a stream that the VBV and pack checkers pass and ffmpeg and
// mpeg2dec decode without a word, or fails with a line that names its rate key and leaves
// nothing on disk; the run's status says whether every job finished. A job of the flat source
// always finishes: the least rate is that of the encoder's smallest pictures, which a flat
// picture is made of. A two-pass job never fails in its final pass: its analysis pass is the
// one-pass coding at the same rate, so a final pass that stops after it is a plan the one pass
// did not need.
//
// The types' least and highest rates come from the program itself: a first run of every job at
// 1 kbit/s, which each job refuses before it writes anything, quoting the range it can use.
//
// Beside the sweep: the multiplexed types at low multiples of their least rates on busy
// pictures, through their decoder models and authoring tools, and the end line of a
// variable-rate job whose video comes out far from its average.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "pack_checker.h"
#include "tests/coder/decoders.h"
#include "tests/mux/consumers.h"
#include "tests/support/file_bytes.h"
#include "tests/support/tamenc_workspace.h"
#include "vbv_checker.h"

namespace fs = std::filesystem;

namespace {

const std::string tamenc = TAM_BINARY_DIR "/app/tamenc/tamenc";

// The pictures of each source and, for the types that resize to a Video CD's or a Super Video
// CD's picture, the fewer they encode (encode_last).
constexpr int frames = 48;
constexpr int cd_frames = 16;

// An output type, and the rate between its least and its highest that the sweep takes: low for
// the busy source, which then codes in part beyond the largest quantiser.
struct output_type {
    int video_type;
    bool variable;  // the rate keys vbr_brate_*
    bool two_pass;
    bool fixed_rate;  // a Video CD's own 1,150 kbit/s
    int between;
    pack::layout layout;
    bool multiplexed;
};

const output_type types[] = {
    {1, false, false, false, 70, pack::layout::program, false},
    {2, false, true, false, 70, pack::layout::program, false},
    {4, true, false, false, 70, pack::layout::program, false},
    {8, true, true, false, 70, pack::layout::program, false},
    {16, false, false, false, 70, pack::layout::program, true},
    {32, false, true, false, 70, pack::layout::program, true},
    {64, false, false, false, 70, pack::layout::program, false},
    {128, false, false, false, 70, pack::layout::program, true},
    {256, false, false, false, 400, pack::layout::svcd, true},
    {512, false, false, true, 0, pack::layout::vcd, true},
    {1024, false, true, false, 70, pack::layout::program, false},
    {2048, false, true, false, 70, pack::layout::program, true},
    {4096, false, true, false, 400, pack::layout::svcd, true},
    {8192, false, true, true, 0, pack::layout::vcd, true},
};

enum factor { f_type, f_gop, f_m, f_rate, f_workers, f_source, factor_count };
const int gop_lengths[] = {1, 15, 19, 45, 65535};
const int levels[factor_count] = {int(std::size(types)), int(std::size(gop_lengths)), 2, 4, 2, 2};
enum rate_level { least, above, between, highest };
const char* const rate_names[] = {"least", "just above", "between", "highest"};

using job = std::array<int, factor_count>;  // a level of every factor

// Jobs in which every pair of levels of any two factors comes together: each factor in turn
// takes the level that covers the most pairs not yet covered (ties to the lower level), the
// first job's levels all 0, until no pair is left.
std::vector<job> pairwise_jobs()
{
    std::set<std::array<int, 4>> uncovered;
    for (int a = 0; a < factor_count; ++a)
        for (int b = a + 1; b < factor_count; ++b)
            for (int x = 0; x < levels[a]; ++x)
                for (int y = 0; y < levels[b]; ++y)
                    uncovered.insert({a, x, b, y});
    std::vector<job> jobs;
    while (!uncovered.empty()) {
        // The first pair left starts the job, the other factors follow.
        const std::array<int, 4> p = *uncovered.begin();
        job j{};
        std::vector<bool> fixed(factor_count, false);
        j[p[0]] = p[1];
        j[p[2]] = p[3];
        fixed[p[0]] = fixed[p[2]] = true;
        for (int f = 0; f < factor_count; ++f) {
            if (fixed[f])
                continue;
            int best = 0, best_gain = -1;
            for (int level = 0; level < levels[f]; ++level) {
                int gain = 0;
                for (int g = 0; g < factor_count; ++g)
                    if (g != f && fixed[g])
                        gain += int(uncovered.count(g < f ? std::array<int, 4>{g, j[g], f, level}
                                                          : std::array<int, 4>{f, level, g, j[g]}));
                if (gain > best_gain) {
                    best = level;
                    best_gain = gain;
                }
            }
            j[f] = best;
            fixed[f] = true;
        }
        for (int a = 0; a < factor_count; ++a)
            for (int b = a + 1; b < factor_count; ++b)
                uncovered.erase({a, j[a], b, j[b]});
        jobs.push_back(j);
    }
    return jobs;
}

int type_level(int video_type)
{
    for (int t = 0; t < int(std::size(types)); ++t)
        if (types[t].video_type == video_type)
            return t;
    return 0;
}

// The jobs the faults showed in, all of the busy source at the rate between: a one-pass
// variable-rate stream whose pictures at the largest quantiser outran the maximum rate its
// headers announce (its buffer underflowed); two-pass constant-rate jobs whose plan gave B
// pictures what the analysis pass's copies took, so that the buffer ran dry before an I picture
// (a final pass stopped where the one pass codes); the same with a variable rate; an elementary
// and a program stream with both workers.
std::vector<job> fault_jobs()
{
    std::vector<job> jobs;
    for (const int video_type : {4, 2, 32, 8})
        for (const int workers : {0, 1}) {
            job j{};
            j[f_type] = type_level(video_type);
            j[f_gop] = 1;  // 15
            j[f_m] = 1;    // 3
            j[f_rate] = between;
            j[f_workers] = workers;
            j[f_source] = 1;
            jobs.push_back(j);
        }
    return jobs;
}

std::string describe(const job& j)
{
    const output_type& t = types[j[f_type]];
    return "video_type=" + std::to_string(t.video_type) + " gop_hdr=" + std::to_string(gop_lengths[j[f_gop]]) +
           " gop_m=" + std::to_string(j[f_m] ? 3 : 1) + " rate " + rate_names[j[f_rate]] +
           " workers=" + std::to_string(j[f_workers] + 1) + (j[f_source] ? " busy" : " flat");
}

// Runs the control list `list` in the workspace; its log, and the program's exit status in
// *status (-1 when it did not exit).
std::string run_list(const tamenc_workspace& w, const std::string& list, const std::string& prefix, int* status)
{
    std::ofstream(w.path("list.ecl")) << list;
    const std::string command = w.env() + w.time_limit(600) + prefix + "'" + tamenc + "' -batch -ecl '" +
                                w.path("list.ecl") + "' >'" + w.path("out.txt") + "' 2>&1";
    const int s = std::system(command.c_str());
    *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return test_files::read_text(w.path("out.txt"));
}

// The ffmpeg arguments of a source of `count` pictures of the lavfi video `video` with
// `seconds` of a tone, as an MJPEG AVI file.
std::string source_arguments(const std::string& video, int count, const char* seconds)
{
    return "-f lavfi -i " + video + " -f lavfi -i sine=f=440:r=48000 -frames:v " + std::to_string(count) + " -t " +
           seconds + " -c:v mjpeg -q:v 3 -pix_fmt yuvj422p -c:a pcm_s16le -ac 2 -shortest -f avi";
}

struct sweep_workspace : tamenc_workspace {
    sweep_workspace() : tamenc_workspace("tamenc_rate_sweep")
    {
        made =
            make("busy.avi", source_arguments("testsrc2=size=176x144:rate=30000/1001,noise=alls=40:allf=t", frames, "1.6")) &&
            make("flat.avi", source_arguments("color=c=0x808080:size=176x144:rate=30000/1001", frames, "1.6"));
    }
    bool made = false;

    std::string run(const std::string& list, const std::string& prefix, int* status) const
    {
        return run_list(*this, list, prefix, status);
    }
};

// A job's list item, named j<index>, at the rate kbit/s (the variable-rate types at that
// average, half as much again at most, capped by `highest`).
std::string item(const sweep_workspace& w, size_t index, const job& j, int rate, int highest)
{
    const output_type& t = types[j[f_type]];
    const std::string name = "j" + std::to_string(index);
    std::string text = "[item]\ntitle=" + name + "\nvideo_type=" + std::to_string(t.video_type) +
                       "\ngop_hdr=" + std::to_string(gop_lengths[j[f_gop]]) + "\ngop_m=" + (j[f_m] ? "3" : "1") +
                       "\naud_out=0\n";
    if (t.variable)
        text += "vbr_brate_min=0\nvbr_brate_avg=" + std::to_string(rate) +
                "\nvbr_brate_max=" + std::to_string(std::min(rate + rate / 2, std::max(highest, rate))) + "\n";
    else
        text += "cbr_brate=" + std::to_string(rate) + "\n";
    if (t.layout != pack::layout::program)
        text += "encode_last=" + std::to_string(cd_frames) + "\n";
    text += "vid_file=" + w.path(name + ".mpg") + "\nvaf_file=" + w.path(name + ".vaf") + "\nname=" +
            w.path(j[f_source] ? "busy.avi" : "flat.avi") + "\n\n";
    return text;
}

const char* rate_key(const output_type& t)
{
    return t.variable ? "vbr_brate_avg" : "cbr_brate";
}

// The job's line of a run's log that says it failed ("Job "j3" (...) failed: ..."), or "": the
// job titled `prefix` and its index.
std::string failure_line(const std::string& log, size_t index, const char* prefix = "j")
{
    const std::string start = "Job \"" + std::string(prefix) + std::to_string(index) + "\" (";
    for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find(") failed: ") != std::string::npos)
            return line;
    }
    return "";
}

// What mpeg2dec says of a finished stream; empty when all is well.
std::string mpeg2dec_says(const tamenc_workspace& w, const std::string& file, bool multiplexed)
{
    std::string errors;
    const int status =
        consumers::run_in(w.dir, std::string("mpeg2dec ") + (multiplexed ? "-s " : "") + "-o null '" + file + "'", errors);
    const std::string said = ct::mpeg2dec_messages(errors);
    return status != 0 ? "status " + std::to_string(status) + ": " + said : said;
}

// What ffmpeg says when it decodes the streams, each alone when the run of all says anything.
std::string ffmpeg_says(const tamenc_workspace& w, const std::vector<std::string>& files)
{
    auto decode = [&](const std::vector<std::string>& some) {
        std::string command = "ffmpeg -nostdin -v error -xerror";
        for (const std::string& f : some)
            command += " -i '" + f + "'";
        for (size_t k = 0; k < some.size(); ++k)
            command += " -map " + std::to_string(k) + " -f null -";
        std::string errors;
        const int status = consumers::run_in(w.dir, command, errors);
        return status != 0 && errors.empty() ? "status " + std::to_string(status) + "\n" : errors;
    };
    if (files.empty() || decode(files).empty())
        return "";
    std::string said;
    for (const std::string& f : files)
        if (const std::string e = decode({f}); !e.empty())
            said += fs::path(f).filename().string() + ": " + e;
    return said;
}

TEST(TamencRateSweep, EveryJobFinishesCleanlyOrFailsNamingItsRate)
{
    sweep_workspace w;
    ASSERT_TRUE(w.made);
    std::vector<job> jobs = pairwise_jobs();
    for (const job& j : fault_jobs())
        jobs.push_back(j);

    // The range each job can use, from its refusal at 1 kbit/s (a Video CD's rate is its own).
    std::map<size_t, std::pair<int, int>> range;
    {
        std::string list = "; Tamvista -- Encoder Control List\n\n";
        for (size_t k = 0; k < jobs.size(); ++k)
            if (!types[jobs[k][f_type]].fixed_rate)
                list += item(w, k, jobs[k], 1, 1);
        int status = 0;
        const std::string log = w.run(list, "", &status);
        EXPECT_EQ(status, 1) << log;
        const std::regex refused(R"((\w+)=1 is not allowed for this job \((\d+) to (\d+): )");
        for (size_t k = 0; k < jobs.size(); ++k) {
            const output_type& t = types[jobs[k][f_type]];
            if (t.fixed_rate)
                continue;
            SCOPED_TRACE(describe(jobs[k]));
            const std::string line = failure_line(log, k);
            std::smatch m;
            ASSERT_TRUE(std::regex_search(line, m, refused)) << line;
            EXPECT_EQ(m[1].str(), rate_key(t));
            range[k] = {std::stoi(m[2].str()), std::stoi(m[3].str())};
            EXPECT_LT(range[k].first, t.between) << "the rate between lies above the least";
            EXPECT_GT(range[k].second, t.between);
            EXPECT_FALSE(fs::exists(w.path("j" + std::to_string(k) + ".mpg")));
        }
    }

    // One run for each number of workers.
    std::vector<std::string> streams;
    for (const int workers : {0, 1}) {
        SCOPED_TRACE(workers ? "two workers" : "one worker");
        std::string list = "; Tamvista -- Encoder Control List\n\n";
        std::vector<size_t> run_jobs;
        for (size_t k = 0; k < jobs.size(); ++k) {
            const job& j = jobs[k];
            if (j[f_workers] != workers)
                continue;
            const output_type& t = types[j[f_type]];
            int rate = 0, top = 0;
            if (!t.fixed_rate) {
                const auto [lo, hi] = range[k];
                const int rates[] = {lo, lo + 1, t.between, hi};
                rate = rates[j[f_rate]];
                top = hi;
            }
            list += item(w, k, j, rate, top);
            run_jobs.push_back(k);
        }
        int status = 0;
        const std::string log = w.run(list, workers ? "" : "taskset -c 0 ", &status);
        bool any_failed = false;
        for (const size_t k : run_jobs) {
            const job& j = jobs[k];
            const output_type& t = types[j[f_type]];
            SCOPED_TRACE(describe(j) + (t.fixed_rate ? "" : " (" + std::to_string(range[k].first) + " to " +
                                                                  std::to_string(range[k].second) + " kbit/s)"));
            const std::string name = "j" + std::to_string(k);
            const std::string file = w.path(name + ".mpg");
            const std::string failed = failure_line(log, k);
            if (!failed.empty()) {
                any_failed = true;
                EXPECT_TRUE(j[f_source] == 1) << "a flat source codes at any rate the job takes: " << failed;
                EXPECT_NE(failed.find(std::string(rate_key(t)) + "="), std::string::npos) << failed;
                for (const char* ext : {".mpg", ".vaf"})
                    EXPECT_FALSE(fs::exists(w.path(name + ext))) << ext;
                continue;
            }
            ASSERT_TRUE(fs::exists(file)) << log;
            pack::options opt;
            opt.kind = t.layout;
            const size_t pictures = t.layout == pack::layout::program ? frames : cd_frames;
            EXPECT_EQ(pack::stream_problems(ct::read_bytes(file), t.multiplexed, opt, pictures), "");
            EXPECT_EQ(mpeg2dec_says(w, file, t.multiplexed), "");
            streams.push_back(file);
        }
        EXPECT_EQ(status, any_failed ? 1 : 0) << log;
        // The final pass of a two-pass job runs only after its analysis pass, the one-pass
        // coding at the same rate, coded every picture.
        for (const char* final_stop : {"MPC VBV ovf", "VBR VBV ovf"})
            EXPECT_EQ(log.find(final_stop), std::string::npos) << log;
    }
    EXPECT_EQ(ffmpeg_says(w, streams), "");
}

// The least rate of a one-pass job where its first picture decides it (an I picture every
// 1,000 pictures, so that the smallest pictures of a period ask less): a flat picture codes at
// it inside the buffer, the first picture's DC levels with the margin the constant-rate check
// keeps below the buffer's fullness; a rate one below is refused with the key and the range.
TEST(TamencRateSweep, TheFirstPictureDecidesAOnePassLeastRate)
{
    tamenc_workspace w("tamenc_first_picture_least");
    ASSERT_TRUE(w.make("flat.avi", "-f lavfi -i color=c=0x808080:size=720x480:rate=30000/1001 -frames:v 8 "
                                   "-c:v rawvideo -pix_fmt yuyv422 -f avi"));
    auto run = [&](int rate, int* status) {
        std::ofstream(w.path("list.ecl")) << "; Tamvista -- Encoder Control List\n\n[item]\ntitle=first\n"
                                             "video_type=1\naud_out=0\ngop_m=1\ngop_nm=1000\ngop_hdr=1000\ncbr_brate="
                                          << rate << "\nvid_file=" << w.path(std::to_string(rate) + ".m2v")
                                          << "\nname=" << w.path("flat.avi") << "\n";
        const int s = std::system((w.env() + w.time_limit(300) + "'" + tamenc + "' -batch -ecl '" +
                                   w.path("list.ecl") + "' >'" + w.path("out.txt") + "' 2>&1")
                                      .c_str());
        *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        return test_files::read_text(w.path("out.txt"));
    };
    int status = 0;
    std::string log = run(1, &status);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(cbr_brate=1 is not allowed for this job \((\d+) to 15000: )")))
        << log;
    const int least = std::stoi(m[1].str());
    // The smallest pictures of a period come to about 62 kbit/s; the first picture asks more.
    EXPECT_EQ(least, 96);

    log = run(least, &status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(pack::stream_problems(ct::read_bytes(w.path(std::to_string(least) + ".m2v")), false, {}, 8), "");

    log = run(least - 1, &status);
    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(log.find("cbr_brate=" + std::to_string(least - 1) + " is not allowed for this job (" +
                       std::to_string(least) + " to 15000: "),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(w.path(std::to_string(least - 1) + ".m2v")));
}

// Where the rate control keeps room in the buffer for the next I picture, each through one run
// of the program over a list (items of several sources in one process):
// - GOP header intervals above the I-picture period (gop_hdr 45 and the largest, an I picture
//   every 15) code the busy source at 100 kbit/s, about twice what it needs with GOPs of 15, in
//   one and two passes (a one-pass budget that runs to the GOP's end keeps no room for the I
//   pictures inside it: they fail at picture 30);
// - rates a little above the least this source codes at (about 46) code in one pass and in
//   two (without the room the one pass keeps for the next I picture, none of them does; 54 failed
//   at the last I picture by 9 bytes where 53 and 55 code, when the one pass kept no room for the
//   short last I-picture period: the 48 pictures end in two GOPs of 9); each carries its
//   vbv_delay at every picture (below about 190 kbit/s the final pass of two started fuller than
//   vbv_delay can say, and its first picture said 0xFFFF, a stream of variable rate);
// - a cut from black at 720 x 480 (three black pictures, then colour bars whose hue turns) at
//   400 and 500 kbit/s: every picture after the cut is its own, not a copy of the black one
//   (where the room for an I picture the model overestimates turns the pictures before it into
//   copies, pictures 3 to 7 are 7 dB from their source);
// - below what the source needs, one and two passes and a one-pass variable rate fail with the
//   job's line in the user's words: the rate key and value, and the figures of the picture that
//   did not fit, the same the engine's line in the log gives.
TEST(TamencRateSweep, TheNextIPictureKeepsItsRoomAtEveryRateTheJobCodes)
{
    sweep_workspace w;
    ASSERT_TRUE(w.made);
    constexpr int cut_frames = 18;
    const std::string cut_source =
        "-f lavfi -i color=c=black:s=720x480:r=24000/1001:d=0.125 -f lavfi -i "
        "smptehdbars=s=720x480:r=24000/1001,hue=H=t -filter_complex "
        "[0:v][1:v]concat=n=2:v=1,trim=end_frame=" + std::to_string(cut_frames) + ",format=yuv420p -c:v rawvideo";
    ASSERT_TRUE(w.make("cut.avi", cut_source + " -f avi") && w.make("cut.yuv", cut_source + " -f rawvideo"));

    struct case_item {
        std::string keys;  // the item's own lines
        const char* source;
        enum { codes, too_low } expect;
        bool multiplexed;
        int pictures;
    };
    std::vector<case_item> cases;
    for (const char* gop : {"45", "65535"})
        for (const char* type : {"1", "2"})
            cases.push_back({std::string("video_type=") + type + "\ngop_hdr=" + gop + "\ngop_m=3\ncbr_brate=100\n",
                             "busy.avi", case_item::codes, false, frames});
    for (const int rate : {52, 54, 56, 60, 64, 72})
        for (const char* type : {"1", "2"})
            cases.push_back({std::string("video_type=") + type + "\ngop_hdr=15\ngop_m=3\ncbr_brate=" +
                                 std::to_string(rate) + "\n",
                             "busy.avi", case_item::codes, false, frames});
    for (const char* rate : {"400", "500"})
        cases.push_back({std::string("video_type=1\noffset_line=0\ncbr_brate=") + rate + "\n", "cut.avi",
                         case_item::codes, false, cut_frames});
    for (const char* keys : {"video_type=1\ncbr_brate=40\n", "video_type=2\ncbr_brate=40\n",
                             "video_type=4\nvbr_brate_min=0\nvbr_brate_avg=40\nvbr_brate_max=50\n"})
        cases.push_back({std::string(keys) + "gop_hdr=15\ngop_m=3\n", "busy.avi", case_item::too_low, false, frames});

    std::string list = "; Tamvista -- Encoder Control List\n\n";
    for (size_t k = 0; k < cases.size(); ++k) {
        const std::string name = "n" + std::to_string(k);
        list += "[item]\ntitle=" + name + "\naud_out=0\n" + cases[k].keys + "vid_file=" + w.path(name + ".m2v") +
                "\nvaf_file=" + w.path(name + ".vaf") + "\nname=" + w.path(cases[k].source) + "\n\n";
    }
    int status = 0;
    const std::string log = w.run(list, "", &status);
    EXPECT_EQ(status, 1) << log;

    std::vector<std::string> streams;
    for (size_t k = 0; k < cases.size(); ++k) {
        const case_item& c = cases[k];
        SCOPED_TRACE(c.keys);
        const std::string name = "n" + std::to_string(k);
        const std::string start = "Job \"" + name + "\" (";
        std::string failed;
        for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1))
            if (const size_t end = log.find('\n', at); log.substr(at, end - at).find(") failed: ") != std::string::npos)
                failed = log.substr(at, end - at);
        if (c.expect == case_item::too_low) {
            std::smatch m;
            if (!std::regex_search(failed, m, std::regex(R"(failed: (cbr_brate=40|vbr_brate_avg=40 and vbr_brate_max=50) (is|are) too low for this source: picture (\d+), (an I|a P|a B) picture, takes (\d+) bytes even at the coarsest coding, where the buffer holds (\d+); give the job a higher (cbr_brate|vbr_brate_avg and vbr_brate_max)$)"))) {
                ADD_FAILURE() << "no line in the user's words: " << failed;
                continue;
            }
            // The engine's own line, as its check writes it, says the same picture.
            const std::string figures = "VBV ovf frame# " + m[3].str() + " \\([0-9:]+\\) " + m[4].str().back() + " " +
                                        m[5].str() + "\\([0-9.]+\\) max " + m[6].str() + "\\.";
            EXPECT_TRUE(std::regex_search(log, std::regex(figures))) << figures << "\n" << log;
            EXPECT_FALSE(fs::exists(w.path(name + ".m2v")));
            continue;
        }
        if (!failed.empty()) {
            ADD_FAILURE() << failed;
            continue;
        }
        const std::string file = w.path(name + ".m2v");
        const std::vector<uint8_t> stream = ct::read_bytes(file);
        EXPECT_EQ(pack::stream_problems(stream, c.multiplexed, {}, size_t(c.pictures)), "");
        EXPECT_EQ(mpeg2dec_says(w, file, c.multiplexed), "");
        streams.push_back(file);
        if (c.keys.find("cbr_brate=") != std::string::npos) {
            vbv::stream parsed;
            std::string error;
            ASSERT_TRUE(vbv::parse(stream.data(), stream.size(), &parsed, &error)) << error;
            for (size_t n = 0; n < parsed.pictures.size(); ++n)
                EXPECT_NE(parsed.pictures[n].vbv_delay, 0xFFFF) << "picture " << n;
        }
        if (std::string(c.source) != "cut.avi")
            continue;
        std::vector<std::vector<uint8_t>> decoded;
        std::string errors;
        ASSERT_TRUE(ct::ffmpeg_decode(stream, 720, 480, decoded, errors)) << errors;
        const std::vector<uint8_t> source = ct::read_bytes(w.path("cut.yuv"));
        const size_t picture_bytes = 720 * 480 * 3 / 2;
        ASSERT_EQ(decoded.size(), size_t(cut_frames));
        ASSERT_EQ(source.size(), cut_frames * picture_bytes);
        for (int n = 3; n < cut_frames; ++n) {
            const std::vector<uint8_t> own(source.begin() + std::ptrdiff_t(n * picture_bytes),
                                           source.begin() + std::ptrdiff_t((n + 1) * picture_bytes));
            EXPECT_GT(ct::psnr(decoded[size_t(n)], own, 720, 480, false), 30.0) << "picture " << n;
        }
    }
    EXPECT_EQ(ffmpeg_says(w, streams), "");
}

// ---- Multiplexed streams of busy pictures ------------------------------------------------------

// A multiplexed output type of the sweep below: how its stream is checked and what authors it.
struct multiplexed_type {
    const char* name;
    const char* keys;  // its lines of a list item
    pack::layout layout;
    const char* authoring;  // "vcd2" or "svcd" for vcdimager, "dvd" for dvdauthor, else ""
    bool fixed_rate;        // a Video CD's own 1,150 kbit/s
};

const multiplexed_type multiplexed_types[] = {
    {"program stream", "video_type=16\n", pack::layout::program, "", false},
    {"DVD", "video_type=16\ndvd=1\n", pack::layout::program, "dvd", false},
    {"program stream, two passes", "video_type=32\n", pack::layout::program, "", false},
    {"MPEG-1 system stream", "video_type=128\n", pack::layout::program, "", false},
    {"Super Video CD", "video_type=256\n", pack::layout::svcd, "svcd", false},
    {"Super Video CD, two passes", "video_type=4096\n", pack::layout::svcd, "svcd", false},
    {"Video CD", "video_type=512\n", pack::layout::vcd, "vcd2", true},
};

// What the authoring tool of the type says of a finished stream; empty when all is well.
std::string authoring_says(const tamenc_workspace& w, const multiplexed_type& t, const std::string& name)
{
    const std::string tool = t.authoring;
    // dvdauthor takes the packs as they stand, with navigation packs put in: ffmpeg's DVD muxer,
    // which a user would put them through, reports buffer underflows of its own at rates this
    // low, also in the streams it codes itself.
    if (tool == "dvd")
        return consumers::dvdauthor(w.dir, name, false);
    if (!tool.empty())
        return consumers::vcdimager(w.dir, tool, name);
    return "";
}

// The system and program stream types (the two-pass MPEG-1 types write what their one-pass
// types write) on a busy source at about 1.1, 1.2 and 1.5 times the least rate each job is
// allowed, where busy pictures often need more, with an anchor every picture or every third in
// turn so that every type meets both, and at 3 times with an anchor every third picture, which
// every type codes; a Video CD at its own rate with both. Then MPEG-1 system streams at
// 2,200 and 2,300 kbit/s of a noisier 720 x 480 source with an anchor every picture, whose video
// runs its buffer model near empty: delayed by 90% of the time their multiplex buffer takes at
// mux_rate, their seventh picture arrived after its decoding time and the job ended with 0.
//
// A job finishes with a stream that the pack checker, the VBV checker, ffmpeg, mpeg2dec and the
// type's authoring tool (vcdimager; dvdauthor, with navigation packs put in) take without a
// word, or fails with the line that names its rate, never with the multiplexer's line for a
// picture it cannot deliver in time.
TEST(TamencRateSweep, MultiplexedStreamsOfBusyPicturesPassTheirDecoderModels)
{
    constexpr int pictures = 24;
    tamenc_workspace w("tamenc_multiplexed_sweep");
    ASSERT_TRUE(w.make("busy.avi",
                       source_arguments("testsrc2=size=352x240:rate=30000/1001,noise=alls=40:allf=t", pictures, "0.85")));
    ASSERT_TRUE(w.make("noisy480.avi",
                       source_arguments("testsrc2=size=720x480:rate=30000/1001,noise=alls=60:allf=t", pictures, "0.85")));

    struct multiplexed_job {
        const multiplexed_type* type;
        int gop_m;
        double factor;  // of the least rate; 0 for a rate of its own
        int rate;       // kbit/s, once known
        std::string source;
    };
    std::vector<multiplexed_job> jobs;
    const double factors[] = {1.1, 1.2, 1.5};
    for (size_t t = 0; t < std::size(multiplexed_types); ++t) {
        const multiplexed_type& type = multiplexed_types[t];
        if (type.fixed_rate) {
            for (const int m : {1, 3})
                jobs.push_back({&type, m, 0.0, 0, "busy.avi"});
            continue;
        }
        for (size_t f = 0; f < std::size(factors); ++f)
            jobs.push_back({&type, (t + f) % 2 ? 3 : 1, factors[f], 0, "busy.avi"});
        jobs.push_back({&type, 3, 3.0, 0, "busy.avi"});
    }
    for (const int rate : {2200, 2300})
        jobs.push_back({&multiplexed_types[3], 1, 0.0, rate, "noisy480.avi"});

    auto item = [&](size_t k, int rate) {
        const multiplexed_job& j = jobs[k];
        std::string text = "[item]\ntitle=m" + std::to_string(k) + "\n" + j.type->keys + "gop_hdr=15\ngop_m=" +
                           std::to_string(j.gop_m) + "\n";
        if (!j.type->fixed_rate)
            text += "cbr_brate=" + std::to_string(rate) + "\n";
        return text + "vid_file=" + w.path("m" + std::to_string(k) + ".mpg") + "\nvaf_file=" +
               w.path("m" + std::to_string(k) + ".vaf") + "\nname=" + w.path(j.source) + "\n\n";
    };
    auto describe_job = [&](size_t k) {
        const multiplexed_job& j = jobs[k];
        return std::string(j.type->name) + " gop_m=" + std::to_string(j.gop_m) + " at " +
               (j.type->fixed_rate ? std::string("its own rate") : std::to_string(jobs[k].rate) + " kbit/s") +
               " of " + j.source;
    };

    // The least rate of each job, from its refusal at 1 kbit/s.
    {
        std::string list = "; Tamvista -- Encoder Control List\n\n";
        for (size_t k = 0; k < jobs.size(); ++k)
            if (jobs[k].factor > 0)
                list += item(k, 1);
        int status = 0;
        const std::string log = run_list(w, list, "", &status);
        EXPECT_EQ(status, 1) << log;
        const std::regex refused(R"(cbr_brate=1 is not allowed for this job \((\d+) to \d+: )");
        for (size_t k = 0; k < jobs.size(); ++k) {
            if (jobs[k].factor <= 0)
                continue;
            const std::string line = failure_line(log, k, "m");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(line, m, refused)) << line;
            jobs[k].rate = int(std::lround(std::stoi(m[1].str()) * jobs[k].factor));
        }
    }

    std::string list = "; Tamvista -- Encoder Control List\n\n";
    for (size_t k = 0; k < jobs.size(); ++k)
        list += item(k, jobs[k].rate);
    int status = 0;
    const std::string log = run_list(w, list, "", &status);
    EXPECT_EQ(log.find("cannot carry the stream"), std::string::npos) << log;
    bool any_failed = false;
    std::vector<std::string> streams;
    for (size_t k = 0; k < jobs.size(); ++k) {
        const multiplexed_job& j = jobs[k];
        SCOPED_TRACE(describe_job(k));
        const std::string name = "m" + std::to_string(k) + ".mpg";
        const std::string failed = failure_line(log, k, "m");
        if (!failed.empty()) {
            any_failed = true;
            EXPECT_NE(failed.find("cbr_brate=" + std::to_string(j.rate) + " is too low for this source"),
                      std::string::npos)
                << failed;
            EXPECT_FALSE(fs::exists(w.path(name)));
            continue;
        }
        pack::options opt;
        opt.kind = j.type->layout;
        EXPECT_EQ(pack::stream_problems(ct::read_bytes(w.path(name)), true, opt, pictures), "");
        EXPECT_EQ(mpeg2dec_says(w, w.path(name), true), "");
        EXPECT_EQ(authoring_says(w, *j.type, name), "");
        streams.push_back(w.path(name));
    }
    EXPECT_EQ(status, any_failed ? 1 : 0) << log;
    EXPECT_EQ(ffmpeg_says(w, streams), "");
    // The jobs at 3 times the least rate, the Video CDs and the two noisy jobs finish: every
    // type has streams to check.
    for (size_t k = 0; k < jobs.size(); ++k)
        if (jobs[k].factor > 2.0 || jobs[k].factor == 0.0)
            EXPECT_EQ(failure_line(log, k, "m"), "") << describe_job(k);
}

// ---- The end line of a variable-rate job -------------------------------------------------------

// A variable-rate job finishes whatever its average, with a stream that keeps its buffer; where
// its video comes out more than 5% away from the average, its end line says the rate it reached
// and why, and the run still ends with 0. A busy source at a low average takes more even at the
// coarsest quantisers, in one pass and in two; a flat one at a high average needs less even at
// the finest; a plain test pattern in two passes lands on its average and says nothing.
TEST(TamencRateSweep, AVariableRateJobFarFromItsAverageSaysWhereItLanded)
{
    constexpr int pictures = 30;
    tamenc_workspace w("tamenc_average_line");
    ASSERT_TRUE(w.make("busy.avi", source_arguments("testsrc2=size=176x144:rate=30000/1001,noise=alls=40:allf=t",
                                                    pictures, "1.05")));
    ASSERT_TRUE(w.make("flat.avi", source_arguments("color=c=0x808080:size=176x144:rate=30000/1001", pictures, "1.05")));
    ASSERT_TRUE(w.make("plain.avi", source_arguments("testsrc2=size=176x144:rate=30000/1001", pictures, "1.05")));
    struct average_case {
        int video_type;
        const char* source;
        int average;  // kbit/s, with a maximum half as much again
        const char* why;  // what the end line says, "" for no line
    };
    const average_case cases[] = {
        {4, "busy.avi", 60, "above vbr_brate_avg=60: its pictures take more even at the coarsest quantisers"},
        {8, "busy.avi", 60, "above vbr_brate_avg=60: its pictures take more even at the coarsest quantisers"},
        {4, "flat.avi", 400, "below vbr_brate_avg=400: its pictures need no more even at the finest quantisers"},
        {8, "flat.avi", 400, "below vbr_brate_avg=400: its pictures need no more even at the finest quantisers"},
        {8, "plain.avi", 400, ""},
    };
    std::string list = "; Tamvista -- Encoder Control List\n\n";
    for (size_t k = 0; k < std::size(cases); ++k) {
        const average_case& c = cases[k];
        list += "[item]\ntitle=v" + std::to_string(k) + "\nvideo_type=" + std::to_string(c.video_type) +
                "\naud_out=0\ngop_hdr=15\ngop_m=3\nvbr_brate_min=0\nvbr_brate_avg=" + std::to_string(c.average) +
                "\nvbr_brate_max=" + std::to_string(c.average * 3 / 2) + "\nvid_file=" +
                w.path("v" + std::to_string(k) + ".m2v") + "\nvaf_file=" + w.path("v" + std::to_string(k) + ".vaf") +
                "\nname=" + w.path(c.source) + "\n\n";
    }
    int status = 0;
    const std::string log = run_list(w, list, "", &status);
    EXPECT_EQ(status, 0) << log;
    const std::regex said(R"(its video came to (\d+) kbit/s, (\d+)% (above|below) )");
    for (size_t k = 0; k < std::size(cases); ++k) {
        const average_case& c = cases[k];
        SCOPED_TRACE("video_type=" + std::to_string(c.video_type) + " " + c.source + " at an average of " +
                     std::to_string(c.average));
        const std::string file = w.path("v" + std::to_string(k) + ".m2v");
        const std::vector<uint8_t> stream = ct::read_bytes(file);
        EXPECT_EQ(pack::stream_problems(stream, false, {}, pictures), "");
        EXPECT_EQ(mpeg2dec_says(w, file, false), "");
        const double reached = double(stream.size()) * 8.0 / (pictures * 1001.0 / 30000.0) / 1000.0;
        const std::string start = "Job \"v" + std::to_string(k) + "\" (" + file + ") finished: ";
        const size_t at = log.find(start);
        if (*c.why == '\0') {
            EXPECT_EQ(at, std::string::npos) << log;
            EXPECT_NEAR(reached, c.average, 0.05 * c.average);
            continue;
        }
        ASSERT_NE(at, std::string::npos) << log;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(c.why), std::string::npos) << line;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, said)) << line;
        EXPECT_NEAR(std::stod(m[1].str()), reached, 1.0) << line;
        EXPECT_NEAR(std::stod(m[2].str()), std::abs(reached / c.average - 1.0) * 100.0, 1.0) << line;
        EXPECT_GT(std::abs(reached / c.average - 1.0), 0.05);
    }
}

}  // namespace
