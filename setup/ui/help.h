// Setup's help: the help file of its dialogs (help/install.txt) travels in the setup program
// itself, which is distributed as one file, so that F1 answers wherever it is started from.
#pragma once
#include <string>

namespace setup_ui {

// The help file's bytes as the build wrote them into the program.
std::string own_help();

// Lets the window kit's help requests read it, under the name of the help file beside the
// program (`program_path` with ".hlp"; "install.hlp" when the path is not known).
void use_own_help(const std::string& program_path);

}  // namespace setup_ui
