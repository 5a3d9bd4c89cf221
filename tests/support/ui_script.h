// Test support for windows: the offscreen application, scripted answers for the kit's
// services (message boxes, file and folder choosers, pop-up menus, help, sounds) with a record
// of every question, a power service that never reaches the system, and screenshots for review.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/power.h"
#include "platform/ui/services.h"

namespace ui_test {

// Makes the Qt application on the offscreen platform (once per program) and installs the
// fake power service below, so that no test can power the machine off.
void start_app();

// TEST_TMPDIR/screenshots/<name>.png (the folder is made when missing).
std::string screenshot_path(const std::string& name);

// Records every question; answers from the queues, oldest first. With a queue empty a box
// gets its first button (OK or Yes), a chooser is cancelled and a pop-up menu chooses nothing.
class scripted_services : public ui::services {
public:
    struct box_call {
        std::string text, caption;
        unsigned flags;
    };
    struct popup_call {
        std::vector<ui::menu_item> items;
        int x, y;
    };

    scripted_services();   // installs itself
    ~scripted_services() override;  // puts the platform's back

    std::deque<int> box_answers;
    std::deque<std::optional<std::string>> file_answers;    // nullopt: cancelled
    std::deque<std::optional<std::string>> folder_answers;  // nullopt: cancelled
    std::deque<int> popup_answers;
    // The text of a chooser's own edit (file_request::field_text) after each chosen file.
    std::deque<std::string> field_answers;

    std::vector<box_call> boxes;
    std::vector<ui::file_request> file_requests;
    std::vector<std::string> folder_titles;
    std::vector<popup_call> popups;
    std::vector<ui::help_request> help_requests;
    std::vector<std::string> sounds;
    std::vector<std::string> urls;

    int message_box(ui::dialog* owner, const std::string& text, const std::string& caption,
                    unsigned flags) override;
    bool choose_file(ui::dialog* owner, ui::file_request& request) override;
    bool choose_folder(ui::dialog* owner, const std::string& title, std::string& folder) override;
    int popup_menu(ui::dialog* owner, const std::vector<ui::menu_item>& items, int x, int y) override;
    void help(ui::dialog* owner, const ui::help_request& request) override;
    void play_sound(const std::string& file) override;
    bool open_url(const std::string& url) override;
};

// Whether the item of that command is greyed (false when absent).
bool greyed(const std::vector<ui::menu_item>& items, int command);
// Whether the items hold that command.
bool holds(const std::vector<ui::menu_item>& items, int command);

// The power service of every UI test: answers as told and counts the requests.
class fake_power : public ui::power_service {
public:
    ui::power_permission permission = ui::power_permission::refused;
    uint32_t result = 0;
    int asked = 0;
    int requests = 0;

    ui::power_permission may_power_off() override {
        ++asked;
        return permission;
    }
    uint32_t power_off() override {
        ++requests;
        return result;
    }
};

// The one installed by start_app; tests set its answers and reset it.
fake_power& power();

// Runs, in every modal loop, the next step queued for the innermost open dialog's number; a
// step must end its dialog (or open another whose steps do). A dialog that opens without a
// step is cancelled, and one that a step leaves open is ended once the step's events are
// handled: both are recorded, and steps left over mean the test did not go the way it was
// written. What the script leaves to run later (the modal loop's call, the check for a dialog
// left open) holds the script and the dialog weakly: run after the script or the dialog is
// gone (in the next test, after a loop left by an exception), it does nothing.
class modal_script {
public:
    modal_script();   // installs itself as the modal observer
    ~modal_script();  // removes the observer
    modal_script(const modal_script&) = delete;
    modal_script& operator=(const modal_script&) = delete;

    void on(int dialog_id, std::function<void(ui::dialog&)> step);

    // Dialogs that opened without a step (and were cancelled) or that a step left open, and
    // steps never run; empty when the test went as written.
    std::string left_over() const;

private:
    struct state;
    std::shared_ptr<state> state_;
};

}  // namespace ui_test
