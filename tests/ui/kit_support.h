// A handler that records what a dialog reports and runs the test's reactions.
#pragma once
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"

namespace kit_test {

struct recorder : ui::dialog_handler {
    std::vector<std::string> events;
    std::function<void(ui::dialog&)> init;
    std::function<void(ui::dialog&, int, ui::notify)> command;
    std::function<void(ui::dialog&, uint32_t, intptr_t, intptr_t)> message;
    std::function<void(ui::dialog&, int)> timer;
    std::function<bool(ui::dialog&, int, int, int&)> updown;

    void note(std::string e) { events.push_back(std::move(e)); }
    void on_init(ui::dialog& d) override {
        note("init");
        if (init) init(d);
    }
    void on_command(ui::dialog& d, int id, ui::notify code) override {
        note("command " + std::to_string(id) + " " + std::to_string(static_cast<int>(code)));
        if (command) command(d, id, code);
    }
    void on_message(ui::dialog& d, uint32_t m, intptr_t w, intptr_t l) override {
        note("message " + std::to_string(m) + " " + std::to_string(w));
        if (message) message(d, m, w, l);
    }
    void on_timer(ui::dialog& d, int id) override {
        note("timer " + std::to_string(id));
        if (timer) timer(d, id);
    }
    void on_scroll(ui::dialog&, int id, ui::scroll code, int pos) override {
        note("scroll " + std::to_string(id) + " " + std::to_string(static_cast<int>(code)) + " " +
             std::to_string(pos));
    }
    bool on_updown(ui::dialog& d, int id, int pos, int& delta) override {
        note("updown " + std::to_string(id) + " " + std::to_string(pos) + " " + std::to_string(delta));
        return updown ? updown(d, id, pos, delta) : false;
    }
    void on_list_key(ui::dialog&, int id, int key) override {
        note("key " + std::to_string(id) + " " + std::to_string(key));
    }
    void on_context_menu(ui::dialog&, int x, int y) override {
        note("context " + std::to_string(x) + " " + std::to_string(y));
    }
    void on_drop_files(ui::dialog&, const std::vector<std::string>& paths, bool shift) override {
        std::string e = shift ? "drop shift" : "drop";
        for (const std::string& p : paths) e += " " + p;
        note(e);
    }
    void on_destroy(ui::dialog&) override { note("destroy"); }
    bool has(const std::string& e) const {
        for (const std::string& x : events)
            if (x == e) return true;
        return false;
    }
    int count(const std::string& e) const {
        int n = 0;
        for (const std::string& x : events) n += x == e;
        return n;
    }
};

// Handles posted events until the condition holds or a generous time has passed (the
// machine may be busy; nothing here measures time).
inline bool pump_until(const std::function<bool()>& done, int limit_ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

inline void pump() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace kit_test
