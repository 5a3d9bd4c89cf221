#include <gtest/gtest.h>

#include <filesystem>

#include "setup/install.h"
#include "tests/setup/cab_fixture.h"
#include "tests/setup/scripted_ui.h"
#include "tests/setup/temp_folder.h"
#include "tests/support/file_bytes.h"

namespace {

using namespace setup;

TEST(SetupOptions, FoundAnywhereInTheCommandLineInTheirOrder)
{
    struct {
        const char* line;
        setup_option option;
        bool english;
    } cases[] = {
        {"/opt/install -en -help", setup_option::help, true},
        {"/opt/install -version -detach", setup_option::detach, false},
        {"/opt/install -version", setup_option::version, false},
        {"/opt/setup-en/install", setup_option::run, true},  // inside the program's own path
        {"/opt/install -EN", setup_option::run, false},       // case counts
        {"/opt/install", setup_option::run, false},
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
    const uint32_t v580 = 5u << 16 | 80, v500 = 5u << 16;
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

struct install_fixture {
    temp_folder temp;
    setup_state state;
    scripted_ui ui;
    install_fixture()
    {
        state.program_path = temp.path + "install";
        test_files::write_file(state.program_path, cab_fixture::make_program(cab_fixture::make_cabinet(cab_fixture::product_files())));
    }
};

TEST(SetupInstall, WizardChoicesAreInstalled)
{
    install_fixture f;
    f.ui.wizard = [&f](setup_state& s) {
        EXPECT_TRUE(s.cabinet.agreement_text);  // the pages show the licence
        s.install_folder = f.temp.path + "Orvell/Tamvista";
        s.plugin = true;
        s.plugin_folder = f.temp.path + "Premiere/Plug-ins";
        return true;
    };
    EXPECT_EQ(run_install(f.state, f.ui), install_result::installed);
    EXPECT_EQ(f.state.install_folder, f.temp.path + "Orvell/Tamvista/");
    EXPECT_EQ(f.state.plugin_folder, f.temp.path + "Premiere/Plug-ins/");
    EXPECT_TRUE(std::filesystem::exists(f.state.install_folder + "tamenct.exe"));
    EXPECT_TRUE(std::filesystem::exists(f.state.plugin_folder + "tampremt.prm"));
    EXPECT_TRUE(f.state.cabinet.extraction_ok);
    EXPECT_TRUE(f.ui.boxes.empty()) << f.ui.box_texts();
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
}

}  // namespace
