// The plug-in's dialogs as a host shows them: the test host loads the plug-in's library and
// calls the settings selector, and the host's user works the windows through Qt alone (the
// plug-in keeps its user-interface kit to itself), offscreen. With the host's own Qt
// application, and with none, when the plug-in makes one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "premiere/host_interface.h"
#include "setup/keys.h"
#include "tests/premiere/default_record.h"
#include "tests/premiere/plugin_host.h"
#include "tests/support/registry_sandbox.h"

namespace {

const std::string plugin_path = TAMPREM_PATH;

// Numbers of the plug-in's windows and controls, as the user sees them.
constexpr int encoder_setting = 103;
constexpr int extensions = 106;
constexpr int mode_dvd = 1000, mode_mpeg2 = 1099, cbr_1pass = 1103, system_stream = 1107;
constexpr int cbr = 1029, cbr_arrows = 1108, vbr_max = 1047;
constexpr int extensions_button = 1118, video2ext = 1119;
constexpr int ok = 1, cancel = 2;

std::string screenshot_path(const std::string& name)
{
    const char* tmp = std::getenv("TEST_TMPDIR");
    const std::filesystem::path folder = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "screenshots";
    std::filesystem::create_directories(folder);
    return (folder / (name + ".png")).string();
}

QWidget* control(QWidget* window, int id)
{
    return window->findChild<QWidget*>(QString::number(id));
}

std::string text(QWidget* window, int id)
{
    QWidget* w = control(window, id);
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentText().toStdString();
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text().toStdString();
    return "<no control " + std::to_string(id) + ">";
}

bool checked(QWidget* window, int id)
{
    auto* button = qobject_cast<QAbstractButton*>(control(window, id));
    return button && button->isChecked();
}

void click(QWidget* window, int id)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control(window, id)))
        button->click();
    else
        ADD_FAILURE() << "no button " << id;
}

// Typing into an edit and leaving it.
void type(QWidget* window, int id, const QString& typed)
{
    auto* edit = qobject_cast<QLineEdit*>(control(window, id));
    ASSERT_NE(edit, nullptr) << id;
    edit->setText(typed);
    QFocusEvent left(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(edit, &left);
}

// The up arrow of an up-down control.
void arrow_up(QWidget* window, int id)
{
    const QList<QToolButton*> arrows = control(window, id)->findChildren<QToolButton*>();
    ASSERT_EQ(arrows.size(), 2) << id;
    arrows[0]->click();
}

// Steps for the plug-in's modal windows: each waits for the innermost modal window of its
// dialog number and runs on it. The steps run from timers inside whatever modal loop is
// running, the plug-in's included; a window that does not come in time is recorded and the
// open one cancelled.
class window_script {
public:
    window_script() : alive_(std::make_shared<bool>(true)) {}
    ~window_script() { *alive_ = false; }

    void on(int dialog_id, std::function<void(QWidget*)> step)
    {
        steps_.push_back({dialog_id, std::move(step)});
    }
    // Starts polling; needs the application.
    void start()
    {
        clock_.start();
        schedule();
    }
    std::string problems() const
    {
        std::string text = problems_;
        for (const auto& s : steps_)
            text += "step of " + std::to_string(s.dialog) + " not run; ";
        return text;
    }

private:
    struct step {
        int dialog;
        std::function<void(QWidget*)> run;
    };

    void schedule()
    {
        std::weak_ptr<bool> alive = alive_;
        QTimer::singleShot(20, [this, alive] {
            if (auto a = alive.lock(); a && *a)
                poll();
        });
    }

    void poll()
    {
        if (steps_.empty())
            return;
        QWidget* window = QApplication::activeModalWidget();
        if (window && window->isVisible() && window->objectName() == QString::number(steps_.front().dialog)) {
            step s = std::move(steps_.front());
            steps_.pop_front();
            clock_.restart();
            schedule();  // before the step, which may open a window of its own
            s.run(window);
            return;
        }
        if (clock_.elapsed() > 10000) {
            problems_ += "no window " + std::to_string(steps_.front().dialog) + "; ";
            steps_.clear();
            if (window)
                click(window, cancel);
            return;
        }
        schedule();
    }

    std::shared_ptr<bool> alive_;
    std::deque<step> steps_;
    QElapsedTimer clock_;
    std::string problems_;
};

std::vector<uint8_t> record_bytes(const compile_settings* record)
{
    const auto* p = reinterpret_cast<const uint8_t*>(record);
    return {p, p + plugin_host::settings_record_bytes};
}

int32_t record_word(const compile_settings* record, size_t offset)
{
    int32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

std::string stored_text(const char* key_path, const char* name)
{
    plat::reg_key key = nullptr;
    if (plat::reg_open_key(plat::hkey_current_user, key_path, plat::key_query_value, &key) != 0)
        return "<no key>";
    char value[64] = {};
    uint32_t type = 0, size = sizeof value - 1;
    const int rc = plat::reg_query_value(key, name, &type, value, &size);
    plat::reg_close_key(key);
    if (rc != 0)
        return "<missing>";
    return type == plat::reg_sz && size == std::strlen(value) + 1 ? value : "<not a text with its zero>";
}

void set_text(const char* key_path, const char* name, const char* value)
{
    plat::reg_key key = nullptr;
    ASSERT_EQ(plat::reg_create_key(plat::hkey_current_user, key_path, plat::key_all_access, &key), 0);
    EXPECT_EQ(plat::reg_set_sz(key, name, value), 0);
    plat::reg_close_key(key);
}

// The host's own application, offscreen, made once for the program.
void host_application()
{
    if (QApplication::instance())
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "test_host";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

class HostSettingsDialog : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(plugin.loaded()) << plugin.load_error();
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
            unsetenv(name);
    }
    void TearDown() override
    {
        // What the dialogs left for the event loop goes before the library does.
        if (QCoreApplication::instance())
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Selector 5 on the holder with the script running.
    void settings_dialog()
    {
        EXPECT_EQ(plugin.call(prem::selector_settings_dialog, &holder), prem::compile_ok);
        EXPECT_EQ(script.problems(), "");
    }

    registry_sandbox sandbox;
    plugin_host::host plugin{plugin_path};
    prem::settings_holder holder{nullptr};
    window_script script;
};

TEST_F(HostSettingsDialog, DefaultsArrowsAndExtensionsThroughTheSettingsSelector)
{
    host_application();
    script.on(encoder_setting, [](QWidget* w) {
        EXPECT_EQ(w->windowTitle().toStdString(), "Encoder setting");
        EXPECT_TRUE(checked(w, mode_dvd));
        EXPECT_FALSE(checked(w, mode_mpeg2));
        EXPECT_TRUE(checked(w, cbr_1pass));
        EXPECT_TRUE(checked(w, system_stream)) << "a program stream";
        EXPECT_EQ(text(w, cbr), "6,000");
        EXPECT_EQ(text(w, vbr_max), "9,000");
        EXPECT_FALSE(control(w, ok)->isEnabled());
        w->grab().save(QString::fromStdString(screenshot_path("host_dialog_103_encoder_setting")));
        // The DVD ceiling.
        type(w, cbr, "12000");
        EXPECT_EQ(text(w, cbr), "9,800");
        type(w, cbr, "6,100");
        arrow_up(w, cbr_arrows);
        EXPECT_EQ(text(w, cbr), "6,500");
        click(w, extensions_button);  // the Extensions dialog's step runs inside
        click(w, ok);
    });
    script.on(extensions, [](QWidget* w) {
        EXPECT_EQ(w->windowTitle().toStdString(), "Extensions");
        EXPECT_EQ(text(w, video2ext), "mpv");
        type(w, video2ext, "m2v");
        w->grab().save(QString::fromStdString(screenshot_path("host_dialog_106_extensions")));
        click(w, ok);
    });
    script.start();
    settings_dialog();

    ASSERT_NE(holder.settings, nullptr);
    EXPECT_EQ(record_word(holder.settings, 44), 6500) << "the constant bit rate went back to the host";
    EXPECT_EQ(record_word(holder.settings, 16), 16) << "still a program stream";
    EXPECT_EQ(record_word(holder.settings, 84), 1) << "still DVD";
    const std::pair<const char*, const char*> stored[] = {
        {"video2ext", "m2v"}, {"video1ext", "mpv"}, {"audioext", "mpa"}, {"programext", "mpg"},
        {"systemext", "mpg"}, {"svcdext", "mpg"},   {"vcdext", "mpg"},   {"vinfoext", "vaf"},
    };
    for (auto [name, value] : stored)
        EXPECT_EQ(stored_text(setup::plugin_key, name), value) << name;
}

// F1 in the dialogs of a plug-in that is not installed (no "InstallPath") reads the help file
// beside the plug-in's own file, where the build puts it, whatever the host's current folder:
// before the plug-in's start-up and after it.
TEST_F(HostSettingsDialog, HelpOutsideAnInstallIsTheFileBesideThePlugin)
{
    host_application();
    const std::filesystem::path started_in = std::filesystem::current_path();
    std::filesystem::current_path(sandbox.dir());
    std::vector<std::string> shown;
    const auto ask_for_help = [&](QWidget* w) {
        control(w, cancel)->setFocus();
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(w, &f1);
        std::string text = "<no help pop-up>";
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "help_popup" && top->isVisible()) {
                if (auto* label = top->findChild<QLabel*>("help_text"))
                    text = label->text().toStdString();
                top->close();
            }
        shown.push_back(text);
        click(w, cancel);
    };
    script.on(encoder_setting, ask_for_help);
    script.start();
    settings_dialog();

    prem::compile_info info{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();  // the warning that the plug-in folder is not known
    EXPECT_EQ(plugin.call(prem::selector_startup, &info), prem::compile_ok);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    script.on(encoder_setting, ask_for_help);
    script.start();
    settings_dialog();
    EXPECT_EQ(plugin.call(prem::selector_shutdown), prem::compile_ok);

    std::filesystem::current_path(started_in);
    const std::string help = "Closes the dialog without keeping what you changed in it.";
    EXPECT_EQ(shown, std::vector<std::string>({help, help}));
}

TEST_F(HostSettingsDialog, CancelLeavesTheHostsRecord)
{
    host_application();
    script.on(encoder_setting, [](QWidget* w) {
        type(w, cbr, "4000");
        click(w, mode_mpeg2);
        EXPECT_TRUE(control(w, ok)->isEnabled());
        click(w, cancel);
    });
    script.start();
    settings_dialog();
    ASSERT_NE(holder.settings, nullptr);
    EXPECT_EQ(record_bytes(holder.settings), plugin_host::default_record_bytes());
}

TEST_F(HostSettingsDialog, JapaneseOnAJapaneseSystemUnlessTheLanguageSettingSaysEnglish)
{
    host_application();
    setenv("LANG", "ja_JP.UTF-8", 1);
    script.on(encoder_setting, [](QWidget* w) {
        EXPECT_EQ(w->windowTitle().toStdString(), "エンコーダ設定");
        EXPECT_EQ(text(w, cancel), "キャンセル");
        w->grab().save(QString::fromStdString(screenshot_path("host_dialog_103_encoder_setting_ja")));
        click(w, cancel);
    });
    script.start();
    settings_dialog();

    set_text(setup::product_key, "lang", "EN");
    script.on(encoder_setting, [](QWidget* w) {
        EXPECT_EQ(w->windowTitle().toStdString(), "Encoder setting");
        click(w, cancel);
    });
    script.start();
    settings_dialog();
}

// A host unloads the plug-in and loads it again while its application lives on: nothing the
// first library's dialogs left in Qt points into its unloaded code or data.
TEST(HostReloadsThePlugin, SettingsDialogAgainAfterTheLibraryWasUnloaded)
{
    registry_sandbox sandbox;
    host_application();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        plugin_host::host plugin{plugin_path};
        ASSERT_TRUE(plugin.loaded()) << plugin.load_error();
        window_script script;
        script.on(encoder_setting, [](QWidget* w) {
            EXPECT_EQ(text(w, cbr), "6,000");
            EXPECT_FALSE(w->grab().isNull());  // painted, as a screen does
            click(w, cancel);
        });
        script.start();
        prem::settings_holder holder{nullptr};
        EXPECT_EQ(plugin.call(prem::selector_settings_dialog, &holder), prem::compile_ok);
        EXPECT_EQ(script.problems(), "");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The host has no Qt application: the plug-in makes one, and the script starts when it does.
window_script* pending_script = nullptr;

void start_pending_script()
{
    if (pending_script)
        pending_script->start();
}

// The application the plug-in made outlives the library when the host unloads it: loaded
// again, the plug-in shows its dialog on that application (the style the first library gave it
// was code of that library, and the next window crashed).
TEST(HostWithoutApplication, ThePluginMakesTheApplicationWhenTheHostHasNone)
{
    if (QCoreApplication::instance())
        GTEST_SKIP() << "another test of this program made the application";
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        unsetenv(name);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    registry_sandbox sandbox;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            // Between the libraries: the style's table of functions is in a library still
            // loaded (a new one may be loaded where the old one was, hiding the fault).
            Dl_info where{};
            const void* table = *reinterpret_cast<void* const*>(QApplication::style());
            EXPECT_NE(dladdr(table, &where), 0) << "the application's style was the unloaded plug-in's";
        }
        plugin_host::host plugin{plugin_path};
        ASSERT_TRUE(plugin.loaded()) << plugin.load_error();
        window_script script;
        script.on(encoder_setting, [](QWidget* w) {
            EXPECT_TRUE(checked(w, mode_dvd));
            type(w, cbr, "6,100");
            arrow_up(w, cbr_arrows);
            EXPECT_EQ(text(w, cbr), "6,500");
            click(w, ok);
        });
        if (QCoreApplication::instance()) {
            script.start();
        } else {
            pending_script = &script;
            qAddPreRoutine(start_pending_script);
        }
        prem::settings_holder holder{nullptr};
        EXPECT_EQ(plugin.call(prem::selector_settings_dialog, &holder), prem::compile_ok);
        pending_script = nullptr;
        EXPECT_EQ(script.problems(), "");
        EXPECT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
        ASSERT_NE(holder.settings, nullptr);
        EXPECT_EQ(record_word(holder.settings, 44), 6500);
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "the plug-in's windows are gone";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
