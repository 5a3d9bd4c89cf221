// Status 0 means that every job's output is whole and its own: runs of "tamenc" where two jobs
// of one run, or two programs, would write one file (the later job is refused, the file stays
// the first's and ffmpeg plays it), where the window's later list names an earlier one as an
// output, where the sound or the pictures of a source end inside their data (the job fails,
// naming the file), and what the console prints of a failure: once on standard output (the
// log), once on standard error, names with a line end quoted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/tamenc_workspace.h"

namespace fs = std::filesystem;

namespace {

const std::string tamenc = TAM_BINARY_DIR "/app/tamenc/tamenc";

using test_files::read_text;
using workspace = tamenc_workspace;

const std::string header = "; Tamvista -- Encoder Control List\n\n";

struct outcome {
    int status = -1;
    std::string out, err;  // standard output and standard error
    std::string all() const { return out + err; }
};

// The program with the workspace's environment (`extra` before it: another instance folder).
outcome run(const workspace& w, const std::string& arguments, bool window = false, const std::string& extra = "")
{
    const std::string out = w.path("out.txt"), err = w.path("err.txt");
    const int s = std::system((w.env(window) + extra + w.time_limit(120) + "'" + tamenc + "' " + arguments + " >'" +
                               out + "' 2>'" + err + "'")
                                  .c_str());
    return {WIFEXITED(s) ? WEXITSTATUS(s) : -1, read_text(out), read_text(err)};
}

struct tamenc_run : background_run {
    tamenc_run(const workspace& w, const std::string& arguments, const std::string& log_name, bool window = false,
               const std::string& extra = "")
        : background_run(w.env(window) + extra, "'" + tamenc + "' " + arguments, w.path(log_name))
    {
    }
};

std::string item(const std::string& title, const std::string& source, const std::string& lines)
{
    return "[item]\ntitle=" + title + "\n" + lines + "\nname=" + source + "\n\n";
}

// The frames ffprobe counts in a file's first stream, or what it says when it cannot decode
// them without a word.
std::string frames_in(const workspace& w, const std::string& file)
{
    const std::string said = w.path("ffprobe.txt");
    std::system(("ffprobe -v error -count_frames -select_streams 0 -show_entries stream=nb_read_frames -of csv=p=0 '" +
                 file + "' >'" + said + "' 2>&1")
                    .c_str());
    std::string text = read_text(said);
    while (!text.empty() && (text.back() == '\n' || text.back() == ','))
        text.pop_back();
    return text;
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Two jobs of one run with one output: the later is refused with a line naming both, the run
// ends with 1, and the file is the first job's, whole (the second wrote over it with 0).
TEST(TamencOutputs, TwoJobsOfOneRunNeverWriteOneFile)
{
    workspace w("tamenc_one_output");
    // Two sources of different lengths, so that the file tells whose it is.
    ASSERT_TRUE(w.make("small.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=r=44100 -frames:v 12 "
                                    "-t 0.48 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -f avi"));
    ASSERT_TRUE(w.make("small.mov", "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=r=44100 -frames:v 30 "
                                    "-t 1.2 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le"));
    const std::string a = w.path("small.avi"), b = w.path("small.mov");
    const auto items = [&](const std::string& key, const std::string& type, const std::string& file) {
        std::string list;
        for (const char* n : {"first", "second"}) {
            const std::string own = std::string(n);
            list += item(own, own == "first" ? a : b,
                         "aud_out=1\nvideo_type=" + type + "\nremove_vaf=0\nvid_file=" + w.path(own + ".m2v") +
                             "\naud_file=" + w.path(own + ".mpa") + "\nvaf_file=" + w.path(own + ".vaf") + "\n" +
                             key + "=" + w.path(file));
        }
        return list;
    };
    const struct {
        const char* what;
        std::string arguments;  // a list's items when it begins with "["
        bool window;
        std::string key;     // of the file both jobs name
        std::string shared;  // that file
        std::string second;  // the later job, as its line names it
        std::string first;   // the earlier one, as the line names it
        const char* frames;  // what ffprobe counts in the file the earlier job left ("": no stream)
    } cases[] = {
        {"two sources, one output name", "-batch '" + a + "' '" + b + "'", false, "vid_file", w.path("small.mpg"),
         "\"small.mov\" (" + w.path("small.mpg") + ")", "\"small.avi\"", "12"},
        {"the same in the window", "-batch '" + a + "' '" + b + "'", true, "vid_file", w.path("small.mpg"),
         "\"small.mov\" (" + w.path("small.mpg") + ")", "\"small.avi\"", "12"},
        {"two items with one vid_file", items("vid_file", "1", "one.m2v"), false, "vid_file", w.path("one.m2v"),
         "\"second\" (" + w.path("one.m2v") + ")", "\"first\"", "12"},
        {"two items with one aud_file", items("aud_file", "1", "one.mpa"), false, "aud_file", w.path("one.mpa"),
         "\"second\" (" + w.path("second.m2v") + ")", "\"first\"", "19"},
        {"two items with one vaf_file", items("vaf_file", "2", "one.vaf"), false, "vaf_file", w.path("one.vaf"),
         "\"second\" (" + w.path("second.m2v") + ")", "\"first\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"small.mpg", "one.m2v", "one.mpa", "one.vaf", "first.m2v", "second.m2v"})
            fs::remove(w.path(name));
        std::string arguments = c.arguments;
        if (arguments[0] == '[') {
            std::ofstream(w.path("list.ecl")) << header << arguments;
            arguments = "-batch -ecl '" + w.path("list.ecl") + "'";
        }
        const outcome o = run(w, arguments, c.window);
        EXPECT_EQ(o.status, 1) << o.all();
        const std::string said = "Job " + c.second + " failed: " + c.shared + " (" + c.key + ") is also the " + c.key +
                                 " of job " + c.first +
                                 " (item 1), an earlier job of this run: the job is refused so that that file stays "
                                 "whole.\n";
        EXPECT_NE(o.err.find(said), std::string::npos) << said << o.all();
        // The second job made nothing.
        EXPECT_EQ(count_of(o.all(), "encoding started at"), c.key == "vaf_file" ? 2u : 1u) << o.all();
        EXPECT_FALSE(fs::exists(w.path("second.m2v")));
        if (c.frames[0] != '\0') {
            EXPECT_EQ(frames_in(w, c.shared), c.frames);  // decoded without a word from ffprobe
        } else {
            EXPECT_TRUE(fs::exists(c.shared));
        }
    }
}

// What an earlier job removed when it was done is no file of its to keep: two-pass items that
// share one scratch video information file (each removes it after its final pass) all run. (The
// second item was refused as writing over the first's file, which was no longer there.)
TEST(TamencOutputs, AFileAnEarlierJobRemovedIsFreeForTheNext)
{
    workspace w("tamenc_scratch_vaf");
    ASSERT_TRUE(w.make("small.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 12 -c:v rawvideo "
                                    "-pix_fmt yuyv422 -f avi"));
    const std::string scratch = w.path("scratch.vaf");
    std::string list = header;
    for (const char* n : {"first", "second"})
        list += item(n, w.path("small.avi"),
                     "aud_out=0\nvideo_type=2\nvid_file=" + w.path(std::string(n) + ".m2v") + "\nvaf_file=" + scratch);
    std::ofstream(w.path("list.ecl")) << list;
    const outcome o = run(w, "-batch -ecl '" + w.path("list.ecl") + "'");
    EXPECT_EQ(o.status, 0) << o.all();
    EXPECT_EQ(count_of(o.all(), "encoding started at"), 4u) << o.all();  // two passes of each
    for (const char* n : {"first", "second"})
        EXPECT_EQ(frames_in(w, w.path(std::string(n) + ".m2v")), "12") << n;  // decoded without a word
    EXPECT_FALSE(fs::exists(scratch));
}

// A file another program writes (here this test, holding it as the program's writers hold
// their files) is no job's to write: the job is refused with a line and the file stays as it
// is, whichever output it is (the stream, a WAVE file, the video information file).
TEST(TamencOutputs, AFileAnotherProgramWritesIsLeftToIt)
{
    workspace w("tamenc_held_output");
    ASSERT_TRUE(w.make("small.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=r=44100 -frames:v 12 "
                                    "-t 0.48 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -f avi"));
    const struct {
        const char* key;
        const char* name;
        const char* lines;
    } cases[] = {
        {"vid_file", "held.m2v", "video_type=1\naud_out=0"},
        {"aud_file", "held.wav", "video_type=1\naud_out=1\naud_mode=2"},
        {"vaf_file", "held.vaf", "video_type=2\naud_out=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string held = w.path(c.name);
        std::ofstream(held) << "another program's bytes";
        plat::file* holder = plat::file_open(held.c_str(), plat::open_write | plat::open_existing | plat::open_share_read);
        ASSERT_NE(holder, nullptr);
        std::ofstream(w.path("list.ecl")) << header
                                          << item("held", w.path("small.avi"),
                                                  std::string(c.lines) + "\nvid_file=" + w.path("out.m2v") +
                                                      "\naud_file=" + w.path("out.mpa") + "\nvaf_file=" +
                                                      w.path("out.vaf") + "\n" + c.key + "=" + held);
        const outcome o = run(w, "-batch -ecl '" + w.path("list.ecl") + "'");
        plat::file_close(holder);
        EXPECT_EQ(o.status, 1) << o.all();
        EXPECT_NE(o.err.find(") failed: " + held + " (" + c.key +
                             ") cannot be written: another program, or another job, is writing it; the job is refused "
                             "so that it stays whole.\n"),
                  std::string::npos)
            << o.all();
        EXPECT_EQ(read_text(held), "another program's bytes");
        EXPECT_EQ(count_of(o.all(), "encoding started at"), 0u) << o.all();
    }
}

// Two programs (each with its own instance folder) whose jobs write one file: the later is
// refused while the first writes it, and the first's stream stays whole (both ended with 0 and
// left a mixture of two streams). The first holds the file from its job's check: a two-pass job
// during its analysis pass too, where it did not open the file yet (the second's job finished
// with 0 then, and the final pass wrote over its stream with 0 too). The final pass writes its
// video information file through a mapped view, which holds the file as well (the second's
// analysis pass emptied the file under the view, and the first died of a bus error). The first
// is held still while the second runs: writing its stream, in its analysis pass (it names the
// information file it writes, and not yet its stream) or in its final pass.
TEST(TamencOutputs, TwoProgramsOnOneOutputNeverBothEndWith0)
{
    workspace w("tamenc_two_programs");
    ASSERT_TRUE(w.make("long.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 300 -c:v mjpeg -q:v 31 "
                                   "-pix_fmt yuvj422p -f avi"));
    ASSERT_TRUE(w.make("small.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 12 -c:v rawvideo "
                                    "-pix_fmt yuyv422 -f avi"));
    const std::string stream = w.path("shared.m2v"), vaf = w.path("shared.vaf"), own = w.path("first.m2v");
    const struct {
        const char* what;
        int type;             // of the first program's job
        std::string vid_file; // the first's stream: `stream` or its own
        std::string held;     // what the first has said when it is held still
        std::string later;    // what it has not said yet then
        const char* key;      // of the file both name
        std::string second;   // the second's item lines
        std::string named;    // the second's job as its line names it
    } cases[] = {
        {"while the first writes", 1, stream, "tamenc: saving " + stream, "", "vid_file",
         "video_type=1\nvid_file=" + stream, stream},
        {"in the first's analysis pass", 2, stream, "tamenc: saving " + vaf, "tamenc: saving " + stream, "vid_file",
         "video_type=1\nvid_file=" + stream, stream},
        {"the information file of the first's final pass", 2, own, "tamenc: saving " + own, "", "vaf_file",
         "video_type=2\nvid_file=" + w.path("second.m2v") + "\nvaf_file=" + vaf, w.path("second.m2v")},
    };
    fs::create_directories(w.dir / "instance2");
    fs::permissions(w.dir / "instance2", fs::perms::owner_all, fs::perm_options::replace);
    const std::string apart = "TAM_INSTANCE_DIR='" + w.path("instance2") + "' ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& file : {stream, vaf, own})
            fs::remove(file);
        const std::string shared = std::string(c.key) == "vid_file" ? stream : vaf;
        std::ofstream(w.path("first.ecl")) << header
                                           << item("first", w.path("long.avi"),
                                                   "aud_out=0\nvideo_type=" + std::to_string(c.type) +
                                                       "\nvid_file=" + c.vid_file + "\nvaf_file=" + vaf +
                                                       "\nresize_enable=1\nresize_width=720\nresize_height=576");
        std::ofstream(w.path("second.ecl")) << header << item("second", w.path("small.avi"), "aud_out=0\n" + c.second);
        tamenc_run first(w, "-batch -ecl '" + w.path("first.ecl") + "'", "first.txt");
        ASSERT_TRUE(first.wait_for(c.held, 120)) << first.text();
        first.signal(SIGSTOP);
        if (!c.later.empty()) {
            ASSERT_EQ(first.text().find(c.later), std::string::npos) << "held too late\n" << first.text();
        }
        // It holds the file: the test's own writer is refused too.
        plat::file* probe =
            plat::file_open(shared.c_str(), plat::open_write | plat::open_existing | plat::open_share_read);
        EXPECT_EQ(probe, nullptr);
        EXPECT_EQ(plat::last_error(), plat::file_in_use);
        if (probe)
            plat::file_close(probe);
        const outcome second = run(w, "-batch -ecl '" + w.path("second.ecl") + "'", false, apart);
        first.signal(SIGCONT);
        EXPECT_EQ(second.status, 1) << second.all();
        EXPECT_NE(second.err.find("Job \"second\" (" + c.named + ") failed: " + shared + " (" + c.key +
                                  ") cannot be written: another program, or another job, is writing it"),
                  std::string::npos)
            << second.all();
        EXPECT_EQ(count_of(second.all(), "encoding started at"), 0u) << second.all();
        ASSERT_TRUE(first.end(120)) << first.text();
        EXPECT_EQ(first.status, 0) << first.text();
        EXPECT_EQ(frames_in(w, c.vid_file), "300");  // decoded without a word from ffprobe
    }
}

// A job refused before it wrote anything claimed its output all the same: with out.mpg there
// from before, the list's second item was refused as writing over the first's file, which the
// first had never written. Only what a job of the run wrote is taken: the second item runs,
// on the console and in the window.
TEST(TamencOutputs, ARefusedJobClaimsNoOutput)
{
    workspace w("tamenc_refused_claims_nothing");
    ASSERT_TRUE(w.make("small.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 12 -c:v rawvideo "
                                    "-pix_fmt yuyv422 -f avi"));
    const std::string out = w.path("out.mpg");
    std::ofstream(w.path("list.ecl")) << header
                                      << item("bad", w.path("small.avi"),
                                              "aud_out=0\nvideo_type=16\ncbr_brate=20000\nvid_file=" + out)
                                      << item("good", w.path("small.avi"), "aud_out=0\nvideo_type=16\nvid_file=" + out);
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "console");
        std::ofstream(out) << "an earlier run's bytes";
        const outcome o = run(w, "-batch -ecl '" + w.path("list.ecl") + "'", window);
        EXPECT_EQ(o.status, 1) << o.all();
        EXPECT_NE(o.err.find("Job \"bad\" (" + out + ") failed: " + out + ": cbr_brate=20000 is not allowed"),
                  std::string::npos)
            << o.all();
        EXPECT_EQ(o.err.find("Job \"good\""), std::string::npos) << o.all();
        EXPECT_NE(o.err.find("Batch: 1 of 2 jobs finished."), std::string::npos) << o.all();
        EXPECT_EQ(frames_in(w, out), "12");  // decoded without a word from ffprobe
    }
}

// Outputs that are no regular file: a FIFO with a reader was opened and closed by the job's
// check, which ended the reader, and the writer's open then waited for ever, past every signal.
// Each is refused now with a line, as such sources are, before anything is opened (the FIFO's
// reader is still waiting when the program has ended), and /dev/null too, which failed only
// when its stream was done.
TEST(TamencOutputs, OutputsThatAreNoFilesAreRefusedBeforeAnythingIsOpened)
{
    workspace w("tamenc_outputs_no_files");
    ASSERT_TRUE(w.make("small.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=r=44100 -frames:v 12 "
                                    "-t 0.48 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -f avi"));
    const std::string fifo = w.path("fifo.mpg"), lonely = w.path("lonely.mpa"), folder = w.path("folder.vaf"),
                      socket_path = w.path("socket.mpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(lonely.c_str(), 0600), 0);
    fs::create_directories(folder);
    const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A reader on the FIFO, waiting in its open for a writer.
    const pid_t reader = ::fork();
    if (reader == 0) {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char byte;
        ::_exit(fd >= 0 && ::read(fd, &byte, 1) == 0 ? 0 : 1);
    }
    const struct {
        const char* key;
        std::string path;
        const char* lines;
        const char* kind;
    } cases[] = {
        {"vid_file", fifo, "video_type=16\naud_out=0", "a FIFO"},
        {"aud_file", lonely, "video_type=1\naud_out=1", "a FIFO"},
        {"vid_file", "/dev/null", "video_type=16\naud_out=0", "a character device"},
        {"vaf_file", folder, "video_type=2\naud_out=0", "a folder"},
        {"vid_file", socket_path, "video_type=16\naud_out=0", "a socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::ofstream(w.path("list.ecl")) << header
                                          << item("kind", w.path("small.avi"),
                                                  std::string(c.lines) + "\nvid_file=" + w.path("out.m2v") +
                                                      "\naud_file=" + w.path("out.mpa") + "\nvaf_file=" +
                                                      w.path("out.vaf") + "\n" + c.key + "=" + c.path);
        const outcome o = run(w, "-batch -ecl '" + w.path("list.ecl") + "'");
        EXPECT_EQ(o.status, 1) << o.all();
        EXPECT_NE(o.err.find(") failed: " + c.path + " (" + c.key + ") is " + c.kind +
                             ", not a regular file: the job is refused.\n"),
                  std::string::npos)
            << o.all();
        EXPECT_EQ(count_of(o.all(), "encoding started at"), 0u) << o.all();
        for (const char* name : {"out.m2v", "out.mpa", "out.vaf"})
            EXPECT_FALSE(fs::exists(w.path(name))) << name;
    }
    ::close(socket_fd);
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, WNOHANG), 0) << "the FIFO's reader saw a writer";
    // Its writer now: the reader's open returns, and the close ends it with nothing read.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ::close(writer);
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The window program's batch runs run.ecl; a later start hands it add.ecl, whose item writes
// run.ecl. That item is refused as on the console (the window kept only the last list's name
// from its outputs, and run.ecl became an MPEG stream with status 0); run.ecl stays as it was.
TEST(TamencOutputs, AListTheWindowReadEarlierIsNoLaterItemsOutput)
{
    workspace w("tamenc_window_lists");
    ASSERT_TRUE(w.make("long.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 300 -c:v mjpeg -q:v 31 "
                                   "-pix_fmt yuvj422p -f avi"));
    const std::string run_list = w.path("run.ecl"), add_list = w.path("add.ecl");
    std::ofstream(run_list) << header
                            << item("running", w.path("long.avi"),
                                    "aud_out=0\nvideo_type=1\nresize_enable=1\nresize_width=720\nresize_height=576\n"
                                    "vid_file=" + w.path("running.m2v"));
    std::ofstream(add_list) << header
                            << item("over the list", w.path("long.avi"), "aud_out=0\nvideo_type=1\nvid_file=" + run_list);
    const std::string before = read_text(run_list);
    tamenc_run window(w, "-batch -ecl '" + run_list + "'", "window.txt", true);
    ASSERT_TRUE(window.wait_for("encoding started at", 120)) << window.text();
    const outcome later = run(w, "-ecl '" + add_list + "'", true);
    EXPECT_EQ(later.status, 0) << later.all();
    ASSERT_TRUE(window.end(120)) << window.text();
    const std::string text = window.text();
    EXPECT_EQ(window.status, 1) << text;
    EXPECT_NE(text.find("Job \"over the list\" (" + run_list + ") failed: " + run_list +
                        " (vid_file) is the control list of the batch (" + run_list + ")"),
              std::string::npos)
        << text;
    EXPECT_EQ(read_text(run_list), before);
    EXPECT_EQ(frames_in(w, w.path("running.m2v")), "300");
}

// A WAVE or AIFF file cut inside its sound data fails its job, naming the file, where it was
// taken as complete with silence for the rest and status 0: as the engine's sound (the
// program stream's) and as an AIFF file the job writes. Files that end with their data but
// before the pictures still get silence (TamencSources).
TEST(TamencOutputs, ASoundFileCutInsideItsDataFailsItsJob)
{
    workspace w("tamenc_cut_sound");
    ASSERT_TRUE(w.make("clip.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 50 -c:v rawvideo "
                                   "-pix_fmt yuyv422 -f avi"));
    // Two seconds of stereo 44.1 kHz (88,200 sample frames), cut in half and a few frames past
    // the start of the sound data; what each holds is counted from where the data starts.
    std::map<std::string, std::string> held;
    for (const char* kind : {"wav", "aiff"}) {
        const std::string full = w.path(std::string("full.") + kind);
        ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + full + "' synth 2 sine 440").c_str()), 0);
        const std::string bytes = read_text(full);
        const size_t data = kind[0] == 'w' ? bytes.find("data") + 8 : bytes.find("SSND") + 16;
        for (const size_t size : {bytes.size() / 2, data + 18}) {
            const std::string cut = w.path((size == data + 18 ? "start." : "half.") + std::string(kind));
            std::ofstream(cut, std::ios::binary) << bytes.substr(0, size);
            held[cut] = std::to_string((size - data) / 4);
        }
    }
    const std::string clip = w.path("clip.avi");
    const struct {
        std::string sound;
        bool exported;  // written as an AIFF file by the job (else coded into its stream)
    } cases[] = {
        {w.path("half.wav"), false}, {w.path("half.aiff"), false}, {w.path("start.wav"), false},
        {w.path("half.aiff"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sound + (c.exported ? ", exported" : ""));
        fs::remove(w.path("clip.mpg"));
        fs::remove(w.path("clip.m2v"));
        std::string arguments = "-batch '" + clip + "' -a '" + c.sound + "'";
        if (c.exported) {
            std::ofstream(w.path("list.ecl")) << header
                                              << item("clip.avi", clip,
                                                      "video_type=1\naud_out=1\naud_mode=3\nvid_file=" +
                                                          w.path("clip.m2v") + "\naud_file=" + w.path("out.aif") +
                                                          "\naudio=" + c.sound + "\next_audio=1");
            arguments = "-batch -ecl '" + w.path("list.ecl") + "'";
        }
        const outcome o = run(w, arguments);
        EXPECT_EQ(o.status, 1) << o.all();
        const std::string cut = "The file \"" + c.sound + "\" ends inside its sound data: it holds " + held[c.sound] +
                                " of the 88200 sample frames its header gives.";
        const std::string failed = c.exported ? cut : "tam encoding failed: Audio data seems shorter than Video (" + cut + ")";
        EXPECT_NE(o.err.find(") failed: " + failed + "\n"), std::string::npos) << failed << "\n" << o.all();
        EXPECT_FALSE(fs::exists(w.path("clip.mpg")));
        EXPECT_FALSE(fs::exists(w.path("clip.m2v")));
    }
}

// A failure's message reached standard output twice (the warning and the job's line) and
// standard error never: the log on standard output holds it once, and standard error the
// job's line once, so that a user who sends the log elsewhere still reads it.
TEST(TamencOutputs, TheConsoleSaysAFailureOnceInTheLogAndOnceOnStandardError)
{
    workspace w("tamenc_failure_lines");
    ASSERT_TRUE(w.make("small.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 12 -c:v rawvideo "
                                    "-pix_fmt yuyv422 -f avi"));
    const std::string nowhere = "/sys/" + std::to_string(::getpid()) + "_small.m2v";
    std::ofstream(w.path("list.ecl")) << header
                                      << item("small", w.path("small.avi"),
                                              "aud_out=0\nvideo_type=1\nvid_file=" + nowhere);
    const outcome o = run(w, "-batch -ecl '" + w.path("list.ecl") + "' '" + w.path("missing.avi") + "'");
    EXPECT_EQ(o.status, 1) << o.all();
    const std::string refused = nowhere + " (vid_file) cannot be written: ";
    const std::string missing = "CreateFile(\"" + w.path("missing.avi") + "\") : No such file or directory (2)";
    EXPECT_EQ(count_of(o.out, refused), 1u) << o.out;
    EXPECT_EQ(count_of(o.out, missing), 1u) << o.out;
    EXPECT_EQ(count_of(o.err, refused), 1u) << o.err;
    EXPECT_EQ(count_of(o.err, missing), 1u) << o.err;
    EXPECT_NE(o.err.find("Job \"small\" (" + nowhere + ") failed: " + refused), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Item \"" + w.path("missing.avi") + "\" was dropped: " + missing + "\n"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("Batch: 0 of 1 job finished.\n"), std::string::npos) << o.err;
}

// A name with a line end that a later start hands over is quoted in the lines that name it,
// the later start's and the running one's, so that each stays one line.
TEST(TamencOutputs, AHandedOverNameWithALineEndStaysOneLine)
{
    workspace w("tamenc_line_end_name");
    const std::string name = w.path("two\nlines.avi");
    tamenc_run first(w, "", "first.txt");
    ASSERT_TRUE(first.wait_for("waiting for the command lines of later starts", 120)) << first.text();
    const outcome later = run(w, "-batch '" + name + "'");
    EXPECT_EQ(later.status, 1) << later.all();
    const std::string quoted = w.path("two\\nlines.avi");
    const std::string line = "Item \"" + quoted + "\" was dropped: CreateFile(\"" + quoted +
                             "\") : No such file or directory (2)\n";
    EXPECT_NE(later.err.find("tamenc: " + line), std::string::npos) << later.all();
    ASSERT_TRUE(first.end(120)) << first.text();
    EXPECT_NE(first.text().find("\n" + line), std::string::npos) << first.text();
}

// The console's progress lines name the job and its output with their control characters
// quoted too: a line end split "tamenc: encoding" and "tamenc: saving", and an escape sequence
// in a name reached the terminal as it was.
TEST(TamencOutputs, TheProgressLinesQuoteControlCharacters)
{
    workspace w("tamenc_progress_names");
    const std::string name = "a\nb\x1B[31m\tc";
    ASSERT_TRUE(w.make(name + ".avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 6 -c:v rawvideo "
                                      "-pix_fmt yuyv422 -f avi"));
    const outcome o = run(w, "-batch '" + w.path(name + ".avi") + "'");
    EXPECT_EQ(o.status, 0) << o.all();
    const std::string quoted = "a\\nb\\x1B[31m\\tc";
    EXPECT_NE(o.err.find("tamenc: encoding " + quoted + ".avi (1 of 1)\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("tamenc: saving " + w.path(quoted + ".mpg") + "\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find_first_of("\x1B\t"), std::string::npos) << o.err;
    EXPECT_TRUE(fs::exists(w.path(name + ".mpg")));
}

// A source cut while its frames are read ends its job with the reader's words, which did not
// say which file: "get_frame : Read only 363 bytes, while expecting 658 bytes".
TEST(TamencOutputs, AFrameThatCannotBeReadNamesItsSource)
{
    workspace w("tamenc_frame_source");
    const std::string source = w.path("cut.avi");
    ASSERT_TRUE(w.make("cut.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 300 -c:v mjpeg -q:v 31 "
                                  "-pix_fmt yuvj422p -f avi"));
    std::ofstream(w.path("list.ecl")) << header
                                      << item("cut", source,
                                              "aud_out=0\nvideo_type=1\nresize_enable=1\nresize_width=720\n"
                                              "resize_height=576\nvid_file=" + w.path("cut.m2v"));
    tamenc_run r(w, "-batch -ecl '" + w.path("list.ecl") + "'", "run.txt");
    ASSERT_TRUE(r.wait_for("encoding started at", 120)) << r.text();
    // Held still while the source loses its second half, which it cannot have read yet.
    r.signal(SIGSTOP);
    fs::resize_file(source, fs::file_size(source) / 2);
    r.signal(SIGCONT);
    ASSERT_TRUE(r.end(120)) << r.text();
    EXPECT_EQ(r.status, 1) << r.text();
    EXPECT_NE(r.text().find("get_frame : " + source + ": Read only "), std::string::npos) << r.text();
    EXPECT_NE(r.text().find("Job \"cut\" (" + w.path("cut.m2v") + ") failed: get_frame : " + source + ": Read only "),
              std::string::npos)
        << r.text();
}

}  // namespace
