// The setup program as the build makes it: the stripped program with the product's cabinet
// appended.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/help_file.h"
#include "setup/cabinet.h"
#include "tests/setup/scripted_ui.h"
#include "tests/support/temp_folder.h"
#include "tests/support/file_bytes.h"

namespace {

using namespace setup;
using test_files::read_file;

const std::string built_program = TAM_BINARY_DIR "/setup/install";
const std::string stage = TAM_BINARY_DIR "/setup/stage/";

// Runs a command; its exit status.
int run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SetupProgram, DetachGivesTheStubAndTheCabinet)
{
    temp_folder temp;
    const std::string program = temp.path + "install";
    std::filesystem::copy_file(built_program, program);
    ASSERT_EQ(run("'" + program + "' -detach"), 0);
    auto joined = read_file(temp.path + "install.com");
    const auto cab = read_file(temp.path + "install.cab");
    ASSERT_FALSE(joined.empty());
    ASSERT_FALSE(cab.empty());
    EXPECT_EQ(cab, read_file(TAM_BINARY_DIR "/setup/product.cab"));
    joined.insert(joined.end(), cab.begin(), cab.end());
    EXPECT_EQ(joined, read_file(program));
}

// Setup travels alone: the help file of its dialogs is in the program itself (its pop-ups read
// it from there, tests/setup_ui), not in a file that would have to travel beside it.
TEST(SetupProgram, CarriesItsHelpFile)
{
    const auto program = read_file(built_program);
    const auto help = read_file(TAM_BINARY_DIR "/help/install.hlp");
    ASSERT_GT(help.size(), 100u);
    EXPECT_NE(std::search(program.begin(), program.end(), help.begin(), help.end()), program.end());
}

// Without a display the options print their text and setup proper says what it needs; a
// display that cannot be opened ends it the same way, never with the toolkit's abort.
TEST(SetupProgram, WithoutADisplayTheTerminalHasTheText)
{
    temp_folder temp;
    const std::string no_display = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
    const std::string dead_display = "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:987 ";
    const struct {
        std::string environment, option;
        int status;
        const char *out, *err;
    } cases[] = {
        {no_display, "-help", 0, "Orvell Tamvista Setup Program\n\nOptions:\n    -detach    detaches cabinet", ""},
        {no_display, "-version", 0, "This is a Setup Program for Tamvista Version ", ""},
        {no_display, "", 1, "", "Tamvista Setup needs a graphical display"},
        {no_display + "LANG=ja_JP.UTF-8 ", "", 1, "", "Tamvista セットアップにはグラフィック ディスプレイが必要です"},
        {dead_display, "-version", 0, "This is a Setup Program for Tamvista Version ", "needs a graphical display"},
        {dead_display, "", 1, "", "Tamvista Setup needs a graphical display"},
    };
    for (const auto& c : cases) {
        const std::string out = temp.path + "out", err = temp.path + "err";
        const int status = run(c.environment + "'" + built_program + "' " + c.option + " >'" + out + "' 2>'" + err + "'");
        const auto text = [](const std::string& path) {
            const auto bytes = read_file(path);
            return std::string(bytes.begin(), bytes.end());
        };
        const std::string what = c.environment + c.option;
        EXPECT_EQ(status, c.status) << what << "\n" << text(err);
        EXPECT_EQ(text(out).rfind(c.out, 0), 0u) << what << "\n" << text(out);
        EXPECT_NE(text(err).find(c.err), std::string::npos) << what << "\n" << text(err);
    }

    // The folder the program is started from names no option: started as
    // ".../setup-help/install" it is setup proper, not the usage text.
    const std::string folder = temp.path + "setup-help/";
    std::filesystem::create_directory(folder);
    std::filesystem::create_symlink(std::filesystem::absolute(built_program), folder + "install");
    EXPECT_EQ(run(no_display + "'" + folder + "install' >/dev/null 2>&1"), 1);
}

TEST(SetupProgram, InstallsTheStagedFiles)
{
    temp_folder temp;
    setup_state state;
    scripted_ui ui;
    state.program_path = built_program;
    state.plugin = true;
    state.install_folder = temp.path + "app/";
    state.plugin_folder = temp.path + "plugin/";
    std::filesystem::create_directory(state.install_folder);
    std::filesystem::create_directory(state.plugin_folder);
    ASSERT_EQ(read_agreement_text(built_program, state, ui), 1) << ui.box_texts();
    ASSERT_TRUE(state.cabinet.agreement_text);
    const auto licence = read_file(stage + "us/license.txt");
    EXPECT_EQ(*state.cabinet.agreement_text, std::string(licence.begin(), licence.end()));
    ASSERT_EQ(extract_files(state, ui), extract_result::done) << ui.box_texts();
    EXPECT_TRUE(ui.boxes.empty()) << ui.box_texts();

    // Every staged file of the run's language and choice is in place, byte for byte, with its
    // time; programs may be run.
    int written = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(stage)) {
        if (!e.is_regular_file())
            continue;
        std::string name = std::filesystem::relative(e.path(), stage).string();
        for (char& c : name)
            if (c == '/')
                c = '\\';
        const cabinet_route route = route_cabinet_file(name, "us", true);
        if (route.folder == destination_folder::none)
            continue;
        const std::string placed =
            (route.folder == destination_folder::install ? state.install_folder : state.plugin_folder) + route.name;
        EXPECT_EQ(read_file(placed), read_file(e.path())) << name;
        struct stat staged_stat, placed_stat;
        ASSERT_EQ(::stat(e.path().c_str(), &staged_stat), 0);
        ASSERT_EQ(::stat(placed.c_str(), &placed_stat), 0) << placed;
        // Cabinet times keep even seconds.
        EXPECT_LE(std::abs(placed_stat.st_mtime - staged_stat.st_mtime), 1) << name;
        EXPECT_EQ((placed_stat.st_mode & 0100) != 0, (staged_stat.st_mode & 0100) != 0) << name;
        ++written;
    }
    EXPECT_EQ(size_t(written), ui.progress_files.size());
    EXPECT_GE(written, 7);
    // The help files are the build's, where the programs read them: beside the program, named
    // after its file, and in the plug-in folder.
    const auto program_help = read_file(TAM_BINARY_DIR "/help/tamenct.hlp");
    EXPECT_FALSE(program_help.empty());
    EXPECT_EQ(read_file(plat::help_file_beside(state.install_folder + "tamenct.exe")), program_help);
    EXPECT_EQ(read_file(state.plugin_folder + "tampremt.hlp"), read_file(TAM_BINARY_DIR "/help/tampremt.hlp"));
    EXPECT_EQ(run("'" + state.install_folder + "tamenct.com' --help >/dev/null 2>&1 || test -x '" + state.install_folder +
                  "tamenct.com'"),
              0);
}

// The user's guides in the cabinet are PDF files that a PDF reader takes (pdftotext prints
// nothing but their text), holding every chapter; the English guide of the program holds the
// README's passages with the installed program's name (its words run on whatever lines the
// page breaks them into); the licence and history are the product's.
TEST(SetupProgram, GuidesAndDocumentsAreTheProducts)
{
    temp_folder temp;
    const struct {
        const char* staged;
        std::vector<std::string> chapters;
    } guides[] = {
        {"tamapp/us/tamenct.pdf",
         {"Setup", "Starting the program", "The batch list", "The setting dialogs", "Control lists and output types",
          "Settings and the log", "Messages",
          // the README's passages
          "It runs on Linux on x86-64.", "tamenct.com -batch movie.avi other.mov",
          "TAM_INSTANCE_DIR=$(mktemp -d) tamenct.com -batch a.avi &", "--help prints the switches",
          "Run a list with tamenct.com -batch -ecl list.ecl.", "crop_top", "\"Blank top\"",
          "kept as user.reg.damaged"}},
        {"tamapp/jp/tamenct.pdf",
         {"セットアップ", "プログラムの起動", "バッチ リスト", "設定ダイアログ", "コントロール リストと出力の種類", "設定とログ",
          "メッセージ", "crop_top", "\"Blank top\""}},
        {"prm/us/tampremt.pdf", {"Installing and removing", "Exporting", "Messages"}},
        {"prm/jp/tampremt.pdf", {"インストールと削除", "書き出し", "メッセージ"}},
    };
    for (const auto& g : guides) {
        const std::string text = temp.path + "guide.txt", errors = temp.path + "errors.txt";
        ASSERT_EQ(run("pdftotext -enc UTF-8 '" + stage + g.staged + "' '" + text + "' 2>'" + errors + "'"), 0) << g.staged;
        EXPECT_TRUE(read_file(errors).empty()) << g.staged;
        const auto bytes = read_file(text);
        std::string words;
        for (const char c : bytes)
            if (c != '\n' || (!words.empty() && words.back() != ' '))
                words += c == '\n' ? ' ' : c;
        for (const std::string& chapter : g.chapters)
            EXPECT_NE(words.find(chapter), std::string::npos) << g.staged << ": " << chapter;
        // No word of the repository's: the program is called as setup installs it.
        EXPECT_EQ(words.find("build/"), std::string::npos) << g.staged;
        EXPECT_EQ(words.find("tamenc "), std::string::npos) << g.staged;
    }
    const auto licence = read_file(stage + "us/license.txt");
    EXPECT_EQ(std::string(licence.begin(), licence.end()).rfind("Tamvista License Agreement\n", 0), 0u);
    const auto history = read_file(stage + "tamapp/jp/history.txt");
    EXPECT_EQ(std::string(history.begin(), history.end()).rfind("Tamvista 変更履歴\n", 0), 0u);
}

}  // namespace
