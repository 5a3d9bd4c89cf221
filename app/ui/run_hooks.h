// The batch window's hooks into the encoding run, the source probes and control lists
// (app/encode_run.h, app/source_probe.h, app/ecl.h), and its command line
// (app/command_line.h): each job runs under the Encoding dialog, and a WAVE or AIFF export
// before it under the Outputting dialog.
#pragma once

namespace app_ui {

void install_run_hooks();

// Whether a job runs through the hooks: a batch's, or one that "Encode Now" of the encoder
// setting dialog runs without the batch.
bool job_running();

// Cancels the job that "Encode Now" runs, as its dialogs' Cancel would (its WAVE or AIFF file
// too, and then its video is not encoded): false when no such job runs (a batch's job is
// cancelled with its batch, batch_cancel).
bool cancel_lone_job();

}  // namespace app_ui
