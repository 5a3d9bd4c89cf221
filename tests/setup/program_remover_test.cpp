// The standalone program's uninstaller after a real install from the built setup program's
// cabinet, in a scratch home: per user and machine-wide (into a scratch system root).
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/registry.h"
#include "setup/install.h"
#include "setup/keys.h"
#include "setup/program_remover.h"
#include "setup/remover.h"
#include "tests/setup/menu_parser.h"
#include "tests/setup/registry_values.h"
#include "tests/setup/scripted_ui.h"
#include "tests/support/file_bytes.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace setup;
using namespace registry_values;
using test_files::folder_tree;
namespace fs = std::filesystem;

const std::string built_program = TAM_BINARY_DIR "/setup/install";

// Sets (or, with null, unsets) an environment variable for the life of the object.
struct scoped_env {
    std::string name, old;
    bool had;
    scoped_env(const char* n, const char* value) : name(n)
    {
        const char* o = std::getenv(n);
        had = o != nullptr;
        if (had)
            old = o;
        if (value)
            ::setenv(n, value, 1);
        else
            ::unsetenv(n);
    }
    ~scoped_env()
    {
        if (had)
            ::setenv(name.c_str(), old.c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

// A path as one shell word.
std::string quoted(const std::string& path)
{
    std::string q = "'";
    for (char c : path)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A home with what a desktop account has, and things of the user's own.
struct scratch_home {
    temp_folder temp;
    registry_sandbox registry;
    std::string home = temp.path + "home";
    scoped_env home_env{"HOME", home.c_str()};
    scoped_env data{"XDG_DATA_HOME", nullptr}, config{"XDG_CONFIG_HOME", nullptr}, desktop{"XDG_DESKTOP_DIR", nullptr};
    scripted_ui ui;
    setup_state state;
    scratch_home()
    {
        fs::create_directories(home + "/.local/share/applications");
        fs::create_directories(home + "/Desktop");
        test_files::write_file(home + "/Desktop/notes.txt", {'m', 'i', 'n', 'e'});
        test_files::write_file(home + "/.local/share/applications/other.desktop", {'x'});
        // The program's own settings, which the user made.
        set_number(plat::hkey_current_user, product_key, "logout", 1);
        set_text(plat::hkey_current_user, (std::string(product_key) + "\\template").c_str(), "", "0");
        state.program_path = built_program;
    }
    // Setup with the wizard's choices.
    void install(const std::string& folder, bool plugin, const std::string& plugin_folder = "")
    {
        ui.wizard = [&](setup_state& s) {
            s.install_folder = folder;
            s.plugin = plugin;
            s.plugin_folder = plugin_folder;
            return true;
        };
        ASSERT_EQ(run_install(state, ui), install_result::installed);
        ASSERT_TRUE(install_completed(install_result::installed, state)) << ui.box_texts();
    }
};

// Every entry setup wrote (the menu folder's ".directory" entry too) passes
// desktop-file-validate, which prints nothing.
void expect_valid_entries(const setup_state& state)
{
    int entries = 0;
    for (const std::string& path : state.desktop_files) {
        if (fs::path(path).extension() != ".desktop" && fs::path(path).extension() != ".directory")
            continue;
        ++entries;
        const std::string out = path + ".validate";
        EXPECT_EQ(run("desktop-file-validate " + quoted(path) + " >" + quoted(out) + " 2>&1"), 0) << path;
        const auto said = test_files::read_file(out);
        EXPECT_TRUE(said.empty()) << path << ": " << std::string(said.begin(), said.end());
        fs::remove(out);
    }
    EXPECT_EQ(entries, 6);
}

// The menu as a desktop shows it after setup: a folder "Tamvista" with the program, the
// licence, the history and the guide, each an application entry that the menu starts (the
// documents through the desktop's handler); nothing of the program's left to "Other".
void expect_program_folder(const menu_parser::menu& menu, const std::string& app)
{
    ASSERT_TRUE(menu.read) << menu.error;
    std::string folders;
    for (const std::string& f : menu.folders)
        folders += f + "\n";
    EXPECT_NE(folders.find("/Tamvista\tTamvista\n"), std::string::npos) << folders;
    std::map<std::string, std::string> execs;
    for (const menu_parser::entry& e : menu.in("/Tamvista")) {
        EXPECT_EQ(e.type, "Application") << e.id;
        execs[e.name] = e.exec;
    }
    const std::map<std::string, std::string> expected = {
        {"Tamvista", "\"" + app + "tamenct.exe\" %F"},
        {"License Agreement", "xdg-open \"" + app + "license.txt\""},
        {"History", "xdg-open \"" + app + "history.txt\""},
        {"User's Guide", "xdg-open \"" + app + "tamenct.pdf\""},
    };
    EXPECT_EQ(execs, expected);
    EXPECT_TRUE(menu.in("/Other").empty());
}

// And after the uninstaller: neither the folder nor any of its entries anywhere.
void expect_no_program_entries(const menu_parser::menu& menu)
{
    ASSERT_TRUE(menu.read) << menu.error;
    for (const std::string& folder : menu.folders)
        EXPECT_EQ(folder.find("Tamvista"), std::string::npos) << folder;
    for (const menu_parser::entry& e : menu.entries)
        EXPECT_EQ(e.id.find("Tamvista"), std::string::npos) << e.folder << " " << e.id;
}

TEST(ProgramRemover, PerUserInstallThenUninstallLeavesTheHomeAsItWas)
{
    scratch_home h;
    const auto before = folder_tree(h.home);
    const std::string app = h.home + "/.local/opt/Orvell/Tamvista/";
    h.install(app, false);

    // The program, its entries with their icon, the icon in the theme at every size.
    EXPECT_TRUE(fs::exists(app + "tamenct.exe"));
    const std::string menu = h.home + "/.local/share/applications/Tamvista/";
    const auto entry = test_files::read_file(menu + "Tamvista.desktop");
    const std::string entry_text(entry.begin(), entry.end());
    EXPECT_NE(entry_text.find("\nIcon=tamvista\n"), std::string::npos) << entry_text;
    EXPECT_NE(entry_text.find("\nCategories=AudioVideo;Video;AudioVideoEditing;\n"), std::string::npos) << entry_text;
    const std::string theme = h.home + "/.local/share/icons/hicolor/";
    for (const char* size : {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"})
        EXPECT_TRUE(fs::exists(theme + size + "/apps/tamvista.png")) << size;
    EXPECT_TRUE(fs::exists(theme + "scalable/apps/tamvista.svg"));
    expect_valid_entries(h.state);
    expect_program_folder(menu_parser::read(h.temp.path + "menu"), app);
    // The console launcher starts the encoder beside it.
    EXPECT_EQ(run("'" + app + "tamenct.com' --help | grep -q '^Usage: tamenc'"), 0);

    scripted_ui answer;
    EXPECT_EQ(program_removal_run("us", answer), 0);
    ASSERT_EQ(answer.boxes.size(), 2u);
    EXPECT_EQ(answer.boxes[0].text, "Are you sure you want to uninstall Tamvista ?");
    EXPECT_EQ(answer.boxes[1].caption, "Tamvista uninstall");
    // What went, in the user's terms: files in their folder, the menu's entries and the
    // desktop's icon by the names they show, settings by what they were for; no key of the
    // settings store.
    const std::string& report = answer.boxes[1].text;
    const std::string folder = app.substr(0, app.size() - 1);
    for (const std::string& part :
         {"Tamvista has been removed.\n\nRemoved:\n  Program files in " + folder + ":\n    license.txt\n",
          std::string("\n    tamenct.exe\n"), std::string("\n  Menu entries: Tamvista, "),
          std::string("\n  Desktop icon: Tamvista\n"), std::string("\n  The program's icon (9 sizes)\n"),
          std::string("\n  Folders:\n    "), "\n    " + folder + "\n", std::string("\n    ") + h.home + "/.local/opt\n",
          std::string("\n    ") + h.home + "/.local/share/applications/Tamvista\n",
          std::string("\n  Settings: where Tamvista is installed, the language chosen in Setup, the record of the "
                      "installation that the uninstaller reads\n"),
          std::string("\n\nKept:\n  Your settings of Tamvista (options, templates and the batch list's layout)")})
        EXPECT_NE(report.find(part), std::string::npos) << part << "\nin\n" << report;
    for (const char* technical : {"HKEY", "\\", "SOFTWARE", ".desktop", "/icons/"})
        EXPECT_EQ(report.find(technical), std::string::npos) << technical << " in\n" << report;

    EXPECT_EQ(folder_tree(h.home), before);
    expect_no_program_entries(menu_parser::read(h.temp.path + "menu"));
    const auto hklm = plat::hkey_local_machine, hkcu = plat::hkey_current_user;
    EXPECT_FALSE(key_exists(hklm, product_key));
    EXPECT_FALSE(key_exists(hklm, "SOFTWARE"));
    EXPECT_FALSE(key_exists(hklm, product_uninstall_entry));
    EXPECT_FALSE(key_exists(hklm, "Software\\Microsoft"));
    EXPECT_EQ(text(hkcu, product_key, "lang"), "(no value)");
    EXPECT_EQ(text(hkcu, (std::string(product_key) + "\\template").c_str(), ""), "0");

    // A second run finds nothing installed and says so.
    scripted_ui again;
    EXPECT_EQ(program_removal_run("jp", again), 1);
    ASSERT_EQ(again.boxes.size(), 2u);
    EXPECT_EQ(again.boxes[1].text, "Tamvista はインストールされていません。");
}

TEST(ProgramRemover, MachineWideWithThePluginRemovedInEitherOrder)
{
    for (const bool program_first : {true, false}) {
        scratch_home h;
        const std::string root = h.temp.path + "root";
        fs::create_directories(root);
        scoped_env system_root("TAM_SYSTEM_ROOT", root.c_str());
        const std::string plugins = h.temp.path + "Premiere/Plug-ins/";
        fs::create_directories(plugins);
        const auto home_before = folder_tree(h.home), root_before = folder_tree(root), plugins_before = folder_tree(plugins);
        h.state.nt = true;  // everyone's menu and icons
        h.install(root + "/opt/Orvell/Tamvista", true, plugins);
        const std::string app = root + "/opt/Orvell/Tamvista/";
        EXPECT_TRUE(fs::exists(root + "/usr/local/share/applications/Tamvista/Tamvista.desktop"));
        EXPECT_TRUE(fs::exists(root + "/usr/local/share/icons/hicolor/48x48/apps/tamvista.png"));
        EXPECT_TRUE(fs::exists(app + "tampremt.pdf"));
        expect_valid_entries(h.state);
        // Everyone's menu: the machine's folders, as a user's menu reads them.
        const std::string machine_config = root + "/etc/xdg", machine_data = root + "/usr/local/share";
        expect_program_folder(menu_parser::read(h.temp.path + "menu", machine_config, machine_data), app);

        scripted_ui ui;
        if (program_first) {
            EXPECT_EQ(program_removal_run("us", ui), 0);
            // The plug-in's uninstaller still finds the install folder.
            EXPECT_EQ(text(plat::hkey_local_machine, product_key, "InstallPath"), app);
            EXPECT_NE(ui.boxes.back().text.find("Kept:\n  The settings that say where Tamvista is installed (" +
                                                app.substr(0, app.size() - 1) + "): the plug-in is still installed"),
                      std::string::npos)
                << ui.boxes.back().text;
            EXPECT_TRUE(fs::exists(app + "remover2.exe"));
            EXPECT_FALSE(fs::exists(app + "tamenct.exe"));
            remove_plugin("us", ui);
        } else {
            remove_plugin("us", ui);
            EXPECT_TRUE(fs::exists(app + "tamenct.exe"));
            EXPECT_EQ(program_removal_run("us", ui), 0);
            EXPECT_FALSE(key_exists(plat::hkey_local_machine, product_key));
        }
        EXPECT_EQ(folder_tree(root), root_before) << program_first;
        EXPECT_EQ(folder_tree(plugins), plugins_before) << program_first;
        EXPECT_EQ(folder_tree(h.home), home_before) << program_first;
        expect_no_program_entries(menu_parser::read(h.temp.path + "menu", machine_config, machine_data));
        EXPECT_FALSE(key_exists(plat::hkey_local_machine, product_uninstall_entry));
        EXPECT_FALSE(key_exists(plat::hkey_local_machine, plugin_uninstall_entry));
    }
}

// Setup with the plug-in into folders of the user's home, the settings stores where they are by
// default, then both uninstallers in either order: the home holds what it held before and
// nothing else, but for the user's own settings of the program when there are any, which stay
// in their store as the report and the guide say. Once setup runs again over its install, the
// second time finding every folder in place. The program's state folder, which holds its
// instance lock, goes with the level above it that the program made for it, and a level that
// was there before stays. On an account without ~/.local, the levels the settings store, the
// menu, the instance lock and the install folder made in it go too, whichever made them, also
// with the stores moved elsewhere.
TEST(ProgramRemover, BothUninstallersInEitherOrderLeaveTheHomeAsItWas)
{
    if (fs::exists("/var/lib/tamvista"))
        GTEST_SKIP() << "the machine's settings store is the system's on this machine";
    const struct {
        const char* what;
        bool program_first, reinstalled, program_runs, state_folder, local_folder = true, stores_elsewhere = false, plugin = true;
    } cases[] = {
        {"reinstalled, the program's uninstaller first", true, true, false, true},
        {"the program run, the plug-in's uninstaller first", false, false, true, true},
        {"the program run without a state folder, its uninstaller first", true, false, true, false},
        {"an account without ~/.local, the plug-in's uninstaller first", false, false, false, false, false},
        {"an account without ~/.local, the program's uninstaller first", true, false, false, false, false},
        {"an account without ~/.local, the program run, its uninstaller first", true, false, true, false, false},
        {"an account without ~/.local, the program run, the plug-in's uninstaller first", false, false, true, false, false},
        {"an account without ~/.local, the stores elsewhere, the program run, its uninstaller first", true, false, true,
         false, false, true},
        {"an account without ~/.local, the stores elsewhere, the program alone, run", true, false, true, false, false, true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool program_first = c.program_first, reinstalled = c.reinstalled;
        temp_folder temp;
        const std::string home = temp.path + "home";
        const std::string moved_stores = temp.path + "stores";
        const scoped_env home_env{"HOME", home.c_str()}, data{"XDG_DATA_HOME", nullptr}, config{"XDG_CONFIG_HOME", nullptr},
            desktop{"XDG_DESKTOP_DIR", nullptr}, state_home{"XDG_STATE_HOME", nullptr},
            stores{"TAM_REGISTRY_DIR", c.stores_elsewhere ? moved_stores.c_str() : nullptr}, root{"TAM_SYSTEM_ROOT", nullptr};
        if (c.stores_elsewhere)
            fs::create_directories(moved_stores);
        // The base folders of a desktop account, and a file of the user's.
        for (const char* folder : {"/.config", "/Desktop"})
            fs::create_directories(home + folder);
        if (c.local_folder)
            fs::create_directories(home + "/.local/share");
        if (c.state_folder)
            fs::create_directories(home + "/.local/state");
        test_files::write_file(home + "/Desktop/notes.txt", {'m', 'i', 'n', 'e'});
        const auto before = folder_tree(home);

        setup_state state;
        state.program_path = built_program;
        scripted_ui ui;
        const std::string app = home + "/.local/opt/Orvell/Tamvista/", plugins = home + "/premiere/plugins/";
        ui.wizard = [&](setup_state& s) {
            s.install_folder = app;
            s.plugin = c.plugin;
            s.plugin_folder = c.plugin ? plugins : "";
            return true;
        };
        ASSERT_TRUE(install_completed(run_install(state, ui), state)) << ui.box_texts();
        if (reinstalled) {
            setup_state again;
            again.program_path = built_program;
            ASSERT_TRUE(install_completed(run_install(again, ui), again)) << ui.box_texts();
        }
        EXPECT_EQ(fs::exists(plugins + "tampremt.prm"), c.plugin);
        EXPECT_TRUE(fs::exists((c.stores_elsewhere ? moved_stores : home + "/.config/tamvista") + "/user.reg"));
        EXPECT_TRUE(fs::exists((c.stores_elsewhere ? moved_stores : home + "/.local/share/tamvista") + "/machine.reg"));
        // The program runs once, in a session without a runtime folder of its own (its
        // instance lock goes into the home), and writes its settings, which are the user's
        // from then on.
        const bool own_settings = c.program_runs;
        if (own_settings) {
            EXPECT_EQ(run("env -u XDG_RUNTIME_DIR -u TAM_INSTANCE_DIR -u DISPLAY -u WAYLAND_DISPLAY " + quoted(app + "tamenct.com") +
                          " -batch " + quoted(temp.path + "missing.avi") + " >/dev/null 2>&1"),
                      1);
            EXPECT_TRUE(fs::exists(home + "/.local/state/tamvista"));
        }

        scripted_ui answer;
        if (program_first) {
            EXPECT_EQ(program_removal_run("us", answer), 0);
            remove_plugin("us", answer);
        } else {
            remove_plugin("us", answer);
            EXPECT_EQ(program_removal_run("us", answer), 0);
        }
        auto after = folder_tree(home);
        std::string report;
        for (const auto& box : answer.boxes)
            if (box.caption == "Tamvista uninstall")
                report = box.text;
        // Only what setup and the program made went, so no folder is kept as the user's.
        EXPECT_EQ(report.find("Setup did not install"), std::string::npos) << report;
        if (own_settings) {
            EXPECT_NE(report.find("\n  Your settings of Tamvista"), std::string::npos) << report;
            EXPECT_LT(report.find("\n\nKept:\n"), report.find("\n  Your settings of Tamvista")) << report;
            if (!c.stores_elsewhere) {
                for (const char* store : {".config/tamvista/", ".config/tamvista/user.reg", ".config/tamvista/user.reg.lock"})
                    EXPECT_EQ(after.erase(store), 1u) << store;
            }
        }
        EXPECT_EQ(after, before);
    }
}

TEST(ProgramRemover, NoMeansNothingIsTouched)
{
    scratch_home h;
    const std::string app = h.home + "/app/";
    h.install(app, false);
    const auto installed = folder_tree(h.home);
    scripted_ui no;
    no.answer_yes = false;
    EXPECT_EQ(program_removal_run("us", no), 0);
    EXPECT_EQ(no.boxes.size(), 1u);
    EXPECT_EQ(folder_tree(h.home), installed);
    EXPECT_EQ(text(plat::hkey_local_machine, product_key, "InstallPath"), app);
}

}  // namespace
