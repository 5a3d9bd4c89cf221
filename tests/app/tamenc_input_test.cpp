// What "tamenc -batch" makes of input one step from the valid one, and of signals at the stages
// between its jobs: control-list lines near a section or key line lose no job and are read as
// before with a line each, a list's video rate above 15 Mbit/s refuses its job, and a signal
// while a list loads or while a WAVE file is written cancels what is left, on the console and
// with a window (offscreen).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/tamenc_workspace.h"

namespace fs = std::filesystem;

namespace {

const std::string tamenc = TAM_BINARY_DIR "/app/tamenc/tamenc";
const std::string header = "; Tamvista -- Encoder Control List\n\n";

using test_files::read_text;
using workspace = tamenc_workspace;

struct tamenc_run : background_run {
    tamenc_run(const workspace& w, const std::string& arguments, bool window)
        : background_run(w.env(window), "'" + tamenc + "' " + arguments, w.path("log.txt"))
    {
    }
};

// What ffmpeg says while it decodes the files (in one run); empty when it decodes every one
// without a word.
std::string ffmpeg_says(const workspace& w, const std::vector<std::string>& files)
{
    std::string inputs, maps;
    for (size_t i = 0; i < files.size(); ++i) {
        inputs += " -i '" + files[i] + "'";
        maps += " -map " + std::to_string(i);
    }
    const std::string said = w.path("ffmpeg.txt");
    const int s = std::system(("ffmpeg -nostdin -v error -xerror" + inputs + maps + " -f null - 2>'" + said + "'").c_str());
    return (s != 0 ? "status " + std::to_string(s) + ": " : "") + read_text(said);
}

// ffprobe's codec name and bit rate of each stream of the file, as its "flat" lines give them:
// 'streams.stream.0.codec_name="mpeg2video"', 'streams.stream.0.bit_rate="4000000"'.
std::string streams_of(const workspace& w, const std::string& file)
{
    const std::string said = w.path("ffprobe.txt");
    std::system(("ffprobe -v error -show_entries stream=codec_name,bit_rate -of flat '" + file + "' >'" + said +
                 "' 2>&1")
                    .c_str());
    return read_text(said);
}

// The line of a stream's codec and the line of its rate, as streams_of gives them.
std::string stream_line(int index, const std::string& codec, int rate)
{
    const std::string stream = "streams.stream." + std::to_string(index) + ".";
    return stream + "codec_name=\"" + codec + "\"\n" + stream + "bit_rate=\"" + std::to_string(rate) + "\"\n";
}

// How many times `what` is in `text`.
size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The number of the line of `text` that reads `line`.
std::string line_number(const std::string& text, const std::string& line)
{
    const size_t at = text.find("\n" + line + "\n");
    return at == std::string::npos ? "(none)" : std::to_string(1 + occurrences(text.substr(0, at + 1), "\n"));
}

// A section line one step from "[item]" took the lines after it into the item before (or, with
// a blank before it, was taken for an unknown key in silence), and so did one without its
// opening bracket, whose item's keys replaced the item before's: one job of a list was lost and
// the status was 0. Each starts an item now, with a line. The key lines one step from a key
// (unknown, misspelt, after a blank, a number with nothing or a unit after it, a key given
// twice), a value out of its range, a Video CD's rate and a template name no template has are
// read as before, each with a line that says what is used; the streams show the values used.
// A list's lines were said only in the log, on standard output, which a user who sends it
// elsewhere never reads: they reach standard error, once, and the log as well when it is a file
// (the window program's here).
TEST(TamencInput, NearMissListLinesLoseNoJobAndAreSaid)
{
    workspace w("tamenc_near_miss_lines");
    ASSERT_TRUE(w.make("small.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=r=48000 -frames:v 6 "
                                    "-t 0.24 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -ac 2 -f avi"));
    const std::string sections[] = {"[item]", " [item]", "\t[item]", "[ITEM]", "[item] ", "[foo]",
                                    "item]",  " item]",  "Item"};
    std::string list = header;
    for (size_t i = 0; i < std::size(sections); ++i)
        list += sections[i] + "\ntitle=job " + std::to_string(i) + "\naud_out=0\nvideo_type=1\nvid_file=" +
                w.path(std::to_string(i) + ".m2v") + "\nname=" + w.path("small.avi") + "\n\n";
    // One more, with key lines one step from their keys; and a Video CD asked for another rate.
    list += "[item]\ntitle=keys\nvideo_type=16\naud_out=1\nbitrate=5000\nvidoe_type=512\nbrate_idx=\ncbr_brate=3000\n"
            "cbr_brate=4000k\noffset_line=2\n vid_file=" + w.path("lost.mpg") + "\nvid_file=" + w.path("keys.mpg") +
            "\nname=" + w.path("small.avi") + "\n\n[item]\ntitle=vcd\nvideo_type=512\ncbr_brate=9000\nvid_file=" +
            w.path("vcd.mpg") + "\nname=" + w.path("small.avi") + "\n";
    std::ofstream(w.path("list.ecl")) << list;
    const std::string ecl = w.path("list.ecl") + ": line ";
    std::vector<std::string> said;
    for (size_t i = 1; i < std::size(sections); ++i)
        said.push_back(ecl + line_number(list, sections[i]) + ", \"" + sections[i] +
                       "\", is not \"[item]\"; it starts a new item all the same.");
    said.insert(said.end(), {
        ecl + line_number(list, "bitrate=5000") + ", \"bitrate=5000\": an item has no key \"bitrate\"; the line is not "
                                                  "used.",
        ecl + line_number(list, "vidoe_type=512") + ", \"vidoe_type=512\": an item has no key \"vidoe_type\"; the "
                                                    "line is not used.",
        ecl + line_number(list, "brate_idx=") + ": brate_idx= holds no number; it is read as 0.",
        ecl + line_number(list, "cbr_brate=4000k") + ": cbr_brate=4000k holds more than a number; it is read as 4000.",
        ecl + line_number(list, "cbr_brate=4000k") + ", \"cbr_brate=4000k\", gives cbr_brate again in this item (line " +
            line_number(list, "cbr_brate=3000") + ", \"cbr_brate=3000\"); the value of line " +
            line_number(list, "cbr_brate=4000k") + " is used.",
        w.path("list.ecl") + ": offset_line=2 cannot be used; 1 is used instead.",
        ecl + line_number(list, " vid_file=" + w.path("lost.mpg")) + ", \" vid_file=" + w.path("lost.mpg") +
            "\", begins with a blank; it is not used.",
        w.path("list.ecl") + ": cbr_brate=9000 cannot be used for this item (video_type 512 from a 64 x 48 source at 25 "
                             "frames a second); 1150 is used instead.",
    });
    const std::string no_template = "-t NoSuchTemplate: no template is named \"NoSuchTemplate\"; the files after it "
                                    "take the settings selected before it.\n";
    std::vector<std::string> outputs;
    for (size_t i = 0; i < std::size(sections); ++i)
        outputs.push_back(w.path(std::to_string(i) + ".m2v"));

    // The console with its log on standard output, and the window program with its log in a file.
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "console");
        for (const std::string& output : outputs)
            fs::remove(output);
        const std::string log = w.path("window.log");
        if (window)
            std::ofstream(w.path("registry/user.reg")) << "tamvista registry 1\n[Software\\Orvell\\Tamvista]\n"
                                                          "\"logout\" dword 1\n\"logname\" sz \"" << log << "%00\"\n";
        const int status = std::system((w.env(window) + w.time_limit(120) + "'" + tamenc +
                                        "' -batch -t NoSuchTemplate -ecl '" + w.path("list.ecl") + "' >'" +
                                        w.path("out.txt") + "' 2>'" + w.path("err.txt") + "'")
                                           .c_str());
        const std::string out = read_text(w.path("out.txt")), err = read_text(w.path("err.txt"));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out << err;
        const std::string logged = window ? read_text(log) : out;
        for (const std::string& line : said) {
            EXPECT_EQ(occurrences(err, line + "\n"), 1u) << line << "\n" << err;
            EXPECT_EQ(occurrences(logged, line + "\n"), window ? 1u : 0u) << line << "\n" << logged;
        }
        EXPECT_NE(logged.find(no_template), std::string::npos) << logged;
        if (window) {
            // The same jobs as the console's, whose streams are checked.
            for (const std::string& output : outputs)
                EXPECT_TRUE(fs::exists(output)) << output;
            continue;
        }
        EXPECT_EQ(ffmpeg_says(w, outputs), "");
        // The values used: 4000 kbit/s of video, the first Layer II rate (64 kbit/s); a Video
        // CD's 1150 kbit/s.
        const std::string streams = streams_of(w, w.path("keys.mpg"));
        EXPECT_NE(streams.find(stream_line(0, "mpeg2video", 4000000)), std::string::npos) << streams;
        EXPECT_NE(streams.find(stream_line(1, "mp2", 64000)), std::string::npos) << streams;
        const std::string vcd = streams_of(w, w.path("vcd.mpg"));
        EXPECT_NE(vcd.find(stream_line(0, "mpeg1video", 1150000)), std::string::npos) << vcd;
        EXPECT_FALSE(fs::exists(w.path("lost.mpg")));
    }
}

// A list's video rate above 15 Mbit/s was replaced by the default 6 Mbit/s with a line, and the
// job ended with 0 where the README says it is refused. The list keeps it now, and the run
// refuses the job with the key and its range before anything is written.
TEST(TamencInput, AListsRateAbove15MbitsRefusesItsJob)
{
    workspace w("tamenc_rate_above");
    ASSERT_TRUE(w.make("small.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 6 -c:v rawvideo "
                                    "-pix_fmt yuyv422 -f avi"));
    std::ofstream(w.path("list.ecl")) << header << "[item]\ntitle=20000\naud_out=0\nvideo_type=1\ncbr_brate=20000\n"
                                      << "vid_file=" << w.path("20000.m2v") << "\nname=" << w.path("small.avi") << "\n";
    tamenc_run run(w, "-batch -ecl '" + w.path("list.ecl") + "'", false);
    ASSERT_TRUE(run.end(120)) << run.text();
    const std::string text = run.text();
    EXPECT_EQ(run.status, 1) << text;
    const std::string output = w.path("20000.m2v");
    EXPECT_NE(text.find("Job \"20000\" (" + output + ") failed: " + output + ": cbr_brate=20000 is not allowed (1 to "
                        "15000)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Batch: 0 of 1 job finished.\n"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(output));
}

// Ctrl-C while a job's WAVE file was written cancelled the file only: the job's video was then
// encoded whole and the next job ran. The signal cancels the job with its file (which keeps a
// header for what was written) and the rest of the list, as during the encoding.
TEST(TamencInput, ASignalDuringAWaveExportCancelsItsJobAndTheBatch)
{
    workspace w("tamenc_wave_signal");
    // Ten minutes of sound, written at 32 kHz: a file of 38 MB, long in the making next to the
    // twentieth of a second the test takes to see that it began.
    ASSERT_TRUE(w.make("long.avi", "-f lavfi -i color=c=gray:size=64x48:rate=1 -f lavfi -i sine=r=8000 -t 600 "
                                   "-c:v mjpeg -q:v 31 -pix_fmt yuvj422p -c:a pcm_s16le -ac 1 -f avi"));
    std::ofstream(w.path("list.ecl"))
        << header << "[item]\ntitle=sound\naud_out=1\naud_mode=2\nstereo=0\nsamples_per_sec=32000\nvideo_type=1\n"
        << "vid_file=" << w.path("sound.m2v") << "\naud_file=" << w.path("sound.wav") << "\nname=" << w.path("long.avi")
        << "\n\n[item]\ntitle=next\naud_out=0\nvideo_type=1\nvid_file=" << w.path("next.m2v")
        << "\nname=" << w.path("long.avi") << "\n";
    const struct {
        int signal;
        int times;
    } cases[] = {{SIGINT, 1}, {SIGHUP, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        tamenc_run run(w, "-batch -ecl '" + w.path("list.ecl") + "'", false);
        ASSERT_TRUE(run.wait_for("tamenc: saving " + w.path("sound.wav") + "\n", 120)) << run.text();
        for (int i = 0; i < c.times; ++i)
            run.signal(c.signal);
        ASSERT_TRUE(run.end(120)) << run.text();
        const std::string text = run.text();
        EXPECT_EQ(run.status, 1) << text;
        for (const std::string& line :
             {"Job \"sound\" (" + w.path("sound.m2v") + ") was cancelled.",
              "Job \"next\" (" + w.path("next.m2v") + ") was not encoded: the batch was cancelled.",
              std::string("Batch: 0 of 2 jobs finished.")})
            EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
        EXPECT_FALSE(fs::exists(w.path("next.m2v")));
        // The file plays to its last sample. Taken while the file was written (as good as always:
        // it takes far longer than the test's look at the log), the cancel leaves the video
        // unencoded; one that came later cancels the video as it begins.
        EXPECT_EQ(ffmpeg_says(w, {w.path("sound.wav")}), "");
        if (text.find("tamenc: cancelling the export\n") != std::string::npos) {
            EXPECT_EQ(text.find("tamenc: saving " + w.path("sound.m2v")), std::string::npos) << text;
        }
        fs::remove(w.path("sound.wav"));
        fs::remove(w.path("sound.m2v"));
    }
}

// A program started with a stop signal ignored (`nohup tamenc -batch ...`, a hangup of the
// terminal it was started in) took the signal all the same and cancelled its batch: the user
// who asked for the signal to be ignored lost the stream. The ignored signal changes nothing.
TEST(TamencInput, ASignalTheProgramWasStartedWithIgnoredChangesNothing)
{
    workspace w("tamenc_ignored_signal");
    ASSERT_TRUE(w.make("long.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 150 -c:v mjpeg -q:v 31 "
                                   "-pix_fmt yuvj422p -f avi"));
    const std::string out = w.path("out.m2v");
    std::ofstream(w.path("list.ecl")) << header << "[item]\ntitle=kept\naud_out=0\nvideo_type=1\nvid_file=" << out
                                      << "\nresize_enable=1\nresize_width=720\nresize_height=576\nname="
                                      << w.path("long.avi") << "\n";
    const struct {
        bool window;
        int signal;
        const char* trap;
    } cases[] = {{false, SIGHUP, "HUP"}, {true, SIGINT, "INT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window ? "window, " : "console, ") + c.trap);
        background_run run(w.env(c.window) + "trap '' " + c.trap + "; ",
                           "'" + tamenc + "' -batch -ecl '" + w.path("list.ecl") + "'", w.path("log.txt"));
        ASSERT_TRUE(run.wait_for("encoding started at", 120)) << run.text();
        run.signal(c.signal);
        run.signal(c.signal);
        ASSERT_TRUE(run.end(120)) << run.text();
        const std::string text = run.text();
        EXPECT_EQ(run.status, 0) << text;
        EXPECT_EQ(text.find("cancel"), std::string::npos) << text;
        EXPECT_EQ(ffmpeg_says(w, {out}), "");
        fs::remove(out);
    }
}

// A signal while a long list loaded: the console died without a line, and the window program
// took it only when the load had ended, then started the first job and cancelled it, leaving a
// stream begun after the stop. The reading stops at the signal with a line, the batch it asked
// for encodes nothing and says so, and the program ends with 1.
TEST(TamencInput, ASignalWhileAListLoadsStopsItAndEncodesNothing)
{
    workspace w("tamenc_load_signal");
    ASSERT_TRUE(w.make("small.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 6 -c:v rawvideo "
                                    "-pix_fmt yuyv422 -f avi"));
    const auto real = [&](const std::string& name) {
        return "[item]\ntitle=" + name + "\naud_out=0\nvideo_type=1\nvid_file=" + w.path(name + ".m2v") +
               "\nname=" + w.path("small.avi") + "\n\n";
    };
    // A real item, 50,000 whose sources are not there (each refused with a line: seconds of
    // reading, of which a run that stops reads a few hundred), another real one.
    constexpr int refused = 50000;
    std::string list = header + real("first");
    for (int i = 0; i < refused; ++i)
        list += "[item]\ntitle=gone\nname=" + w.path("gone" + std::to_string(i) + ".avi") + "\n\n";
    list += real("last");
    std::ofstream(w.path("list.ecl")) << list;
    const struct {
        bool window;
        int signal;
    } cases[] = {{false, SIGTERM}, {true, SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window ? "window, " : "console, ") + std::to_string(c.signal));
        tamenc_run run(w, "-batch -ecl '" + w.path("list.ecl") + "'", c.window);
        ASSERT_TRUE(run.wait_for(" was dropped: ", 120)) << run.text();
        run.signal(c.signal);
        ASSERT_TRUE(run.end(120)) << run.text();
        const std::string text = run.text();
        EXPECT_EQ(run.status, 1) << text;
        for (const std::string& line :
             {"Item \"" + w.path("list.ecl") + "\" was dropped: a signal stopped its reading at line ",
              std::string("tamenc: cancelling the batch\n"),
              "Job \"first\" (" + w.path("first.m2v") + ") was not encoded: the batch was cancelled.\n"})
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        EXPECT_EQ(text.find("gone" + std::to_string(refused - 1) + ".avi"), std::string::npos)
            << "the reading went on to the end";
        EXPECT_FALSE(fs::exists(w.path("first.m2v")));
        EXPECT_FALSE(fs::exists(w.path("last.m2v")));
        fs::remove(w.path("first.m2v"));
        fs::remove(w.path("last.m2v"));
    }
}

}  // namespace
