// The registry's keys in memory and their text form on disk. Used by platform/registry.cpp,
// which adds the files, locks and handles; exposed for the store's tests and fuzz target.
//
// The text form, one item a line:
//   tamvista registry 1                first line
//   [Software\Orvell\Tamvista]         a key, by its path from the store's root ("[]": the root)
//   "eclext" sz "ecl%00"               a value of the key above: name, type, data
//   "avidecfmt" dword 3                four data bytes may be written as a decimal number
// Types are sz, expand_sz, binary, dword, multi_sz, none or a decimal number. Names and data
// are quoted bytes where "%HH" stands for any byte outside the printable ASCII range, '%',
// '"' and, inside brackets, ']'. Blank lines and lines starting with ';' are ignored.
// A key line creates every missing level above it; a value named twice keeps the later one.
// Keys are at most max_key_depth levels and max_key_path bytes deep (a handful of levels is all
// the programs' keys use), so no key costs more than that to read, keep or write.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat::registry_detail {

// Longest key name and value name the store accepts, and the most data bytes of one value.
constexpr size_t max_key_name = 255;
constexpr size_t max_value_name = 16383;
constexpr size_t max_value_data = 1u << 20;
// Deepest key (levels below the store's root) and longest key path ("a\\b\\c") the store keeps.
constexpr size_t max_key_depth = 16;
constexpr size_t max_key_path = 512;

struct reg_value_entry {
    std::string name;  // as set; "" is the key's default value
    uint32_t type = 0;
    std::string data;
};

struct reg_node {
    std::string name;  // as created
    std::vector<reg_value_entry> values;                    // in the order they were first set
    std::map<std::string, std::unique_ptr<reg_node>> subkeys;  // by folded name, so sorted without case

    reg_value_entry* find_value(std::string_view name);
    reg_node* find_subkey(std::string_view name);
    std::unique_ptr<reg_node> clone() const;
};

// Lower-cases ASCII letters; other bytes stay.
std::string fold(std::string_view name);
bool names_equal(std::string_view a, std::string_view b);

// A valid key name: 1 to max_key_name bytes, no '\' and no zero byte.
bool key_name_valid(std::string_view name);

// What store_parse made of a text.
struct parse_result {
    bool is_store = false;    // the first line is the header (an empty text is an empty store)
    size_t damaged_line = 0;  // 0: every line was read; else the first line (counting from 1)
                              // that could not be, where reading stopped
};

// Replaces `root`'s contents with the parsed text: every key and value of the lines before the
// first that cannot be read (a malformed line, a key deeper or longer than the store keeps, a
// name or data over its limit); nothing when the first line is not the header.
parse_result store_parse(std::string_view text, reg_node* root);
std::string store_format(const reg_node& root);

// How many times this process has replaced a store's file (tests count the writes of a start).
unsigned long store_saves();
// How many times a write of this process found the store held, by another thread's write group
// or by another process, and waited for it (tests wait for it to know that a writer is held,
// not merely slow).
unsigned long lock_waits();

}  // namespace plat::registry_detail
