// The settings record: its defaults byte for byte, and how a record from the host is taken.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "premiere/compile_settings.h"
#include "premiere/plugin.h"
#include "tests/premiere/default_record.h"

using namespace prem;

namespace {

std::unique_ptr<compile_settings> defaults()
{
    auto record = std::make_unique<compile_settings>();
    std::memset(record.get(), 0x77, sizeof *record);
    compile_settings_default(record.get());
    return record;
}

bool same(const compile_settings& a, const compile_settings& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

TEST(CompileSettings, DefaultsAreByteExact)
{
    const auto record = defaults();
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.get());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof *record), plugin_host::default_record_bytes());
}

TEST(CompileSettings, ARecordWithoutTheTagIsRefusedForTheDefaults)
{
    const auto want = defaults();
    auto out = std::make_unique<compile_settings>();
    std::memset(out.get(), 0x11, sizeof *out);
    EXPECT_EQ(compile_settings_accept(nullptr, out.get()), settings_acceptance::refused);
    EXPECT_TRUE(same(*out, *want));

    auto host = defaults();
    host->version_tag = 0x1001A;
    host->cbr_brate = 8000;
    std::memset(out.get(), 0x11, sizeof *out);
    EXPECT_EQ(compile_settings_accept(host.get(), out.get()), settings_acceptance::refused);
    EXPECT_TRUE(same(*out, *want));
}

TEST(CompileSettings, AGoodRecordIsTakenAsItIs)
{
    auto host = defaults();
    host->video_type = video_type_svcd_mpc;
    host->cbr_brate = 2460;
    host->vbr_brate_min = 0;
    host->vbr_brate_avg = 500;
    host->vbr_brate_max = 500;
    host->tc_ref = 0x173B3B1D;  // 23:59:59:29
    host->gop_m = 1;
    host->gop_nm = 1;
    host->gop_hdr = 1;
    host->packet_size = 128;
    host->lum_level = -5;  // any nonzero value means full range
    host->pulldown_count = 2;
    host->pulldown_list[0] = pulldown_entry{0x01000000, 0, 1, {0, 0}};
    host->pulldown_list[1] = pulldown_entry{0x01000005, 1, 6, {0, 0}};
    host->pulldown_frames[1].offset = 5;
    std::memset(host->vid_file, 'v', sizeof host->vid_file - 1);
    std::strcpy(host->aud_file, "/out/clip.wav");
    host->aud_mode = aud_mode_wave;
    auto out = std::make_unique<compile_settings>();
    EXPECT_EQ(compile_settings_accept(host.get(), out.get()), settings_acceptance::accepted);
    EXPECT_TRUE(same(*out, *host));
}

TEST(CompileSettings, EveryFieldOutOfRangeTakesItsDefaultAndLeavesTheOthers)
{
    struct bad_field {
        const char* what;
        void (*spoil)(compile_settings&);
        void (*expect)(compile_settings&);  // the record once accepted, from the spoiled one
    };
    const bad_field cases[] = {
        {"hours 24", [](compile_settings& s) { s.tc_ref = 0x18000000; }, [](compile_settings& s) { s.tc_ref = 0x01000000; }},
        {"frames 30", [](compile_settings& s) { s.tc_ref = 0x0000001E; }, [](compile_settings& s) { s.tc_ref = 0x01000000; }},
        {"negative reference frame", [](compile_settings& s) { s.tc_ref_frm = -1; }, [](compile_settings& s) { s.tc_ref_frm = 0; }},
        {"two bits", [](compile_settings& s) { s.video_type = 3; }, [](compile_settings& s) { s.video_type = 16; }},
        {"no bit", [](compile_settings& s) { s.video_type = 0; }, [](compile_settings& s) { s.video_type = 16; }},
        {"beyond the last type", [](compile_settings& s) { s.video_type = 16384; }, [](compile_settings& s) { s.video_type = 16; }},
        {"pack not a multiple of 4", [](compile_settings& s) { s.packet_size = 130; }, [](compile_settings& s) { s.packet_size = 2048; }},
        {"pack too large", [](compile_settings& s) { s.packet_size = 2324; }, [](compile_settings& s) { s.packet_size = 2048; }},
        {"M 0", [](compile_settings& s) { s.gop_m = 0; }, [](compile_settings& s) { s.gop_m = 3; }},
        {"N/M 0", [](compile_settings& s) { s.gop_nm = 0; }, [](compile_settings& s) { s.gop_nm = 5; }},
        {"GOP 16", [](compile_settings& s) { s.gop_hdr = 16; }, [](compile_settings& s) { s.gop_hdr = 15; }},
        {"sequence header 0", [](compile_settings& s) { s.seq_hdr = 0; }, [](compile_settings& s) { s.seq_hdr = 1; }},
        {"aspect 5", [](compile_settings& s) { s.aspect_ratio = 5; }, [](compile_settings& s) { s.aspect_ratio = 2; }},
        {"flag 2", [](compile_settings& s) { s.top_first = 2; }, [](compile_settings& s) { s.top_first = 1; }},
        {"offset line -1", [](compile_settings& s) { s.offset_line = -1; }, [](compile_settings& s) { s.offset_line = 1; }},
        {"rate 499", [](compile_settings& s) { s.cbr_brate = 499; }, [](compile_settings& s) { s.cbr_brate = 6000; }},
        {"rate 15001", [](compile_settings& s) { s.cbr_brate = 15001; }, [](compile_settings& s) { s.cbr_brate = 6000; }},
        {"minimum above average",
         [](compile_settings& s) { s.vbr_brate_min = 7000; },
         [](compile_settings&) {}},
        {"maximum above the ceiling",
         [](compile_settings& s) {
             s.vbr_brate_max = 20000;
             s.vbr_brate_avg = 8000;
         },
         [](compile_settings&) {}},
        {"picture type 3", [](compile_settings& s) { s.pict_type = 3; }, [](compile_settings& s) { s.pict_type = 0; }},
        {"complexity 5", [](compile_settings& s) { s.pict_complexity = 5; }, [](compile_settings& s) { s.pict_complexity = 2; }},
        {"qchar 101", [](compile_settings& s) { s.pict_qchar = 101; }, [](compile_settings& s) { s.pict_qchar = 16; }},
        {"intra DC 11 bits", [](compile_settings& s) { s.intra_dc_prec = 3; }, [](compile_settings& s) { s.intra_dc_prec = 2; }},
        {"progressive 2", [](compile_settings& s) { s.progressive = 2; }, [](compile_settings& s) { s.progressive = 0; }},
        {"audio mode 1", [](compile_settings& s) { s.aud_mode = 1; }, [](compile_settings& s) { s.aud_mode = 0; }},
        {"bit-rate index 10", [](compile_settings& s) { s.brate_idx = 10; }, [](compile_settings& s) { s.brate_idx = 7; }},
        {"channel mode 4", [](compile_settings& s) { s.stereo = 4; }, [](compile_settings& s) { s.stereo = 2; }},
        {"negative sample rate", [](compile_settings& s) { s.samples_per_sec = -44100; }, [](compile_settings& s) { s.samples_per_sec = 0; }},
        {"pulldown count past the list", [](compile_settings& s) { s.pulldown_count = 32769; }, [](compile_settings& s) { s.pulldown_count = 0; }},
        {"pulldown list ends early",
         [](compile_settings& s) {
             s.pulldown_count = 3;
             s.pulldown_list[0].timecode = 0x01000000;
             s.pulldown_list[1].timecode = 0x01000001;
         },
         [](compile_settings& s) {
             s.pulldown_count = 2;
             s.pulldown_list[0].timecode = 0x01000000;
             s.pulldown_list[1].timecode = 0x01000001;
         }},
        {"pulldown field 2",
         [](compile_settings& s) {
             s.pulldown_count = 1;
             s.pulldown_list[0] = pulldown_entry{0x01000000, 2, 1, {0, 0}};
         },
         [](compile_settings& s) { s.pulldown_list[0] = pulldown_entry{0x01000000, 2, 1, {0, 0}}; }},
        {"pulldown before the first frame",
         [](compile_settings& s) {
             s.pulldown_count = 1;
             s.pulldown_list[0].timecode = 0x01000000;
             s.pulldown_frames[0].offset = -1;
         },
         [](compile_settings& s) {
             s.pulldown_list[0].timecode = 0x01000000;
             s.pulldown_frames[0].offset = -1;
         }},
        {"video path without an end",
         [](compile_settings& s) { std::memset(s.vid_file, 'a', sizeof s.vid_file); },
         [](compile_settings&) {}},
        {"audio path without an end",
         [](compile_settings& s) { std::memset(s.aud_file, 'a', sizeof s.aud_file); },
         [](compile_settings&) {}},
    };
    for (const bad_field& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = defaults();
        c.spoil(*host);
        const auto spoiled = std::make_unique<compile_settings>(*host);
        auto expected = defaults();
        c.expect(*expected);
        auto out = std::make_unique<compile_settings>();
        EXPECT_EQ(compile_settings_accept(host.get(), out.get()), settings_acceptance::fields_replaced);
        EXPECT_TRUE(same(*out, *expected));
        EXPECT_TRUE(same(*host, *spoiled)) << "the host's record is only read";
        // Accepting in place gives the same.
        EXPECT_EQ(compile_settings_accept(host.get(), host.get()), settings_acceptance::fields_replaced);
        EXPECT_TRUE(same(*host, *expected));
    }
}

TEST(PluginUtil, FrameRateCodes)
{
    struct rate {
        int32_t numerator, denominator, code;
    };
    const rate cases[] = {
        {30000, 1001, 4}, {24000, 1001, 1}, {25, 1, 3},     {2997, 100, 4},  {15, 1, 0},
        {24, 1, 2},       {30, 1, 5},       {50, 1, 6},     {60, 1, 8},      {60000, 1001, 7},
        {2397, 100, 1},   {2399, 100, 0},   {2401, 100, 0}, {5002, 100, 0},  {0, 1, 0},
        // Products past 32 bits neither wrap nor match.
        {2147483647, 1, 0}, {30000000, 1000000, 5}, {-25, -1, 0},
    };
    for (const rate& r : cases)
        EXPECT_EQ(frame_rate_code(r.numerator, r.denominator), r.code) << r.numerator << "/" << r.denominator;
}

TEST(PluginUtil, LastPathSeparator)
{
    const char* plain = "clip.mpv";
    const char* unix_path = "/out/clip.mpv";
    const char* windows_path = "D:\\out.old\\clip";
    const char* mixed = "D:\\a/b\\c";
    const char* multibyte = "/out/\xE3\x81\x82\xE3\x83\xBC.mpv";  // UTF-8 text after the last separator
    EXPECT_EQ(last_path_separator(nullptr), nullptr);
    EXPECT_EQ(last_path_separator(plain), nullptr);
    EXPECT_EQ(last_path_separator(unix_path), unix_path + 4);
    EXPECT_EQ(last_path_separator(windows_path), windows_path + 10);
    EXPECT_EQ(last_path_separator(mixed), mixed + 6);
    EXPECT_EQ(last_path_separator(multibyte), multibyte + 4);
}
