// The setup program `install`: the product's files travel in the cabinet appended to it.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "media/module_version.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "setup/cabinet.h"
#include "setup/install.h"
#include "setup/strings.h"
#include "setup/ui/help.h"
#include "setup/ui/kit_ui.h"
#include "setup/ui/wizard.h"

int main(int argc, char** argv)
{
    using namespace setup;
    setup_state state;
    // The product version of the program file's own version record; zeros without one.
    plat::fixed_file_info record;
    if (read_own_version(&record)) {
        const media::version_parts v = media::product_version(record);
        std::copy(std::begin(v.part), std::end(v.part), state.version.begin());
    }
    setup_ui::kit_setup_ui ui(argc, argv);

    // The options are looked for in the arguments only: the folder the program sits in (a
    // checkout called "setup-en", a folder "x-help") must not choose what it does.
    std::string command_line;
    for (int i = 1; i < argc; ++i)
        command_line += (i > 1 ? " " : "") + std::string(argv[i]);
    const bool have_path = own_program_path(&state.program_path);
    // The dialogs' help, which the program carries in itself.
    setup_ui::use_own_help(have_path ? state.program_path : "");

    switch (parse_options(command_line, state)) {
    case setup_option::help:
        ui.message_box(usage_text(), "Usage", box_icon::information, box_owner::none);
        return 0;
    case setup_option::version:
        ui.message_box(version_text(state), "Hello !!", box_icon::information, box_owner::none);
        return 0;
    case setup_option::detach:
        if (!have_path) {
            ui.message_box(format_text("GetModuleFileName : %s", last_error_text().c_str()), "", box_icon::warning,
                           box_owner::none);
            return -1;
        }
        return detach_cabinet(state.program_path, ui);
    case setup_option::run:
        break;
    }
    if (!state.english && ui::system_language() == ui::language::japanese)
        state.language = "jp";
    set_error_language(state.language);
    setup_ui::use_language_of(state);
    // Setup proper is a window program: without a display it says so and ends.
    ui.set_no_display_text(format_text(setup_string(str_needs_display, state.language), state.title.c_str()));
    if (!ui.display_available()) {
        std::fprintf(stderr, "%s\n", ui.no_display_text().c_str());
        return 1;
    }
    if (check_platform(this_platform(), state, ui) != 0)
        return -1;

    ui.create_progress();
    const install_result result = run_install(state, ui);
    if (install_completed(result, state))
        ui.message_box(setup_string(str_copy_finished, state.language), setup_string(str_setup_completed, state.language),
                       box_icon::information, box_owner::progress);
    return install_status(result, state);
}
