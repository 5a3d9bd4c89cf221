// libFuzzer target over CSV parameter files: each input is written to a file and read into a
// job as the Load parameters dialog reads one. Whatever the file holds, reading stays inside
// its buffers, and the job holds only values the program can use: every template value valid,
// the variable rates in order, the title terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/csv_params.h"
#include "app/job.h"
#include "app/templates.h"
#include "media/log.h"
#include "tests/support/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static encode_job* job = [] {
        media::log_stream = nullptr;  // the reader logs every value it refuses
        return job_alloc();
    }();
    source_init(&job->source);
    job_init(job);
    const std::string& path = fuzz_file("csv_fuzz.csv");
    if (!write_fuzz_input(path, data, size))
        return 0;
    if (csv_read(path.c_str(), job) != 0)
        std::abort();
    for (const template_value& t : template_values)
        if (!template_value_ok(t, t.get(*job)))
            std::abort();
    const video_setting& v = job->video;
    if (!(v.vbr_brate_min <= v.vbr_brate_avg && v.vbr_brate_avg <= v.vbr_brate_max))
        std::abort();
    if (std::memchr(job->title, '\0', sizeof job->title) == nullptr)
        std::abort();
    return 0;
}
