// A whole file as bytes, read or written at once, for tests that check what a program wrote or
// hand a parser a made file; and the atoms of a QuickTime movie found and patched in its bytes.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace test_files {

// Empty when the file cannot be opened.
inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file's contents.
inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The same as text (a log, a program's output); empty when the file cannot be opened.
inline std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file (with its bytes) and folder (named with a trailing "/") below a folder, by its path
// from there: two trees are equal when nothing was added, removed or changed in between.
inline std::map<std::string, std::string> folder_tree(const std::string& folder)
{
    std::map<std::string, std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = std::filesystem::relative(e.path(), folder).string();
        if (e.is_directory())
            all[name + "/"] = "";
        else
            all[name] = read_text(e.path().string());
    }
    return all;
}

// The offset of the size field of the first atom of a 4-character type in a movie's bytes (0
// when there is none).
inline size_t atom_at(const std::vector<uint8_t>& bytes, const char* type)
{
    for (size_t i = 4; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, type, 4) == 0)
            return i - 4;
    return 0;
}

// Overwrites the big-endian 32-bit word at `at`, as a damaged movie would hold it.
inline void put_be32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

}  // namespace test_files
