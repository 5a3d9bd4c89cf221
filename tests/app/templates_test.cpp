// Templates in the registry: reading with defaults, older value names and checked values,
// writing, selecting by name, and what a template gives default_job and new items.
#include "app/templates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/job.h"
#include "media/log.h"
#include "platform/registry.h"
#include "tests/support/registry_sandbox.h"

namespace {

std::string key_path(const char* name) { return std::string(template_store) + name; }

void write_key(const char* name, const char* title, std::initializer_list<std::pair<const char*, uint32_t>> values)
{
    plat::reg_key key = nullptr;
    ASSERT_EQ(plat::reg_create_key(plat::hkey_current_user, key_path(name).c_str(), plat::key_set_value, &key), 0);
    if (title)
        plat::reg_set_sz(key, "", title);
    for (const auto& [value_name, value] : values)
        plat::reg_set_dword(key, value_name, value);
    plat::reg_close_key(key);
}

class Templates : public ::testing::Test {
protected:
    void SetUp() override
    {
        job = job_alloc();
        current_template = 0;
        source_init(&default_job.source);
        job_init(&default_job);
        log = std::tmpfile();
        previous_log = media::log_stream.exchange(log);
    }
    void TearDown() override
    {
        media::log_stream = previous_log;
        std::fclose(log);
        job_free(job);
    }
    std::string logged()
    {
        std::fflush(log);
        std::rewind(log);
        std::string text;
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, log))
            text.append(buffer, n);
        return text;
    }

    registry_sandbox registry;
    encode_job* job = nullptr;
    std::FILE* log = nullptr;
    std::FILE* previous_log = nullptr;
};

TEST_F(Templates, AnEmptyTemplateGivesEveryDefault)
{
    write_key("0", "Standard", {});
    job->video.tc_offset = 0x01020304;
    job->pre.resize_enable = 1;
    job->pre.resize_width = 640;
    template_load_index(0, job);
    EXPECT_STREQ(job->title, "Standard");
    for (const template_value& t : template_values)
        EXPECT_EQ(t.get(*job), t.default_value) << t.name;
    EXPECT_EQ(job->video.tc_offset, 0u);
    EXPECT_EQ(job->pre.resize_enable, 0);
    EXPECT_EQ(job->pre.resize_width, 0);
    EXPECT_EQ(current_template, 0);
    EXPECT_EQ(logged(), "");
}

TEST_F(Templates, AMissingKeyReadsAsNothing)
{
    std::snprintf(job->title, sizeof job->title, "kept");
    job->video.cbr_brate = 4321;
    template_load_index(5, job);
    EXPECT_STREQ(job->title, "kept");
    EXPECT_EQ(job->video.cbr_brate, 4321);
}

TEST_F(Templates, OlderValueNamesAndLowBytes)
{
    write_key("1", "Old", {{"filter_off", 0}, {"pict_type", 2}, {"pict_complexity", 4}, {"Qchar", 0x114}});
    template_load_index(1, job);
    EXPECT_EQ(job->video.filter_on, 1);
    EXPECT_EQ(job->video.pict_type, 2);
    EXPECT_EQ(job->video.pict_complexity, 4);
    EXPECT_EQ(job->video.pict_qchar, 0x14) << "only the low byte";
    write_key("2", "Older", {{"Filter on", 0}, {"filter_off", 1}, {"pict_complexity", 2}, {"Picture complexity", 3}});
    template_load_index(2, job);
    EXPECT_EQ(job->video.filter_on, 0);
    EXPECT_EQ(job->video.pict_complexity, 3);
}

TEST_F(Templates, ValuesNoSettingCouldHoldTakeTheirDefaults)
{
    write_key("3", "Broken", {{"Video type", 12}, {"GOP (M)", 0}, {"CBR bitrate", 99999}, {"Audio mode", 1},
                              {"Sampling frequency", 22050}, {"Intra DC precision", 7}, {"Timecode ref offset", 0x20000000},
                              {"VBR bitrate (min)", 8000}, {"VBR bitrate (avg)", 7000}, {"Packet size", 1001}});
    template_load_index(3, job);
    EXPECT_EQ(job->video.video_type, 16);
    EXPECT_EQ(job->video.gop_m, 3);
    EXPECT_EQ(job->video.cbr_brate, 6000);
    EXPECT_EQ(job->audio.aud_mode, 0);
    EXPECT_EQ(uint32_t{job->audio.output_format.nSamplesPerSec}, 0xFFFFFFFFu);
    EXPECT_EQ(job->video.intra_dc_prec, 7) << "the engine's own precision";
    EXPECT_EQ(job->video.tc_ref, 0x01000000u);
    EXPECT_EQ(job->video.packet_size, 2048);
    EXPECT_EQ(job->video.vbr_brate_min, 2000) << "the three variable rates go back together";
    EXPECT_EQ(job->video.vbr_brate_avg, 6000);
    EXPECT_EQ(job->video.vbr_brate_max, 9000);
    const std::string text = logged();
    EXPECT_NE(text.find("\"Video type\" 12 cannot be used; 16 is used instead."), std::string::npos) << text;
    EXPECT_NE(text.find("variable bit rates 8000, 7000 and 9000"), std::string::npos) << text;
}

TEST_F(Templates, WriteAndReadBack)
{
    std::snprintf(job->title, sizeof job->title, "DVD 8M");
    job->video.video_type = video_type_es_vbr_2pass;
    job->video.dvd = 1;
    job->video.letter_box = 1;
    job->video.tc_ref = 0x0A000000;
    job->audio.output_format.nSamplesPerSec = 48000;
    job->pre.crop_top = 8;
    template_write(key_path("7").c_str(), job);
    encode_job* back = job_alloc();
    template_load_index(7, back);
    EXPECT_STREQ(back->title, "DVD 8M");
    for (const template_value& t : template_values)
        EXPECT_EQ(t.get(*back), t.get(*job)) << t.name;
    job_free(back);
}

TEST_F(Templates, SelectingByNameTakesTheHighestIdAndItsOwnTopFieldDefault)
{
    write_key("0", "Standard", {});
    write_key("4", "Twin", {{"CBR bitrate", 4000}});
    write_key("9", "Twin", {{"CBR bitrate", 9000}});
    current_template = 4;
    template_select_by_name("Twin");
    EXPECT_EQ(default_job.video.cbr_brate, 9000);
    EXPECT_EQ(current_template, 4) << "the selection does not change";
    template_select_by_name("Standard");
    EXPECT_EQ(default_job.video.top_first, 0) << "missing gives 0 here";
    template_load_index(0, job);
    EXPECT_EQ(job->video.top_first, 1) << "and 1 from the menu";
    template_select_by_name("standard");
    EXPECT_EQ(default_job.video.top_first, 0);
}

TEST_F(Templates, ThePreviousSettingFollowsEveryOkWhileSelected)
{
    job->video.cbr_brate = 3000;
    job->audio.stereo = 0;
    job->audio.output_format.nSamplesPerSec = 32000;
    current_template = 2;
    template_save_prev(job);
    EXPECT_NE(default_job.video.cbr_brate, 3000) << "another template is selected";
    current_template = -1;
    template_save_prev(job);
    EXPECT_EQ(default_job.video.cbr_brate, 3000);
    EXPECT_EQ(default_job.audio.output_format.nChannels, 1);
    EXPECT_EQ(default_job.audio.output_format.nBlockAlign, 2);
    EXPECT_EQ(uint32_t{default_job.audio.output_format.nAvgBytesPerSec}, 64000u);
    template_load_prev();
    EXPECT_EQ(default_job.video.cbr_brate, 3000);
    EXPECT_EQ(current_template, -1);
}

TEST_F(Templates, NewItemsKeepTheirSourceRateWhenTheTemplateSaysSo)
{
    encode_job* item = job_alloc();
    item->audio.output_format.nSamplesPerSec = 44100;
    job->audio.output_format.nSamplesPerSec = 0xFFFFFFFFu;
    job->video.gop_m = 2;
    copy_job_settings(item, job);
    EXPECT_EQ(uint32_t{item->audio.output_format.nSamplesPerSec}, 44100u);
    EXPECT_EQ(uint32_t{item->audio.output_format.nAvgBytesPerSec}, 44100u * 4);
    EXPECT_EQ(item->video.gop_m, 2);
    job->audio.output_format.nSamplesPerSec = 48000;
    copy_job_settings(item, job);
    EXPECT_EQ(uint32_t{item->audio.output_format.nSamplesPerSec}, 48000u);
    job_free(item);
}

TEST_F(Templates, IdStrings)
{
    plat::reg_key store = nullptr;
    ASSERT_EQ(plat::reg_create_key(plat::hkey_current_user, template_store, plat::key_all_access, &store), 0);
    template_ids ids;
    EXPECT_FALSE(template_ids_read(store, 32, &ids)) << "missing";
    plat::reg_set_sz(store, "", "31x3A0fz0123456789abcdef");
    ASSERT_TRUE(template_ids_read(store, 32, &ids));
    EXPECT_STREQ(ids.text, "310f2456789abcde") << "each id once, at most 16";
    EXPECT_EQ(ids.count, 16);
    plat::reg_close_key(store);
}

}  // namespace
