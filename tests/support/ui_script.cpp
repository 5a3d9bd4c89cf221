#include "tests/support/ui_script.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/ui/dialog.h"

namespace ui_test {

fake_power& power() {
    static fake_power p;
    return p;
}

void start_app() {
    if (QApplication::instance() != nullptr) return;
    // Tests never open windows on a real display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "tam_ui_test";
    static char* argv[] = {name, nullptr};
    ui::start(argc, argv);
    ui::set_power_service(&power());
}

std::string screenshot_path(const std::string& name) {
    const char* tmp = std::getenv("TEST_TMPDIR");
    const std::filesystem::path folder =
        std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / "screenshots";
    std::filesystem::create_directories(folder);
    return (folder / (name + ".png")).string();
}

struct modal_script::state {
    std::map<int, std::deque<std::function<void(ui::dialog&)>>> steps;
    std::string problems;
};

modal_script::modal_script() : state_(std::make_shared<state>()) {
    ui::set_modal_observer([weak = std::weak_ptr<state>(state_)] {
        const std::shared_ptr<state> s = weak.lock();
        if (!s) return;
        const auto open = ui::open_dialogs();
        if (open.empty()) return;
        ui::dialog* d = open.back();
        const int id = d->id();
        auto& queue = s->steps[id];
        if (queue.empty()) {
            s->problems += "unscripted " + std::to_string(id) + "; ";
            d->send_command(ui::id_cancel);
            return;
        }
        auto step = std::move(queue.front());
        queue.pop_front();
        // The dialog's window goes with the dialog, and a window is never reused: while it is
        // there, the dialog at this address is the one the step was given.
        const QPointer<QWidget> window = d->window();
        step(*d);
        // A step that leaves its dialog open would hang the test: once the step's events are
        // handled, a dialog still open is recorded and ended.
        ui::post_call([weak, window, d, id] {
            const std::shared_ptr<state> s = weak.lock();
            if (!s || !window) return;
            const auto now = ui::open_dialogs();
            if (std::find(now.begin(), now.end(), d) == now.end() || d->id() != id) return;
            s->problems += "left open " + std::to_string(id) + "; ";
            d->end(0);
        });
    });
}

modal_script::~modal_script() { ui::set_modal_observer(nullptr); }

void modal_script::on(int dialog_id, std::function<void(ui::dialog&)> step) {
    state_->steps[dialog_id].push_back(std::move(step));
}

std::string modal_script::left_over() const {
    std::string text = state_->problems;
    for (const auto& [id, queue] : state_->steps)
        if (!queue.empty())
            text += std::to_string(queue.size()) + " steps of " + std::to_string(id) + " not run; ";
    return text;
}

scripted_services::scripted_services() { ui::set_services(this); }
scripted_services::~scripted_services() { ui::set_services(nullptr); }

int scripted_services::message_box(ui::dialog*, const std::string& text,
                                   const std::string& caption, unsigned flags) {
    boxes.push_back({text, caption, flags});
    if (!box_answers.empty()) {
        const int answer = box_answers.front();
        box_answers.pop_front();
        return answer;
    }
    const unsigned buttons = flags & ui::box_buttons_mask;
    return buttons == ui::box_yes_no || buttons == ui::box_yes_no_cancel ? ui::id_yes : ui::id_ok;
}

bool scripted_services::choose_file(ui::dialog*, ui::file_request& request) {
    file_requests.push_back(request);
    if (file_answers.empty()) return false;
    std::optional<std::string> answer = file_answers.front();
    file_answers.pop_front();
    if (!answer) return false;
    request.path = *answer;
    if (!field_answers.empty()) {
        request.field_text = field_answers.front();
        field_answers.pop_front();
    }
    return true;
}

bool scripted_services::choose_folder(ui::dialog*, const std::string& title, std::string& folder) {
    folder_titles.push_back(title);
    if (folder_answers.empty()) return false;
    std::optional<std::string> answer = folder_answers.front();
    folder_answers.pop_front();
    if (!answer) return false;
    folder = *answer;
    return true;
}

int scripted_services::popup_menu(ui::dialog*, const std::vector<ui::menu_item>& items, int x,
                                  int y) {
    popups.push_back({items, x, y});
    if (popup_answers.empty()) return 0;
    const int answer = popup_answers.front();
    popup_answers.pop_front();
    return answer;
}

void scripted_services::help(ui::dialog*, const ui::help_request& request) {
    help_requests.push_back(request);
}

void scripted_services::play_sound(const std::string& file) { sounds.push_back(file); }

bool scripted_services::open_url(const std::string& url) {
    urls.push_back(url);
    return true;
}

namespace {
const ui::menu_item* find(const std::vector<ui::menu_item>& items, int command) {
    for (const ui::menu_item& item : items) {
        if (item.command == command && item.items.empty()) return &item;
        if (const ui::menu_item* inner = find(item.items, command)) return inner;
    }
    return nullptr;
}
}  // namespace

bool greyed(const std::vector<ui::menu_item>& items, int command) {
    const ui::menu_item* item = find(items, command);
    return item != nullptr && (item->flags & ui::menu_greyed) != 0;
}

bool holds(const std::vector<ui::menu_item>& items, int command) {
    return find(items, command) != nullptr;
}

}  // namespace ui_test
