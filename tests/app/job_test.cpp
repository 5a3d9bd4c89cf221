/*
 * Tests the encode job's whole life: a job from job_alloc starts with defaults, job_check refuses
 * what it cannot use, and job_copy and job_free manage the source reader a job owns. The Job
 * fixture installs counting fake reader operations before each test, so clones and destroys can be
 * counted without a media file. Later tests follow frame counts through rate conversion, check the
 * inverse 3:2 tables that are made only when written, and check the frame ring's view of
 * current_job. The JobReader test runs with the readers' own operations on an AVI file made by
 * ffmpeg.
 */
#include "app/job.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/source_reader.h"

using media::CAV;

namespace {

// Readers of our own: the job sees them only through the installed operations.
int g_destroyed = 0;
// Counters for the fake operations, zeroed in SetUp so each test counts only its own clones and
// destroys.
int g_cloned = 0;
std::vector<int*> g_live;

// A fake reader is a heap int under a CAV pointer; the test never uses it as a CAV, and only
// fake_destroy frees it, as the int it is.
CAV* fake_reader() { return reinterpret_cast<CAV*>(new int(7)); }

void fake_destroy(CAV* reader)
{
    ++g_destroyed;
    delete reinterpret_cast<int*>(reader);
}

// Ignores its argument and returns a new int, so a copied job always holds a pointer different
// from the original's.
CAV* fake_clone(const CAV*)
{
    ++g_cloned;
    return fake_reader();
}

const source_reader_ops fake_ops = {fake_destroy, fake_clone};

class Job : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_destroyed = g_cloned = 0;
        // Installed before any job is made, so every job_copy and job_free in the test reaches the
        // counting fakes.
        job_set_reader_ops(&fake_ops);
    }
    // Putting nullptr back keeps the fakes out of tests outside this fixture, such as JobReader,
    // which opens a real file.
    void TearDown() override { job_set_reader_ops(nullptr); }
};

TEST_F(Job, NewJobsHaveTheDefaults)
{
    encode_job* job = job_alloc();
    ASSERT_NE(job, nullptr);
    const video_setting& v = job->video;
    EXPECT_EQ(v.tc_ref, media::timecode_pack(1, 0, 0, 0));
    EXPECT_EQ(v.tc_offset, 0u);
    EXPECT_EQ(v.video_type, video_type_ps_cbr);
    EXPECT_EQ(v.packet_size, 2048);
    EXPECT_EQ(v.gop_hdr, 15);
    // Only the product is fixed, not how the 15 is split between N/M and M.
    EXPECT_EQ(v.gop_nm * v.gop_m, 15);
    EXPECT_EQ(v.alternate_scan, 1);
    EXPECT_EQ(v.intra_dc_prec, 2);
    EXPECT_EQ(job->audio.brate_idx, 7);
    EXPECT_EQ(audio_bitrate_table[job->audio.brate_idx], 256);
    EXPECT_EQ(job->audio.output_format.nChannels, 2);
    // The field reads as -1 once cast to a signed 32-bit value.
    EXPECT_EQ(static_cast<int32_t>(job->audio.output_format.nSamplesPerSec), -1);
    EXPECT_EQ(job->pre.resize_intplt, 2);
    EXPECT_EQ(job->aud_out, 1);
    EXPECT_EQ(job->source.scale, 1);
    EXPECT_EQ(job->source.reader, nullptr);
    EXPECT_EQ(job->timecode.to_frames[1], tc_to_frames_30df);
    char text[job_error_size];
    // The defaults leave the output rate unset, so the check fails until both rate indices are
    // given 4.
    EXPECT_EQ(job_check(job, text), -1) << "no output rate yet";
    job->video.frame_rate_idx = job->video.frame_rate_idx2 = 4;
    EXPECT_EQ(job_check(job, text), 0) << text;
    job_free(job);
    EXPECT_EQ(g_destroyed, 0);  // a source never opened has no reader to destroy
}

TEST_F(Job, CopiesNeverShareAReader)
{
    encode_job* a = job_alloc();
    encode_job* b = job_alloc();
    std::strcpy(a->source.video_path, "/media/clips/take.1/shot.avi");
    a->source.reader = fake_reader();
    a->source.fps = 25;
    a->source.encode_last = 250;
    a->source.trim_start = 44100;
    a->video.pulldown_count = 2;
    a->video.pulldown_list[1].timecode = 77;
    a->audio.stereo = 3;
    a->pre.crop_top = 8;
    a->template_action = 3;
    std::strcpy(a->title, "shot");
    // b already owns a reader, so the copy must destroy it before it takes a clone of a's.
    b->source.reader = fake_reader();

    job_copy(b, a);
    EXPECT_EQ(g_destroyed, 1);  // b's own reader
    EXPECT_EQ(g_cloned, 1);
    ASSERT_NE(b->source.reader, nullptr);
    EXPECT_NE(b->source.reader, a->source.reader);
    EXPECT_STREQ(source_file_name(&b->source), "shot.avi");
    // The file name must point into b's own path buffer, not into a's.
    EXPECT_GE(source_file_name(&b->source), b->source.video_path);
    EXPECT_LT(source_file_name(&b->source), b->source.video_path + job_path_size);
    EXPECT_EQ(b->source.trim_start, 44100);
    EXPECT_EQ(b->video.pulldown_list[1].timecode, 77u);
    // A write to b's table must leave a's unchanged, which shows the copy has its own storage.
    b->video.pulldown_list[1].timecode = 78;  // the copy's own table
    EXPECT_EQ(a->video.pulldown_list[1].timecode, 77u);
    EXPECT_EQ(b->audio.stereo, 3);
    EXPECT_EQ(b->pre.crop_top, 8);
    EXPECT_STREQ(b->title, "shot");
    EXPECT_EQ(b->template_action, 0);  // not copied

    // Onto itself: nothing changes, the reader stays.
    std::vector<unsigned char> before(sizeof(encode_job));
    // A byte-for-byte snapshot shows that a self-copy changes nothing, the reader pointer
    // included, and neither clones nor destroys.
    std::memcpy(before.data(), a, sizeof(encode_job));
    EXPECT_EQ(job_copy(a, a), a);
    EXPECT_EQ(std::memcmp(before.data(), a, sizeof(encode_job)), 0);
    EXPECT_EQ(g_cloned, 1);
    EXPECT_EQ(g_destroyed, 1);

    job_free(a);
    job_free(b);
    // One destroy from the copy, plus a's reader and b's clone.
    EXPECT_EQ(g_destroyed, 3);
    // The default job has an empty path, so its file name is empty.
    EXPECT_STREQ(source_file_name(&default_job.source), "");
}

// A job holds its settings only: its inverse 3:2 tables (half a megabyte) are made when a run
// or a file writes them, read as zeros until then, and go with the defaults.
TEST_F(Job, TheInverseTablesAreMadeWhenWritten)
{
    // Half a megabyte of tables could not fit in this size, so they cannot be held inside the job.
    EXPECT_LT(sizeof(encode_job), 4096u);
    encode_job* a = job_alloc();
    // Reading through a const view must not make either table.
    const video_setting& view = a->video;
    EXPECT_FALSE(view.pulldown_list.made());
    EXPECT_EQ(view.pulldown_list[tam_pulldown_count - 1].timecode, 0u);
    EXPECT_EQ(view.pulldown_frames[5].offset, 0);
    EXPECT_FALSE(view.pulldown_list.made() || view.pulldown_frames.made());

    encode_job* b = job_alloc();
    // A write through the non-const job makes pulldown_frames only.
    b->video.pulldown_frames[3].offset = 9;
    ASSERT_TRUE(b->video.pulldown_frames.made());
    // The copy makes a's frames table and leaves its list table unmade, since b has no list table.
    job_copy(a, b);
    EXPECT_TRUE(view.pulldown_frames.made());
    EXPECT_FALSE(view.pulldown_list.made());
    EXPECT_EQ(view.pulldown_frames[3].offset, 9);
    // A copy of a job without tables gives its tables back.
    job_init(b);
    EXPECT_FALSE(b->video.pulldown_frames.made());
    job_copy(a, b);
    EXPECT_FALSE(view.pulldown_frames.made());
    EXPECT_EQ(view.pulldown_frames[3].offset, 0);
    job_free(a);
    job_free(b);
}

TEST_F(Job, FrameCountsAtTheOutputRate)
{
    encode_job* job = job_alloc();
    job->source.encode_first = 100;
    job->source.encode_last = 350;
    // 100 to 350 is a range of 250 source frames.
    job->source.fps = 25;
    struct row {
        int32_t source_code, output_code;
        double fps;
        int32_t frames;
    };
    const row rows[] = {
        {3, 3, 25, 250},
        // Every output frame that shows a source frame: 250 x (30000 / 1001) / 25 = 299.7
        // gives 300, the last showing source frame trunc(299 x 0.834) = 249.
        {3, 4, 25, 300},
        {1, 4, 24000.0 / 1001, 313},  // 23.976 to 29.97: 312.5; frame 312 shows 249
        {4, 1, 30000.0 / 1001, 200},  // 29.97 to 23.976: every fifth frame skipped
        {1, 4, 23.976, 313},          // a source at exactly 23.976, a little slower
        {0, 4, 0, 250},               // no source rate: the frames as they are
    };
    for (const row& r : rows) {
        job->video.frame_rate_idx = r.source_code;
        job->video.frame_rate_idx2 = r.output_code;
        job->source.fps = r.fps;
        job_frame_count(job);
        EXPECT_EQ(job->job_frames, r.frames) << r.source_code << " to " << r.output_code;
        // The last output frame shows a frame of the range, the one after it would not.
        const double ratio = job_conversion_ratio(job);
        if (ratio > 0) {
            EXPECT_LT(converted_source_frame(ratio, r.frames - 1), 250);
            EXPECT_GE(converted_source_frame(ratio, r.frames), 250);
        }
    }
    job_free(job);

    // 23.976 to 29.97: one output frame in five repeats the one before it, from the first.
    const double film = (24000.0 / 1001) / (30000.0 / 1001);
    // The expected frames equal trunc(g x 0.8): 6 x 0.8 = 4.8 shows frame 4 a second time, and 11
    // x 0.8 = 8.8 shows frame 8 again.
    const int32_t shown[] = {0, 0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 8};
    for (int32_t g = 0; g < 12; ++g)
        EXPECT_EQ(converted_source_frame(film, g), shown[g]) << g;
}

TEST_F(Job, ValuesFromFilesAreCheckedBeforeUse)
{
    struct row {
        const char* what;
        void (*spoil)(encode_job*);
        const char* message;
    };
    // Each row spoils one value of a job that would otherwise pass.
    const row rows[] = {
        {"no type", [](encode_job* j) { j->video.video_type = 0; }, "video_type=0 is not allowed (1, 2, 4, 8,"},
        {"two types", [](encode_job* j) { j->video.video_type = 3; }, "video_type=3 is not allowed (1, 2, 4, 8,"},
        {"type beyond", [](encode_job* j) { j->video.video_type = 16384; }, "video_type=16384 is not allowed (1, 2, 4,"},
        {"M 0", [](encode_job* j) { j->video.gop_m = 0; }, "gop_m=0 is not allowed (1 to 3)"},
        {"N/M 0", [](encode_job* j) { j->video.gop_nm = 0; }, "gop_nm=0 is not allowed (1 to 65535)"},
        {"bit rate 10", [](encode_job* j) { j->audio.brate_idx = 10; }, "brate_idx=10 is not allowed (0 to 9)"},
        {"bit rate -1", [](encode_job* j) { j->audio.brate_idx = -1; }, "brate_idx=-1 is not allowed (0 to 9)"},
        {"audio mode 1", [](encode_job* j) { j->audio.aud_mode = 1; }, "aud_mode=1 is not allowed (0, 2, 3)"},
        {"stereo 4", [](encode_job* j) { j->audio.stereo = 4; }, "stereo=4 is not allowed (0 to 3)"},
        // What the engine would refuse is refused here, before it is handed over.
        {"offset line 2", [](encode_job* j) { j->video.offset_line = 2; }, "offset_line=2 is not allowed (0 or 1)"},
        {"GOP too long", [](encode_job* j) { j->video.gop_hdr = 70000; }, "gop_hdr=70000 is not allowed (0 to 65535)"},
        {"CBR 0", [](encode_job* j) { j->video.cbr_brate = 0; }, "cbr_brate=0 is not allowed (1 to 15000)"},
        {"50 fps out", [](encode_job* j) { j->video.frame_rate_idx = j->video.frame_rate_idx2 = 6; },
         "No time code counting for frame-rate index 6"},
        {"no source rate", [](encode_job* j) { j->video.frame_rate_idx = 3; },
         "The source's frame rate is unknown, so it cannot be converted to frame-rate index 4"},
        // Frame 0 would carry a time code before 00:00:00:00 (it was folded into a tc_offset of
        // 2902858761, refused under a key the user never wrote).
        {"reference frame beyond its time code", [](encode_job* j) { j->video.tc_ref_frm = 108001; },
         "tc_ref_frm=108001 is not allowed for this job (0 to 108000: the reference time code 01:00:00:00 is "
         "frame 108000"},
        {"the same in drop-frame counting", [](encode_job* j) { j->video.drop_frame = 1, j->video.tc_ref_frm = INT32_MAX; },
         "tc_ref_frm=2147483647 is not allowed for this job (0 to 107892: "},
        {"long list", [](encode_job* j) { j->video.pulldown_count = tam_pulldown_count + 1; },
         "32769 inverse 3:2 pulldown entries: at most 32768 are kept"},
        {"long vaf", [](encode_job* j) {
             j->video.video_type = video_type_es_cbr_2pass;
             std::memset(j->vaf_file, 'v', 256);
         }, "The video information file name is longer than 255 characters"},
        {"interpolation 3", [](encode_job* j) {
             // Each resize row sets resize_enable along with its values.
             j->pre.resize_enable = 1, j->pre.resize_width = 352, j->pre.resize_height = 240, j->pre.resize_intplt = 3;
         }, "resize_intplt=3 is not allowed (0 to 2)"},
        {"resize beyond the slot", [](encode_job* j) {
             j->pre.resize_enable = 1, j->pre.resize_width = 768, j->pre.resize_height = 576;
         }, "resize_width=768 is not allowed (0 to 720)"},
        {"resize to nothing", [](encode_job* j) {
             j->pre.resize_enable = 1, j->pre.resize_width = 1, j->pre.resize_height = 576;
         }, "A resize to 1 x 576 is outside 2 x 2 to 720 x 576"},
        {"negative margin", [](encode_job* j) { j->pre.crop_enable = 1, j->pre.crop_left = -2; },
         "crop_left=-2 is not allowed (0 to 720)"},
    };
    for (const row& r : rows) {
        encode_job* job = job_alloc();
        // The same rate indices under which a default job passes, so the spoiled value alone
        // decides the result.
        job->video.frame_rate_idx = job->video.frame_rate_idx2 = 4;
        r.spoil(job);
        char text[job_error_size] = {};
        EXPECT_EQ(job_check(job, text), -1) << r.what;
        // Only the start of the message is compared, so a longer tail in the message does not fail
        // the row.
        EXPECT_EQ(std::string(text).substr(0, std::strlen(r.message)), r.message) << r.what;
        job_free(job);
    }
    // The reference frame at its time code's own frame puts 00:00:00:00 on frame 0.
    encode_job* job = job_alloc();
    job->video.frame_rate_idx = job->video.frame_rate_idx2 = 4;
    // At 30 frames a second without drop frame, 01:00:00:00 is 3600 x 30 = 108000. With drop
    // frame, 2 numbers are skipped in each of 54 minutes, which gives the 107892 in the row above.
    job->video.tc_ref_frm = 108000;
    char text[job_error_size] = {};
    EXPECT_EQ(job_check(job, text), 0) << text;
    job_free(job);
}

TEST_F(Job, TheFrameRingReadsTheCurrentJob)
{
    encode_job* job = job_alloc();
    job->video.out_width = 704;
    job->video.out_height = 480;
    job->audio.output_format.nSamplesPerSec = 48000;
    job->source.audio_start = 1234;
    // The link reads the job through current_job, not through an argument.
    current_job = job;
    const media::frame_ring_job_link& link = encode_job_ring_link;
    EXPECT_EQ(link.current(), job);
    int32_t w = 0, h = 0;
    link.out_size(job, &w, &h);
    EXPECT_EQ(w, 704);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(link.output_rate(job), 48000);
    EXPECT_EQ(link.audio_start(job), 1234);
    EXPECT_EQ(link.last_samples(job), job->audio.last_samples);
    // No source was opened, so there is no audio reader.
    EXPECT_EQ(link.audio_reader(job), nullptr);
    // Cleared before job_free, so the link is not left pointing at a freed job.
    current_job = nullptr;
    EXPECT_EQ(link.current(), nullptr);
    job_free(job);
}

TEST(JobTypes, MasksAndAnalysisTypes)
{
    int32_t known = 0;
    // The scan covers -1 to 0x4000 and expects exactly 14 known types.
    for (int32_t type = -1; type <= 0x4000; ++type)
        known += video_type_known(type) ? 1 : 0;
    EXPECT_EQ(known, 14);
    struct row {
        int32_t type, analysis;
    };
    for (const row& r : {row{2, 1}, row{8, 4}, row{32, 1}, row{1024, 64}, row{2048, 64}, row{4096, 256},
                         row{8192, 512}, row{1, 0}, row{16, 0}, row{512, 0}}) {
        EXPECT_EQ(video_type_analysis(r.type), r.analysis) << r.type;
        // A type counts as two-pass exactly when it has an analysis type.
        EXPECT_EQ((r.type & video_type_two_pass_mask) != 0, r.analysis != 0) << r.type;
    }
}

}  // namespace

namespace {

// With the readers' own operations: a source opens from its path, a copied job gets a clone
// that is not open, and freeing the jobs destroys both readers.
TEST(JobReader, SourceOpensAndCopiesGetUnopenedClones)
{
    // The process id keeps concurrent runs from writing the same file.
    const std::string path = ::testing::TempDir() + "job_source_" + std::to_string(::getpid()) + ".avi";
    // Needs ffmpeg on the PATH; it writes three 32 x 16 frames of raw YUYV video to an AVI file.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=32x16:r=25 -frames:v 3 -c:v rawvideo "
                           "-pix_fmt yuyv422 '" + path + "'").c_str()),
              0);
    encode_job* a = job_alloc();
    ASSERT_NE(a, nullptr);
    std::snprintf(a->source.video_path, sizeof a->source.video_path, "%s", path.c_str());
    char errbuf[media::reader_error_room] = {};
    // On failure the message is in errbuf, which the assertion prints.
    ASSERT_EQ(source_open(errbuf, &a->source), 0) << errbuf;
    ASSERT_NE(a->source.reader, nullptr);
    EXPECT_TRUE(a->source.reader->is_video_open());
    EXPECT_EQ(source_check_open(&a->source), 0);

    encode_job* b = job_alloc();
    ASSERT_NE(b, nullptr);
    // The clone is of the same reader kind as a's, but its video is not open.
    job_copy(b, a);
    ASSERT_NE(b->source.reader, nullptr);
    EXPECT_NE(b->source.reader, a->source.reader);
    EXPECT_EQ(b->source.reader->kind(), media::reader_avi2);
    EXPECT_FALSE(b->source.reader->is_video_open());
    // Checking an unopened clone returns -1 and leaves the reader null.
    EXPECT_EQ(source_check_open(&b->source), -1);
    EXPECT_EQ(b->source.reader, nullptr);
    job_free(b);

    // Once the file is gone, a fresh open of the same path fails and clears a's reader.
    std::remove(path.c_str());
    ASSERT_EQ(source_open(errbuf, &a->source), -1);
    EXPECT_EQ(a->source.reader, nullptr);
    EXPECT_EQ(std::string(errbuf), "CreateFile(\"" + path + "\") : No such file or directory (2)");
    job_free(a);
}

}  // namespace
