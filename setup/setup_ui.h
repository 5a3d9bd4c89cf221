// What setup and the uninstaller need of the user interface: message boxes, the progress
// dialog's bar and file name, the pump of its waiting events, and the wizard. The programs
// install the real one; tests script their own.
#pragma once
#include <string>

namespace setup {

struct setup_state;

enum class box_icon { information, warning, error, question };

// Who owns a box: nobody, or the progress dialog (whose box stays in front of it).
enum class box_owner { none, progress };

class setup_ui {
public:
    virtual ~setup_ui() = default;

    // Shows a box with an OK button, or Yes and No buttons for a question; an empty caption
    // leaves the system's default one. True when the user answered Yes (or OK).
    virtual bool message_box(const std::string& text, const std::string& caption, box_icon icon,
                             box_owner owner) = 0;

    // Range of the progress bar, from 0 to `high`; each file written steps it by one.
    virtual void set_progress_range(int high) = 0;
    // Shows the name of the file being written, as it is called in its folder, and steps the bar.
    virtual void progress_file(const std::string& name) = 0;
    // Handles the events waiting for the progress dialog. False once the user has cancelled.
    virtual bool pump() = 0;
    // The last look before anything is put in place: handles every event that reached the
    // program by now, also one the desktop sent a moment ago (a window manager's close
    // request), so that no cancel given before the commit is lost to it. False once the user
    // has cancelled.
    virtual bool pump_before_commit() { return pump(); }

    // The wizard's four pages over the state's licence text and default folders; true when
    // the user finished them, with the choices in the state.
    virtual bool wizard_pages(setup_state& state) = 0;
};

}  // namespace setup
