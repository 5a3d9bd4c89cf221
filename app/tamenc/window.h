// tamenc's window: the Qt application, the batch list window (151) with the setting and run
// hooks, its message loop, and later starts' command lines handed to the window's list.
#pragma once
#include <string>
#include <vector>

class instance_guard;

namespace tamenc_window {

// True when a display is there to show windows on (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set).
bool display_available();

// Makes the Qt application (start-up, before the processor's primitives).
void start(int& argc, char** argv);

// Installs the window's hooks, creates and shows window 151 (which applies `args`), takes later
// starts' command lines into its list and runs the message loop until the window is gone.
// Returns the loop's code, 0 when the window cannot be created.
int run(const std::vector<std::string>& args, instance_guard& instance);

// Ends the Qt application (shutdown, after the frame ring).
void finish();

}  // namespace tamenc_window
