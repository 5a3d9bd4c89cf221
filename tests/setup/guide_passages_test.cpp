// The Japanese guides follow the English ones passage by passage: every English passage (a
// section of the guide, a passage it takes from the README) has a translation whose record
// names the English version it translates, and an English passage changed since fails here,
// naming the passage, the blocks that changed and the command that records a new translation.
// A small guide in a folder of its own shows each way a translation falls behind; the real
// guides must be in step.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fstream>
#include <string>

#include "setup/tools/guide_text.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

// Runs in `folder` (paths in the messages are relative to it) and goes back afterwards.
struct current_folder {
    QString before = QDir::currentPath();
    explicit current_folder(const std::string& folder) { QDir::setCurrent(QString::fromStdString(folder)); }
    ~current_folder() { QDir::setCurrent(before); }
};

std::string joined(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n')).toStdString();
}

TEST(GuidePassages, TheJapaneseGuidesTranslateTheEnglishAsItStands)
{
    const current_folder top(TAM_SOURCE_DIR);
    for (const char* guide : {"docs/jp/tamenct.md", "docs/jp/tampremt.md"}) {
        QStringList report;
        QString error;
        ASSERT_TRUE(guide::check(QString::fromLatin1(guide), &report, &error)) << error.toStdString();
        EXPECT_TRUE(report.isEmpty()) << joined(report);
    }
}

// What the build renders: the README's passages in the English guide with the program named
// as installed, and no record of a translation in the Japanese one.
TEST(GuidePassages, TheBuildTakesTheReadmesPassagesAndLeavesRecordsOut)
{
    const current_folder top(TAM_SOURCE_DIR);
    QString text, error;
    ASSERT_TRUE(guide::rendered_text(QStringLiteral("docs/us/tamenct.md"), &text, &error)) << error.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("tamenct.com -batch movie.avi other.mov")));
    EXPECT_TRUE(text.contains(QStringLiteral("`nohup tamenct.com -batch ...`")));
    // The program's own line keeps the name it prints.
    EXPECT_TRUE(text.contains(QStringLiteral("`tamenc: shutdown after 29 sec.`")));
    EXPECT_FALSE(text.contains(QStringLiteral("<!--")));
    ASSERT_TRUE(guide::rendered_text(QStringLiteral("docs/jp/tamenct.md"), &text, &error)) << error.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("# Tamvista ")));
    EXPECT_FALSE(text.contains(QStringLiteral("<!--")));
}

// A README, an English guide that takes a passage of it, and a Japanese guide stamped as its
// translation.
struct small_guide {
    temp_folder folder{"guides"};
    const std::string readme = "Intro.\n\n<!-- guide: use -->\nRun prog with a file.\nIt writes one\nstream.\n\n"
                               "Ctrl-C stops prog.\n<!-- /guide -->\n";
    const std::string english = "# Guide\n\nAbout the guide.\n\n<!-- include ../../README.md \"use\" prog=prog.exe -->\n\n"
                                "## Messages\n\n| message | meaning |\n|---|---|\n| Oops | it failed |\n| Gone | it is gone |\n";
    const std::string japanese = "<!-- translates: # Guide -->\n# ガイド\n\nガイドについて。\n\n"
                                 "<!-- translates: README.md: use -->\nprog.exe にファイルを渡します。\n\n"
                                 "<!-- translates: ## Messages -->\n## メッセージ\n\n| メッセージ | 意味 |\n|---|---|\n";

    small_guide()
    {
        std::filesystem::create_directories(folder.path + "docs/us");
        std::filesystem::create_directories(folder.path + "docs/jp");
        write("README.md", readme);
        write("docs/us/g.md", english);
        write("docs/jp/g.md", japanese);
        const current_folder here(folder.path);
        QStringList report;
        QString error;
        EXPECT_TRUE(guide::stamp(QStringLiteral("docs/jp/g.md"),
                                 {QStringLiteral("# Guide"), QStringLiteral("README.md: use"), QStringLiteral("## Messages")},
                                 &report, &error));
        EXPECT_TRUE(report.isEmpty()) << joined(report);
    }
    void write(const std::string& name, const std::string& text) const { std::ofstream(folder.path + name) << text; }
    std::string report() const
    {
        const current_folder here(folder.path);
        QStringList lines;
        QString error;
        EXPECT_TRUE(guide::check(QStringLiteral("docs/jp/g.md"), &lines, &error)) << error.toStdString();
        return joined(lines);
    }
};

TEST(GuidePassages, AnEnglishPassageChangedSinceItsTranslationIsNamedWithWhatChanged)
{
    const small_guide g;
    ASSERT_EQ(g.report(), "");

    const struct {
        const char* what;
        std::string file, from, to;
        std::vector<std::string> said;  // each in the report ("" for none)
    } edits[] = {
        {"lines wrapped again", "README.md", "It writes one\nstream.", "It writes\none stream.", {}},
        {"a word of the README's passage", "README.md", "Ctrl-C stops prog.", "Ctrl-C ends prog.",
         {"- \"README.md: use\" (README.md:4) changed since its translation (docs/jp/g.md:7 records ",
          "  New or changed in the English:\n    README.md:8: \"Ctrl-C ends prog.exe.\"\n"
          "  1 block of the translated English no longer there",
          "  bash scripts/guides.sh stamp docs/jp/g.md \"README.md: use\""}},
        {"a paragraph of three lines", "README.md", "with a file", "with two files",
         {"    README.md:4-6: \"Run prog.exe with two files. It writes one stream.\""}},
        {"a row added to a table", "docs/us/g.md", "| Gone | it is gone |\n", "| Gone | it is gone |\n| New | it is new |\n",
         {"- \"## Messages\" (docs/us/g.md:7) changed since its translation",
          "    docs/us/g.md:13: \"| New | it is new |\"", "stamp docs/jp/g.md \"## Messages\""}},
        {"a section added", "docs/us/g.md", "## Messages", "## Setup\n\nRun setup.\n\n## Messages",
         {"- \"## Setup\" (docs/us/g.md:7) has no translation: translate it and put the line <!-- translates: ## "
          "Setup --> in front of the translation."}},
        {"a heading renamed", "docs/us/g.md", "## Messages", "## The messages",
         {"- \"## The messages\" (docs/us/g.md:7) has no translation",
          "- docs/jp/g.md:11 records \"## Messages\", which docs/us/g.md does not have"}},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        const std::string before = e.file == "README.md" ? g.readme : g.english;
        std::string after = before;
        ASSERT_NE(after.find(e.from), std::string::npos);
        after.replace(after.find(e.from), e.from.size(), e.to);
        g.write(e.file, after);
        const std::string report = g.report();
        if (e.said.empty())
            EXPECT_EQ(report, "");
        else
            EXPECT_EQ(report.rfind("docs/jp/g.md does not translate docs/us/g.md as it stands:\n", 0), 0u) << report;
        for (const std::string& s : e.said)
            EXPECT_NE(report.find(s), std::string::npos) << "missing: " << s << "\nin:\n" << report;
        g.write(e.file, before);
        EXPECT_EQ(g.report(), "");
    }
}

// A record mistyped by hand is said for what it is: one left open would take in the translation
// after it and the next record (the build would leave both out of the guide, and the check
// would name the next passage as untranslated), a mistyped version is no change of the English.
TEST(GuidePassages, ADamagedRecordIsSaidAndNotRendered)
{
    const small_guide g;
    const std::string stamped = test_files::read_text(g.folder.path + "docs/jp/g.md");
    const size_t use = stamped.find("<!-- translates: README.md: use @ ");
    const size_t guide_version = stamped.find("# Guide @ ") + 10;
    ASSERT_NE(use, std::string::npos);
    const struct {
        const char* what;
        size_t at, length;
        std::string by, said, not_said;
        bool renders;
    } damages[] = {
        {"a record left open", stamped.find(" -->", use), 4, "",
         "- docs/jp/g.md:7: the record of \"README.md: use\" is not closed: end it with -->", "## Messages", false},
        {"a version mistyped", guide_version, 1, stamped[guide_version] == 'f' ? "0" : "f",
         "  Its blocks are the ones recorded, in the same order: the record's version is mistyped.", "another order",
         true},
    };
    const current_folder here(g.folder.path);
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        std::string damaged = stamped;
        damaged.replace(d.at, d.length, d.by);
        g.write("docs/jp/g.md", damaged);
        QStringList report;
        QString error, text;
        ASSERT_TRUE(guide::check(QStringLiteral("docs/jp/g.md"), &report, &error)) << error.toStdString();
        const std::string lines = joined(report);
        EXPECT_NE(lines.find(d.said), std::string::npos) << lines;
        EXPECT_EQ(lines.find(d.not_said), std::string::npos) << lines;
        EXPECT_EQ(guide::rendered_text(QStringLiteral("docs/jp/g.md"), &text, &error), d.renders);
        if (!d.renders)
            EXPECT_NE(error.toStdString().find(d.said.substr(2)), std::string::npos) << error.toStdString();
        else
            EXPECT_NE(text.indexOf(QStringLiteral("## メッセージ")), -1) << text.toStdString();
    }
}

// Stamping records the English as it stands for the passages named, and for those alone: a
// passage translated, then stamped, is in step again; another that changed stays named.
TEST(GuidePassages, AStampRecordsOnlyThePassagesItNames)
{
    const small_guide g;
    std::string readme = g.readme, english = g.english;
    readme.replace(readme.find("stops"), 5, "ends");
    english.replace(english.find("About"), 5, "On");
    g.write("README.md", readme);
    g.write("docs/us/g.md", english);

    const current_folder here(g.folder.path);
    QStringList report;
    QString error;
    ASSERT_TRUE(guide::stamp(QStringLiteral("docs/jp/g.md"), {QStringLiteral("README.md: use")}, &report, &error));
    EXPECT_TRUE(report.isEmpty()) << joined(report);
    const std::string after = test_files::read_text(g.folder.path + "docs/jp/g.md");
    EXPECT_NE(after.find("\nprog.exe にファイルを渡します。\n"), std::string::npos) << after;
    ASSERT_TRUE(guide::check(QStringLiteral("docs/jp/g.md"), &report, &error));
    const std::string left = joined(report);
    EXPECT_EQ(left.find("README.md: use"), std::string::npos) << left;
    EXPECT_NE(left.find("- \"# Guide\" (docs/us/g.md:1) changed since its translation"), std::string::npos) << left;

    // A name the English does not have, or one without a record, is said and changes nothing.
    ASSERT_TRUE(guide::stamp(QStringLiteral("docs/jp/g.md"), {QStringLiteral("## Nothing")}, &report, &error));
    EXPECT_EQ(joined(report), "the English guide has no passage \"## Nothing\"");
    EXPECT_EQ(test_files::read_text(g.folder.path + "docs/jp/g.md"), after);
}

}  // namespace
