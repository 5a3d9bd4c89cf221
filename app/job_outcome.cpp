#include "app/job_outcome.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "app/job.h"
#include "media/log.h"

namespace {

// A name as a line shows it: as it is, or, when it holds a line end or another control
// character (which would break or hide the line), with each such character, each backslash and
// each double quote written as in C ("a\nb.avi").
std::string shown(const std::string& name)
{
    const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
    if (plain)
        return name;
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", u);
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out;
}

// The reason as one line, each of the names quoted where it stands in it.
std::string one_line_naming(std::string reason, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        const std::string quoted = shown(name);
        if (name.empty() || quoted == name)
            continue;
        for (size_t at = reason.find(name); at != std::string::npos; at = reason.find(name, at + quoted.size())) {
            reason.replace(at, name.size(), quoted);
        }
    }
    return outcome_one_line(reason);
}

std::vector<std::string> names_of(const encode_job& job)
{
    return {job.title, job.vid_file, job.aud_file, job.vaf_file, job.source.video_path, job.source.audio_path};
}

std::atomic<int> unfinished{0};
std::atomic<job_end> last_end{job_end::finished};
thread_local outcome_drop_collector* t_collector = nullptr;

// "title" (output), or the source's path for an item without a title; a job without an
// output has no parentheses.
std::string job_name(const encode_job& job)
{
    std::string name = job.title[0] ? "\"" + shown(job.title) + "\"" : shown(job.source.video_path);
    if (job.vid_file[0])
        name += " (" + shown(job.vid_file) + ")";
    return name;
}

}  // namespace

std::string outcome_shown_name(const std::string& name) { return shown(name); }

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
    if (end == job_end::finished) {
        if (!reason.empty())
            media::status_line(("Job " + job_name(job) + " finished: " + one_line_naming(reason, names_of(job))).c_str());
        return;
    }
    unfinished.fetch_add(1);
    if (end == job_end::cancelled)
        media::status_line(("Job " + job_name(job) + " was cancelled.").c_str());
    else
        media::status_line(("Job " + job_name(job) + " failed: " +
                            (reason.empty() ? std::string("the encoding did not finish")
                                            : one_line_naming(reason, names_of(job))))
                               .c_str());
}

void outcome_job_not_run(const encode_job& job)
{
    unfinished.fetch_add(1);
    media::status_line(("Job " + job_name(job) + " was not encoded: the batch was cancelled.").c_str());
}

void outcome_item_dropped(const std::string& what, const std::string& reason)
{
    const std::string line = "Item \"" + shown(what) + "\" was dropped: " + one_line_naming(reason, {what});
    media::status_line(line.c_str());
    if (t_collector)
        t_collector->lines.push_back(line);
    else
        unfinished.fetch_add(1);
}

outcome_drop_collector::outcome_drop_collector() : outer_(t_collector) { t_collector = this; }

outcome_drop_collector::~outcome_drop_collector() { t_collector = outer_; }

void outcome_batch_summary(int finished, int total)
{
    // An empty list (no source on the command line, or every item refused) would otherwise end
    // without a word, as if it had encoded something.
    if (total == 0) {
        media::status_line("Batch: nothing to encode: the list holds no job (give source files, or a control "
                           "list with -ecl).");
        return;
    }
    if (finished >= total)
        return;
    char line[96];
    std::snprintf(line, sizeof line, "Batch: %d of %d job%s finished.", finished, total, total == 1 ? "" : "s");
    media::status_line(line);
}

int outcome_exit_status() { return unfinished.load() == 0 ? 0 : 1; }

job_end outcome_last_job_end() { return last_end.load(); }

void outcome_reset()
{
    unfinished.store(0);
    last_end.store(job_end::finished);
}
