// How a batch of "tamenc" ends and what it leaves, on the console and with a window (offscreen):
// names the program cannot read are refused with a line and status 1 by the window as on the
// console, also when a later start hands them over; SIGINT, SIGTERM and SIGHUP stop the window's
// batch as its Cancel does and end the program with its status; an output whose folder goes
// while it is written fails its job; a final pass that fails takes its analysis file with it; a
// list's memory does not grow with the jobs that ran; an output that stops answering does not
// hold the program past a stop, and a log on a closed pipe costs no job.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/tamenc_workspace.h"

namespace fs = std::filesystem;

namespace {

const std::string tamenc = TAM_BINARY_DIR "/app/tamenc/tamenc";

using test_files::read_text;
using workspace = tamenc_workspace;

const std::string header = "; Tamvista -- Encoder Control List\n\n";

// A list item: title, output, source and the lines between.
std::string item(const std::string& title, const std::string& output, const std::string& source,
                 const std::string& lines)
{
    return "[item]\ntitle=" + title + "\naud_out=0\n" + lines + "\nvid_file=" + output + "\nname=" + source + "\n\n";
}

// A small source that makes long passes: 2,500 pictures of 64 x 48, encoded at 720 x 576 (at
// several hundred pictures a second a pass takes seconds, so a cancel comes while it writes).
const char* long_source = "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 2500 -c:v mjpeg -q:v 31 "
                          "-pix_fmt yuvj422p -f avi";
// The lines of an item that encodes its pictures at 720 x 576.
const std::string resized = "resize_enable=1\nresize_width=720\nresize_height=576";

// The program with its arguments, run in the background with the workspace's environment
// (and `shell` before it).
struct tamenc_run : background_run {
    tamenc_run(const workspace& w, const std::string& arguments, bool window, const std::string& log_name,
               const std::string& shell = "")
        : background_run(shell + w.env(window), "'" + tamenc + "' " + arguments, w.path(log_name))
    {
    }
};

// Everything ffmpeg says while decoding a file, with its status when that is not 0.
std::string ffmpeg_says(const workspace& w, const std::string& file)
{
    const std::string said = w.path("ffmpeg.txt");
    const int s = std::system(
        ("ffmpeg -nostdin -v error -xerror -i '" + file + "' -f null - 2>'" + said + "'").c_str());
    return (s != 0 ? "status " + std::to_string(s) + ": " : "") + read_text(said);
}

// A name without an extension, a device and a name that is not there: the window refused none
// of them and ended with 0 (each was passed over without a word); like the console it now
// drops each with its line and ends with 1, also for names a later start hands over.
TEST(TamencBatchEnd, NamesTheProgramCannotReadAreDroppedWithALine)
{
    workspace w("tamenc_unreadable_names");
    std::ofstream(w.path("noext")) << "not a movie\n";
    const std::string names[] = {w.path("noext"), "/dev/zero", w.path("missing")};
    std::string arguments = "-batch";
    for (const std::string& name : names)
        arguments += " '" + name + "'";
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "console");
        tamenc_run run(w, arguments, window, "log.txt");
        ASSERT_TRUE(run.end(60)) << run.text();
        EXPECT_EQ(run.status, 1) << run.text();
        for (const std::string& name : names)
            EXPECT_NE(run.text().find("Item \"" + name + "\" was dropped: " + name + " : unknown type\n"),
                      std::string::npos)
                << run.text();
    }

    // Handed to a window that waits: the later start names it and ends with 1; the window
    // encodes its empty list and ends with 0.
    tamenc_run first(w, "", true, "first.txt");
    for (int i = 0; i < 600 && !fs::exists(w.dir / "instance" / "TAMENC"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tamenc_run second(w, "-batch '" + w.path("noext") + "'", true, "second.txt");
    ASSERT_TRUE(second.end(120)) << second.text();
    EXPECT_EQ(second.status, 1) << second.text();
    const std::string line = "Item \"" + w.path("noext") + "\" was dropped: " + w.path("noext") + " : unknown type";
    EXPECT_NE(second.text().find("tamenc: " + line + "\n"), std::string::npos) << second.text();
    ASSERT_TRUE(first.end(60)) << first.text();
    EXPECT_EQ(first.status, 0) << first.text();
    EXPECT_NE(first.text().find(line), std::string::npos) << first.text();
}

// The window program died of SIGINT, SIGTERM and SIGHUP (status 130, 143, 129), leaving an
// analysis file or a stream cut without its end, and the rest of its list without a line. A
// signal now works as the Encoding dialog's Cancel: a cancelled analysis pass takes its
// information file away, a cancelled final pass leaves a whole stream of the pictures up to
// there, the rest of the list is logged as not encoded, and the program ends with 1.
TEST(TamencBatchEnd, SignalsStopTheWindowsBatchAsItsCancelDoes)
{
    workspace w("tamenc_window_signals");
    ASSERT_TRUE(w.make("long.avi", long_source));
    const std::string vaf = w.path("first.vaf");
    const std::string first = "Job \"first\" (" + w.path("first.m2v") + ")";
    const std::string second = "Job \"second\" (" + w.path("second.m2v") + ")";
    const struct {
        const char* what;
        int signal;
        int type;     // of the first item
        bool stream;  // the first job's stream is there, whole
    } cases[] = {
        {"SIGTERM in an analysis pass", SIGTERM, 2, false},
        {"SIGINT in a one-pass job", SIGINT, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The information file is kept after a finished pass: only the cancel takes it away.
        std::ofstream(w.path("list.ecl"))
            << header
            << item("first", w.path("first.m2v"), w.path("long.avi"),
                    "video_type=" + std::to_string(c.type) + "\nremove_vaf=0\nvaf_file=" + vaf + "\n" + resized)
            << item("second", w.path("second.m2v"), w.path("long.avi"), "video_type=1\n" + resized);
        tamenc_run run(w, "-batch -ecl '" + w.path("list.ecl") + "'", true, "log.txt");
        ASSERT_TRUE(run.wait_for("encoding started at", 120)) << run.text();
        run.signal(c.signal);
        ASSERT_TRUE(run.end(120)) << run.text();
        const std::string text = run.text();
        EXPECT_EQ(run.status, 1) << text;
        for (const std::string& line : {std::string("tamenc: cancelling the encoding\n"), first + " was cancelled.",
                                        second + " was not encoded: the batch was cancelled.",
                                        std::string("Batch: 0 of 2 jobs finished.")})
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        EXPECT_EQ(text.find("encoding started at", text.find("encoding started at") + 1), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(vaf)) << text;
        EXPECT_FALSE(fs::exists(w.path("second.m2v"))) << text;
        EXPECT_EQ(fs::exists(w.path("first.m2v")), c.stream) << text;
        if (c.stream) {
            EXPECT_EQ(ffmpeg_says(w, w.path("first.m2v")), "");
        }
        fs::remove(w.path("first.m2v"));
    }

    // SIGHUP to a window that waits behind a warning box about a later start's file: the box
    // closes as its user would close it, the later start hears what became of its file, and the
    // window goes without asking about its list.
    tamenc_run waiting(w, "", true, "first.txt");
    for (int i = 0; i < 600 && !fs::exists(w.dir / "instance" / "TAMENC"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tamenc_run later(w, "'" + w.path("long.avi") + "' '" + w.path("missing.avi") + "'", true, "second.txt");
    ASSERT_TRUE(waiting.wait_for("CreateFile(\"" + w.path("missing.avi") + "\")", 120)) << waiting.text();
    waiting.signal(SIGHUP);
    ASSERT_TRUE(later.end(120)) << later.text();
    EXPECT_EQ(later.status, 1) << later.text();
    EXPECT_NE(later.text().find("tamenc: Item \"" + w.path("missing.avi") + "\" was dropped: "), std::string::npos)
        << later.text();
    ASSERT_TRUE(waiting.end(60)) << waiting.text();
    EXPECT_EQ(waiting.status, 0) << waiting.text();
    EXPECT_NE(waiting.text().find("***** Tamvista shutting down at "), std::string::npos) << waiting.text();
}

// An output folder removed while a one-pass job writes: the file was written to its end with
// nowhere to be found, and the job ended with 0. Now the writer finds at the close that the
// file is no longer where it was made, and the job fails with a line naming it; a file that
// took the output's name meanwhile is not removed with the job's.
TEST(TamencBatchEnd, AnOutputRemovedWhileItIsWrittenFailsItsJob)
{
    workspace w("tamenc_output_gone");
    ASSERT_TRUE(w.make("long.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 600 -c:v mjpeg -q:v 31 "
                                   "-pix_fmt yuvj422p -f avi"));
    const std::string output = w.path("out/gone.m2v");
    std::ofstream(w.path("list.ecl")) << header << item("gone", output, w.path("long.avi"), "video_type=1\n" + resized);
    const struct {
        const char* what;
        std::function<void()> change;
        std::string left;  // what the output's name holds at the end ("": nothing)
        std::string said;  // what became of the file (it always said "No such file or directory")
    } cases[] = {
        {"the folder removed", [&] { fs::remove_all(w.dir / "out"); }, "",
         "removed while it was written <" + output + "> *** No such file or directory [error code:"},
        {"another file in its place",
         [&] {
             fs::rename(output, w.path("out/elsewhere.m2v"));
             std::ofstream(output) << "another file";
         },
         "another file", "moved while it was written <" + output + "> *** Another file has its name now."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(w.dir / "out");
        tamenc_run run(w, "-batch -ecl '" + w.path("list.ecl") + "'", false, "log.txt");
        ASSERT_TRUE(run.wait_for("encoding started at", 120)) << run.text();
        c.change();
        ASSERT_TRUE(run.end(120)) << run.text();
        EXPECT_EQ(run.status, 1) << run.text();
        const std::string line = "Job \"gone\" (" + output + ") failed: fexp_close() failed: *** The file was " + c.said;
        EXPECT_NE(run.text().find(line), std::string::npos) << run.text();
        EXPECT_NE(run.text().find("Batch: 0 of 1 job finished."), std::string::npos) << run.text();
        EXPECT_EQ(read_text(output), c.left);
        fs::remove_all(w.dir / "out");
    }
}

// A final pass that fails on a full disk (the process's file size limit, which fails the same
// writes) removed its stream and left the analysis file it read. It goes too now, unless the
// item keeps it (remove_vaf=0), as after a finished pass. The size limit's signal is ignored by
// the shell or left to the program, which ignores it itself (its default ended the program
// without a line and left the cut stream).
TEST(TamencBatchEnd, AFailedFinalPassTakesItsAnalysisFileUnlessKept)
{
    workspace w("tamenc_final_pass_full");
    ASSERT_TRUE(w.make("small.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 75 -c:v rawvideo "
                                    "-pix_fmt yuyv422 -f avi"));
    const std::string stream = w.path("full.m2v"), vaf = w.path("full.vaf");
    const struct {
        int remove_vaf;
        const char* signal;  // what the shell does with the size limit's signal
    } cases[] = {{1, "trap '' XFSZ; "}, {0, "trap '' XFSZ; "}, {1, ""}};
    for (const auto& [remove_vaf, signal] : cases) {
        SCOPED_TRACE(std::to_string(remove_vaf) + " " + signal);
        std::ofstream(w.path("list.ecl"))
            << header
            << item("full", stream, w.path("small.avi"),
                    "video_type=2\ncbr_brate=6000\nvaf_file=" + vaf + "\nremove_vaf=" + std::to_string(remove_vaf));
        // 2,048 blocks of 512 bytes: the analysis file (84 KB) fits, the 3 s stream at 6 Mbit/s
        // (2.2 MB) does not.
        tamenc_run run(w, "-batch -ecl '" + w.path("list.ecl") + "'", false, "log.txt",
                       std::string("ulimit -f 2048; ") + signal);
        ASSERT_TRUE(run.end(120)) << run.text();
        const std::string text = run.text();
        EXPECT_EQ(run.status, 1) << text;
        EXPECT_NE(text.find("Job \"full\" (" + stream + ") failed: "), std::string::npos) << text;
        EXPECT_NE(text.find("File too large [error code:\t0x1b 27]"), std::string::npos) << text;
        EXPECT_NE(text.find("The unfinished file " + stream + " was removed."), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(stream));
        EXPECT_EQ(fs::exists(vaf), remove_vaf == 0) << text;
        const bool said = text.find("The video information file " + vaf + " was removed.") != std::string::npos;
        EXPECT_EQ(said, remove_vaf == 1) << text;
        fs::remove(vaf);
    }
}

// An output that stops answering (a stalled network folder: here a file system stand-in whose
// open or write of the output never returns) held the program past every signal; only SIGKILL
// ended it. A stop now waits five seconds at most for such a call: the program then names the
// file and ends with 1, on the console and with a window, whether the open (at the job's check)
// or a write is what waits.
TEST(TamencBatchEnd, AStopEndsAProgramWhoseOutputStopsAnswering)
{
    workspace w("tamenc_stalled_output");
    ASSERT_TRUE(w.make("small.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 12 -c:v rawvideo "
                                    "-pix_fmt yuyv422 -f avi"));
    const struct {
        const char* what;
        const char* stall;  // what the stand-in holds: STALL_OPEN or STALL_WRITE
        bool window;
    } cases[] = {{"open", "STALL_OPEN", false}, {"write", "STALL_WRITE", false}, {"write, window", "STALL_WRITE", true}};
    // The three run at once, each with its own instance folder, so that the test waits once.
    std::vector<std::unique_ptr<background_run>> runs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i), output = w.path("out" + n + ".m2v");
        fs::create_directories(w.dir / ("instance" + n));
        fs::permissions(w.dir / ("instance" + n), fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(w.path("list" + n + ".ecl")) << header
                                                  << item("stalled", output, w.path("small.avi"), "video_type=1");
        runs.push_back(std::make_unique<background_run>(
            // (A program built with the address sanitizer takes the stand-in loaded before its
            // runtime.)
            w.env(cases[i].window) + "TAM_INSTANCE_DIR='" + w.path("instance" + n) +
                "' ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD='" + TAM_STALL_PRELOAD + "' " + cases[i].stall +
                "='" + output + "' ",
            "'" + tamenc + "' -batch -ecl '" + w.path("list" + n + ".ecl") + "'", w.path("log" + n + ".txt")));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_TRUE(runs[i]->wait_for("stall: ", 120)) << runs[i]->text();
        runs[i]->signal(SIGTERM);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_TRUE(runs[i]->end(60)) << runs[i]->text();
        EXPECT_EQ(runs[i]->status, 1) << runs[i]->text();
        EXPECT_NE(runs[i]->text().find("tamenc: " + w.path("out" + std::to_string(i) + ".m2v") +
                                       " has not answered for 5 seconds since the program was asked to stop"),
                  std::string::npos)
            << runs[i]->text();
    }
}

// A log on a pipe whose reader has gone ("tamenc -batch x.avi y.avi 2>e.txt | head -1") ended the
// program by SIGPIPE (status 141) without a word and without either stream. The jobs now go on:
// their streams are whole, standard error says once that the log could not be written, and the
// status is the jobs' own. The same with standard error on such a pipe, whose lines then go to
// the log, and with both on one.
TEST(TamencBatchEnd, ALogOnAClosedPipeCostsNoJob)
{
    workspace w("tamenc_closed_pipe");
    ASSERT_TRUE(w.make("x.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=r=44100 -frames:v 12 "
                                "-t 0.48 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -f avi"));
    const std::string refused = item("refused", w.path("refused.mpg"), w.path("x.avi"), "video_type=16\ncbr_brate=20000");
    const struct {
        const char* what;
        bool out_closed, err_closed;
        bool with_refused;  // a third item, refused: the status is 1
        const char* out_says;  // once in the log, when it is a file ("" when it is on the pipe)
        const char* err_says;  // once on standard error, when it is a file
    } cases[] = {
        {"the log", true, false, false, "", "The log on standard output could not be written: Broken pipe (32). The jobs go "
                                             "on without it.\n"},
        {"standard error", false, true, true,
         "Standard error could not be written: Broken pipe (32). What becomes of the jobs goes to the log.\n", ""},
        {"both", true, true, true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"x.mpg", "y.mpg", "out.txt", "err.txt"})
            fs::remove(w.path(name));
        std::ofstream(w.path("list.ecl")) << header
                                          << item("x", w.path("x.mpg"), w.path("x.avi"), "video_type=16")
                                          << item("y", w.path("y.mpg"), w.path("x.avi"), "video_type=16")
                                          << (c.with_refused ? refused : "");
        // The pipe's reader is gone before the program starts: its first write fails.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const std::string line = w.env() + w.time_limit(120) + "'" + tamenc + "' -batch -ecl '" + w.path("list.ecl") +
                                 "'" + (c.out_closed ? "" : " >'" + w.path("out.txt") + "'") +
                                 (c.err_closed ? "" : " 2>'" + w.path("err.txt") + "'");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ends[0]);
            ::dup2(ends[1], STDOUT_FILENO);
            ::dup2(ends[1], STDERR_FILENO);
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[0]);
        ::close(ends[1]);
        int s = 0;
        ASSERT_EQ(::waitpid(pid, &s, 0), pid);
        const std::string out = read_text(w.path("out.txt")), err = read_text(w.path("err.txt"));
        EXPECT_TRUE(WIFEXITED(s)) << s << out << err;
        EXPECT_EQ(WEXITSTATUS(s), c.with_refused ? 1 : 0) << out << err;
        for (const char* name : {"x.mpg", "y.mpg"})
            EXPECT_EQ(ffmpeg_says(w, w.path(name)), "") << name;
        const auto once = [](const std::string& text, const std::string& what) {
            size_t n = 0;
            for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
                ++n;
            return n == 1;
        };
        if (c.out_says[0] != '\0') {
            EXPECT_TRUE(once(out, c.out_says)) << out;
            // The lines standard error could not take are in the log.
            EXPECT_NE(out.find("Job \"refused\" (" + w.path("refused.mpg") + ") failed: "), std::string::npos) << out;
            EXPECT_NE(out.find("Batch: 2 of 3 jobs finished."), std::string::npos) << out;
        }
        if (c.err_says[0] != '\0') {
            EXPECT_TRUE(once(err, c.err_says)) << err;
        }
    }
}

// Every job kept the reader of its source (its parser holds 207 KB) until the program ended,
// and every file named on the command line kept the one of its probe: the peak grew by 20 MB a
// hundred jobs. Jobs of one picture, from a control list and by name: a hundred and sixty
// peak within a few MB of ten (the margin is generous; what grew was 30 MB).
TEST(TamencBatchEnd, ALongListPeaksLikeAShortOne)
{
    workspace w("tamenc_list_memory");
    ASSERT_TRUE(w.make("one.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 1 -c:v rawvideo -pix_fmt yuyv422 "
                                  "-f avi"));
    fs::create_directories(w.dir / "names");
    fs::create_directories(w.dir / "out");
    const auto peak = [&](int listed, int named) {
        std::ofstream list(w.path("list.ecl"));
        list << header;
        for (int i = 0; i < listed; ++i)
            list << item("listed " + std::to_string(i), w.path("out/" + std::to_string(i) + ".m2v"), w.path("one.avi"),
                         "video_type=1");
        list.close();
        std::string arguments = "-batch -ecl '" + w.path("list.ecl") + "'";
        for (int i = 0; i < named; ++i) {
            const std::string name = w.path("names/" + std::to_string(i) + ".avi");
            if (!fs::exists(name))
                fs::create_symlink(w.path("one.avi"), name);
            arguments += " '" + name + "'";
        }
        tamenc_run run(w, arguments, false, "log.txt");
        EXPECT_TRUE(run.end(300)) << run.text();
        EXPECT_EQ(run.status, 0) << run.text();
        return run.peak_kb;
    };
    const long short_list = peak(5, 5);
    const long long_list = peak(80, 80);
    EXPECT_LT(long_list - short_list, 8 * 1024) << short_list << " KB, then " << long_list << " KB";
}

}  // namespace
