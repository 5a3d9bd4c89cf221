// What an output type requires of a job (fit_to_target), with the forced standard from the
// template key, and the output names' extensions.
#include "app/output_rules.h"

#include <gtest/gtest.h>

#include "app/job.h"
#include "app/settings.h"
#include "app/templates.h"
#include "platform/registry.h"
#include "tests/support/registry_sandbox.h"

namespace {

// A source's size and frame rate code, which job_of copies into a new job.
struct source {
    int32_t width, height, rate_code;
};

// A zero rate code still gives a nearest rate and frame_rate_idx2 of 1, so job_select_timecode
// always gets a nonzero index. The caller frees the job with job_free.
encode_job* job_of(const source& s)
{
    encode_job* job = job_alloc();
    job->video.width = s.width;
    job->video.height = s.height;
    job->video.frame_rate_idx = s.rate_code;
    job->video.frame_rate_idx_nearest = s.rate_code ? s.rate_code : 1;
    job->video.frame_rate_idx2 = job->video.frame_rate_idx_nearest;
    job_select_timecode(job, job->video.frame_rate_idx2);
    return job;
}

// Writes both values under template_store in the current user's key, which forced_standard reads.
// ASSERT_EQ in a void function only returns from it, so the test goes on after a failed key
// creation.
void force(uint32_t ntsc, uint32_t pal)
{
    plat::reg_key key = nullptr;
    ASSERT_EQ(plat::reg_create_key(plat::hkey_current_user, template_store, plat::key_set_value, &key), 0);
    plat::reg_set_dword(key, "Force NTSC", ntsc);
    plat::reg_set_dword(key, "Force PAL", pal);
    plat::reg_close_key(key);
}

// The fields are listed in the order the row tables give them: standard, is_pal, frame_rate_idx2,
// half width and height, resize flag, resize width and height.
struct expected {
    int32_t standard_field, is_pal, rate2, half_w, half_h, resize_enable, resize_w, resize_h;
};

void expect(const encode_job* j, const expected& e, const char* what)
{
    EXPECT_EQ(j->video.standard, e.standard_field) << what;
    EXPECT_EQ(j->video.is_pal, e.is_pal) << what;
    EXPECT_EQ(j->video.frame_rate_idx2, e.rate2) << what;
    EXPECT_EQ(j->video.half_width, e.half_w) << what;
    EXPECT_EQ(j->video.half_height, e.half_h) << what;
    EXPECT_EQ(j->pre.resize_enable, e.resize_enable) << what;
    EXPECT_EQ(j->pre.resize_width, e.resize_w) << what;
    EXPECT_EQ(j->pre.resize_height, e.resize_h) << what;
}

// No Force values are written, so fit_to_target returns standard_none in every row.
TEST(FitToTarget, SourcesWithoutAForcedStandard)
{
    registry_sandbox registry;
    struct row {
        const char* what;
        source s;
        int32_t type;
        int32_t dvd;
        int32_t resize_before;
        expected e;
    };
    // The two 640 x 480 rows show the 720 x 480 target size is set either way while resize_enable
    // keeps its earlier value. With rate code 0, job_of's fallback of 1 passes through as
    // frame_rate_idx2.
    const row rows[] = {
        {"NTSC DV as Video CD halves", {720, 480, 4}, video_type_vcd, 0, 0, {1, 0, 4, 1, 1, 0, 0, 0}},
        {"NTSC DV as Super Video CD resizes", {720, 480, 4}, video_type_svcd, 0, 0, {1, 0, 4, 0, 0, 1, 480, 480}},
        {"PAL DVD keeps its size", {720, 576, 3}, video_type_ps_cbr, 1, 1, {2, 1, 3, 0, 0, 0, 0, 0}},
        {"640 x 480 DVD gets a size only", {640, 480, 4}, video_type_ps_cbr, 1, 0, {1, 0, 4, 0, 0, 0, 720, 480}},
        {"640 x 480 DVD keeps resizing on", {640, 480, 4}, video_type_ps_cbr, 1, 1, {1, 0, 4, 0, 0, 1, 720, 480}},
        {"15 fps MPEG-2 stays at 23.976", {320, 240, 0}, video_type_ps_cbr, 0, 0, {0, 0, 1, 0, 0, 0, 720, 480}},
        {"PAL-like MPEG-1", {352, 590, 0}, video_type_mpeg1_system, 0, 1, {0, 1, 1, 0, 0, 1, 352, 288}},
        {"odd height VCD at 25", {640, 400, 3}, video_type_vcd, 0, 0, {0, 1, 3, 0, 0, 1, 352, 288}},
        {"odd height VCD at 30", {640, 400, 5}, video_type_vcd, 0, 0, {1, 0, 4, 0, 0, 1, 352, 240}},
        // A width that halves to 352 but is no full width gets the Video CD size by resizing.
        {"712 x 480 VCD resizes", {712, 480, 4}, video_type_vcd, 0, 0, {1, 0, 4, 0, 0, 1, 352, 240}},
    };
    // Each row starts from a fresh job, and dvd and resize_enable are set before the call because
    // the results depend on them.
    for (const row& r : rows) {
        encode_job* job = job_of(r.s);
        job->video.dvd = r.dvd;
        job->pre.resize_enable = r.resize_before;
        EXPECT_EQ(fit_to_target(job, r.type), standard_none) << r.what;
        expect(job, r.e, r.what);
        job_free(job);
    }
}

// One job goes through three output types in turn, so each call starts from what the last one
// left. Program stream gives aspect 3, bitrates of 9800, half_width 0 and 48000 Hz. SVCD two-pass
// gives aspect 2, bitrate 2460, crc 1 and 44100 Hz. VCD gives stereo 1, brate_idx 6 and crc 0.
TEST(FitToTarget, OutputTypesForceTheirSettings)
{
    registry_sandbox registry;
    encode_job* job = job_of({720, 480, 4});
    job->video.dvd = 1;
    job->video.aspect_ratio = 4;
    job->video.cbr_brate = 12000;
    job->video.vbr_brate_max = 15000;
    job->video.half_width = 1;
    fit_to_target(job, video_type_ps_cbr);
    EXPECT_EQ(job->video.aspect_ratio, 3);
    EXPECT_EQ(job->video.cbr_brate, 9800);
    EXPECT_EQ(job->video.vbr_brate_max, 9800);
    EXPECT_EQ(job->video.half_width, 0);
    EXPECT_EQ(uint32_t{job->audio.output_format.nSamplesPerSec}, 48000u);

    job->video.dvd = 0;
    job->video.aspect_ratio = 1;
    job->audio.crc = 0;
    fit_to_target(job, video_type_svcd_2pass);
    EXPECT_EQ(job->video.aspect_ratio, 2);
    EXPECT_EQ(job->video.cbr_brate, 2460);
    EXPECT_EQ(job->audio.crc, 1);
    EXPECT_EQ(uint32_t{job->audio.output_format.nSamplesPerSec}, 44100u);

    job->audio.stereo = 0;
    fit_to_target(job, video_type_vcd);
    EXPECT_EQ(job->audio.stereo, 1);
    EXPECT_EQ(job->audio.brate_idx, 6);
    EXPECT_EQ(job->audio.crc, 0);
    job_free(job);
}

// Each force call overwrites both values, and forced_standard picks the larger of the two. (1,1)
// forces nothing, (2,1) gives NTSC and (0,3) gives PAL. Once a standard is forced, fit_to_target
// returns it.
TEST(FitToTarget, ForcedStandards)
{
    registry_sandbox registry;
    EXPECT_EQ(forced_standard(), standard_none) << "no values";
    force(1, 1);
    EXPECT_EQ(forced_standard(), standard_none) << "equal values force nothing";
    force(2, 1);
    EXPECT_EQ(forced_standard(), standard_ntsc);
    force(0, 3);
    EXPECT_EQ(forced_standard(), standard_pal);

    // PAL forced on an NTSC DV source: a Video CD from it is resized to 352 x 288 at 25.
    encode_job* job = job_of({720, 480, 4});
    EXPECT_EQ(fit_to_target(job, video_type_vcd), standard_pal);
    expect(job, {2, 1, 3, 0, 0, 1, 352, 288}, "VCD, PAL forced");
    // ...and PAL DV halves.
    job_free(job);
    // PAL DV made into an MPEG-1 elementary stream halves both sides, and the 352 x 288 resize
    // size is set while resize_enable stays 0.
    job = job_of({720, 576, 3});
    fit_to_target(job, video_type_mpeg1_es);
    expect(job, {2, 1, 3, 1, 1, 0, 352, 288}, "MPEG-1, PAL forced");
    job_free(job);

    // Forcing NTSC with 5 over 0 moves a PAL DV program stream to rate index 4, clears is_pal, and
    // turns resizing on to a height of 480.
    force(5, 0);
    job = job_of({720, 576, 3});
    fit_to_target(job, video_type_ps_cbr);
    EXPECT_EQ(job->video.frame_rate_idx2, 4);
    EXPECT_EQ(job->video.is_pal, 0);
    EXPECT_EQ(job->pre.resize_enable, 1);
    EXPECT_EQ(job->pre.resize_height, 480);
    job_free(job);
}

// Only a dot in the last path part counts as an extension. "/media/v1.0/clip" gets one appended,
// and an empty name becomes just ".mpg".
TEST(OutputNames, ExtensionsAreReplacedOnlyInTheFileName)
{
    struct row {
        const char* name;
        const char* ext;
        const char* result;
    };
    const row rows[] = {
        {"/media/out/clip.mpg", "mpv", "/media/out/clip.mpv"},
        {"/media/out/clip", "mpv", "/media/out/clip.mpv"},
        {"/media/v1.0/clip", "vaf", "/media/v1.0/clip.vaf"},
        {"clip.v2.mpg", "vaf", "clip.v2.vaf"},
        {"", "mpg", ".mpg"},
    };
    for (const row& r : rows) {
        char out[job_path_size];
        with_extension(out, sizeof out, r.name, r.ext);
        EXPECT_STREQ(out, r.result) << r.name;
    }
    // "a.longext" needs 10 bytes with its NUL, but the buffer holds 8, so set_extension leaves an
    // empty string.
    char small[8] = "a.b";
    set_extension(small, sizeof small, "longext");
    EXPECT_STREQ(small, "") << "a name that does not fit is none, not a cut one";

    // The global audioext is set first because audio_mode_of_name maps that extension to layer 2.
    // "WAV" matches wave, so case is ignored, and a dot only in a folder name gives -1.
    std::snprintf(current_settings.audioext, sizeof current_settings.audioext, "mpa");
    EXPECT_EQ(audio_mode_of_name("/x/a.WAV"), aud_mode_wave);
    EXPECT_EQ(audio_mode_of_name("/x/a.aif"), aud_mode_aiff);
    EXPECT_EQ(audio_mode_of_name("/x/a.mpa"), aud_mode_layer2);
    EXPECT_EQ(audio_mode_of_name("/x.wav/a"), -1);
}

}  // namespace
