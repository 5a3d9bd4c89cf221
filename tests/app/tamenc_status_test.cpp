// What "tamenc -batch" tells a script: its exit status is 0 when every job finished and 1 when
// a file could not be added, a job failed, the user cancelled one or the program could not
// take its instance lock, and its log names each
// job or item that did not finish with the reason. Runs of the program itself, without a
// window and with one (offscreen), over small AVI files made by ffmpeg; a two-pass item of a
// control list without `vaf_file` gets the information file the setting dialog would name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/file_bytes.h"
#include "tests/support/tamenc_workspace.h"

namespace fs = std::filesystem;

namespace {

const std::string tamenc = TAM_BINARY_DIR "/app/tamenc/tamenc";

using workspace = tamenc_workspace;
using test_files::read_text;

struct outcome {
    int status = -1;  // the exit status, -1 when the program did not exit by itself
    std::string log;  // standard output and standard error
};

// `shell` goes before the program's command (limits of the shell that starts it).
outcome run(const workspace& w, const std::string& arguments, bool window = false, const std::string& shell = "")
{
    const std::string log = w.path("log.txt");
    const int s = std::system(
        (shell + w.env(window) + w.time_limit(120) + "'" + tamenc + "' " + arguments + " >'" + log + "' 2>&1")
            .c_str());
    return {WIFEXITED(s) ? WEXITSTATUS(s) : -1, read_text(log)};
}

// The program with its arguments in the background, with the workspace's environment (and
// `shell` before it), its output in background.txt.
struct background : background_run {
    background(const workspace& w, const std::string& arguments, const std::string& shell = "")
        : background_run(shell + w.env(), "'" + tamenc + "' " + arguments, w.path("background.txt"))
    {
    }
};

// How many times `what` is in `text`.
size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

const char* small_avi = "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 12 -c:v rawvideo -pix_fmt yuyv422 -f avi";

// The settings of what follows a batch, and a sound player in place of the system's that notes
// what it is asked to play in played.txt: what goes before the program's command to use it.
std::string after_batch_settings(const workspace& w, bool playsound, bool poweroff)
{
    std::ofstream(w.path("registry/user.reg"))
        << "tamvista registry 1\n[Software\\Orvell\\Tamvista]\n\"playsound\" dword " << playsound
        << "\n\"playsoundfile\" sz \"" << w.path("done.wav") << "%00\"\n\"poweroff\" dword " << poweroff << "\n";
    fs::create_directories(w.dir / "bin");
    std::ofstream(w.path("bin/paplay")) << "#!/bin/sh\necho \"$@\" >>'" << w.path("played.txt") << "'\n";
    fs::permissions(w.dir / "bin/paplay", fs::perms::owner_all);
    fs::remove(w.path("played.txt"));
    return "PATH='" + w.path("bin") + "':\"$PATH\" ";
}

std::string list_item(const std::string& source, const std::string& output, int type, bool with_vaf)
{
    return "[item]\ntitle=" + fs::path(source).filename().string() + "\naud_out=0\nvid_file=" + output +
           (with_vaf ? "\nvaf_file=" + output + ".vaf" : "") + "\nvideo_type=" + std::to_string(type) +
           "\ndvd=0\nname=" + source + "\n\n";
}

TEST(TamencStatus, EveryFinishedJobEndsWith0AndAnythingElseWith1AndItsReason)
{
    workspace w("tamenc_status");
    ASSERT_TRUE(w.make("small.avi", small_avi));
    const std::string header = "; Tamvista -- Encoder Control List\n\n";

    // A file that is not there: the item is dropped.
    outcome o = run(w, "-batch '" + w.path("missing.avi") + "'");
    EXPECT_EQ(o.status, 1) << o.log;
    EXPECT_NE(o.log.find("Item \"" + w.path("missing.avi") + "\" was dropped: CreateFile(\"" + w.path("missing.avi") +
                         "\") : No such file or directory (2)"),
              std::string::npos)
        << o.log;

    // An instance folder that others may write: the program does nothing, and says so.
    fs::permissions(w.dir / "instance", fs::perms::all, fs::perm_options::replace);
    o = run(w, "-batch '" + w.path("small.avi") + "'");
    fs::permissions(w.dir / "instance", fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_EQ(o.status, 1) << o.log;
    EXPECT_NE(o.log.find("CreateMutex failed: " + w.path("instance") + " is not a folder of this user's own"),
              std::string::npos)
        << o.log;
    EXPECT_FALSE(fs::exists(w.path("small.mpg")));

    // An output folder the program cannot write (not even its superuser): the job fails and
    // its line names the file.
    const std::string nowhere = "/sys/" + std::to_string(::getpid()) + "_small.m2v";
    std::ofstream(w.path("unwritable.ecl")) << header + list_item(w.path("small.avi"), nowhere, 1, true);
    o = run(w, "-batch -ecl '" + w.path("unwritable.ecl") + "'");
    EXPECT_EQ(o.status, 1) << o.log;
    EXPECT_NE(o.log.find("Job \"small.avi\" (" + nowhere + ") failed: " + nowhere + " (vid_file) cannot be written: "),
              std::string::npos)
        << o.log;
    EXPECT_NE(o.log.find("Batch: 0 of 1 job finished."), std::string::npos) << o.log;

    // A two-pass item without its information file's name gets the video output's name with
    // the "vinfoext" extension; everything finished, so the status is 0.
    std::ofstream(w.path("two_pass.ecl")) << header + list_item(w.path("small.avi"), w.path("two.m2v"), 2, false);
    o = run(w, "-batch -ecl '" + w.path("two_pass.ecl") + "'");
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_NE(o.log.find("tamenc: saving " + w.path("two.vaf") + "\n"), std::string::npos) << o.log;
    EXPECT_EQ(o.log.find("failed"), std::string::npos) << o.log;
    EXPECT_EQ(o.log.find("Job "), std::string::npos) << o.log;
    EXPECT_EQ(o.log.find("Batch:"), std::string::npos) << o.log;  // the count only after a job that did not finish
    EXPECT_EQ(std::system(("ffmpeg -nostdin -v error -xerror -i '" + w.path("two.m2v") + "' -f null - 2>'" +
                           w.path("ffmpeg.txt") + "'")
                              .c_str()),
              0);
    EXPECT_EQ(read_text(w.path("ffmpeg.txt")), "");
    EXPECT_FALSE(fs::exists(w.path("two.vaf")));  // removed after the final pass, as set

    // With a window the same: a job that fails ends the program with 1.
    ASSERT_TRUE(w.make("tiny.avi", "-f lavfi -i color=c=gray:size=2x2:rate=25 -frames:v 3 -vf scale=1:1 -c:v rawvideo "
                                   "-pix_fmt bgr24 -f avi"));
    o = run(w, "-batch '" + w.path("tiny.avi") + "'", true);
    EXPECT_EQ(o.status, 1) << o.log;
    EXPECT_NE(o.log.find(") failed: " + w.path("tiny.avi") + ": a picture of 1 x 1 cannot be encoded"),
              std::string::npos)
        << o.log;
    EXPECT_FALSE(fs::exists(w.path("tiny.mpg")));
}

// No output of a job may be another file of the run: another job's source or external sound,
// the control list being run, the settings store or the log file, under any of its names (a
// "./" form, a link). The job is refused before anything is written and the file stays byte
// for byte; the other jobs run (a list whose first item wrote over the second's source lost
// that source, and one writing over the list or the settings store ended with 0).
TEST(TamencStatus, AnOutputNamingAnotherFileOfTheRunIsRefused)
{
    workspace w("tamenc_kept_files");
    ASSERT_TRUE(w.make("a.avi", small_avi));
    ASSERT_TRUE(w.make("b.avi", small_avi));
    ASSERT_TRUE(w.make("sound.wav", "-f lavfi -i sine=r=48000 -t 0.5"));
    const std::string store = w.path("registry/user.reg");
    const std::string log = w.path("tamenc.log");
    const std::string list = w.path("list.ecl");
    fs::create_symlink(store, w.path("store.link"));
    const auto item = [](const std::string& title, const std::string& output, const std::string& source,
                         const std::string& more = "") {
        return "[item]\ntitle=" + title + "\naud_out=0\nvideo_type=1\nvid_file=" + output + more + "\nname=" + source +
               "\n\n";
    };
    const std::string header = "; Tamvista -- Encoder Control List\n\n";
    const std::string second = item("second", w.path("second.m2v"), w.path("b.avi"),
                                    "\naudio=" + w.path("sound.wav") + "\next_audio=1");
    const struct {
        const char* what;
        std::string first;  // the first item, refused
        std::string kept;   // the file it names
        std::string said;
    } cases[] = {
        {"another job's source", item("first", w.dir.string() + "/./b.avi", w.path("a.avi")), w.path("b.avi"),
         w.dir.string() + "/./b.avi (vid_file) is the source of job \"second\" (" + w.path("b.avi") + ")"},
        {"another job's sound",
         item("first", w.path("first.m2v"), w.path("a.avi"),
              "\naud_out=1\naud_file=" + w.path("sound.wav")),
         w.path("sound.wav"), w.path("sound.wav") + " (aud_file) is the external audio of job \"second\""},
        {"the list", item("first", list, w.path("a.avi")), list,
         list + " (vid_file) is the control list of the batch (" + list + ")"},
        {"the settings store through a link", item("first", w.path("store.link"), w.path("a.avi")), store,
         w.path("store.link") + " (vid_file) is the settings store (" + store + ")"},
        {"the log file", item("first", log, w.path("a.avi")), log,
         log + " (vid_file) is the log file (" + log + ")"},
    };
    // The settings name a log file, which the program appends to.
    std::ofstream(store) << "tamvista registry 1\n[Software\\Orvell\\Tamvista]\n\"logout\" dword 1\n\"logname\" sz \""
                         << log << "%00\"\n";
    // On the console and in the window program, whose batch looks the files up once too.
    for (const bool window : {false, true})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (window ? " (window)" : " (console)"));
        std::ofstream(list) << header << c.first << second;
        if (c.kept == log)
            std::ofstream(log) << "an earlier run's line\n";
        const std::string before = read_text(c.kept);
        const size_t log_before = read_text(log).size();
        fs::remove(w.path("second.m2v"));
        const outcome o = run(w, "-batch -ecl '" + list + "'", window);
        const std::string logged = o.log + read_text(log);
        // What became of the batch is in the log file too, where a user reads it later, and
        // on standard error; once on each.
        const std::string in_file = read_text(log).substr(log_before);
        for (const std::string& line : {") failed: " + c.said, std::string("Batch: 1 of 2 jobs finished.\n")}) {
            EXPECT_EQ(occurrences(in_file, line), 1u) << line << "\n" << in_file;
            EXPECT_EQ(occurrences(o.log, line), 1u) << line << "\n" << o.log;
        }
        EXPECT_EQ(o.status, 1) << logged;
        EXPECT_NE(logged.find("Job \"first\" ("), std::string::npos) << logged;
        EXPECT_NE(logged.find(") failed: " + c.said), std::string::npos) << logged;
        if (c.kept == log)
            EXPECT_EQ(read_text(log).substr(0, before.size()), before);  // added to, never written over
        else
            EXPECT_EQ(read_text(c.kept), before);
        EXPECT_TRUE(fs::exists(w.path("second.m2v"))) << logged;  // the other job runs
        EXPECT_FALSE(fs::exists(w.path("first.m2v"))) << logged;
    }
}

// The file the shell sent the program's output to ("tamenc -batch ... > log.txt", here both
// standard output and standard error) is no job's output, under its name or /dev/stdout: the
// stream was written there and the log's lines over it, with status 0.
TEST(TamencStatus, TheFileTheProgramsOutputGoesToIsNoOutput)
{
    workspace w("tamenc_output_redirect");
    ASSERT_TRUE(w.make("a.avi", small_avi));
    const std::string log = w.path("log.txt");  // where run() sends both
    for (const bool window : {false, true})
    for (const std::string& output : {log, std::string("/dev/stdout"), std::string("/dev/stderr")}) {
        SCOPED_TRACE(output + (window ? " (window)" : " (console)"));
        std::ofstream(w.path("list.ecl")) << "; Tamvista -- Encoder Control List\n\n[item]\ntitle=first\naud_out=0\n"
                                          << "video_type=1\nvid_file=" << output << "\nname=" << w.path("a.avi")
                                          << "\n";
        const outcome o = run(w, "-batch -ecl '" + w.path("list.ecl") + "'", window);
        EXPECT_EQ(o.status, 1) << o.log;
        EXPECT_NE(o.log.find("Job \"first\" (" + output + ") failed: " + output + " (vid_file) is the file standard "),
                  std::string::npos)
            << o.log;
        EXPECT_EQ(o.log.find(std::string("\0\0\1\xB3", 4)), std::string::npos) << "a sequence header in the log";
    }
}

// Values within their keys' ranges that the encoder cannot keep for this job are refused
// before it sees them, naming the key the user wrote and the range this job takes: a rate too
// low for 720 x 480 pictures ("CBR VBV ovf frame# 0" from the encoder), a reference frame
// beyond its time code (refused as a tc_offset the user never wrote).
TEST(TamencStatus, ValuesTheEncoderCannotKeepAreRefusedBeforeIt)
{
    workspace w("tamenc_values");
    ASSERT_TRUE(w.make("ntsc.avi", "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v 4 -c:v mjpeg "
                                   "-q:v 5 -pix_fmt yuvj422p -f avi"));
    const struct {
        const char* lines;
        std::string said;
    } cases[] = {
        {"video_type=16\ncbr_brate=100",
         "cbr_brate=100 is not allowed for this job (207 to 15000: the least rate in kbit/s that carries pictures of "
         "720 x 480 at 29.97 frames a second in GOPs of 15)"},
        {"video_type=4\nvbr_brate_avg=1\nvbr_brate_min=0", "vbr_brate_avg=1 is not allowed for this job (207 to 15000"},
        {"video_type=16\ntc_ref_frm=2147483647", "tc_ref_frm=2147483647 is not allowed for this job (0 to 108000: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        std::ofstream(w.path("values.ecl")) << "; Tamvista -- Encoder Control List\n\n[item]\ntitle=values\naud_out=0\n"
                                            << c.lines << "\nvid_file=" << w.path("values.mpg")
                                            << "\nname=" << w.path("ntsc.avi") << "\n";
        const outcome o = run(w, "-batch -ecl '" + w.path("values.ecl") + "'");
        EXPECT_EQ(o.status, 1) << o.log;
        EXPECT_NE(o.log.find("Job \"values\" (" + w.path("values.mpg") + ") failed: " + w.path("values.mpg") + ": " +
                             c.said),
                  std::string::npos)
            << o.log;
        EXPECT_EQ(o.log.find("VBV"), std::string::npos) << o.log;
        EXPECT_EQ(o.log.find("encoding started"), std::string::npos) << o.log;
        EXPECT_FALSE(fs::exists(w.path("values.mpg")));
    }
}

// A list line holding a NUL byte is dropped alone, named by its number: both jobs of the list
// run (the second was lost with the line after the NUL, and the run ended with 0). A section
// line with a NUL still starts its item (the two items merged into one job, with status 0).
TEST(TamencStatus, AListLineWithANulByteLosesNoOtherLine)
{
    workspace w("tamenc_nul_line");
    ASSERT_TRUE(w.make("small.avi", small_avi));
    const std::string list = "; Tamvista -- Encoder Control List\n\n" +
                             list_item(w.path("small.avi"), w.path("one.m2v"), 1, false) +
                             list_item(w.path("small.avi"), w.path("two.m2v"), 1, false);
    const struct {
        const char* what;
        size_t at;  // where the NUL goes
        std::string said;
    } cases[] = {
        {"a key line", list.find("title=") + 6, ": line 4 holds a NUL byte; it is not used."},  // "title=\0small.avi"
        {"the second item's section line", list.rfind("[item]") + 3,
         ": line 11 holds a NUL byte; it begins with \"[\", so it starts a new item."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = list;
        text.insert(c.at, 1, '\0');
        std::ofstream(w.path("nul.ecl"), std::ios::binary | std::ios::trunc) << text;
        fs::remove(w.path("one.m2v"));
        fs::remove(w.path("two.m2v"));
        const outcome o = run(w, "-batch -ecl '" + w.path("nul.ecl") + "'");
        EXPECT_EQ(o.status, 0) << o.log;
        EXPECT_NE(o.log.find(w.path("nul.ecl") + c.said), std::string::npos) << o.log;
        EXPECT_TRUE(fs::exists(w.path("one.m2v"))) << o.log;
        EXPECT_TRUE(fs::exists(w.path("two.m2v"))) << o.log;
    }

    // A NUL in the output line of an item without a title leaves it nowhere to write: it fails,
    // named by its source, and the next item still runs.
    fs::remove(w.path("two.m2v"));
    std::string text = list;
    text.erase(text.find("title="), text.find('\n', text.find("title=")) + 1 - text.find("title="));
    text.insert(text.find("vid_file=") + 9, 1, '\0');
    std::ofstream(w.path("nul.ecl"), std::ios::binary | std::ios::trunc) << text;
    const outcome failed = run(w, "-batch -ecl '" + w.path("nul.ecl") + "'");
    EXPECT_EQ(failed.status, 1) << failed.log;
    EXPECT_NE(failed.log.find("Job " + w.path("small.avi") + " failed: " + w.path("small.avi") +
                              ": the job has no vid_file name, so it has nowhere to write."),
              std::string::npos)
        << failed.log;
    EXPECT_TRUE(fs::exists(w.path("two.m2v"))) << failed.log;
}

// An external sound given with -a that is missing, holds no sound or is no regular file fails
// its job before anything is written, with a line naming it (it was passed over, and the
// stream carried the source's own sound with status 0; a WAVE or AIFF file whose sound data
// is empty, and an AVI file whose sound stream has no sample, gave a silent track with status
// 0); an -a before any file is refused. A file named like a switch is ignored with a line.
TEST(TamencStatus, AnExternalSoundThatCannotBeUsedFailsItsJob)
{
    workspace w("tamenc_ext_audio");
    ASSERT_TRUE(w.make("small.avi", small_avi));
    std::ofstream(w.path("text.wav")) << "not a sound\n";
    ASSERT_EQ(::mkfifo(w.path("fifo.wav").c_str(), 0600), 0);
    // 16-bit stereo at 48 kHz without a sample frame: WAVE (little-endian sizes) and AIFF
    // (big-endian, the rate as an 80-bit number).
    const auto le = [](uint32_t v, int n) {
        std::string b;
        for (int i = 0; i < n; ++i)
            b += static_cast<char>(v >> 8 * i);
        return b;
    };
    const auto be = [](uint32_t v, int n) {
        std::string b;
        for (int i = n - 1; i >= 0; --i)
            b += static_cast<char>(v >> 8 * i);
        return b;
    };
    std::ofstream(w.path("empty.wav"), std::ios::binary)
        << "RIFF" + le(36, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(48000, 4) + le(192000, 4) +
               le(4, 2) + le(16, 2) + "data" + le(0, 4);
    std::ofstream(w.path("empty.aiff"), std::ios::binary)
        << "FORM" + be(46, 4) + "AIFFCOMM" + be(18, 4) + be(2, 2) + be(0, 4) + be(16, 2) + be(0x400e, 2) +
               be(0xbb800000, 4) + be(0, 4) + "SSND" + be(8, 4) + be(0, 4) + be(0, 4);
    ASSERT_TRUE(w.make("silent.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -i '" + w.path("empty.wav") +
                                         "' -map 0:v -map 1:a -frames:v 5 -c:v rawvideo -pix_fmt yuyv422 "
                                         "-c:a pcm_s16le -f avi"));
    const std::string job = "Job \"small.avi\" (" + w.path("small.mpg") + ") failed: ";
    const auto q = [&w](const char* name) { return "'" + w.path(name) + "'"; };
    const struct {
        std::string arguments;
        std::string line;
        bool encoded;
    } cases[] = {
        {q("small.avi") + " -a " + q("missing.wav"),
         job + "CreateFile(\"" + w.path("missing.wav") + "\") : No such file or directory (2)", false},
        {q("small.avi") + " -a " + q("text.wav"), job + w.path("text.wav") + ": ", false},
        {q("small.avi") + " -a " + q("fifo.wav"), job + w.path("fifo.wav") + " (audio) is a FIFO, not a regular file",
         false},
        {q("small.avi") + " -a '" + w.dir.string() + "'",
         job + w.dir.string() + " (audio) is a folder, not a regular file", false},
        {"-a " + q("text.wav") + " " + q("small.avi"),
         "Item \"" + w.path("text.wav") + "\" was dropped: no source file comes before it on the command line", true},
        {q("small.avi") + " -a " + q("empty.wav"), job + "The file \"" + w.path("empty.wav") + "\" holds no sound.",
         false},
        {q("small.avi") + " -a " + q("empty.aiff"), job + "The file \"" + w.path("empty.aiff") + "\" holds no sound.",
         false},
        {q("small.avi") + " -a " + q("silent.avi"), job + "The file \"" + w.path("silent.avi") + "\" holds no sound.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const outcome o = run(w, "-batch " + c.arguments);
        EXPECT_EQ(o.status, 1) << o.log;
        EXPECT_NE(o.log.find(c.line), std::string::npos) << o.log;
        EXPECT_EQ(fs::exists(w.path("small.mpg")), c.encoded) << o.log;
        fs::remove(w.path("small.mpg"));
    }

    // The switch rules stay: "-x.avi" is a switch the program does not have, now named.
    const outcome o = run(w, "-batch " + q("small.avi") + " -x.avi");
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_NE(o.log.find("-x.avi: no such switch (a file of that name is given as ./-x.avi); it is ignored.\n"),
              std::string::npos)
        << o.log;
    EXPECT_TRUE(fs::exists(w.path("small.mpg"))) << o.log;
}

// A WAVE or AIFF export that cannot be written (a full disk; here the size limit of the
// process, which fails the same writes without a disk of its own) fails its job: the message
// names the file, the file goes, and the video is not encoded after it (the file stayed with a
// header of zeros and the video was encoded onto the full disk).
TEST(TamencStatus, AFullDiskDuringASoundExportFailsItsJob)
{
    workspace w("tamenc_full_export");
    ASSERT_TRUE(w.make("sound.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=r=48000 -frames:v 75 "
                                    "-c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -f avi"));
    for (const int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        const std::string sound = w.path(mode == 2 ? "sound.wav" : "sound.aiff");
        std::ofstream(w.path("export.ecl")) << "; Tamvista -- Encoder Control List\n\n[item]\ntitle=export\naud_out=1\n"
                                            << "aud_mode=" << mode << "\nvid_file=" << w.path("sound.m2v")
                                            << "\naud_file=" << sound << "\nvideo_type=1\nname="
                                            << w.path("sound.avi") << "\n";
        // 256 blocks of 512 bytes: the export of 3 s of stereo 48 kHz sound (576,000 bytes)
        // meets the limit; the log and the settings stay below it.
        const outcome o = run(w, "-batch -ecl '" + w.path("export.ecl") + "'", false, "ulimit -f 256; trap '' XFSZ; ");
        EXPECT_EQ(o.status, 1) << o.log;
        EXPECT_NE(o.log.find("Job \"export\" (" + w.path("sound.m2v") + ") failed: WriteFile(\"" + sound +
                             "\") : File too large (27)"),
                  std::string::npos)
            << o.log;
        EXPECT_NE(o.log.find("The unfinished file " + sound + " was removed."), std::string::npos) << o.log;
        EXPECT_FALSE(fs::exists(sound));
        EXPECT_FALSE(fs::exists(w.path("sound.m2v")));
        EXPECT_EQ(o.log.find("encoding started"), std::string::npos) << o.log;
    }
}

// A source that is no regular file is dropped at once with its reason and status 1: opening a
// FIFO without a writer, or reading a device, would otherwise hold the program for ever.
TEST(TamencStatus, SourcesThatAreNoRegularFilesAreDroppedAtOnce)
{
    workspace w("tamenc_not_regular");
    const struct {
        const char* name;
        std::function<bool(const std::string&)> make;
        std::string before, after;  // the reason, around the file's path
    } sources[] = {
        {"fifo.avi", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, "CreateFile(\"",
         "\") : a FIFO, not a regular file"},
        {"fifo.mov", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, "OpenMovieFile(\"",
         "\") failed (-43) : a FIFO, not a regular file"},
        {"zero.avi", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }, "CreateFile(\"",
         "\") : a character device, not a regular file"},
    };
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        const std::string path = w.path(s.name);
        ASSERT_TRUE(s.make(path));
        const outcome o = run(w, "-batch '" + path + "'");
        EXPECT_EQ(o.status, 1) << o.log;
        EXPECT_NE(o.log.find("Item \"" + path + "\" was dropped: " + s.before + path + s.after + "\n"), std::string::npos)
            << o.log;
    }
}

// The lines a newcomer meets first: a source that is not there, a sound file given as a source,
// a file the movie reader cannot open under any of its extensions (a text named .mov, which the
// line says is of no known kind), and a batch of no job, which ends without anything encoded and says
// so, on the console and in the window alike. Each is quoted whole in the message tables of both
// user's guides (the table's form of the line, a path written "..."), so that a line changed
// in the program shows there.
TEST(TamencStatus, TheFirstLinesANewcomerMeetsAreTheGuidesOwn)
{
    workspace w("tamenc_first_lines");
    ASSERT_TRUE(w.make("tone.wav", "-f lavfi -i sine=duration=0.2"));
    std::ofstream(w.path("notes.mov")) << "not a movie\n";
    const std::string nothing = "Batch: nothing to encode: the list holds no job (give source files, or a control "
                                "list with -ecl).";
    const struct {
        std::string source;
        std::string line;   // as the program writes it
        std::string guide;  // as the guides' tables quote it
    } refused[] = {
        {w.path("gone.avi"), "CreateFile(\"" + w.path("gone.avi") + "\") : No such file or directory (2)",
         "CreateFile(\"...\") : No such file or directory (2)"},
        {w.path("tone.wav"), "AVIFileOpen(\"" + w.path("tone.wav") + "\") : error 0x80040154",
         "AVIFileOpen(\"...\") : error 0x80040154"},
        {w.path("notes.mov"),
         "NewMovieFromFile() failed (-2048): " + w.path("notes.mov") +
             " is of no kind known (its first bytes are 6E 6F 74 20), not a QuickTime movie or a DV stream.",
         "NewMovieFromFile() failed (-2048): ... is ...."},
        {"", nothing, nothing},
    };
    const std::string guides[] = {read_text(TAM_SOURCE_DIR "/docs/us/tamenct.md"),
                                  read_text(TAM_SOURCE_DIR "/docs/jp/tamenct.md")};

    // Every source refused, each for its own reason: the list is then empty.
    std::string arguments = "-batch";
    for (const auto& r : refused)
        if (!r.source.empty())
            arguments += " '" + r.source + "'";
    const outcome o = run(w, arguments);
    EXPECT_EQ(o.status, 1) << o.log;
    for (const auto& r : refused) {
        SCOPED_TRACE(r.source);
        const std::string dropped = r.source.empty() ? "" : "Item \"" + r.source + "\" was dropped: ";
        EXPECT_NE(o.log.find(dropped + r.line + "\n"), std::string::npos) << o.log;
        for (const std::string& guide : guides)
            EXPECT_NE(guide.find("\n| " + r.guide + " |"), std::string::npos) << r.guide;
    }

    // Nothing named: nothing failed either.
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "console");
        const outcome empty = run(w, "-batch", window);
        EXPECT_EQ(empty.status, 0) << empty.log;
        EXPECT_NE(empty.log.find(nothing + "\n"), std::string::npos) << empty.log;
    }
}

// Ctrl-C cancels the running job: the program ends with 1 and says which job was cancelled
// and that the rest of the batch was not encoded.
TEST(TamencStatus, CtrlCCancelsTheBatchAndEndsWith1)
{
    workspace w("tamenc_cancel");
    // Long enough to be running when the cancel comes, flat so that it is made and coded fast.
    ASSERT_TRUE(w.make("long.avi", "-f lavfi -i color=c=gray:size=352x240:rate=25 -frames:v 1500 -c:v mjpeg -q:v 31 "
                                   "-pix_fmt yuvj422p -f avi"));
    background b(w, "-batch '" + w.path("long.avi") + "' '" + w.path("long.avi") + "'");
    // The console takes a cancel once the first progress line is out.
    ASSERT_TRUE(b.wait_for("pass: picture", 30)) << b.text();
    b.signal(SIGINT);
    ASSERT_TRUE(b.end(60)) << "tamenc did not end after the cancel\n" << b.text();
    const std::string text = b.text();
    EXPECT_EQ(b.status, 1) << text;
    EXPECT_NE(text.find("tamenc: cancelling the encoding"), std::string::npos) << text;
    const std::string job = "Job \"long.avi\" (" + w.path("long.mpg") + ")";
    EXPECT_NE(text.find(job + " was cancelled."), std::string::npos) << text;
    EXPECT_NE(text.find(job + " was not encoded: the batch was cancelled."), std::string::npos) << text;
    EXPECT_NE(text.find("Batch: 0 of 2 jobs finished."), std::string::npos) << text;
}

// Ctrl-C or SIGTERM while a batch only refuses its items (here every output is in a folder
// nobody may write) cancels it as during an encoding: the jobs not run are named and the
// status is 1 (the loop never looked at the signal, and only SIGKILL ended such a list). What
// follows a batch, the sound and the countdown to the power-off, does not follow a cancelled one.
TEST(TamencStatus, ASignalCancelsABatchThatOnlyRefusesItsItems)
{
    workspace w("tamenc_refusing");
    ASSERT_TRUE(w.make("small.avi", small_avi));
    constexpr int items = 300;
    std::string list = "; Tamvista -- Encoder Control List\n\n";
    for (int i = 0; i < items; ++i)
        list += list_item(w.path("small.avi"), "/sys/" + std::to_string(::getpid()) + "_" + std::to_string(i) + ".m2v",
                          1, false);
    std::ofstream(w.path("refused.ecl")) << list;
    const std::string shell = after_batch_settings(w, true, true);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        background b(w, "-batch -ecl '" + w.path("refused.ecl") + "'", shell);
        ASSERT_TRUE(b.wait_for("tamenc: encoding ", 120)) << b.text();
        b.signal(signal);
        ASSERT_TRUE(b.end(120)) << b.text();
        const std::string text = b.text();
        EXPECT_EQ(b.status, 1) << text;
        EXPECT_NE(text.find("tamenc: cancelling the batch\n"), std::string::npos) << text;
        EXPECT_NE(text.find(") was not encoded: the batch was cancelled.\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Batch: 0 of " + std::to_string(items) + " jobs finished."), std::string::npos) << text;
        EXPECT_EQ(text.find("shutting down after"), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(w.path("played.txt")));
    }
}

// After a batch that nobody cancelled the console does what the window does: it plays the
// "playsoundfile" sound when "playsound" is set and, with "poweroff" set, counts down to the
// power-off a line a second, which Ctrl-C stops (a console batch did neither). No run reaches
// the system's power-off: the workspace's system bus is not there.
TEST(TamencStatus, AfterABatchTheSoundPlaysAndTheCountdownToThePowerOffRuns)
{
    workspace w("tamenc_after_batch");
    ASSERT_TRUE(w.make("small.avi", small_avi));
    const std::string source = "'" + w.path("small.avi") + "'";

    std::string shell = after_batch_settings(w, true, false);
    const outcome o = run(w, "-batch " + source, false, shell);
    EXPECT_EQ(o.status, 0) << o.log;
    for (int i = 0; i < 100 && !fs::exists(w.path("played.txt")); ++i)  // the player runs on its own
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_text(w.path("played.txt")), w.path("done.wav") + "\n");
    EXPECT_EQ(o.log.find("shutting down after"), std::string::npos) << o.log;

    shell = after_batch_settings(w, false, true);
    background b(w, "-batch " + source, shell);
    // The last line before the cancel says that the count goes on, a line a second.
    ASSERT_TRUE(b.wait_for("tamenc: shutdown after 29 sec.\n", 120)) << b.text();
    b.signal(SIGINT);
    ASSERT_TRUE(b.end(60)) << b.text();
    const std::string text = b.text();
    EXPECT_EQ(b.status, 0) << text;
    EXPECT_NE(text.find("tamenc: encoding finished; shutting down after 30 sec. (Ctrl-C cancels)\n"
                        "tamenc: shutdown after 30 sec.\ntamenc: shutdown after 29 sec.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("tamenc: the shutdown was cancelled\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("PowerOff"), std::string::npos) << text;
    EXPECT_EQ(text.find("Shutting down shortly"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(w.path("played.txt")));
}

}  // namespace
