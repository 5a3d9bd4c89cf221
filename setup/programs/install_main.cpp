// The setup program `install`: the product's files travel in the cabinet appended to it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "setup/cabinet.h"
#include "setup/install.h"
#include "setup/strings.h"

namespace {

// Boxes as lines on the standard error; no wizard yet.
class console_ui final : public setup::setup_ui {
public:
    bool message_box(const std::string& text, const std::string& caption, setup::box_icon, setup::box_owner) override
    {
        std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
        return true;
    }
    void set_progress_range(int) override {}
    void progress_file(const std::string& name) override { std::fprintf(stderr, "Copying %s\n", name.c_str()); }
    bool pump() override { return true; }
    bool wizard_pages(setup::setup_state&) override
    {
        std::fprintf(stderr, "The setup wizard is not available in this build.\n");
        return false;
    }
};

// The program's own file, which carries the cabinet.
bool own_path(std::string* path)
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    path->assign(buf, static_cast<size_t>(n));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace setup;
    setup_state state;
    state.version = {TAM_VERSION_MAJOR, TAM_VERSION_MINOR, TAM_VERSION_PATCH, TAM_VERSION_TWEAK};
    console_ui ui;

    std::string command_line;
    for (int i = 0; i < argc; ++i)
        command_line += (i ? " " : "") + std::string(argv[i]);
    const bool have_path = own_path(&state.program_path);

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
    if (!state.english && user_language_japanese())
        state.language = "jp";
    if (check_platform(this_platform(), state, ui) != 0)
        return -1;

    const install_result result = run_install(state, ui);
    if (result == install_result::installed && state.cabinet.extraction_ok)
        ui.message_box(setup_string(str_copy_finished, state.language), setup_string(str_setup_completed, state.language),
                       box_icon::information, box_owner::progress);
    return result == install_result::installed ? 0 : 1;
}
