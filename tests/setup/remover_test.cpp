#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/registry.h"
#include "setup/keys.h"
#include "setup/removal.h"
#include "setup/remover.h"
#include "tests/setup/registry_values.h"
#include "tests/setup/scripted_ui.h"
#include "tests/support/temp_folder.h"
#include "tests/support/file_bytes.h"
#include "tests/support/registry_sandbox.h"

namespace {

using namespace setup;
using namespace registry_values;
namespace fs = std::filesystem;

void touch(const std::string& path) { test_files::write_file(path, {'x'}); }

// An install as setup leaves it: the standalone program in temp/Orvell/Tamvista/ (two levels
// created), the plug-in in temp/plugin/, and their keys.
struct installed {
    temp_folder temp;
    registry_sandbox registry;
    std::string app = temp.path + "Orvell/Tamvista/";
    std::string plugin = temp.path + "plugin/";
    scripted_ui ui;
    explicit installed(uint32_t depth = 2)
    {
        fs::create_directories(app);
        fs::create_directories(plugin);
        for (const char* name : {"tampremt.prm", "tampremt.hlp", "tampremt.gid"})
            touch(plugin + name);
        touch(app + "remover2.exe");
        set_text(plat::hkey_local_machine, plugin_key, "InstallPath", plugin);
        set_text(plat::hkey_local_machine, plugin_uninstall_entry, "DisplayName", "Tamvista for Adobe Premiere");
        set_text(plat::hkey_local_machine, product_key, "InstallPath", app);
        set_number(plat::hkey_local_machine, product_key, "DirDepth", depth);
        set_text(plat::hkey_current_user, plugin_key, "quality", "1");
    }
};

TEST(Remover, RemovalRunOnlyForExactlyDoit)
{
    const char* doit[] = {"remover2", "-doit"};
    const char* upper[] = {"remover2", "-DOIT"};
    const char* more[] = {"remover2", "-doit", "x"};
    const char* none[] = {"remover2"};
    EXPECT_TRUE(is_removal_run(2, doit));
    EXPECT_FALSE(is_removal_run(2, upper));
    EXPECT_FALSE(is_removal_run(3, more));
    EXPECT_FALSE(is_removal_run(1, none));
}

// After the program's own uninstaller: the plug-in's files, the folder levels setup made for
// the program and the plug-in, and every key of the two (the install folder's values, which the
// program's uninstaller left for this one, and the keys that were only their place).
TEST(Remover, RemovesThePluginAndTheEmptyFolderLevels)
{
    installed f;
    set_number(plat::hkey_local_machine, plugin_key, "DirDepth", 1);
    remove_plugin("us", f.ui);
    for (const char* name : {"tampremt.prm", "tampremt.hlp", "tampremt.gid"})
        EXPECT_FALSE(fs::exists(f.plugin + name)) << name;
    // The install folder, the maker's folder and the plug-in folder were created by setup and
    // are empty now.
    EXPECT_FALSE(fs::exists(f.temp.path + "Orvell"));
    EXPECT_FALSE(fs::exists(f.plugin));
    EXPECT_TRUE(fs::exists(f.temp.path));
    EXPECT_FALSE(key_exists(plat::hkey_local_machine, "SOFTWARE"));
    EXPECT_FALSE(key_exists(plat::hkey_local_machine, "Software\\Microsoft"));
    EXPECT_FALSE(key_exists(plat::hkey_current_user, "Software"));
    ASSERT_EQ(f.ui.boxes.size(), 1u);
    EXPECT_EQ(f.ui.boxes[0].text, "The program is successfully removed.");
    EXPECT_EQ(f.ui.boxes[0].caption, "Tamvista for Adobe Premiere uninstall");
}

TEST(Remover, FolderWalkStopsAtAFolderThatHoldsFiles)
{
    {
        // The standalone program is still installed; the plug-in folder holds a file of the
        // user's.
        installed f;
        touch(f.app + "tamenct.exe");
        set_text(plat::hkey_local_machine, product_uninstall_entry, "DisplayName", "Tamvista");
        set_number(plat::hkey_local_machine, plugin_key, "DirDepth", 1);
        touch(f.plugin + "other.prm");
        remove_plugin("us", f.ui);
        EXPECT_FALSE(fs::exists(f.app + "remover2.exe"));
        EXPECT_TRUE(fs::exists(f.app + "tamenct.exe"));
        EXPECT_TRUE(fs::exists(f.temp.path + "Orvell"));
        EXPECT_TRUE(fs::exists(f.plugin + "other.prm"));
        EXPECT_FALSE(key_exists(plat::hkey_local_machine, plugin_key));
        EXPECT_EQ(text(plat::hkey_local_machine, product_key, "InstallPath"), f.app);
    }
    {
        installed f(0);
        remove_plugin("us", f.ui);
        EXPECT_TRUE(fs::is_directory(f.app));
    }
    {
        // The user's key keeps its subkey, so it stays; the machine's keys go.
        installed f;
        set_text(plat::hkey_current_user, (std::string(plugin_key) + "\\profile").c_str(), "x", "1");
        remove_plugin("jp", f.ui);
        EXPECT_TRUE(key_exists(plat::hkey_current_user, plugin_key));
        EXPECT_FALSE(key_exists(plat::hkey_local_machine, plugin_key));
        ASSERT_EQ(f.ui.boxes.size(), 1u);
        EXPECT_EQ(f.ui.boxes[0].text, "プログラムは正常に削除されました。");
    }
}

// The hidden files a setup left beside the product's files go when no process of that number
// runs any more; those of a setup that still runs, of this process, of other names and
// anything that is no such file stay.
TEST(Remover, LeftoversOfASetupThatNoLongerRunsGo)
{
    // A process that has ended, and one that runs.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended), own = std::to_string(::getpid()), running = std::to_string(::getppid());
    const struct {
        std::string name;
        bool folder, removed;
    } cases[] = {
        {".tamenct.exe." + dead + "-0", false, true},
        {".tampremt.prm." + dead + "-12", false, true},
        {".tamenct.exe." + own + "-0", false, false},
        {".tamenct.exe." + running + "-1", false, false},
        {".notes.txt." + dead + "-0", false, false},       // not a name setup writes
        {".tamenct.exe." + dead + "-", false, false},
        {".tamenct.exe." + dead + "-0x", false, false},
        {".tamenct.exe.-0", false, false},
        {"tamenct.exe." + dead + "-0", false, false},      // not hidden
        {".tamenct.exe." + dead + "-3", true, false},      // a folder
    };
    temp_folder temp;
    for (const auto& c : cases) {
        if (c.folder)
            fs::create_directory(temp.path + c.name);
        else
            touch(temp.path + c.name);
    }
    EXPECT_EQ(remove_setup_leftovers(temp.path), 2);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(temp.path + c.name), !c.removed) << c.name;
}

TEST(Remover, ResourceDeletedOnlyInsideThePluginFolder)
{
    struct {
        const char* what;
        std::string (*resource)(const installed&);
        bool deleted;
    } cases[] = {
        {"inside", [](const installed& f) { return f.plugin + "settings.dat"; }, true},
        {"in a folder below", [](const installed& f) { return f.plugin + "sub/settings.dat"; }, true},
        {"outside", [](const installed& f) { return f.temp.path + "settings.dat"; }, false},
        {"out through ..", [](const installed& f) { return f.plugin + "../settings.dat"; }, false},
        {"out through a link", [](const installed& f) { return f.plugin + "link/settings.dat"; }, false},
        {"relative", [](const installed&) { return std::string("settings.dat"); }, false},
        {"the folder itself", [](const installed& f) { return f.plugin + ".."; }, false},
    };
    for (const auto& c : cases) {
        installed f;
        fs::create_directories(f.plugin + "sub");
        fs::create_directory_symlink(f.temp.path, f.plugin + "link");
        for (const std::string& file : {f.plugin + "settings.dat", f.plugin + "sub/settings.dat", f.temp.path + "settings.dat"})
            touch(file);
        const std::string resource = c.resource(f);
        set_text(plat::hkey_current_user, plugin_key, "resource", resource);
        remove_plugin("us", f.ui);
        if (c.deleted) {
            EXPECT_FALSE(fs::exists(resource)) << c.what;
        } else {
            EXPECT_TRUE(fs::exists(f.temp.path + "settings.dat")) << c.what;
            EXPECT_TRUE(fs::exists(f.plugin + "settings.dat")) << c.what;
        }
    }
}

TEST(Remover, NothingWithoutTheMachineKey)
{
    installed f;
    ASSERT_EQ(plat::reg_delete_key(plat::hkey_local_machine, plugin_key), 0);
    remove_plugin("us", f.ui);
    EXPECT_TRUE(fs::exists(f.app + "remover2.exe"));
    EXPECT_TRUE(fs::exists(f.plugin + "tampremt.prm"));
    EXPECT_TRUE(f.ui.boxes.empty());
}

TEST(Remover, FirstStartHandsOverToATemporaryCopy)
{
    temp_folder temp;
    // A temporary folder whose name would split a command line.
    const std::string tmp = temp.path + "tmp dir -doit x/";
    fs::create_directory(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // A program that tells how it was started.
    const std::string program = temp.path + "program";
    const std::string log = temp.path + "log";
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" \"$@\" > '" + log + "'\n";
    test_files::write_file(program, {script.begin(), script.end()});
    scripted_ui ui;
    int pid = 0;
    ASSERT_EQ(start_removal_copy(program, ui, &pid), 0);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(ui.boxes.empty());

    const auto b = test_files::read_file(log);
    const std::string started(b.begin(), b.end());
    const size_t line = started.find('\n');
    ASSERT_NE(line, std::string::npos) << started;
    const std::string copy = started.substr(0, line);
    EXPECT_EQ(started.substr(line), "\n1\n-doit\n");
    EXPECT_TRUE(is_temporary_copy(copy)) << copy;
    EXPECT_EQ(test_files::read_file(copy), test_files::read_file(program));

    // The copy's removal run deletes its own file, then asks; No removes nothing.
    installed f;
    f.ui.answer_yes = false;
    EXPECT_EQ(removal_run(copy, "us", f.ui), 0);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::is_empty(tmp));
    ASSERT_EQ(f.ui.boxes.size(), 1u);
    EXPECT_EQ(f.ui.boxes[0].text, "Are you sure you want to uninstall Tamvista for Adobe Premiere ?");
    EXPECT_EQ(f.ui.boxes[0].icon, box_icon::question);
    EXPECT_TRUE(fs::exists(f.plugin + "tampremt.prm"));
    ::unsetenv("TMPDIR");

    // A removal run started from the install folder keeps its file.
    installed g;
    g.ui.answer_yes = false;
    removal_run(g.app + "remover2.exe", "us", g.ui);
    EXPECT_TRUE(fs::exists(g.app + "remover2.exe"));
}

TEST(Remover, ACopyThatCannotBeMadeIsTold)
{
    temp_folder temp;
    ::setenv("TMPDIR", temp.path.c_str(), 1);
    scripted_ui ui;
    EXPECT_EQ(start_removal_copy(temp.path + "no such program", ui), -1);
    ::unsetenv("TMPDIR");
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Cannot run uninstaller !!");
    EXPECT_EQ(ui.boxes[0].caption, "Tamvista");
    EXPECT_TRUE(fs::is_empty(temp.path));
}

TEST(Remover, TemporaryCopiesAreKnownByFolderAndName)
{
    ::setenv("TMPDIR", "/var/tmp/x/", 1);
    EXPECT_TRUE(is_temporary_copy("/var/tmp/x/tamAb12cD.tmp"));
    EXPECT_FALSE(is_temporary_copy("/var/tmp/x/sub/tamAb12cD.tmp"));
    EXPECT_FALSE(is_temporary_copy("/opt/Orvell/Tamvista/remover2.exe"));
    EXPECT_FALSE(is_temporary_copy("/var/tmp/x/remover2.exe"));
    ::unsetenv("TMPDIR");
}

}  // namespace
