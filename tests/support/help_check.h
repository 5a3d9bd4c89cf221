// Whether a program's help file explains every control of its dialogs in both languages.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/templates.h"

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

}  // namespace ui_test
