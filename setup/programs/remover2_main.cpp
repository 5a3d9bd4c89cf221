// The plug-in's uninstaller `remover2`.
#include <string>

#include "setup/install.h"
#include "setup/programs/console_ui.h"
#include "setup/remover.h"

int main(int argc, char** argv)
{
    console_ui ui;
    const std::string language = setup::user_language_japanese() ? "jp" : "us";
    std::string own;
    if (setup::is_removal_run(argc, argv))
        return setup::removal_run(own_program_path(&own) ? own : std::string(), language, ui);
    if (!own_program_path(&own)) {
        ui.message_box("Cannot run uninstaller !!", "Tamvista", setup::box_icon::error, setup::box_owner::none);
        return -1;
    }
    return setup::start_removal_copy(own, ui);
}
