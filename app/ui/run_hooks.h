// The batch window's hooks into the encoding run, the source probes and control lists
// (app/encode_run.h, app/source_probe.h, app/ecl.h), and its command line
// (app/command_line.h): each job runs under the Encoding dialog, and a WAVE or AIFF export
// before it under the Outputting dialog.
#pragma once

namespace app_ui {

void install_run_hooks();

}  // namespace app_ui
