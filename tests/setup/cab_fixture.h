// Cabinets made by hand for the setup tests and the fuzzer's seeds: one folder of stored
// (uncompressed) data, any names, dates and attributes, and a setup program made of some
// leading bytes with a cabinet after them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace cab_fixture {

constexpr uint16_t dos_date(int year, int month, int day) { return uint16_t((year - 1980) << 9 | month << 5 | day); }
constexpr uint16_t dos_time(int hour, int minute, int second) { return uint16_t(hour << 11 | minute << 5 | second / 2); }

struct file {
    std::string name;
    std::string data;
    uint16_t attributes = 0x20;
    uint16_t date = dos_date(2001, 2, 3);
    uint16_t time = dos_time(4, 5, 6);
};

inline void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

inline void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

inline std::vector<uint8_t> make_cabinet(const std::vector<file>& files)
{
    constexpr size_t header_size = 36, folder_size = 8, block_max = 32768;
    std::string data;
    std::vector<uint8_t> entries;
    for (const file& f : files) {
        put32(entries, uint32_t(f.data.size()));
        put32(entries, uint32_t(data.size()));  // offset in the folder
        put16(entries, 0);                      // folder
        put16(entries, f.date);
        put16(entries, f.time);
        put16(entries, f.attributes);
        entries.insert(entries.end(), f.name.begin(), f.name.end());
        entries.push_back(0);
        data += f.data;
    }
    const size_t blocks = (data.size() + block_max - 1) / block_max;
    const size_t data_start = header_size + folder_size + entries.size();
    const size_t total = data_start + blocks * 8 + data.size();

    std::vector<uint8_t> cab{'M', 'S', 'C', 'F'};
    put32(cab, 0);
    put32(cab, uint32_t(total));
    put32(cab, 0);
    put32(cab, uint32_t(header_size + folder_size));  // first file entry
    put32(cab, 0);
    cab.push_back(3);  // version 1.3
    cab.push_back(1);
    put16(cab, 1);  // folders
    put16(cab, uint16_t(files.size()));
    put16(cab, 0);  // flags
    put16(cab, 0);  // set id
    put16(cab, 0);  // index in the set
    put32(cab, uint32_t(data_start));
    put16(cab, uint16_t(blocks));
    put16(cab, 0);  // stored
    cab.insert(cab.end(), entries.begin(), entries.end());
    for (size_t at = 0; at < data.size(); at += block_max) {
        const size_t n = std::min(block_max, data.size() - at);
        put32(cab, 0);  // no checksum
        put16(cab, uint32_t(n));
        put16(cab, uint32_t(n));
        cab.insert(cab.end(), data.begin() + at, data.begin() + at + n);
    }
    return cab;
}

// A setup program: leading bytes that hold a stray signature (as code and data may), then
// the cabinet.
inline std::vector<uint8_t> make_program(const std::vector<uint8_t>& cabinet)
{
    std::vector<uint8_t> program(3000);
    for (size_t i = 0; i < program.size(); ++i)
        program[i] = uint8_t(i * 7 + 1);
    const uint8_t stray[] = {'M', 'S', 'C', 'F', 0, 0, 0, 0, 0x10, 0, 0, 0};
    std::copy(std::begin(stray), std::end(stray), program.begin() + 1000);
    program.insert(program.end(), cabinet.begin(), cabinet.end());
    return program;
}

// The seventeen files of the product's cabinet in their stored order (setup/CMakeLists.txt),
// each holding its name.
inline std::vector<file> product_files()
{
    std::vector<file> files;
    for (const char* name :
         {"jp\\license.txt", "us\\license.txt", "tamapp\\jp\\history.txt", "tamapp\\us\\history.txt", "tamapp\\tamenct.com",
          "tamapp\\tamenct.exe", "prm\\tampremt.prm", "tamapp\\remover.exe", "prm\\remover2.exe", "tamapp\\jp\\tamenct.hlp",
          "tamapp\\us\\tamenct.hlp", "prm\\jp\\tampremt.hlp", "prm\\us\\tampremt.hlp", "tamapp\\jp\\tamenct.pdf",
          "tamapp\\us\\tamenct.pdf", "prm\\jp\\tampremt.pdf", "prm\\us\\tampremt.pdf"})
        files.push_back({name, std::string("contents of ") + name});
    return files;
}

}  // namespace cab_fixture
