// Help files: the texts that the dialogs' help pop-ups show, one per control and language.
// The build writes them (help/make_help.cpp) from the sources in help/; the programs read them
// at run time, so the reader takes any bytes and never reads or writes outside them.
//
// The text form, UTF-8, one item a line (lines end in LF or CR LF):
//   TAMVISTA HELP 1              first line
//   [en]                         the topics that follow are in this language (2 to 8 letters)
//   0x203F2<TAB>text             a topic: the context number in hexadecimal, a tab, the text
//   0x2041B/142<TAB>text         a topic of one dialog (by its number) for a context that
//                                other dialogs use for another control
// In a text "\n" is a line break and "\\" a backslash; a CR is dropped. Empty lines and
// lines starting with '#' are ignored, and so is any other line that is not a topic, a topic
// before the first language line and a topic longer than max_help_text; a later topic with the
// same key replaces the earlier. Language codes are compared without regard to case.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

namespace plat {

// The most bytes a help file may have, and the most bytes of one topic's text as written.
constexpr size_t max_help_file = 1u << 20;
constexpr size_t max_help_text = 4096;

class help_file {
public:
    // Reads a help file's bytes, replacing what was read before; false (and no topics) when
    // they do not begin with the first line above.
    bool parse(std::string_view bytes);
    // Reads the file; false when it cannot be read, is longer than max_help_file or is no
    // help file.
    bool load(const std::string& path);
    // The text form of the topics, which parse reads back to the same topics.
    std::string format() const;

    // Adds or replaces a topic (dialog 0: any dialog); the text as shown, with real line breaks.
    void add(std::string_view language, uint32_t context, int dialog, std::string_view text);
    // The text for the language: the dialog's own topic, else the context's; null when neither
    // exists.
    const std::string* find(std::string_view language, uint32_t context, int dialog) const;
    size_t size() const { return topics_.size(); }
    bool operator==(const help_file& other) const { return topics_ == other.topics_; }

private:
    std::map<std::tuple<std::string, uint32_t, int>, std::string> topics_;
};

// A program's help file: its path with the extension of its file name replaced by ".hlp"
// ("/opt/tamvista/install" gives "/opt/tamvista/install.hlp").
std::string help_file_beside(std::string_view program_path);

}  // namespace plat
