#include "app/ui/run_hooks.h"

#include <cstdio>
#include <string>
#include <vector>

#include "media/source_reader.h"

#include "app/command_line.h"
#include "app/ecl.h"
#include "app/encode_run.h"
#include "app/pcm_export.h"
#include "app/source_probe.h"
#include "app/stop_signals.h"
#include "app/templates.h"
#include "app/ui/batch_window.h"
#include "app/ui/encoding_dialog.h"
#include "app/ui/output_dialog.h"

namespace app_ui {

namespace {

// The command line applied to the window's list.
class window_target final : public command_line_target {
public:
    explicit window_target(ui::dialog& window) : window_(window) {}
    bool read_list(const char* path) override { return batch_read_list(path); }
    void add_file(const char* path) override
    {
        add_input_file(window_, path, false);
    }
    int row_count() override { return batch_row_count(); }
    void set_last_audio(const char* path) override
    {
        encode_job* job = batch_row_job(batch_row_count() - 1);
        if (!job)
            return;
        if (!job_copy_path(job->source.audio_path, path))
            return;  // parse_command_line has refused it already
        job->source.ext_audio = 1;
        batch_row_set(job, batch_row_count() - 1, false);
        batch_set_modified(true);
    }
    bool select_template(const char* name) override { return template_select_by_name(name); }
    bool stop_requested() override { return stop_signals_stopping(); }
    void post_encode() override
    {
        // Handled after the whole command line has been applied.
        window_.post_command(cmd_encode);
    }

private:
    ui::dialog& window_;
};

// Jobs in the run hook: one, or none (a batch runs its jobs one after another).
int jobs_in_run = 0;

// The cancel of a job's run: its WAVE or AIFF export ends as its Cancel ends it, and with it
// the job (its video is not encoded after it); the encoding is cancelled as its Cancel would.
void cancel_run(bool on)
{
    if (on)
        output_abort.store(1);
    encode_cancel_job.store(on);
    encoding_cancel_request(on);
}

}  // namespace

bool job_running() { return jobs_in_run > 0; }

bool cancel_lone_job()
{
    if (jobs_in_run == 0 || batch_running())
        return false;
    cancel_run(true);
    return true;
}

void install_run_hooks()
{
    batch_hooks& h = batch_services();
    h.probe_source = [](encode_job* job, char* errbuf) {
        char text[media::reader_error_room] = {};
        const int32_t r = probe_source(job, text);
        if (r != 0)
            std::snprintf(errbuf, job_error_size, "%s", text);
        // As for a control list's items: the run makes the reader again, so that a list of
        // many files does not hold one for each.
        job_release_reader(job);
        return r;
    };
    // A signal stops a list's reading (the window's loop takes it only after the reading).
    h.ecl_read = [](const char* path, const std::function<void(encode_job*)>& add) {
        return ecl_read(path, add, stop_signals_stopping);
    };
    h.ecl_write = [](const char* path, const std::vector<const encode_job*>& jobs) { return ecl_write(path, jobs); };
    h.encode_job_run = [](encode_job* job, ui::dialog* parent, int32_t* abort) {
        // A WAVE or AIFF export shows the "Outputting" dialog, whose Cancel ends it, and pumps
        // the window's messages while it writes.
        output_dialog outputting(parent);
        set_output_progress(&outputting);
        const bool in_batch = batch_running();
        // However the run ends, a throw too, the job no longer runs (a signal would otherwise
        // be taken for one to cancel rather than end the program), the export's dialog that goes
        // with this scope is no longer the progress reported to, and a cancel that a job run
        // without the batch did not take is not kept for the next.
        struct run_scope {
            bool in_batch;
            bool counted = false;
            ~run_scope()
            {
                if (counted)
                    --jobs_in_run;
                set_output_progress(nullptr);
                if (!in_batch)
                    cancel_run(false);
            }
        } scope{in_batch};
        // The list's other files: every row's source and sound, and the list's own file, once
        // for a batch; a job run from its settings ("Encode now") looks them up afresh, as rows
        // may have been edited since.
        const std::vector<std::string> lists = batch_lists();
        const auto look_up = [&lists] {
            std::vector<const encode_job*> rows;
            for (int i = 0; i < batch_row_count(); ++i) {
                if (const encode_job* row = batch_row_job(i))
                    rows.push_back(row);
            }
            return kept_files(batch_kept_files(rows, lists));
        };
        static run_kept_files batch_kept;
        const kept_files kept = in_batch ? batch_kept.get(batch_run_number(), size_t(batch_row_count()), lists.size(),
                                                          look_up)
                                         : look_up();
        ++jobs_in_run;
        scope.counted = true;
        encode_job_run(
            job,
            [parent](encode_session& session, const encode_job& j) { return run_encoding_dialog(session, j, parent); },
            abort, kept);
        // What it wrote is no later job's of the batch to write over.
        if (in_batch) {
            const int row = batch_row_of(job);
            batch_kept.add_outputs(batch_run_number(), job,
                                   row >= 0 ? size_t(row) + 1 : size_t(batch_row_count()) + 1);
        }
    };
    h.cancel_run = cancel_run;
    // A batch does not start its next job once a signal has come.
    h.stop_requested = stop_signals_stopping;
    h.parse_command_line = [](ui::dialog& window, const std::vector<std::string>& args) {
        window_target target(window);
        parse_command_line(args, target);
    };
}

}  // namespace app_ui
