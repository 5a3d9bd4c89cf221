// The tamenc program without a window: "-batch -ecl list" encodes a control list of AVI and
// QuickTime sources (made by ffmpeg) into program streams, DVD ones among them (and one of
// 128-byte packets, which the pack checker passes), Video CD and Super Video CD streams and
// elementary streams, in one and two passes, which ffmpeg plays with -xerror, mpeg2dec decodes
// and, for the CDs, vcdimager makes images of, all without a word; a second start hands its
// file to the first and ends with 0, and the first encodes it (each start names its file
// relative to its own folder); progress lines on standard error; what the README says a plain
// run, dvd=1, type 4 and the two-pass MPEG-1 types write; a one-pass VBR job with sound that
// ends past its first minute; a damaged settings file. With a display (offscreen) the same
// program shows the batch list window instead, encodes from it and takes a second start's file
// into it, and keeps it on the screen at twice the scale.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pack_checker.h"
#include "tests/coder/decoders.h"
#include "tests/mux/consumers.h"
#include "tests/support/file_bytes.h"
#include "tests/support/tamenc_workspace.h"

namespace fs = std::filesystem;

namespace {

const std::string tamenc = TAM_BINARY_DIR "/app/tamenc/tamenc";

// A workspace whose runs show the window (offscreen) when asked for, taking its picture.
struct workspace : tamenc_workspace {
    bool window;
    workspace(const std::string& name, bool with_window = false) : tamenc_workspace(name), window(with_window) {}
    std::string env() const
    {
        return tamenc_workspace::env(window) + (window ? "TAMENC_SCREENSHOT='" + path("window.png") + "' " : "");
    }
};

using test_files::read_text;

// 720 x 480 at 29.97 in an AVI and 720 x 576 at 25 in a QuickTime movie, each with 48 kHz
// stereo audio.
const char* ntsc_avi = "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -f lavfi -i sine=f=440:r=48000 "
                       "-frames:v 40 -t 1.4 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -ac 2 -f avi";
const char* pal_mov = "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=f=660:r=48000 "
                      "-frames:v 30 -t 1.3 -c:v mjpeg -q:v 3 -pix_fmt yuvj422p -c:a pcm_s16be -ac 2 -f mov";

struct item {
    const char* title;
    int32_t type;
    const char* source;
    const char* out;
    int dvd;
    int packet_size = 2048;
};

std::string control_list(const workspace& w, const std::vector<item>& items)
{
    std::string text = "; Tamvista -- Encoder Control List\n\n";
    for (const item& i : items) {
        text += "[item]\ntitle=" + std::string(i.title) + "\naud_out=1\naud_mode=0\nvid_file=" + w.path(i.out) +
                "\nvaf_file=" + w.path(std::string(i.out) + ".vaf") + "\naud_file=" + w.path(std::string(i.out) + ".mp2") +
                "\nvideo_type=" + std::to_string(i.type) + "\ndvd=" + std::to_string(i.dvd) +
                "\npacket_size=" + std::to_string(i.packet_size) + "\nname=" +
                w.path(i.source) + "\n\n";
    }
    return text;
}

// Everything a consumer says about a stream.
std::string decoders_say(const workspace& w, const item& i)
{
    std::string said;
    std::string errors;
    const std::string file = w.path(i.out);
    const bool system_stream = (i.type & 0x64F) == 0;  // not an elementary stream
    if (consumers::run_in(w.dir, "ffmpeg -nostdin -v error -xerror -i '" + file + "' -f null -", errors) != 0 ||
        !errors.empty())
        said += "ffmpeg: " + errors;
    if (consumers::run_in(w.dir, std::string("mpeg2dec ") + (system_stream ? "-s " : "") + "-o null '" + file + "'",
                          errors) != 0 ||
        !ct::mpeg2dec_messages(errors).empty())
        said += "mpeg2dec: " + errors;
    if (i.type & 0x2200)
        said += consumers::vcdimager(w.dir, "vcd2", file);
    if (i.type & 0x1100)
        said += consumers::vcdimager(w.dir, "svcd", file);
    if (i.type & 0x44B) {
        if (consumers::run_in(w.dir, "ffmpeg -nostdin -v error -xerror -i '" + w.path(std::string(i.out) + ".mp2") +
                                         "' -f null -",
                              errors) != 0 ||
            !errors.empty())
            said += "ffmpeg (audio): " + errors;
    }
    return said;
}

TEST(Tamenc, BatchEncodesAControlListOfAviAndMovSources)
{
    workspace w("tamenc_batch");
    ASSERT_TRUE(w.make("ntsc.avi", ntsc_avi));
    ASSERT_TRUE(w.make("pal.mov", pal_mov));
    const std::vector<item> items = {
        {"dvd from avi", 16, "ntsc.avi", "dvd_ntsc.mpg", 1},
        {"dvd from mov", 16, "pal.mov", "dvd_pal.mpg", 1},
        {"vcd", 512, "ntsc.avi", "vcd.mpg", 0},
        {"svcd", 256, "pal.mov", "svcd.mpg", 0},
        // The smallest packets the video setting dialog offers: the first picture's headers
        // fill more than a packet, and its stamps go to the packet in which the picture begins.
        {"128-byte packets", 16, "pal.mov", "packets128.mpg", 0, 128},
        {"elementary", 1, "ntsc.avi", "video.m2v", 1},
        {"mpeg-1 system", 128, "pal.mov", "system.mpg", 0},
        {"two-pass elementary", 2, "pal.mov", "video2.m2v", 1},
        {"two-pass vbr elementary", 8, "ntsc.avi", "video_vbr.m2v", 1},
        {"two-pass dvd", 32, "ntsc.avi", "dvd2.mpg", 1},
        {"two-pass svcd", 4096, "ntsc.avi", "svcd2.mpg", 0},
        {"two-pass vcd", 8192, "pal.mov", "vcd2.mpg", 0},
    };
    {
        std::ofstream list(w.path("list.ecl"));
        list << control_list(w, items);
    }
    const std::string command = w.env() + w.time_limit(600) + "'" + tamenc + "' -batch -ecl '" + w.path("list.ecl") +
                                "' >'" + w.path("out.txt") + "' 2>'" + w.path("err.txt") + "'";
    const int status = std::system(command.c_str());
    const std::string out = read_text(w.path("out.txt")), err = read_text(w.path("err.txt"));
    ASSERT_EQ(status, 0) << out << err;
    EXPECT_NE(out.find("***** Tamvista started at "), std::string::npos) << out;
    EXPECT_NE(out.find("-- SDK version 2.70 Tamvista (built at Sep  5 2006 17:45:52)"), std::string::npos) << out;
    EXPECT_NE(out.find("***** Tamvista shutting down at "), std::string::npos) << out;
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;
    EXPECT_NE(err.find("pass: picture 40 of 40 (100 %)"), std::string::npos) << err;
    EXPECT_NE(err.find("analysis pass: picture"), std::string::npos) << err;
    EXPECT_NE(err.find("final pass: picture"), std::string::npos) << err;
    for (const item& i : items) {
        SCOPED_TRACE(i.title);
        ASSERT_TRUE(fs::exists(w.path(i.out))) << out << err;
        EXPECT_EQ(decoders_say(w, i), "");
        if (i.type & 0x3BB0) {
            // Layouts, buffers, and every unit in its decoder's buffer by its decoding time.
            pack::options opt;
            opt.kind = (i.type & 0x2200) ? pack::layout::vcd : (i.type & 0x1100) ? pack::layout::svcd
                                                                                 : pack::layout::program;
            pack::report rep;
            std::string error;
            ASSERT_TRUE(pack::check_file(w.path(i.out), opt, &rep, &error)) << error;
            EXPECT_TRUE(rep.ok()) << rep.summary();
            if (opt.kind == pack::layout::program) {
                EXPECT_EQ(rep.pack_bytes, i.packet_size);
            }
        }
        // Two-pass jobs remove their information file after the final pass.
        EXPECT_FALSE(fs::exists(w.path(std::string(i.out) + ".vaf")));
    }
}

// A settings file with one key nested 200,000 levels deep (400 KB) after the user's values:
// the program starts, says once that the file is damaged, keeps the values before the damage
// and writes a store of a few lines, with the damaged file kept beside it.
TEST(Tamenc, ADamagedSettingsFileKeepsTheValuesBeforeTheDamage)
{
    workspace w("tamenc_damaged_settings");
    std::string deep = "[k";
    for (int i = 1; i < 200000; ++i)
        deep += "\\k";
    const std::string damaged = "tamvista registry 1\n[Software\\Orvell\\Tamvista]\n\"programext\" sz \"m2p%00\"\n" +
                                deep + "]\n\"logout\" dword 1\n";
    const std::string store = (w.dir / "registry" / "user.reg").string();
    {
        std::ofstream(store) << damaged;
    }
    const std::string command =
        w.env() + w.time_limit(60) + "'" + tamenc + "' -batch >'" + w.path("out.txt") + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string out = read_text(w.path("out.txt"));
    EXPECT_EQ(status, 0) << out;
    const std::string warning = "The settings file " + store + " cannot be read from line 4 on: the settings before "
                                "that line are kept, the rest are not used. The file as it was is kept as " + store +
                                ".damaged.";
    const size_t at = out.find(warning);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("cannot be read", at + warning.size()), std::string::npos) << out;
    const std::string written = read_text(store);
    EXPECT_LT(written.size(), 4096u);
    EXPECT_NE(written.find("\"programext\" sz \"m2p%00\"\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\"logout\" dword 0\n"), std::string::npos) << written;  // after the damage: the default
    EXPECT_EQ(read_text(store + ".damaged"), damaged);
}

// The stream beside the source that the default job makes (an MPEG-2 program stream, dvd=0),
// played by ffmpeg with -xerror without a word.
void expect_plays(const workspace& w, const char* name, const std::string& log)
{
    ASSERT_TRUE(fs::exists(w.path(name))) << name << "\n" << log;
    std::string errors;
    EXPECT_EQ(consumers::run_in(w.dir, std::string("ffmpeg -nostdin -v error -xerror -i ") + name + " -f null -", errors),
              0);
    EXPECT_EQ(errors, "");
}

// What ffprobe says of a file's first video and first audio stream, one line each:
// "codec,width,height,bit rate" and "codec,sample rate,bit rate".
std::string probe_streams(const workspace& w, const std::string& name)
{
    std::string errors;
    const std::string out = w.path(name + ".probe");
    consumers::run_in(w.dir, "{ ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,bit_rate "
                             "-of csv=p=0 '" + name + "'; ffprobe -v error -select_streams a:0 -show_entries "
                             "stream=codec_name,sample_rate,bit_rate -of csv=p=0 '" + name + "'; } | grep . >'" + out + "'",
                      errors);
    return read_text(out) + errors;
}

// ffmpeg's verdict on the loudest sample of a file's sound: "max_volume: -91.0 dB" for silence.
std::string loudest(const workspace& w, const std::string& name)
{
    std::string said;
    consumers::run_in(w.dir, "ffmpeg -nostdin -i '" + name + "' -map 0:a -af volumedetect -f null -", said);
    const size_t at = said.find("max_volume: ");
    return at == std::string::npos ? said : said.substr(at, said.find('\n', at) - at);
}

// What the user's guide says the program does, as a user meets it: a plain "-batch" writes an
// MPEG-2 program stream beside the source at the source's size and sound rate (not a DVD
// stream: the default job's dvd is 0) with 6 Mbit/s video and 256 kbit/s Layer II sound;
// "-a" gives the file before it another sound and "-t" the files after it a template's
// settings; dvd=1 makes a DVD stream that dvdauthor takes after ffmpeg's remultiplexing into a
// video object; type 4 writes no audio file; the two-pass MPEG-1 types write what their
// one-pass types write, and remove_vaf=0 keeps the information file; --version says which.
TEST(Tamenc, WhatTheGuideSays)
{
    workspace w("tamenc_guide");
    const std::string clip = "-f lavfi -i testsrc2=size=352x240:rate=30000/1001 -f lavfi -i sine=f=440:r=44100 "
                             "-frames:v 15 -t 0.6 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -ac 2 -f avi";
    for (const char* name : {"clip.avi", "sound.avi", "film.avi"})
        ASSERT_TRUE(w.make(name, clip));
    ASSERT_TRUE(w.make("quiet.wav", "-f lavfi -i anullsrc=r=48000:cl=stereo -t 0.6 -c:a pcm_s16le -f wav"));
    // A template "Film" (id 1, not the one selected) with its own constant rate.
    std::ofstream(w.dir / "registry" / "user.reg")
        << "tamvista registry 1\n[Software\\Orvell\\Tamvista\\template\\1]\n\"\" sz \"Film%00\"\n"
           "\"CBR bitrate\" dword 3000\n";
    const std::vector<item> items = {
        {"dvd", 16, "clip.avi", "dvd.mpg", 1},
        {"one-pass vbr", 4, "clip.avi", "vbr.m2v", 0},
        {"vcd", 512, "clip.avi", "vcd.mpg", 0},
        {"vcd two passes", 8192, "clip.avi", "vcd_2.mpg", 0},
    };
    {
        std::string text = control_list(w, items);
        const std::string title = "title=vcd two passes\n";
        text.insert(text.find(title) + title.size(), "remove_vaf=0\n");
        std::ofstream(w.path("list.ecl")) << text;
    }
    // The files on the command line, then the list's jobs.
    const std::string command = w.env() + w.time_limit(300) + "'" + tamenc + "' -batch '" + w.path("clip.avi") + "' '" +
                                w.path("sound.avi") + "' -a '" + w.path("quiet.wav") + "' -t Film '" +
                                w.path("film.avi") + "' -ecl '" + w.path("list.ecl") + "' >'" + w.path("out.txt") +
                                "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_text(w.path("out.txt"));
    EXPECT_EQ(probe_streams(w, "clip.mpg"), "mpeg2video,352,240,6000000,\nmp2,44100,256000\n");
    // The silence of quiet.wav in place of the clip's tone.
    const std::string tone = loudest(w, "clip.mpg");
    EXPECT_EQ(tone.rfind("max_volume: -", 0), 0u) << tone;
    EXPECT_NE(tone, "max_volume: -91.0 dB");
    EXPECT_EQ(loudest(w, "sound.mpg"), "max_volume: -91.0 dB");
    EXPECT_EQ(probe_streams(w, "film.mpg"), "mpeg2video,352,240,3000000,\nmp2,44100,256000\n");
    EXPECT_EQ(probe_streams(w, "dvd.mpg"), "mpeg2video,720,480,6000000,\nmp2,48000,256000\n");
    EXPECT_EQ(consumers::dvdauthor_after_remux(w.dir, "dvd.mpg", false), "");
    EXPECT_TRUE(fs::exists(w.path("vbr.m2v")));
    EXPECT_FALSE(fs::exists(w.path("vbr.m2v.mp2")));
    const std::string one_pass = read_text(w.path("vcd.mpg"));
    EXPECT_FALSE(one_pass.empty());
    EXPECT_EQ(read_text(w.path("vcd_2.mpg")), one_pass);
    EXPECT_TRUE(fs::exists(w.path("vcd_2.mpg.vaf")));
    EXPECT_EQ(std::system(("'" + tamenc + "' --version >'" + w.path("version.txt") + "'").c_str()), 0);
    EXPECT_EQ(read_text(w.path("version.txt")).rfind("tamenc (Tamvista) ", 0), 0u);
}

// A one-pass VBR job (type 4), which writes no audio file, over 70 seconds of pictures with
// sound at 176 x 144: it ends with every picture in its stream. Its sound, once coded for the
// audio device though no file was opened there, filled that device's 2 MiB ring after 65
// seconds at 256 kbit/s, and the pass waited for ever at picture 1,590 of 1,750.
TEST(Tamenc, OnePassVbrJobWithSoundEndsPastItsFirstMinute)
{
    workspace w("tamenc_one_pass_vbr");
    ASSERT_TRUE(w.make("long.avi", "-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=f=440:r=48000 -t 70 "
                                   "-c:v mjpeg -q:v 8 -pix_fmt yuvj422p -c:a pcm_s16le -ac 2 -f avi"));
    std::ofstream(w.path("list.ecl")) << control_list(w, {{"one-pass vbr", 4, "long.avi", "long.m2v", 0}});
    const std::string command = w.env() + w.time_limit(300) + "'" + tamenc + "' -batch -ecl '" + w.path("list.ecl") +
                                "' >'" + w.path("out.txt") + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string out = read_text(w.path("out.txt"));
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Video type 4 writes the video stream alone: its sound is not encoded and no audio file is "
                       "written."),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(w.path("long.m2v.mp2")));
    std::string errors;
    EXPECT_EQ(ct::mpeg2dec_frames(ct::read_bytes(w.path("long.m2v")), errors), 1750);
    EXPECT_EQ(errors, "");
}

// What the VBV checker (after the pack checker and its demultiplexer for a multiplexed stream)
// and ffmpeg say of a stream of `pictures` pictures; empty when all is well.
std::string stream_problems(const workspace& w, const std::string& file, bool multiplexed, size_t pictures)
{
    std::string said = pack::stream_problems(ct::read_bytes(file), multiplexed, {}, pictures);
    std::string errors;
    if (consumers::run_in(w.dir, "ffmpeg -nostdin -v error -xerror -i '" + file + "' -f null -", errors) != 0 ||
        !errors.empty())
        said += "ffmpeg: " + errors;
    return said;
}

// Runs the control list `list` with "tamenc -batch -ecl"; its log, and its wait status in
// *status.
std::string run_list(const workspace& w, const std::string& list, int* status)
{
    std::ofstream(w.path("list.ecl")) << list;
    const std::string command = w.env() + w.time_limit(300) + "'" + tamenc + "' -batch -ecl '" + w.path("list.ecl") + "' >'" +
                                w.path("out.txt") + "' 2>&1";
    *status = std::system(command.c_str());
    return read_text(w.path("out.txt"));
}

// The lines of one list item without sound, and the list of them.
std::string silent_item(const workspace& w, const std::string& title, const std::string& source,
                        const std::string& out, const std::string& keys)
{
    return "[item]\ntitle=" + title + "\naud_out=0\nvid_file=" + w.path(out) + "\n" + keys + "name=" +
           w.path(source) + "\n\n";
}

// Super Video CD jobs whose lists ask for GOPs of three I-picture periods (gop_hdr=45 with
// N = 15) or a sequence header every second or third GOP, in one and two passes: every I
// picture still begins a pack with a sequence header and a GOP header, so it is an entry and
// carries the scan information that the sectors give (the pack checker finds both), vcdimager
// takes each stream without a word, and the log says what was overridden and why.
TEST(Tamenc, EveryIPictureOfASuperVideoCdIsAnEntry)
{
    workspace w("tamenc_svcd_entries");
    ASSERT_TRUE(w.make("pal.avi", "-f lavfi -i testsrc2=size=480x576:rate=25 -f lavfi -i sine=f=440:r=44100 "
                                  "-frames:v 100 -t 4 -c:v mjpeg -q:v 8 -pix_fmt yuvj422p -c:a pcm_s16le -ac 2 -f avi"));
    struct row {
        item job;
        const char* keys;
        const char* overridden;
    };
    const row rows[] = {
        {{"gop_hdr 45", 256, "pal.avi", "gops.mpg", 0}, "gop_hdr=45\n", "GOPs of 15 pictures instead of 45."},
        {{"seq_hdr 2", 256, "pal.avi", "seqs.mpg", 0}, "seq_hdr=2\n",
         "a sequence header before every GOP instead of every 2 GOPs."},
        {{"both, two passes", 4096, "pal.avi", "both.mpg", 0}, "gop_hdr=45\nseq_hdr=3\n",
         "GOPs of 15 pictures instead of 45, and a sequence header before every GOP instead of every 3 GOPs."},
    };
    std::string list;
    for (const row& r : rows) {
        std::string text = control_list(w, {r.job});
        if (!list.empty())
            text.erase(0, text.find("[item]"));
        const std::string title = "title=" + std::string(r.job.title) + "\n";
        text.insert(text.find(title) + title.size(), r.keys);
        list += text;
    }
    int status = 0;
    const std::string out = run_list(w, list, &status);
    ASSERT_EQ(status, 0) << out;
    for (const row& r : rows) {
        SCOPED_TRACE(r.job.title);
        const std::string note = std::string("Super Video CD: every I picture begins with a sequence header and a GOP "
                                             "header, so that it is an entry with its scan information: ") +
                                 r.overridden + "\n";
        const size_t at = out.find(note);
        EXPECT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.find(note, at + 1), std::string::npos) << "said once a job";
        pack::options opt;
        opt.kind = pack::layout::svcd;
        pack::report rep;
        std::string error;
        ASSERT_TRUE(pack::check_file(w.path(r.job.out), opt, &rep, &error)) << error;
        EXPECT_TRUE(rep.ok()) << rep.summary();
        int i_pictures = 0;
        for (const pack::unit& u : rep.stream(0xE0)->units)
            i_pictures += u.type == 1;
        EXPECT_EQ(i_pictures, 7);  // pictures 0, 15, ..., 90
        EXPECT_EQ(consumers::vcdimager(w.dir, "svcd", w.path(r.job.out)), "");
    }
}

// Constant-rate jobs in GOPs longer than the rate control's look-ahead (gop_hdr 45, 60 and the
// largest, an I picture every 15): one and two passes, elementary, program and MPEG-1 system
// streams, also with a fixed vbv_delay (whose fit window past the GOP end the look-ahead found
// is the look-ahead), each inside the buffer and decoded without a word (the two-pass ones
// ended with SIGSEGV, the one-pass ones coded what lay beside the look-ahead's pictures in
// memory).
TEST(Tamenc, ConstantRateJobsInGopsLongerThanTheLookAhead)
{
    workspace w("tamenc_long_gops");
    ASSERT_TRUE(w.make("small.avi", "-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 48 -c:v mjpeg -q:v 5 "
                                    "-pix_fmt yuvj422p -f avi"));
    struct job {
        int type;
        bool multiplexed;
        bool fix_vbv_delay;
    };
    const job jobs[] = {{1, false, false}, {2, false, false}, {16, true, false}, {32, true, false},
                        {2048, true, false}, {1, false, true}, {16, true, true}, {2, false, true}};
    const int gops[] = {45, 60, 65535};
    auto name_of = [](const job& j, int gop) {
        return std::to_string(j.type) + "_" + std::to_string(gop) + (j.fix_vbv_delay ? "_fixed" : "");
    };
    std::string list = "; Tamvista -- Encoder Control List\n\n";
    for (const job& j : jobs)
        for (const int gop : gops) {
            const std::string name = name_of(j, gop);
            list += silent_item(w, name, "small.avi", name + ".mpg",
                                "video_type=" + std::to_string(j.type) + "\ncbr_brate=1500\ngop_hdr=" +
                                    std::to_string(gop) + "\nfix_vbv_delay=" + (j.fix_vbv_delay ? "1" : "0") + "\n");
        }
    int status = 0;
    const std::string out = run_list(w, list, &status);
    ASSERT_EQ(status, 0) << out;
    for (const job& j : jobs)
        for (const int gop : gops) {
            const std::string name = name_of(j, gop);
            SCOPED_TRACE(name);
            EXPECT_EQ(stream_problems(w, w.path(name + ".mpg"), j.multiplexed, 48), "");
        }
}

// The least rate of a job is the engine's for its smallest pictures: 207 kbit/s for 720 x 480
// at 29.97 in GOPs of 15. A flat picture codes at it inside the buffer, a rate one below is
// refused with the key and the range, and 300 kbit/s of a test pattern, refused by the earlier
// bound of 12 bytes a macroblock, codes inside the buffer too.
TEST(Tamenc, TheLeastRateCodesAndOneBelowIsRefused)
{
    workspace w("tamenc_least_rate");
    ASSERT_TRUE(w.make("flat.avi", "-f lavfi -i color=c=0x808080:size=720x480:rate=30000/1001 -frames:v 45 "
                                   "-c:v rawvideo -pix_fmt yuyv422 -f avi"));
    ASSERT_TRUE(w.make("pattern.avi", "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v 45 -c:v mjpeg "
                                      "-q:v 5 -pix_fmt yuvj422p -f avi"));
    const std::string list = "; Tamvista -- Encoder Control List\n\n" +
                             silent_item(w, "least", "flat.avi", "least.mpg", "video_type=16\ncbr_brate=207\n") +
                             silent_item(w, "below", "flat.avi", "below.mpg", "video_type=16\ncbr_brate=206\n") +
                             silent_item(w, "pattern", "pattern.avi", "pattern.mpg", "video_type=16\ncbr_brate=300\n");
    int status = 0;
    const std::string out = run_list(w, list, &status);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << out;  // the job below the least rate fails
    EXPECT_NE(out.find("Job \"below\" (" + w.path("below.mpg") + ") failed: " + w.path("below.mpg") +
                       ": cbr_brate=206 is not allowed for this job (207 to 15000: the least rate in kbit/s that "
                       "carries pictures of 720 x 480 at 29.97 frames a second in GOPs of 15)"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(w.path("below.mpg")));
    EXPECT_EQ(out.find("VBV"), std::string::npos) << out;
    for (const char* name : {"least", "pattern"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(stream_problems(w, w.path(std::string(name) + ".mpg"), true, 45), "");
    }
}

// Four minutes of a Super Video CD at 29.97 with an I picture every 9 pictures (gop_m=1
// gop_nm=9 gop_hdr=9) and the type's 2,460 kbit/s beside 256 kbit/s of sound: the multiplex
// at its largest rate cannot carry that with a pack for every I picture, so the video is coded
// at 2,428.4 kbit/s (and the log says so), and every picture and sound frame is in its
// decoder's buffer by its decoding time to the end. At 2,460 kbit/s the stream lost 196 ms of
// its slack a minute and ended 137 to 173 ms late.
TEST(Tamenc, FourMinutesOfSuperVideoCdArriveInTime)
{
    workspace w("tamenc_svcd_long");
    ASSERT_TRUE(w.make("long.avi", "-f lavfi -i testsrc2=size=480x480:rate=30000/1001 -f lavfi -i sine=f=440:r=44100 "
                                   "-t 240 -c:v mjpeg -q:v 20 -pix_fmt yuvj422p -c:a pcm_s16le -ac 2 -f avi"));
    std::string list = control_list(w, {{"long", 256, "long.avi", "long.mpg", 0}});
    list.insert(list.find("title=long\n") + 11, "gop_m=1\ngop_nm=9\ngop_hdr=9\ncbr_brate=2460\n");
    std::ofstream(w.path("list.ecl")) << list;
    const std::string command = w.env() + w.time_limit(900) + "'" + tamenc + "' -batch -ecl '" + w.path("list.ecl") +
                                "' >'" + w.path("out.txt") + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string out = read_text(w.path("out.txt"));
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Super Video CD: 2460.0 kbit/s of video and 256 kbit/s of sound in packs, with an I picture "
                       "every 9 pictures, need more than the largest multiplex rate of 348,600 bytes a second; the "
                       "video is coded at 2428.4 kbit/s, so that no picture reaches the decoder late.\n"),
              std::string::npos)
        << out;
    pack::options opt;
    opt.kind = pack::layout::svcd;
    pack::report rep;
    std::string error;
    ASSERT_TRUE(pack::check_file(w.path("long.mpg"), opt, &rep, &error)) << error;
    EXPECT_TRUE(rep.ok()) << rep.summary();
    EXPECT_EQ(rep.count(pack::std_underflow), 0);
    EXPECT_EQ(rep.mux_rate, 6972u);
    for (const int id : {0xE0, 0xC0}) {
        const pack::stream_report* s = rep.stream(id);
        ASSERT_NE(s, nullptr);
        EXPECT_GT(s->min_margin, 0.0) << id;
    }
    EXPECT_EQ(rep.stream(0xE0)->units.size(), 7193u);
    EXPECT_EQ(consumers::vcdimager(w.dir, "svcd", w.path("long.mpg")), "");
}

// A first start in folder "a" that waits with a.avi on its list (no switch asks it to encode),
// then a second start in folder "b" with `second_args`: sub/b.avi, sub/missing.avi (names
// relative to each start's own folder; the second is not there) and -batch; ends when the
// first has ended. The sources are made here.
struct handover {
    int second_status = -1;
    std::string second_text;
    int first_status = -1;
    std::string first_text;
};

void run_handover(const workspace& w, int first_timeout, const std::string& second_args, handover& h)
{
    fs::create_directories(w.dir / "a");
    fs::create_directories(w.dir / "b" / "sub");
    ASSERT_TRUE(w.make("a/a.avi", ntsc_avi));
    ASSERT_TRUE(w.make("b/sub/b.avi", ntsc_avi));
    const std::string first = "cd '" + w.path("a") + "' && " + w.env() + "exec " + w.time_limit(first_timeout) + "'" +
                              tamenc + "' a.avi >'" + w.path("first.txt") + "' 2>&1";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", first.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 300 && !fs::exists(w.dir / "instance" / "TAMENC"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(w.dir / "instance" / "TAMENC"));
    h.second_status = std::system(("cd '" + w.path("b") + "' && " + w.env() + w.time_limit(60) + "'" + tamenc +
                                   "' " + second_args + " >'" + w.path("second.txt") + "' 2>&1")
                                      .c_str());
    h.second_text = read_text(w.path("second.txt"));
    ASSERT_EQ(::waitpid(pid, &h.first_status, 0), pid);
    h.first_text = read_text(w.path("first.txt"));
}

// The file that is not there is the second start's failure: a line on its console and status 1
// (the first's log names it too, and its own status does not count it).
void expect_missing_told_by_the_second(const workspace& w, const handover& h)
{
    EXPECT_TRUE(WIFEXITED(h.second_status) && WEXITSTATUS(h.second_status) == 1) << h.second_text;
    const std::string line = "Item \"" + w.path("b/sub/missing.avi") + "\" was dropped: ";
    EXPECT_NE(h.second_text.find("tamenc: " + line), std::string::npos) << h.second_text;
    EXPECT_EQ(h.second_text.find("started at"), std::string::npos);
    EXPECT_NE(h.first_text.find(line), std::string::npos) << h.first_text;
}

TEST(Tamenc, SecondStartHandsItsFilesToTheFirst)
{
    workspace w("tamenc_handover");
    // The first start waits for later starts' command lines (no switch asks it to encode).
    handover h;
    ASSERT_NO_FATAL_FAILURE(run_handover(w, 600, "sub/b.avi sub/missing.avi -batch", h));
    expect_missing_told_by_the_second(w, h);
    const int status = h.first_status;
    const std::string& text = h.first_text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("command line of a later start taken"), std::string::npos) << text;
    // The list's default type is a program stream beside each source.
    for (const char* name : {"a/a.mpg", "b/sub/b.mpg"})
        expect_plays(w, name, text);
}

// Keeps the window's picture for review beside the other screenshots.
void keep_screenshot(const workspace& w, const std::string& name)
{
    const char* tmp = std::getenv("TEST_TMPDIR");
    const fs::path folder = fs::path(tmp != nullptr ? tmp : "/tmp") / "screenshots";
    fs::create_directories(folder);
    fs::copy_file(w.path("window.png"), folder / (name + ".png"), fs::copy_options::overwrite_existing);
}

TEST(TamencWindow, BatchShowsTheListWindowEncodesAndEnds)
{
    workspace w("tamenc_window_batch", true);
    ASSERT_TRUE(w.make("a.avi", ntsc_avi));
    const std::string command = w.env() + w.time_limit(300) + "'" + tamenc + "' -batch '" + w.path("a.avi") + "' >'" +
                                w.path("out.txt") + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string out = read_text(w.path("out.txt"));
    ASSERT_EQ(status, 0) << out;
    // The window was shown (its picture taken), the run was the window's (no console progress).
    ASSERT_TRUE(fs::exists(w.path("window.png"))) << out;
    keep_screenshot(w, "tamenc_151_batch");
    EXPECT_EQ(out.find("pass: picture"), std::string::npos) << out;
    EXPECT_NE(out.find("***** Tamvista shutting down at "), std::string::npos) << out;
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;
    expect_plays(w, "a.mpg", out);
}

TEST(TamencWindow, SecondStartHandsItsFileToTheWindowsList)
{
    workspace w("tamenc_window_handover", true);
    // The second start's file joins the window's list, and its "batch" encodes the whole list
    // and closes the window.
    handover h;
    // (-batch first: with it no box waits for a click on the missing file.)
    ASSERT_NO_FATAL_FAILURE(run_handover(w, 300, "-batch sub/b.avi sub/missing.avi", h));
    expect_missing_told_by_the_second(w, h);
    const int status = h.first_status;
    const std::string& text = h.first_text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_EQ(text.find("command line of a later start taken"), std::string::npos) << text;
    ASSERT_TRUE(fs::exists(w.path("window.png"))) << text;
    keep_screenshot(w, "tamenc_151_handover");
    expect_plays(w, "a/a.mpg", text);
    expect_plays(w, "b/sub/b.mpg", text);
}

// The window's place as the end of a run stored it: left, top, right, bottom.
std::vector<long> stored_place(const workspace& w)
{
    const std::string store = read_text(w.path("registry/user.reg"));
    std::vector<long> place;
    for (const char* name : {"left", "top", "right", "bottom"}) {
        const std::string value = "\"list1 pos (" + std::string(name) + ")\" dword ";
        const size_t at = store.find(value);
        place.push_back(at == std::string::npos ? -1 : std::atol(store.c_str() + at + value.size()));
    }
    return place;
}

// On a 1280 x 1024 screen a run at scale 1 keeps the window's place; a start at twice the scale
// (to which the screen is 640 x 512) with that place opens the window inside the screen,
// whole, where the end of its run stores it. The window's picture at that scale, for review,
// shows Encode and Exit, and the menu bar's New, Open and Save drawn for the density.
TEST(TamencWindow, AStartAtTwiceTheScaleKeepsTheWindowOnTheScreen)
{
    workspace w("tamenc_window_scale", true);
    ASSERT_TRUE(w.make("a.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 5 -c:v rawvideo -pix_fmt yuyv422 "
                                "-f avi"));
    {
        std::ofstream(w.path("screen.json"))
            << R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96}]})";
    }
    const std::string screen = "QT_QPA_PLATFORM='offscreen:configfile=" + w.path("screen.json") + "' ";
    const auto run = [&](const std::string& scale, const std::string& files) {
        const std::string command = w.env() + screen + "QT_SCALE_FACTOR=" + scale + " " + w.time_limit(120) + "'" +
                                    tamenc + "' -batch " + files + " >'" + w.path("out.txt") + "' 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << read_text(w.path("out.txt"));
    };
    run("1", "");
    const std::vector<long> normal = stored_place(w);
    ASSERT_EQ(normal.size(), 4u);
    EXPECT_GT(normal[2] - normal[0], 640) << "a window wider than the screen at twice the scale";
    EXPECT_LE(normal[2], 1280);
    EXPECT_LE(normal[3], 1024);

    run("2", "'" + w.path("a.avi") + "'");
    const std::vector<long> shown = stored_place(w);
    EXPECT_GE(shown[0], 0);
    EXPECT_GE(shown[1], 0);
    EXPECT_LE(shown[2], 640);
    EXPECT_LE(shown[3], 512);
    EXPECT_EQ(shown[3] - shown[1], normal[3] - normal[1]) << "the height fits, and is kept";
    ASSERT_TRUE(fs::exists(w.path("window.png")));
    keep_screenshot(w, "tamenc_151_scale_2");
}

}  // namespace
