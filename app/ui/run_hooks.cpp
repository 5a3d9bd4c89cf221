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
    void select_template(const char* name) override { template_select_by_name(name); }
    void post_encode() override
    {
        // Handled after the whole command line has been applied.
        window_.post_command(cmd_encode);
    }

private:
    ui::dialog& window_;
};

}  // namespace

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
    h.ecl_read = [](const char* path, const std::function<void(encode_job*)>& add) { return ecl_read(path, add); };
    h.ecl_write = [](const char* path, const std::vector<const encode_job*>& jobs) { return ecl_write(path, jobs); };
    h.encode_job_run = [](encode_job* job, ui::dialog* parent, int32_t* abort) {
        // A WAVE or AIFF export shows the "Outputting" dialog, whose Cancel ends it, and pumps
        // the window's messages while it writes.
        output_dialog outputting(parent);
        set_output_progress(&outputting);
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
        const bool in_batch = batch_running();
        const kept_files kept = in_batch ? batch_kept.get(batch_run_number(), size_t(batch_row_count()), lists.size(),
                                                          look_up)
                                         : look_up();
        encode_job_run(
            job,
            [parent](encode_session& session, const encode_job& j) { return run_encoding_dialog(session, j, parent); },
            abort, kept);
        set_output_progress(nullptr);
        // What it wrote is no later job's of the batch to write over.
        if (in_batch) {
            size_t item = 1;
            while (item <= size_t(batch_row_count()) && batch_row_job(int(item) - 1) != job)
                ++item;
            batch_kept.add_outputs(batch_run_number(), job, item);
        }
    };
    h.cancel_run = [](bool on) {
        // A WAVE or AIFF export ends as its Cancel ends it; the video after it is cancelled too.
        if (on)
            output_abort.store(1);
        encoding_cancel_request(on);
    };
    h.parse_command_line = [](ui::dialog& window, const std::vector<std::string>& args) {
        window_target target(window);
        parse_command_line(args, target);
    };
}

}  // namespace app_ui
