// Setup's and the uninstaller's conversations with the user on the window kit: boxes through
// the kit's services, the progress dialog with its bar and file name, and the wizard. The
// application starts with the first window, so that "-detach" and the uninstaller's hand-over
// need no display. Without a display a box's text goes to the terminal instead (information
// to standard output, the rest to standard error) and a question is answered No; a display
// that is named but cannot be opened ends the program with the box's text and the
// no-display text, without the toolkit's abort.
#pragma once
#include <string>

#include "platform/ui/dialog.h"
#include "setup/setup_ui.h"

namespace setup_ui {

class kit_setup_ui final : public setup::setup_ui {
public:
    kit_setup_ui(int& argc, char** argv) : argc_(argc), argv_(argv) {}
    ~kit_setup_ui() override;

    // Whether a display is named: DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM.
    static bool display_available();
    // What the program says when it needs a display and has none it can open.
    void set_no_display_text(const std::string& text) { no_display_text_ = text; }
    const std::string& no_display_text() const { return no_display_text_; }

    // Creates the progress dialog, hidden (the wizard's first page shows it).
    void create_progress();
    ui::dialog* progress() const { return progress_; }
    bool cancelled() const { return handler_.cancelled; }

    bool message_box(const std::string& text, const std::string& caption, setup::box_icon icon,
                     setup::box_owner owner) override;
    void set_progress_range(int high) override;
    void progress_file(const std::string& name) override;
    bool pump() override;
    bool pump_before_commit() override;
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

    // Starts the toolkit; false without a display. `box_text` and `status` are what a display
    // that cannot be opened prints and exits with.
    bool start(const std::string& box_text = {}, bool information = false, int status = 1);

    std::string no_display_text_ = "Tamvista Setup needs a graphical display and found none it can open: run it in "
                                   "a desktop session.";
    int& argc_;
    char** argv_;
    ui::dialog* progress_ = nullptr;
    progress_handler handler_;
};

}  // namespace setup_ui
