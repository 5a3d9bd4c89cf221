#include "platform/help_file.h"

#include <cstdio>

#include "platform/text.h"

namespace plat {

namespace {

constexpr std::string_view header = "TAMVISTA HELP 1";
constexpr size_t max_language = 8;
constexpr int max_dialog = 65535;

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lower(std::string_view code)
{
    std::string out(code);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Takes the next line (without its end) off `in`.
std::string_view next_line(std::string_view& in)
{
    const size_t end = in.find('\n');
    std::string_view line = in.substr(0, end);
    in.remove_prefix(end == std::string_view::npos ? in.size() : end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// "[xx]": the language's code, or empty when the line is none.
std::string_view language_line(std::string_view line)
{
    if (line.size() < 4 || line.front() != '[' || line.back() != ']')
        return {};
    const std::string_view code = line.substr(1, line.size() - 2);
    if (code.size() < 2 || code.size() > max_language)
        return {};
    for (char c : code)
        if (!letter(c))
            return {};
    return code;
}

// "0x<hex>[/<decimal>]" before the tab; false when the key is malformed or out of range.
bool parse_key(std::string_view key, uint32_t* context, int* dialog)
{
    if (key.size() < 3 || key[0] != '0' || (key[1] != 'x' && key[1] != 'X'))
        return false;
    key.remove_prefix(2);
    uint64_t value = 0;
    size_t i = 0;
    for (; i < key.size() && hex_digit(key[i]) >= 0; ++i) {
        if (i == 8)
            return false;
        value = value << 4 | static_cast<uint64_t>(hex_digit(key[i]));
    }
    if (i == 0)
        return false;
    *context = static_cast<uint32_t>(value);
    *dialog = 0;
    if (i == key.size())
        return true;
    if (key[i] != '/' || i + 1 == key.size())
        return false;
    int d = 0;
    for (++i; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9')
            return false;
        d = d * 10 + (key[i] - '0');
        if (d > max_dialog)
            return false;
    }
    if (d == 0)
        return false;
    *dialog = d;
    return true;
}

// The text as written to what it shows; false for an escape it does not know.
bool unescape(std::string_view written, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\r')
            continue;
        if (written[i] != '\\') {
            *out += written[i];
            continue;
        }
        if (i + 1 == written.size())
            return false;
        const char c = written[++i];
        if (c == 'n')
            *out += '\n';
        else if (c == '\\')
            *out += '\\';
        else
            return false;
    }
    return true;
}

std::string escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c != '\r')
            out += c;
    }
    return out;
}

}  // namespace

bool help_file::parse(std::string_view bytes)
{
    topics_.clear();
    if (next_line(bytes) != header)
        return false;
    std::string language;
    std::string text;
    while (!bytes.empty()) {
        const std::string_view line = next_line(bytes);
        if (line.empty() || line.front() == '#')
            continue;
        if (const std::string_view code = language_line(line); !code.empty()) {
            language = lower(code);
            continue;
        }
        const size_t tab = line.find('\t');
        if (language.empty() || tab == std::string_view::npos || line.size() - tab - 1 > max_help_text)
            continue;
        uint32_t context = 0;
        int dialog = 0;
        if (!parse_key(line.substr(0, tab), &context, &dialog) || !unescape(line.substr(tab + 1), &text))
            continue;
        topics_[{language, context, dialog}] = text;
    }
    return true;
}

bool help_file::load(const std::string& path)
{
    topics_.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::string bytes;
    char block[16384];
    size_t n = 0;
    bool fits = true;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
        if (bytes.size() + n > max_help_file) {
            fits = false;
            break;
        }
        bytes.append(block, n);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return fits && !failed && parse(bytes);
}

std::string help_file::format() const
{
    std::string out(header);
    out += '\n';
    const std::string* language = nullptr;
    char key[32];
    for (const auto& [k, text] : topics_) {
        const auto& [lang, context, dialog] = k;
        if (language == nullptr || *language != lang) {
            out += '[' + lang + "]\n";
            language = &lang;
        }
        if (dialog != 0)
            std::snprintf(key, sizeof key, "0x%X/%d\t", static_cast<unsigned>(context), dialog);
        else
            std::snprintf(key, sizeof key, "0x%X\t", static_cast<unsigned>(context));
        out += key;
        out += escape(text);
        out += '\n';
    }
    return out;
}

void help_file::add(std::string_view language, uint32_t context, int dialog, std::string_view text)
{
    std::string shown;
    for (char c : text)
        if (c != '\r')
            shown += c;
    topics_[{lower(language), context, dialog}] = shown;
}

const std::string* help_file::find(std::string_view language, uint32_t context, int dialog) const
{
    const std::string lang = lower(language);
    if (dialog != 0)
        if (auto it = topics_.find({lang, context, dialog}); it != topics_.end())
            return &it->second;
    auto it = topics_.find({lang, context, 0});
    return it != topics_.end() ? &it->second : nullptr;
}

std::string help_file_beside(std::string_view program_path)
{
    const size_t slash = program_path.rfind('/');
    const size_t name = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = program_path.rfind('.');
    const size_t stem = dot != std::string_view::npos && dot >= name ? dot : program_path.size();
    return std::string(program_path.substr(0, stem)) + ".hlp";
}

}  // namespace plat
