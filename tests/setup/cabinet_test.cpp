#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <map>

#include "setup/cabinet.h"
#include "setup/removal.h"
#include "tests/setup/cab_fixture.h"
#include "tests/setup/scripted_ui.h"
#include "tests/support/temp_folder.h"
#include "tests/support/file_bytes.h"

namespace {

using namespace setup;
using cab_fixture::make_cabinet;
using cab_fixture::make_program;
using cab_fixture::product_files;
using test_files::read_file;
using test_files::write_file;

// Names of the regular files in a folder.
std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string contents(const std::string& path)
{
    const auto b = read_file(path);
    return {b.begin(), b.end()};
}

// A setup program in a temporary folder, and the state of a run over it with an install and a
// plug-in folder.
struct setup_run {
    temp_folder temp;
    std::string program = temp.path + "setup.exe";
    setup_state state;
    scripted_ui ui;
    explicit setup_run(const std::vector<uint8_t>& program_bytes)
    {
        write_file(program, program_bytes);
        state.program_path = program;
        state.install_folder = temp.path + "app/";
        state.plugin_folder = temp.path + "plugin/";
        std::filesystem::create_directory(state.install_folder);
        std::filesystem::create_directory(state.plugin_folder);
    }
};

TEST(CabinetSearch, FindsOnlyACabinetThatEndsTheFile)
{
    const auto cabinet = make_cabinet(product_files());
    const auto program = make_program(cabinet);
    auto trailing = program;
    trailing.push_back(0);
    auto cut_header = make_program({'M', 'S', 'C', 'F', 1, 2, 3});
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool found;
        uint64_t offset;
    } cases[] = {
        {"after a stray signature", program, true, program.size() - cabinet.size()},
        {"the cabinet alone", cabinet, true, 0},
        {"followed by further bytes", trailing, false, 0},
        {"no cabinet", make_program({}), false, 0},
        {"a header cut short", cut_header, false, 0},
    };
    for (const auto& c : cases) {
        temp_folder temp;
        write_file(temp.path + "p", c.bytes);
        scripted_ui ui;
        const auto found = search_cab_hdr(temp.path + "p", ui);
        EXPECT_EQ(found.has_value(), c.found) << c.what;
        if (found) {
            EXPECT_EQ(found->offset, c.offset) << c.what;
            EXPECT_EQ(found->file_count, 17) << c.what;
        }
        EXPECT_TRUE(ui.boxes.empty()) << c.what;
    }
    scripted_ui ui;
    EXPECT_FALSE(search_cab_hdr("/no/such/file", ui));
    EXPECT_TRUE(ui.boxes.empty());
}

TEST(CabinetSearch, ProgressRangeNeverNegative)
{
    EXPECT_EQ(progress_high(15), 10);
    EXPECT_EQ(progress_high(6), 1);
    EXPECT_EQ(progress_high(5), 0);
    EXPECT_EQ(progress_high(2), 0);
    EXPECT_EQ(progress_high(0), 0);
}

TEST(Detach, CompanionNamesChangeOnlyTheFileName)
{
    EXPECT_EQ(companion_path("/a/b/setup.exe", ".com"), "/a/b/setup.com");
    EXPECT_EQ(companion_path("/a/b/setup.x.exe", ".cab"), "/a/b/setup.x.cab");
    EXPECT_EQ(companion_path("/home/me/.local/bin/install", ".com"), "/home/me/.local/bin/install.com");
    EXPECT_EQ(companion_path("install", ".cab"), "install.cab");
}

TEST(Detach, StubAndCabinetJoinToTheProgram)
{
    const auto cabinet = make_cabinet(product_files());
    const auto program = make_program(cabinet);
    setup_run run(program);
    ASSERT_EQ(detach_cabinet(run.program, run.ui), 0) << run.ui.box_texts();
    const auto stub = read_file(run.temp.path + "setup.com");
    const auto cab = read_file(run.temp.path + "setup.cab");
    EXPECT_EQ(cab, cabinet);
    auto joined = stub;
    joined.insert(joined.end(), cab.begin(), cab.end());
    EXPECT_EQ(joined, program);
    EXPECT_TRUE(run.ui.boxes.empty());
}

TEST(Detach, FailuresAreToldAndLeaveTheProgramWhole)
{
    {
        setup_run run(make_program({}));
        EXPECT_EQ(detach_cabinet(run.program, run.ui), -1);
        ASSERT_EQ(run.ui.boxes.size(), 1u);
        EXPECT_EQ(run.ui.boxes[0].text, "search_cab_hdr() failed.");
    }
    {
        // A program whose stub would be its own file.
        const auto program = make_program(make_cabinet(product_files()));
        setup_run run(program);
        const std::string self = run.temp.path + "setup.com";
        std::filesystem::rename(run.program, self);
        EXPECT_EQ(detach_cabinet(self, run.ui), -1);
        ASSERT_EQ(run.ui.boxes.size(), 1u);
        EXPECT_NE(run.ui.boxes[0].text.find("CreateFile(\"" + self + "\")"), std::string::npos) << run.ui.boxes[0].text;
        EXPECT_EQ(read_file(self), program);
    }
}

TEST(Routing, EveryFileOfTheProductByLanguageAndPlugin)
{
    using d = destination_folder;
    struct route {
        d folder;
        const char* name;
    };
    const route skip{d::none, ""};
    // name, then its route for (us, plug-in), (us, no plug-in), (jp, plug-in)
    const std::vector<std::pair<const char*, std::array<route, 3>>> table = {
        {"jp\\license.txt", {skip, skip, route{d::install, "license.txt"}}},
        {"us\\license.txt", {route{d::install, "license.txt"}, route{d::install, "license.txt"}, skip}},
        {"tamapp\\jp\\history.txt", {skip, skip, route{d::install, "history.txt"}}},
        {"tamapp\\us\\history.txt", {route{d::install, "history.txt"}, route{d::install, "history.txt"}, skip}},
        {"tamapp\\tamenct.com", {route{d::install, "tamenct.com"}, route{d::install, "tamenct.com"}, route{d::install, "tamenct.com"}}},
        {"tamapp\\tamenct.exe", {route{d::install, "tamenct.exe"}, route{d::install, "tamenct.exe"}, route{d::install, "tamenct.exe"}}},
        {"prm\\tampremt.prm", {route{d::plugin, "tampremt.prm"}, skip, route{d::plugin, "tampremt.prm"}}},
        {"tamapp\\remover.exe", {route{d::install, "remover.exe"}, route{d::install, "remover.exe"}, route{d::install, "remover.exe"}}},
        {"prm\\remover2.exe", {route{d::install, "remover2.exe"}, skip, route{d::install, "remover2.exe"}}},
        {"tamapp\\jp\\tamenct.hlp", {skip, skip, route{d::install, "tamenct.hlp"}}},
        {"tamapp\\us\\tamenct.hlp", {route{d::install, "tamenct.hlp"}, route{d::install, "tamenct.hlp"}, skip}},
        {"prm\\jp\\tampremt.hlp", {skip, skip, route{d::plugin, "tampremt.hlp"}}},
        {"prm\\us\\tampremt.hlp", {route{d::plugin, "tampremt.hlp"}, skip, skip}},
        {"tamapp\\jp\\tamenct.pdf", {skip, skip, route{d::install, "tamenct.pdf"}}},
        {"tamapp\\us\\tamenct.pdf", {route{d::install, "tamenct.pdf"}, route{d::install, "tamenct.pdf"}, skip}},
        // not in the product's cabinet
        {"prm\\us\\readme.txt", {route{d::install, "readme.txt"}, skip, skip}},
        {"prm\\us\\GUIDE.HLP", {route{d::plugin, "GUIDE.HLP"}, skip, skip}},
        {"other\\file.txt", {skip, skip, skip}},
        {"us", {skip, skip, skip}},
    };
    const std::pair<const char*, bool> runs[] = {{"us", true}, {"us", false}, {"jp", true}};
    for (const auto& [name, routes] : table)
        for (int r = 0; r < 3; ++r) {
            const cabinet_route got = route_cabinet_file(name, runs[r].first, runs[r].second);
            EXPECT_EQ(got.folder, routes[r].folder) << name << " run " << r;
            if (routes[r].folder != d::none) {
                EXPECT_EQ(got.name, routes[r].name) << name << " run " << r;
            }
        }
}

TEST(Routing, PlainFileNames)
{
    for (const char* good : {"license.txt", "..x", "a.b.c", "x"})
        EXPECT_TRUE(is_plain_file_name(good)) << good;
    for (const char* bad : {"", ".", "..", "..\\x", "a\\b", "a/b", "/etc", "\\x"})
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}

TEST(AgreementPass, ReadsTheLicenceOfTheLanguage)
{
    const auto program = make_program(make_cabinet(product_files()));
    for (const char* language : {"us", "jp"}) {
        setup_run run(program);
        run.state.language = language;
        ASSERT_EQ(read_agreement_text(run.program, run.state, run.ui), 1) << run.ui.box_texts();
        ASSERT_TRUE(run.state.cabinet.agreement_text);
        EXPECT_EQ(*run.state.cabinet.agreement_text, std::string("contents of ") + language + "\\license.txt");
        EXPECT_EQ(run.state.cabinet.offset, program.size() - make_cabinet(product_files()).size());
        EXPECT_EQ(run.state.cabinet.name, "setup.exe");
        EXPECT_EQ(run.state.cabinet.folder, run.temp.path);
        EXPECT_EQ(run.ui.progress_range, 12);
        EXPECT_TRUE(run.ui.boxes.empty()) << run.ui.box_texts();
    }
}

TEST(AgreementPass, MissingTooLargeAndAbsentCabinet)
{
    {
        // Without a licence the pass runs to the end and the text stays absent.
        setup_run run(make_program(make_cabinet({{"tamapp\\tamenct.exe", "x"}})));
        EXPECT_EQ(read_agreement_text(run.program, run.state, run.ui), 1);
        EXPECT_FALSE(run.state.cabinet.agreement_text);
        EXPECT_EQ(run.ui.progress_range, 0);
    }
    {
        // A licence larger than the bound is refused, not allocated.
        setup_run run(make_program(make_cabinet({{"us\\license.txt", std::string(agreement_text_limit + 1, 'x')}})));
        EXPECT_EQ(read_agreement_text(run.program, run.state, run.ui), 0);
        EXPECT_FALSE(run.state.cabinet.agreement_text);
        ASSERT_EQ(run.ui.boxes.size(), 1u);
        EXPECT_NE(run.ui.boxes[0].text.find("license text"), std::string::npos);
    }
    {
        setup_run run(make_program({}));
        EXPECT_EQ(read_agreement_text(run.program, run.state, run.ui), 0);
        EXPECT_TRUE(run.ui.boxes.empty());
    }
}

TEST(AgreementPass, MemoryWritesStopAtTheAnnouncedSize)
{
    scripted_ui ui;
    overlay_file_ops ops(0, ui);
    std::string text;
    ops.write_to_memory(&text, 5);
    EXPECT_EQ(ops.write(overlay_file_ops::memory_handle, "abc", 3), 3);
    EXPECT_EQ(ops.write(overlay_file_ops::memory_handle, "def", 3), -1);
    EXPECT_EQ(ops.write(overlay_file_ops::memory_handle, "de", 2), 2);
    EXPECT_EQ(text, "abcde");
}

// The agreement pass and then the install pass over a program.
extract_result install_pass(setup_run& run)
{
    EXPECT_EQ(read_agreement_text(run.program, run.state, run.ui), 1) << run.ui.box_texts();
    return extract_files(run.state, run.ui);
}

TEST(InstallPass, WritesTheFilesOfTheLanguageAndTheChoice)
{
    const auto program = make_program(make_cabinet(product_files()));
    struct {
        const char* language;
        bool plugin;
        std::vector<std::string> install, plugin_files;
    } cases[] = {
        {"us", true,
         {"history.txt", "license.txt", "remover.exe", "remover2.exe", "tamenct.com", "tamenct.exe", "tamenct.hlp", "tamenct.pdf",
          "tampremt.pdf"},
         {"tampremt.hlp", "tampremt.prm"}},
        {"us", false,
         {"history.txt", "license.txt", "remover.exe", "tamenct.com", "tamenct.exe", "tamenct.hlp", "tamenct.pdf"},
         {}},
        {"jp", true,
         {"history.txt", "license.txt", "remover.exe", "remover2.exe", "tamenct.com", "tamenct.exe", "tamenct.hlp", "tamenct.pdf",
          "tampremt.pdf"},
         {"tampremt.hlp", "tampremt.prm"}},
        {"jp", false,
         {"history.txt", "license.txt", "remover.exe", "tamenct.com", "tamenct.exe", "tamenct.hlp", "tamenct.pdf"},
         {}},
    };
    for (const auto& c : cases) {
        setup_run run(program);
        run.state.language = c.language;
        run.state.plugin = c.plugin;
        EXPECT_EQ(install_pass(run), extract_result::done);
        EXPECT_TRUE(run.state.cabinet.extraction_ok);
        EXPECT_TRUE(run.ui.boxes.empty()) << run.ui.box_texts();
        EXPECT_EQ(files_in(run.state.install_folder), c.install);
        EXPECT_EQ(files_in(run.state.plugin_folder), c.plugin_files);
        const std::string lang = c.language;
        EXPECT_EQ(contents(run.state.install_folder + "license.txt"), "contents of " + lang + "\\license.txt");
        EXPECT_EQ(contents(run.state.install_folder + "tamenct.hlp"), "contents of tamapp\\" + lang + "\\tamenct.hlp");
        if (c.plugin) {
            EXPECT_EQ(contents(run.state.plugin_folder + "tampremt.hlp"), "contents of prm\\" + lang + "\\tampremt.hlp");
        }
        // The progress dialog names each written file as it is called on disk, and no other.
        std::vector<std::string> shown = run.ui.progress_files, written = c.install;
        written.insert(written.end(), c.plugin_files.begin(), c.plugin_files.end());
        std::sort(shown.begin(), shown.end());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(shown, written);
        // The bar ends full with the last file.
        EXPECT_EQ(run.ui.progress_range, int(written.size())) << c.language << " " << c.plugin;
    }
}

TEST(InstallPass, FilesTakeTheirTimesAndAttributes)
{
    using cab_fixture::dos_date;
    using cab_fixture::dos_time;
    setup_run run(make_program(make_cabinet({
        {"tamapp\\plain.txt", "a", 0x20, dos_date(2001, 2, 3), dos_time(4, 5, 6)},
        {"tamapp\\program", "b", 0x60, dos_date(2010, 12, 31), dos_time(23, 59, 58)},
        {"tamapp\\locked.txt", "c", 0x21, dos_date(1999, 7, 1), dos_time(12, 0, 0)},
        {"tamapp\\undated.txt", "d", 0x20, 0, 0},  // month 0: no date
    })));
    EXPECT_EQ(install_pass(run), extract_result::done);
    const auto stat_of = [&](const char* name) {
        struct stat st {};
        EXPECT_EQ(::stat((run.state.install_folder + name).c_str(), &st), 0) << name;
        return st;
    };
    const auto local = [](int y, int mo, int d, int h, int mi, int s) {
        std::tm tm{};
        tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    };
    EXPECT_EQ(stat_of("plain.txt").st_mtime, local(2001, 2, 3, 4, 5, 6));
    EXPECT_EQ(stat_of("program").st_mtime, local(2010, 12, 31, 23, 59, 58));
    EXPECT_GT(stat_of("undated.txt").st_mtime, local(2020, 1, 1, 0, 0, 0));  // left as written

    EXPECT_EQ(stat_of("plain.txt").st_mode & 0111, 0u);
    EXPECT_NE(stat_of("program").st_mode & 0100, 0u);
    EXPECT_EQ(stat_of("locked.txt").st_mode & 0222, 0u);
    EXPECT_NE(stat_of("plain.txt").st_mode & 0200, 0u);
}

TEST(InstallPass, NamesThatLeaveTheirFolderRefuseTheCabinet)
{
    // Also names this run would skip (another language's folder, ".." where a language folder
    // stands, a top folder of no route) and absolute names: the cabinet is refused whole.
    for (const char* bad : {"us\\..\\evil", "tamapp\\us\\..\\..\\evil", "prm\\us\\..\\evil.hlp", "prm\\x\\..\\evil",
                            "tamapp\\us\\sub\\file", "tamapp\\a/../../evil", "tamapp\\..", "tamapp\\",
                            "tamapp\\..\\..\\evil", "tamapp\\jp\\..\\evil", "jp\\..\\evil", "..\\evil", "\\evil",
                            "/tmp/evil", "C:\\evil", "other\\.\\x"}) {
        setup_run run(make_program(make_cabinet({{"tamapp\\first.txt", "1"}, {bad, "2"}, {"tamapp\\last.txt", "3"}})));
        run.state.plugin = true;
        EXPECT_EQ(install_pass(run), extract_result::failed) << bad;
        EXPECT_FALSE(run.state.cabinet.extraction_ok);
        EXPECT_TRUE(files_in(run.state.install_folder).empty()) << bad;
        EXPECT_TRUE(files_in(run.temp.path).size() == 3u) << bad;  // setup.exe, app, plugin
        ASSERT_EQ(run.ui.boxes.size(), 1u) << bad;
        EXPECT_NE(run.ui.boxes[0].text.find(bad), std::string::npos) << run.ui.boxes[0].text;
    }
    // Names below the top that this run skips are no reason to refuse.
    setup_run run(make_program(
        make_cabinet({{"tamapp\\first.txt", "1"}, {"tamapp\\jp\\other.txt", "2"}, {"misc\\x..y", "3"}})));
    EXPECT_EQ(install_pass(run), extract_result::done);
    EXPECT_EQ(files_in(run.state.install_folder), std::vector<std::string>{"first.txt"});
}

TEST(InstallPass, CancelEndsTheCopyAsACancel)
{
    setup_run run(make_program(make_cabinet(product_files())));
    run.ui.cancel_at_file = 2;
    EXPECT_EQ(install_pass(run), extract_result::cancelled);
    EXPECT_FALSE(run.state.cabinet.extraction_ok);
    // Nothing of a cancelled copy stays, not even the file written whole before the cancel.
    EXPECT_TRUE(files_in(run.state.install_folder).empty());
    EXPECT_TRUE(run.ui.boxes.empty()) << run.ui.box_texts();
}

// Destinations that a file cannot replace (a folder, a file marked read-only, one this user may
// not write) are all found before anything is written, told in one box, and nothing of the run
// is put in place: the folders hold what they held.
TEST(InstallPass, DestinationsThatCannotBeReplacedRefuseTheRunWhole)
{
    const struct {
        const char* what;
        std::vector<std::string> folders, read_only;  // names in the install folder
    } cases[] = {
        {"a folder where a file belongs", {"history.txt"}, {}},
        {"a read-only file", {}, {"tamenct.pdf"}},
        {"both, the last file's among them", {"license.txt"}, {"tamenct.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setup_run run(make_program(make_cabinet(product_files())));
        write_file(run.state.install_folder + "tamenct.exe", {'o', 'l', 'd'});
        for (const std::string& name : c.folders)
            std::filesystem::create_directory(run.state.install_folder + name);
        for (const std::string& name : c.read_only) {
            write_file(run.state.install_folder + name, {'o', 'l', 'd'});
            ::chmod((run.state.install_folder + name).c_str(), 0444);
        }
        const auto before = test_files::folder_tree(run.temp.path);
        EXPECT_EQ(install_pass(run), extract_result::failed);
        EXPECT_FALSE(run.state.cabinet.extraction_ok);
        EXPECT_EQ(test_files::folder_tree(run.temp.path), before);
        EXPECT_TRUE(run.ui.progress_files.empty()) << "nothing is copied";
        ASSERT_EQ(run.ui.boxes.size(), 1u) << run.ui.box_texts();
        const std::string& text = run.ui.boxes[0].text;
        for (const auto& names : {c.folders, c.read_only})
            for (const std::string& name : names)
                EXPECT_NE(text.find("CreateFile(" + run.state.install_folder + name + "): "), std::string::npos) << text;
        EXPECT_EQ(text.find("tamenct.exe"), std::string::npos) << text;
    }
}

// Drops the rights that let an administrator write into any folder: the process keeps its user
// and the right to read and pass through any folder (the folders above the test's may be
// another user's, closed to others), and is held to the folders' own modes for writing from
// here on. True when the process holds no right to write past them afterwards.
bool drop_administrator_rights()
{
    if (::geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct kept[_LINUX_CAPABILITY_U32S_3] = {};
    kept[0].effective = kept[0].permitted = 1u << CAP_DAC_READ_SEARCH;
    return ::syscall(SYS_capset, &header, kept) == 0;
}

// A folder that the user may not write refuses every file that goes into it in that one box,
// before anything is written (each file told its own box, after the plug-in's were written).
// Tried without an administrator's rights, who writes into any folder.
TEST(InstallPass, AFolderThatCannotBeWrittenRefusesTheRunWhole)
{
    setup_run run(make_program(make_cabinet(product_files())));
    run.state.plugin = true;
    write_file(run.state.install_folder + "tamenct.exe", {'o', 'l', 'd'});
    const std::string said = run.temp.path + "said";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chmod(run.state.install_folder.c_str(), 0555) != 0 || !drop_administrator_rights())
            ::_exit(100);
        const bool agreed = read_agreement_text(run.program, run.state, run.ui) == 1;
        const extract_result result = extract_files(run.state, run.ui);
        std::string text;
        for (const auto& box : run.ui.boxes)
            text += box.text + "\n--\n";
        write_file(said, std::vector<uint8_t>(text.begin(), text.end()));
        ::_exit(!agreed ? 101 : static_cast<int>(result));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "could not run as an ordinary user";
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(extract_result::failed));
    ::chmod(run.state.install_folder.c_str(), 0755);
    // One box that names the install folder's files, the plug-in's none of them; nothing written.
    const std::string text = contents(said);
    EXPECT_EQ(text.find("\n--\n"), text.size() - 4) << text;
    for (const char* name : {"license.txt", "tamenct.exe", "tamenct.pdf"})
        EXPECT_NE(text.find("CreateFile(" + run.state.install_folder + name + "): Permission denied"), std::string::npos)
            << text;
    EXPECT_EQ(text.find(run.state.plugin_folder), std::string::npos) << text;
    EXPECT_EQ(files_in(run.state.install_folder), std::vector<std::string>{"tamenct.exe"});
    EXPECT_EQ(contents(run.state.install_folder + "tamenct.exe"), "old");
    EXPECT_TRUE(files_in(run.state.plugin_folder).empty());
}

// The commit puts every file in place or none: one that cannot be placed (the first, one in the
// middle, the last) takes back those placed before it, and the files they replaced are in
// their places again, byte for byte; a whole commit leaves no hidden file behind.
TEST(InstallPass, ACommitThatFailsPutsBackWhatItReplaced)
{
    for (const int failing : {0, 2, 4, -1}) {
        SCOPED_TRACE(failing);
        temp_folder temp;
        std::vector<cabinet_state::staged_file> files;
        for (int i = 0; i < 5; ++i) {
            const std::string name = "file" + std::to_string(i);
            // Files 1 and 3 are new; the others replace an earlier install's.
            if (i != 1 && i != 3)
                write_file(temp.path + name, {'o', 'l', 'd', uint8_t('0' + i)});
            const std::string staged = temp.path + staged_name(name, ::getpid(), 0);
            write_file(staged, {'n', 'e', 'w', uint8_t('0' + i)});
            files.push_back({staged, temp.path + name});
        }
        const auto before = test_files::folder_tree(temp.path);
        int calls = 0;
        std::string failed;
        int error = 0;
        const bool done = commit_staged(files, &failed, &error,
                                        [&](const cabinet_state::staged_file& f, std::string* replaced) {
                                            return calls++ == failing ? EROFS : put_in_place(f, replaced);
                                        });
        EXPECT_EQ(done, failing < 0);
        if (failing >= 0) {
            EXPECT_EQ(failed, files[size_t(failing)].destination);
            EXPECT_EQ(error, EROFS);
            // As before, but for the staged files placed before the failure, which are gone.
            auto expected = before;
            for (int i = 0; i < failing; ++i)
                expected.erase(std::filesystem::relative(files[size_t(i)].temporary, temp.path).string());
            EXPECT_EQ(test_files::folder_tree(temp.path), expected);
        } else {
            std::vector<std::string> names;
            for (int i = 0; i < 5; ++i) {
                names.push_back("file" + std::to_string(i));
                EXPECT_EQ(contents(files[size_t(i)].destination), "new" + std::to_string(i));
            }
            EXPECT_EQ(files_in(temp.path), names);
        }
    }
}

TEST(InstallPass, ACorruptCabinetIsTold)
{
    auto cabinet = make_cabinet(product_files());
    // Cut the data of the last block while the header keeps the cabinet's full size.
    cabinet.resize(cabinet.size() - 40);
    const uint32_t claimed = uint32_t(cabinet.size());
    for (int i = 0; i < 4; ++i)
        cabinet[8 + i] = uint8_t(claimed >> (8 * i));
    setup_run run(make_program(cabinet));
    EXPECT_EQ(read_agreement_text(run.program, run.state, run.ui), 0);
    EXPECT_FALSE(run.state.cabinet.extraction_ok);
    ASSERT_EQ(run.ui.boxes.size(), 1u);
    EXPECT_EQ(run.ui.boxes[0].text, "FDICopy() failed: code 4 [Corrupt cabinet]\n");
    EXPECT_EQ(run.ui.boxes[0].owner, box_owner::progress);
}

}  // namespace
