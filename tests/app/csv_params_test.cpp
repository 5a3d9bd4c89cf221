// CSV parameter files: the 50 lines written, and reading what a user or another program may
// have put in one.
#include "app/csv_params.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/job.h"
#include "app/templates.h"

namespace {

// Builds a path under TEST_TMPDIR when that is set and not empty, and under /tmp otherwise.
std::string temp_path(const char* name)
{
    const char* dir = std::getenv("TEST_TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

// getline drops each '\n' but would keep a '\r', so the exact matches below also show that
// csv_write ends its lines with a bare '\n'.
std::vector<std::string> lines_of(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The text is passed with its size, so csv_parse reads it as a buffer and the last line needs no
// terminator.
void parse(const std::string& text, encode_job* job) { csv_parse(text.data(), text.size(), job); }

TEST(CsvParams, AFileHolds50LinesAndReadsBack)
{
    encode_job* job = job_alloc();
    std::snprintf(job->title, sizeof job->title, "Film, 24p");
    job->audio.output_format.nSamplesPerSec = 0xFFFFFFFFu;  // "Default"
    job->video.tc_ref = 0x01000000;
    job->video.letter_box = 1;
    job->video.video_type = video_type_svcd_2pass;
    const std::string path = temp_path("params.csv");
    // csv_write is handed the stream directly and returns 0 on success.
    ASSERT_EQ(csv_write(std::fopen(path.c_str(), "w"), job), 0);
    const std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines[0], "Title,Film, 24p");
    // Values are written in decimal: video_type_svcd_2pass appears as 4096, and tc_ref 0x01000000
    // as 16777216.
    EXPECT_EQ(lines[1], "Video type,4096");
    EXPECT_EQ(lines[4], "Timecode ref offset,16777216");
    // The all-ones rate is written as an unsigned number.
    EXPECT_EQ(lines[33], "Sampling frequency,4294967295");
    EXPECT_EQ(lines[49], "Resize interpolation,2");

    encode_job* back = job_alloc();
    ASSERT_EQ(csv_read(path.c_str(), back), 0);
    // The title's comma is written unquoted, so reading it back ends the title at that comma.
    EXPECT_STREQ(back->title, "Film") << "a title is read up to its comma";
    for (const template_value& t : template_values)
        EXPECT_EQ(t.get(*back), t.get(*job)) << t.name;
    // 4294967295 reads back with all 32 bits set, which is -1 as int32_t.
    EXPECT_EQ(static_cast<int32_t>(back->audio.output_format.nSamplesPerSec), -1);
    job_free(back);
    job_free(job);
}

TEST(CsvParams, NamesValuesAndLines)
{
    encode_job* job = job_alloc();
    job->video.tc_offset = 0x00010203;
    job->pre.resize_enable = 1;
    parse("title,lower\r\n"
          "timecode ref offset,33554432\r\n"
          "video type,1\n"
          "GOP (M),2,extra\n"
          "Letter box,257\n"
          "Drop frame,  -0\n"
          "CBR bitrate,abc\n"
          "Stereo mode\n"
          "pict_type,2\n"
          "Picture complexity,+4",
          job);
    EXPECT_STREQ(job->title, "lower");
    // 33554432 is 0x02000000.
    EXPECT_EQ(job->video.tc_ref, 0x02000000u);
    EXPECT_EQ(job->video.video_type, 16) << "names are compared with their case";
    EXPECT_EQ(job->video.gop_m, 2);
    // 257 is 0x101, so the field keeps only 1.
    EXPECT_EQ(job->video.letter_box, 1) << "the low byte of 257";
    EXPECT_EQ(job->video.cbr_brate, 6000) << "no number";
    EXPECT_EQ(job->video.pict_type, 0) << "older names are not read";
    EXPECT_EQ(job->video.pict_complexity, 4) << "the last line needs no line end";
    // Only fields named by a usable line change; tc_offset and resize_enable keep what the test
    // set.
    EXPECT_EQ(job->video.tc_offset, 0x00010203u) << "nothing else is reset";
    EXPECT_EQ(job->pre.resize_enable, 1);
    job_free(job);
}

TEST(CsvParams, ValuesTheProgramCannotUseLeaveTheirFields)
{
    encode_job* job = job_alloc();
    job->video.gop_nm = 4;
    job->video.vbr_brate_min = 1000;
    parse("GOP (N/M),0\n"
          "Video type,3\n"
          "Audio bitrate index,10\n"
          "Sampling frequency,-2\n"
          "Qchar,4294967295\n"
          "VBR bitrate (min),9500\n"
          "Blank top,600\n"
          "Is PAL,1\n",
          job);
    // Each refused value leaves the field as job_alloc or the test set it: 16 is that default for
    // video_type and pict_qchar, and 7 for brate_idx.
    EXPECT_EQ(job->video.gop_nm, 4);
    EXPECT_EQ(job->video.video_type, 16);
    EXPECT_EQ(job->audio.brate_idx, 7);
    EXPECT_EQ(uint32_t{job->audio.output_format.nSamplesPerSec}, 0xFFFFFFFFu);
    EXPECT_EQ(job->video.pict_qchar, 16);
    // A minimum of 9500 would break min <= avg <= max, so the whole line is refused.
    EXPECT_EQ(job->video.vbr_brate_min, 1000) << "above the average of 6000";
    EXPECT_EQ(job->pre.crop_top, 0);
    EXPECT_EQ(job->video.is_pal, 1) << "a usable line beside them is taken";
    job_free(job);
}

TEST(CsvParams, OverLongLinesAreDroppedWhole)
{
    encode_job* job = job_alloc();
    // 300 characters: the tail must not be read as a line of its own.
    const std::string tail = "GOP (M),1";
    // 6 + 285 + 9 gives 300 characters. gop_m stays at 3 only if the trailing "GOP (M),1" is not
    // read as a line of its own.
    std::string text = "Title," + std::string(300 - 6 - tail.size(), 'x') + tail + "\nGOP (N/M),3\n";
    parse(text, job);
    EXPECT_STREQ(job->title, "");
    EXPECT_EQ(job->video.gop_m, 3);
    EXPECT_EQ(job->video.gop_nm, 3);
    // 255 characters are a line; a 127-character title is kept whole.
    text = "Title," + std::string(249, 'y');
    parse(text, job);
    // 127 characters plus the terminator fill the title.
    EXPECT_EQ(std::strlen(job->title), 127u);
    job_free(job);
}

TEST(CsvParams, FailuresAreReported)
{
    encode_job* job = job_alloc();
    // A missing file gives -1.
    EXPECT_EQ(csv_read(temp_path("no-such-file.csv").c_str(), job), -1);
    // What is no regular file is not read: a FIFO without a writer would hold the program in
    // its open for ever, /dev/zero in its reading.
    const std::string fifo = temp_path("params.fifo");
    // Mode 0600 makes a FIFO that no process writes to, so opening it for reading would wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(csv_read(fifo.c_str(), job), -1);
    std::remove(fifo.c_str());
    EXPECT_EQ(csv_read("/dev/zero", job), -1);
    // /dev/full can be opened, but every write to it fails with ENOSPC. The check is skipped where
    // the device cannot be opened.
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full) {
        EXPECT_EQ(csv_write(full, job), -1) << "a full disk is no success";
    }
    job_free(job);
}

}  // namespace
