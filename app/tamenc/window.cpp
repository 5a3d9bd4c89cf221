#include "app/tamenc/window.h"

#include <QApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>

#include "app/instance.h"
#include "app/job_outcome.h"
#include "app/settings.h"
#include "app/stop_signals.h"
#include "app/ui/batch_window.h"
#include "app/ui/resources.h"
#include "app/ui/run_hooks.h"
#include "app/ui/setting_hooks.h"
#include "app/ui/stop_handling.h"
#include "media/log.h"
#include "platform/registry.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "platform/ui/services.h"

namespace tamenc_window {

namespace {

// Set once the message loop has ended: a hand-over still waiting for the window gives up.
std::atomic<bool> loop_ended{false};

bool set(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// For review: TAMENC_SCREENSHOT names a PNG file that receives the window's picture once it is
// shown and again after each hand-over.
void save_screenshot()
{
    const char* path = std::getenv("TAMENC_SCREENSHOT");
    if (path == nullptr || *path == '\0')
        return;
    if (ui::dialog* window = app_ui::batch_window())
        ui::save_screenshot(*window, path);
}

// The user's "lang" of the product's key: "en" in any case gives the English windows and texts
// on any system, anything else (or none) the system's language.
void choose_language()
{
    char lang[1024 + 1] = {};
    plat::reg_key key = nullptr;
    if (plat::reg_open_key(plat::hkey_current_user, product_key, plat::key_query_value, &key) == 0) {
        uint32_t size = sizeof lang - 1;
        if (plat::reg_query_value(key, "lang", nullptr, lang, &size) != 0)
            lang[0] = '\0';
        plat::reg_close_key(key);
    }
    ui::set_language(ui::language_for_setting(lang));
}

}  // namespace

bool display_available()
{
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

void start(int& argc, char** argv)
{
    ui::start(argc, argv);
    app_ui::add_tamenc_resources();
    ui::set_application_icons(app_ui::icon_program, app_ui::icon_program_small);
    choose_language();
    ui::set_help_file(current_settings.help_path);
}

int run(const std::vector<std::string>& args, instance_guard& instance)
{
    app_ui::install_setting_hooks();
    app_ui::install_run_hooks();
    // The signals are taken on the user-interface thread, from the start: the command line's
    // files are probed in the window's making, and a batch it asks for runs right after.
    std::unique_ptr<QSocketNotifier> signals;
    if (stop_signals_install()) {
        signals = std::make_unique<QSocketNotifier>(stop_signals_fd(), QSocketNotifier::Read);
        QObject::connect(signals.get(), &QSocketNotifier::activated, [] { app_ui::take_stop_signals(); });
    }
    ui::dialog* window = app_ui::create_batch_window(args);
    if (window == nullptr) {
        media::log_warning("CreateDialog() : %s", "the batch window could not be created");
        return 0;
    }
    ui::post_call(save_screenshot);
    // Warnings reach the user in a box unless the run is unattended; a box asked for by another
    // thread waits for the user-interface thread, so boxes end with the message loop.
    media::log_warning_box.store(ui::warning_box);

    // A later start's command line is applied on the user-interface thread; its sender waits
    // until then (or until the window's loop has ended).
    std::string error;
    loop_ended.store(false);
    if (!instance.listen(
            [](const std::vector<std::string>& handed) {
                auto done = std::make_shared<std::promise<std::vector<std::string>>>();
                std::future<std::vector<std::string>> applied = done->get_future();
                // 0 waiting, 1 being applied, 2 given up: the call and its waiter agree on
                // whether it runs, so "not applied" is never said of a command line applied later.
                auto state = std::make_shared<std::atomic<int>>(0);
                ui::post_call([handed, done, state] {
                    int waiting = 0;
                    if (!state->compare_exchange_strong(waiting, 1))
                        return;
                    // What cannot be added goes back to the start that named it.
                    outcome_drop_collector dropped;
                    app_ui::batch_hand_over(handed);
                    save_screenshot();
                    done->set_value(std::move(dropped.lines));
                });
                hand_over_result result;
                while (applied.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
                    int waiting = 0;
                    if (loop_ended.load() && state->compare_exchange_strong(waiting, 2))
                        return result;
                }
                result.dropped = applied.get();
                result.applied = true;
                return result;
            },
            &error))
        media::log_printf("The command lines of later starts cannot be taken: %s\n", error.c_str());

    const int code = ui::run_message_loop();
    media::log_warning_box.store(nullptr);
    loop_ended.store(true);
    stop_signals_remove();
    return code;
}

void finish() { delete QApplication::instance(); }

}  // namespace tamenc_window
