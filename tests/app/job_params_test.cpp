/*
 * Checks how a job's settings become the engine's parameter record. prepare_final_params and
 * prepare_analysis_params fill a tam_params from an encode_job, while apply_quality_preset,
 * quality_preset_qchar, job_rate_check and job_rate_too_low are called on their own. Each test
 * builds a fresh job with ntsc_job and changes a few fields. It then compares record fields, job
 * fields the preparation rewrites, the log text or the error text against a table of rows.
 * Refusals are checked by filling the record with a byte pattern first and seeing that the pattern
 * survives. Jobs are released through job_ptr and records through params_ptr, so no test shares
 * state with another.
 */
#include "app/job_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

// Lets the tables write time codes as hours, minutes, seconds and frames; the packing itself is
// media::timecode_pack's, and expected and actual values go through the same packing.
constexpr uint32_t tc(uint32_t h, uint32_t m, uint32_t s, uint32_t f) { return media::timecode_pack(h, m, s, f); }

// Lets unique_ptr release a job with job_free, the counterpart of job_alloc, instead of delete.
struct job_deleter {
    void operator()(encode_job* job) const { job_free(job); }
};
using job_ptr = std::unique_ptr<encode_job, job_deleter>;

// A 720 x 480 source at 29.97 frames a second, frames 0 to 300, with the item defaults.
job_ptr ntsc_job(int32_t video_type)
{
    // Only the fields the tests lean on are set here; everything else keeps job_alloc's defaults,
    // and the expected values in the tables are written against those defaults.
    job_ptr job(job_alloc());
    video_setting& v = job->video;
    v.video_type = video_type;
    // The source and output frame-rate codes start equal; TimeCodesOfTheRange is the test that
    // sets them apart to convert between rates.
    v.frame_rate_idx = v.frame_rate_idx2 = 4;
    v.width = 720;
    v.height = 480;
    job->source.fps = 30000.0 / 1001;
    job->source.encode_last = 300;
    // Two-pass and analysis preparations are expected to copy this exact string into
    // xe_vinfo_name, and one-pass final preparations to leave that name empty.
    std::strcpy(job->vaf_file, "/tmp/job.vaf");
    return job;
}

// Holds the record on the heap and hands out the raw pointer the preparation functions take;
// operator-> lets tests read fields as p->field.
struct params_ptr {
    std::unique_ptr<tam_params> p = std::make_unique<tam_params>();
    tam_params* operator->() { return p.get(); }
    tam_params* get() { return p.get(); }
};

// Runs the final-pass preparation into a fresh record and fails the current test, printing the
// error text, if it does not return 0. The record is returned either way, so the caller's checks
// still run and show what was written.
params_ptr final_of(encode_job* job)
{
    params_ptr p;
    char text[job_error_size] = {};
    EXPECT_EQ(prepare_final_params(p.get(), job, text), 0) << text;
    return p;
}

// In every row the expected length is a whole multiple of gop_nm x gop_m (5 x 3 = 15, 4 x 3 = 12).
// A gop_hdr of 16 or 14 comes out as 15, 45 stays 45, and 0 falls back to one period. The P and B
// counts are always gop_nm - 1 and gop_m - 1.
TEST(JobParams, GopLengthIsAWholeNumberOfPeriods)
{
    struct row {
        int32_t gop_hdr, gop_nm, gop_m, length;
    };
    for (const row& r : {row{15, 5, 3, 15}, row{16, 5, 3, 15}, row{14, 5, 3, 15}, row{45, 5, 3, 45}, row{0, 5, 3, 15},
                         row{12, 4, 3, 12}, row{1, 1, 1, 1}}) {
        job_ptr job = ntsc_job(video_type_es_cbr);
        job->video.gop_hdr = r.gop_hdr;
        job->video.gop_nm = r.gop_nm;
        job->video.gop_m = r.gop_m;
        params_ptr p = final_of(job.get());
        EXPECT_EQ(p->ve_gop_length, r.length) << r.gop_hdr;
        EXPECT_EQ(p->ve_gop_p_count, r.gop_nm - 1);
        EXPECT_EQ(p->ve_gop_b_count, r.gop_m - 1);
    }
}

// Each video type is a single bit. The table pairs each bit with the multiplex mode, rate control,
// MPEG-1 flag, DVD flag and packet size the record must get. The job asks for DVD and 1,024-byte
// packets in every row, so rows expecting dvd 0 or 2,048 are types that override the job.
TEST(JobParams, OutputKindsAndRateControlByType)
{
    struct row {
        int32_t type;
        int32_t xe_exec_mode, ve_exec_mode, mpeg1, dvd, packet_size;
    };
    const row rows[] = {
        {1, 0, VE_EXEC_MODE_CBR, 0, 1, 2048},       {2, 0, VE_EXEC_MODE_MPC, 0, 1, 2048},
        {4, 0, VE_EXEC_MODE_MPVA, 0, 1, 2048},      {8, 0, VE_EXEC_MODE_VBR, 0, 1, 2048},
        {16, 1, VE_EXEC_MODE_CBR, 0, 1, 1024},      {32, 1, VE_EXEC_MODE_MPC, 0, 1, 1024},
        {64, 0, VE_EXEC_MODE_CBR, 1, 0, 2048},      {128, 3, VE_EXEC_MODE_CBR, 1, 0, 1024},
        {256, 5, VE_EXEC_MODE_CBR, 0, 0, 1024},     {512, 4, VE_EXEC_MODE_CBR, 1, 0, 1024},
        {1024, 0, VE_EXEC_MODE_MPC, 1, 0, 2048},    {2048, 3, VE_EXEC_MODE_MPC, 1, 0, 1024},
        {4096, 5, VE_EXEC_MODE_MPC, 0, 0, 1024},    {8192, 4, VE_EXEC_MODE_MPC, 1, 0, 1024},
    };
    for (const row& r : rows) {
        job_ptr job = ntsc_job(r.type);
        job->video.dvd = 1;
        job->video.packet_size = 1024;
        job->video.cbr_brate = 4000;
        job->video.vbr_brate_avg = 5000;
        params_ptr p = final_of(job.get());
        EXPECT_EQ(p->xe_exec_mode, r.xe_exec_mode) << r.type;
        EXPECT_EQ(p->ve_exec_mode, r.ve_exec_mode) << r.type;
        EXPECT_EQ(p->ve_mpeg1, r.mpeg1) << r.type;
        EXPECT_EQ(p->ve_DVD, r.dvd) << r.type;
        EXPECT_EQ(p->xe_packet_size, r.packet_size) << r.type;
        EXPECT_EQ(p->xe_video_out, 1);
        // Only types with a two-pass bit make the final pass read the analysis file; for every
        // other type the flag is 0 and the name stays empty.
        const bool two_pass = (r.type & video_type_two_pass_mask) != 0;
        EXPECT_EQ(p->xe_vinfo_on, two_pass ? 1 : 0) << r.type;
        EXPECT_STREQ(p->xe_vinfo_name, two_pass ? "/tmp/job.vaf" : "") << r.type;
        const bool vbr = r.ve_exec_mode == VE_EXEC_MODE_VBR || r.ve_exec_mode == VE_EXEC_MODE_MPVA;
        // A Super Video CD's multiplex carries 2,452.8 kbit/s of video beside 256 kbit/s of sound
        // at 29.97 with GOPs of 15 (SuperVideoCdRules).
        const int32_t expected_rate = (r.type & video_type_vcd_mask)    ? 2875
                                      : (r.type & video_type_svcd_mask) ? 6132
                                      : vbr                             ? 12500
                                                                        : 10000;
        // The record's rate field counts 400 bit/s units: 4,000 kbit/s gives 10,000, 5,000 gives
        // 12,500, the Video CD's 1,150 gives 2,875 and the Super Video CD's 2,452.8 gives 6,132.
        EXPECT_EQ(vbr ? p->ve_VBR_brate_avg_idx : p->ve_CBR_brate_avg_idx, expected_rate) << r.type;
    }
}

// The analysis pass writes only the analysis file. It has no video or audio output and no
// multiplex, while its rate control and MPEG-1 flag still follow the type.
TEST(JobParams, AnalysisPassesCodeTheVideoAlone)
{
    struct row {
        int32_t type, ve_exec_mode, mpeg1;
    };
    for (const row& r : {row{1, VE_EXEC_MODE_CBR, 0}, row{4, VE_EXEC_MODE_MPVA, 0}, row{64, VE_EXEC_MODE_CBR, 1},
                         row{256, VE_EXEC_MODE_CBR, 0}, row{512, VE_EXEC_MODE_CBR, 1}}) {
        job_ptr job = ntsc_job(r.type);
        job->video.cbr_brate = 1500;
        params_ptr p;
        char text[job_error_size] = {};
        ASSERT_EQ(prepare_analysis_params(p.get(), job.get(), text), 0) << text;
        EXPECT_EQ(p->xe_exec_mode, 0) << r.type;
        EXPECT_EQ(p->ve_exec_mode, r.ve_exec_mode) << r.type;
        EXPECT_EQ(p->ve_mpeg1, r.mpeg1) << r.type;
        EXPECT_EQ(p->xe_vinfo_on, 1);
        EXPECT_STREQ(p->xe_vinfo_name, "/tmp/job.vaf");
        EXPECT_EQ(p->xe_video_out, 0);
        EXPECT_EQ(p->xe_audio_out, 0);
        // For the Video CD type the analysis pass codes at the job's 1,500 kbit/s (1,500 x 2.5 =
        // 3,750 units) rather than at the fixed Video CD rate the final pass uses.
        if (r.type == 512) {
            EXPECT_EQ(p->ve_CBR_brate_avg_idx, 3750) << "the job's own rate, not the Video CD rate";
        }
    }
    // A type that has no analysis pass is refused and the record stays as it was.
    job_ptr job = ntsc_job(video_type_ps_cbr);
    params_ptr p;
    // Filling every byte with 0x5A makes any write by the refused call visible; ve_w still holding
    // 0x5A5A5A5A shows the record was left alone.
    std::memset(p.get(), 0x5A, sizeof(tam_params));
    char text[job_error_size] = {};
    EXPECT_EQ(prepare_analysis_params(p.get(), job.get(), text), -1);
    EXPECT_STREQ(text, "Video type 16 has no analysis pass of its own");
    EXPECT_EQ(p->ve_w, 0x5A5A5A5A);
}

// MPEG-1 rows: the aspect code written depends on the job's aspect setting together with the
// frame-rate code. For example, aspect 2 gives 8, 1 and 12 at rate codes 3, 2 and 4. Every
// MPEG-2-only choice checked here (q scale type, scan, the DC precision thresholds) must come out
// as 0.
TEST(JobParams, MpegOneUsesPelAspectCodes)
{
    struct row {
        int32_t aspect_ratio, frame_rate, code;
    };
    for (const row& r : {row{3, 4, 6}, row{2, 3, 8}, row{2, 2, 1}, row{2, 4, 12}, row{2, 5, 12}, row{3, 3, 3},
                         row{4, 5, 6}, row{1, 4, 1}}) {
        job_ptr job = ntsc_job(video_type_mpeg1_system);
        job->video.aspect_ratio = r.aspect_ratio;
        job->video.frame_rate_idx = job->video.frame_rate_idx2 = r.frame_rate;
        params_ptr p = final_of(job.get());
        EXPECT_EQ(p->ve_aspect_ratio, r.code) << r.aspect_ratio << " at " << r.frame_rate;
        EXPECT_EQ(p->ve_q_scale_type, 0);
        EXPECT_EQ(p->ve_pps_default.scan, 0);
        EXPECT_EQ(p->ve_pps_default.dc_precision2_below, 0);
        EXPECT_EQ(p->ve_pps_default.dc_precision1_below, 0);
    }
}

// A Video CD fixes its rate, multiplex mode and Layer II settings whatever the job asks. With
// brate_idx 9 and CRC requested, stereo still gets 224 kbit/s and no CRC.
TEST(JobParams, VideoCdAndSuperVideoCdRules)
{
    job_ptr vcd = ntsc_job(video_type_vcd);
    vcd->audio.stereo = 2;
    vcd->audio.brate_idx = 9;
    vcd->audio.crc = 1;
    vcd->aud_out = 1;
    params_ptr p = final_of(vcd.get());
    EXPECT_EQ(p->ve_CBR_brate_avg_idx, 2875);
    EXPECT_EQ(p->xe_exec_mode, XE_EXEC_MODE_VCD);
    EXPECT_EQ(p->ae_exec_mode, AE_EXEC_MODE_MPG);
    EXPECT_EQ(p->ae_mpg_mode, AE_MPG_MODE_STEREO);
    EXPECT_EQ(p->ae_mpg_brate, 224);
    EXPECT_EQ(p->ae_mpg_crc, 0);
    EXPECT_EQ(p->xe_audio_out, 1);
    // The Layer II mode and rate follow the output channel count, not audio.stereo: one channel
    // gives mode 0 and half the stereo rate, 112 kbit/s.
    vcd->audio.output_format.nChannels = 1;
    p = final_of(vcd.get());
    EXPECT_EQ(p->ae_mpg_mode, 0);
    EXPECT_EQ(p->ae_mpg_brate, 112);

    // A Super Video CD keeps aspect 3, turns 1, 2 and 4 into 2, and is never coded as MPEG-1.
    for (int32_t aspect : {1, 2, 3, 4}) {
        job_ptr svcd = ntsc_job(video_type_svcd_2pass);
        svcd->video.aspect_ratio = aspect;
        p = final_of(svcd.get());
        EXPECT_EQ(p->ve_aspect_ratio, aspect == 3 ? 3 : 2) << aspect;
        EXPECT_EQ(p->ve_mpeg1, 0);
    }
}

// A Super Video CD stream's every I picture is an entry (a sequence and a GOP header before
// it), whatever the job's GOP and sequence-header settings, and its multiplex carries its
// video: where the rates, the packs and a pack for every I picture need more than 348,600
// bytes a second, the video's rate is lowered to what fits. Each override is said in the log
// once a job; other types keep their settings.
TEST(JobParams, SuperVideoCdEntriesAndRate)
{
    // rate_code also picks the source fps (3 gives 25, the others 29.97). gop_length, seq_hdr_gops
    // and rate_units are the record's expected values. log is the whole text the run must log,
    // empty when nothing is overridden.
    struct row {
        const char* what;
        int32_t type, rate_code, gop_m, gop_nm, gop_hdr, seq_hdr, cbr;
        int32_t gop_length, seq_hdr_gops, rate_units;
        const char* log;
    };
    const char* const entries = "Super Video CD: every I picture begins with a sequence header and a GOP header, so "
                                "that it is an entry with its scan information: ";
    // Each message names what it replaces. A gop_hdr of 45 becomes 15, which is gop_nm 5 x gop_m
    // 3, and a seq_hdr of 2 or 3 becomes 1.
    const std::string gops = std::string(entries) + "GOPs of 15 pictures instead of 45.\n";
    const std::string seqs = std::string(entries) + "a sequence header before every GOP instead of every 2 GOPs.\n";
    const std::string both =
        std::string(entries) + "GOPs of 15 pictures instead of 45, and a sequence header before every GOP instead of "
                               "every 3 GOPs.\n";
    const std::string pal_fit = "Super Video CD: 2460.0 kbit/s of video and 256 kbit/s of sound in packs, with an I "
                                "picture every 6 pictures, need more than the largest multiplex rate of 348,600 bytes "
                                "a second; the video is coded at 2413.2 kbit/s, so that no picture reaches the decoder "
                                "late.\n";
    const std::string ntsc_fit = "Super Video CD: 2460.0 kbit/s of video and 256 kbit/s of sound in packs, with an I "
                                 "picture every 9 pictures, need more than the largest multiplex rate of 348,600 bytes "
                                 "a second; the video is coded at 2428.4 kbit/s, so that no picture reaches the "
                                 "decoder late.\n";
    // Rate units are kbit/s x 2.5: the 2,000 kbit/s rows fit and give 5,000, the lowered 2,413.2
    // and 2,428.4 give 6,033 and 6,071, and the program stream's untouched 2,460 gives 6,150 with
    // its GOPs and headers kept.
    const row rows[] = {
        {"GOPs of three periods", video_type_svcd, 4, 3, 5, 45, 1, 2000, 15, 1, 5000, gops.c_str()},
        {"a sequence header every second GOP", video_type_svcd, 4, 3, 5, 15, 2, 2000, 15, 1, 5000, seqs.c_str()},
        {"two passes, both", video_type_svcd_2pass, 4, 3, 5, 45, 3, 2000, 15, 1, 5000, both.c_str()},
        {"PAL, an I picture every 6", video_type_svcd, 3, 3, 2, 6, 1, 2460, 6, 1, 6033, pal_fit.c_str()},
        {"NTSC, an I picture every 9", video_type_svcd, 4, 1, 9, 9, 1, 2460, 9, 1, 6071, ntsc_fit.c_str()},
        {"program stream", video_type_ps_cbr, 4, 3, 5, 45, 2, 2460, 45, 2, 6150, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        job_ptr job = ntsc_job(r.type);
        video_setting& v = job->video;
        v.frame_rate_idx = v.frame_rate_idx2 = r.rate_code;
        job->source.fps = r.rate_code == 3 ? 25.0 : 30000.0 / 1001;
        v.gop_m = r.gop_m;
        v.gop_nm = r.gop_nm;
        v.gop_hdr = r.gop_hdr;
        v.seq_hdr = r.seq_hdr;
        v.cbr_brate = r.cbr;
        job->aud_out = 1;
        log_capture log;
        params_ptr p;
        char text[job_error_size] = {};
        // Two-pass types run the analysis preparation first and then the final one into the same
        // record, as a run would. The log must still hold each override only once.
        if (r.type & video_type_two_pass_mask) {
            // The analysis pass, whose GOPs the final pass takes, already has the entries.
            v.video_type = video_type_analysis(r.type);
            ASSERT_EQ(prepare_analysis_params(p.get(), job.get(), text), 0) << text;
            EXPECT_EQ(p->ve_gop_length, r.gop_length);
            EXPECT_EQ(p->ve_seq_hdr_gops, r.seq_hdr_gops);
            // The two-pass type is put back before the final preparation, which reads it to choose
            // the pass's settings.
            v.video_type = r.type;
        }
        ASSERT_EQ(prepare_final_params(p.get(), job.get(), text), 0) << text;
        EXPECT_EQ(p->ve_gop_length, r.gop_length);
        EXPECT_EQ(p->ve_seq_hdr_gops, r.seq_hdr_gops);
        EXPECT_EQ(p->ve_CBR_brate_avg_idx, r.rate_units);
        // Compared as a whole, so a message logged twice, or logged for a type that needs no
        // change, fails the row.
        EXPECT_EQ(log.text(), r.log);
    }
}

// Layer II is set up (256 kbit/s stereo, mode 0 at 128 kbit/s mono) where the stream is
// multiplexed or a separate Layer II file is opened. Elsewhere the record keeps the engine's
// untouched mode and the default mode 2 at 224. A multiplexed type with audio off still gets the
// Layer II setup but no audio output.
TEST(JobParams, AudioGoesIntoTheStreamOrBesideIt)
{
    struct row {
        const char* what;
        int32_t type, aud_out, aud_mode, channels;
        int32_t ae_exec_mode, audio_out, mode, brate;
    };
    const int32_t untouched = 2;  // the engine's default, its own PCM output: no Layer II set up
    const row rows[] = {
        {"stream with its audio file", video_type_es_cbr, 1, aud_mode_layer2, 2, AE_EXEC_MODE_MPG, 1, 2, 256},
        {"stream with a WAVE file", video_type_es_cbr, 1, aud_mode_wave, 2, untouched, 0, 2, 224},
        {"stream without audio", video_type_es_cbr, 0, aud_mode_layer2, 2, untouched, 0, 2, 224},
        {"program stream", video_type_ps_cbr, 1, aud_mode_layer2, 2, AE_EXEC_MODE_MPG, 1, 2, 256},
        {"program stream, audio off", video_type_ps_cbr, 0, aud_mode_aiff, 2, AE_EXEC_MODE_MPG, 0, 2, 256},
        {"mono", video_type_mpeg1_system, 1, aud_mode_layer2, 1, AE_EXEC_MODE_MPG, 1, 0, 128},
        // One-pass VBR opens no audio file: sound coded for it would have nowhere to go.
        {"one-pass VBR", video_type_es_vbr, 1, aud_mode_layer2, 2, untouched, 0, 2, 224},
    };
    for (const row& r : rows) {
        job_ptr job = ntsc_job(r.type);
        job->aud_out = r.aud_out;
        job->audio.aud_mode = r.aud_mode;
        job->audio.output_format.nChannels = static_cast<uint16_t>(r.channels);
        params_ptr p = final_of(job.get());
        EXPECT_EQ(p->ae_exec_mode, r.ae_exec_mode) << r.what;
        EXPECT_EQ(p->xe_audio_out, r.audio_out) << r.what;
        EXPECT_EQ(p->ae_mpg_mode, r.mode) << r.what;
        EXPECT_EQ(p->ae_mpg_brate, r.brate) << r.what;
    }
}

// With Layer II sound on, the final pass of every type asks the engine for sound exactly where
// the run gives it a place: in the multiplexed stream, or in the audio file that the run opens
// for the elementary-stream types with one. Sound for a device without a file has no taker.
TEST(JobParams, EveryTypeAsksForSoundOnlyWhereItIsWritten)
{
    // Types are single bits, so shifting left walks each one-bit value from the first
    // elementary-stream type up to the last Video CD type.
    for (int32_t type = video_type_es_cbr; type <= video_type_vcd_2pass; type <<= 1) {
        job_ptr job = ntsc_job(type);
        job->aud_out = 1;
        job->audio.aud_mode = aud_mode_layer2;
        params_ptr p = final_of(job.get());
        // A non-zero multiplex mode means the stream itself carries the sound; otherwise only
        // types with the separate-audio bit have a file to take it.
        const bool multiplexed = p->xe_exec_mode != 0;
        const bool audio_file = (type & video_type_separate_audio_mask) != 0;
        EXPECT_EQ(p->xe_audio_out != 0, multiplexed || audio_file) << type;
    }
}

// ve_w and ve_h are the coded size; out_width and out_height are what the job is left with. DVD
// forces 720 wide and 480 or 576 lines by frame rate and ignores half width. Half width gives 352
// and half height 576 to 288. Other sizes round down to multiples of 16: 710 x 470 codes as 704 x
// 464.
TEST(JobParams, PictureSizes)
{
    struct row {
        const char* what;
        int32_t width, height, frame_rate, dvd, half_width, half_height, resize;
        int32_t ve_w, ve_h, out_width, out_height;
    };
    const row rows[] = {
        {"DVD 720 x 480 keeps its lines", 720, 480, 4, 1, 0, 0, 0, 720, 480, 720, 480},
        {"DVD from 704 x 240", 704, 240, 4, 1, 0, 0, 0, 720, 480, 720, 480},
        {"DVD at 25", 640, 480, 3, 1, 0, 0, 0, 720, 576, 720, 576},
        {"half width", 720, 480, 4, 0, 1, 0, 0, 352, 480, 720, 480},
        {"half both", 720, 576, 3, 0, 1, 1, 0, 352, 288, 720, 576},
        {"half width ignored for DVD", 720, 480, 4, 1, 1, 0, 0, 720, 480, 720, 480},
        {"odd sizes round down", 710, 470, 5, 0, 0, 0, 0, 704, 464, 710, 470},
        {"resized", 720, 480, 4, 0, 0, 0, 1, 480, 464, 480, 470},
    };
    for (const row& r : rows) {
        job_ptr job = ntsc_job(video_type_es_cbr);
        video_setting& v = job->video;
        v.width = r.width;
        v.height = r.height;
        v.frame_rate_idx = v.frame_rate_idx2 = r.frame_rate;
        v.dvd = r.dvd;
        v.half_width = r.half_width;
        v.half_height = r.half_height;
        // The resize size is set in every row but only takes effect where resize_enable is 1.
        // There 480 x 470 codes as 480 x 464 and becomes the job's output size.
        job->pre.resize_enable = r.resize;
        job->pre.resize_width = 480;
        job->pre.resize_height = 470;
        params_ptr p = final_of(job.get());
        EXPECT_EQ(p->ve_w, r.ve_w) << r.what;
        EXPECT_EQ(p->ve_h, r.ve_h) << r.what;
        EXPECT_EQ(v.out_width, r.out_width) << r.what;
        EXPECT_EQ(v.out_height, r.out_height) << r.what;
    }
}

TEST(JobParams, FrameRateRulesChangeTheJob)
{
    struct row {
        int32_t frame_rate;
        int32_t pulldown_after, drop_frame_after;
    };
    // Pulldown detection survives only with rate code 4 and drop frame only with codes 1 and 4.
    // Both the job's fields and the record's flags must agree.
    for (const row& r : {row{3, 0, 0}, row{1, 0, 1}, row{5, 0, 0}, row{4, 1, 1}}) {
        job_ptr job = ntsc_job(video_type_ps_cbr);
        video_setting& v = job->video;
        v.frame_rate_idx = v.frame_rate_idx2 = r.frame_rate;
        v.pulldown_detect = 1;
        v.drop_frame = 1;
        v.progressive = 1;
        v.dvd = 1;
        v.gop_nm = 6;
        // The job is passed by pointer and changed in place, so the fields read through v after
        // the call show what the preparation rewrote.
        params_ptr p = final_of(job.get());
        EXPECT_EQ(v.pulldown_detect, r.pulldown_after) << r.frame_rate;
        EXPECT_EQ(v.drop_frame, r.drop_frame_after) << r.frame_rate;
        EXPECT_EQ(p->ve_i32_pulldown, r.pulldown_after) << r.frame_rate;
        EXPECT_EQ(p->ve_drop_frame, r.drop_frame_after) << r.frame_rate;
        // Inverse 3:2 at 29.97 codes interlaced pictures and at most four anchors a DVD GOP.
        EXPECT_EQ(v.progressive, r.frame_rate == 4 ? 0 : 1) << r.frame_rate;
        EXPECT_EQ(v.gop_nm, r.frame_rate == 4 ? 4 : 6) << r.frame_rate;
    }
}

TEST(JobParams, TimeCodesOfTheRange)
{
    struct row {
        const char* what;
        uint32_t tc_offset;
        int32_t drop_frame, source_code, output_code;
        double fps;
        int32_t first, last;
        uint32_t first_tc, end_tc;
    };
    // ve_tc_end is the time code of encode_last counted from tc_offset. For example, 300 frames at
    // 29.97 without drop frame end at exactly 10 s. With drop frame, 1,800 frames from 1:00:00;00
    // read 1:01:00;02, since frame labels 0 and 1 are skipped at that minute.
    const row rows[] = {
        {"from 0", 0, 0, 4, 4, 30000.0 / 1001, 0, 300, 0, tc(0, 0, 10, 0)},
        {"an hour on, drop-frame", tc(1, 0, 0, 0), 1, 4, 4, 30000.0 / 1001, 0, 1800, tc(1, 0, 0, 0), tc(1, 1, 0, 2)},
        // Frame 250 at 25 is 299.7 at 29.97, rounded to the nearest; the 250 frames from it
        // take the 300 output frames that show them (the job's frames), up to 20 s.
        {"25 to 29.97", 0, 0, 3, 4, 25, 250, 500, tc(0, 0, 10, 0), tc(0, 0, 20, 0)},
        {"23.976 drop-frame", tc(0, 2, 0, 0), 1, 1, 1, 24000.0 / 1001, 0, 1440, tc(0, 2, 0, 0), tc(0, 3, 0, 2)},
    };
    for (const row& r : rows) {
        job_ptr job = ntsc_job(video_type_es_cbr);
        video_setting& v = job->video;
        v.tc_offset = r.tc_offset;
        v.drop_frame = r.drop_frame;
        v.frame_rate_idx = r.source_code;
        v.frame_rate_idx2 = r.output_code;
        job->source.fps = r.fps;
        job->source.encode_first = r.first;
        job->source.encode_last = r.last;
        params_ptr p = final_of(job.get());
        EXPECT_EQ(p->ve_tc_begin_on, 1);
        EXPECT_EQ(p->ve_tc_end_on, 1);
        EXPECT_EQ(p->ve_tc_begin, r.first_tc) << r.what;
        EXPECT_EQ(p->ve_tc_end, r.end_tc) << r.what;
        EXPECT_EQ(p->ve_pps_default.start_tc, r.first_tc) << r.what;
    }

    // The inverse 3:2 commands of the last run follow the range's time codes; the analysis pass
    // takes none.
    job_ptr job = ntsc_job(video_type_es_cbr_2pass);
    // Each pulldown entry's time code is rebuilt from its frame in pulldown_frames plus tc_offset,
    // whatever the list held before. Frame 5 gives 1:00:00:05 and frame 1,800 gives 1:01:00:00,
    // and the entry after the last stays zero.
    job->video.tc_offset = tc(1, 0, 0, 0);
    job->video.pulldown_count = 2;
    job->video.pulldown_list[0] = {tc(9, 9, 9, 9), 1, 2, {}};
    job->video.pulldown_list[1] = {tc(9, 9, 9, 9), 0, 3, {}};
    job->video.pulldown_frames[0] = {5, 0};
    job->video.pulldown_frames[1] = {1800, 0};
    params_ptr p = final_of(job.get());
    EXPECT_EQ(p->ve_pulldown_list[0].timecode, tc(1, 0, 0, 5));
    EXPECT_EQ(p->ve_pulldown_list[0].field, 1);
    EXPECT_EQ(p->ve_pulldown_list[0].command, 2);
    EXPECT_EQ(p->ve_pulldown_list[1].timecode, tc(1, 1, 0, 0));
    EXPECT_EQ(p->ve_pulldown_list[2].timecode, 0u);
    // The record from the final pass is reused, so a zero first entry shows the analysis
    // preparation cleared the list rather than leaving the final pass's entries.
    job->video.video_type = video_type_es_cbr;
    char text[job_error_size];
    ASSERT_EQ(prepare_analysis_params(p.get(), job.get(), text), 0);
    EXPECT_EQ(p->ve_pulldown_list[0].timecode, 0u);
}

// With filter_on set, the preset chosen by pict_type and pict_complexity replaces the picture
// defaults. Type 1 at complexity 2 is checked field by field through a full preparation.
TEST(JobParams, QualityPresetsAndIntraDcPrecision)
{
    job_ptr job = ntsc_job(video_type_es_cbr);
    job->video.filter_on = 1;
    job->video.pict_type = 1;
    job->video.pict_complexity = 2;
    params_ptr p = final_of(job.get());
    const picture_param_set& s = p->ve_pps_default;
    EXPECT_EQ(s.aq_strength, 3);
    EXPECT_EQ(s.prefilter1_on, 1);
    EXPECT_EQ(s.prefilter1_strength, 8);
    EXPECT_EQ(s.prefilter1_gain, 100);
    EXPECT_EQ(s.noise_filter_on, 0);
    EXPECT_EQ(s.noise_threshold, 12);
    EXPECT_EQ(s.offset_planes_on, 1);
    EXPECT_EQ(s.intra_offset_strength, 12);
    EXPECT_EQ(s.non_intra_offset_strength, 6);

    struct corner {
        int32_t type, complexity;
        uint8_t qchar, filter, noise, threshold, planes, intra;
    };
    // Corners of the preset table: types 0 and 2 at complexities 0 and 4, and type 1 at 4.
    // quality_preset_qchar must agree with the aq_strength the full preset sets.
    for (const corner& c : {corner{0, 0, 24, 0, 0, 2, 1, 8}, corner{0, 4, 8, 1, 1, 8, 0, 8},
                            corner{2, 0, 40, 0, 0, 2, 1, 18}, corner{2, 4, 8, 1, 1, 8, 0, 12},
                            corner{1, 4, 1, 1, 1, 16, 0, 12}}) {
        picture_param_set set{};
        apply_quality_preset(&set, c.type, c.complexity);
        EXPECT_EQ(set.aq_strength, c.qchar) << c.type << "/" << c.complexity;
        EXPECT_EQ(set.prefilter1_on, c.filter);
        EXPECT_EQ(set.noise_filter_on, c.noise);
        EXPECT_EQ(set.noise_threshold, c.threshold);
        EXPECT_EQ(set.offset_planes_on, c.planes);
        EXPECT_EQ(set.intra_offset_strength, c.intra);
        EXPECT_EQ(quality_preset_qchar(c.type, c.complexity), c.qchar);
    }
    // Another type: the neutral values; another complexity (either side): nothing changes.
    picture_param_set set{};
    set.prefilter1_on = set.noise_filter_on = set.offset_planes_on = 1;
    apply_quality_preset(&set, 3, 2);
    EXPECT_EQ(set.aq_strength, 16);
    EXPECT_EQ(set.prefilter1_on + set.noise_filter_on + set.offset_planes_on, 0);
    for (int32_t complexity : {5, -1}) {
        picture_param_set same{};
        same.aq_strength = 99;
        apply_quality_preset(&same, 0, complexity);
        EXPECT_EQ(same.aq_strength, 99);
    }

    // Without the preset: the flat-part priority, filters off.
    job->video.filter_on = 0;
    // Without the preset the job's pict_qchar goes straight to aq_strength, so 0xFF must arrive
    // unchanged while every filter stays off.
    job->video.pict_qchar = 0xFF;
    struct dc {
        uint8_t precision, below2, below1;
    };
    // intra_dc_prec 0 leaves both thresholds at 0, 1 sets only the precision-1 threshold to 113,
    // and 2 or 3 set both to 113. The Q-matrix adjustment stays off throughout.
    for (const dc& d : {dc{0, 0, 0}, dc{1, 0, 113}, dc{2, 113, 113}, dc{3, 113, 113}}) {
        job->video.intra_dc_prec = d.precision;
        p = final_of(job.get());
        EXPECT_EQ(p->ve_pps_default.aq_strength, 0xFF);
        EXPECT_EQ(p->ve_pps_default.prefilter1_on, 0);
        EXPECT_EQ(p->ve_pps_default.noise_filter_on, 0);
        EXPECT_EQ(p->ve_pps_default.offset_planes_on, 0);
        EXPECT_EQ(p->ve_pps_default.dc_precision2_below, d.below2) << int(d.precision);
        EXPECT_EQ(p->ve_pps_default.dc_precision1_below, d.below1) << int(d.precision);
        EXPECT_EQ(p->ve_adjust_q_matrix, 0);
    }
}

TEST(JobParams, RefusedJobsLeaveTheRecordAlone)
{
    // Each lambda breaks one setting: a zero gop_m or gop_nm, a brate_idx of 10, a type with two
    // bits set (48 = 16 | 32), an audio mode of 7, or a frame-rate code of 8. Every one must
    // return -1 with some text, and the 0x33 pattern must show nothing was written.
    const std::vector<void (*)(encode_job*)> spoil = {
        [](encode_job* j) { j->video.gop_m = 0; },
        [](encode_job* j) { j->video.gop_nm = 0; },
        [](encode_job* j) { j->audio.brate_idx = 10; },
        [](encode_job* j) { j->video.video_type = 48; },
        [](encode_job* j) { j->audio.aud_mode = 7; },
        [](encode_job* j) { j->video.frame_rate_idx = j->video.frame_rate_idx2 = 8; },
    };
    for (size_t i = 0; i < spoil.size(); ++i) {
        job_ptr job = ntsc_job(video_type_ps_cbr);
        spoil[i](job.get());
        params_ptr p;
        std::memset(p.get(), 0x33, sizeof(tam_params));
        char text[job_error_size] = {};
        EXPECT_EQ(prepare_final_params(p.get(), job.get(), text), -1) << i;
        EXPECT_NE(text[0], '\0') << i;
        EXPECT_EQ(p->xe_exec_mode, 0x33333333) << i;
    }
}

// A rate below the engine's least rate for the job (tam_least_video_rate: what its smallest
// pictures take in the first picture's buffer and in every I-picture period) is refused before
// the engine sees it, naming the key the user wrote and the range of this job; the least rate
// follows the coded picture, the rate control of each pass that codes at the rate, and the
// I-picture period (cbr_brate=100 at 720 x 480 ended in "CBR VBV ovf frame# 0"; 300 was refused
// by a bound of 12 bytes a macroblock, though the engine codes it). The range quoted ends at the
// highest rate the output type leaves the job (a Super Video CD's refusal quoted 15000, then the
// job's rate was cut to 2460).
TEST(JobParams, ARateTooLowForThePicturesIsRefused)
{
    struct row {
        const char* what;
        int32_t video_type, width, height, frame_rate, gop_hdr, gop_nm, gop_m, dvd, half;
        int32_t least;  // kbit/s; 0: the job's rate is not checked
        const char* key;
        int32_t highest;  // the range's end: the output type's highest rate
    };
    const row rows[] = {
        {"720 x 480 program stream", video_type_ps_cbr, 720, 480, 4, 15, 5, 3, 0, 0, 207, "cbr_brate", 15000},
        {"two passes", video_type_ps_cbr_2pass, 720, 480, 4, 15, 5, 3, 0, 0, 207, "cbr_brate", 15000},
        {"one-pass variable rate", video_type_es_vbr, 720, 480, 4, 15, 5, 3, 0, 0, 207, "vbr_brate_avg", 15000},
        {"two-pass variable rate", video_type_es_vbr_2pass, 720, 576, 3, 15, 5, 3, 0, 0, 206, "vbr_brate_avg", 15000},
        {"GOPs of 300 with an I picture every 15", video_type_ps_cbr, 720, 480, 4, 300, 5, 3, 0, 0, 206, "cbr_brate",
         15000},
        {"an I picture every 300", video_type_ps_cbr, 720, 480, 4, 300, 100, 3, 0, 0, 98, "cbr_brate", 15000},
        // The final pass's buffer holds what its analysis pass, the one pass, starts with.
        {"the first picture's buffer of two passes, as of one", video_type_ps_cbr_2pass, 720, 480, 4, 300, 300, 1, 0,
         0, 98, "cbr_brate", 15000},
        {"I pictures only", video_type_ps_cbr, 720, 480, 4, 1, 1, 1, 0, 0, 1812, "cbr_brate", 15000},
        {"halved", video_type_mpeg1_system, 720, 480, 4, 15, 5, 3, 0, 1, 53, "cbr_brate", 15000},
        {"a DVD frame from 352 x 240, whose rate ends at a DVD's", video_type_ps_cbr, 352, 240, 4, 15, 5, 3, 1, 0, 207,
         "cbr_brate", 9800},
        {"Super Video CD, whose GOPs stay one I-picture period long and whose rate ends at its own", video_type_svcd,
         480, 480, 4, 300, 5, 3, 0, 0, 142, "cbr_brate", 2460},
        {"Video CD at its own rate", video_type_vcd, 352, 240, 4, 15, 5, 3, 0, 0, 0, "", 0},
        {"Video CD's analysis pass", video_type_vcd_2pass, 352, 240, 4, 15, 5, 3, 0, 0, 53, "cbr_brate", 15000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        job_ptr job = ntsc_job(r.video_type);
        video_setting& v = job->video;
        v.width = r.width;
        v.height = r.height;
        v.frame_rate_idx = v.frame_rate_idx2 = r.frame_rate;
        v.gop_hdr = r.gop_hdr;
        v.gop_nm = r.gop_nm;
        v.gop_m = r.gop_m;
        v.dvd = r.dvd;
        v.half_width = v.half_height = r.half;
        v.vbr_brate_min = 0;
        char text[job_error_size] = {};
        // Each row is tried at 1, least - 1 and least, and must be refused below least and
        // accepted at it. Rows with least 0 are never refused, so their values of 1, -1 and 0 only
        // show the rate goes unchecked.
        for (const int32_t rate : {1, r.least - 1, r.least}) {
            v.cbr_brate = v.vbr_brate_avg = rate;
            const bool refused = r.least > 0 && rate < r.least;
            EXPECT_EQ(job_rate_check(job.get(), text), refused ? -1 : 0) << rate << ": " << text;
            if (refused) {
                // Only the start of the message is fixed: the key, the rate given, and the range
                // from least to the type's highest rate. What follows the colon is left to the
                // function.
                const std::string said = std::string(r.key) + "=" + std::to_string(rate) +
                                         " is not allowed for this job (" + std::to_string(r.least) + " to " +
                                         std::to_string(r.highest) + ": ";
                EXPECT_EQ(std::string(text).substr(0, said.size()), said);
            }
        }
    }
}

// A pass stopped by a picture too big for the buffer at the coarsest coding (the engine's figures
// of it): the job's line says the rate is too low for the source in the user's words, naming the
// keys the job's type reads and their values, the picture and what it took.
TEST(JobParams, ARateTooLowForTheSourceIsSaidWithItsKeys)
{
    // figures gives the picture number, its type, the bytes it took and the buffer's size. The
    // buffer's fraction is dropped in the text, so 10,714.80 reads 10714.
    struct row {
        int32_t video_type;
        tam_overflow figures;
        const char* said;
    };
    const row rows[] = {
        {video_type_ps_cbr_2pass, {30, PICTURE_TYPE_I, 13900, 10714.80},
         "cbr_brate=400 is too low for this source: picture 30, an I picture, takes 13900 bytes even at the coarsest "
         "coding, where the buffer holds 10714; give the job a higher cbr_brate"},
        {video_type_es_vbr, {15, PICTURE_TYPE_P, 13840, 13588.62},
         "vbr_brate_avg=300 and vbr_brate_max=450 are too low for this source: picture 15, a P picture, takes 13840 "
         "bytes even at the coarsest coding, where the buffer holds 13588; give the job a higher vbr_brate_avg and "
         "vbr_brate_max"},
        {video_type_vcd, {2, PICTURE_TYPE_B, 9000, 8000.0},
         "the Video CD rate of 1150 kbit/s is too low for this source: picture 2, a B picture, takes 9000 bytes even at "
         "the coarsest coding, where the buffer holds 8000; a Video CD takes no other rate, so choose another output "
         "type for this source"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.video_type);
        job_ptr job = ntsc_job(r.video_type);
        job->video.cbr_brate = 400;
        job->video.vbr_brate_avg = 300;
        job->video.vbr_brate_max = 450;
        char out[2 * job_error_size] = {};
        // The keys named follow the type: constant-rate types name cbr_brate, one-pass VBR names
        // vbr_brate_avg and vbr_brate_max, and a Video CD names its fixed 1,150 kbit/s instead of
        // the job's 400.
        job_rate_too_low(job.get(), r.figures, out, sizeof out);
        EXPECT_STREQ(out, r.said);
    }
}

}  // namespace
