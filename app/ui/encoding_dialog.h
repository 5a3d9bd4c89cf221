// The "Encoding" dialog (132): shows the progress of one job's encoding while the encoding
// thread runs it, and lets the user cancel it.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "app/encode_display.h"
#include "app/job.h"
#include "platform/ui/dialog.h"

namespace app_ui {

constexpr int encoding_dialog_id = 132;

// The dialog's own messages.
constexpr uint32_t msg_start_thread = 1125;
constexpr uint32_t msg_refresh = 1126;
constexpr uint32_t msg_end = 1127;             // wparam: the dialog's result
constexpr uint32_t msg_engine_stopped = 1128;
constexpr uint32_t msg_saving = 0x8001;        // the file being written changed

// Controls.
constexpr int enc_saving = 1043;
constexpr int enc_total_frames = 1117;
constexpr int enc_frames = 1118;
constexpr int enc_fields = 1119;
constexpr int enc_file_size = 1044;
constexpr int enc_elapsed = 1046;
constexpr int enc_time_left = 1047;
constexpr int enc_quant_i = 1120;
constexpr int enc_quant_p = 1121;
constexpr int enc_quant_b = 1122;
constexpr int enc_rate_current = 1123;
constexpr int enc_rate_average = 1124;
constexpr int enc_speed = 1045;
constexpr int enc_progress = 1048;
constexpr int enc_gop = 1125;

// The dialog's procedure and the display the encoding thread reports to.
class encoding_dialog_proc : public ui::dialog_handler, public encode_display {
public:
    encoding_dialog_proc(encode_session& session, const encode_job& job)
        : session_(session), job_(job) {}

    void on_init(ui::dialog& d) override;
    void on_message(ui::dialog& d, uint32_t message, intptr_t wparam, intptr_t lparam) override;
    void on_command(ui::dialog& d, int id, ui::notify code) override;
    void on_close(ui::dialog& d) override;
    void on_destroy(ui::dialog& d) override;

    // encode_display, from the encoding and engine threads: each posts a message.
    void saving(const char* path) override;
    void progress() override;
    void engine_stopped() override;
    void finished(int result) override;

    // Cancels the run when a cancel from outside is pending and the pass can take it.
    void take_cancel_request();

private:
    void refresh(ui::dialog& d);

    encode_session& session_;
    const encode_job& job_;
    ui::window_ref window_;
    bool started_ = false;
    bool refreshed_ = false;
    bool pass_refreshed_ = false;  // the pass being written has shown its progress
    std::mutex saving_lock_;
    std::string saving_path_;
};

// A cancel asked for from outside the dialog (a signal to the program), as its Cancel: taken
// once, by the dialog of a pass that has shown its progress at once, else at that pass's first
// refresh (a pass clears any abort when it starts, and Cancel is enabled only then), by this
// job's dialog or the next one's; standard error says so as on the console. False forgets a
// cancel not taken (the batch has ended).
void encoding_cancel_request(bool on);

// Runs dialog 132 over `owner` while the session encodes the job (its frame count and output
// rate are shown): the result of the thread's last report, 1 after a finished final pass, 0
// after a failure or an abort.
intptr_t run_encoding_dialog(encode_session& session, const encode_job& job, ui::dialog* owner);

}  // namespace app_ui
