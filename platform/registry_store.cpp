/*
 * Turns a registry store held as text into a tree of reg_node keys and writes such a tree back as
 * text. The text is a header line, then "[path]" lines that select a key and quoted value lines
 * that belong to the last key selected. Bytes outside printable ASCII, '%' and the field's closing
 * character are written as %XX. store_parse rebuilds the tree line by line and stops at the first
 * line it cannot read, reporting that line's number; store_format writes every key and value in
 * the form store_parse reads. Names are matched through fold and names_equal, which lower only
 * ASCII letters.
 */
#include "platform/registry_store.h"

#include <charconv>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/text.h"

namespace plat::registry_detail {

namespace {

// The first line of every store; store_parse treats a file whose first line differs as no store at
// all.
constexpr std::string_view header = "tamvista registry 1";

struct type_name {
    uint32_t type;
    std::string_view name;
};
// Types with a name in the file; format_node writes any other type as its decimal number, and
// parse_type accepts both forms.
constexpr type_name type_names[] = {
    {0, "none"}, {1, "sz"}, {2, "expand_sz"}, {3, "binary"}, {4, "dword"}, {7, "multi_sz"},
};

// Only ASCII letters are lowered, so two names that differ in any other byte never match.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// For example, ']' inside a key path is written as %5D, while a '"' in a path stays as it is,
// because the closing character depends on the field.
bool plain(unsigned char c, char closing) { return c >= 0x20 && c < 0x7F && c != '%' && c != closing; }

void put_escaped(std::string& out, std::string_view bytes, char closing)
{
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        if (plain(c, closing)) {
            out += static_cast<char>(c);
        } else {
            // Byte 0x0A, for example, becomes "%0A".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

// Reads escaped bytes from `in` up to the closing character, which it consumes.
bool take_escaped(std::string_view& in, char closing, std::string* out)
{
    out->clear();
    size_t i = 0;
    while (i < in.size() && in[i] != closing) {
        const char c = in[i];
        if (c == '%') {
            // A '%' needs two hex digits after it; a cut-off or non-hex escape makes the whole
            // line unreadable.
            if (in.size() - i < 3)
                return false;
            const int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            *out += static_cast<char>(hi << 4 | lo);
            i += 3;
        } else {
            *out += c;
            ++i;
        }
    }
    // Running out of text before the closing character also fails the line.
    if (i == in.size())
        return false;
    in.remove_prefix(i + 1);
    return true;
}

void skip_spaces(std::string_view& in)
{
    while (!in.empty() && (in.front() == ' ' || in.front() == '\t'))
        in.remove_prefix(1);
}

// Returns an empty word when only spaces remain; parse_u32 then rejects it.
std::string_view take_word(std::string_view& in)
{
    skip_spaces(in);
    size_t n = 0;
    while (n < in.size() && in[n] != ' ' && in[n] != '\t')
        ++n;
    const std::string_view word = in.substr(0, n);
    in.remove_prefix(n);
    return word;
}

bool parse_u32(std::string_view word, uint32_t* value)
{
    if (word.empty())
        return false;
    // from_chars rejects a sign and any number above 4294967295, and the end check rejects
    // trailing characters such as "12x".
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), *value);
    return ec == std::errc() && end == word.data() + word.size();
}

bool parse_type(std::string_view word, uint32_t* type)
{
    // A known name is tried first, so "dword" and "4" both give type 4.
    for (const type_name& t : type_names) {
        if (word == t.name) {
            *type = t.type;
            return true;
        }
    }
    return parse_u32(word, type);
}

// The names of a key path; false for a path the store does not keep (too deep or too long, an
// empty or invalid name, a '\\' at its end).
bool split_key_path(std::string_view path, std::vector<std::string_view>* names)
{
    names->clear();
    // The 512-byte limit is checked on the whole path before it is split.
    if (path.size() > max_key_path)
        return false;
    while (!path.empty()) {
        const size_t cut = path.find('\\');
        const std::string_view name = path.substr(0, cut);
        // A seventeenth name fails here, because the depth limit is 16.
        if (!key_name_valid(name) || names->size() == max_key_depth)
            return false;
        names->push_back(name);
        if (cut == std::string_view::npos)
            break;
        path.remove_prefix(cut + 1);
        // A trailing backslash, as in "a\\", fails. An empty path produces no names and succeeds,
        // which is how "[]" selects the root.
        if (path.empty())
            return false;
    }
    return true;
}

// The key at `path`, made with every missing level; null (nothing made) for a path the store
// does not keep.
reg_node* descend(reg_node* root, std::string_view path)
{
    std::vector<std::string_view> names;
    if (!split_key_path(path, &names))
        return nullptr;
    reg_node* node = root;
    for (const std::string_view name : names) {
        // The slot is keyed by the folded name, so after "[foo]" a later "[Foo]" reuses that key
        // and keeps the name "foo".
        auto& slot = node->subkeys[fold(name)];
        if (!slot) {
            slot = std::make_unique<reg_node>();
            slot->name = std::string(name);
        }
        node = slot.get();
    }
    return node;
}

// Where each value of the keys read so far is, by key and folded name, so that a key of many
// values is read in time proportional to them.
using value_places = std::unordered_map<const reg_node*, std::unordered_map<std::string, size_t>>;

bool parse_value_line(std::string_view line, reg_node* node, value_places& places)
{
    std::string name, data;
    uint32_t type = 0;
    line.remove_prefix(1);  // the opening quote
    if (!take_escaped(line, '"', &name) || name.size() > max_value_name)
        return false;
    if (!parse_type(take_word(line), &type))
        return false;
    skip_spaces(line);
    if (!line.empty() && line.front() == '"') {
        line.remove_prefix(1);
        if (!take_escaped(line, '"', &data))
            return false;
    } else {
        // A bare number is stored as four little-endian bytes: 258 becomes 02 01 00 00.
        uint32_t number = 0;
        if (!parse_u32(take_word(line), &number))
            return false;
        for (int b = 0; b < 4; ++b)
            data += static_cast<char>(number >> (8 * b) & 0xFF);
    }
    skip_spaces(line);
    // Any text after the data, or data longer than max_value_data, fails the line.
    if (!line.empty() || data.size() > max_value_data)
        return false;
    // The first time a node is seen, its index is seeded from the values the node already holds.
    auto& of_key = places[node];
    if (of_key.empty())
        for (size_t i = 0; i < node->values.size(); ++i)
            of_key.emplace(fold(node->values[i].name), i);
    // A name repeated in the file overwrites the earlier value's type and data but keeps the
    // spelling it was first given.
    const auto [at, added] = of_key.emplace(fold(name), node->values.size());
    if (added) {
        node->values.push_back({std::move(name), type, std::move(data)});
    } else {
        node->values[at->second].type = type;
        node->values[at->second].data = std::move(data);
    }
    return true;
}

void format_node(std::string& out, const reg_node& node, const std::string& path, bool is_root)
{
    // The root gets a "[]" header only when it holds values; a subkey always gets one, even with
    // no values, so that empty keys survive.
    if (!is_root || !node.values.empty()) {
        out += '[';
        put_escaped(out, path, ']');
        out += "]\n";
    }
    for (const reg_value_entry& v : node.values) {
        out += '"';
        put_escaped(out, v.name, '"');
        out += "\" ";
        bool named = false;
        for (const type_name& t : type_names) {
            if (t.type == v.type) {
                out += t.name;
                named = true;
            }
        }
        if (!named)
            out += std::to_string(v.type);
        // Only a dword of exactly four bytes is written as a number; one of any other length is
        // written as quoted bytes and is read back at that length.
        if (v.type == 4 && v.data.size() == 4) {
            uint32_t number = 0;
            // Rebuilds the little-endian number: 02 01 00 00 gives 258.
            for (int b = 3; b >= 0; --b)
                number = number << 8 | static_cast<unsigned char>(v.data[b]);
            out += ' ';
            out += std::to_string(number);
        } else {
            out += " \"";
            put_escaped(out, v.data, '"');
            out += '"';
        }
        out += '\n';
    }
    for (const auto& [folded, child] : node.subkeys)
        format_node(out, *child, is_root ? child->name : path + '\\' + child->name, false);
}

}  // namespace

reg_value_entry* reg_node::find_value(std::string_view name)
{
    for (reg_value_entry& v : values) {
        if (names_equal(v.name, name))
            return &v;
    }
    return nullptr;
}

reg_node* reg_node::find_subkey(std::string_view name)
{
    const auto it = subkeys.find(fold(name));
    return it == subkeys.end() ? nullptr : it->second.get();
}

std::unique_ptr<reg_node> reg_node::clone() const
{
    // A deep copy: each subkey is cloned recursively, so the copy shares no nodes with the
    // original.
    auto copy = std::make_unique<reg_node>();
    copy->name = name;
    copy->values = values;
    for (const auto& [folded, child] : subkeys)
        copy->subkeys.emplace(folded, child->clone());
    return copy;
}

std::string fold(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        c = lower(c);
    return out;
}

bool names_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool key_name_valid(std::string_view name)
{
    return !name.empty() && name.size() <= max_key_name && name.find('\\') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

parse_result store_parse(std::string_view text, reg_node* root)
{
    // The root is emptied first, so after a failure it holds exactly what was read up to the bad
    // line.
    root->values.clear();
    root->subkeys.clear();
    parse_result result;
    result.is_store = true;  // an empty file is an empty store
    value_places places;
    reg_node* node = root;
    for (size_t number = 1; !text.empty(); ++number) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Strips the '\r' of CRLF line endings before the line is examined.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (number == 1) {
            if (line != header) {
                result.is_store = false;
                return result;
            }
            continue;
        }
        skip_spaces(line);
        // Blank lines and lines starting with ';' are skipped.
        if (line.empty() || line.front() == ';')
            continue;
        bool ok = false;
        // A line that begins with anything other than '[' or '"' leaves ok false and counts as
        // damage.
        if (line.front() == '[') {
            std::string path;
            line.remove_prefix(1);
            ok = take_escaped(line, ']', &path);
            skip_spaces(line);
            ok = ok && line.empty();
            if (ok) {
                node = descend(root, path);
                ok = node != nullptr;
            }
        } else if (line.front() == '"') {
            // Values that come before any key header belong to the root.
            ok = parse_value_line(line, node, places);
        }
        if (!ok) {
            // What came before stays; nothing after a line that cannot be read is trusted.
            result.damaged_line = number;
            return result;
        }
    }
    return result;
}

std::string store_format(const reg_node& root)
{
    // An empty tree formats as the header line alone, which store_parse reads back as an empty
    // store.
    std::string out(header);
    out += '\n';
    format_node(out, root, "", true);
    return out;
}

}  // namespace plat::registry_detail
