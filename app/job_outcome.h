// What became of the jobs the program was asked to encode, and of the items it was asked to
// add: a line on the status stream (standard error, media/log.h) for every job that did not
// finish (it failed, the user cancelled it, or a cancel left it unrun), for a finished job with
// something to say (a variable-rate job far from its average) and for every item that could
// not join the list, and the exit status these give the program. Scripts that run
// "tamenc -batch" read both. A name that holds a line end or another control character is
// quoted in these lines as in C ("a\nb.avi"), so that each stays one line.
#pragma once
#include <string>
#include <vector>

struct encode_job;

enum class job_end { finished, failed, cancelled };

// A job's run ended. Unless it finished, one line names the job and why:
//   Job "<title>" (<output>) failed: <reason>
//   Job "<title>" (<output>) was cancelled.
// A finished job with a reason (a variable-rate job whose video came out well away from its
// average) says it too, and still counts as finished:
//   Job "<title>" (<output>) finished: <reason>
void outcome_job(const encode_job& job, job_end end, const std::string& reason);

// A job of a batch that a cancel stopped before it ran:
//   Job "<title>" (<output>) was not encoded: the batch was cancelled.
void outcome_job_not_run(const encode_job& job);

// An input file, control list or list item that could not join the list:
//   Item "<what>" was dropped: <reason>
void outcome_item_dropped(const std::string& what, const std::string& reason);

// While one lives, the items dropped on its thread are also kept in it, each as its log line,
// for the later start whose command line named them: that start reports them and ends with 1
// for them, so they do not count in this program's exit status as well.
class outcome_drop_collector {
public:
    outcome_drop_collector();
    ~outcome_drop_collector();
    outcome_drop_collector(const outcome_drop_collector&) = delete;
    outcome_drop_collector& operator=(const outcome_drop_collector&) = delete;

    std::vector<std::string> lines;

private:
    outcome_drop_collector* outer_;
};

// The counts of a batch's jobs, as one line after it when any did not finish: "Batch: 2 of 3
// jobs finished."; a batch of no job says that there was nothing to encode.
void outcome_batch_summary(int finished, int total);

// 0 while every job run so far finished and no item was dropped, else 1.
int outcome_exit_status();

// How the last job given to outcome_job ended (a batch loop counts the jobs that finished).
job_end outcome_last_job_end();

// Forgets what was recorded (a test's fresh start).
void outcome_reset();

// A name as the lines above show it: as it is, or with its control characters written as in C.
std::string outcome_shown_name(const std::string& name);

// A message as one line of the log: its line ends become spaces, trailing ones go.
std::string outcome_one_line(const std::string& text);
