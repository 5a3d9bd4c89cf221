// Control lists, source probes and the command line: a list written and read back keeps its
// rows and settings; the header, over-long lines, bad values and the inverse 3:2 cap; items
// whose sources are missing are dropped with a warning; probe_video and probe_audio on AVI
// files made by ffmpeg; the command-line grammar over a recording target.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/ecl.h"
#include "app/encode_run.h"
#include "app/job.h"
#include "app/job_outcome.h"
#include "app/output_rules.h"
#include "app/settings.h"
#include "app/source_probe.h"
#include "imaging/slots.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/source_reader.h"
#include "tests/support/job_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/tool_output.h"

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new job_fixture::frames_environment);

// 720 x 480 at 29.97 with 22,050 Hz mono audio; and 352 x 288 at 15 frames a second.
const test_tools::made_file& ntsc_avi()
{
    static const test_tools::made_file file(
        "ecl_ntsc.avi", "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 -f lavfi -i "
                        "sine=f=440:r=22050 -frames:v 20 -t 0.7 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -ac 1 "
                        "-f avi");
    return file;
}
const test_tools::made_file& slow_avi()
{
    static const test_tools::made_file file(
        "ecl_slow.avi", "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=15 -frames:v 10 "
                        "-c:v rawvideo -pix_fmt yuyv422 -f avi");
    return file;
}
const test_tools::made_file& large_avi()
{
    static const test_tools::made_file file(
        "ecl_large.avi", "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=800x600:rate=25 -frames:v 2 "
                         "-c:v rawvideo -pix_fmt yuyv422 -f avi");
    return file;
}

struct owned_jobs {
    std::vector<encode_job*> jobs;
    ~owned_jobs()
    {
        for (encode_job* j : jobs)
            job_free(j);
    }
    std::vector<const encode_job*> view() const { return {jobs.begin(), jobs.end()}; }
};

std::FILE* text_stream(const std::string& text)
{
    std::FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

// Parses a list's text; the items' values are checked but no source is opened.
int parse_text(const std::string& text, owned_jobs* out)
{
    std::FILE* f = text_stream(text);
    const int r = ecl_parse(f, "test.ecl", [out](encode_job* job) { out->jobs.push_back(job); });
    std::fclose(f);
    return r;
}

// Parses a list of one item holding `lines` (from line 4): what the log says of it.
std::string read_one_item(const std::string& lines, owned_jobs* read)
{
    log_capture log;
    EXPECT_EQ(parse_text(std::string(ecl_header) + "\n[item]\n" + lines + "\n", read), 1);
    EXPECT_EQ(read->jobs.size(), 1u);
    return log.text();
}

encode_job* sample_job(int n)
{
    encode_job* job = job_alloc();
    std::snprintf(job->title, sizeof job->title, "item %d", n);
    std::snprintf(job->source.video_path, sizeof job->source.video_path, "/films/take %d.avi", n);
    std::snprintf(job->vid_file, sizeof job->vid_file, "/out/take%d.mpg", n);
    std::snprintf(job->vaf_file, sizeof job->vaf_file, "/out/take%d.vaf", n);
    std::snprintf(job->aud_file, sizeof job->aud_file, "/out/take%d.mp2", n);
    job->video.video_type = n == 1 ? video_type_svcd_2pass : video_type_ps_cbr;
    job->video.tc_offset = 0x173B3B1D;  // 23:59:59:29
    job->video.cbr_brate = 2500 + n;
    job->video.gop_m = 2;
    job->video.gop_nm = 4;
    job->video.progressive = 1;
    job->pre.crop_enable = 1;
    job->pre.crop_top = 8;
    job->pre.resize_enable = 1;
    job->pre.resize_width = 480;
    job->pre.resize_height = 576;
    job->audio.output_format.nSamplesPerSec = 44100;
    job->source.encode_first = 3;
    job->source.encode_last = 17;
    if (n == 1) {
        std::snprintf(job->source.audio_path, sizeof job->source.audio_path, "/films/take 1.wav");
        job->source.ext_audio = 1;
        job->video.pulldown_count = 2;
        job->video.pulldown_frames[0] = {12, 7};
        job->video.pulldown_list[0].field = 1;
        job->video.pulldown_list[0].command = 3;
        job->video.pulldown_frames[1] = {40, 0};
        job->video.pulldown_list[1].command = 2;
    }
    return job;
}

TEST(ControlList, WrittenListReadsBackTheSameRows)
{
    owned_jobs written;
    written.jobs = {sample_job(1), sample_job(2)};
    test_tools::temp_path file("round.ecl");
    ASSERT_EQ(ecl_write(file.path.c_str(), written.view()), 1);

    std::FILE* f = std::fopen(file.path.c_str(), "r");
    char first[64] = {};
    ASSERT_TRUE(std::fgets(first, sizeof first, f));
    EXPECT_STREQ(first, ecl_header);
    std::fclose(f);

    owned_jobs read;
    f = std::fopen(file.path.c_str(), "r");
    {
        // Every line the writer writes is one the reader takes without a word.
        log_capture log;
        ASSERT_EQ(ecl_parse(f, "round.ecl", [&](encode_job* j) { read.jobs.push_back(j); }), 1);
        EXPECT_EQ(log.text(), "");
    }
    std::fclose(f);
    ASSERT_EQ(read.jobs.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const encode_job& a = *written.jobs[i];
        const encode_job& b = *read.jobs[i];
        EXPECT_STREQ(a.title, b.title);
        EXPECT_STREQ(a.vid_file, b.vid_file);
        EXPECT_STREQ(a.vaf_file, b.vaf_file);
        EXPECT_STREQ(a.aud_file, b.aud_file);
        EXPECT_STREQ(a.source.video_path, b.source.video_path);
        EXPECT_STREQ(a.source.audio_path, b.source.audio_path);
        EXPECT_EQ(a.source.ext_audio, b.source.ext_audio);
        EXPECT_EQ(a.video.video_type, b.video.video_type);
        EXPECT_EQ(a.video.tc_offset, b.video.tc_offset);
        EXPECT_EQ(a.video.cbr_brate, b.video.cbr_brate);
        EXPECT_EQ(a.video.gop_m, b.video.gop_m);
        EXPECT_EQ(a.video.gop_nm, b.video.gop_nm);
        EXPECT_EQ(a.video.progressive, b.video.progressive);
        EXPECT_EQ(0, std::memcmp(&a.pre, &b.pre, sizeof a.pre));
        EXPECT_EQ(uint32_t{a.audio.output_format.nSamplesPerSec}, uint32_t{b.audio.output_format.nSamplesPerSec});
        EXPECT_EQ(a.audio.output_format.nChannels, b.audio.output_format.nChannels);
        EXPECT_EQ(a.source.encode_first, b.source.encode_first);
        EXPECT_EQ(a.source.encode_last, b.source.encode_last);
        ASSERT_EQ(a.video.pulldown_count, b.video.pulldown_count);
        for (int32_t k = 0; k < a.video.pulldown_count; ++k) {
            EXPECT_EQ(a.video.pulldown_frames[k].offset, b.video.pulldown_frames[k].offset);
            EXPECT_EQ(a.video.pulldown_frames[k].carried, b.video.pulldown_frames[k].carried);
            EXPECT_EQ(a.video.pulldown_list[k].field, b.video.pulldown_list[k].field);
            EXPECT_EQ(a.video.pulldown_list[k].command, b.video.pulldown_list[k].command);
        }
    }
}

TEST(ControlList, HeaderMustMatchExactly)
{
    for (const char* header : {"; tamvista -- Encoder Control List\n", "; Tamvista -- Encoder Control List \n",
                               "[item]\n", ""}) {
        owned_jobs read;
        EXPECT_EQ(parse_text(std::string(header) + "\n[item]\ntitle=x\n", &read), 0) << header;
        EXPECT_TRUE(read.jobs.empty());
    }
    owned_jobs read;
    EXPECT_EQ(parse_text(std::string(ecl_header) + "title=before any item\n", &read), 1);
    EXPECT_TRUE(read.jobs.empty());
    // A file written with CR LF line ends, as text mode writes them elsewhere, reads the same.
    EXPECT_EQ(parse_text("; Tamvista -- Encoder Control List\r\n\r\n[item]\r\ntitle=crlf\r\n", &read), 1);
    ASSERT_EQ(read.jobs.size(), 1u);
    EXPECT_STREQ(read.jobs[0]->title, "crlf");
}

TEST(ControlList, ValuesAreCheckedAndTextsCut)
{
    log_capture log;
    const std::string long_title(300, 'T');
    owned_jobs read;
    ASSERT_EQ(parse_text(std::string(ecl_header) + "\n[item]\n" + "title=" + long_title + "\nvid_file=/out/one.mpg" +
                             "\nvideo_type=3\ngop_m=0\ngop_nm=99\ndvd=7\naspect_ratio=9\nstereo=0\nbrate_idx=-4\n"
                             "tc_offset=4294967295\nsamples_per_sec=4294967295\nframe_rate_idx2=77\n"
                             "resize_enable=1\nresize_width=4000\nfilter_off=1\nvid_file0=/out/zero.mpg\n"
                             "cbr_brate=99999999999999\nintra_dc_prec=300\n",
                         &read),
              1);
    ASSERT_EQ(read.jobs.size(), 1u);
    const encode_job& j = *read.jobs[0];
    EXPECT_EQ(std::strlen(j.title), job_title_size - 1);
    EXPECT_STREQ(j.vid_file, "/out/zero.mpg");
    encode_job defaults{};
    source_init(&defaults.source);
    job_init(&defaults);
    EXPECT_TRUE(video_type_known(j.video.video_type));
    EXPECT_EQ(j.video.video_type, defaults.video.video_type);
    EXPECT_EQ(j.video.gop_m, defaults.video.gop_m);
    EXPECT_EQ(j.video.gop_nm, 99) << "the engine codes a GOP of 99 x 3 pictures";
    EXPECT_EQ(j.video.dvd, defaults.video.dvd);
    EXPECT_EQ(j.video.aspect_ratio, defaults.video.aspect_ratio);
    EXPECT_EQ(j.video.cbr_brate, INT32_MAX) << "a video rate above the table's is kept for the run to refuse";
    EXPECT_EQ(j.video.intra_dc_prec, defaults.video.intra_dc_prec);
    EXPECT_EQ(j.audio.brate_idx, defaults.audio.brate_idx);
    EXPECT_EQ(j.audio.stereo, 0);
    EXPECT_EQ(j.audio.output_format.nChannels, 1);
    EXPECT_EQ(j.video.tc_offset, 0u);  // read as unsigned, then no time code
    EXPECT_EQ(uint32_t{j.audio.output_format.nSamplesPerSec}, 0xFFFFFFFFu);  // the source's own rate
    EXPECT_EQ(j.video.frame_rate_idx2, 0);
    EXPECT_EQ(j.pre.resize_width, 0);
    EXPECT_EQ(j.pre.resize_enable, 0);
    EXPECT_EQ(j.video.filter_on, 0);
    EXPECT_NE(log.text().find("cannot be used"), std::string::npos) << log.text();
}

// A path longer than a job keeps is not cut (the cut name would name another file): its item
// is refused with a warning and the run's status counts it.
TEST(ControlList, AnItemWithAPathLongerThanAJobKeepsIsRefused)
{
    const std::string long_path = "/out/" + std::string(300, 'p') + ".mpg";
    for (const char* key : {"vid_file", "aud_file", "name", "audio"}) {
        SCOPED_TRACE(key);
        log_capture log;
        outcome_reset();
        owned_jobs read;
        ASSERT_EQ(parse_text(std::string(ecl_header) + "\n[item]\ntitle=long\n" + key + "=" + long_path +
                                 "\n[item]\ntitle=short\nvid_file=/out/short.mpg\n",
                             &read),
                  1);
        ASSERT_EQ(read.jobs.size(), 1u);
        EXPECT_STREQ(read.jobs[0]->title, "short");
        EXPECT_NE(log.text().find(std::string("test.ecl: ") + key + "=" + long_path +
                                  ": the path is longer than 259 characters; the item is not used."),
                  std::string::npos)
            << log.text();
        EXPECT_EQ(outcome_exit_status(), 1);
    }
    outcome_reset();
}

TEST(ControlList, OverlongLinesAndInverse32LinesAreBounded)
{
    log_capture log;
    // A line longer than 512 characters is dropped whole: its tail is not read as a line of
    // its own, even when it looks like one.
    std::string text = std::string(ecl_header) + "\n[item]\ntitle=" + std::string(600, 'x') + "title=tail\n";
    text += "title=kept\n";
    for (int i = 0; i < tam_pulldown_count + 5; ++i)
        text += "3:2pdn=" + std::to_string(i) + " 0 " + std::to_string(i % 2) + " 0 1 0\n";
    text += "3:2pdn=-5 0 0 0 1 0\n[item]\n3:2pdn=4 0 7 0 1 0\n3:2pdn=6 0 1 0 2 0\n";
    owned_jobs read;
    ASSERT_EQ(parse_text(text, &read), 1);
    ASSERT_EQ(read.jobs.size(), 2u);
    EXPECT_STREQ(read.jobs[0]->title, "kept");
    EXPECT_EQ(read.jobs[0]->video.pulldown_count, tam_pulldown_count);
    EXPECT_EQ(read.jobs[0]->video.pulldown_frames[tam_pulldown_count - 1].offset, tam_pulldown_count - 1);
    // Field 7 is no field: that entry goes, the next one stays.
    ASSERT_EQ(read.jobs[1]->video.pulldown_count, 1);
    EXPECT_EQ(read.jobs[1]->video.pulldown_frames[0].offset, 6);
    EXPECT_EQ(read.jobs[1]->video.pulldown_list[0].command, 2);
}

// A line holding a NUL byte, or one too long, is dropped alone and named by its number: the
// lines after it are read as they stand (a NUL once made the reader take the line for an
// over-long one and swallow the next line with it, which lost the second item of a list).
// Such a section line still starts an item: dropped, it merged the items around it into one,
// and a job was lost without a word. So does a section line one step from "[item]", which
// went on with the item before it.
TEST(ControlList, AnUnusableLineIsDroppedAloneAndNamed)
{
    using namespace std::string_literals;
    const struct {
        const char* what;
        std::string text;  // after the header line
        std::vector<std::string> titles;
        std::string logged;
    } cases[] = {
        {"NUL in a value", "\n[item]\ntitle=o\0ne\nvid_file=/out/one.mpg\n[item]\ntitle=two\n"s, {"", "two"},
         "test.ecl: line 4 holds a NUL byte; it is not used."},
        {"NUL before a line end", "\n[item]\ntitle=one\n\0\n[item]\ntitle=two\n"s, {"one", "two"},
         "test.ecl: line 5 holds a NUL byte; it is not used."},
        {"NUL in the last line, without its line end", "\n[item]\ntitle=one\n[item]\ntitle=two\ncrc=\0"s,
         {"one", "two"}, "test.ecl: line 7 holds a NUL byte; it is not used."},
        {"too long", "\n[item]\ntitle=" + std::string(600, 'x') + "\n[item]\ntitle=two\n", {"", "two"},
         "test.ecl: line 4 is longer than 512 characters; it is not used."},
        {"NUL in a section line", "\n[item]\ntitle=one\n[it\0em]\ntitle=two\n"s, {"one", "two"},
         "test.ecl: line 5 holds a NUL byte; it begins with \"[\", so it starts a new item."},
        {"NUL before a section line", "\n[item]\ntitle=one\n\0[item]\ntitle=two\n"s, {"one", "two"},
         "test.ecl: line 5 holds a NUL byte; it begins with \"[\", so it starts a new item."},
        {"section line too long", "\n[item]\ntitle=one\n[item]" + std::string(600, ' ') + "\ntitle=two\n",
         {"one", "two"}, "test.ecl: line 5 is longer than 512 characters; it begins with \"[\", so it starts a new item."},
        {"another case", "\n[item]\ntitle=one\n[ITEM]\ntitle=two\n", {"one", "two"},
         "test.ecl: line 5, \"[ITEM]\", is not \"[item]\"; it starts a new item all the same."},
        {"a blank before", "\n[item]\ntitle=one\n [item]\ntitle=two\n", {"one", "two"},
         "test.ecl: line 5, \" [item]\", is not \"[item]\"; it starts a new item all the same."},
        {"a tab before", "\n[item]\ntitle=one\n\t[item]\ntitle=two\n", {"one", "two"},
         "test.ecl: line 5, \"\t[item]\", is not \"[item]\"; it starts a new item all the same."},
        {"a blank after", "\n[item]\ntitle=one\n[item] \ntitle=two\n", {"one", "two"},
         "test.ecl: line 5, \"[item] \", is not \"[item]\"; it starts a new item all the same."},
        {"another name", "\n[item]\ntitle=one\n[foo]\ntitle=two\n", {"one", "two"},
         "test.ecl: line 5, \"[foo]\", is not \"[item]\"; it starts a new item all the same."},
        {"NUL after a blank", "\n[item]\ntitle=one\n \0[item]\ntitle=two\n"s, {"one", "two"},
         "test.ecl: line 5 holds a NUL byte; it begins with \"[\", so it starts a new item."},
        {"NUL after a byte-order mark", "\n[item]\ntitle=one\n\xEF\xBB\xBF[it\0em]\ntitle=two\n"s, {"one", "two"},
         "test.ecl: line 5 holds a NUL byte; it begins with \"[\", so it starts a new item."},
        {"NUL in a section line without its bracket", "\n[item]\ntitle=one\nit\0em]\ntitle=two\n"s, {"one", "two"},
         "test.ecl: line 5 holds a NUL byte; without it the line is a section line, so it starts a new item."},
        {"NUL in a key line that ends with a bracket", "\n[item]\ntitle=one\ncrc=\0]\ntitle=two\n"s, {"two"},
         "test.ecl: line 5 holds a NUL byte; it is not used."},
        // A bracket missing: the second item's keys replaced the first's in silence.
        {"no opening bracket", "\n[item]\ntitle=one\nitem]\ntitle=two\n", {"one", "two"},
         "test.ecl: line 5, \"item]\", is not \"[item]\"; it starts a new item all the same."},
        {"no opening bracket, a blank before", "\n[item]\ntitle=one\n item]\ntitle=two\n", {"one", "two"},
         "test.ecl: line 5, \" item]\", is not \"[item]\"; it starts a new item all the same."},
        {"no opening bracket, CR LF", "\r\n[item]\r\ntitle=one\r\nitem] \r\ntitle=two\r\n", {"one", "two"},
         "test.ecl: line 5, \"item] \", is not \"[item]\"; it starts a new item all the same."},
        {"no closing bracket", "\n[item]\ntitle=one\n[item\ntitle=two\n", {"one", "two"},
         "test.ecl: line 5, \"[item\", is not \"[item]\"; it starts a new item all the same."},
        {"no brackets", "\n[item]\ntitle=one\nitem\ntitle=two\n", {"one", "two"},
         "test.ecl: line 5, \"item\", is not \"[item]\"; it starts a new item all the same."},
        {"no brackets, another case", "\n[item]\ntitle=one\n\tItem \ntitle=two\n", {"one", "two"},
         "test.ecl: line 5, \"\tItem \", is not \"[item]\"; it starts a new item all the same."},
        {"blanks inside", "\n[item]\ntitle=one\n[ item ]\ntitle=two\n", {"one", "two"},
         "test.ecl: line 5, \"[ item ]\", is not \"[item]\"; it starts a new item all the same."},
        {"a capital", "\n[item]\ntitle=one\n[Item]\ntitle=two\n", {"one", "two"},
         "test.ecl: line 5, \"[Item]\", is not \"[item]\"; it starts a new item all the same."},
        {"a byte-order mark before", "\n[item]\ntitle=one\n\xEF\xBB\xBF[item]\ntitle=two\n", {"one", "two"},
         "test.ecl: line 5, \"\xEF\xBB\xBF[item]\", is not \"[item]\"; it starts a new item all the same."},
        {"the first section line without its bracket", "\nitem]\ntitle=one\n", {"one"},
         "test.ecl: line 3, \"item]\", is not \"[item]\"; it starts a new item all the same."},
        // No section line: a key line whose value ends with "]", a remark, a word.
        {"a value that ends with a bracket", "\n[item]\ntitle=one [item]\n", {"one [item]"}, ""},
        {"a remark that ends with a bracket", "\n[item]\ntitle=one\n; then [item]\n", {"one"}, ""},
        {"another word", "\n[item]\ntitle=one\nitems\n", {"one"},
         "test.ecl: line 5, \"items\", is not a line \"key=value\"; it is not used."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_capture log;
        owned_jobs read;
        ASSERT_EQ(parse_text(std::string(ecl_header) + c.text, &read), 1);
        ASSERT_EQ(read.jobs.size(), c.titles.size());
        for (size_t i = 0; i < c.titles.size(); ++i)
            EXPECT_EQ(read.jobs[i]->title, c.titles[i]);
        if (c.logged.empty())
            EXPECT_EQ(log.text(), "");
        else
            EXPECT_NE(log.text().find(c.logged + "\n"), std::string::npos) << log.text();
    }
    // The first item keeps what followed the dropped line.
    log_capture log;
    owned_jobs read;
    ASSERT_EQ(parse_text(std::string(ecl_header) + cases[0].text, &read), 1);
    EXPECT_STREQ(read.jobs[0]->vid_file, "/out/one.mpg");
    // A header holding a NUL byte is no header.
    EXPECT_EQ(parse_text("; Tamvista -- Encoder\0Control List\n\n[item]\ntitle=x\n"s, &read), 0);
}

// Lines one step from a key line were read in silence: a misspelt key or one with a blank before
// it was dropped, and a number written with nothing, a unit or letters after it was read as
// atoi reads it. They are read as before, and each has its line: the key, what was written and
// what is used.
TEST(ControlList, NearMissKeyLinesAreReadAsBeforeWithALine)
{
    encode_job defaults{};
    source_init(&defaults.source);
    job_init(&defaults);
    const auto cbr = [](const encode_job& j) { return int64_t{j.video.cbr_brate}; };
    const auto brate_idx = [](const encode_job& j) { return int64_t{j.audio.brate_idx}; };
    const auto gop_hdr = [](const encode_job& j) { return int64_t{j.video.gop_hdr}; };
    const auto tc_offset = [](const encode_job& j) { return int64_t{j.video.tc_offset}; };
    const auto output = [](const encode_job& j) { return int64_t{j.vid_file[0] != '\0'}; };
    const struct {
        std::string line;
        int64_t (*field)(const encode_job&);
        int64_t value;
        std::string logged;  // after "test.ecl: line 4"
    } cases[] = {
        {"bitrate=5000", cbr, defaults.video.cbr_brate,
         ", \"bitrate=5000\": an item has no key \"bitrate\"; the line is not used."},
        {" vid_file=/out/x.mpg", output, 0, ", \" vid_file=/out/x.mpg\", begins with a blank; it is not used."},
        {"crc", output, 0, ", \"crc\", is not a line \"key=value\"; it is not used."},
        {"brate_idx=", brate_idx, 0, ": brate_idx= holds no number; it is read as 0."},
        {"brate_idx=high", brate_idx, 0, ": brate_idx=high is not a number; it is read as 0."},
        {"cbr_brate=4000k", cbr, 4000, ": cbr_brate=4000k holds more than a number; it is read as 4000."},
        {"cbr_brate=4abc", cbr, 4, ": cbr_brate=4abc holds more than a number; it is read as 4."},
        {"gop_hdr= 18", gop_hdr, 18, ": gop_hdr= 18 holds more than a number; it is read as 18."},
        {"tc_offset=-1", tc_offset, 0, ": tc_offset=-1 is beyond the numbers this key holds; it is read as 0."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        owned_jobs read;
        const std::string log = read_one_item(c.line + "\n; a remark", &read);
        ASSERT_EQ(read.jobs.size(), 1u);
        EXPECT_EQ(c.field(*read.jobs[0]), c.value);
        EXPECT_NE(log.find("test.ecl: line 4" + c.logged + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("remark"), std::string::npos) << log;
    }
    // A key line before the first item is not used either, and says so.
    log_capture log;
    owned_jobs read;
    ASSERT_EQ(parse_text(std::string(ecl_header) + "title=early\n[item]\n", &read), 1);
    ASSERT_EQ(read.jobs.size(), 1u);
    EXPECT_STREQ(read.jobs[0]->title, "");
    EXPECT_NE(log.text().find("test.ecl: line 2, \"title=early\", comes before the first \"[item]\"; it is not used.\n"),
              std::string::npos)
        << log.text();
}

// A key given twice in one item replaced the first value in silence (two items merged by a lost
// section line kept the second's source and output, and the first job was lost with status 0).
// The later value is still used, and a line says so, naming both lines; the key under its
// older name counts as the same key. The same value again, and an empty "audio" (which sets
// nothing), say nothing.
TEST(ControlList, AKeyGivenTwiceInAnItemIsSaid)
{
    const auto title = [](const encode_job& j) { return std::string(j.title); };
    const auto output = [](const encode_job& j) { return std::string(j.vid_file); };
    const auto source = [](const encode_job& j) { return std::string(j.source.video_path); };
    const auto sound = [](const encode_job& j) { return std::string(j.source.audio_path); };
    const auto rate = [](const encode_job& j) { return std::to_string(j.video.cbr_brate); };
    const auto filter = [](const encode_job& j) { return std::to_string(j.video.filter_on); };
    const struct {
        std::string lines;  // lines 4 and 5 of the list
        std::string (*field)(const encode_job&);
        std::string value;
        std::string logged;  // empty: nothing
    } cases[] = {
        {"title=one\ntitle=two", title, "two",
         "test.ecl: line 5, \"title=two\", gives title again in this item (line 4, \"title=one\"); the value of line 5 "
         "is used."},
        {"vid_file=/out/a.mpg\nvid_file=/out/b.mpg", output, "/out/b.mpg",
         "test.ecl: line 5, \"vid_file=/out/b.mpg\", gives vid_file again in this item (line 4, "
         "\"vid_file=/out/a.mpg\"); the value of line 5 is used."},
        {"vid_file=/out/a.mpg\nvid_file0=/out/b.mpg", output, "/out/b.mpg",
         "test.ecl: line 5, \"vid_file0=/out/b.mpg\", gives vid_file again in this item (line 4, "
         "\"vid_file=/out/a.mpg\"); the value of line 5 is used."},
        {"name=/films/a.avi\nname=/films/b.avi", source, "/films/b.avi",
         "test.ecl: line 5, \"name=/films/b.avi\", gives name again in this item (line 4, \"name=/films/a.avi\"); "
         "the value of line 5 is used."},
        {"cbr_brate=3000\ncbr_brate=4000", rate, "4000",
         "test.ecl: line 5, \"cbr_brate=4000\", gives cbr_brate again in this item (line 4, \"cbr_brate=3000\"); the "
         "value of line 5 is used."},
        {"filter_on=1\nfilter_off=1", filter, "0",
         "test.ecl: line 5, \"filter_off=1\", gives filter_on again in this item (line 4, \"filter_on=1\"); the value "
         "of line 5 is used."},
        {"title=one\ntitle=one", title, "one", ""},
        {"audio=/films/a.wav\naudio=", sound, "/films/a.wav", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        owned_jobs read;
        const std::string log = read_one_item(c.lines, &read);
        ASSERT_EQ(read.jobs.size(), 1u);
        EXPECT_EQ(c.field(*read.jobs[0]), c.value);
        EXPECT_EQ(log, c.logged.empty() ? "" : c.logged + "\n");
    }
}

// An item's inverse 3:2 lines are held as the entries they give, not as the two whole tables
// a run fills (2 x 32,768 entries, half a megabyte): a thousand items with a line each once
// held 555 MB. The heap the items hold, from the allocator's own count.
TEST(ControlList, ItemsWithInverse32LinesStaySmall)
{
    constexpr int items = 1000;
    std::string text = std::string(ecl_header) + "\n";
    for (int i = 0; i < items; ++i)
        text += "[item]\ntitle=item " + std::to_string(i) + "\n3:2pdn=" + std::to_string(12 + i) + " 5 1 0 3 0\n\n";
    const auto heap_in_use = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    owned_jobs read;
    read.jobs.reserve(items);
    const size_t before = heap_in_use();
    ASSERT_EQ(parse_text(text, &read), 1);
    const size_t held = heap_in_use() - before;
    ASSERT_EQ(read.jobs.size(), size_t{items});
    EXPECT_LT(held, size_t{items} * 4096) << "bytes held by " << items << " items";
    const encode_job& last = *read.jobs.back();
    ASSERT_EQ(last.video.pulldown_count, 1);
    EXPECT_EQ(last.video.pulldown_frames[0].offset, 12 + items - 1);
    EXPECT_EQ(last.video.pulldown_frames[0].carried, 5);
    EXPECT_EQ(last.video.pulldown_list[0].field, 1);
    EXPECT_EQ(last.video.pulldown_list[0].command, 3);
    EXPECT_EQ(last.video.pulldown_list[1].command, 0);
    EXPECT_EQ(last.video.pulldown_list.held(), 1u);
}

TEST(ControlList, ReadingReprobesSourcesAndDropsMissingOnes)
{
    registry_sandbox registry;
    load_settings();
    const auto& ntsc = ntsc_avi();
    const auto& slow = slow_avi();
    ASSERT_TRUE(ntsc.made && slow.made);
    const std::string text = std::string(ecl_header) + "\n" +
                             "[item]\ntitle=a\nvideo_type=512\nwidth=1\nsamples_per_sec=22050\nname=" + ntsc.path +
                             "\nencode_first=2\nencode_last=12\n\n"
                             "[item]\ntitle=missing one\nname=/nowhere/a.avi\n\n"
                             "[item]\ntitle=b\nvideo_type=256\nsamples_per_sec=32000\nname=" + ntsc.path + "\n\n"
                             "[item]\ntitle=missing two\nname=/nowhere/b.avi\n\n"
                             "[item]\ntitle=c\nvideo_type=1\nname=" + slow.path + "\n";
    test_tools::temp_path file("five.ecl");
    {
        std::FILE* f = std::fopen(file.path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    log_capture log;
    owned_jobs rows;
    ASSERT_EQ(ecl_read(file.path.c_str(), [&](encode_job* j) { rows.jobs.push_back(j); }), 1);
    ASSERT_EQ(rows.jobs.size(), 3u);
    EXPECT_STREQ(rows.jobs[0]->title, "a");
    EXPECT_STREQ(rows.jobs[1]->title, "b");
    EXPECT_STREQ(rows.jobs[2]->title, "c");
    EXPECT_NE(log.text().find("/nowhere/a.avi"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("/nowhere/b.avi"), std::string::npos) << log.text();
    // Until they run the items hold their settings only: no reader, no inverse 3:2 tables.
    for (const encode_job* j : rows.jobs) {
        EXPECT_EQ(j->source.reader, nullptr) << j->title;
        EXPECT_FALSE(j->video.pulldown_list.made() || j->video.pulldown_frames.made()) << j->title;
    }

    // Video CD from 720 x 480: both halves, no resizing, the probe's size, the file's range.
    const encode_job& a = *rows.jobs[0];
    EXPECT_EQ(a.video.width, 720);
    EXPECT_EQ(a.video.half_width, 1);
    EXPECT_EQ(a.video.half_height, 1);
    EXPECT_EQ(a.pre.resize_enable, 0);
    EXPECT_EQ(a.source.encode_first, 2);
    EXPECT_EQ(a.source.encode_last, 12);
    EXPECT_EQ(a.job_frames, 10);
    EXPECT_EQ(uint32_t{a.audio.output_format.nSamplesPerSec}, 44100u);  // the Video CD rule over the probe's
    EXPECT_EQ(a.audio.stereo, 1);                             // Video CD is stereo
    // Super Video CD: resized to 480 x 480; a usable rate of the file is kept before the rules.
    const encode_job& b = *rows.jobs[1];
    EXPECT_EQ(b.pre.resize_enable, 1);
    EXPECT_EQ(b.pre.resize_width, 480);
    EXPECT_EQ(b.pre.resize_height, 480);
    // 15 frames a second: no standard code, 23.976 out.
    const encode_job& c = *rows.jobs[2];
    EXPECT_EQ(c.video.frame_rate_idx, 0);
    EXPECT_EQ(c.video.frame_rate_idx2, 1);

    // Not a control list.
    EXPECT_EQ(ecl_read(ntsc.path.c_str(), [&](encode_job* j) { job_free(j); }), 0);
    EXPECT_NE(log.text().find("is not a ECL for Tamvista."), std::string::npos);
    EXPECT_EQ(ecl_read("/nowhere/list.ecl", [&](encode_job* j) { job_free(j); }), 0);
    EXPECT_NE(log.text().find("_tfopen(/nowhere/list.ecl) failed: No such file or directory (2)"), std::string::npos);
}

// Only a regular file is read as a list: a FIFO without a writer, a device or a folder is
// refused at once with what it is, and the run's status counts it.
TEST(ControlList, OnlyARegularFileIsRead)
{
    test_tools::temp_path fifo("list.fifo");
    ASSERT_EQ(::mkfifo(fifo.path.c_str(), 0600), 0);
    const std::string folder = std::filesystem::temp_directory_path().string();
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {fifo.path, "a FIFO, not a regular file"},
        {"/dev/zero", "a character device, not a regular file"},
        {folder, "a folder, not a regular file"},
    };
    for (const auto& c : cases) {
        log_capture log;
        outcome_reset();
        EXPECT_EQ(ecl_read(c.path.c_str(), [](encode_job* j) { job_free(j); }), 0);
        EXPECT_NE(log.text().find("_tfopen(" + c.path + ") failed: " + c.reason), std::string::npos) << log.text();
        EXPECT_EQ(outcome_exit_status(), 1);
    }
    outcome_reset();
}

// When a list is read, a value that the source or the output type's rules cannot keep is
// replaced with a line naming the key, its value, the range or the value this item takes:
// an encode range beyond the source (the whole source was encoded without a word), and what
// the rules change of an item's own lines (a resize to 320 x 240 became 720 x 480 silently).
TEST(ControlList, ValuesTheSourceOrTheRulesReplaceAreSaid)
{
    registry_sandbox registry;
    load_settings();
    const auto& ntsc = ntsc_avi();  // 20 frames of 720 x 480 at 29.97, mono sound
    ASSERT_TRUE(ntsc.made);
    test_tools::temp_path file("replaced.ecl");
    const struct {
        const char* lines;
        std::vector<std::string> said;
        int32_t first, last;
    } cases[] = {
        {"encode_first=20", {"encode_first=20 cannot be used for this item's source, which has frames 0 to 19 "
                             "(encode_first 0 to 19); 0 is used instead."}, 0, 20},
        {"encode_last=21", {"encode_last=21 cannot be used for this item's source, which has frames 0 to 19 "
                            "(encode_last 1 to 20, or 0 for its end); 20 is used instead."}, 0, 20},
        {"encode_first=8\nencode_last=4", {"encode_first=8 cannot be used for this item's source, which has frames "
                                           "0 to 19 (encode_first 0 to 3); 0 is used instead."}, 0, 4},
        {"encode_first=3\nencode_last=9", {}, 3, 9},
        {"video_type=16\nresize_enable=1\nresize_width=320\nresize_height=240\nis_pal=1",
         {"resize_width=320 cannot be used for this item (video_type 16 from a 720 x 480 source at 29.97 frames a "
          "second with mono sound); 720 is used instead.",
          "resize_height=240 cannot be used for this item (video_type 16 from a 720 x 480 source at 29.97 frames a "
          "second with mono sound); 480 is used instead.",
          "is_pal=1 cannot be used for this item (video_type 16 from a 720 x 480 source at 29.97 frames a second "
          "with mono sound); 0 is used instead."}, 0, 20},
        {"video_type=512\nstereo=2\nbrate_idx=9", {"stereo=2 cannot be used", "brate_idx=9 cannot be used"}, 0, 20},
        {"video_type=16\nis_pal=0\ncbr_brate=5000\nwidth=352", {}, 0, 20},  // kept, or the source's to say
        // A Video CD's stream has its own rate: another was encoded at 1150 in silence.
        {"video_type=512\ncbr_brate=9000", {"cbr_brate=9000 cannot be used for this item (video_type 512 from a 720 x "
                                            "480 source at 29.97 frames a second with mono sound); 1150 is used "
                                            "instead."}, 0, 20},
        {"video_type=8192\ncbr_brate=1150", {}, 0, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        {
            std::FILE* f = std::fopen(file.path.c_str(), "w");
            std::fprintf(f, "%s\n[item]\ntitle=t\n%s\nname=%s\n", ecl_header, c.lines, ntsc.path.c_str());
            std::fclose(f);
        }
        log_capture log;
        owned_jobs rows;
        ASSERT_EQ(ecl_read(file.path.c_str(), [&](encode_job* j) { rows.jobs.push_back(j); }), 1);
        ASSERT_EQ(rows.jobs.size(), 1u);
        for (const std::string& line : c.said)
            EXPECT_NE(log.text().find(file.path + ": " + line), std::string::npos) << log.text();
        if (c.said.empty()) {
            EXPECT_EQ(log.text().find("cannot be used"), std::string::npos) << log.text();
        }
        EXPECT_EQ(rows.jobs[0]->source.encode_first, c.first);
        EXPECT_EQ(rows.jobs[0]->source.encode_last, c.last);
    }

    // A Video CD row of the program's own holding another rate (its template's, kept for a change
    // of type in the dialog) is written with its stream's rate, and reads back without a word.
    owned_jobs rows;
    {
        std::FILE* f = std::fopen(file.path.c_str(), "w");
        std::fprintf(f, "%s\n[item]\ntitle=t\nvideo_type=512\nname=%s\n", ecl_header, ntsc.path.c_str());
        std::fclose(f);
    }
    ASSERT_EQ(ecl_read(file.path.c_str(), [&](encode_job* j) { rows.jobs.push_back(j); }), 1);
    ASSERT_EQ(rows.jobs.size(), 1u);
    rows.jobs[0]->video.cbr_brate = 6000;
    ASSERT_EQ(ecl_write(file.path.c_str(), rows.view()), 1);
    log_capture log;
    owned_jobs again;
    ASSERT_EQ(ecl_read(file.path.c_str(), [&](encode_job* j) { again.jobs.push_back(j); }), 1);
    ASSERT_EQ(again.jobs.size(), 1u);
    EXPECT_EQ(log.text().find("cannot be used"), std::string::npos) << log.text();
    EXPECT_EQ(again.jobs[0]->video.cbr_brate, video_cd_rate);
}

TEST(SourceProbe, VideoAndAudioOfAviFiles)
{
    const auto& ntsc = ntsc_avi();
    const auto& large = large_avi();
    ASSERT_TRUE(ntsc.made && large.made);
    encode_job* job = job_alloc();
    char errbuf[media::reader_error_room] = {};
    std::snprintf(job->source.video_path, sizeof job->source.video_path, "%s", ntsc.path.c_str());
    ASSERT_EQ(source_open(errbuf, &job->source), 0) << errbuf;
    ASSERT_EQ(probe_video(errbuf, 15, job, 4), 0) << errbuf;
    EXPECT_EQ(job->video.width, 720);
    EXPECT_EQ(job->video.out_height, 480);
    EXPECT_EQ(job->video.frame_rate_idx, 4);
    EXPECT_EQ(job->video.frame_rate_idx2, 4);
    EXPECT_EQ(job->source.frame_last, 20);
    EXPECT_EQ(job->source.encode_first, 4);
    EXPECT_EQ(job->source.encode_last, 15);
    ASSERT_EQ(probe_video(errbuf, 50, job, 0), 0);
    EXPECT_EQ(job->source.encode_last, 20);  // an end limit past the source counts for nothing
    ASSERT_EQ(probe_audio(job, errbuf), 0) << errbuf;
    EXPECT_EQ(uint32_t{job->audio.output_format.nSamplesPerSec}, 44100u);  // 22,050 Hz source
    EXPECT_EQ(uint32_t{job->audio.source_format.nSamplesPerSec}, 22050u);
    EXPECT_EQ(job->audio.stereo, 0);

    std::snprintf(job->source.video_path, sizeof job->source.video_path, "%s", large.path.c_str());
    ASSERT_EQ(source_open(errbuf, &job->source), 0) << errbuf;
    EXPECT_EQ(probe_video(errbuf, 0, job, 0), -1);
    EXPECT_STREQ(errbuf, "Frame size 800x600 is not supported. Supported frame size is up to 720x576.");
    EXPECT_EQ(job->video.width, 720);  // unchanged
    job_free(job);

    // The output rate for each source rate, and none.
    const struct {
        uint32_t in, out;
    } rates[] = {{4000, 32000},  {8000, 32000},  {16000, 32000}, {32000, 32000}, {11025, 44100}, {22050, 44100},
                 {44100, 44100}, {48000, 48000}, {96000, 48000}, {0xFFFFFFFFu, 48000}};
    for (const auto& r : rates) {
        encode_job* j = job_alloc();
        j->audio.output_format.nSamplesPerSec = r.in;
        ASSERT_EQ(probe_audio(j, errbuf), 0);
        EXPECT_EQ(uint32_t{j->audio.output_format.nSamplesPerSec}, r.out) << r.in;
        job_free(j);
    }
}

// ---- The command line -------------------------------------------------------------------------

struct recording_target final : command_line_target {
    std::vector<std::string> calls;
    int rows = 0;
    bool list_loads = true;
    bool read_list(const char* path) override
    {
        calls.push_back(std::string("ecl ") + path);
        return list_loads;
    }
    void add_file(const char* path) override
    {
        calls.push_back(std::string("add ") + path);
        ++rows;
    }
    int row_count() override { return rows; }
    void set_last_audio(const char* path) override { calls.push_back(std::string("audio ") + path); }
    bool select_template(const char* name) override
    {
        calls.push_back(std::string("template ") + name);
        return true;
    }
    void post_encode() override { calls.push_back("encode"); }
};

TEST(CommandLine, SwitchesAndFiles)
{
    const std::string cwd = std::filesystem::current_path().string();
    test_tools::made_file wav("cl.wav", "touch");
    struct case_ {
        std::vector<std::string> args;
        std::vector<std::string> calls;
        int unattended;
        int verbose;
        bool list_loads = true;
    } cases[] = {
        {{"tamenc", "-auto", "-BATCH"}, {"encode"}, 2, 0},
        {{"tamenc", "-batch", "/auto"}, {"encode"}, 2, 0},
        {{"tamenc", "/Auto", "clip.avi"}, {"encode", "add " + cwd + "/clip.avi"}, 1, 0},
        {{"tamenc", "/films/clip.avi"}, {"add /films/clip.avi"}, 0, 0},
        {{"tamenc", "-t"}, {}, 0, 0},
        {{"tamenc", "-tStandard", "-t", "Other", "-eMine", "-ecl"}, {"template Standard", "template Other", "template Mine"}, 0, 0},
        {{"tamenc", "-ecl", "a.ecl", "-ecl", "b.ecl", "-eMine"}, {"ecl " + cwd + "/a.ecl"}, 0, 0},
        {{"tamenc", "-ecl", "a.ecl", "-ecl", "b.ecl"}, {"ecl " + cwd + "/a.ecl", "ecl " + cwd + "/b.ecl"}, 0, 0, false},
        {{"tamenc", "-a", wav.path}, {}, 0, 0},  // no rows yet: refused
        // Whatever the file is: a job with one it cannot read fails, naming it, when it runs.
        {{"tamenc", "x.avi", "-a", wav.path, "-a" + wav.path, "-a", "/nowhere.wav", "-a", "/tmp"},
         {"add " + cwd + "/x.avi", "audio " + wav.path, "audio " + wav.path, "audio /nowhere.wav", "audio /tmp"}, 0,
         0},
        {{"tamenc", "-Verbose", "-q", "-"}, {"add " + cwd + "/-"}, 0, 1},
        // Paths longer than a job keeps are refused, not cut.
        {{"tamenc", "/films/" + std::string(260, 'x') + ".avi", "y.avi", "-ecl", std::string(300, 'e') + ".ecl", "-a",
          "/films/" + std::string(260, 'w') + ".wav"},
         {"add " + cwd + "/y.avi"}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        media::unattended_mode.store(0);
        encode_verbose.store(0);
        recording_target target;
        target.list_loads = c.list_loads;
        parse_command_line(c.args, target);
        EXPECT_EQ(target.calls, c.calls);
        EXPECT_EQ(media::unattended_mode.load(), c.unattended);
        EXPECT_EQ(encode_verbose.load(), c.verbose);
    }
    media::unattended_mode.store(1);
    encode_verbose.store(0);
    outcome_reset();
}

// A later start names its files in its own folder; the running instance, in another folder,
// takes from the handed-over line the same files and nothing else changed.
TEST(CommandLine, AHandedOverLineNamesTheSendersFiles)
{
    const std::filesystem::path start = std::filesystem::current_path();
    std::filesystem::path sender = std::filesystem::path(::testing::TempDir()) /
                                   ("handover_sender." + std::to_string(::getpid()));
    const std::filesystem::path other = sender.string() + ".other";
    std::filesystem::create_directories(sender / "sub");
    std::filesystem::create_directories(other);
    sender = std::filesystem::canonical(sender);  // as the current folder reads
    std::ofstream(sender / "sub" / "a.wav") << "touch";
    const std::string s = sender.string();
    const std::vector<std::string> args = {"tamenc", "sub/clip.avi", "-a", "sub/a.wav", "-Asub/a.wav", "-ecl", "l.ecl",
                                           "-t", "sub/name", "-eName", "-batch", "/auto", "../x.avi", s + "/y.avi"};
    std::filesystem::current_path(sender);
    const std::vector<std::string> handed = command_line_for_hand_over(args);
    EXPECT_EQ(handed, (std::vector<std::string>{"tamenc", s + "/sub/clip.avi", "-a", s + "/sub/a.wav",
                                                "-A" + s + "/sub/a.wav", "-ecl", s + "/l.ecl", "-t", "sub/name",
                                                "-eName", "-batch", "/auto", sender.parent_path().string() + "/x.avi",
                                                s + "/y.avi"}));
    recording_target here, there;
    parse_command_line(args, here);
    std::filesystem::current_path(other);
    parse_command_line(handed, there);
    std::filesystem::current_path(start);
    EXPECT_EQ(there.calls, here.calls);
    EXPECT_EQ(std::count(here.calls.begin(), here.calls.end(), "audio " + s + "/sub/a.wav"), 2);
    std::filesystem::remove_all(sender);
    std::filesystem::remove_all(other);
    media::unattended_mode.store(1);
}

}  // namespace
