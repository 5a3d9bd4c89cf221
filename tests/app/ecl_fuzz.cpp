// libFuzzer target over encoder control lists: each input is parsed as a list (fmemopen, no
// source opened) and every item it yields is checked, written back out and kept until the end
// of the input, as the batch list keeps its items. Whatever the file holds, reading stays inside
// its buffers and each item holds only values the program can use: every value within the one
// table of setting ranges, the texts terminated, at most 32,768 inverse 3:2 entries with fields
// 0 or 1, frame-rate codes in the table, resize sizes within the frame. scripts/fuzz.sh gives
// it a list of 20,000 items, whose memory must stay within the fuzzer's limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/ecl.h"
#include "app/job.h"
#include "app/setting_ranges.h"
#include "app/templates.h"
#include "app/timecode_conversion.h"
#include "media/log.h"

namespace {

bool terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

void check(const encode_job& job)
{
    for (const template_value& t : template_values)
        if (!template_value_ok(t, t.get(job)))
            std::abort();
    // Every item handed out holds values the run takes: the one table of ranges.
    char text[256];
    if (settings_check(job, text, sizeof text) != 0)
        std::abort();
    const video_setting& v = job.video;
    if (!terminated(job.title, sizeof job.title) || !terminated(job.vid_file, sizeof job.vid_file) ||
        !terminated(job.vaf_file, sizeof job.vaf_file) || !terminated(job.aud_file, sizeof job.aud_file) ||
        !terminated(job.source.video_path, sizeof job.source.video_path) ||
        !terminated(job.source.audio_path, sizeof job.source.audio_path))
        std::abort();
    if (v.pulldown_count < 0 || v.pulldown_count > tam_pulldown_count)
        std::abort();
    for (int32_t i = 0; i < v.pulldown_count; ++i)
        if (v.pulldown_list[i].field != 0 && v.pulldown_list[i].field != 1)
            std::abort();
    if (v.frame_rate_idx2 < 0 || v.frame_rate_idx2 >= frame_rate_code_count ||
        v.frame_rate_idx_nearest < 0 || v.frame_rate_idx_nearest >= frame_rate_code_count)
        std::abort();
    if (job.pre.resize_width < 0 || job.pre.resize_width > 720 || job.pre.resize_height < 0 ||
        job.pre.resize_height > 576)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::FILE* sink = [] {
        media::log_stream = nullptr;  // the reader logs every value it refuses
        media::status_stream = nullptr;  // and each item it drops
        return std::fopen("/dev/null", "w");
    }();
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!f)
        return 0;
    std::vector<encode_job*> items;
    ecl_parse(f, "ecl_fuzz.ecl", [&items](encode_job* job) {
        check(*job);
        ecl_write_stream(sink, {job});
        items.push_back(job);
    });
    std::fclose(f);
    for (encode_job* job : items)
        job_free(job);
    return 0;
}
