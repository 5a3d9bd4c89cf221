// The checks a job passes before its run makes any file: its settings (job_check), its output
// names, that no output is its source, its external audio or another of its outputs, that
// each output can be written, and that its picture has a size the engine codes. A job that
// fails them leaves nothing behind, so an earlier run's output stays as it was.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/tam.h"
#include "platform/file.h"

struct encode_job;

// Room for the messages below, which name up to two paths.
constexpr size_t job_preflight_size = 2048;

// A two-pass job without the information file's name gets the one the encoder setting dialog
// gives: the video output's name with its extension replaced by the "vinfoext" setting. A
// name that would not fit the job's field is left empty (and refused by job_preflight).
void job_default_vaf_file(encode_job* job);

// A file that a run reads or keeps besides the job's own source and sound, which no output of
// the job may name: another job's source or external sound, the control list the batch came
// from. `what` says which, for the message ("the source of job \"holiday\"").
struct kept_file {
    std::string path;
    std::string what;
    // A file an earlier job of the run writes (`what` names it and that job), not one the run
    // reads: a later job writing it would leave only its own stream there.
    bool earlier_output = false;
};

// The files of a batch that its jobs' outputs must leave alone: every job's source and
// external sound, and the control lists the batch was read from.
std::vector<kept_file> batch_kept_files(const std::vector<const encode_job*>& jobs,
                                        const std::vector<std::string>& lists);

// Kept files as a job's check looks them up: made once for a batch (and again when its list
// changes) and shared by the checks of all its jobs, so that checking a job costs the same
// however long the list is. The files are looked at when the first check needs them: one that
// exists then is known by its device and inode from then on (no output of the run may be it,
// so the run cannot change what it is); one that does not is looked at again by every check.
class kept_files {
public:
    kept_files() = default;
    // The files in their order, which decides the one a message names when an output is more
    // than one of them.
    kept_files(std::vector<kept_file> files);
    // The first of the files that `path` names (the same file under any name), or null.
    const kept_file* find(const char* path) const;
    // Adds files after the ones given (the outputs of a job that has run); not while a check
    // looks the files up.
    void add(const std::vector<kept_file>& files);

private:
    struct index;
    std::shared_ptr<index> index_;
};

// The holds a job keeps on the files it writes (plat::file_hold_take), from its first check to
// its end, through every pass: another program's job on one of them is refused from the check
// on, where it used to be refused only while a pass had the file open (a second program's short
// job finished during the analysis pass, or between the check and the open, and the final pass
// wrote over its stream: both ended with 0).
class output_holds {
public:
    output_holds() = default;
    ~output_holds();
    output_holds(const output_holds&) = delete;
    output_holds& operator=(const output_holds&) = delete;

    // Takes the hold on the file `path` names, unless these hold that name already: 0, or the
    // code of plat::file_hold_take (*kind names a path that is no regular file).
    int take(const char* path, const char** kind);
    // Lets every hold go; the files that a writer of the program opened under them are noted as
    // what the run of `job` wrote (job_run_outputs).
    void release(const encode_job* job);

private:
    std::vector<std::pair<std::string, plat::file_hold*>> held_;
};

// The files the last run of a job wrote and left (its stream, its audio file, its video
// information file), each named as an output of the job, item `item` (from 1) of its batch:
// what no later job of the batch may write. A file the job named but did not write (it was
// refused, or failed before the file was opened) is not among them, whatever is there.
std::vector<kept_file> job_run_outputs(const encode_job* job, size_t item);

// How many times the program has looked its kept files up on the disk (made the index of one
// kept_files): once for a batch, however many jobs it runs.
uint64_t kept_files_look_ups();

// The kept files of a batch run, looked up for its first job and again only when the batch's
// rows or lists change in number (a hand-over adds items while a batch runs) or another run
// starts: made for every job, they made a long list quadratic. `look_up` makes them. With them
// go the outputs of the run's jobs so far (add_outputs), which no later job of the run may
// write.
class run_kept_files {
public:
    const kept_files& get(int run, size_t rows, size_t lists, const std::function<kept_files()>& look_up);
    // After a job of run `run` (as given to get) has run: its outputs join the kept files.
    void add_outputs(int run, const encode_job* job, size_t item);

private:
    kept_files kept_;
    bool made_ = false;
    int run_ = 0;
    size_t rows_ = 0, lists_ = 0;
    std::vector<kept_file> outputs_;  // of the run's jobs so far
};

// 0, or -1 with the reason in errbuf (`size` characters), which names the file concerned. Besides
// its own source and sound, no output of the job may be one of `kept`, the settings stores or
// the log file: files are compared by what they are (device and inode where they exist, else
// the path made absolute with its links and "." and ".." resolved), so another name for the
// same file is caught too. An output must be a regular file or not there (a FIFO, a device, a
// socket or a folder is refused before anything is opened), and one that another writer has is
// refused. Its outputs are taken into `holds` when the check passes (and when it fails, the
// ones taken so far stay there); without `holds` they are let go again at once.
int32_t job_preflight(const encode_job* job, char* errbuf, size_t size, const kept_files& kept = {},
                      output_holds* holds = nullptr);

// The picture size that the parameters of a pass hand the engine, against what it codes
// (16 x 16 to 720 x 576): 0, or -1 with a message giving the source's own size and file.
int32_t job_picture_check(const encode_job* job, const tam_params& params, char* errbuf, size_t size);

// A failure of the job's source as a message that names the file: the text as it stands when
// it names the source or its external audio, else with the file's name in front.
void job_name_failure(const encode_job* job, const char* text, char* out, size_t size);

// Two paths name the same file: the same device and inode when both exist, else the same
// path once made absolute with its links and "." and ".." parts resolved.
bool same_file(const char* a, const char* b);
