// Windows under a real X server and window manager, for what only a desktop shows: the frame
// and title bar that the window manager draws around a window. scripts/test.sh starts Xvfb and
// openbox and names their display in TAM_DESKTOP_DISPLAY; without it these tests are skipped,
// so that a developer's own desktop never gets their windows.
#pragma once
#include <string>

class QString;
class QWidget;

namespace ui_test {

// Makes the Qt application on the display that TAM_DESKTOP_DISPLAY names, through the X
// platform (once per program), with the fake power service of start_app. False when the
// variable is not set, or the application was made already on another platform.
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

}  // namespace ui_test
