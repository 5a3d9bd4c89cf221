// The batch list of the program without a window: items made from input files and control
// lists as the batch window makes them (probed, given the selected template's settings, fitted
// to their output type, output files beside the source or where the "output" setting says),
// and the batch run over all items in order with the console's progress display.
#pragma once
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/job.h"

class console_batch final : public command_line_target {
public:
    console_batch() = default;
    ~console_batch() override;
    console_batch(const console_batch&) = delete;
    console_batch& operator=(const console_batch&) = delete;

    bool read_list(const char* path) override;
    void add_file(const char* path) override;
    int row_count() override { return static_cast<int>(rows_.size()); }
    void set_last_audio(const char* path) override;
    bool select_template(const char* name) override;
    void post_encode() override { encode_posted_ = true; }
    // Ctrl-C or a signal has come (console_stop_pending).
    bool stop_requested() override;

    bool encode_posted() const { return encode_posted_; }
    // Takes the posted Encode command, if any.
    bool take_encode()
    {
        const bool posted = encode_posted_;
        encode_posted_ = false;
        return posted;
    }

    // Runs every item in list order until one is aborted, or Ctrl-C or a signal comes between
    // two jobs: -1 then (the jobs not run are named in the log), else 0. Afterwards an
    // unattended run ("auto", "batch") ends the unattended mode; *close_program is set after
    // "batch".
    int encode_all(bool* close_program);

    // Appends an item (the list owns it from then on).
    void append(encode_job* job) { rows_.push_back(job); }
    encode_job* row(int i) const { return rows_[static_cast<size_t>(i)]; }

private:
    std::vector<encode_job*> rows_;
    std::vector<std::string> lists_;  // the control lists read, which no output may overwrite
    bool encode_posted_ = false;
};

// The output files of a new item from its source path: the video stream with the extension
// of the template's type, the video information file and the audio file, beside the source,
// in the start-up folder or in the "output" folder; and its title, the source's file name.
// Empty, or the message for a name too long for the job (which is then not to be used).
std::string console_item_names(encode_job* job, const char* source_path);

// Loads the template the store marks selected ("check") into default_job.
void console_load_selected_template();
