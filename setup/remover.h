// The plug-in's uninstaller `remover2`. Started without "-doit" it copies itself to a
// temporary file and starts the copy with "-doit"; the copy, which no longer runs from the
// install folder, asks, removes the plug-in's files, the uninstaller itself, the install
// folder levels setup created (as far as they are empty), and the plug-in's keys.
#pragma once
#include <string>

#include "setup/setup_ui.h"

namespace setup {

// Exactly one argument, exactly "-doit".
bool is_removal_run(int argc, const char* const* argv);

// The folder temporary copies go to, with its trailing "/".
std::string temporary_folder();

// True for a path that is one of the uninstaller's own temporary copies.
bool is_temporary_copy(const std::string& path);

// The first start: copies `own_path` to a new temporary file and starts it with "-doit"
// (an argument vector, no command line). 0, also when the copy could not be started (it is
// deleted then); -1 after a box when the copy could not be made. The started process's id
// goes to *started when given.
int start_removal_copy(const std::string& own_path, setup_ui& ui, int* started = nullptr);

// The removal run: the question, then `remove_plugin` on Yes. A temporary copy deletes its
// own file first. Returns 0.
int removal_run(const std::string& own_path, const std::string& language, setup_ui& ui);

// Removes what belongs to the plug-in; tells only its end, in a box.
void remove_plugin(const std::string& language, setup_ui& ui);

}  // namespace setup
