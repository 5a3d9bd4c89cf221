#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "platform/registry.h"
#include "setup/install.h"
#include "setup/keys.h"
#include "setup/program_remover.h"
#include "setup/removal.h"
#include "setup/remover.h"
#include "setup/shell.h"
#include "setup/strings.h"
#include "tests/setup/cab_fixture.h"
#include "tests/setup/menu_parser.h"
#include "tests/setup/registry_values.h"
#include "tests/setup/scripted_ui.h"
#include "tests/support/temp_folder.h"
#include "tests/support/file_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/registry_sandbox.h"

namespace {

using namespace setup;

TEST(SetupOptions, FoundAnywhereInTheArgumentsInTheirOrder)
{
    struct {
        const char* line;
        setup_option option;
        bool english;
    } cases[] = {
        {"-en -help", setup_option::help, true},
        {"-version -detach", setup_option::detach, false},
        {"-version", setup_option::version, false},
        {"/media/setup-en/extra", setup_option::run, true},  // inside an argument
        {"-EN", setup_option::run, false},                   // case counts
        {"", setup_option::run, false},
    };
    for (const auto& c : cases) {
        setup_state state;
        const setup_option got = parse_options(c.line, state);
        EXPECT_EQ(got, c.option) << c.line;
        if (got == setup_option::run) {
            EXPECT_EQ(state.english, c.english) << c.line;
            EXPECT_EQ(state.language, "us") << c.line;
        }
    }
}

TEST(SetupChecks, CommonControlsAndSystemVersions)
{
    using k = platform_versions::kind;
    // The toolkit's library must be at least the version setup was built with.
    const uint32_t v580 = toolkit_version_needed, v500 = toolkit_version_needed - 1;
    struct {
        bool loaded;
        uint32_t controls;
        k platform;
        uint32_t major, minor;
        const char* service_pack;
        int result;
        int string_shown;  // 0: none, 16: unsupported system, 17: common controls
    } cases[] = {
        {true, v580, k::windows_nt, 5, 0, "", 0, 0},
        {true, v500, k::windows_nt, 5, 0, "", -1, 17},
        {false, v580, k::windows_nt, 5, 0, "", -1, 17},
        {true, v580, k::windows_nt, 4, 0, "Service Pack 6a", 0, 0},
        {true, v580, k::windows_nt, 4, 0, "Service Pack 6", 0, 0},
        {true, v580, k::windows_nt, 4, 0, "Service Pack 5", -1, 16},
        {true, v580, k::windows_nt, 4, 0, "", -1, 16},
        {true, v580, k::windows_nt, 3, 51, "Service Pack 9", -1, 16},
        {true, v580, k::windows_9x, 4, 0, "", -1, 16},
        {true, v580, k::windows_9x, 4, 10, "", 0, 0},
        {true, v580, k::other, 6, 0, "", -1, 16},
    };
    for (const auto& c : cases) {
        platform_versions v;
        v.common_controls_loaded = c.loaded;
        v.common_controls_version = c.controls;
        v.platform = c.platform;
        v.major = c.major;
        v.minor = c.minor;
        v.service_pack = c.service_pack;
        setup_state state;
        scripted_ui ui;
        EXPECT_EQ(check_platform(v, state, ui), c.result) << c.major << "." << c.minor << " " << c.service_pack;
        if (c.string_shown == 0) {
            EXPECT_TRUE(ui.boxes.empty());
        } else {
            ASSERT_EQ(ui.boxes.size(), 1u);
            EXPECT_EQ(ui.boxes[0].caption, "Tamvista");
            EXPECT_EQ(ui.boxes[0].icon, box_icon::error);
            const char* expected = c.string_shown == 17 ? "Please update Internet Explorer" : "Tamvista requires";
            EXPECT_EQ(ui.boxes[0].text.rfind(expected, 0), 0u) << ui.boxes[0].text;
        }
        if (c.string_shown != 17) {
            EXPECT_EQ(state.nt, c.platform == k::windows_nt);
        }
    }
    setup_state state;
    scripted_ui ui;
    EXPECT_EQ(check_platform(this_platform(), state, ui), 0);
}

TEST(SetupFolders, LevelsCreatedAndCounted)
{
    temp_folder temp;
    scripted_ui ui;
    setup_state state;
    int created = -1;

    std::string folder = temp.path + "Orvell/Tamvista";
    ASSERT_TRUE(create_folder_levels(folder, state, ui, &created));
    EXPECT_EQ(folder, temp.path + "Orvell/Tamvista/");
    EXPECT_EQ(created, 2);
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    ASSERT_TRUE(create_folder_levels(folder, state, ui, &created));
    EXPECT_EQ(created, 0);

    // A level that is a file: refused without a box.
    test_files::write_file(temp.path + "file", {1});
    folder = temp.path + "file/sub/";
    EXPECT_FALSE(create_folder_levels(folder, state, ui, &created));
    EXPECT_TRUE(ui.boxes.empty());

    // A level that cannot be made is told.
    folder = "/proc/no_such_folder/sub";
    EXPECT_FALSE(create_folder_levels(folder, state, ui, &created));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text.rfind("CreateDirectory failed : ", 0), 0u);
    EXPECT_EQ(ui.boxes[0].caption, "Tamvista");
}

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
struct scoped_env {
    std::string name;
    std::optional<std::string> saved;
    scoped_env(const char* n, const std::optional<std::string>& value) : name(n)
    {
        if (const char* old = std::getenv(n))
            saved = old;
        if (value)
            ::setenv(n, value->c_str(), 1);
        else
            ::unsetenv(n);
    }
    ~scoped_env()
    {
        if (saved)
            ::setenv(name.c_str(), saved->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

// A setup program with the product's cabinet, its own registry, home, menu and desktop
// folders.
struct install_fixture {
    temp_folder temp;
    registry_sandbox registry;
    scoped_env home{"HOME", temp.path + "home"};
    scoped_env config_home{"XDG_CONFIG_HOME", std::nullopt};
    scoped_env data_home{"XDG_DATA_HOME", temp.path + "data"};
    scoped_env desktop_dir{"XDG_DESKTOP_DIR", temp.path + "Desktop"};
    setup_state state;
    scripted_ui ui;
    install_fixture()
    {
        std::filesystem::create_directories(temp.path + "data/applications");
        std::filesystem::create_directories(temp.path + "Desktop");
        state.program_path = temp.path + "install";
        test_files::write_file(state.program_path, cab_fixture::make_program(cab_fixture::make_cabinet(cab_fixture::product_files())));
    }
};

TEST(SetupInstall, WizardChoicesAreInstalledAndRecorded)
{
    install_fixture f;
    // The host names its plug-in folder in its second key.
    registry_values::set_text(plat::hkey_local_machine, premiere_keys[1], "Plug-InsDir", (f.temp.path + "Premiere/Plug-ins").c_str());
    f.ui.wizard = [&f](setup_state& s) {
        EXPECT_TRUE(s.cabinet.agreement_text);  // the pages show the licence
        EXPECT_EQ(s.plugin_folder, f.temp.path + "Premiere/Plug-ins/");
        s.install_folder = f.temp.path + "Orvell/Tamvista";
        s.plugin = true;
        return true;
    };
    const install_result result = run_install(f.state, f.ui);
    EXPECT_EQ(result, install_result::installed);
    EXPECT_TRUE(install_completed(result, f.state));
    EXPECT_EQ(install_status(result, f.state), 0);
    EXPECT_TRUE(f.ui.boxes.empty()) << f.ui.box_texts();
    const std::string app = f.temp.path + "Orvell/Tamvista/";
    const std::string plugin = f.temp.path + "Premiere/Plug-ins/";
    EXPECT_TRUE(std::filesystem::exists(app + "tamenct.exe"));
    EXPECT_TRUE(std::filesystem::exists(plugin + "tampremt.prm"));

    const auto hklm = plat::hkey_local_machine;
    EXPECT_EQ(registry_values::text(hklm, product_key, "InstallPath"), app);
    uint32_t depth = 99;
    plat::reg_key k;
    ASSERT_EQ(plat::reg_open_key(hklm, product_key, plat::key_query_value, &k), 0);
    EXPECT_EQ(plat::reg_query_dword(k, "DirDepth", &depth), 0);
    plat::reg_close_key(k);
    EXPECT_EQ(depth, 2u);
    EXPECT_EQ(registry_values::text(plat::hkey_current_user, product_key, "lang"), "");
    EXPECT_EQ(registry_values::text(hklm, product_uninstall_entry, "DisplayName"), "Tamvista");
    EXPECT_EQ(registry_values::text(hklm, product_uninstall_entry, "UninstallString"), app + "remover.exe");
    EXPECT_EQ(registry_values::text(hklm, plugin_uninstall_entry, "DisplayName"), "Tamvista for Adobe Premiere");
    EXPECT_EQ(registry_values::text(hklm, plugin_uninstall_entry, "UninstallString"), app + "remover2.exe");
    EXPECT_EQ(registry_values::text(hklm, plugin_key, "InstallPath"), plugin);

    const std::string menu = f.temp.path + "data/applications/Tamvista/";
    EXPECT_EQ(test_files::read_file(menu + "Tamvista.desktop"),
              test_files::read_file(f.temp.path + "Desktop/Tamvista.desktop"));
    const auto entry = [](const std::string& path) {
        const auto b = test_files::read_file(path);
        return std::string(b.begin(), b.end());
    };
    EXPECT_EQ(entry(menu + "Tamvista.desktop"),
              "[Desktop Entry]\nType=Application\nName=Tamvista\nComment=Encodes video into MPEG streams\nExec=\"" + app +
                  "tamenct.exe\" %F\nIcon=tamvista\nTerminal=false\nCategories=AudioVideo;Video;AudioVideoEditing;\n");
    EXPECT_EQ(entry(menu + "License Agreement.desktop"), "[Desktop Entry]\nType=Application\nName=License Agreement\nExec=xdg-open \"" +
                                                             app + "license.txt\"\nIcon=text-x-generic\nTerminal=false\n");
    EXPECT_NE(entry(menu + "History.desktop").find("Exec=xdg-open \"" + app + "history.txt\"\n"), std::string::npos);
    EXPECT_NE(entry(menu + "User's Guide.desktop").find("Exec=xdg-open \"" + app + "tamenct.pdf\"\nIcon=application-pdf\n"),
              std::string::npos);
    // The folder of the menu: its description and the menu file that lists the four by their ids.
    EXPECT_EQ(entry(f.temp.path + "data/desktop-directories/orvell-tamvista.directory"),
              "[Desktop Entry]\nType=Directory\nName=Tamvista\nIcon=tamvista\n");
    const std::string merged = entry(f.temp.path + "home/.config/menus/applications-merged/orvell-tamvista.menu");
    for (const char* id : {"Tamvista-Tamvista.desktop", "Tamvista-License Agreement.desktop", "Tamvista-History.desktop",
                           "Tamvista-User's Guide.desktop"})
        EXPECT_NE(merged.find(std::string("<Filename>") + id + "</Filename>"), std::string::npos) << id << "\n" << merged;
}

TEST(SetupInstall, JapaneseFilesEnglishChoiceAndNoPlugin)
{
    install_fixture f;
    f.state.language = "jp";
    f.ui.wizard = [&f](setup_state& s) {
        EXPECT_TRUE(s.plugin_folder.empty());
        s.install_folder = f.temp.path + "app";
        return true;
    };
    EXPECT_EQ(run_install(f.state, f.ui), install_result::installed);
    EXPECT_TRUE(f.ui.boxes.empty()) << f.ui.box_texts();
    const auto b = test_files::read_file(f.temp.path + "app/license.txt");
    EXPECT_EQ(std::string(b.begin(), b.end()), "contents of jp\\license.txt");
    // The menu in Japanese, as a menu parser reads it.
    const menu_parser::menu menu = menu_parser::read(f.temp.path + "menu");
    ASSERT_TRUE(menu.read) << menu.error;
    std::set<std::string> names;
    for (const menu_parser::entry& e : menu.in("/Tamvista")) {
        names.insert(e.name);
        if (e.name == "Tamvista") {
            EXPECT_EQ(e.comment, "ビデオを MPEG ストリームにエンコードします");
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{"Tamvista", "ソフトウェア使用契約書", "変更履歴", "利用者ガイド"}));
    EXPECT_EQ(registry_values::text(plat::hkey_local_machine, plugin_key, "InstallPath"), "(no key)");
    EXPECT_EQ(registry_values::text(plat::hkey_local_machine, plugin_uninstall_entry, "DisplayName"), "(no key)");
    EXPECT_FALSE(std::filesystem::exists(f.temp.path + "app/remover2.exe"));

    // "-en" on a Japanese system: English files, "lang" = "en", English shortcut names.
    install_fixture g;
    select_english(g.state);
    g.ui.wizard = [&g](setup_state& s) {
        s.install_folder = g.temp.path + "app";
        return true;
    };
    EXPECT_EQ(run_install(g.state, g.ui), install_result::installed);
    EXPECT_EQ(registry_values::text(plat::hkey_current_user, product_key, "lang"), "en");
    EXPECT_TRUE(std::filesystem::exists(g.temp.path + "data/applications/Tamvista/License Agreement.desktop"));
}

TEST(SetupInstall, DefaultFolderFromTheLastInstall)
{
    install_fixture f;
    EXPECT_EQ(default_install_folder(f.state), shell_folder_path(shell_folder::program_files) + "/Orvell/Tamvista");
    registry_values::set_text(plat::hkey_local_machine, product_key, "InstallPath", "/srv/tam/");
    EXPECT_EQ(default_install_folder(f.state), "/srv/tam/");
    f.ui.wizard = [](setup_state& s) {
        EXPECT_EQ(s.install_folder, "/srv/tam/");
        return false;
    };
    run_install(f.state, f.ui);
    EXPECT_EQ(f.ui.wizard_runs, 1);
}

TEST(SetupInstall, RegistryAndShortcutFailuresAreTold)
{
    install_fixture f;
    // A machine store that cannot be parsed fails every machine-wide write; a desktop folder
    // that is a file fails the desktop entry.
    test_files::write_file(f.registry.machine_store(), {'x', '\n', '[', '\n'});
    std::filesystem::remove(f.temp.path + "Desktop");
    test_files::write_file(f.temp.path + "Desktop", {1});
    f.ui.wizard = [&f](setup_state& s) {
        s.install_folder = f.temp.path + "app";
        return true;
    };
    const install_result result = run_install(f.state, f.ui);
    EXPECT_FALSE(install_completed(result, f.state));
    // Setup ends as for any install that did not complete.
    EXPECT_EQ(install_status(result, f.state), 1);
    ASSERT_EQ(f.ui.boxes.size(), 2u) << f.ui.box_texts();
    EXPECT_EQ(f.ui.boxes[0].text.rfind("Setup could not record the installation:\nHKEY_LOCAL_MACHINE\\", 0), 0u)
        << f.ui.boxes[0].text;
    EXPECT_EQ(f.ui.boxes[0].text.find("lang"), std::string::npos);  // the user's store was written
    // The desktop entry, then the uninstaller's list of them in the machine's store.
    EXPECT_EQ(f.ui.boxes[1].text.rfind("Setup could not create the shortcuts:\n" + f.temp.path + "Desktop/Tamvista.desktop: " +
                                           "Not a directory (20)\nHKEY_LOCAL_MACHINE\\",
                                       0),
              0u)
        << f.ui.boxes[1].text;
    EXPECT_EQ(registry_values::text(plat::hkey_current_user, product_key, "lang"), "");

    // Every value recorded, the shortcuts' box alone: still no completed install.
    install_fixture g;
    std::filesystem::remove(g.temp.path + "Desktop");
    test_files::write_file(g.temp.path + "Desktop", {1});
    g.ui.wizard = [&g](setup_state& s) {
        s.install_folder = g.temp.path + "app";
        return true;
    };
    const install_result shortcuts_failed = run_install(g.state, g.ui);
    ASSERT_EQ(g.ui.boxes.size(), 1u) << g.ui.box_texts();
    EXPECT_EQ(g.ui.boxes[0].text.rfind("Setup could not create the shortcuts:\n", 0), 0u) << g.ui.box_texts();
    EXPECT_EQ(registry_values::text(plat::hkey_local_machine, product_key, "InstallPath"), g.temp.path + "app/");
    EXPECT_EQ(install_status(shortcuts_failed, g.state), 1);
}

TEST(SetupInstall, NothingIsWrittenWithoutAFinishedWizard)
{
    install_fixture f;
    f.ui.wizard = [&f](setup_state& s) {
        s.install_folder = f.temp.path + "Orvell/Tamvista";
        return false;
    };
    EXPECT_EQ(run_install(f.state, f.ui), install_result::not_installed);
    EXPECT_FALSE(std::filesystem::exists(f.temp.path + "Orvell"));
    EXPECT_EQ(f.ui.wizard_runs, 1);

    // Without a cabinet the wizard does not even start.
    install_fixture g;
    test_files::write_file(g.state.program_path, {1, 2, 3});
    EXPECT_EQ(run_install(g.state, g.ui), install_result::not_installed);
    EXPECT_EQ(g.ui.wizard_runs, 0);
}

TEST(SetupInstall, ACancelDuringTheCopyIsNoInstall)
{
    install_fixture f;
    f.ui.cancel_at_file = 3;
    f.ui.wizard = [&f](setup_state& s) {
        s.install_folder = f.temp.path + "app";
        return true;
    };
    EXPECT_EQ(run_install(f.state, f.ui), install_result::not_installed);
    EXPECT_FALSE(f.state.cabinet.extraction_ok);
    EXPECT_EQ(registry_values::text(plat::hkey_local_machine, product_key, "InstallPath"), "(no key)");
    EXPECT_FALSE(std::filesystem::exists(f.temp.path + "data/applications/Tamvista"));
}

// The cabinet of `files` with the file `name` saying it is 64 KiB longer than the data behind
// it: the copy fails at that file, after the files before it were written.
std::vector<uint8_t> cut_short_at(const std::vector<cab_fixture::file>& files, const std::string& name)
{
    std::vector<uint8_t> cabinet = cab_fixture::make_cabinet(files);
    size_t entry = 36 + 8;  // the header and the one folder's entry
    for (const cab_fixture::file& f : files) {
        if (f.name == name) {
            cabinet[entry + 2] += 1;  // cbFile + 65536
            return cabinet;
        }
        entry += 16 + f.name.size() + 1;
    }
    ADD_FAILURE() << name << " is not in the cabinet";
    return cabinet;
}

// A cabinet refused for a name outside its folder, or one whose copy fails after files were
// written: setup says so and stops before anything is recorded, and takes back the files it
// copied and the folders it made.
TEST(SetupInstall, ARefusedOrFailedExtractionInstallsNothing)
{
    std::vector<cab_fixture::file> outside = cab_fixture::product_files();
    outside.insert(outside.begin() + 5, {"tamapp\\..\\..\\evil.txt", "x"});
    // The English manual, which a run in English writes among its last files.
    const std::vector<uint8_t> cut = cut_short_at(cab_fixture::product_files(), "tamapp\\us\\tamenct.pdf");
    struct {
        const char* what;
        std::vector<uint8_t> cabinet;
        const char* failure;  // the start of the failure's own box
        bool copied;          // files were written before the failure
    } cases[] = {
        {"a name outside its folder", cab_fixture::make_cabinet(outside), "The cabinet names a file outside its folder: ",
         false},
        {"data cut short", cut, "FDICopy() failed: code ", true},
    };
    for (const auto& c : cases) {
        install_fixture f;
        test_files::write_file(f.state.program_path, cab_fixture::make_program(c.cabinet));
        f.ui.wizard = [&f](setup_state& s) {
            s.install_folder = f.temp.path + "Orvell/Tamvista";
            return true;
        };
        EXPECT_EQ(run_install(f.state, f.ui), install_result::not_installed) << c.what;
        EXPECT_FALSE(install_completed(install_result::not_installed, f.state));
        ASSERT_EQ(f.ui.boxes.size(), 2u) << c.what << "\n" << f.ui.box_texts();
        EXPECT_EQ(f.ui.boxes[0].text.rfind(c.failure, 0), 0u) << c.what << "\n" << f.ui.boxes[0].text;
        EXPECT_EQ(f.ui.boxes[1].text, "Setup has stopped because the files could not be copied. Nothing has been "
                                      "installed, and the folders hold what they held before.")
            << c.what;
        EXPECT_EQ(f.ui.boxes[1].icon, box_icon::error);
        EXPECT_EQ(f.state.cabinet.staged_files.empty(), !c.copied) << c.what;
        // Nothing copied stays, nor the two folder levels made for it.
        EXPECT_FALSE(std::filesystem::exists(f.temp.path + "Orvell")) << c.what;
        // Nothing recorded: no uninstall entry, no install path, no menu entries or icons.
        const auto hklm = plat::hkey_local_machine;
        EXPECT_EQ(registry_values::text(hklm, product_key, "InstallPath"), "(no key)") << c.what;
        EXPECT_EQ(registry_values::text(hklm, product_uninstall_entry, "DisplayName"), "(no key)") << c.what;
        EXPECT_EQ(registry_values::text(plat::hkey_current_user, product_key, "lang"), "(no key)") << c.what;
        EXPECT_FALSE(std::filesystem::exists(f.temp.path + "data/applications/Tamvista")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(f.temp.path + "data/icons")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(f.temp.path + "Desktop/Tamvista.desktop")) << c.what;
    }
}

// The copy setup writes of `name` under a hidden name in `folder` (".name.<process>-<n>"): its
// size, and whether it is finished (it has the time the cabinet gives it, years ago).
struct staged_copy {
    bool found = false, finished = false;
    off_t size = 0;
};
staged_copy staged_copy_of(const std::string& folder, const std::string& name)
{
    staged_copy copy;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string entry = e.path().filename().string();
        struct stat st;
        if (entry.rfind("." + name + ".", 0) != 0 || ::stat(e.path().c_str(), &st) != 0)
            continue;
        copy.found = true;
        copy.size = st.st_size;
        copy.finished = st.st_mtime < std::time(nullptr) - 365 * 24 * 3600;
    }
    return copy;
}

// A second setup into the folders of a first one that does not finish (cancelled at its third
// file, during the last file's data or after the last file was written whole but before
// anything was put in place, its copy failing on data cut short, its files not fitting on the
// disk, a destination that cannot be replaced) leaves the first install as it was: every file
// byte for byte (nothing of the second run beside them), its records, and menu entries that
// start what is there.
TEST(SetupInstall, AReinstallThatDoesNotFinishLeavesTheEarlierInstall)
{
    // The second run's files differ from the first's, and its program does not fit under the
    // limit the full disk stands for; in the cabinet the cancels are tried on, its last file
    // (the plug-in's guide) takes several pieces.
    std::vector<cab_fixture::file> second = cab_fixture::product_files();
    for (cab_fixture::file& f : second)
        f.data = "version 2 of " + f.name + (f.name == "tamapp\\tamenct.exe" ? std::string(200000, 'x') : "");
    std::vector<cab_fixture::file> long_guide = second;
    long_guide.back().data += std::string(100000, 'y');
    const std::vector<uint8_t> second_cabinet = cab_fixture::make_cabinet(long_guide);
    // The moments of the last file (the guide): part of its data written, and all of it with
    // the file finished.
    std::string app;
    const auto last_file_partly_written = [&app](const scripted_ui&) {
        const staged_copy guide = staged_copy_of(app, "tampremt.pdf");
        return guide.size > 0 && !guide.finished;
    };
    const auto last_file_finished = [&app](const scripted_ui&) { return staged_copy_of(app, "tampremt.pdf").finished; };
    const auto chmod_read_only = [](const std::string& app) { ::chmod((app + "tamenct.pdf").c_str(), 0444); };
    const auto folder_instead = [](const std::string& app) {
        std::filesystem::remove(app + "history.txt");
        std::filesystem::create_directory(app + "history.txt");
    };
    // The user puts a folder that holds a file where the last file belongs while setup copies:
    // after the first file is staged, or after the last (so that the commit fails at its last
    // file).
    const auto folder_at_the_guide = [](const std::string& app) {
        std::filesystem::remove(app + "tampremt.pdf");
        std::filesystem::create_directory(app + "tampremt.pdf");
        test_files::write_file(app + "tampremt.pdf/mine", {'m'});
    };
    const auto first_file_staged = [](const scripted_ui& ui) { return ui.progress_files.size() == 1; };
    const struct {
        const char* what;
        std::vector<uint8_t> cabinet;
        const char* language;
        int cancel_at_file;
        std::function<bool(const scripted_ui&)> cancel_when;
        std::function<void(const std::string& app)> prepare;
        rlim_t file_size_limit;
        // A change made once while the second run copies, at the first pump this says yes to.
        std::function<bool(const scripted_ui&)> change_when = nullptr;
        std::function<void(const std::string& app)> change = nullptr;
        // The menu as a menu parser reads it (a second or so each), besides its files byte for
        // byte, which every case compares.
        bool read_menu = false;
    } cases[] = {
        {"cancelled at the third file", second_cabinet, "us", 3, nullptr, nullptr, RLIM_INFINITY, nullptr, nullptr, true},
        {"cancelled during the last file", second_cabinet, "us", -1, last_file_partly_written, nullptr, RLIM_INFINITY},
        {"cancelled after the last file's copy", second_cabinet, "us", -1, last_file_finished, nullptr, RLIM_INFINITY},
        {"data cut short", cut_short_at(second, "tamapp\\us\\tamenct.pdf"), "us", -1, nullptr, nullptr, RLIM_INFINITY, nullptr, nullptr, true},
        {"a full disk", second_cabinet, "us", -1, nullptr, nullptr, 100000, nullptr, nullptr, true},
        {"a read-only destination", second_cabinet, "jp", -1, nullptr, chmod_read_only, RLIM_INFINITY},
        {"a folder where a file belongs", second_cabinet, "jp", -1, nullptr, folder_instead, RLIM_INFINITY},
        {"a folder put where a file belongs during the copy", second_cabinet, "us", -1, nullptr, nullptr, RLIM_INFINITY,
         first_file_staged, folder_at_the_guide},
        {"a folder put where a file belongs after the copy", second_cabinet, "us", -1, nullptr, nullptr, RLIM_INFINITY,
         last_file_finished, folder_at_the_guide},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        install_fixture f;
        app = f.temp.path + "Orvell/Tamvista/";
        const std::string plugins = f.temp.path + "plugins/";
        const auto choose = [&](setup_state& s) {
            s.install_folder = app;
            s.plugin = true;
            s.plugin_folder = plugins;
            return true;
        };
        f.ui.wizard = choose;
        ASSERT_TRUE(install_completed(run_install(f.state, f.ui), f.state)) << f.ui.box_texts();
        if (c.prepare)
            c.prepare(app);
        // Everything but the setup program itself, which the second run replaces.
        const auto installed = [&f] {
            auto tree = test_files::folder_tree(f.temp.path);
            tree.erase("install");
            return tree;
        };
        auto first = installed();
        ASSERT_EQ(first.at("Orvell/Tamvista/license.txt"), "contents of us\\license.txt");
        const std::string user_store = test_files::read_text(f.registry.user_store());

        test_files::write_file(f.state.program_path, cab_fixture::make_program(c.cabinet));
        setup_state again;
        again.program_path = f.state.program_path;
        again.language = c.language;
        scripted_ui ui;
        ui.wizard = choose;
        ui.cancel_at_file = c.cancel_at_file;
        bool changed = false;
        ui.cancel_when = [&](const scripted_ui& u) {
            if (c.change && !changed && c.change_when(u)) {
                // What the user changed is all the earlier install is to differ by.
                const auto before = test_files::folder_tree(app);
                c.change(app);
                changed = true;
                const auto after = test_files::folder_tree(app);
                for (const auto& [name, data] : before)
                    if (!after.count(name))
                        first.erase("Orvell/Tamvista/" + name);
                for (const auto& [name, data] : after)
                    if (!before.count(name))
                        first["Orvell/Tamvista/" + name] = data;
            }
            return c.cancel_when && c.cancel_when(u);
        };
        rlimit saved;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
        rlimit limited = saved;
        limited.rlim_cur = std::min(saved.rlim_max, c.file_size_limit);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const install_result result = run_install(again, ui);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);

        EXPECT_EQ(changed, c.change != nullptr);
        EXPECT_EQ(result, install_result::not_installed);
        EXPECT_FALSE(install_completed(result, again));
        EXPECT_EQ(installed(), first);
        // A cancel is no failure: no box. Every other end is told, and says that nothing changed.
        if (c.cancel_at_file >= 0 || c.cancel_when) {
            EXPECT_TRUE(ui.cancelled);
            EXPECT_TRUE(ui.boxes.empty()) << ui.box_texts();
        } else {
            ASSERT_GE(ui.boxes.size(), 2u) << ui.box_texts();
            EXPECT_EQ(ui.boxes.back().text, setup_string(str_install_stopped, c.language));
        }
        EXPECT_EQ(test_files::read_text(f.registry.user_store()), user_store) << "\"lang\" as it was";
        EXPECT_EQ(registry_values::text(plat::hkey_local_machine, product_key, "InstallPath"), app);
        EXPECT_EQ(registry_values::text(plat::hkey_local_machine, plugin_key, "InstallPath"), plugins);
        if (!c.read_menu)
            continue;
        const menu_parser::menu menu = menu_parser::read(f.temp.path + "menu");
        ASSERT_TRUE(menu.read) << menu.error;
        std::set<std::string> started;
        for (const menu_parser::entry& e : menu.in("/Tamvista"))
            started.insert(e.exec);
        EXPECT_EQ(started, (std::set<std::string>{"\"" + app + "tamenct.exe\" %F", "xdg-open \"" + app + "license.txt\"",
                                                  "xdg-open \"" + app + "history.txt\"",
                                                  "xdg-open \"" + app + "tamenct.pdf\""}));
    }
}

// A setup killed while it copies leaves its hidden files beside the earlier install's; the next
// setup takes them away and finishes, and so do the uninstallers, which then remove every
// folder level setup made.
TEST(SetupInstall, LeftoversOfAKilledSetupAreRemoved)
{
    const struct {
        const char* what;
        bool plugin, then_setup;
    } cases[] = {
        {"then setup again", true, true},
        {"then both uninstallers", true, false},
        {"without the plug-in, then the program's uninstaller", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        install_fixture f;
        const std::string app = f.temp.path + "Orvell/Tamvista/", plugins = f.temp.path + "plugins/";
        f.ui.wizard = [&](setup_state& s) {
            s.install_folder = app;
            s.plugin = c.plugin;
            s.plugin_folder = plugins;
            return true;
        };
        ASSERT_TRUE(install_completed(run_install(f.state, f.ui), f.state)) << f.ui.box_texts();
        const auto names = [](const std::string& folder) {
            std::set<std::string> all;
            if (std::filesystem::exists(folder))
                for (const auto& e : std::filesystem::directory_iterator(folder))
                    all.insert(e.path().filename().string());
            return all;
        };
        const auto installed = names(app), plugin_files = names(plugins);

        // The reinstall is killed once it has copied five files (the plug-in's among them) and
        // started the sixth.
        const pid_t killed = ::fork();
        if (killed == 0) {
            setup_state again;
            again.program_path = f.state.program_path;
            scripted_ui ui;
            ui.wizard = f.ui.wizard;
            ui.cancel_when = [](const scripted_ui& u) {
                if (u.progress_files.size() == 6)
                    ::raise(SIGKILL);
                return false;
            };
            run_install(again, ui);
            ::_exit(0);
        }
        ASSERT_GT(killed, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(killed, &status, 0), killed);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_GT(names(app).size(), installed.size()) << "the killed setup left its files";
        if (c.plugin) {
            ASSERT_GT(names(plugins).size(), plugin_files.size()) << "the killed setup left its files";
        }

        if (c.then_setup) {
            setup_state again;
            again.program_path = f.state.program_path;
            scripted_ui ui;
            ui.wizard = f.ui.wizard;
            ASSERT_TRUE(install_completed(run_install(again, ui), again)) << ui.box_texts();
            EXPECT_EQ(names(app), installed);
            EXPECT_EQ(names(plugins), plugin_files);
        } else {
            scripted_ui answer;
            EXPECT_EQ(program_removal_run("us", answer), 0);
            if (c.plugin)
                remove_plugin("us", answer);
            EXPECT_FALSE(std::filesystem::exists(f.temp.path + "Orvell"));
            EXPECT_FALSE(std::filesystem::exists(plugins));
        }
    }
}

// A reinstall in the other language leaves the menu's folder with its own language's entries
// only, and the uninstaller then finds nothing of the first language's to leave behind.
TEST(SetupInstall, AReinstallInTheOtherLanguageLeavesOnlyItsEntries)
{
    const std::set<std::string> english = {"Tamvista.desktop", "License Agreement.desktop", "History.desktop",
                                           "User's Guide.desktop"};
    const std::set<std::string> japanese = {"Tamvista.desktop", "ソフトウェア使用契約書.desktop", "変更履歴.desktop",
                                            "利用者ガイド.desktop"};
    for (const bool to_english : {true, false}) {
        SCOPED_TRACE(to_english ? "Japanese, then English" : "English, then Japanese");
        install_fixture f;
        const std::string menu = f.temp.path + "data/applications/Tamvista";
        const auto entries = [&menu] {
            std::set<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(menu))
                names.insert(e.path().filename().string());
            return names;
        };
        f.ui.wizard = [&f](setup_state& s) {
            s.install_folder = f.temp.path + "app";
            return true;
        };
        f.state.language = to_english ? "jp" : "us";
        ASSERT_TRUE(install_completed(run_install(f.state, f.ui), f.state)) << f.ui.box_texts();
        ASSERT_EQ(entries(), to_english ? japanese : english);

        setup_state again;
        again.program_path = f.state.program_path;
        again.language = to_english ? "us" : "jp";
        ASSERT_TRUE(install_completed(run_install(again, f.ui), again)) << f.ui.box_texts();
        EXPECT_EQ(entries(), to_english ? english : japanese);
        for (const std::string& path : recorded_paths(installed_files_value))
            if (path.rfind(menu + "/", 0) == 0) {
                EXPECT_EQ((to_english ? english : japanese).count(path.substr(menu.size() + 1)), 1u) << path;
            }

        scripted_ui answer;
        EXPECT_EQ(program_removal_run("us", answer), 0);
        EXPECT_FALSE(std::filesystem::exists(menu));
    }
}

TEST(SetupInstall, AnAccountWithoutADesktopGetsItsMenuEntriesAndFinishes)
{
    install_fixture f;
    const scoped_env no_desktop{"XDG_DESKTOP_DIR", std::nullopt};
    std::filesystem::create_directories(f.temp.path + "home");
    f.state.language = "jp";
    f.ui.wizard = [&f](setup_state& s) {
        s.install_folder = f.temp.path + "app";
        return true;
    };
    log_capture log;
    const install_result result = run_install(f.state, f.ui);
    EXPECT_TRUE(install_completed(result, f.state));
    EXPECT_TRUE(f.ui.boxes.empty()) << f.ui.box_texts();
    EXPECT_NE(log.text().find("デスクトップのショートカットは作成しません"), std::string::npos) << log.text();
    EXPECT_TRUE(std::filesystem::exists(f.temp.path + "data/applications/Tamvista/Tamvista.desktop"));
    EXPECT_FALSE(std::filesystem::exists(f.temp.path + "home/Desktop"));
}

// Where the desktop is, as freedesktop desktops find it; "~" is the fixture's home.
TEST(SetupShortcuts, TheDesktopFolderOfTheAccount)
{
    struct {
        const char* dirs;         // user-dirs.dirs, null: none
        const char* environment;  // XDG_DESKTOP_DIR, null: unset
        std::vector<const char*> folders;
        const char* desktop;      // expected, "" for none
    } cases[] = {
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/デスクトップ\"\n", "~/Elsewhere",
         {"デスクトップ", "Elsewhere"}, "~/デスクトップ"},
        {"XDG_DESKTOP_DIR=\"${HOME}/My \\\"desk\\\"/\"\n", nullptr, {"My \"desk\""}, "~/My \"desk\""},
        {"export XDG_DESKTOP_DIR='~/$HOME'  # literal\n", nullptr, {}, ""},
        {"XDG_DESKTOP_DIR=~/Schreibtisch\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", nullptr, {"Schreibtisch"},
         "~/Schreibtisch"},
        {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", nullptr, {"a", "b"}, "~/b"},
        {"XDG_DESKTOP_DIR=\"$HOME/gone\"\n", nullptr, {"Desktop"}, ""},      // not created
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", nullptr, {"Desktop"}, ""},          // turned off
        {"echo XDG_DESKTOP_DIR=$HOME/x\n", "~/env", {"x", "env"}, "~/env"},  // no assignment
        {nullptr, "~/env", {"env", "Desktop"}, "~/env"},
        {nullptr, nullptr, {"Desktop"}, "~/Desktop"},
        {nullptr, nullptr, {}, ""},                                         // a fresh account
    };
    for (const auto& c : cases) {
        temp_folder temp;
        const std::string home = temp.path + "home";
        const auto in_home = [&](std::string path) { return path.rfind("~", 0) == 0 ? home + path.substr(1) : path; };
        const scoped_env home_env{"HOME", home};
        const scoped_env config{"XDG_CONFIG_HOME", temp.path + "config"};
        const scoped_env desktop{"XDG_DESKTOP_DIR",
                                 c.environment ? std::optional<std::string>(in_home(c.environment)) : std::nullopt};
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(temp.path + "config");
        for (const char* folder : c.folders)
            std::filesystem::create_directories(home + "/" + folder);
        if (c.dirs)
            test_files::write_file(temp.path + "config/user-dirs.dirs",
                                   std::vector<uint8_t>(c.dirs, c.dirs + std::strlen(c.dirs)));
        EXPECT_EQ(desktop_folder(), *c.desktop ? in_home(c.desktop) : "") << (c.dirs ? c.dirs : "(no file)");
    }
}

TEST(SetupShortcuts, EntriesQuoteTheirTargets)
{
    EXPECT_EQ(desktop_entry("A", "/opt/a b/$x\"y%z`\\", shortcut_kind::program, "Encodes video into MPEG streams"),
              "[Desktop Entry]\nType=Application\nName=A\nComment=Encodes video into MPEG streams\n"
              "Exec=\"/opt/a b/\\\\$x\\\\\"y%%z\\\\`\\\\\\\\\" %F\nIcon=tamvista\nTerminal=false\n"
              "Categories=AudioVideo;Video;AudioVideoEditing;\n");
    EXPECT_EQ(desktop_entry("B", "/opt/a b/ä%$.txt", shortcut_kind::text),
              "[Desktop Entry]\nType=Application\nName=B\nExec=xdg-open \"/opt/a b/ä%%\\\\$.txt\"\nIcon=text-x-generic\n"
              "Terminal=false\n");
}

}  // namespace
