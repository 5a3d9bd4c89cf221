// Whether a program's help file explains every control of its dialogs in both languages, and
// whether asking for help leaves a window as it was.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/templates.h"

class QWidget;

namespace ui {
class dialog;
}

namespace ui_test {

// One line per control that a user reads or changes (every numbered control but group boxes,
// pictures and up-downs, whose help is their buddy's) of every registered dialog and of the
// `extra` templates, in each language's template, that has no topic of its own language in
// the help file: "ja dialog 108 control 1001"; and per control that the kit adds to the
// program's sheets or wizards (`sheet_controls`, from ui::sheet_controls), which every page
// shows, without a topic for any dialog: "ja sheet control 12321". A file that cannot be read
// gives one line.
std::vector<std::string> missing_help(const std::string& help_path,
                                      const std::vector<ui::dialog_template>& extra = {},
                                      const std::vector<int>& sheet_controls = {});

// Asks for the help of each control the ways a user does: F1 with the focus on the control
// (for those that take the focus), and Shift+F1 followed by a click on the control, delivered
// to its window as the desktop delivers it. The platform's pop-up answers each request, and a
// key closes it. Gives one line per request after which something a user sees of the window
// had changed (a numbered control's text, check, choice, position, greying or visibility,
// which control has the focus, or the cursor and selection of the focused edit), and one per
// request that showed no pop-up.
std::vector<std::string> help_changes(QWidget* window, const std::vector<QWidget*>& controls);

// The visible controls of a dialog, in template order, that a user may ask help of.
std::vector<QWidget*> help_controls(ui::dialog& d);

}  // namespace ui_test
