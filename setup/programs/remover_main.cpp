// The standalone program's uninstaller `remover`: asks, takes back what setup installed for
// the program and reports it. Running from the install folder is no hindrance here: the
// program's own file and folder can go while it runs.
#include <cstdio>
#include <string>

#include "platform/ui/resources.h"
#include "setup/program_remover.h"
#include "setup/ui/kit_ui.h"

int main(int argc, char** argv)
{
    setup_ui::kit_setup_ui ui(argc, argv);
    const std::string language = ui::system_language() == ui::language::japanese ? "jp" : "us";
    return setup::program_removal_run(language, ui);
}
