// The plug-in's message boxes: every message it shows goes through here, captioned with the
// plug-in's title and owned by the host's window. The user interface installs the routine that
// shows a box; until one is installed (a host without the plug-in's dialogs, the test host), the
// text goes to standard error as "<caption>: <text>".
#pragma once
#include "premiere/host_interface.h"

namespace prem {

enum class box_icon { warning, error, information };

// Shows the box and returns when it is closed.
using message_box_routine = void (*)(host_window owner, const char* text, const char* caption, box_icon icon,
                                     bool foreground);
void set_message_box_routine(message_box_routine routine);

// `foreground` brings the box in front of other programs' windows.
void plugin_message_box(const char* text, box_icon icon, bool foreground = false);
// The same under another caption.
void plugin_message_box_captioned(const char* text, const char* caption, box_icon icon, bool foreground = false);

}  // namespace prem
