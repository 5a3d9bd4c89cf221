// The plug-in's registry values: extensions with their write-back, the plug-in folder and the
// help file, the log file, the thread limit and the language.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "premiere/plugin.h"
#include "premiere/plugin_registry.h"
#include "tests/support/registry_sandbox.h"

using namespace prem;
using namespace plat;

namespace {

reg_key open_key(reg_key root, const char* path)
{
    reg_key key = nullptr;
    EXPECT_EQ(reg_create_key(root, path, key_all_access, &key), 0) << path;
    return key;
}

std::string stored_text(reg_key root, const char* path, const char* name)
{
    reg_key key = open_key(root, path);
    char text[300] = {};
    uint32_t size = sizeof text - 1;
    const int rc = reg_query_value(key, name, nullptr, text, &size);
    reg_close_key(key);
    return rc == 0 ? text : "<missing>";
}

void set_text(reg_key root, const char* path, const char* name, const std::string& text)
{
    reg_key key = open_key(root, path);
    EXPECT_EQ(reg_set_sz(key, name, text.c_str()), 0);
    reg_close_key(key);
}

void set_number(reg_key root, const char* path, const char* name, uint32_t value)
{
    reg_key key = open_key(root, path);
    EXPECT_EQ(reg_set_dword(key, name, value), 0);
    reg_close_key(key);
}

}  // namespace

TEST(PluginRegistry, ExtensionsAreReadAndTheMissingOrTooLongOnesWrittenBackWithTheirDefaults)
{
    registry_sandbox sandbox;
    set_text(hkey_current_user, plugin_key, "video2ext", "m2v");
    set_text(hkey_current_user, plugin_key, "systemext", "abcdefg");   // seven characters: kept
    set_text(hkey_current_user, plugin_key, "vcdext", "abcdefgh");     // eight: replaced
    load_extension_settings();
    const extension_settings& e = plugin_extensions;
    EXPECT_STREQ(e.video2ext, "m2v");
    EXPECT_STREQ(e.video1ext, "mpv");
    EXPECT_STREQ(e.audioext, "mpa");
    EXPECT_STREQ(e.programext, "mpg");
    EXPECT_STREQ(e.systemext, "abcdefg");
    EXPECT_STREQ(e.svcdext, "mpg");
    EXPECT_STREQ(e.vcdext, "mpg");
    EXPECT_STREQ(e.vinfoext, "vaf");
    const std::pair<const char*, const char*> stored[] = {
        {"video2ext", "m2v"}, {"video1ext", "mpv"}, {"audioext", "mpa"}, {"programext", "mpg"},
        {"systemext", "abcdefg"}, {"svcdext", "mpg"}, {"vcdext", "mpg"}, {"vinfoext", "vaf"},
    };
    for (const auto& [name, text] : stored)
        EXPECT_EQ(stored_text(hkey_current_user, plugin_key, name), text) << name;
}

TEST(PluginRegistry, HelpFileLiesInThePluginFolder)
{
    registry_sandbox sandbox;
    struct folder_case {
        const char* stored;
        const char* help;
        int32_t length;
    };
    const folder_case cases[] = {
        {"/opt/premiere/plug-ins", "/opt/premiere/plug-ins/tampremt.hlp", 23},
        {"/opt/premiere/plug-ins/", "/opt/premiere/plug-ins/tampremt.hlp", 23},
        {"/opt/premiere/plug-ins\\", "/opt/premiere/plug-ins/tampremt.hlp", 23},
    };
    for (const folder_case& c : cases) {
        SCOPED_TRACE(c.stored);
        set_text(hkey_local_machine, plugin_key, "InstallPath", c.stored);
        char folder[plugin_path_size];
        EXPECT_EQ(read_install_path(folder, sizeof folder), c.length);
        char help[plugin_path_size];
        build_help_path(help, sizeof help);
        EXPECT_STREQ(help, c.help);
    }
    // A folder whose help path would not fit gives the bare name.
    set_text(hkey_local_machine, plugin_key, "InstallPath", "/" + std::string(250, 'f'));
    char help[plugin_path_size];
    build_help_path(help, sizeof help);
    EXPECT_STREQ(help, "tampremt.hlp");
}

// Not installed: the help file is the one beside the file that holds the plug-in's code (here
// this test program, into which that code is linked).
TEST(PluginRegistry, WithoutAPluginFolderTheHelpFileIsBesideThePluginAndAWarningSaysWhy)
{
    registry_sandbox sandbox;
    char folder[plugin_path_size];
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_install_path(folder, sizeof folder), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("RegOpenKeyEx: "), std::string::npos);
    EXPECT_STREQ(folder, "");

    reg_close_key(open_key(hkey_local_machine, plugin_key));
    testing::internal::CaptureStdout();
    char help[plugin_path_size];
    build_help_path(help, sizeof help);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("RegQueryValueEx: "), std::string::npos);
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(help, program.substr(0, program.rfind('/')) + "/tampremt.hlp");
}

TEST(PluginRegistry, LogFileNeedsBothLogoutAndAName)
{
    registry_sandbox sandbox;
    const std::string log = sandbox.dir() + "/plugin.log";
    EXPECT_EQ(open_log_file(), nullptr) << "no key";
    set_text(hkey_current_user, plugin_key, "logname", log);
    EXPECT_EQ(open_log_file(), nullptr) << "no logout";
    set_number(hkey_current_user, plugin_key, "logout", 0);
    EXPECT_EQ(open_log_file(), nullptr) << "logout 0";
    set_number(hkey_current_user, plugin_key, "logout", 1);
    std::FILE* file = open_log_file();
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    set_text(hkey_current_user, plugin_key, "logname", "");
    EXPECT_EQ(open_log_file(), nullptr) << "empty name";
}

TEST(PluginRegistry, ThreadLimitIsOneOnlyForCpuOne)
{
    registry_sandbox sandbox;
    EXPECT_EQ(read_cpu_setting(), 2) << "no key";
    reg_close_key(open_key(hkey_current_user, plugin_key));
    EXPECT_EQ(read_cpu_setting(), 2) << "no value";
    for (const uint32_t cpu : {0u, 1u, 2u, 3u}) {
        set_number(hkey_current_user, plugin_key, "cpu", cpu);
        EXPECT_EQ(read_cpu_setting(), cpu == 1 ? 1 : 2) << cpu;
    }
}

TEST(PluginRegistry, EnglishIsAskedForByLangEnInAnyCase)
{
    registry_sandbox sandbox;
    EXPECT_FALSE(english_requested());
    for (const auto& [lang, english] : {std::pair{"en", true}, {"EN", true}, {"En", true}, {"eng", false}, {"ja", false}}) {
        set_text(hkey_current_user, setup::product_key, "lang", lang);
        EXPECT_EQ(english_requested(), english) << lang;
    }
}
