// The one table of setting ranges: a control list, a parameter file and the run give the same
// verdict on a value (what the engine refuses never reaches it, what it codes is kept; a list's
// video rate above the table's is kept for the run to refuse, not swapped for the default), every
// key a control list writes has its row, and the README and the Japanese user's guide list
// every row with its range.
#include "app/setting_ranges.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/csv_params.h"
#include "app/ecl.h"
#include "app/job.h"
#include "app/templates.h"
#include "tests/support/log_capture.h"

namespace {

encode_job* fresh_job()
{
    encode_job* job = job_alloc();
    job->video.frame_rate_idx = job->video.frame_rate_idx2 = 4;
    return job;
}

// The job a control list of one item with the line makes (its values checked, no source).
encode_job* from_list(const std::string& line)
{
    std::FILE* f = std::tmpfile();
    std::string text = ecl_header;
    text += "\n[item]\n" + line + "\n";
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    encode_job* read = nullptr;
    ecl_parse(f, "test.ecl", [&read](encode_job* job) { read = job; });
    std::fclose(f);
    return read;
}

TEST(SettingRanges, ListsParameterFilesAndTheRunGiveTheSameVerdict)
{
    struct case_ {
        const char* key;
        int64_t value;
        bool allowed;
        bool listed_as_written = false;  // a list keeps it although the run refuses it
    };
    const case_ cases[] = {
        {"offset_line", 2, false},  // the engine refuses it
        {"offset_line", 0, true},
        {"gop_hdr", 45, true},      // the engine codes a 45-picture GOP
        {"gop_hdr", 65535, true},
        {"gop_hdr", 65536, false},
        {"gop_nm", 20, true},
        {"gop_nm", 0, false},
        {"gop_m", 4, false},        // three B pictures in a row
        {"packet_size", 1024, true},
        {"packet_size", 2050, false},
        {"cbr_brate", 100, true},
        {"cbr_brate", 15001, false, true},
        {"vbr_brate_max", 20000, false, true},
        {"pict_qchar", 200, true},
        {"pict_qchar", 256, false},
        {"aspect_ratio", 5, false},
        {"seq_hdr", 129, false},
        {"crop_top", 577, false},
    };
    log_capture log;
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + std::to_string(c.value));
        const setting_range* row = setting_by_key(c.key);
        ASSERT_NE(row, nullptr);
        encode_job* defaults = fresh_job();

        encode_job* listed = from_list(std::string(c.key) + "=" + std::to_string(c.value));
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(row->get(*listed), c.allowed || c.listed_as_written ? c.value : row->get(*defaults));
        // Whatever the list holds, the run takes or refuses as it stands.
        char listed_text[job_error_size] = {};
        EXPECT_EQ(settings_check(*listed, listed_text, sizeof listed_text), c.listed_as_written ? -1 : 0)
            << listed_text;
        job_free(listed);

        if (row->template_name) {
            encode_job* loaded = fresh_job();
            const std::string line = std::string(row->template_name) + "," + std::to_string(c.value) + "\n";
            csv_parse(line.data(), line.size(), loaded);
            EXPECT_EQ(row->get(*loaded), c.allowed ? c.value : row->get(*defaults));
            job_free(loaded);
        }

        encode_job* run = fresh_job();
        row->set(*run, c.value);
        char text[job_error_size] = {};
        EXPECT_EQ(job_check(run, text), c.allowed ? 0 : -1) << text;
        if (!c.allowed) {
            std::string refusal = c.key;
            refusal += "=" + std::to_string(c.value);
            refusal += " is not allowed";
            EXPECT_EQ(std::string(text).rfind(refusal, 0), 0u) << text;
        }
        job_free(run);
        job_free(defaults);
    }
}

// Every value a control list writes (the source's lines but its paths and texts) and every
// template value has its row.
TEST(SettingRanges, EveryKeyAndTemplateValueHasItsRow)
{
    encode_job* job = fresh_job();
    std::FILE* f = std::tmpfile();
    ecl_write_stream(f, {job});
    std::rewind(f);
    char line[600];
    const std::set<std::string> texts = {"title", "vid_file", "vaf_file", "aud_file", "name", "audio"};
    int keys = 0;
    while (std::fgets(line, sizeof line, f)) {
        const std::string l = line;
        const size_t eq = l.find('=');
        if (eq == std::string::npos || l[0] == '[' || l[0] == ';' || texts.count(l.substr(0, eq)))
            continue;
        EXPECT_NE(setting_by_key(l.substr(0, eq).c_str()), nullptr) << l;
        ++keys;
    }
    std::fclose(f);
    EXPECT_GT(keys, 50);
    for (const template_value& t : template_values)
        EXPECT_NE(setting_by_template_name(t.name), nullptr) << t.name;
    // The defaults of a new job are within every row.
    char text[job_error_size] = {};
    EXPECT_EQ(settings_check(*job, text, sizeof text), 0) << text;
    job_free(job);
}

std::string text_of(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The rows of a document's table of keys: its lines that start with a key or with "-" and a
// template name.
int key_rows(const std::string& document)
{
    int rows = 0;
    std::istringstream lines(document);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("| `", 0) == 0 || line.rfind("| - | \"", 0) == 0)
            ++rows;
    return rows;
}

// The start of a row, up to its range: "| `key` | "Template name" | ".
std::string row_start(const setting_range& row)
{
    return std::string("| ") + (row.key ? "`" + std::string(row.key) + "`" : "-") + " | " +
           (row.template_name ? "\"" + std::string(row.template_name) + "\"" : "-") + " | ";
}

// The README's table (which the English user's guide takes from it) has every row and no
// other; a meaning holds no "|", which would split its cell.
TEST(SettingRanges, TheReadmeListsEveryKeyWithItsRange)
{
    const std::string readme = text_of(TAM_SOURCE_DIR "/README.md");
    std::string table;
    for (size_t i = 0; i < setting_range_count; ++i) {
        const setting_range& row = setting_ranges[i];
        EXPECT_EQ(std::string(row.meaning).find('|'), std::string::npos) << row.meaning;
        const std::string line = row_start(row) + setting_range_text(row) + " | " + row.meaning + " |\n";
        table += line;
        EXPECT_NE(readme.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(key_rows(readme), static_cast<int>(setting_range_count));
    if (::testing::Test::HasFailure())
        std::printf("The README's table:\n%s", table.c_str());
}

// The Japanese guide translates the table: the same keys, names and ranges, in its words.
TEST(SettingRanges, TheJapaneseGuideListsEveryKeyWithItsRange)
{
    const std::string guide = text_of(TAM_SOURCE_DIR "/docs/jp/tamenct.md");
    for (size_t i = 0; i < setting_range_count; ++i) {
        const setting_range& row = setting_ranges[i];
        const auto number = [](int64_t v) { return std::to_string(v); };
        std::string range;
        switch (row.rule) {
        case setting_rule::range:
            range = row.low == 0 && row.high == 1 ? "0 または 1" : number(row.low) + "～" + number(row.high);
            break;
        case setting_rule::multiple_of_4: range = number(row.low) + "～" + number(row.high) + " の 4 の倍数"; break;
        case setting_rule::any_value: range = "任意"; break;
        case setting_rule::timecode: range = "23:59:59:29 までのタイムコード"; break;
        case setting_rule::video_type:
        case setting_rule::audio_mode: range = setting_range_text(row); break;
        case setting_rule::sampling: range = "32000, 44100, 48000, 4294967295（素材のレート）"; break;
        }
        EXPECT_NE(guide.find(row_start(row) + range + " | "), std::string::npos) << row_start(row) + range;
    }
    EXPECT_EQ(key_rows(guide), static_cast<int>(setting_range_count));
}

}  // namespace
