// The tamenc program with pulldown detection over 29.97 sources, as a user meets it: a film
// telecined 2:3, the same film starting on the second field of a film frame, and interlaced
// video. ffmpeg plays each stream without a word; its pictures, with their top_field_first and
// repeat_first_field flags, show every field of the source once, in the source's order and on
// its own lines, and nothing from past its end; the film's repeats are all taken from its
// first cycle on to its end, the video has none; one and two workers write the same streams.
// And the film in each phase of its cadence, its decoded pictures against its own frames; and
// the time stamps of the film's program streams against their pictures' display.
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

#include "pack_checker.h"
#include "tests/coder/decoders.h"
#include "tests/mux/consumers.h"
#include "tests/support/file_bytes.h"
#include "tests/support/tamenc_workspace.h"
#include "vbv_checker.h"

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
// in order; and the pictures show every field of the source but a lone last one. Each phase is
// also coded in two passes, at the same rate with a fixed vbv_delay (the buffer runs full) and
// at 400 kbit/s (it runs low), and every stream keeps its buffer model: its vbv_delay values
// and its buffer's fullness follow the pictures' display (from a three-field picture's removal
// on, or from that of the I or P picture after it, the decoder shows it for a field more), and
// mpeg2dec and ffmpeg decode it without a word.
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

    // Each phase in one pass (the film's frames compared below), then in two passes.
    const struct coding {
        const char* suffix;
        const char* keys;
    } codings[] = {{"", "video_type=1\ncbr_brate=8000"},
                   {"_two", "video_type=2\ncbr_brate=8000\nfix_vbv_delay=1"},
                   {"_low", "video_type=2\ncbr_brate=400"}};
    std::string list = "; Tamvista -- Encoder Control List\n\n";
    for (const phase& p : phases)
        for (const coding& c : codings)
            list += std::string("[item]\ntitle=") + p.name + c.suffix + "\naud_out=0\nvid_file=" +
                    work.path(std::string(p.name) + c.suffix + ".m2v") + "\n" + c.keys +
                    "\npulldown_detect=1\noffset_line=0\ntop_first=1\nname=" + work.path(std::string(p.name) + ".avi") +
                    "\n\n";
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

    for (const phase& p : phases)
        for (const coding& c : codings) {
            const std::string stream = std::string(p.name) + c.suffix + ".m2v";
            SCOPED_TRACE(stream);
            vbv::result buffer;
            vbv::stream parsed;
            std::string error;
            ASSERT_TRUE(vbv::check_file(work.path(stream), &buffer, &parsed, &error)) << error;
            EXPECT_TRUE(buffer.constant_rate);
            EXPECT_TRUE(buffer.ok()) << buffer.underflows << " underflows, " << buffer.overflows << " overflows, "
                                     << buffer.delay_mismatches << " vbv_delay mismatches; " << buffer.first_problem;
            EXPECT_GT(std::count_if(parsed.pictures.begin(), parsed.pictures.end(),
                                    [](const vbv::picture& q) { return q.fields == 3; }),
                      0);
            std::string errors;
            EXPECT_EQ(consumers::run_in(work.dir, "mpeg2dec -o null " + stream, errors), 0);
            EXPECT_EQ(ct::mpeg2dec_messages(errors), "");
            if (*c.suffix != '\0') {
                EXPECT_EQ(consumers::run_in(work.dir, "ffmpeg -nostdin -v error -xerror -i " + stream + " -f null -", errors), 0);
                EXPECT_EQ(errors, "");
            }
        }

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

// The time stamps of a program stream's pictures against its video's buffer model and display,
// a line for each of the first pictures that differ, empty when all agree; `stamped` counts the
// pictures that carry stamps. Field periods count from the first picture's removal: a picture
// is removed after the periods vbv::removal_fields gives the ones before it, and the display
// starts at the second removal with the first picture and goes on in display order, each
// picture for its own fields (two, three with a repeated first field). A picture's DTS (a B
// picture's PTS, which it carries alone) is its removal and its PTS the start of its display,
// counted from the first picture's DTS at 3,003 / 2 ticks a field period, rounded down.
std::string stamps_against_display(const std::vector<uint8_t>& stream, const pack::report& rep, int* stamped)
{
    *stamped = 0;
    const std::vector<uint8_t> video = pack::demux(stream.data(), stream.size(), 0xE0);
    vbv::stream s;
    std::string error;
    if (!vbv::parse(video.data(), video.size(), &s, &error))
        return "video: " + error + "\n";
    if (s.pictures.empty() || std::abs(s.frame_rate - 30000.0 / 1001) > 1e-3)
        return "video: no pictures at 29.97 frames a second\n";
    const size_t n = s.pictures.size();
    const std::vector<int> step = vbv::removal_fields(s);
    std::vector<int64_t> removal(n), shown(n);
    for (size_t k = 1; k < n; ++k)
        removal[k] = removal[k - 1] + step[k - 1];
    // B pictures are shown as they come, an I or P picture once the B pictures after it are.
    int64_t at = step[0];
    size_t held = n;
    for (size_t k = 0; k <= n; ++k) {
        if (k < n && s.pictures[k].type == 3) {
            shown[k] = at;
            at += s.pictures[k].fields;
            continue;
        }
        if (held < n) {
            shown[held] = at;
            at += s.pictures[held].fields;
        }
        held = k;
    }

    // Each stamped packet's stamps belong to the first picture whose start code begins in it.
    std::string said;
    int wrong = 0;
    bool first = true;
    int64_t origin = 0, es = 0;
    size_t k = 0;
    for (const pack::packet_entry& p : rep.packets) {
        if (p.id != 0xE0)
            continue;
        const int64_t begin = es;
        es += p.payload_bytes;
        if (!p.has_pts)
            continue;
        while (k < n && s.pictures[k].start_code_end - 4 < begin)
            ++k;
        if (k == n || s.pictures[k].start_code_end - 4 >= es)
            continue;
        const vbv::picture& q = s.pictures[k];
        const int64_t dts = p.has_dts ? p.dts : p.pts;
        if (first)
            origin = dts, first = false;
        ++*stamped;
        const int64_t want_dts = origin + removal[k] * 3003 / 2, want_pts = origin + shown[k] * 3003 / 2;
        if (dts != want_dts || p.pts != want_pts || (q.type == 3 && p.has_dts && p.dts != p.pts))
            if (++wrong <= 4)
                said += "picture " + std::to_string(k) + " (type " + std::to_string(q.type) + ", " +
                        std::to_string(q.fields) + " fields): PTS " + std::to_string(p.pts - origin) + " DTS " +
                        std::to_string(dts - origin) + ", shown from " + std::to_string(want_pts - origin) +
                        " removed at " + std::to_string(want_dts - origin) + "\n";
        ++k;
    }
    if (wrong > 4)
        said += std::to_string(wrong - 4) + " more\n";
    return said;
}

// A telecined film with sound into program streams: the DVD's (one pass), a two-pass program
// stream and a Super Video CD stream, from the film telecined 3:2 (its first picture repeats a
// field, so the display starts a field later than with two) and 2:3 (its first does not, and
// many I and P pictures are removed while a three-field picture is shown). Every picture's time
// stamps follow its video's buffer model and display (stamps_against_display); the pack
// checker, ffmpeg and mpeg2dec pass each stream without a word and dvdauthor takes the DVD's.
TEST(TamencPulldown, ProgramStreamStampsFollowTheDisplay)
{
    tamenc_workspace work("tamenc_pulldown_stamps");
    const char* const films[] = {"film_32", "film_23"};
    ASSERT_TRUE(work.make("film_32.avi",
                          "-f lavfi -i testsrc2=size=720x480:rate=24000/1001 -f lavfi -i "
                          "sine=frequency=440:sample_rate=48000:duration=2 -filter_complex "
                          "'[0]format=yuv422p,split[a][b];[a]telecine=pattern=32[film_32];[b]telecine=pattern=23"
                          "[film_23]' -map '[film_23]' -map 1:a -frames:v 60 -c:v rawvideo -pix_fmt yuyv422 "
                          "-c:a pcm_s16le -ac 2 '" +
                              work.path("film_23.avi") +
                              "' -map '[film_32]' -map 1:a -frames:v 60 -c:v rawvideo -pix_fmt yuyv422 -c:a "
                              "pcm_s16le -ac 2"));
    const struct job {
        const char* out;
        int film;  // in films
        const char* keys;
        pack::layout layout;
    } jobs[] = {
        {"dvd_32.mpg", 0, "video_type=16\ndvd=1\ncbr_brate=4000", pack::layout::program},
        {"dvd_23.mpg", 1, "video_type=16\ndvd=1\ncbr_brate=4000", pack::layout::program},
        {"two_pass_23.mpg", 1, "video_type=32\ncbr_brate=6000", pack::layout::program},
        {"svcd_32.mpg", 0, "video_type=256\ncbr_brate=2000", pack::layout::svcd},
    };
    std::string list = "; Tamvista -- Encoder Control List\n\n";
    for (const job& j : jobs)
        list += std::string("[item]\ntitle=") + j.out + "\naud_out=1\nvid_file=" + work.path(j.out) + "\n" + j.keys +
                "\npulldown_detect=1\noffset_line=0\ntop_first=1\nname=" + work.path(std::string(films[j.film]) + ".avi") +
                "\n\n";
    std::ofstream(work.path("stamps.ecl")) << list;
    const std::string run = work.env() + work.time_limit(300) + "'" + tamenc + "' -batch -ecl '" +
                            work.path("stamps.ecl") + "' >'" + work.path("run.log") + "' 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << test_files::read_text(work.path("run.log"));

    for (const job& j : jobs) {
        SCOPED_TRACE(j.out);
        const std::vector<uint8_t> stream = test_files::read_file(work.path(j.out));
        pack::options opt;
        opt.kind = j.layout;
        const pack::report rep = pack::check(stream.data(), stream.size(), opt);
        EXPECT_TRUE(rep.ok()) << rep.summary();
        vbv::stream video;
        const std::vector<uint8_t> es = pack::demux(stream.data(), stream.size(), 0xE0);
        std::string error;
        ASSERT_TRUE(vbv::parse(es.data(), es.size(), &video, &error)) << error;
        EXPECT_GT(std::count_if(video.pictures.begin(), video.pictures.end(),
                                [](const vbv::picture& q) { return q.fields == 3; }),
                  15);
        int stamped = 0;
        EXPECT_EQ(stamps_against_display(stream, rep, &stamped), "");
        // Nearly every picture begins a packet of its own at these rates.
        EXPECT_GE(stamped, int(video.pictures.size()) * 3 / 4);
        std::string errors;
        EXPECT_EQ(consumers::run_in(work.dir, std::string("ffmpeg -nostdin -v error -xerror -i ") + j.out + " -f null -",
                                    errors),
                  0);
        EXPECT_EQ(errors, "");
        EXPECT_EQ(consumers::run_in(work.dir, std::string("mpeg2dec -s -o null ") + j.out, errors), 0);
        EXPECT_EQ(ct::mpeg2dec_messages(errors), "");
        if (std::string(j.out).rfind("dvd", 0) == 0) {
            EXPECT_EQ(consumers::dvdauthor_after_remux(work.dir, j.out, false), "");
        }
    }
}

}  // namespace
