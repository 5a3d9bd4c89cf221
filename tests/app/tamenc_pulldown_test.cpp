// The tamenc program with pulldown detection over 29.97 sources, as a user meets it: a film
// telecined 2:3, the same film starting on the second field of a film frame, and interlaced
// video. ffmpeg plays each stream without a word; its pictures, with their top_field_first and
// repeat_first_field flags, show every field of the source once, in the source's order and on
// its own lines, and nothing from past its end; the film's repeats are all taken from its
// first cycle on to its end, the video has none; one and two workers write the same streams.
// And the film in each phase of its cadence, its decoded pictures against its own frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/mux/consumers.h"
#include "tests/support/file_bytes.h"
#include "tests/support/tamenc_workspace.h"

namespace {

const std::string tamenc = TAM_BINARY_DIR "/app/tamenc/tamenc";

constexpr int width = 352, height = 240, frames = 30;
constexpr size_t plane = size_t(width) * height;

// The peak signal-to-noise ratio in dB of the lines of one parity of two planes (of 352 x 240
// unless said).
double field_psnr(const uint8_t* a, const uint8_t* b, int parity, int w = width, int h = height)
{
    double squares = 0;
    for (int y = parity; y < h; y += 2)
        for (int x = 0; x < w; ++x) {
            const double d = double(a[size_t(y) * w + x]) - double(b[size_t(y) * w + x]);
            squares += d * d;
        }
    const double mean = squares / (double(w) * h / 2);
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

struct picture_flags {
    int top_first, repeat_first;
};

// ffprobe's top_field_first and repeat_pict of each picture in display order.
std::vector<picture_flags> flags(const tamenc_workspace& w, const std::string& file, std::string& errors)
{
    const std::string out = file + ".flags";
    if (consumers::run_in(w.dir, "ffprobe -v error -show_entries frame=top_field_first,repeat_pict -of csv=p=0 '" +
                                     file + "' >'" + out + "'",
                          errors) != 0)
        return {};
    std::vector<picture_flags> all;
    const std::string text = test_files::read_text(w.path(out));
    for (size_t at = 0; at < text.size();) {
        // Lines of a frame's side data come between the frames' lines.
        int tff = -1, rff = -1;
        if (text[at] >= '0' && text[at] <= '9' && std::sscanf(text.c_str() + at, "%d,%d", &tff, &rff) == 2)
            all.push_back({tff, rff});
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return all;
}

TEST(TamencPulldown, FieldsComeBackInTheSourcesOrderWithTheFilmsRepeats)
{
    tamenc_workspace w("tamenc_pulldown");
    // One ffmpeg run: the telecined film (4:2:2 before its fields are put together, so that a
    // repeated field is the same as the one it repeats), the same from its fourth frame on,
    // and 59.94 pictures interlaced into fields; rawvideo AVI files of 30 frames.
    const struct {
        const char* name;
        bool film;
    } sources[] = {{"film", true}, {"second_field", true}, {"video", false}};
    std::string command =
        "cd '" + w.dir.string() +
        "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x240:rate=24000/1001 "
        "-f lavfi -i testsrc2=size=352x240:rate=60000/1001 -filter_complex '[0]format=yuv422p,"
        "telecine=pattern=23,split=3[film][film_luma][t];[t]trim=start_frame=3,setpts=PTS-STARTPTS,split"
        "[second_field][second_field_luma];[1]format=yuv422p,interlace,split[video][video_luma]'";
    // Each source as a rawvideo AVI file for tamenc and as the luma of its frames.
    for (const auto& s : sources)
        command += std::string(" -map '[") + s.name + "]' -frames:v " + std::to_string(frames) +
                   " -c:v rawvideo -pix_fmt yuyv422 " + s.name + ".avi -map '[" + s.name + "_luma]' -frames:v " +
                   std::to_string(frames) + " -pix_fmt gray -f rawvideo " + s.name + ".gray";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::string list = "; Tamvista -- Encoder Control List\n\n";
    for (const auto& s : sources)
        list += std::string("[item]\ntitle=") + s.name + "\naud_out=0\nvid_file=" + w.path(std::string(s.name) + ".m2v") +
                "\nvideo_type=1\npulldown_detect=1\noffset_line=0\ntop_first=1\nname=" +
                w.path(std::string(s.name) + ".avi") + "\n\n";
    std::ofstream(w.path("pulldown.ecl")) << list;
    // Two workers, then one (the same streams under another name).
    for (const char* prefix : {"", "taskset -c 0 "}) {
        const std::string run = w.env() + prefix + w.time_limit(300) + "'" + tamenc + "' -batch -ecl '" +
                                w.path("pulldown.ecl") + "' >'" + w.path("run.log") + "' 2>&1";
        ASSERT_EQ(std::system(run.c_str()), 0) << test_files::read_text(w.path("run.log"));
        if (*prefix == '\0')
            for (const auto& s : sources)
                std::rename(w.path(std::string(s.name) + ".m2v").c_str(),
                            w.path(std::string(s.name) + ".two.m2v").c_str());
    }

    // The luma of every picture the streams code (none repeated for its flag), from one run of
    // ffmpeg, which must say nothing.
    std::string decode = "ffmpeg -nostdin -v error -xerror -y";
    for (const auto& s : sources)
        decode += std::string(" -i ") + s.name + ".m2v";
    for (size_t k = 0; k < std::size(sources); ++k)
        decode += " -map " + std::to_string(k) + " -fps_mode passthrough -pix_fmt gray -f rawvideo " + sources[k].name +
                  ".m2v.gray";
    std::string said;
    consumers::run_in(w.dir, decode, said);
    EXPECT_EQ(said, "");

    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        const std::string stream = std::string(s.name) + ".m2v";
        EXPECT_TRUE(test_files::read_file(w.path(stream)) == test_files::read_file(w.path(std::string(s.name) + ".two.m2v")))
            << "one and two workers wrote different streams";
        const std::vector<picture_flags> pictures = flags(w, stream, said);
        EXPECT_EQ(said, "");
        const std::vector<uint8_t> coded = test_files::read_file(w.path(stream + ".gray"));
        const std::vector<uint8_t> source = test_files::read_file(w.path(std::string(s.name) + ".gray"));
        ASSERT_EQ(source.size(), frames * plane);
        ASSERT_EQ(coded.size(), pictures.size() * plane);

        // Source fields that repeat the field two before them.
        std::vector<bool> repeated(2 * frames, false);
        for (int g = 2; g < 2 * frames; ++g) {
            bool same = true;
            for (int y = g % 2; y < height && same; y += 2) {
                const uint8_t* line = source.data() + size_t(g / 2) * plane + size_t(y) * width;
                same = std::equal(line, line + width, line - plane);
            }
            repeated[size_t(g)] = same;
        }

        // Picture by picture: the picture starting at field f shows f first (its top lines
        // when f is a first field), then f + 1, then f again when it repeats; its top lines
        // are the first field of frame (f + 1) / 2, its bottom lines the second field of f / 2.
        // A film's repeat is taken wherever the next picture would start on it, up to the end.
        int field = 0;
        for (size_t i = 0; i < pictures.size(); ++i) {
            const picture_flags& p = pictures[i];
            ASSERT_LT(field + 1, 2 * frames) << "picture " << i << " shows fields past the source";
            const std::string where = "picture " + std::to_string(i) + " at field " + std::to_string(field);
            EXPECT_EQ(p.top_first, field % 2 == 0 ? 1 : 0) << where;
            const uint8_t* picture = coded.data() + i * plane;
            EXPECT_GT(field_psnr(picture, source.data() + size_t((field + 1) / 2) * plane, 0), 40.0) << where;
            EXPECT_GT(field_psnr(picture, source.data() + size_t(field / 2) * plane, 1), 40.0) << where;
            const bool repeat = field + 2 < 2 * frames && repeated[size_t(field + 2)];
            if (p.repeat_first) {
                EXPECT_TRUE(repeat) << where << " repeats its first field, the source does not";
            } else {
                EXPECT_FALSE(repeat) << where << " leaves the source's repeat of its first field";
            }
            field += 2 + (p.repeat_first ? 1 : 0);
        }
        // Every field is shown, but for a lone last one that no picture can start.
        EXPECT_TRUE(field == 2 * frames || field == 2 * frames - 1) << "the pictures end at field " << field;
        EXPECT_EQ(std::count(repeated.begin(), repeated.end(), true) > 0, s.film);
    }
}

// The film in each of the five places its 3:2 cadence can start: telecined 2:3 (its repeated
// fields 4, 9, 14, ...) and 3:2 (2, 7, 12, ...), and 2:3 from its third, fourth and fifth frame
// on (repeats 5, 3 and 6 and every five fields after). 21 frames of 176 x 112, so that in every
// phase the last repeat, or the first, lies where the detector's look-ahead meets an end of the
// source. Each picture ffmpeg decodes is compared with the film's own frames, one line parity at
// a time: past the pictures that must mix two film frames (the cut sources start with a lone
// field of a film frame, whose others were cut away), every picture shows one film frame whole,
// each of the film's frames from the first that a picture can hold whole to the last, once and
// in order; and the pictures show every field of the source but a lone last one.
TEST(TamencPulldown, EveryPhaseOfTheCadenceShowsEachFilmFrameOnce)
{
    constexpr int w = 176, h = 112, telecined = 21, film_frames = 24;
    constexpr size_t luma = size_t(w) * h;
    const struct phase {
        const char* name;
        const char* filter;
        int mixed;        // leading pictures whose two fields belong to two film frames
        int first, last;  // the film frames shown whole
        int fields;       // fields shown, of the source's 42
    } phases[] = {
        {"pattern_23", "telecine=pattern=23", 0, 0, 16, 42},
        {"pattern_32", "telecine=pattern=32", 0, 0, 16, 42},
        // Field 0 is film frame 1's last; fields 1 and 2, frame 2, lie across two pictures.
        {"from_2", "telecine=pattern=23,trim=start_frame=2,setpts=PTS-STARTPTS", 2, 3, 17, 41},
        // Field 0 is film frame 2's last.
        {"from_3", "telecine=pattern=23,trim=start_frame=3,setpts=PTS-STARTPTS", 1, 3, 18, 41},
        {"from_4", "telecine=pattern=23,trim=start_frame=4,setpts=PTS-STARTPTS", 0, 3, 19, 42},
    };
    tamenc_workspace work("tamenc_pulldown_phases");
    // One ffmpeg run: each telecined source as a rawvideo AVI file (4:2:2 before the fields
    // are put together, so that a repeated field is the one it repeats), and the film's luma.
    std::string command = "cd '" + work.dir.string() +
                          "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x112:rate=24000/1001 "
                          "-filter_complex '[0]format=yuv422p,split=6";
    for (const phase& p : phases)
        command += std::string("[") + p.name + "_film]";
    command += "[film]";
    for (const phase& p : phases)
        command += std::string(";[") + p.name + "_film]" + p.filter + "[" + p.name + "]";
    command += "'";
    for (const phase& p : phases)
        command += std::string(" -map '[") + p.name + "]' -frames:v " + std::to_string(telecined) +
                   " -c:v rawvideo -pix_fmt yuyv422 " + p.name + ".avi";
    command += " -map '[film]' -frames:v " + std::to_string(film_frames) + " -pix_fmt gray -f rawvideo film.gray";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<uint8_t> film = test_files::read_file(work.path("film.gray"));
    ASSERT_EQ(film.size(), film_frames * luma);

    std::string list = "; Tamvista -- Encoder Control List\n\n";
    for (const phase& p : phases)
        list += std::string("[item]\ntitle=") + p.name + "\naud_out=0\nvid_file=" +
                work.path(std::string(p.name) + ".m2v") +
                "\nvideo_type=1\ncbr_brate=8000\npulldown_detect=1\noffset_line=0\ntop_first=1\nname=" +
                work.path(std::string(p.name) + ".avi") + "\n\n";
    std::ofstream(work.path("phases.ecl")) << list;
    const std::string run = work.env() + work.time_limit(300) + "'" + tamenc + "' -batch -ecl '" +
                            work.path("phases.ecl") + "' >'" + work.path("run.log") + "' 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << test_files::read_text(work.path("run.log"));

    // The luma of every picture the streams code, from one run of ffmpeg, which must say nothing.
    std::string decode = "ffmpeg -nostdin -v error -xerror -y";
    for (const phase& p : phases)
        decode += std::string(" -i ") + p.name + ".m2v";
    for (size_t k = 0; k < std::size(phases); ++k)
        decode += " -map " + std::to_string(k) + " -fps_mode passthrough -pix_fmt gray -f rawvideo " +
                  phases[k].name + ".m2v.gray";
    std::string said;
    consumers::run_in(work.dir, decode, said);
    EXPECT_EQ(said, "");

    for (const phase& p : phases) {
        SCOPED_TRACE(p.name);
        const std::string stream = std::string(p.name) + ".m2v";
        const std::vector<picture_flags> shown = flags(work, stream, said);
        EXPECT_EQ(said, "");
        const std::vector<uint8_t> decoded = test_files::read_file(work.path(stream + ".gray"));
        ASSERT_EQ(decoded.size(), shown.size() * luma);

        // Each picture's film frame by line parity: the one its lines match best.
        std::string seen;  // "k" for a picture of film frame k, "k/j" for one that mixes two
        int fields = 0, next = p.first;
        for (size_t i = 0; i < shown.size(); ++i) {
            int frame[2] = {-1, -1};
            double best[2] = {0, 0};
            for (int parity = 0; parity < 2; ++parity)
                for (int k = 0; k < film_frames; ++k) {
                    const double psnr = field_psnr(decoded.data() + i * luma, film.data() + k * luma, parity, w, h);
                    if (psnr > best[parity])
                        best[parity] = psnr, frame[parity] = k;
                }
            const std::string where = "picture " + std::to_string(i);
            EXPECT_GT(std::min(best[0], best[1]), 40.0) << where << " is none of the film's frames";
            seen += std::to_string(frame[0]) + (frame[0] == frame[1] ? "" : "/" + std::to_string(frame[1])) + " ";
            if (int(i) < p.mixed) {
                EXPECT_NE(frame[0], frame[1]) << where;
            } else {
                EXPECT_EQ(frame[0], frame[1]) << where << " mixes two film frames";
                EXPECT_EQ(frame[0], next) << where;
                ++next;
            }
            fields += 2 + shown[i].repeat_first;
        }
        EXPECT_EQ(next, p.last + 1) << seen;
        EXPECT_EQ(int(shown.size()), p.mixed + p.last - p.first + 1) << seen;
        EXPECT_EQ(fields, p.fields) << seen;
    }
}

}  // namespace
