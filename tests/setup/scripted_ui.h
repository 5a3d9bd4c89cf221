// A user interface for setup tests: boxes and progress are recorded, the wizard's choices and
// a cancel are scripted.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "setup/setup_state.h"
#include "setup/setup_ui.h"

struct scripted_ui final : setup::setup_ui {
    struct box {
        std::string text, caption;
        setup::box_icon icon;
        setup::box_owner owner;
    };
    std::vector<box> boxes;
    int progress_range = -1;
    std::vector<std::string> progress_files;
    int cancel_at_file = -1;  // the pump answers "cancelled" once this many files are shown
    // Asked at each call of the pump: true answers "cancelled" from then on.
    std::function<bool(const scripted_ui&)> cancel_when;
    bool cancelled = false;
    bool answer_yes = true;
    // The wizard: edits the state and says whether the user finished.
    std::function<bool(setup::setup_state&)> wizard = [](setup::setup_state&) { return false; };
    int wizard_runs = 0;

    bool message_box(const std::string& text, const std::string& caption, setup::box_icon icon, setup::box_owner owner) override
    {
        boxes.push_back({text, caption, icon, owner});
        return answer_yes;
    }
    void set_progress_range(int high) override { progress_range = high; }
    void progress_file(const std::string& name) override { progress_files.push_back(name); }
    bool pump() override
    {
        cancelled = cancelled || (cancel_at_file >= 0 && int(progress_files.size()) >= cancel_at_file) ||
                    (cancel_when && cancel_when(*this));
        return !cancelled;
    }
    bool wizard_pages(setup::setup_state& state) override
    {
        ++wizard_runs;
        return wizard(state);
    }

    std::string box_texts() const
    {
        std::string all;
        for (const box& b : boxes)
            all += b.text + "\n";
        return all;
    }
};
