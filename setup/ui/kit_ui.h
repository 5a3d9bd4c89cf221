// Setup's and the uninstaller's conversations with the user on the window kit: boxes through
// the kit's services, the progress dialog with its bar and file name, and the wizard. The
// application starts with the first window, so that "-detach" and the uninstaller's hand-over
// need no display.
#pragma once
#include <string>

#include "platform/ui/dialog.h"
#include "setup/setup_ui.h"

namespace setup_ui {

class kit_setup_ui final : public setup::setup_ui {
public:
    kit_setup_ui(int& argc, char** argv) : argc_(argc), argv_(argv) {}
    ~kit_setup_ui() override;

    // Creates the progress dialog, hidden (the wizard's first page shows it).
    void create_progress();
    ui::dialog* progress() const { return progress_; }
    bool cancelled() const { return handler_.cancelled; }

    bool message_box(const std::string& text, const std::string& caption, setup::box_icon icon,
                     setup::box_owner owner) override;
    void set_progress_range(int high) override;
    void progress_file(const std::string& name) override;
    bool pump() override;
    bool wizard_pages(setup::setup_state& state) override;

private:
    // The progress dialog: its Cancel (or Escape, or the close box) is the user's cancel.
    struct progress_handler final : ui::dialog_handler {
        bool cancelled = false;
        void on_init(ui::dialog& d) override;
        void on_command(ui::dialog& d, int id, ui::notify code) override;
        void on_destroy(ui::dialog& d) override;
        ui::dialog** slot = nullptr;
    };

    void start();

    int& argc_;
    char** argv_;
    ui::dialog* progress_ = nullptr;
    progress_handler handler_;
};

}  // namespace setup_ui
