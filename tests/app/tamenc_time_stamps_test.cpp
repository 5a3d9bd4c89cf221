// tamenc's program streams at the NTSC rates, from a control list: every picture's time stamps
// at the exact picture times (3,003 ticks a picture at 30,000 / 1,001 frames a second; 3,753.75
// at 24,000 / 1,001, rounded down to a tick), the sound on its own grid, and DVD titles that
// dvdauthor builds without a word once ffmpeg has put the navigation packs in. Twelve seconds
// are enough: a rate rounded to 29.97 puts the stamps a tick off after 11 seconds, one rounded
// to 23.976 after 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pack_checker.h"
#include "tests/coder/decoders.h"
#include "tests/mux/consumers.h"

namespace fs = std::filesystem;

namespace {

const std::string tamenc = TAM_BINARY_DIR "/app/tamenc/tamenc";

struct stamps {
    std::vector<int64_t> video;  // every PTS and DTS of the video packets
    std::vector<int64_t> audio;  // every PTS of the audio packets
    int64_t first_dts = INT64_MAX;
};

stamps stamps_of(const std::vector<uint8_t>& stream)
{
    const pack::report rep = pack::check(stream.data(), stream.size());
    EXPECT_TRUE(rep.ok()) << rep.summary();
    stamps s;
    for (const pack::packet_entry& p : rep.packets) {
        if (p.id == 0xE0) {
            if (p.has_pts)
                s.video.push_back(p.pts);
            if (p.has_dts) {
                s.video.push_back(p.dts);
                s.first_dts = std::min(s.first_dts, p.dts);
            }
        } else if (p.id == 0xC0 && p.has_pts) {
            s.audio.push_back(p.pts);
        }
    }
    EXPECT_GT(s.video.size(), 250u);
    EXPECT_GT(s.audio.size(), 50u);
    return s;
}

// The stamps that are not the decoding start plus a whole number of picture times, each
// `ticks_x4` / 4 ticks long and rounded down.
int off_the_picture_times(const std::vector<int64_t>& times, int64_t start, int64_t ticks_x4)
{
    int off = 0;
    for (const int64_t t : times) {
        const int64_t n = ((t - start) * 4 + ticks_x4 / 2) / ticks_x4;
        off += t - start != n * ticks_x4 / 4;
    }
    return off;
}

TEST(TamencTimeStamps, NtscProgramStreamsKeepTheExactPictureTimesAndAuthor)
{
    const fs::path dir = ct::scratch_dir("tamenc_time_stamps");
    fs::create_directories(dir / "registry");
    fs::create_directories(dir / "instance");
    fs::permissions(dir / "instance", fs::perms::owner_all, fs::perm_options::replace);
    std::string errors;
    for (const char* rate : {"30000/1001", "24000/1001"}) {
        const std::string name = std::string(rate).substr(0, 2) + ".avi";
        ASSERT_EQ(consumers::run_in(dir,
                                    std::string("ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:size=352x240:"
                                                "rate=") +
                                        rate + " -f lavfi -i sine=f=440:r=48000 -t 12 -c:v ffv1 -pix_fmt yuv422p " +
                                        "-c:a pcm_s16le -ac 2 " + name,
                                    errors),
                  0)
            << errors;
    }
    struct job {
        const char* out;
        const char* source;
        int dvd;
        int64_t picture_ticks_x4;  // of the stream's rate
    };
    // A film-rate source becomes a 29.97 DVD stream, or keeps its rate without the DVD rules.
    const job jobs[] = {
        {"dvd.mpg", "30.avi", 1, 4 * 3003},
        {"dvd_from_film.mpg", "24.avi", 1, 4 * 3003},
        {"film.mpg", "24.avi", 0, 15015},
    };
    std::string list = "; Tamvista -- Encoder Control List\n\n";
    for (const job& j : jobs)
        list += "[item]\ntitle=" + std::string(j.out) + "\nvideo_type=16\ndvd=" + std::to_string(j.dvd) +
                "\nvid_file=" + (dir / j.out).string() + "\nname=" + (dir / j.source).string() + "\n\n";
    ct::write_bytes(dir / "list.ecl", std::vector<uint8_t>(list.begin(), list.end()));
    const std::string env = "unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY; TAM_REGISTRY_DIR='" +
                            (dir / "registry").string() + "' TAM_INSTANCE_DIR='" + (dir / "instance").string() + "' ";
    ASSERT_EQ(consumers::run_in(dir, env + "'" + tamenc + "' -batch -ecl list.ecl >log.txt", errors), 0) << errors;

    for (const job& j : jobs) {
        SCOPED_TRACE(j.out);
        const stamps s = stamps_of(ct::read_bytes(dir / j.out));
        EXPECT_EQ(off_the_picture_times(s.video, s.first_dts, j.picture_ticks_x4), 0);
        // 1,152 samples at 48 kHz: 2,160 ticks a frame.
        EXPECT_EQ(off_the_picture_times(s.audio, s.audio.front(), 4 * 2160), 0);
        if (j.dvd) {
            EXPECT_EQ(consumers::dvdauthor_after_remux(dir, j.out, false), "");
        }
    }
    if (!::testing::Test::HasFailure())
        fs::remove_all(dir);
}

}  // namespace
