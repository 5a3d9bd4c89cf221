// The plug-in's uninstaller `remover2`.
#include <string>

#include "platform/ui/resources.h"
#include "setup/install.h"
#include "setup/remover.h"
#include "setup/ui/kit_ui.h"

int main(int argc, char** argv)
{
    setup_ui::kit_setup_ui ui(argc, argv);
    const std::string language = ui::system_language() == ui::language::japanese ? "jp" : "us";
    std::string own;
    if (setup::is_removal_run(argc, argv))
        return setup::removal_run(setup::own_program_path(&own) ? own : std::string(), language, ui);
    if (!setup::own_program_path(&own)) {
        ui.message_box("Cannot run uninstaller !!", "Tamvista", setup::box_icon::error, setup::box_owner::none);
        return -1;
    }
    return setup::start_removal_copy(own, ui);
}
