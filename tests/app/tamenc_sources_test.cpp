// The tamenc program over sources that end unevenly, as a user meets them: a film source
// converted to 29.97 for Video CD and Super Video CD ends on its last frame; sound that ends
// long before the pictures is padded with silence to their end (AVI and QuickTime, one and
// two workers), and the streams play and pass the pack checker; a DV movie cut in the middle
// of a frame is read to its last whole frame and the log says where the file ends; movies whose
// time scales or duration are damaged give no more pictures than they hold samples, or are
// refused; slide shows of 30-second stills are shown for their whole time; AVI headers with a
// frame rate or sound no source has are refused before anything is written; sound resampled or
// not, from PCM, AC-3 (with a byte-based header), MP2 and MP3, keeps its distance to the
// pictures through a minute; 5.1 AC-3 in an AVI file comes mixed into two channels at the
// levels of ffmpeg's own mix; a full-range MJPEG ramp comes at video levels, 16 and 235.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/mux/consumers.h"
#include "tests/support/file_bytes.h"
#include "tests/support/tamenc_workspace.h"

namespace fs = std::filesystem;

namespace {

const std::string tamenc = TAM_BINARY_DIR "/app/tamenc/tamenc";
const std::string packcheck = TAM_BINARY_DIR "/tests/pack/packcheck";

using test_files::read_text;

// A workspace whose runs are of control lists, and whose streams are played and judged here.
struct workspace : tamenc_workspace {
    using tamenc_workspace::tamenc_workspace;

    // One ffmpeg run whose arguments name their outputs themselves (in this folder).
    bool make_all(const std::string& ffmpeg_arguments) const
    {
        return std::system(("cd '" + dir.string() + "' && ffmpeg -nostdin -v error -y " + ffmpeg_arguments).c_str()) == 0;
    }
    bool make(const std::string& name, const std::string& ffmpeg_arguments) const
    {
        return std::system(("ffmpeg -nostdin -v error -y " + ffmpeg_arguments + " '" + path(name) + "'").c_str()) == 0;
    }

    struct item {
        std::string source, out;
        int type;
        int dvd;
        std::string extra;  // further lines of the item
    };
    struct run_result {
        int status;
        std::string log, progress;
    };
    // Runs a control list of the items without a window; `prefix` goes before the program
    // (taskset for one worker).
    run_result run(const std::vector<item>& items, const std::string& name, const std::string& prefix = "") const
    {
        std::string text = "; Tamvista -- Encoder Control List\n\n";
        for (const item& i : items)
            text += "[item]\ntitle=" + i.out + "\naud_out=1\naud_mode=0\nvid_file=" + path(i.out) + "\nvideo_type=" +
                    std::to_string(i.type) + "\ndvd=" + std::to_string(i.dvd) + "\nname=" + path(i.source) + "\n" +
                    i.extra + "\n";
        {
            std::ofstream list(path(name + ".ecl"));
            list << text;
        }
        const std::string command = env() + prefix + " " + time_limit(600) + "'" + tamenc + "' -batch -ecl '" +
                                    path(name + ".ecl") + "' >'" + path(name + ".log") + "' 2>'" + path(name + ".err") + "'";
        run_result r;
        r.status = std::system(command.c_str());
        r.log = read_text(path(name + ".log"));
        r.progress = read_text(path(name + ".err"));
        return r;
    }

    // What a command prints on standard output, and its errors; "" when it fails.
    std::string output(const std::string& command, std::string* errors = nullptr) const
    {
        const std::string out_file = path("tool.out");
        std::string said;
        const int status = consumers::run_in(dir, command + " >'" + out_file + "'", said);
        if (errors)
            *errors = status == 0 ? said : "status " + std::to_string(status) + ": " + said;
        return status == 0 ? read_text(out_file) : "";
    }
    // A stream played by ffmpeg (-xerror, sound included): the mean luma of each picture, and
    // everything ffmpeg says in `errors`.
    std::vector<double> play(const std::string& file, std::string* errors) const
    {
        const std::string values = output("ffmpeg -nostdin -v error -xerror -i '" + path(file) +
                                              "' -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null - "
                                              "| grep YAVG | sed 's/.*=//'",
                                          errors);
        std::vector<double> luma;
        for (size_t at = 0; at < values.size(); at = values.find('\n', at) + 1) {
            luma.push_back(std::atof(values.c_str() + at));
            if (values.find('\n', at) == std::string::npos)
                break;
        }
        return luma;
    }
};

TEST(TamencSources, FilmConvertedTo2997EndsOnItsLastFrame)
{
    workspace w("tamenc_film");
    // 23 and 22 frames of 23.976 (not multiples of 4) take 28.75 and 27.5 frames' time at 29.97.
    ASSERT_TRUE(w.make("film.avi", "-f lavfi -i testsrc2=size=352x240:rate=24000/1001 -f lavfi -i sine=r=44100 "
                                   "-frames:v 23 -t 1 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -ac 2 -f avi"));
    ASSERT_TRUE(w.make("film.mov", "-f lavfi -i testsrc2=size=352x240:rate=24000/1001 -f lavfi -i sine=r=44100 "
                                   "-frames:v 22 -t 1 -c:v mjpeg -pix_fmt yuvj422p -c:a pcm_s16le -ac 2 -f mov"));
    const std::vector<workspace::item> items = {
        {"film.avi", "vcd.mpg", 512, 0, ""},
        {"film.mov", "svcd.mpg", 256, 0, ""},
    };
    const auto r = w.run(items, "film");
    ASSERT_EQ(r.status, 0) << r.log << r.progress;
    EXPECT_EQ(r.log.find("failed"), std::string::npos) << r.log;
    // Every picture shows a source frame, the last one the last frame (the test picture, not
    // black), and the progress counts the pictures written.
    const struct {
        const char* out;
        int pictures;
    } expected[] = {{"vcd.mpg", 29}, {"svcd.mpg", 28}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.out);
        std::string said;
        const std::vector<double> luma = w.play(e.out, &said);
        EXPECT_EQ(said, "");
        ASSERT_EQ(int(luma.size()), e.pictures);
        const std::string all = std::to_string(e.pictures);
        EXPECT_NE(r.progress.find("pass: picture " + all + " of " + all + " (100 %)"), std::string::npos) << r.progress;
        EXPECT_GT(luma.back(), 60.0);
    }
    // Each of the Super Video CD's I pictures is an entry with its scan information.
    std::string said;
    const std::string report = w.output("'" + packcheck + "' --svcd '" + w.path("svcd.mpg") + "'", &said);
    EXPECT_NE(report.find("\npassed"), std::string::npos) << report << said;
}

// The units the pack checker counted in a stream ("stream E0: ... 600 units"), -1 without.
int units(const std::string& report, const std::string& stream)
{
    const size_t at = report.find("stream " + stream + ":");
    const size_t end = report.find(" units", at);
    if (at == std::string::npos || end == std::string::npos)
        return -1;
    const size_t from = report.rfind(' ', end - 1);
    return std::atoi(report.substr(from + 1, end - from - 1).c_str());
}

TEST(TamencSources, ShortSoundIsPaddedWithSilenceToThePicturesEnd)
{
    workspace w("tamenc_short_sound");
    // 20 s of small flat pictures with 0.5, 2 and 10 s of sound, in AVI and QuickTime files.
    const double sound_lengths[] = {0.5, 2, 10};
    std::vector<workspace::item> items;
    // All six from one run: the tone cut to each length, each with the same pictures.
    std::string arguments = "-f lavfi -i color=c=gray:size=64x48:rate=30000/1001 -f lavfi -i sine=f=440:r=48000:d=10 "
                            "-filter_complex '[1:a]asplit=6[s0][s1][s2][s3][s4][s5];";
    for (int k = 0; k < 6; ++k)
        arguments += "[s" + std::to_string(k) + "]atrim=end=" + std::to_string(sound_lengths[k / 2]) + "[t" +
                     std::to_string(k) + "]" + (k < 5 ? ";" : "' ");
    for (int k = 0; k < 6; ++k) {
        const std::string name = "sound" + std::to_string(sound_lengths[k / 2]).substr(0, 4) + (k % 2 ? ".mov" : ".avi");
        arguments += "-map 0:v -map '[t" + std::to_string(k) + "]' -frames:v 600 -c:v mjpeg -pix_fmt yuvj422p -c:a pcm_s16le "
                     "-ac 2 " + name + " ";
        items.push_back({name, name + ".mpg", 16, 0, "cbr_brate=1000\n"});
    }
    ASSERT_TRUE(w.make_all(arguments));
    // Two workers (the audio on a thread of its own), as on any machine of two processors.
    const auto r = w.run(items, "two");
    ASSERT_EQ(r.status, 0) << r.log << r.progress;
    EXPECT_EQ(r.log.find("failed"), std::string::npos) << r.log;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& out = items[i].out;
        SCOPED_TRACE(out);
        std::string said;
        const std::string report = w.output("'" + packcheck + "' '" + w.path(out) + "'", &said);
        EXPECT_NE(report.find("\npassed"), std::string::npos) << report << said;
        // Every picture, and sound to their end: 1,152 samples a unit at 48 kHz.
        EXPECT_EQ(units(report, "E0"), 600) << report;
        EXPECT_GE(units(report, "C0") * 1152.0 / 48000, 19.9) << report;
        // What the source had, then silence; played without a word.
        const std::string peak = w.output(
            "ffmpeg -nostdin -v error -xerror -i '" + w.path(out) + "' -map 0:v -f null - -map 0:a -af "
            "atrim=start=" + std::to_string(sound_lengths[i / 2] + 0.2) + ",astats=metadata=1:reset=0:measure_perchannel=none,"
            "ametadata=mode=print:key=lavfi.astats.Overall.Peak_level:file=- -f null - | tail -n 1", &said);
        EXPECT_EQ(peak, "lavfi.astats.Overall.Peak_level=-inf\n") << said;
        EXPECT_EQ(said, "");
        fs::rename(w.path(out), w.path(out + ".two"));
    }
    // One worker (the audio coded between the pictures) writes the same streams.
    const auto one = w.run(items, "one", "taskset -c 0");
    ASSERT_EQ(one.status, 0) << one.log << one.progress;
    for (const auto& i : items)
        EXPECT_EQ(w.output("cmp '" + w.path(i.out) + "' '" + w.path(i.out + ".two") + "' && echo same"), "same\n")
            << i.out;
}

TEST(TamencSources, DvMovieCutMidFrameIsReadToItsLastWholeFrame)
{
    workspace w("tamenc_dv_cut");
    // 60 DV frames of 120,000 bytes behind the header, the file cut in the middle of the 41st.
    ASSERT_TRUE(w.make("whole.mov", "-f lavfi -i color=c=gray:size=720x480:rate=30000/1001 -f lavfi -i sine=r=48000 "
                                    "-frames:v 60 -t 2.1 -c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ac 2 "
                                    "-movflags +faststart -f mov"));
    std::vector<char> bytes;
    {
        std::ifstream in(w.path("whole.mov"), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Frame 40 starts after the first 40 frames and the sound chunks stored between them, at
    // about two thirds of the file.
    ASSERT_GT(bytes.size(), 7000000u);
    const size_t cut = bytes.size() * 27 / 40;
    {
        std::ofstream out(w.path("cut.mov"), std::ios::binary);
        out.write(bytes.data(), std::streamsize(cut));
    }
    const auto r = w.run({{"cut.mov", "cut.mpg", 16, 1, ""}}, "cut");
    ASSERT_EQ(r.status, 0) << r.log << r.progress;
    EXPECT_NE(r.log.find("The file ends at byte " + std::to_string(cut) + ", inside video sample 40 of "
                         "120000 bytes at byte "),
              std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find(": 40 of 60 samples are read."), std::string::npos) << r.log;
    EXPECT_NE(r.progress.find("pass: picture 40 of 40 (100 %)"), std::string::npos) << r.progress;
    std::string said;
    EXPECT_EQ(w.play("cut.mpg", &said).size(), 40u);
    EXPECT_EQ(said, "");
}

TEST(TamencSources, DamagedMovieTimeScalesGiveNoMorePicturesThanSamples)
{
    workspace w("tamenc_scales");
    // 60 samples at 29.97: movie time scale 1000 and duration 2002, media time scale 30000.
    ASSERT_TRUE(w.make("good.mov", "-f lavfi -i color=c=gray:size=32x32:rate=30000/1001 -f lavfi -i sine=r=48000 "
                                   "-frames:v 60 -t 2 -c:v mjpeg -pix_fmt yuvj422p -c:a pcm_s16le -ac 2 -f mov"));
    const std::vector<uint8_t> good = test_files::read_file(w.path("good.mov"));
    const size_t mvhd = test_files::atom_at(good, "mvhd"), mdhd = test_files::atom_at(good, "mdhd");
    ASSERT_NE(mvhd, 0u);
    ASSERT_NE(mdhd, 0u);
    // Version 0 headers: the time scale 20 bytes after the atom's start, the duration 24.
    const struct {
        const char* name;
        std::vector<std::pair<size_t, uint32_t>> words;
    } damaged[] = {
        {"forever.mov", {{mvhd + 24, 0xFFFFFFFF}}},  // was a run that never ends
        {"scale7.mov", {{mvhd + 20, 7}}},            // was 6,857 pictures
        {"scale_max.mov", {{mvhd + 20, 0xFFFFFFFF}}},  // was an empty file
        {"scale1.mov", {{mvhd + 20, 1}, {mdhd + 20, 1}}},  // was 48,000 pictures
    };
    std::vector<workspace::item> items;
    for (const auto& d : damaged) {
        std::vector<uint8_t> bytes = good;
        for (const auto& [at, value] : d.words)
            test_files::put_be32(bytes, at, value);
        test_files::write_file(w.path(d.name), bytes);
        items.push_back({d.name, std::string(d.name) + ".mpg", 16, 0, "cbr_brate=1000\n"});
    }
    const auto r = w.run(items, "scales");
    EXPECT_NE(r.log.find("does not fit its video samples"), std::string::npos) << r.log;
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        SCOPED_TRACE(items[i].source);
        std::string said;
        EXPECT_EQ(w.play(items[i].out, &said).size(), 60u);
        EXPECT_EQ(said, "");
    }
    // Time scales of 1 second cannot time the samples: refused, nothing encoded.
    EXPECT_NE(r.log.find("scale1.mov : the video's time scale of 1 cannot time 24000/1001 frames a second."),
              std::string::npos)
        << r.log;
    EXPECT_FALSE(fs::exists(w.path(items.back().out)));
}

// Puts a little-endian value into a file's bytes.
void put_le(std::string& bytes, size_t at, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + size_t(i)] = char(value >> (8 * i));
}

// A number a tool prints after `key` (ffmpeg's "mean_volume: -21.1 dB", ffprobe's
// "duration=60.0"); NaN when it is not there.
double number_after(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? std::nan("") : std::atof(text.c_str() + at + key.size());
}

// Slide shows, stills of 30 s each in a QuickTime movie (the last still's time from the
// media's duration) and in an AVI file of 1 frame every 30 s: a minute of pictures at the
// output rate, each still repeated for its time, with the sound as it was.
TEST(TamencSources, SlideShowsShowEachStillForItsTime)
{
    workspace w("tamenc_slides");
    const std::string stills = "-f lavfi -i \"color=c=gray:s=64x48:r=1/30,geq=lum='if(gte(T,30),200,50)':cb=128:cr=128\" "
                               "-f lavfi -i sine=r=48000 -t 60 -c:v mjpeg -c:a pcm_s16le ";
    ASSERT_TRUE(w.make("slides.mov", stills + "-f mov"));
    ASSERT_TRUE(w.make("slides.avi", stills + "-f avi"));
    const auto r = w.run({{"slides.mov", "mov.mpg", 16, 0, "cbr_brate=1000\n"},
                          {"slides.avi", "avi.mpg", 16, 0, "cbr_brate=1000\n"}},
                         "slides");
    ASSERT_EQ(r.status, 0) << r.log << r.progress;
    for (const char* out : {"mov.mpg", "avi.mpg"}) {
        SCOPED_TRACE(out);
        // 60 s at 23.976, the rate an average of a picture every 30 s takes: 1,439 pictures,
        // the first 720 (to 30.03 s) of the first still.
        std::string said;
        const std::vector<double> luma = w.play(out, &said);
        EXPECT_EQ(said, "");
        ASSERT_EQ(luma.size(), 1439u);
        EXPECT_NE(w.output("ffprobe -v error -select_streams v -show_entries stream=r_frame_rate '" + w.path(out) + "'")
                      .find("r_frame_rate=24000/1001\n"),
                  std::string::npos);
        for (size_t k = 0; k < luma.size(); ++k) {
            if ((k < 720) != (luma[k] < 100)) {
                ADD_FAILURE() << "picture " << k << " has luma " << luma[k];
                break;
            }
        }
        // The tone all through, at its level: the source's one channel in both of the stream's.
        const auto level = [&](const std::string& file) {
            return number_after(w.output("ffmpeg -nostdin -v info -i '" + w.path(file) +
                                         "' -map 0:a -af volumedetect -f null - 2>&1 | grep mean_volume"),
                                "mean_volume: ");
        };
        EXPECT_NEAR(level(out), level("slides.mov"), 0.3);
        const std::string length = w.output("ffprobe -v error -select_streams a -show_entries stream=duration '" +
                                            w.path(out) + "'");
        EXPECT_NEAR(number_after(length, "duration="), 60, 0.1) << length;
    }
}

// Gives an AVI file's AC-3 sound the byte-based header some writers use: format tag 0x2000,
// nBlockAlign 1, wBitsPerSample 0, no extra bytes; a stream header of dwScale 1, dwRate
// 24,000 (its bytes a second), dwSampleSize 1 and its length in bytes.
bool byte_based_ac3_header(std::string& bytes)
{
    // The stream header's data ('strh', its size, then fccType 'auds').
    size_t header = std::string::npos;
    for (size_t at = bytes.find("strh"); at != std::string::npos && header == std::string::npos;
         at = bytes.find("strh", at + 4))
        if (bytes.compare(at + 8, 4, "auds") == 0)
            header = at + 8;
    if (header == std::string::npos)
        return false;
    const size_t strf = bytes.find("strf", header);
    if (strf == std::string::npos || bytes.compare(strf + 8, 2, "\x00\x20", 2) != 0)
        return false;
    // The sound's chunks ("01wb") between 'movi' and the index, counted in bytes.
    uint32_t total = 0;
    const size_t movi = bytes.find("movi"), idx1 = bytes.rfind("idx1");
    for (size_t at = bytes.find("01wb", movi); at < idx1; at = bytes.find("01wb", at + 8)) {
        const uint8_t* size = reinterpret_cast<const uint8_t*>(bytes.data() + at + 4);
        total += uint32_t(size[0]) | uint32_t(size[1]) << 8 | uint32_t(size[2]) << 16 | uint32_t(size[3]) << 24;
    }
    put_le(bytes, header + 20, 1, 4);       // dwScale
    put_le(bytes, header + 24, 24000, 4);   // dwRate
    put_le(bytes, header + 32, total, 4);   // dwLength
    put_le(bytes, header + 44, 1, 4);       // dwSampleSize
    put_le(bytes, strf + 8 + 8, 24000, 4);  // nAvgBytesPerSec
    put_le(bytes, strf + 8 + 12, 1, 2);     // nBlockAlign
    put_le(bytes, strf + 8 + 14, 0, 2);     // wBitsPerSample
    put_le(bytes, strf + 8 + 16, 0, 2);     // cbSize
    return true;
}

// Where the data of a stream's header ('strh' of fccType `type`) and of its format ('strf')
// begin in an AVI file's bytes; npos when there is none.
size_t stream_header(const std::string& bytes, const char* type)
{
    for (size_t at = bytes.find("strh"); at != std::string::npos; at = bytes.find("strh", at + 4))
        if (bytes.compare(at + 8, 4, type) == 0)
            return at + 8;
    return std::string::npos;
}
size_t stream_format(const std::string& bytes, const char* type)
{
    const size_t header = stream_header(bytes, type);
    const size_t strf = header == std::string::npos ? header : bytes.find("strf", header);
    return strf == std::string::npos ? strf : strf + 8;
}

// AVI headers whose rates or sound no source has are refused before anything is written, each
// job's line naming the file and what is wrong, rather than run for ever, give one picture of
// 12 frames, or encode noise.
TEST(TamencSources, AviHeadersNoSourceHasAreRefused)
{
    workspace w("tamenc_avi_headers");
    ASSERT_TRUE(w.make("good.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=r=48000 -frames:v 12 "
                                   "-t 0.48 -c:v mjpeg -c:a pcm_s16le -ac 2 -f avi"));
    const std::string good = read_text(w.path("good.avi"));
    const size_t video = stream_header(good, "vids"), sound = stream_format(good, "auds");
    ASSERT_NE(video, std::string::npos);
    ASSERT_NE(sound, std::string::npos);
    // Offsets: dwScale 20 and dwRate 24 of the stream header; nChannels 2, nSamplesPerSec 4 and
    // nBlockAlign 12 of the sound's format.
    const struct {
        const char* name;
        std::vector<std::tuple<size_t, uint32_t, int>> words;  // offset, value, bytes
        std::string said;  // after the file's path; empty: encoded
    } cases[] = {
        {"good.avi", {}, ""},
        // Was a run that filled the disk with one picture.
        {"slowest.avi", {{video + 20, 0x7FFFFFFF, 4}, {video + 24, 1, 4}},
         ": at its frame rate of 1/2147483647 (4.65661e-10 frames a second) the output would last 24880.0 hours "
         "(2147483647 frames at 23.976 a second): longer than the 24 hours (2073600 frames) a time code counts."},
        // Was one picture of the 12 frames.
        {"fastest.avi", {{video + 20, 1, 4}, {video + 24, 0xFFFFFFFF, 4}},
         ": a frame rate of 4294967295/1 (4.29497e+09 frames a second) is no video's: sources have more than 0 and at "
         "most 1000 frames a second."},
        // Were encoded as noise.
        {"0hz.avi", {{sound + 4, 0, 4}},
         ": The source's audio rate of 0 Hz is not supported: sound is read at 8000 to 192000 Hz."},
        {"no_channel.avi", {{sound + 2, 0, 2}}, ": The source's audio has no channel."},
        {"block3.avi", {{sound + 12, 3, 2}}, ": The source's audio blocks of 3 bytes do not hold 2 channels of 16-bit samples."},
    };
    std::vector<workspace::item> items;
    for (const auto& c : cases) {
        std::string bytes = good;
        for (const auto& [at, value, size] : c.words)
            put_le(bytes, at, value, size);
        std::ofstream(w.path(c.name), std::ios::binary | std::ios::trunc) << bytes;
        items.push_back({c.name, std::string(c.name) + ".mpg", 16, 0, "cbr_brate=1000\n"});
    }
    const auto r = w.run(items, "headers");
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.log;
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].source);
        const std::string out = w.path(items[i].out);
        if (cases[i].said.empty()) {
            std::string said;
            EXPECT_EQ(w.play(items[i].out, &said).size(), 12u);
            EXPECT_EQ(said, "");
            continue;
        }
        // The job's line goes to standard error with the progress.
        EXPECT_NE(r.progress.find("Job \"" + items[i].out + "\" (" + out + ") failed: " + w.path(items[i].source) +
                                  cases[i].said + "\n"),
                  std::string::npos)
            << r.progress;
        EXPECT_FALSE(fs::exists(out));
    }
}

// Beep onset minus flash, in milliseconds, for each flash of a stream that has a beep within
// 0.3 s of it.
std::vector<double> sync_offsets(const workspace& w, const std::string& file)
{
    std::string said;
    const std::string frames = w.output("ffmpeg -nostdin -v info -i '" + w.path(file) +
                                            "' -map 0:v -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- "
                                            "-f null - -map 0:a -af silencedetect=n=-40dB:d=0.3 -f null -",
                                        &said);
    std::vector<double> flashes;
    double time = -1;
    for (size_t at = 0; (at = frames.find("pts_time:", at)) != std::string::npos;) {
        time = std::atof(frames.c_str() + at + 9);
        const size_t y = frames.find("YAVG=", at);
        at = y == std::string::npos ? frames.size() : y + 5;
        if (y != std::string::npos && std::atof(frames.c_str() + at) > 100 && (flashes.empty() || time - flashes.back() > 0.5))
            flashes.push_back(time);
    }
    std::vector<double> beeps;
    for (size_t at = 0; (at = said.find("silence_end: ", at)) != std::string::npos; at += 13)
        beeps.push_back(std::atof(said.c_str() + at + 13));
    std::vector<double> offsets;
    for (const double f : flashes)
        for (const double b : beeps)
            if (b > f - 0.3 && b < f + 0.3) {
                offsets.push_back((b - f) * 1000);
                break;
            }
    return offsets;
}

// Raw DV streams as camcorders write them, 525 and 625 lines, with a white picture and a beep
// every 20 frames: every picture, played and judged without a word, and the same stream byte
// for byte as the same DV copied into an AVI file (pictures and sound alike), whose sound keeps
// one lag to the pictures.
TEST(TamencSources, RawDvStreamsEncodeAsTheSameDvInAnAvi)
{
    workspace w("tamenc_raw_dv");
    const struct {
        const char* name;
        const char* target;
        const char* size;
        const char* rate;
        size_t frame_bytes;
    } streams[] = {{"ntsc", "ntsc-dv", "720x480", "30000/1001", 120000}, {"pal", "pal-dv", "720x576", "25", 144000}};
    // Both streams from one ffmpeg run, their copies into AVI files from another.
    std::vector<workspace::item> items;
    std::string inputs, outputs, copies_in, copies_out;
    for (size_t k = 0; k < std::size(streams); ++k) {
        const auto& d = streams[k];
        const std::string period = std::string("(20/(") + d.rate + "))";
        inputs += std::string("-t 2 -f lavfi -i color=c=black:size=") + d.size + ":rate=" + d.rate +
                  ",drawbox=c=white:t=fill:enable='eq(mod(n\\,20)\\,0)' -t 2 -f lavfi -i aevalsrc='if(lt(mod(t\\," +
                  period + ")\\,0.05)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000:c=stereo ";
        outputs += "-map " + std::to_string(2 * k) + ":v -map " + std::to_string(2 * k + 1) + ":a -target " + d.target +
                   " " + d.name + ".dv ";
        copies_in += std::string("-i ") + d.name + ".dv ";
        copies_out += "-map " + std::to_string(k) + ":v -map " + std::to_string(k) + ":a -c copy " + d.name + ".avi ";
        for (const char* kind : {".dv", ".avi"})
            items.push_back({std::string(d.name) + kind, std::string(d.name) + kind + ".mpg", 16, 1, ""});
    }
    ASSERT_TRUE(w.make_all(inputs + outputs));
    ASSERT_TRUE(w.make_all(copies_in + copies_out));
    const auto r = w.run(items, "raw_dv");
    ASSERT_EQ(r.status, 0) << r.log << r.progress;
    for (size_t i = 0; i < items.size(); i += 2) {
        const auto& d = streams[i / 2];
        SCOPED_TRACE(d.name);
        const std::string& out = items[i].out;
        std::string said;
        EXPECT_EQ(w.play(out, &said).size(), fs::file_size(w.path(items[i].source)) / d.frame_bytes);
        EXPECT_EQ(said, "");
        const std::string report = w.output("'" + packcheck + "' '" + w.path(out) + "'", &said);
        EXPECT_NE(report.find("\npassed"), std::string::npos) << report << said;
        EXPECT_EQ(w.output("cmp '" + w.path(out) + "' '" + w.path(items[i + 1].out) + "' && echo same"), "same\n");
        // Every beep after the first (at the start, with no silence before it) at one lag,
        // less than a picture.
        const std::vector<double> offsets = sync_offsets(w, out);
        ASSERT_GE(offsets.size(), 2u);
        for (const double o : offsets) {
            EXPECT_NEAR(o, offsets.front(), 2.0);
            EXPECT_LT(std::abs(o), 33.0);
        }
    }
}

// The lag of a stream's sound to its pictures: the start of its first beep less the time of its
// first white picture, in milliseconds; NaN without either.
double click_lag(const workspace& w, const std::string& file)
{
    std::string said;
    const std::string pictures = w.output("ffmpeg -nostdin -v info -i '" + w.path(file) +
                                              "' -map 0:v -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- "
                                              "-f null - -map 0:a -af silencedetect=n=-40dB:d=0.3 -f null -",
                                          &said);
    for (size_t at = 0; (at = pictures.find("pts_time:", at)) != std::string::npos; at += 9) {
        const size_t y = pictures.find("YAVG=", at);
        if (y != std::string::npos && std::atof(pictures.c_str() + y + 5) > 100)
            return (number_after(said, "silence_end: ") - std::atof(pictures.c_str() + at + 9)) * 1000;
    }
    return std::nan("");
}

// Movies whose sound starts half a second after the first picture, or before it (its first
// half second dropped), as ffmpeg's -itsoffset writes them with edit lists: the sound keeps its
// place against the pictures, within a picture, as in the movie without an offset.
TEST(TamencSources, MovieSoundKeepsItsPlaceInTheMoviesTime)
{
    workspace w("tamenc_movie_time");
    // Three seconds of black with one white picture at 1.5 s (frame 45), and a beep then.
    ASSERT_TRUE(w.make_all("-t 3 -f lavfi -i color=c=black:size=64x48:rate=30000/1001,drawbox=c=white:t=fill:"
                           "enable='eq(n\\,45)' -t 3 -f lavfi -i aevalsrc='if(between(t\\,1.5015\\,1.5515)\\,"
                           "0.5*sin(2*PI*1000*t)\\,0)':s=48000:c=stereo -map 0:v -c:v mjpeg pictures.avi "
                           "-map 1:a -c:a pcm_s16le sound.wav"));
    // The movies from them in one run: inputs 0 and 2 as they are, 1 and 3 half a second late.
    const struct {
        const char* name;
        const char* maps;
        double lag;  // against the movie without an offset
    } movies[] = {
        {"together.mov", "-map 0:v -map 2:a", 0},
        {"sound_late.mov", "-map 0:v -map 3:a", 500},
        {"sound_early.mov", "-map 1:v -map 2:a", -500},
    };
    std::string made = "-i pictures.avi -itsoffset 0.5 -i pictures.avi -i sound.wav -itsoffset 0.5 -i sound.wav ";
    std::vector<workspace::item> items;
    for (const auto& m : movies) {
        made += std::string(m.maps) + " -c:v copy -c:a pcm_s16le " + m.name + " ";
        items.push_back({m.name, std::string(m.name) + ".mpg", 16, 0, "cbr_brate=1000\n"});
    }
    ASSERT_TRUE(w.make_all(made));
    const auto r = w.run(items, "movie_time");
    ASSERT_EQ(r.status, 0) << r.log << r.progress;
    // Movies that outlast their pictures are no damaged ones.
    EXPECT_EQ(r.log.find("does not fit"), std::string::npos) << r.log;
    const double together = click_lag(w, items[0].out);
    ASSERT_LT(std::abs(together), 33.0);
    for (size_t i = 1; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].source);
        EXPECT_NEAR(click_lag(w, items[i].out) - together, movies[i].lag, 1001.0 / 30);
    }
}

TEST(TamencSources, SoundStaysInStepWithThePicturesThroughAMinute)
{
    workspace w("tamenc_sync");
    // A minute of small black pictures at 23.976 with a white one every 24 frames (1.001 s),
    // and a 50 ms beep at each of those times, with the sound stored as PCM, AC-3, MP2 and MP3.
    const std::string period = "(24*1001/24000)";
    std::string arguments = "-f lavfi -i color=c=black:size=64x48:rate=24000/1001,drawbox=c=white:t=fill:enable='eq(mod(n\\,24)\\,0)' "
                            "-f lavfi -i aevalsrc='if(lt(mod(t\\," + period + ")\\,0.05)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000:c=stereo "
                            "-filter_complex '[1:a]asplit=4[s0][s1][s2][s3]' ";
    const struct {
        const char* name;
        const char* codec;
    } sounds[] = {{"pcm.avi", "-c:a pcm_s16le"}, {"ac3.avi", "-c:a ac3 -b:a 192k"}, {"mp2.avi", "-c:a mp2"},
                  {"mp3.avi", "-c:a libmp3lame"}};
    std::vector<workspace::item> items;
    int k = 0;
    for (const auto& sound : sounds) {
        arguments += "-map 0:v -map '[s" + std::to_string(k++) + "]' -t 61 -c:v mjpeg -pix_fmt yuvj422p -ac 2 " +
                     sound.codec + " " + sound.name + " ";
        for (const char* rate : {"48000", "44100"})
            items.push_back({sound.name, std::string(sound.name) + "." + rate + ".mpg", 16, 0,
                             std::string("cbr_brate=500\nsamples_per_sec=") + rate + "\n"});
    }
    ASSERT_TRUE(w.make_all(arguments));
    // The AC-3 sound with a byte-based header: its samples were counted from it and drifted
    // 230 parts per million at 44.1 kHz.
    {
        std::string bytes = read_text(w.path("ac3.avi"));
        ASSERT_TRUE(byte_based_ac3_header(bytes));
        std::ofstream(w.path("ac3.avi"), std::ios::binary | std::ios::trunc) << bytes;
    }
    const auto r = w.run(items, "sync");
    ASSERT_EQ(r.status, 0) << r.log << r.progress;
    for (const auto& i : items) {
        SCOPED_TRACE(i.out);
        const std::vector<double> offsets = sync_offsets(w, i.out);
        ASSERT_GE(offsets.size(), 58u);
        EXPECT_NEAR(offsets.back(), offsets.front(), 1.0);
        fs::remove(w.path(i.out));
    }
}

// The level of each of two channels of 16-bit samples, in dB below full scale, leaving out the
// first and last fifth of a second (the coders' delays and the fades at the ends).
std::vector<double> channel_levels(const std::string& samples)
{
    const size_t frames = samples.size() / 4, margin = 48000 / 5;
    std::vector<double> levels;
    for (int channel = 0; channel < 2; ++channel) {
        double sum = 0;
        size_t n = 0;
        for (size_t i = margin; i + margin < frames; ++i, ++n) {
            int16_t v = 0;
            std::memcpy(&v, samples.data() + 4 * i + 2 * channel, 2);
            sum += double(v) * v;
        }
        levels.push_back(n && sum > 0 ? 10 * std::log10(sum / n / (32768.0 * 32768.0)) : -999);
    }
    return levels;
}

TEST(TamencSources, FiveOneAc3SoundIsMixedIntoTheStream)
{
    workspace w("tamenc_ac3_51");
    // 5.1 AC-3 as ffmpeg stores it in an AVI file (the extensible wave format), a tone of its own
    // in every channel.
    ASSERT_TRUE(w.make("surround.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
                                       "aevalsrc='0.3*sin(2*PI*440*t)|0.2*sin(2*PI*550*t)|0.25*sin(2*PI*660*t)|"
                                       "0.3*sin(2*PI*60*t)|0.2*sin(2*PI*770*t)|0.1*sin(2*PI*880*t)':c=5.1:s=48000 "
                                       "-frames:v 40 -t 1.6 -c:v mjpeg -c:a ac3 -b:a 384k -f avi"));
    const auto r = w.run({{"surround.avi", "surround.mpg", 16, 0, "cbr_brate=500\n"}}, "surround");
    ASSERT_EQ(r.status, 0) << r.log << r.progress;
    std::string said;
    EXPECT_EQ(w.play("surround.mpg", &said).size(), 40u);
    EXPECT_EQ(said, "");
    const std::string report = w.output("'" + packcheck + "' '" + w.path("surround.mpg") + "'", &said);
    EXPECT_NE(report.find("\npassed"), std::string::npos) << report << said;
    // The stream's two channels at the levels of ffmpeg's own mix of the six.
    const std::string ours = w.output("ffmpeg -nostdin -v error -i surround.mpg -map 0:a -ac 2 -f s16le -", &said);
    EXPECT_EQ(said, "");
    const std::string theirs = w.output("ffmpeg -nostdin -v error -i surround.avi -map 0:a -ac 2 -f s16le -", &said);
    EXPECT_EQ(said, "");
    ASSERT_GT(ours.size(), size_t{4 * 48000});
    const std::vector<double> level = channel_levels(ours), expected = channel_levels(theirs);
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        EXPECT_GT(expected[channel], -30);
        EXPECT_NEAR(level[channel], expected[channel], 0.5);
    }
}

TEST(TamencSources, FullRangeMjpegComesAtVideoLevels)
{
    workspace w("tamenc_full_range");
    // A grey ramp from 16 to 235 with flat ends, stored by ffmpeg's MJPEG in full-range 4:2:2
    // (0 to 255), as many cameras write it; the stream must give back 16 and 235.
    constexpr int width = 352, height = 240;
    ASSERT_TRUE(w.make("ramp.avi", "-f lavfi -i nullsrc=s=352x240:r=30000/1001,format=yuv422p,"
                                   "geq=lum='clip(16+219*(X-64)/(W-128)\\,16\\,235)':cb=128:cr=128 "
                                   "-frames:v 10 -c:v mjpeg -q:v 2 -pix_fmt yuvj422p -f avi"));
    const auto r = w.run({{"ramp.avi", "ramp.m2v", 4, 0, "offset_line=0\n"}}, "ramp");
    ASSERT_EQ(r.status, 0) << r.log << r.progress;
    std::string said;
    const std::string luma =
        w.output("ffmpeg -nostdin -v error -xerror -i ramp.m2v -f rawvideo -pix_fmt yuv420p -", &said);
    EXPECT_EQ(said, "");
    const size_t picture = size_t{width} * height * 3 / 2;
    ASSERT_EQ(luma.size(), 10 * picture);
    for (size_t k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        // The mean of the flat ends, away from the picture's edges and from the ramp.
        double ends[2] = {};
        int n = 0;
        for (int y = 8; y < height - 8; ++y, ++n)
            for (int x = 8; x < 48; ++x) {
                ends[0] += static_cast<uint8_t>(luma[k * picture + size_t(y) * width + x]);
                ends[1] += static_cast<uint8_t>(luma[k * picture + size_t(y) * width + width - 1 - x]);
            }
        EXPECT_NEAR(ends[0] / (n * 40), 16, 3);
        EXPECT_NEAR(ends[1] / (n * 40), 235, 3);
    }
}

}  // namespace
