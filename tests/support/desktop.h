// Windows under a real X server and window manager, for what only a desktop shows: the frame
// and title bar that the window manager draws around a window. scripts/test.sh starts Xvfb and
// openbox and names their display in TAM_DESKTOP_DISPLAY; without it these tests are skipped,
// so that a developer's own desktop never gets their windows.
#pragma once
#include <QMargins>
#include <QRect>
#include <string>

class QString;
class QWidget;

namespace ui_test {

// Makes the Qt application on the display that TAM_DESKTOP_DISPLAY names (on its screen
// TAM_DESKTOP_SCREEN when that is set), through the X platform (once per program), with the
// fake power service of start_app. False when the display is not set, or the application was
// made already on another platform.
bool start_app_on_desktop();

// How wide the caption's text is as the title bar shows it now, in the screen's pixels: the
// columns that change when the caption is taken away and put back (the window's caption is the
// same afterwards). -1 when the window manager drew no frame, or did not redraw the title bar,
// within a few seconds (or the frame kept changing); `why` then says which.
int shown_caption_width(QWidget* window, std::string* why = nullptr);

// The same for `caption` in a window of the same kind that is as wide as the work area.
int whole_caption_width(const QString& caption, const QWidget* like, std::string* why = nullptr);

// A fault when the title bar shows the window's caption cut (narrower than it shows whole), or
// shows none of it (nothing changes without it); empty otherwise.
std::string caption_fault(QWidget* window);

// The window with the frame the window manager drew around it, in the toolkit's coordinates, once
// the frame is there and the window has stopped moving (a window is placed again when its frame
// is known); null when that did not come within a few seconds.
QRect settled_frame(QWidget* window);

// Runs xdotool with these arguments on the desktop's display; true when it succeeded. It
// returns once the display server has taken what it sent (it ends with a round trip).
bool xdotool(const std::string& arguments);

// The window's id on the display, xdotool's name for it.
unsigned long x_window(const QWidget* window);

// Returns once the window manager has handled everything sent to it before the call: a question
// it answers (the frame it would give a new window) goes through it after those.
bool window_manager_round_trip();

// Ways to close a window from outside the program, each returning once it has reached the
// program's connection to the display: a click on the close box that the window manager draws
// at the right end of the title bar; the window manager asked to close it, as a pager or
// wmctrl -c does; the window destroyed by another program, as xdotool windowclose does.
bool click_close_box(QWidget* window);
bool ask_window_manager_to_close(QWidget* window);
bool destroy_window(QWidget* window);

// Reserves the edges of the screen (in the screen's pixels) as a panel does, so that the work
// area is smaller and off the screen's corner, for the life of the object.
class reserved_edges {
public:
    explicit reserved_edges(const QMargins& edges);
    ~reserved_edges();
    reserved_edges(const reserved_edges&) = delete;
    reserved_edges& operator=(const reserved_edges&) = delete;
    bool reserved() const { return reserved_; }

private:
    QWidget* panel_ = nullptr;
    QRect whole_;
    bool reserved_ = false;
};

}  // namespace ui_test
