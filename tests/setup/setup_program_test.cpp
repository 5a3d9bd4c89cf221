// The setup program as the build makes it: the stripped program with the product's cabinet
// appended.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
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
    // In English whatever the caller's locale, unless a case asks for another.
    const std::string no_display = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 ";
    const std::string dead_display = "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 DISPLAY=:987 ";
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

// A PDF page's words with their boxes, as pdftotext finds them (points from the top left).
struct pdf_word {
    double x0, y0, x1, y1;
    std::string text;
};

std::vector<std::vector<pdf_word>> pdf_pages(const std::string& pdf, const std::string& scratch)
{
    const std::string html = scratch + "words.html";
    std::vector<std::vector<pdf_word>> pages;
    if (run("pdftotext -bbox '" + pdf + "' '" + html + "' 2>/dev/null") != 0)
        return pages;
    const auto bytes = read_file(html);
    const std::string text(bytes.begin(), bytes.end());
    const auto attribute = [](const std::string& tag, const char* name) {
        const size_t at = tag.find(std::string(name) + "=\"");
        return at == std::string::npos ? 0.0 : std::atof(tag.c_str() + at + std::strlen(name) + 2);
    };
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        if (text.compare(at, 5, "<page") == 0) {
            pages.emplace_back();
        } else if (text.compare(at, 5, "<word") == 0 && !pages.empty()) {
            const size_t close = text.find('>', at), end = text.find("</word>", at);
            const std::string tag = text.substr(at, close - at);
            std::string word = text.substr(close + 1, end - close - 1);
            for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&quot;", "\""}, {"&apos;", "'"},
                                            {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
                for (size_t e = word.find(entity); e != std::string::npos; e = word.find(entity, e + 1))
                    word.replace(e, entity.size(), c);
            pages.back().push_back(
                {attribute(tag, "xMin"), attribute(tag, "yMin"), attribute(tag, "xMax"), attribute(tag, "yMax"), word});
        }
    }
    return pages;
}

// The keys of the README's table of keys, each with the last word of its meaning.
std::vector<std::pair<std::string, std::string>> key_rows()
{
    const auto bytes = read_file(TAM_SOURCE_DIR "/README.md");
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::vector<std::pair<std::string, std::string>> rows;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| `", 0) != 0)
            continue;
        const size_t key_end = line.find('`', 3);
        const size_t last_cell = line.rfind(" | ");
        std::string meaning = line.substr(last_cell + 3);
        meaning.erase(meaning.find_last_not_of(" |") + 1);
        std::string last = meaning.substr(meaning.rfind(' ') + 1);
        last.erase(std::remove(last.begin(), last.end(), '`'), last.end());
        rows.push_back({line.substr(3, key_end - 3), last.substr(last.rfind('-') + 1)});
    }
    return rows;
}

// A text as the guide's words read in its PDF, whatever its line breaks: without spaces and
// without the Markdown's marks.
std::string bare_words(const std::string& text)
{
    std::string bare;
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)) && c != '`' && c != '*')
            bare += c;
    return bare;
}

// The headings of the guide's text and (with `with_readme`) of the README, whose passages the
// English guides take, as bare words.
std::set<std::string> headings_of(const std::string& guide_source, bool with_readme = true)
{
    std::set<std::string> headings;
    std::vector<std::string> sources{guide_source};
    if (with_readme)
        sources.push_back(TAM_SOURCE_DIR "/README.md");
    for (const std::string& source : sources) {
        const auto bytes = read_file(source);
        std::istringstream lines(std::string(bytes.begin(), bytes.end()));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("#", 0) == 0)
                headings.insert(bare_words(line.substr(line.find_first_not_of('#'))));
    }
    return headings;
}

// A page's lines from top to bottom, each its words as bare words (those less than two points
// apart in height are one line).
std::vector<std::string> page_lines(std::vector<pdf_word> words)
{
    std::sort(words.begin(), words.end(), [](const pdf_word& a, const pdf_word& b) { return a.y0 < b.y0; });
    std::vector<std::string> lines;
    for (size_t first = 0; first < words.size();) {
        size_t end = first;
        while (end < words.size() && words[end].y0 < words[first].y0 + 2)
            ++end;
        std::vector<pdf_word> line(words.begin() + first, words.begin() + end);
        std::sort(line.begin(), line.end(), [](const pdf_word& a, const pdf_word& b) { return a.x0 < b.x0; });
        std::string text;
        for (const pdf_word& w : line)
            text += w.text;
        lines.push_back(bare_words(text));
        first = end;
    }
    return lines;
}

// The guides as the pages lay them out: in the faces the build names and installs, whatever
// else the machine has; every key of the table of keys whole on its line (a column narrower
// than its longest word broke "pulldown_detect" into "pulldown_detec" and "t"); every row of
// that table on one page (its meaning's last word on the key's page, below the key and above
// the next row); no page ending in a heading. Some pages are saved as pictures beside the
// windows' screenshots for review.
TEST(SetupProgram, GuidesKeepTheirWordsRowsAndHeadingsTogether)
{
    temp_folder temp;
    const char* tmp = std::getenv("TEST_TMPDIR");
    const std::string pictures = std::string(tmp != nullptr ? tmp : "/tmp") + "/screenshots/";
    std::filesystem::create_directories(pictures);
    const auto keys = key_rows();
    ASSERT_GT(keys.size(), 60u);
    const std::set<std::string> faces = {"DejaVuSans", "DejaVuSans-Bold", "DejaVuSansMono", "DejaVuSansMono-Bold",
                                         "IPAPGothic", "IPAGothic"};
    for (const char* guide : {"tamapp/us/tamenct.pdf", "tamapp/jp/tamenct.pdf", "prm/us/tampremt.pdf", "prm/jp/tampremt.pdf"}) {
        SCOPED_TRACE(guide);
        const auto pages = pdf_pages(stage + guide, temp.path);
        ASSERT_GT(pages.size(), 1u);

        // Every face of the file is one the guides name (pdffonts lists each by its name, after
        // two lines of heading; a subset's name starts with a tag, "ABCDEF+DejaVuSans").
        const std::string listed = temp.path + "fonts.txt";
        ASSERT_EQ(run("pdffonts '" + stage + guide + "' >'" + listed + "'"), 0);
        const auto font_bytes = read_file(listed);
        std::istringstream font_lines(std::string(font_bytes.begin(), font_bytes.end()));
        int listed_faces = 0;
        std::string line;
        for (int heading = 0; heading < 2; ++heading)
            std::getline(font_lines, line);
        while (std::getline(font_lines, line)) {
            std::string face = line.substr(0, line.find(' '));
            face = face.substr(face.find('+') + 1);
            EXPECT_TRUE(faces.count(face)) << "a face the guides do not name: " << face;
            ++listed_faces;
        }
        EXPECT_GE(listed_faces, 2);

        // A page's last line (above its number) is never a heading or the first part of one that
        // runs on two lines; every heading of the guide's own text is found on a line or two.
        const std::string language = std::string(guide).find("/jp/") != std::string::npos ? "jp" : "us";
        const std::string file = std::string(guide).substr(std::string(guide).rfind('/') + 1);
        const std::string source = TAM_SOURCE_DIR "/docs/" + language + "/" + file.substr(0, file.size() - 4) + ".md";
        const std::set<std::string> headings = headings_of(source), own_headings = headings_of(source, false);
        ASSERT_GT(own_headings.size(), 3u);
        const auto starts_heading = [&headings](const std::string& line) {
            for (const std::string& heading : headings)
                if (heading.rfind(line, 0) == 0 && line.size() * 2 >= heading.size())
                    return true;
            return false;
        };
        std::set<std::string> found;  // every line, and every line with the next joined to it
        for (size_t p = 0; p < pages.size(); ++p) {
            const std::vector<std::string> page = page_lines(pages[p]);
            for (size_t l = 0; l < page.size(); ++l) {
                found.insert(page[l]);
                if (l + 1 < page.size())
                    found.insert(page[l] + page[l + 1]);
            }
            if (page.size() >= 2) {
                const std::string& last = page[page.size() - 2];
                EXPECT_FALSE(starts_heading(last)) << "page " << p + 1 << " ends with a heading: " << last;
            }
        }
        for (const std::string& heading : own_headings)
            EXPECT_TRUE(found.count(heading)) << "the heading " << heading << " is not on lines of its own";

        const bool program_guide = std::string(guide).find("tamenct") != std::string::npos;
        if (program_guide) {
            // The keys as words of the table's first column: at the left where most of them are
            // (the text mentions some of them elsewhere too).
            std::set<std::string> names;
            for (const auto& [key, last] : keys)
                names.insert(key);
            std::map<long, int> lefts;
            for (const auto& page : pages)
                for (const pdf_word& w : page)
                    if (names.count(w.text))
                        ++lefts[std::lround(w.x0)];
            long column = 0;
            for (const auto& [x, n] : lefts)
                if (n > lefts[column])
                    column = x;
            // Each key the first in that column after the key before it (a table before the
            // table of keys has "video_type" in its header).
            std::map<std::string, std::pair<size_t, pdf_word>> found;
            size_t from_page = 0;
            double from_y = -1;
            for (const auto& [key, last] : keys)
                for (size_t p = from_page; p < pages.size() && !found.count(key); ++p)
                    for (const pdf_word& w : pages[p])
                        if (w.text == key && std::lround(w.x0) == column && (p > from_page || w.y0 > from_y)) {
                            found[key] = {p, w};
                            from_page = p;
                            from_y = w.y0;
                            break;
                        }
            for (const auto& [key, last] : keys)
                EXPECT_TRUE(found.count(key)) << "the key " << key << " is not whole in the table's first column";
            if (std::string(guide).find("/us/") != std::string::npos) {
                for (size_t k = 0; k < keys.size(); ++k) {
                    const auto it = found.find(keys[k].first);
                    if (it == found.end())
                        continue;
                    const auto& [page, key_word] = it->second;
                    double below = 1e9;
                    if (k + 1 < keys.size() && found.count(keys[k + 1].first) && found[keys[k + 1].first].first == page)
                        below = found[keys[k + 1].first].second.y0;
                    const std::string& last = keys[k].second;
                    bool row_whole = false;
                    for (const pdf_word& w : pages[page])
                        row_whole = row_whole || (w.x0 > key_word.x1 && w.y0 >= key_word.y0 - 1 && w.y0 < below &&
                                                  w.text.size() >= last.size() &&
                                                  w.text.compare(w.text.size() - last.size(), last.size(), last) == 0);
                    EXPECT_TRUE(row_whole) << "the row of " << keys[k].first << " does not end on page " << page + 1
                                           << " (\"" << last << "\")";
                }
            }
        }

        // The first page and the pages of the table of keys, for review.
        std::set<size_t> shown{0};
        if (program_guide)
            for (const char* key : {"aud_out", "gop_nm", "samples_per_sec", "encode_last"})
                for (size_t p = 0; p < pages.size(); ++p)
                    for (const pdf_word& w : pages[p])
                        if (w.text == key)
                            shown.insert(p);
        std::string name = guide;
        name = name.substr(name.find('/') + 1);
        std::replace(name.begin(), name.end(), '/', '_');
        name = "guide_" + name.substr(0, name.size() - 4);
        for (size_t p : shown)
            EXPECT_EQ(run("pdftoppm -r 60 -png -singlefile -f " + std::to_string(p + 1) + " -l " + std::to_string(p + 1) +
                          " '" + stage + guide + "' '" + pictures + name + "_page" + std::to_string(p + 1) + "'"),
                      0);
    }
}

}  // namespace
