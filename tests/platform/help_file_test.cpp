// Help files: the reader takes what is well formed and skips the rest without reading outside
// the bytes, a topic of one dialog wins over the context's, the text form reads back, the file
// beside a program, and the build's writer (help/make_help) keeps shared controls apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/help_file.h"
#include "tests/support/temp_folder.h"

namespace {

using plat::help_file;

TEST(HelpFile, TopicsByLanguageContextAndDialog)
{
    help_file f;
    ASSERT_TRUE(f.parse("TAMVISTA HELP 1\r\n"
                        "# a comment\r\n"
                        "\r\n"
                        "[EN]\r\n"
                        "0x203E9\tFirst line.\\nSecond line, a \\\\ and a\ttab.\r\n"
                        "0x203e9/142\tIn dialog 142.\n"
                        "[ja]\n"
                        "0X203E9\t日本語です。\n"));
    EXPECT_EQ(f.size(), 3u);
    const std::string* text = f.find("en", 0x203E9, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, "First line.\nSecond line, a \\ and a\ttab.");
    EXPECT_EQ(*f.find("en", 0x203E9, 142), "In dialog 142.");
    EXPECT_EQ(*f.find("EN", 0x203E9, 108), *text) << "other dialogs take the context's topic";
    EXPECT_EQ(*f.find("ja", 0x203E9, 142), "日本語です。");
    EXPECT_EQ(f.find("ja", 0x203EA, 0), nullptr);
    EXPECT_EQ(f.find("de", 0x203E9, 0), nullptr);

    // The text form reads back to the same topics.
    help_file again;
    ASSERT_TRUE(again.parse(f.format()));
    EXPECT_TRUE(again == f);
}

TEST(HelpFile, MalformedLinesAreSkippedAndOtherFilesRefused)
{
    for (const char* bytes : {"", "TAMVISTA HELP 2\n[en]\n0x1\tx\n", "tamvista help 1\n", "\nTAMVISTA HELP 1\n",
                              "TAMVISTA HELP"}) {
        help_file f;
        EXPECT_FALSE(f.parse(bytes)) << bytes;
        EXPECT_EQ(f.size(), 0u);
    }
    const std::string long_text(plat::max_help_text + 1, 'x');
    const std::string lines[] = {
        "0x10\tbefore any language",
        "[e]", "[toolonger]", "[e1]",  // not languages: the topics below stay in "en"
        "0x\tno digits", "0x123456789\tnine digits", "0xG\tnot hex", "1234\tno 0x", "0x10 \tspace",
        "0x10/0\tdialog 0", "0x10/65536\tdialog too big", "0x10/1a\tnot a number", "0x10/\tno dialog",
        "0x10\tunknown escape \\t", "0x10\tlone backslash \\", "0x10 no tab", "0x10\t" + long_text,
    };
    std::string bytes = "TAMVISTA HELP 1\n";
    for (const std::string& l : lines) {
        bytes += l + "\n";
        if (l == "0x10\tbefore any language")
            bytes += "[en]\n";
    }
    bytes += "0xFFFFFFFF/65535\tthe largest key\n0x11\tthe last line has no end";
    help_file f;
    ASSERT_TRUE(f.parse(bytes));
    EXPECT_EQ(f.size(), 2u);
    EXPECT_EQ(f.find("en", 0x10, 0), nullptr);
    EXPECT_EQ(*f.find("en", 0xFFFFFFFF, 65535), "the largest key");
    EXPECT_EQ(*f.find("en", 0x11, 0), "the last line has no end");
    // A text of exactly the longest length is taken.
    ASSERT_TRUE(f.parse("TAMVISTA HELP 1\n[en]\n0x1\t" + std::string(plat::max_help_text, 'y')));
    EXPECT_EQ(f.find("en", 1, 0)->size(), plat::max_help_text);
}

TEST(HelpFile, LoadRefusesMissingAndOversizedFiles)
{
    temp_folder folder("help_file");
    help_file f;
    EXPECT_FALSE(f.load(folder.path + "missing.hlp"));
    EXPECT_FALSE(f.load(folder.path));  // a folder
    const std::string big = folder.path + "big.hlp";
    {
        std::ofstream out(big, std::ios::binary);
        out << "TAMVISTA HELP 1\n[en]\n0x1\tx\n" << std::string(plat::max_help_file, '#');
    }
    EXPECT_FALSE(f.load(big));
    const std::string small = folder.path + "small.hlp";
    {
        std::ofstream out(small, std::ios::binary);
        out << "TAMVISTA HELP 1\n[en]\n0x1\tx\n";
    }
    ASSERT_TRUE(f.load(small));
    EXPECT_EQ(*f.find("en", 1, 0), "x");
}

TEST(HelpFile, TheFileBesideAProgram)
{
    const struct {
        const char* program;
        const char* help;
    } cases[] = {
        {"/opt/tamvista/install", "/opt/tamvista/install.hlp"},
        {"/opt/Orvell/Tamvista/tamenct.exe", "/opt/Orvell/Tamvista/tamenct.hlp"},
        {"/opt/v1.2/tamenc", "/opt/v1.2/tamenc.hlp"},  // a dot in a folder is not the extension's
        {"tamenc.tar.gz", "tamenc.tar.hlp"},
        {"install", "install.hlp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::help_file_beside(c.program), c.help) << c.program;
}

// make_help: a control that dialogs share keeps one topic while their texts agree and gets one
// per dialog where they differ, beside the "dialog *" default; a text missing in a language,
// or a control named twice in a dialog, fails the build.
TEST(HelpFile, TheBuildsWriterKeepsSharedControlsApart)
{
    temp_folder folder("make_help");
    auto make = [&](const std::string& source, help_file* out) {
        {
            std::ofstream s(folder.path + "in.txt", std::ios::binary);
            s << source;
        }
        std::string command = "'" TAM_BINARY_DIR "/help/make_help' '";
        command += folder.path + "out.hlp' '" + folder.path + "in.txt' 2>/dev/null";
        const int status = std::system(command.c_str());
        return status == 0 && out->load(folder.path + "out.hlp");
    };
    help_file f;
    ASSERT_TRUE(make("dialog * default\n1\nen OK.\nja はい。\n"
                     "dialog 10\n1\nen Encode.\nja エンコード。\n500 501\nen Same.\nja 同じ。\n502\nen Ten.\nja 十。\n"
                     "dialog 20\n500\nen Same.\nja 同じ。\n502\nen Twenty.\nja 二十。\n",
                     &f));
    EXPECT_EQ(f.size(), 12u);
    EXPECT_EQ(*f.find("en", 0x20001, 30), "OK.");
    EXPECT_EQ(*f.find("ja", 0x20001, 10), "エンコード。");
    EXPECT_EQ(*f.find("en", 0x201F4, 0), "Same.");
    EXPECT_EQ(*f.find("en", 0x201F5, 0), "Same.");
    EXPECT_EQ(f.find("en", 0x201F6, 0), nullptr) << "different texts have no shared topic";
    EXPECT_EQ(*f.find("en", 0x201F6, 10), "Ten.");
    EXPECT_EQ(*f.find("ja", 0x201F6, 20), "二十。");
    EXPECT_TRUE(make("dialog 1\n5\nen Line one.\\nLine two.\nja 一行目。\n", &f));
    EXPECT_EQ(*f.find("en", 0x20005, 0), "Line one.\nLine two.");

    EXPECT_FALSE(make("dialog 1\n5\nen Only English.\n", &f));
    EXPECT_FALSE(make("dialog 1\n5\nen A.\nja あ。\n5\nen B.\nja い。\n", &f));
    EXPECT_FALSE(make("5\nen Before a dialog.\nja 前。\n", &f));
    EXPECT_FALSE(make("dialog 1\nen No controls.\n", &f));
}

}  // namespace
