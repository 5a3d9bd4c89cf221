#include "platform/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry_store.h"
#include "tests/support/registry_sandbox.h"

using namespace plat;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Opens a key below the current user with every right, failing the test when it cannot.
reg_key create(const char* path)
{
    reg_key key = nullptr;
    EXPECT_EQ(reg_create_key(hkey_current_user, path, key_all_access, &key), 0) << path;
    return key;
}

std::string query_text(reg_key key, const char* name, uint32_t room, int* rc)
{
    std::vector<char> buf(room + 1, 'x');
    uint32_t size = room;
    *rc = reg_query_value(key, name, nullptr, buf.data(), &size);
    return *rc == 0 ? std::string(buf.data()) : std::string();
}

std::vector<std::string> subkeys(reg_key key)
{
    std::vector<std::string> names;
    char name[256];
    for (uint32_t i = 0;; ++i) {
        uint32_t size = sizeof name;
        const int rc = reg_enum_key(key, i, name, &size);
        if (rc) {
            EXPECT_EQ(rc, reg_no_more_items);
            return names;
        }
        EXPECT_EQ(size, std::strlen(name));
        names.emplace_back(name);
    }
}

}  // namespace

TEST(Registry, KeyPathsIgnoreCaseAndOneTrailingSeparator)
{
    registry_sandbox sandbox;
    uint32_t disposition = 0;
    reg_key made = nullptr;
    ASSERT_EQ(reg_create_key(hkey_current_user, "Software\\Orvell\\Tamvista\\", key_all_access, &made, &disposition), 0);
    EXPECT_EQ(disposition, reg_created_new_key);
    ASSERT_EQ(reg_set_sz(made, "EclExt", "ecl"), 0);
    reg_close_key(made);

    for (const char* path : {"Software\\Orvell\\Tamvista", "SOFTWARE\\orvell\\TAMVISTA\\", "software\\ORVELL\\tamvista"}) {
        reg_key key = nullptr;
        ASSERT_EQ(reg_open_key(hkey_current_user, path, key_query_value, &key), 0) << path;
        int rc = -1;
        EXPECT_EQ(query_text(key, "ECLEXT", 8, &rc), "ecl") << path;
        reg_close_key(key);
    }
    ASSERT_EQ(reg_create_key(hkey_current_user, "SOFTWARE\\ORVELL\\TAMVISTA", key_read, &made, &disposition), 0);
    EXPECT_EQ(disposition, reg_opened_existing_key);
    reg_close_key(made);

    // The case a key was created with is what enumeration gives back.
    reg_key orvell = nullptr;
    ASSERT_EQ(reg_open_key(hkey_current_user, "software\\orvell", key_read, &orvell), 0);
    EXPECT_EQ(subkeys(orvell), std::vector<std::string>{"Tamvista"});
    reg_close_key(orvell);

    reg_key bad = nullptr;
    for (const char* path : {"Software\\\\Orvell", "\\Software", "Software\\\\", "Software\\Orvell\\Tamvista\\\\"})
        EXPECT_EQ(reg_open_key(hkey_current_user, path, key_read, &bad), EINVAL) << path;
    EXPECT_EQ(reg_open_key(hkey_current_user, "Software\\Missing", key_read, &bad), ENOENT);
    EXPECT_EQ(bad, nullptr);
}

TEST(Registry, QueryFailsWhenTheTextAndItsTerminatorDoNotFit)
{
    registry_sandbox sandbox;
    reg_key key = create("Software\\Orvell\\Tamvista\\");
    ASSERT_EQ(reg_set_sz(key, "video2ext", "abcdefgh"), 0);                 // 8 characters + zero
    ASSERT_EQ(reg_set_value(key, "bare", reg_sz, "abcdefgh", 8), 0);        // stored without its zero
    ASSERT_EQ(reg_set_value(key, "bytes", reg_binary, "abcdefgh", 8), 0);   // not text: no zero counted

    struct probe {
        const char* name;
        uint32_t room;
        int rc;
        uint32_t size_after;
    };
    const probe cases[] = {
        {"video2ext", 8, reg_more_data, 9}, {"video2ext", 9, 0, 9},
        {"bare", 8, reg_more_data, 9},      {"bare", 9, 0, 9},
        {"bytes", 8, 0, 8},                 {"bytes", 7, reg_more_data, 8},
    };
    for (const probe& c : cases) {
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        uint32_t size = c.room, type = 0;
        EXPECT_EQ(reg_query_value(key, c.name, &type, buf, &size), c.rc) << c.name << " into " << c.room;
        EXPECT_EQ(size, c.size_after) << c.name << " into " << c.room;
        if (c.rc == 0 && type == reg_sz) {
            EXPECT_STREQ(buf, "abcdefgh");
        }
    }
    // Asking for the size alone.
    uint32_t size = 0, type = 0;
    EXPECT_EQ(reg_query_value(key, "VIDEO2EXT", &type, nullptr, &size), 0);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(type, reg_sz);
    reg_close_key(key);
}

TEST(Registry, TypedValuesKeepTheirBytesAndTheDefaultValueIsNamedEmpty)
{
    registry_sandbox sandbox;
    reg_key key = create("Software\\Orvell\\Tamvista\\template\\0");
    uint32_t number = 7;
    EXPECT_EQ(reg_query_value(key, nullptr, nullptr, nullptr, &number), ENOENT);  // not set yet
    ASSERT_EQ(reg_set_sz(key, "", "Standard"), 0);
    ASSERT_EQ(reg_set_dword(key, "check", 0xFFFFFFFFu), 0);
    const unsigned char blob[] = {0, 1, 0xFF, '%', '"', '\n', 0};
    ASSERT_EQ(reg_set_value(key, "blob", reg_binary, blob, sizeof blob), 0);

    int rc = -1;
    EXPECT_EQ(query_text(key, nullptr, 128, &rc), "Standard");
    EXPECT_EQ(reg_query_dword(key, "Check", &number), 0);
    EXPECT_EQ(number, 0xFFFFFFFFu);
    unsigned char back[16];
    uint32_t size = sizeof back, type = 0;
    ASSERT_EQ(reg_query_value(key, "BLOB", &type, back, &size), 0);
    EXPECT_EQ(type, reg_binary);
    ASSERT_EQ(size, sizeof blob);
    EXPECT_EQ(std::memcmp(back, blob, sizeof blob), 0);

    // A number read from a text takes its first four bytes, as the settings code reads them;
    // a longer text does not fit.
    ASSERT_EQ(reg_set_sz(key, "short", "ab"), 0);
    EXPECT_EQ(reg_query_dword(key, "short", &number), 0);
    EXPECT_EQ(number, 0x006261u);
    ASSERT_EQ(reg_set_sz(key, "long", "abcd"), 0);
    EXPECT_EQ(reg_query_dword(key, "long", &number), reg_more_data);

    EXPECT_EQ(reg_delete_value(key, "CHECK"), 0);
    EXPECT_EQ(reg_query_dword(key, "check", &number), ENOENT);
    EXPECT_EQ(reg_delete_value(key, "check"), ENOENT);
    EXPECT_EQ(reg_delete_value(key, nullptr), 0);
    EXPECT_EQ(reg_query_value(key, "", nullptr, nullptr, &size), ENOENT);
    reg_close_key(key);
}

TEST(Registry, DeletingAKeyWithSubkeysFails)
{
    registry_sandbox sandbox;
    reg_close_key(create("Software\\Orvell\\Tamvista for Adobe Premiere\\profile"));
    EXPECT_EQ(reg_delete_key(hkey_current_user, "Software\\Orvell\\Tamvista for Adobe Premiere\\"), ENOTEMPTY);
    reg_key key = nullptr;
    EXPECT_EQ(reg_open_key(hkey_current_user, "Software\\Orvell\\Tamvista for Adobe Premiere\\profile", key_read, &key), 0);
    reg_close_key(key);

    EXPECT_EQ(reg_delete_key(hkey_current_user, "software\\orvell\\tamvista for adobe premiere\\PROFILE"), 0);
    EXPECT_EQ(reg_delete_key(hkey_current_user, "Software\\Orvell\\Tamvista for Adobe Premiere\\"), 0);
    EXPECT_EQ(reg_delete_key(hkey_current_user, "Software\\Orvell\\Tamvista for Adobe Premiere"), ENOENT);
    EXPECT_EQ(reg_delete_key(hkey_current_user, ""), EINVAL);

    // A handle to a deleted key finds nothing.
    reg_key orvell = create("Software\\Orvell");
    reg_key gone = create("Software\\Orvell\\gone");
    ASSERT_EQ(reg_delete_key(orvell, "gone"), 0);
    EXPECT_EQ(reg_set_dword(gone, "x", 1), ENOENT);
    EXPECT_TRUE(subkeys(orvell).empty());
    reg_close_key(gone);
    reg_close_key(orvell);
}

TEST(Registry, SubkeysEnumerateInOrderWithoutCase)
{
    registry_sandbox sandbox;
    reg_key store = create("Software\\Orvell\\Tamvista\\template");
    for (const char* id : {"prev", "b", "0", "A", "1"})
        reg_close_key(create((std::string("Software\\Orvell\\Tamvista\\template\\") + id).c_str()));
    EXPECT_EQ(subkeys(store), (std::vector<std::string>{"0", "1", "A", "b", "prev"}));

    char small[4];
    uint32_t size = sizeof small;
    EXPECT_EQ(reg_enum_key(store, 4, small, &size), reg_more_data);  // "prev" and its zero need 5
    EXPECT_EQ(reg_enum_key(store, 5, small, &size), reg_no_more_items);
    reg_close_key(store);
}

TEST(Registry, HandlesKeepTheirRights)
{
    registry_sandbox sandbox;
    reg_close_key(create("Software\\Orvell\\Tamvista"));
    reg_key writer = nullptr, reader = nullptr;
    ASSERT_EQ(reg_open_key(hkey_current_user, "Software\\Orvell\\Tamvista", key_set_value, &writer), 0);
    ASSERT_EQ(reg_open_key(hkey_current_user, "Software\\Orvell\\Tamvista", key_query_value, &reader), 0);
    uint32_t value = 0;
    EXPECT_EQ(reg_set_dword(writer, "poweroff", 1), 0);
    EXPECT_EQ(reg_query_dword(writer, "poweroff", &value), EACCES);
    EXPECT_EQ(reg_set_dword(reader, "poweroff", 0), EACCES);
    EXPECT_EQ(reg_query_dword(reader, "poweroff", &value), 0);
    EXPECT_EQ(value, 1u);
    reg_key sub = nullptr;
    EXPECT_EQ(reg_create_key(reader, "template", key_all_access, &sub), EACCES);
    char name[8];
    uint32_t size = sizeof name;
    EXPECT_EQ(reg_enum_key(writer, 0, name, &size), EACCES);
    reg_close_key(writer);
    reg_close_key(reader);
}

TEST(Registry, ClassesRootIsSeededAndReadOnly)
{
    registry_sandbox sandbox;
    reg_key key = nullptr;
    ASSERT_EQ(reg_open_key(hkey_classes_root, "AVIFile\\Extensions\\avi", key_query_value, &key), 0);
    int rc = -1;
    EXPECT_EQ(query_text(key, nullptr, 64, &rc), "{00020000-0000-0000-C000-000000000046}");
    EXPECT_EQ(reg_set_sz(key, nullptr, "x"), EACCES);
    reg_close_key(key);
    ASSERT_EQ(reg_open_key(hkey_classes_root, ".MOV", key_query_value, &key), 0);
    EXPECT_EQ(query_text(key, nullptr, 128, &rc).substr(0, 9), "QuickTime");
    reg_close_key(key);
    EXPECT_EQ(reg_create_key(hkey_classes_root, "CLSID\\{x}", key_all_access, &key), EACCES);
    EXPECT_EQ(reg_delete_key(hkey_classes_root, ".mov"), EACCES);

    // A test's own classes.reg replaces the seed.
    sandbox.seed_classes("tamvista registry 1\n; a decoder of our own\n"
                         "[CLSID\\{B1B77C00-C3E4-11CF-AF79-00AA00B67A42}\\InprocServer32]\n"
                         "\"\" sz \"/opt/qdv.dll%00\"\n");
    ASSERT_EQ(reg_open_key(hkey_classes_root, "clsid\\{b1b77c00-c3e4-11cf-af79-00aa00b67a42}\\inprocserver32",
                           key_query_value, &key), 0);
    EXPECT_EQ(query_text(key, "", 260, &rc), "/opt/qdv.dll");
    reg_close_key(key);
    EXPECT_EQ(reg_open_key(hkey_classes_root, ".mov", key_query_value, &key), ENOENT);
}

TEST(Registry, StoresLiveInTheirFilesAndABrokenStoreIsLeftAlone)
{
    registry_sandbox sandbox;
    reg_key machine = nullptr;
    ASSERT_EQ(reg_create_key(hkey_local_machine, "SOFTWARE\\Orvell\\Tamvista", key_write, &machine), 0);
    ASSERT_EQ(reg_set_sz(machine, "InstallPath", "/opt/tamvista/"), 0);
    ASSERT_EQ(reg_set_dword(machine, "DirDepth", 2), 0);
    reg_close_key(machine);
    EXPECT_EQ(slurp(sandbox.machine_store()),
              "tamvista registry 1\n[SOFTWARE]\n[SOFTWARE\\Orvell]\n[SOFTWARE\\Orvell\\Tamvista]\n"
              "\"InstallPath\" sz \"/opt/tamvista/%00\"\n\"DirDepth\" dword 2\n");
    reg_key user = nullptr;
    EXPECT_EQ(reg_open_key(hkey_current_user, "SOFTWARE\\Orvell\\Tamvista", key_read, &user), ENOENT);

    // A store changed behind the process's back is read again.
    {
        std::ofstream(sandbox.user_store()) << "tamvista registry 1\n[Software\\Orvell\\Tamvista]\n\"lang\" sz \"en%00\"\n";
    }
    ASSERT_EQ(reg_open_key(hkey_current_user, "Software\\Orvell\\Tamvista", key_all_access, &user), 0);
    int rc = -1;
    EXPECT_EQ(query_text(user, "lang", 1024, &rc), "en");

    // A file that is no store is left alone.
    const std::string other = "tamvista registry 2\n[Software\\Orvell\\Tamvista]\n\"lang\" sz \"en%00\"\n";
    {
        std::ofstream(sandbox.user_store()) << other;
    }
    uint32_t size = 0;
    EXPECT_EQ(reg_query_value(user, "lang", nullptr, nullptr, &size), EBADMSG);
    EXPECT_EQ(reg_set_sz(user, "lang", "jp"), EBADMSG);
    EXPECT_EQ(slurp(sandbox.user_store()), other);
    reg_damage damage;
    ASSERT_TRUE(reg_store_damage(hkey_current_user, &damage));
    EXPECT_EQ(damage.file, sandbox.user_store());
    EXPECT_EQ(damage.line, 1u);
    EXPECT_STREQ(damage.kept_as, "");
    EXPECT_FALSE(reg_store_damage(hkey_current_user, &damage));  // told once
    reg_close_key(user);
}

// A store damaged after its header keeps the keys and values before the damage; the rest is
// not used, and the file as it was stays beside the store that the next write makes.
TEST(Registry, ADamagedStoreKeepsWhatCameBeforeTheDamage)
{
    registry_sandbox sandbox;
    const std::string deep = "[" + [] {
        std::string path = "k";
        for (int i = 1; i < 200000; ++i)
            path += "\\k";
        return path;
    }() + "]\n";
    const std::string damaged = "tamvista registry 1\n[Software\\Orvell\\Tamvista]\n\"lang\" sz \"en%00\"\n"
                                "\"programext\" sz \"m2p%00\"\n" + deep + "\"after\" dword 1\n[Later]\n";
    {
        std::ofstream(sandbox.user_store()) << damaged;
    }
    reg_key user = nullptr;
    ASSERT_EQ(reg_open_key(hkey_current_user, "Software\\Orvell\\Tamvista", key_all_access, &user), 0);
    int rc = -1;
    EXPECT_EQ(query_text(user, "lang", 1024, &rc), "en");
    EXPECT_EQ(query_text(user, "programext", 8, &rc), "m2p");
    uint32_t value = 0;
    EXPECT_EQ(reg_query_dword(user, "after", &value), ENOENT);
    reg_key later = nullptr;
    EXPECT_EQ(reg_open_key(hkey_current_user, "Later", key_read, &later), ENOENT);
    EXPECT_EQ(reg_open_key(hkey_current_user, "k", key_read, &later), ENOENT);
    reg_damage damage;
    ASSERT_TRUE(reg_store_damage(hkey_current_user, &damage));
    EXPECT_EQ(damage.file, sandbox.user_store());
    EXPECT_EQ(damage.line, 5u);
    EXPECT_EQ(damage.kept_as, sandbox.user_store() + ".damaged");
    EXPECT_FALSE(reg_store_damage(hkey_current_user, &damage));

    // The next write makes the store of what was kept; the damaged file stays as it was.
    ASSERT_EQ(reg_set_dword(user, "overlapped", 1), 0);
    EXPECT_EQ(slurp(sandbox.user_store()),
              "tamvista registry 1\n[Software]\n[Software\\Orvell]\n[Software\\Orvell\\Tamvista]\n"
              "\"lang\" sz \"en%00\"\n\"programext\" sz \"m2p%00\"\n\"overlapped\" dword 1\n");
    EXPECT_EQ(slurp(sandbox.user_store() + ".damaged"), damaged);
    EXPECT_FALSE(reg_store_damage(hkey_current_user, &damage));
    reg_close_key(user);
}

// Keys go at most 16 levels and 512 bytes deep, through the calls as through the file.
TEST(Registry, KeysDeeperThanTheStoreKeepsAreRefused)
{
    registry_sandbox sandbox;
    const auto levels = [](int n, const std::string& name) {
        std::string path = name;
        for (int i = 1; i < n; ++i)
            path += "\\" + name;
        return path;
    };
    reg_key key = nullptr;
    ASSERT_EQ(reg_create_key(hkey_current_user, levels(16, "k").c_str(), key_all_access, &key), 0);
    reg_key deeper = nullptr;
    EXPECT_EQ(reg_create_key(key, "one", key_all_access, &deeper), EINVAL);
    reg_close_key(key);
    EXPECT_EQ(reg_create_key(hkey_current_user, levels(17, "k").c_str(), key_all_access, &key), EINVAL);
    // 511 bytes are kept; "\\c" more is too long.
    const std::string wide = std::string(255, 'a') + "\\" + std::string(255, 'b');
    EXPECT_EQ(reg_create_key(hkey_current_user, wide.c_str(), key_all_access, &key), 0);
    reg_close_key(key);
    EXPECT_EQ(reg_create_key(hkey_current_user, (wide + "\\c").c_str(), key_all_access, &key), EINVAL);
    EXPECT_EQ(slurp(sandbox.user_store()).find("\\c]"), std::string::npos);

    using namespace registry_detail;
    reg_node root;
    for (const auto& [text, line] : std::vector<std::pair<std::string, size_t>>{
             {"tamvista registry 1\n[" + levels(16, "k") + "]\n", 0},
             {"tamvista registry 1\n[" + levels(17, "k") + "]\n", 2},
             {"tamvista registry 1\n[" + wide + "]\n", 0},
             {"tamvista registry 1\n[" + wide + "\\c]\n", 2}}) {
        const parse_result r = store_parse(text, &root);
        EXPECT_TRUE(r.is_store);
        EXPECT_EQ(r.damaged_line, line) << text.size();
        EXPECT_EQ(root.subkeys.empty(), line != 0);  // nothing of a refused key is made
    }
}

// Several processes add values to one key and keys beside it at once: every write is kept.
TEST(Registry, ProcessesWritingAtOnceLoseNothing)
{
    registry_sandbox sandbox;
    reg_close_key(create("Software\\Orvell\\Tamvista"));
    constexpr int processes = 4, writes = 25;
    std::vector<pid_t> children;
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Every child waits until the parent closes the pipe, so that they all write at once.
            char byte;
            ::close(start[1]);
            while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {
            }
            int failures = 0;
            // Half of them write in one group, which holds the others off until it is written.
            std::optional<reg_write_group> group;
            if (p % 2)
                group.emplace(hkey_current_user);
            reg_key key = nullptr;
            failures += reg_open_key(hkey_current_user, "Software\\Orvell\\Tamvista", key_all_access, &key) != 0;
            for (int i = 0; i < writes && key; ++i) {
                const std::string name = "p" + std::to_string(p) + "v" + std::to_string(i);
                failures += reg_set_dword(key, name.c_str(), static_cast<uint32_t>(p * 1000 + i)) != 0;
                reg_key sub = nullptr;
                failures += reg_create_key(key, ("k" + std::to_string(p)).c_str(), key_all_access, &sub) != 0;
                failures += reg_set_dword(sub, name.c_str(), 1) != 0;
                reg_close_key(sub);
            }
            if (group)
                failures += group->commit() != 0;
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    reg_key key = create("Software\\Orvell\\Tamvista");
    for (int p = 0; p < processes; ++p) {
        for (int i = 0; i < writes; ++i) {
            const std::string name = "p" + std::to_string(p) + "v" + std::to_string(i);
            uint32_t value = 0;
            ASSERT_EQ(reg_query_dword(key, name.c_str(), &value), 0) << name;
            EXPECT_EQ(value, static_cast<uint32_t>(p * 1000 + i));
        }
    }
    EXPECT_EQ(subkeys(key).size(), static_cast<size_t>(processes));
    reg_close_key(key);
    // No temporary file is left behind.
    EXPECT_EQ(::access((sandbox.user_store() + ".lock").c_str(), F_OK), 0);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.dir()))
        files += entry.path().filename().string().rfind("user.reg.", 0) == 0 ? 1 : 0;
    EXPECT_EQ(files, 1);  // the lock file only
}

// A group's writes are seen at once by its own thread and reach the file together at its
// commit; another thread's write waits for the commit; a commit that fails leaves nothing of
// the group in memory; a store that cannot be locked fails each write of the group at once.
TEST(Registry, AWriteGroupWritesTheStoreOnce)
{
    registry_sandbox sandbox;
    {
        const unsigned long saves = registry_detail::store_saves();
        reg_write_group group(hkey_current_user);
        reg_key key = create("Software\\Orvell\\Tamvista");
        ASSERT_EQ(reg_set_sz(key, "eclext", "ecl"), 0);
        ASSERT_EQ(reg_set_dword(key, "logout", 0), 0);
        ASSERT_EQ(reg_set_sz(key, "eclext", "e2l"), 0);
        int rc = -1;
        EXPECT_EQ(query_text(key, "eclext", 16, &rc), "e2l");
        EXPECT_FALSE(std::filesystem::exists(sandbox.user_store()));
        // The other thread's write either gets through (the group did not hold it off) or is
        // counted as waiting for the store; whichever comes first decides, with no timing.
        const unsigned long waits = registry_detail::lock_waits();
        std::atomic<bool> written{false};
        std::thread other([&] {
            reg_key k = nullptr;
            EXPECT_EQ(reg_open_key(hkey_current_user, "Software\\Orvell\\Tamvista", key_all_access, &k), 0);
            EXPECT_EQ(reg_set_sz(k, "other", "x"), 0);
            reg_close_key(k);
            written = true;
        });
        while (!written.load() && registry_detail::lock_waits() == waits)
            std::this_thread::yield();
        EXPECT_FALSE(written.load());
        EXPECT_EQ(registry_detail::store_saves(), saves);
        EXPECT_EQ(group.commit(), 0);
        other.join();
        EXPECT_EQ(registry_detail::store_saves() - saves, 2u);  // the group's, then the other's
        EXPECT_EQ(group.commit(), 0);
        reg_close_key(key);
    }
    EXPECT_EQ(slurp(sandbox.user_store()), "tamvista registry 1\n[Software]\n[Software\\Orvell]\n"
                                           "[Software\\Orvell\\Tamvista]\n\"eclext\" sz \"e2l%00\"\n"
                                           "\"logout\" dword 0\n\"other\" sz \"x%00\"\n");

    // The folder goes while the group is open: the commit fails and the group's writes are gone.
    {
        reg_write_group group(hkey_current_user);
        reg_key key = create("Software\\Orvell\\Tamvista");
        ASSERT_EQ(reg_set_sz(key, "lost", "x"), 0);
        std::filesystem::remove_all(sandbox.dir());
        EXPECT_EQ(group.commit(), ENOENT);
        uint32_t size = 0;
        EXPECT_EQ(reg_query_value(key, "lost", nullptr, nullptr, &size), ENOENT);
        reg_close_key(key);
    }

    // A store that cannot be locked: every write of the group fails as it would alone.
    std::filesystem::create_directories(sandbox.user_store() + ".lock");
    {
        reg_write_group group(hkey_current_user);
        reg_key key = nullptr;
        EXPECT_EQ(reg_create_key(hkey_current_user, "Software", key_all_access, &key), EISDIR);
        EXPECT_EQ(group.commit(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(sandbox.user_store()));
}

// A store that holds nothing goes with its lock file, and by default with its own folder; one
// that holds anything stays, and so does a folder named by TAM_REGISTRY_DIR. The store works on
// afterwards.
TEST(Registry, AnEmptyStoreGoesWithItsLockFile)
{
    {
        registry_sandbox sandbox;
        reg_key key = create("Software\\Orvell");
        ASSERT_EQ(reg_set_dword(key, "x", 1), 0);
        reg_close_key(key);
        EXPECT_EQ(reg_remove_empty_store(hkey_current_user), ENOTEMPTY);
        EXPECT_TRUE(std::filesystem::exists(sandbox.user_store()));
        ASSERT_EQ(reg_delete_key(hkey_current_user, "Software\\Orvell"), 0);
        ASSERT_EQ(reg_delete_key(hkey_current_user, "Software"), 0);
        EXPECT_EQ(reg_remove_empty_store(hkey_current_user), 0);
        EXPECT_FALSE(std::filesystem::exists(sandbox.user_store()));
        EXPECT_FALSE(std::filesystem::exists(sandbox.user_store() + ".lock"));
        EXPECT_TRUE(std::filesystem::is_directory(sandbox.dir()));
        EXPECT_EQ(reg_remove_empty_store(hkey_current_user), 0);
        reg_close_key(create("Software"));
        EXPECT_TRUE(std::filesystem::exists(sandbox.user_store()));
    }
    {
        // The store where it is by default, in a home of the test's own.
        registry_sandbox sandbox;
        const std::string home = sandbox.dir() + "/home";
        std::filesystem::create_directories(home + "/.config");
        std::vector<std::pair<const char*, std::optional<std::string>>> saved;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TAM_REGISTRY_DIR"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("HOME", home.c_str(), 1);
        reg_close_key(create("Software"));
        EXPECT_TRUE(std::filesystem::exists(home + "/.config/tamvista/user.reg"));
        ASSERT_EQ(reg_delete_key(hkey_current_user, "Software"), 0);
        EXPECT_EQ(reg_remove_empty_store(hkey_current_user), 0);
        EXPECT_FALSE(std::filesystem::exists(home + "/.config/tamvista"));
        EXPECT_TRUE(std::filesystem::exists(home + "/.config"));
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
}

// A writer that waited on the lock file of a store that was removed meanwhile takes the lock
// again on the file now of that name: it writes only once whoever holds that one lets go.
TEST(Registry, AWriterThatWaitedOnARemovedLockFileTakesItsSuccessor)
{
    registry_sandbox sandbox;
    reg_close_key(create("Software"));
    const std::string lock = sandbox.user_store() + ".lock";
    // The writer starts once the first lock file is held (and holds nothing of the test's).
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte;
        ::close(go[1]);
        while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }
        reg_key key = nullptr;
        const bool written = reg_open_key(hkey_current_user, "Software", key_all_access, &key) == 0 &&
                             reg_set_dword(key, "late", 1) == 0;
        _exit(written ? 0 : 1);
    }
    ::close(go[0]);
    const int first = ::open(lock.c_str(), O_RDWR);
    ASSERT_GE(first, 0);
    ASSERT_EQ(::flock(first, LOCK_EX), 0);
    ::close(go[1]);
    // Once the writer has the first lock file open (and waits on it), the file is removed and a
    // second one of that name is held.
    const auto holds_first = [&] {
        const std::string fds = "/proc/" + std::to_string(child) + "/fd";
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator(fds, ec))
            if (std::filesystem::read_symlink(fd.path(), ec).string() == lock)
                return true;
        return false;
    };
    while (!holds_first())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    const int second = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(second, 0);
    ASSERT_EQ(::flock(second, LOCK_EX), 0);
    ::close(first);
    // A writer that took the first file's lock for its own would write now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(slurp(sandbox.user_store()).find("late"), std::string::npos);
    ::close(second);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(slurp(sandbox.user_store()).find("late"), std::string::npos);
}

TEST(RegistryStore, TextFormRoundTripsEveryByte)
{
    using namespace registry_detail;
    reg_node root;
    root.values.push_back({"", reg_sz, std::string("root\0", 5)});
    auto child = std::make_unique<reg_node>();
    child->name = "Na]me %20 \x81\x40";
    child->values.push_back({"q\"uote%", 0x12345678u, std::string("\0\x01\xFF\"%]", 6)});
    child->values.push_back({"short dword", reg_dword, std::string("\x01\x02", 2)});
    child->values.push_back({"dword", reg_dword, std::string("\x78\x56\x34\x12", 4)});
    root.subkeys.emplace(fold(child->name), std::move(child));

    const std::string text = store_format(root);
    reg_node back;
    const parse_result read = store_parse(text, &back);
    ASSERT_TRUE(read.is_store && read.damaged_line == 0) << text;
    EXPECT_EQ(store_format(back), text);
    reg_node* node = back.find_subkey("NA]ME %20 \x81\x40");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->find_value("Q\"UOTE%")->data, std::string("\0\x01\xFF\"%]", 6));
    EXPECT_EQ(node->find_value("dword")->data, std::string("\x78\x56\x34\x12", 4));
    EXPECT_NE(text.find("\"dword\" dword 305419896\n"), std::string::npos);

    EXPECT_FALSE(store_parse("tamvista registry 2\n\"x\" dword 1\n", &back).is_store);
    EXPECT_TRUE(back.subkeys.empty() && back.values.empty());
    for (const char* bad : {"tamvista registry 1\n[a\\\\b]\n", "tamvista registry 1\n\"x\" sz \"%G0\"\n",
                            "tamvista registry 1\n\"x\" word 1\n", "tamvista registry 1\n\"x\" dword 4294967296\n",
                            "tamvista registry 1\n[a]junk\n", "tamvista registry 1\nhello\n"}) {
        const parse_result r = store_parse(std::string(bad) + "[b]\n", &back);
        EXPECT_TRUE(r.is_store) << bad;
        EXPECT_EQ(r.damaged_line, 2u) << bad;
        EXPECT_TRUE(back.subkeys.empty() && back.values.empty());
    }
}
