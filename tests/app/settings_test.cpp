/*
 * Drives load_settings against a sandboxed registry store file and checks what it reads, which
 * defaults it writes back, which warnings it gives and which globals it sets: current_settings,
 * the file writer table fexp_table, and the log stream. Each test makes its own registry_sandbox,
 * seeds the store file with seed_user_store where needed, and only then calls load_settings, so
 * every case starts from a known file. Warnings are caught through the box hook that
 * warning_catcher installs into the global g_warnings. The store_saves counter tells how many
 * times the store was written, and lstat or slurp shows whether the file was left untouched.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/file_writer.h"
#include "media/log.h"
#include "platform/registry.h"
#include "platform/registry_store.h"
#include "tests/support/registry_sandbox.h"

using namespace media;

namespace {

// Reads in binary so the store's bytes, such as "%00", compare exactly with the expected text.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Collects warning-box texts while it lives.
std::vector<std::string> g_warnings;
// The hook lambda captures nothing, so the texts it records go to the global g_warnings rather
// than to a member.
struct warning_catcher {
    warning_catcher()
    {
        g_warnings.clear();
        // Clears unattended mode so that warnings take the interactive path, which calls the box
        // hook.
        unattended_mode = 0;
        // Records only the text, ignores the second argument and returns 0.
        log_warning_box = [](const char* text, const char*) {
            g_warnings.emplace_back(text);
            return 0;
        };
    }
    // Resets the hook, so that a later test without a catcher does not add to g_warnings.
    ~warning_catcher() { log_warning_box = nullptr; }
};

// Writes the product key's values as a store file before the program starts.
void seed_user_store(const registry_sandbox& sandbox, const std::string& values)
{
    // The temporary ofstream closes at the end of the statement, so the file is complete before
    // load_settings reads it. The "1" in the first line matters: a store headed "tamvista registry
    // 0" is refused as not one of Tamvista's.
    std::ofstream(sandbox.user_store()) << "tamvista registry 1\n[Software\\Orvell\\Tamvista]\n" << values;
}

// A string value's bytes include its terminating zero; a dword is four little-endian bytes, so
// "\3\0\0\0" is read back as avidecfmt 3.
struct stored {
    const char* name;
    uint32_t type;
    std::string bytes;
};

}  // namespace

TEST(Settings, FirstStartWritesEveryDefault)
{
    registry_sandbox sandbox;
    warning_catcher warnings;
    // The key and its nineteen defaults reach the file in one write.
    const unsigned long saves = plat::registry_detail::store_saves();
    load_settings();
    EXPECT_EQ(plat::registry_detail::store_saves() - saves, 1u);
    EXPECT_TRUE(g_warnings.empty());

    const stored expected[] = {
        {"eclext", plat::reg_sz, std::string("ecl\0", 4)},      {"video2ext", plat::reg_sz, std::string("mpv\0", 4)},
        {"video1ext", plat::reg_sz, std::string("mpv\0", 4)},   {"audioext", plat::reg_sz, std::string("mpa\0", 4)},
        {"programext", plat::reg_sz, std::string("mpg\0", 4)},  {"systemext", plat::reg_sz, std::string("mpg\0", 4)},
        {"svcdext", plat::reg_sz, std::string("mpg\0", 4)},     {"vcdext", plat::reg_sz, std::string("mpg\0", 4)},
        {"vinfoext", plat::reg_sz, std::string("vaf\0", 4)},    {"output", plat::reg_sz, std::string(1, '\0')},
        {"playsoundfile", plat::reg_sz, std::string(1, '\0')},  {"logname", plat::reg_sz, std::string(1, '\0')},
        {"avidecfmt", plat::reg_dword, std::string("\3\0\0\0", 4)},
        {"qtreadmethod", plat::reg_dword, std::string(4, '\0')}, {"poweroff", plat::reg_dword, std::string(4, '\0')},
        {"playsound", plat::reg_dword, std::string(4, '\0')},   {"viewds", plat::reg_dword, std::string(4, '\0')},
        {"logout", plat::reg_dword, std::string(4, '\0')},      {"overlapped", plat::reg_dword, std::string("\1\0\0\0", 4)},
    };
    plat::reg_key key = nullptr;
    ASSERT_EQ(plat::reg_open_key(plat::hkey_current_user, "SOFTWARE\\ORVELL\\TAMVISTA", plat::key_read, &key), 0);
    for (const stored& v : expected) {
        // Sixteen bytes hold the longest expected value. size goes in as the buffer's size and
        // comes back as the number of bytes stored, which builds the compared string.
        char data[16];
        uint32_t size = sizeof data, type = 0;
        ASSERT_EQ(plat::reg_query_value(key, v.name, &type, data, &size), 0) << v.name;
        EXPECT_EQ(type, v.type) << v.name;
        EXPECT_EQ(std::string(data, size), v.bytes) << v.name;
    }
    uint32_t size = 0;
    // "lang" has no default, so a size-only query finds nothing.
    EXPECT_EQ(plat::reg_query_value(key, "lang", nullptr, nullptr, &size), ENOENT);
    plat::reg_close_key(key);

    // Nineteen values and nothing else.
    const std::string store = slurp(sandbox.user_store());
    size_t values = 0;
    // Each value line of the store starts with a quote, while the header and section lines do not.
    // Counting "\n\"" therefore counts the values.
    for (size_t at = store.find("\n\""); at != std::string::npos; at = store.find("\n\"", at + 1))
        ++values;
    EXPECT_EQ(values, std::size(expected));

    const app_settings& s = current_settings;
    EXPECT_STREQ(s.eclext, "ecl");
    EXPECT_STREQ(s.vinfoext, "vaf");
    EXPECT_EQ(s.avidecfmt, 3);
    EXPECT_EQ(s.overlapped, 1u);
    // An empty output text means beside_source.
    EXPECT_EQ(settings_output_place(s), output_place::beside_source);
    EXPECT_EQ(fexp_table.fexp_open, fexp_overlapped_ops.fexp_open);

    // A second start reads what the first wrote and writes nothing.
    const std::string before = slurp(sandbox.user_store());
    const unsigned long first_saves = plat::registry_detail::store_saves();
    load_settings();
    // A byte-identical file and an unchanged counter together show that nothing was rewritten.
    EXPECT_EQ(slurp(sandbox.user_store()), before);
    EXPECT_EQ(plat::registry_detail::store_saves(), first_saves);
}

// A settings store that is no regular file, or a TAM_REGISTRY_DIR that is no folder: start-up
// goes on at once with the defaults after one warning, and nothing is written over the store.
TEST(Settings, AStoreThatIsNoFileIsToldOnceAndLeftAsItIs)
{
    struct made {
        std::string place;  // what must be left as it was
        std::string why;    // the warning's reason
    };
    struct {
        const char* what;
        std::function<made(const registry_sandbox&)> make;
    } cases[] = {
        {"a FIFO",
         [](const registry_sandbox& r) {
             EXPECT_EQ(::mkfifo(r.user_store().c_str(), 0600), 0);
             return made{r.user_store(), r.user_store() + " is a FIFO, not a regular file"};
         }},
        {"a folder",
         [](const registry_sandbox& r) {
             EXPECT_EQ(::mkdir(r.user_store().c_str(), 0700), 0);
             return made{r.user_store(), r.user_store() + " is a folder, not a regular file"};
         }},
        {"a device",
         [](const registry_sandbox& r) {
             // The link points at /dev/null, and the warning names a character device, so the
             // loader follows it. lstat below still checks the link itself.
             EXPECT_EQ(::symlink("/dev/null", r.user_store().c_str()), 0);
             return made{r.user_store(), r.user_store() + " is a character device, not a regular file"};
         }},
        {"TAM_REGISTRY_DIR a file",
         [](const registry_sandbox& r) {
             const std::string file = r.dir() + "/file";
             std::ofstream(file) << "not a folder\n";
             ::setenv("TAM_REGISTRY_DIR", file.c_str(), 1);  // the sandbox puts it back
             return made{file, "TAM_REGISTRY_DIR names " + file + ", which is not a folder"};
         }},
    };
    // A fresh sandbox and catcher per case keep each case's store, environment and warnings apart.
    for (const auto& c : cases) {
        registry_sandbox sandbox;
        warning_catcher warnings;
        const made m = c.make(sandbox);
        struct stat before, after;
        // Inode, mode and size are taken before loading; a store replaced or rewritten would
        // change at least one of them.
        ASSERT_EQ(::lstat(m.place.c_str(), &before), 0) << c.what;
        const unsigned long saves = plat::registry_detail::store_saves();
        load_settings();
        ASSERT_EQ(g_warnings.size(), 1u) << c.what;
        EXPECT_EQ(g_warnings[0], "The settings cannot be read or saved: " + m.why +
                                     ". Every setting takes its default, and none is saved.")
            << c.what;
        EXPECT_STREQ(current_settings.programext, "mpg") << c.what;
        EXPECT_EQ(current_settings.overlapped, 1u) << c.what;
        EXPECT_EQ(plat::registry_detail::store_saves(), saves) << c.what;
        ASSERT_EQ(::lstat(m.place.c_str(), &after), 0) << c.what;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        EXPECT_EQ(after.st_size, before.st_size) << c.what;
    }
}

TEST(Settings, StoredValuesAreReadAsTheProgramUsesThem)
{
    registry_sandbox sandbox;
    warning_catcher warnings;
    // "ECLEXT" is matched to eclext regardless of case, as the first check shows.
    seed_user_store(sandbox,
                    "\"ECLEXT\" sz \"lst%00\"\n"
                    "\"video2ext\" sz \"m2vvvvv%00\"\n"     // seven characters fit
                    "\"video1ext\" sz \"m1vvvvvv%00\"\n"    // eight do not: the default is written back
                    "\"audioext\" sz \"mp2\"\n"             // stored without its zero
                    "\"output\" dword 1\n"
                    "\"avidecfmt\" dword 258\n"             // only the low byte counts
                    "\"poweroff\" dword 5\n"
                    "\"overlapped\" dword 0\n"
                    "\"lang\" sz \"en%00\"\n");
    load_settings();
    const app_settings& s = current_settings;
    EXPECT_STREQ(s.eclext, "lst");
    EXPECT_STREQ(s.video2ext, "m2vvvvv");
    EXPECT_STREQ(s.video1ext, "mpv");
    EXPECT_STREQ(s.audioext, "mp2");
    // The dword 1 stored in output selects current_folder.
    EXPECT_EQ(settings_output_place(s), output_place::current_folder);
    EXPECT_EQ(s.avidecfmt, 2);
    // The stored 5 is read as 1.
    EXPECT_EQ(s.poweroff, 1);
    EXPECT_EQ(s.overlapped, 0u);
    EXPECT_EQ(fexp_table.fexp_open, fexp_sync_ops.fexp_open);
    EXPECT_NE(slurp(sandbox.user_store()).find("\"video1ext\" sz \"mpv%00\""), std::string::npos);

    // The start-up folder ends in a separator; the help file sits beside the program.
    const size_t n = std::strlen(s.current_folder);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(s.current_folder[n - 1], '/');
    // The help path follows the running test program's name through help_path_for.
    EXPECT_NE(std::string(s.help_path).find("app_settings_test.hlp"), std::string::npos);
    EXPECT_TRUE(g_warnings.empty());
}

TEST(Settings, OutputHoldsAFolderOrAnEmptyTextWithBytesBehindIt)
{
    registry_sandbox sandbox;
    // A folder text is kept as stored, trailing separator included.
    seed_user_store(sandbox, "\"output\" sz \"/srv/out/%00\"\n");
    load_settings();
    EXPECT_EQ(settings_output_place(current_settings), output_place::named_folder);
    EXPECT_STREQ(current_settings.output, "/srv/out/");

    // The first byte is a zero, so the text is empty despite the "ab" behind it, and empty means
    // beside_source.
    seed_user_store(sandbox, "\"output\" sz \"%00ab%00\"\n");
    load_settings();
    EXPECT_EQ(settings_output_place(current_settings), output_place::beside_source);
}

// A log file that cannot be opened is said once (a warning: the log and, interactive, a box),
// and the log stays on standard output; a FIFO that no program reads is refused at once
// rather than waited on.
TEST(Settings, TheLogGoesToTheNamedFileOnlyWhenBothSettingsAskForIt)
{
    registry_sandbox sandbox;
    warning_catcher warnings;
    const std::string log = sandbox.dir() + "/tamenc.log";
    const std::string fifo = sandbox.dir() + "/log.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto named = [](const std::string& name) {
        return "\"logout\" dword 1\n\"logname\" sz \"" + name + "%00\"\n";
    };
    // Each row gives the stored values, whether the log reaches a file, logout as read back, and
    // the one expected warning ("" for none).
    struct row {
        std::string values;
        bool to_file;
        uint8_t logout_after;
        std::string warning;
    };
    const std::string refused = "The log file ";
    const row rows[] = {
        {"\"logout\" dword 1\n", false, 0, ""},  // no name: standard output, and "logout" is off
        {"\"logout\" dword 0\n\"logname\" sz \"" + log + "%00\"\n", false, 0, ""},
        {named(log), true, 1, ""},
        {named(sandbox.dir()), false, 1,
         refused + sandbox.dir() + " cannot be opened: Is a directory (21). The log goes to standard output."},
        {named(fifo), false, 1,
         refused + fifo + " cannot be opened: No such device or address (6). The log goes to standard output."},
        {named(sandbox.dir() + "/no/such/folder.log"), false, 1,
         refused + sandbox.dir() + "/no/such/folder.log cannot be opened: No such file or directory (2). The "
                                   "log goes to standard output."},
    };
    // Each seed overwrites the whole store, so no row inherits the values of the previous one.
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string& values = rows[i].values;
        seed_user_store(sandbox, values);
        g_warnings.clear();
        load_settings();
        // In the first row, logout 1 without a name reads back as 0.
        EXPECT_EQ(current_settings.logout, rows[i].logout_after) << i;
        // ENXIO (6) for the FIFO is what a non-blocking open for writing returns when no reader is
        // there, so the open fails at once instead of waiting.
        EXPECT_EQ(log_stream.load() != stdout, rows[i].to_file) << i;
        EXPECT_EQ(settings_log_file() != nullptr, rows[i].to_file) << i;
        if (rows[i].warning.empty()) {
            EXPECT_TRUE(g_warnings.empty()) << i << ": " << (g_warnings.empty() ? "" : g_warnings[0]);
        } else {
            ASSERT_EQ(g_warnings.size(), 1u) << i;
            EXPECT_EQ(g_warnings[0], rows[i].warning);
        }
        if (rows[i].to_file) {
            log_line("first line");
            // Closing puts the log back on standard output.
            settings_log_close();
            EXPECT_EQ(log_stream.load(), stdout);
            EXPECT_EQ(slurp(log), "first line\n");
        }
    }
}

TEST(Settings, FailedWriteBacksAreWarningsAndDefaultsApply)
{
    registry_sandbox sandbox;
    warning_catcher warnings;
    // The key exists, but the store cannot be locked for writing.
    seed_user_store(sandbox, "");
    // A folder where the lock file would go makes every write-back fail with "Is a directory".
    ASSERT_EQ(::mkdir((sandbox.user_store() + ".lock").c_str(), 0700), 0);
    load_settings();
    // The key exists but holds no value, so each of the nineteen defaults is written back, fails,
    // and gives its own warning.
    ASSERT_EQ(g_warnings.size(), 19u);
    EXPECT_EQ(g_warnings[0], "RegSetValueEx : Is a directory (21)");
    EXPECT_STREQ(current_settings.programext, "mpg");
    EXPECT_EQ(current_settings.overlapped, 1u);

    // The lock folder is removed so that the later parts can write.
    ASSERT_EQ(::rmdir((sandbox.user_store() + ".lock").c_str()), 0);

    // A file that is no store: defaults, one warning, nothing written.
    g_warnings.clear();
    // Header version 0 marks a foreign file: its eclext is ignored and the file stays byte for
    // byte.
    const std::string other = "tamvista registry 0\n[Software\\Orvell\\Tamvista]\n\"eclext\" sz \"e2l%00\"\n";
    std::ofstream(sandbox.user_store()) << other;
    load_settings();
    ASSERT_EQ(g_warnings.size(), 1u);
    EXPECT_EQ(g_warnings[0], "The settings file " + sandbox.user_store() + " is not one of Tamvista's: every setting "
                             "takes its default, and the file is left as it is.");
    EXPECT_STREQ(current_settings.eclext, "ecl");
    EXPECT_EQ(slurp(sandbox.user_store()), other);

    // A store damaged further on: the values before the damage are used, the defaults after it
    // written back, and the file as it was kept beside the store; one warning.
    g_warnings.clear();
    const std::string broken = "tamvista registry 1\n[Software\\Orvell\\Tamvista]\n\"eclext\" sz \"e2l%00\"\n"
                               "\"video2ext\" sz \"%zz\"\n\"programext\" sz \"m2p%00\"\n";
    std::ofstream(sandbox.user_store()) << broken;
    load_settings();
    ASSERT_EQ(g_warnings.size(), 1u);
    EXPECT_EQ(g_warnings[0], "The settings file " + sandbox.user_store() + " cannot be read from line 4 on: the "
                             "settings before that line are kept, the rest are not used. The file as it was is kept "
                             "as " + sandbox.user_store() + ".damaged.");
    EXPECT_STREQ(current_settings.eclext, "e2l");
    EXPECT_STREQ(current_settings.programext, "mpg");
    EXPECT_EQ(slurp(sandbox.user_store() + ".damaged"), broken);
    // The rewritten store carries the kept value, so the next load finds nothing to warn about.
    EXPECT_NE(slurp(sandbox.user_store()).find("\"eclext\" sz \"e2l%00\""), std::string::npos);
    g_warnings.clear();
    load_settings();
    EXPECT_TRUE(g_warnings.empty());
    EXPECT_STREQ(current_settings.eclext, "e2l");
}

TEST(Settings, HelpPathReplacesOnlyTheFileNamesExtension)
{
    struct row {
        const char* module;
        const char* help;
    };
    const row rows[] = {
        {"/usr/local/bin/tamenc", "/usr/local/bin/tamenc.hlp"},
        {"/opt/tam.v2/tamenc", "/opt/tam.v2/tamenc.hlp"},
        {"/opt/tam.v2/tamenc.exe", "/opt/tam.v2/tamenc.hlp"},
        {"tamenc.bin.exe", "tamenc.bin.hlp"},
        {"", ""},
    };
    // Only the last name's extension is replaced: "tam.v2" keeps its dot and ".hlp" is added,
    // while "tamenc.bin.exe" loses only ".exe". An empty module gives an empty path.
    for (const row& r : rows) {
        char help[settings_path_size];
        help_path_for(r.module, help, sizeof help);
        EXPECT_STREQ(help, r.help) << r.module;
    }
    char small[8];
    // "/a/tamenc.hlp" needs 14 bytes with its zero, more than 8, so the result is empty rather
    // than cut short.
    help_path_for("/a/tamenc", small, sizeof small);  // does not fit
    EXPECT_STREQ(small, "");
}
