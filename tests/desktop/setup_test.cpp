// Setup's windows under a real X server and window manager: every way a user closes the
// progress window (its close box, Escape, the window manager asked to close it, the window
// destroyed by another program), at each moment of the copy up to the last look before the files
// are put in place, is a cancel that leaves the earlier install of the other language byte for
// byte as it was; the wizard opens centred in the work area, and setup's other windows open
// inside it. scripts/desktop.sh runs them in English and Japanese, at scale 1 and 2.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <functional>
#include <map>
#include <optional>

#include "platform/ui/resources.h"
#include "platform/ui/sheet.h"
#include "setup/install.h"
#include "setup/ui/kit_ui.h"
#include "setup/ui/resources.h"
#include "setup/ui/wizard.h"
#include "tests/desktop/desktop_fixture.h"
#include "tests/setup/cab_fixture.h"
#include "tests/setup/scripted_ui.h"
#include "tests/support/desktop.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui_script.h"

namespace {

using desktop_test::argc;
using desktop_test::argv;

class SetupDesktop : public desktop_test::Desktop {
protected:
    void SetUp() override
    {
        Desktop::SetUp();
        setup_ui::add_setup_resources();
    }
};

// Setup's language state for Japanese or English, as the wizard's language buttons set it.
void choose_language(setup::setup_state& state, bool japanese)
{
    if (japanese)
        setup::select_japanese(state);
    else
        setup::select_english(state);
}

// The names of the files that one tree has and the other lacks or holds otherwise.
std::vector<std::string> changed_files(const std::map<std::string, std::string>& before,
                                       const std::map<std::string, std::string>& after)
{
    std::vector<std::string> changed;
    for (const auto& [name, data] : after)
        if (before.count(name) == 0 || before.at(name) != data)
            changed.push_back(name);
    for (const auto& [name, data] : before)
        if (after.count(name) == 0)
            changed.push_back(name + " (gone)");
    return changed;
}

// Where in the copy the user closes the progress window.
enum class moment { first_file, middle_file, last_file_data, before_commit };

// Setup on the desktop with the wizard's choices scripted and its boxes noted: the progress
// window is the kit's, shown as the wizard's first page shows it. At the
// chosen moment, once, `close` runs while setup waits, as the copy would while the disk is
// slow, and returns once what it did has reached the program; then setup looks at the window.
class held_setup_ui final : public setup::setup_ui {
public:
    held_setup_ui(::setup_ui::kit_setup_ui& kit, std::function<void(setup::setup_state&)> choose, moment at,
                  std::function<bool(QWidget*)> close)
        : kit_(kit), choose_(std::move(choose)), at_(at), close_(std::move(close))
    {
    }

    std::vector<std::string> boxes;
    bool shown = false;   // the progress window showed with its frame
    int closes = 0;       // how often `close` ran
    bool reached = false;  // and what it did reached the program

    bool message_box(const std::string& text, const std::string&, setup::box_icon, setup::box_owner) override
    {
        boxes.push_back(text);
        return true;
    }
    void set_progress_range(int high) override
    {
        files_ = high;
        kit_.set_progress_range(high);
    }
    void progress_file(const std::string& name) override
    {
        ++shown_files_;
        pumps_ = 0;
        kit_.progress_file(name);
    }
    // The first look after a file is opened, the second after its data.
    bool pump() override
    {
        ++pumps_;
        if ((at_ == moment::first_file && shown_files_ == 1 && pumps_ == 1) ||
            (at_ == moment::middle_file && shown_files_ == (files_ + 1) / 2 && pumps_ == 1) ||
            (at_ == moment::last_file_data && shown_files_ == files_ && pumps_ == 2))
            close_now();
        return kit_.pump();
    }
    bool pump_before_commit() override
    {
        if (at_ == moment::before_commit)
            close_now();
        return kit_.pump_before_commit();
    }
    bool wizard_pages(setup::setup_state& state) override
    {
        choose_(state);
        QWidget* window = kit_.progress()->window();
        window->show();
        shown = !ui_test::settled_frame(window).isNull();
        return true;
    }

private:
    void close_now()
    {
        if (closes++ == 0 && kit_.progress() != nullptr)
            reached = close_(kit_.progress()->window());
    }

    ::setup_ui::kit_setup_ui& kit_;
    std::function<void(setup::setup_state&)> choose_;
    moment at_;
    std::function<bool(QWidget*)> close_;
    int files_ = 0, shown_files_ = 0, pumps_ = 0;
};

// A reinstall in the other language (English over a Japanese install, on a Japanese desktop
// Japanese over an English one), its progress window closed at each moment of the copy in each
// way a desktop offers: the earlier install stays byte for byte (its files, its menu entries,
// "lang" and the other records), and the run ends as a cancel, without a box. Setup is held
// while the window is closed, so each case is the moment it names.
TEST_F(SetupDesktop, EveryWayOfClosingTheProgressWindowBeforeTheCommitIsACancel)
{
    // The keyboard's Escape goes to the window that has the keyboard.
    const auto press_escape = [](QWidget* window) {
        return ui_test::xdotool("windowactivate --sync " + std::to_string(ui_test::x_window(window)) + " key Escape");
    };
    const struct {
        const char* name;
        std::function<bool(QWidget*)> close;
    } ways[] = {
        {"the close box", ui_test::click_close_box},
        {"Escape", press_escape},
        {"the window manager's close", ui_test::ask_window_manager_to_close},
        {"the window destroyed", ui_test::destroy_window},
    };
    const struct {
        const char* name;
        moment at;
    } moments[] = {
        {"at the first file", moment::first_file},
        {"at a middle file", moment::middle_file},
        {"while the last file's data is written", moment::last_file_data},
        {"just before the commit", moment::before_commit},
    };
    temp_folder temp("setup_close");
    const scoped_environment environment{{"HOME", temp.path + "home"}, {"XDG_CONFIG_HOME", ""},
                                         {"XDG_DATA_HOME", temp.path + "data"}, {"XDG_DESKTOP_DIR", temp.path + "Desktop"},
                                         {"TAM_SYSTEM_ROOT", temp.path + "system"}};
    std::filesystem::create_directories(temp.path + "data/applications");
    std::filesystem::create_directories(temp.path + "Desktop");
    const std::string program = temp.path + "install";
    const std::string app = temp.path + "Orvell/Tamvista/";
    const auto choose = [&app](setup::setup_state& s) { s.install_folder = app; };
    const auto installed = [&temp] {
        auto tree = test_files::folder_tree(temp.path);
        tree.erase("install");
        return tree;
    };
    // The second run's files differ from the first's, so that any of them put in place shows.
    std::vector<cab_fixture::file> second_files = cab_fixture::product_files();
    for (cab_fixture::file& f : second_files)
        f.data = "version 2 of " + f.name;
    const std::vector<uint8_t> first_program = cab_fixture::make_program(cab_fixture::make_cabinet(cab_fixture::product_files()));
    const std::vector<uint8_t> second_program = cab_fixture::make_program(cab_fixture::make_cabinet(second_files));

    const bool japanese_desktop = ui::system_language() == ui::language::japanese;
    // The earlier install, made again only after a case that changed it: a cancelled run leaves
    // it as the next case needs it.
    std::map<std::string, std::string> before;
    std::string user_store, machine_store;
    const auto install_first = [&] {
        setup::setup_state first;
        first.program_path = program;
        choose_language(first, !japanese_desktop);
        test_files::write_file(program, first_program);
        scripted_ui quiet;
        quiet.wizard = [&](setup::setup_state& s) {
            choose(s);
            return true;
        };
        const bool done = setup::install_completed(setup::run_install(first, quiet), first);
        before = installed();
        user_store = test_files::read_text(registry.user_store());
        machine_store = test_files::read_text(registry.machine_store());
        return done && before.at("Orvell/Tamvista/license.txt") == "contents of " + first.language + "\\license.txt";
    };
    ASSERT_TRUE(install_first());
    for (const auto& way : ways) {
        for (const auto& when : moments) {
            SCOPED_TRACE(std::string(way.name) + " " + when.name);
            test_files::write_file(program, second_program);
            setup::setup_state second;
            second.program_path = program;
            choose_language(second, japanese_desktop);
            setup_ui::use_language_of(second);
            setup_ui::kit_setup_ui kit(argc, argv);
            kit.create_progress();
            held_setup_ui held(kit, choose, when.at, way.close);
            const setup::install_result result = setup::run_install(second, held);

            EXPECT_TRUE(held.shown);
            EXPECT_EQ(held.closes, 1);
            EXPECT_TRUE(held.reached);
            EXPECT_EQ(result, setup::install_result::not_installed);
            EXPECT_EQ(held.boxes, std::vector<std::string>{}) << "a cancel is no failure";
            const std::vector<std::string> changed = changed_files(before, installed());
            EXPECT_EQ(changed, std::vector<std::string>{});
            const bool records_kept = test_files::read_text(registry.user_store()) == user_store &&
                                      test_files::read_text(registry.machine_store()) == machine_store;
            EXPECT_TRUE(records_kept) << "\"lang\" and the other records as they were";
            if (!changed.empty() || !records_kept) {
                ASSERT_TRUE(install_first());
            }
        }
    }
}

// On each axis: the window with its frame inside the area (and, when `centred`, in its middle)
// where it fits, else starting where the area does, so that its title bar is in reach.
void expect_in_area(const std::string& what, const QRect& frame, const QRect& area, bool centred)
{
    SCOPED_TRACE(what);
    ASSERT_FALSE(frame.isNull()) << "no frame came around the window";
    const auto axis = [centred](const char* name, int start, int length, int area_start, int area_length) {
        if (length <= area_length) {
            EXPECT_GE(start, area_start) << name;
            EXPECT_LE(start + length, area_start + area_length) << name;
            if (centred) {
                EXPECT_LE(std::abs(2 * start + length - (2 * area_start + area_length)), 2) << name << ": off the middle";
            }
        } else {
            EXPECT_EQ(start, area_start) << name;
        }
    };
    axis("across", frame.x(), frame.width(), area.x(), area.width());
    axis("down", frame.y(), frame.height(), area.y(), area.height());
}

// The wizard in the desktop's language (scripts/desktop.sh runs it on an English and on a
// Japanese desktop, each on a screen of 1280 x 1024 and one of 1024 x 768, at scale 1 and 2)
// opens centred in the work area, frame included, on the whole screen and in a work area that
// panels make smaller and move off the screen's corner (1024 x 768 of the larger screen; at
// scale 2 a work area too small for the wizard, whose title bar then stays in reach). The
// progress window it shows and setup's boxes open inside the area. A picture of the screen
// with the wizard on it is saved for review.
TEST_F(SetupDesktop, TheWizardOpensCentredAndTheOtherWindowsInsideTheWorkArea)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize pixels = screen->geometry().size() * screen->devicePixelRatio();
    // In the screen's pixels: 1024 x 768 of a 1280 x 1024 screen are left.
    const int edge = 128;
    for (const bool panels : {false, true}) {
        SCOPED_TRACE(panels ? "panels at three edges" : "the whole screen");
        const std::string picture =
            std::string("desktop_setup_wizard_") + (ui::system_language() == ui::language::japanese ? "ja" : "en") + "_" +
            std::to_string(pixels.width()) + "x" + std::to_string(pixels.height()) + "_scale" +
            std::to_string(qRound(screen->devicePixelRatio())) + (panels ? "_panels" : "");
        std::optional<ui_test::reserved_edges> reserved;
        if (panels) {
            reserved.emplace(QMargins(2 * edge, edge, 0, edge));
            ASSERT_TRUE(reserved->reserved());
        }
        const QRect area = screen->availableGeometry();
        setup::setup_state state;
        choose_language(state, ui::system_language() == ui::language::japanese);
        state.version = {1, 2, 3, 4};
        setup_ui::use_language_of(state);
        setup_ui::kit_setup_ui kit(argc, argv);
        kit.create_progress();
        ASSERT_NE(kit.progress(), nullptr);
        QRect asked, wizard, settled, progress;
        ui::set_modal_observer([&] {
            ui::set_modal_observer(nullptr);
            ui::sheet* s = ui::active_sheet();
            ASSERT_NE(s, nullptr);
            asked = s->window()->geometry();  // where it opens, before the desktop framed it
            wizard = ui_test::settled_frame(s->window());
            settled = s->window()->geometry();
            progress = ui_test::settled_frame(kit.progress()->window());
            screen->grabWindow(0).save(QString::fromStdString(ui_test::screenshot_path(picture)));
            s->press(ui::sheet_button::cancel);
        });
        EXPECT_FALSE(kit.wizard_pages(state));
        expect_in_area("the wizard", wizard, area, true);
        // Where it opened is where it stays, but for the frame that only the window manager
        // knew (it was taken to be as tall as the style draws a title bar).
        EXPECT_LE((asked.topLeft() - settled.topLeft()).manhattanLength(), 2 * (settled.top() - wizard.top()))
            << "opened at " << asked.x() << "," << asked.y() << ", then moved to " << settled.x() << "," << settled.y();
        expect_in_area("the progress window", progress, area, false);
        for (const setup::box_owner owner : {setup::box_owner::progress, setup::box_owner::none}) {
            QRect box;
            ui::set_modal_observer([&] {
                ui::set_modal_observer(nullptr);
                auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                ASSERT_NE(shown, nullptr);
                box = ui_test::settled_frame(shown);
                shown->button(QMessageBox::Ok)->click();
            });
            kit.message_box("CreateFile(/x): Permission denied (13)", "", setup::box_icon::error, owner);
            expect_in_area(owner == setup::box_owner::none ? "a box of nobody's" : "a box of the progress window", box,
                           area, false);
        }
    }
}

}  // namespace
