// The "Outputting" dialog (106): the progress of a WAVE or AIFF export, with Cancel. The export
// reports through output_progress from whichever thread runs it; the dialog lives on the
// user-interface thread, which shows what was reported in order.
#pragma once
#include <cstdint>
#include <memory>

#include "app/pcm_export.h"
#include "platform/ui/dialog.h"
#include "platform/ui/templates.h"

namespace app_ui {

constexpr int output_dialog_id = 106;
constexpr int out_path = 1043;
constexpr int out_progress = 1048;

// The template in the current language; the dialog is made from it directly.
ui::dialog_template output_dialog_template();

class output_dialog final : public output_progress {
public:
    explicit output_dialog(ui::dialog* owner);
    ~output_dialog() override;

    void open(const char* path, int32_t range) override;
    void set_position(int32_t position) override;
    // On the user-interface thread: handles what is pending; elsewhere the thread's own loop
    // does.
    void pump() override;
    void close() override;

    struct state;

private:
    std::shared_ptr<state> state_;
};

}  // namespace app_ui
