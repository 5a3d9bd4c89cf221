// The encoding run of the batch encoder: one job's passes on an encoding thread (the analysis
// pass of a two-pass type, then the final pass), the reader loop that feeds the frame ring,
// cancel, the Super Video CD second phase and the performance report of every pass, and the
// engine's notification hooks of this host. A display (the Encoding dialog, or the console's
// progress lines) shows the run through encode_display (app/encode_display.h); the run is the
// encode_session it drives.
//
// One run at a time in the process: the hooks report to the display of the run in progress.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/encode_display.h"
#include "app/job.h"
#include "app/job_preflight.h"

// The "verbose" switch: host_progress logs one line per report.
extern std::atomic<int32_t> encode_verbose;

// Which pass encode_stats describes: 0 the only pass of a one-pass type, 1 the analysis pass,
// 2 the final pass of a two-pass type.
constexpr int32_t encode_pass_only = 0;
constexpr int32_t encode_pass_analysis = 1;
constexpr int32_t encode_pass_final = 2;
extern std::atomic<int32_t> encode_pass;

// The run of one job as an encode_session: start() runs the encoding thread on the job, which
// must stay alive until wait() has returned. *abort_result becomes 0 when the thread starts and
// at its end the user-abort flag of the final pass, or 1 after an aborted analysis pass.
class encode_run final : public encode_session {
public:
    // `kept`: the files of the batch besides the job's own that its outputs must leave alone
    // (job_preflight); `holds`, when given, takes the holds on the job's outputs from its check
    // on and keeps them after the run (the caller lets them go at the job's end), else the run
    // keeps its own to its end.
    encode_run(encode_job* job, int32_t* abort_result, kept_files kept = {}, output_holds* holds = nullptr);
    ~encode_run() override;
    encode_run(const encode_run&) = delete;
    encode_run& operator=(const encode_run&) = delete;

    bool start(encode_display& display) override;
    void user_abort() override;
    void stop() override;
    void wait() override;
    // The first failure of the run (the message shown), empty when nothing failed.
    const std::string& failure() const;
    // What the end line of the finished job says of its rate (job_rate_note), empty when it
    // says nothing.
    const std::string& rate_note() const;

private:
    struct state;
    state* s_;
};

// Runs a display over a session until the thread's last report, and answers its result (1
// after a finished final pass, 0 after a failure or an abort): the Encoding dialog, or the
// console.
using encode_display_runner = std::function<intptr_t(encode_session& session, const encode_job& job)>;

// One job (the run of a batch row): remembers `dvd` (cleared for MPEG-1 types) and `aud_out`,
// writes a WAVE or AIFF audio file first when the job asks for one (then encodes the video
// alone; when the audio file fails, the job has failed and its video is not encoded, and when
// encode_cancel_job cancelled it, the job is cancelled without its video), runs the
// display over the job's run and puts `dvd` and `aud_out` back. The job's outputs are held
// from its first check to its end (output_holds), through the audio file and every pass, so
// that no other program writes them meanwhile. What became
// of the job goes to job_outcome.h (a log line unless it finished, or when it finished with a
// rate note). A two-pass job without
// an information file's name gets the one the encoder setting dialog would give it.
// *abort_result as for encode_run; `kept` the other files of the batch (batch_kept_files), which
// no output of the job may name. Returns 0.
int encode_job_run(encode_job* job, const encode_display_runner& display, int32_t* abort_result,
                   const kept_files& kept = {});

// Set to cancel the whole job whose WAVE or AIFF file is being written, with the batch after
// it (Ctrl-C, a signal, the window's cancel of its batch), where the export's own Cancel ends
// only the sound file and its video is encoded after it: encode_job_run then ends the job as
// cancelled after the file, without its video (*abort_result 1). Cleared when an export starts.
extern std::atomic<bool> encode_cancel_job;

// Writes the job's audio as a WAVE or AIFF file (aud_mode 2 or 3): 0, or nonzero with the
// message in errbuf (job_error_size characters). The PCM export's export_audio_file
// (app/pcm_export.h) unless another is installed; null refuses the audio file with a message
// (and the job fails).
using audio_file_export = int32_t (*)(encode_job* job, char* errbuf);
void encode_set_audio_export(audio_file_export routine);

// Whether the program's two file writers exist. When start-up could not create them every
// run is refused with a message instead of being started.
bool encode_writers_ready();

// The display of the run in progress, or null: the engine's notification hooks report to it.
encode_display* encode_active_display();
