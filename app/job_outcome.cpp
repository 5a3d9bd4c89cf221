#include "app/job_outcome.h"

#include <atomic>

#include "app/job.h"
#include "media/log.h"

namespace {

std::atomic<int> unfinished{0};
std::atomic<job_end> last_end{job_end::finished};
thread_local outcome_drop_collector* t_collector = nullptr;

// "title" (output), or the source's path for an item without a title; a job without an
// output has no parentheses.
std::string job_name(const encode_job& job)
{
    std::string name = job.title[0] ? "\"" + std::string(job.title) + "\"" : std::string(job.source.video_path);
    if (job.vid_file[0])
        name += " (" + std::string(job.vid_file) + ")";
    return name;
}

}  // namespace

std::string outcome_one_line(const std::string& text)
{
    std::string line;
    line.reserve(text.size());
    for (const char c : text)
        line += c == '\n' || c == '\r' ? ' ' : c;
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

void outcome_job(const encode_job& job, job_end end, const std::string& reason)
{
    last_end.store(end);
    if (end == job_end::finished)
        return;
    unfinished.fetch_add(1);
    if (end == job_end::cancelled)
        media::log_printf("Job %s was cancelled.\n", job_name(job).c_str());
    else
        media::log_printf("Job %s failed: %s\n", job_name(job).c_str(),
                          reason.empty() ? "the encoding did not finish" : outcome_one_line(reason).c_str());
}

void outcome_job_not_run(const encode_job& job)
{
    unfinished.fetch_add(1);
    media::log_printf("Job %s was not encoded: the batch was cancelled.\n", job_name(job).c_str());
}

void outcome_item_dropped(const std::string& what, const std::string& reason)
{
    const std::string line = "Item \"" + what + "\" was dropped: " + outcome_one_line(reason);
    media::log_printf("%s\n", line.c_str());
    if (t_collector)
        t_collector->lines.push_back(line);
    else
        unfinished.fetch_add(1);
}

outcome_drop_collector::outcome_drop_collector() : outer_(t_collector) { t_collector = this; }

outcome_drop_collector::~outcome_drop_collector() { t_collector = outer_; }

void outcome_batch_summary(int finished, int total)
{
    if (finished >= total)
        return;
    media::log_printf("Batch: %d of %d job%s finished.\n", finished, total, total == 1 ? "" : "s");
}

int outcome_exit_status() { return unfinished.load() == 0 ? 0 : 1; }

job_end outcome_last_job_end() { return last_end.load(); }

void outcome_reset()
{
    unfinished.store(0);
    last_end.store(job_end::finished);
}
