// Writes a program's help file (platform/help_file.h) from its source in help/:
//   make_help <output.hlp> <source.txt> [<output.cpp> <name>]
// With the last two it also writes the file's bytes as a C++ source for a program that carries
// its help in itself: `extern const unsigned char name[]` and `extern const size_t name_size`.
//
// The source, UTF-8, one item a line; empty lines and lines starting with '#' are ignored:
//   dialog 108                   the topics of dialog 108 follow ("dialog *": of any dialog)
//   1049 1050 1051               the controls that share the next texts
//   en Chooses the sampling...   the text in English ("\n" a line break)
//   ja ...                       and in Japanese; every group of controls needs both
// A topic's context is its control's number plus 0x20000. A control that the program's dialogs
// share keeps one topic for all of them while they give it the same text (or while only the
// "dialog *" section gives it one); where they differ, each dialog's text becomes a topic of
// that dialog, beside the "dialog *" text as the default.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/help_file.h"

namespace {

constexpr uint32_t context_base = 0x20000;
const char* const languages[] = {"en", "ja"};

struct texts {
    std::map<std::string, std::string> by_language;
    bool operator==(const texts& other) const { return by_language == other.by_language; }
};

[[noreturn]] void fail(const std::string& source, int line, const std::string& message)
{
    std::fprintf(stderr, "%s:%d: %s\n", source.c_str(), line, message.c_str());
    std::exit(1);
}

bool number(const std::string& word, long* value)
{
    if (word.empty() || word.size() > 9)
        return false;
    for (char c : word)
        if (c < '0' || c > '9')
            return false;
    *value = std::stol(word);
    return true;
}

// control -> dialog (0 for "dialog *") -> texts
using topic_table = std::map<long, std::map<long, texts>>;

// The text of a language line with its "\n" turned into line breaks.
std::string shown_text(const std::string& text)
{
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            shown += '\n';
            ++i;
        } else {
            shown += text[i];
        }
    }
    return shown;
}

// Reads the source's dialogs, control groups and texts; stops the build at the first fault.
topic_table read_source(const std::string& source, std::istream& in)
{
    topic_table topics;
    long dialog = -1;
    std::vector<long> controls;
    int group_line = 0;
    auto close_group = [&] {
        if (controls.empty())
            return;
        const texts& t = topics[controls.front()][dialog];
        for (const char* lang : languages)
            if (!t.by_language.count(lang))
                fail(source, group_line, std::string("no \"") + lang + "\" text");
        controls.clear();
    };

    std::string line;
    int line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line.find('\t') != std::string::npos)
            fail(source, line_number, "a tab");
        if (line.rfind("dialog ", 0) == 0) {
            close_group();
            const std::string which = line.substr(7, line.find(' ', 7) - 7);
            if (which == "*")
                dialog = 0;
            else if (!number(which, &dialog) || dialog == 0)
                fail(source, line_number, "no dialog number");
            continue;
        }
        if (line[0] >= '0' && line[0] <= '9') {
            close_group();
            if (dialog < 0)
                fail(source, line_number, "controls before the first dialog");
            std::istringstream words(line);
            std::string word;
            long id = 0;
            while (words >> word) {
                if (!number(word, &id) || id + context_base > 0xFFFFFFFFu)
                    fail(source, line_number, "not a control number: " + word);
                if (topics[id].count(dialog))
                    fail(source, line_number, "control " + word + " again in this dialog");
                controls.push_back(id);
                topics[id][dialog];
            }
            group_line = line_number;
            continue;
        }
        const size_t space = line.find(' ');
        const std::string lang = line.substr(0, space);
        bool known = false;
        for (const char* l : languages)
            known = known || lang == l;
        if (!known || space == std::string::npos || controls.empty())
            fail(source, line_number, "neither a dialog, nor controls, nor a text after controls");
        const std::string text = line.substr(space + 1);
        const std::string shown = shown_text(text);
        if (shown.empty() || text.size() > plat::max_help_text)
            fail(source, line_number, "a text must have 1 to 4096 bytes");
        for (long id : controls) {
            std::string& slot = topics[id][dialog].by_language[lang];
            if (!slot.empty())
                fail(source, line_number, "a second \"" + lang + "\" text");
            slot = shown;
        }
    }
    close_group();
    return topics;
}

// The help file of the topics: one topic per control for every dialog that gives it the shared
// text, and one of its own for each dialog that gives it another.
plat::help_file help_file_of(const topic_table& topics)
{
    plat::help_file out;
    for (const auto& [id, by_dialog] : topics) {
        const uint32_t context = static_cast<uint32_t>(id) + context_base;
        const auto any = by_dialog.find(0);
        std::set<long> own;  // dialogs whose text is a topic of their own
        std::vector<const texts*> distinct;
        for (const auto& [d, t] : by_dialog) {
            bool seen = false;
            for (const texts* other : distinct)
                seen = seen || *other == t;
            if (!seen)
                distinct.push_back(&t);
        }
        const texts* shared = any != by_dialog.end() ? &any->second
                              : distinct.size() == 1 ? distinct.front()
                                                     : nullptr;
        for (const auto& [d, t] : by_dialog)
            if (d != 0 && (shared == nullptr || !(t == *shared)))
                own.insert(d);
        for (const char* lang : languages) {
            if (shared != nullptr)
                out.add(lang, context, 0, shared->by_language.at(lang));
            for (long d : own)
                out.add(lang, context, static_cast<int>(d), by_dialog.at(d).by_language.at(lang));
        }
    }
    return out;
}

// Writes the file's text under a temporary name and puts it in place; a failed write leaves
// neither a half file nor the temporary one.
// Writes a whole file through a temporary one, so that a failed build leaves no half file.
bool write_file(const std::string& output, const std::string& bytes)
{
    const std::string temporary = output + ".tmp";
    bool written;
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << bytes;
        file.close();
        written = static_cast<bool>(file);
    }
    if (!written || std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::remove(temporary.c_str());
        std::fprintf(stderr, "%s: cannot be written\n", output.c_str());
        return false;
    }
    return true;
}

// The help file's bytes: the text with a line after the first that names its source.
std::string help_file_bytes(const std::string& source, const std::string& text)
{
    const size_t first = text.find('\n') + 1;
    return text.substr(0, first) + "# Written by the build from " + source.substr(source.rfind('/') + 1) +
           "; edit that instead.\n" + text.substr(first);
}

// The bytes as a C++ source that defines `symbol` and `symbol`_size.
std::string embedded_source(const std::string& source, const std::string& bytes, const std::string& symbol)
{
    std::string code = "// Written by the build (make_help) from help/" + source.substr(source.rfind('/') + 1) +
                       ": the help file's bytes.\n"
                       "#include <cstddef>\n\n"
                       "extern const unsigned char " + symbol + "[];\n"
                       "extern const std::size_t " + symbol + "_size;\n"
                       "const unsigned char " + symbol + "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%u,", static_cast<unsigned char>(bytes[i]));
        code += (i % 24 == 0 ? "\n    " : " ") + std::string(number);
    }
    return code + "\n};\nconst std::size_t " + symbol + "_size = " + std::to_string(bytes.size()) + ";\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: make_help <output.hlp> <source.txt> [<output.cpp> <name>]\n");
        return 2;
    }
    const std::string source = argv[2];
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", source.c_str());
        return 1;
    }
    const plat::help_file out = help_file_of(read_source(source, in));
    const std::string text = out.format();
    plat::help_file check;
    if (!check.parse(text) || !(check == out)) {
        std::fprintf(stderr, "%s: the help file does not read back\n", source.c_str());
        return 1;
    }
    const std::string bytes = help_file_bytes(source, text);
    if (!write_file(argv[1], bytes))
        return 1;
    if (argc == 5 && !write_file(argv[3], embedded_source(source, bytes, argv[4])))
        return 1;
    return 0;
}
