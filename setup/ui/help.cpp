#include "setup/ui/help.h"

#include <cstddef>

#include "platform/help_file.h"
#include "platform/ui/dialog.h"

// Written by the build from help/install.txt.
extern const unsigned char setup_help_file[];
extern const std::size_t setup_help_file_size;

namespace setup_ui {

std::string own_help() { return std::string(reinterpret_cast<const char*>(setup_help_file), setup_help_file_size); }

void use_own_help(const std::string& program_path)
{
    const std::string name = program_path.empty() ? "install.hlp" : plat::help_file_beside(program_path);
    ui::set_help_file(name);
    ui::set_help_contents(name, own_help());
}

}  // namespace setup_ui
