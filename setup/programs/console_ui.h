// The programs' user interface until their dialogs exist: boxes as lines on the standard
// error, a question answered on the standard input (anything but "y" or "yes" is No), and no
// wizard.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "setup/setup_ui.h"

class console_ui final : public setup::setup_ui {
public:
    bool message_box(const std::string& text, const std::string& caption, setup::box_icon icon, setup::box_owner) override
    {
        std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
        if (icon != setup::box_icon::question)
            return true;
        std::fprintf(stderr, "[y/N] ");
        char answer[16] = {};
        if (!std::fgets(answer, sizeof answer, stdin))
            return false;
        return std::strcmp(answer, "y\n") == 0 || std::strcmp(answer, "yes\n") == 0;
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

// The program's own file.
inline bool own_program_path(std::string* path)
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    path->assign(buf, static_cast<size_t>(n));
    return true;
}
