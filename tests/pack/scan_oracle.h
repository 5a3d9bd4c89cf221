// The Super Video CD scan information recomputed from a stream's sector addresses, the tests'
// own reading of the rule: every I picture (a 2,324-byte sector whose video packet begins with
// a sequence header) gets the addresses of the previous and the next I picture and, from anchors
// chosen at least 150 picture times apart, of one about 150 pictures back and one about 150
// ahead.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace scan_oracle {

constexpr size_t sector = 2324;

// The sector address: minutes, seconds and sectors at 75 a second, in BCD.
inline std::vector<uint8_t> address(int64_t n)
{
    auto bcd = [](int64_t v) { return uint8_t((v / 10) * 16 + v % 10); };
    return {bcd(n / 4500 % 100), uint8_t(0x80 + bcd(n / 75 % 60)), uint8_t(0x80 + bcd(n % 75))};
}

inline bool code_at(const std::vector<uint8_t>& d, size_t at, uint8_t code)
{
    return at + 4 <= d.size() && d[at] == 0 && d[at + 1] == 0 && d[at + 2] == 1 && d[at + 3] == code;
}

inline size_t find(const std::vector<uint8_t>& d, size_t from, size_t end, uint8_t code)
{
    for (size_t i = from; i + 4 <= end; ++i)
        if (code_at(d, i, code))
            return i;
    return std::string::npos;
}

// The picture time of a GOP header's time code (the 32 bits behind its start code), counted at
// 30 a second whatever the frame rate.
inline int picture_time(uint32_t v)
{
    return int(((v >> 26 & 31) * 60 + (v >> 20 & 63)) * 60 + (v >> 13 & 63)) * 30 + int(v >> 7 & 63);
}

struct entry {
    int64_t sector;
    int time;      // picture time of its GOP header, 30 a second
    size_t field;  // file position of its twelve bytes
};

// The I pictures of a stream.
inline std::vector<entry> entries(const std::vector<uint8_t>& d)
{
    std::vector<entry> out;
    for (size_t s = 0; (s + 1) * sector <= d.size(); ++s) {
        const size_t p = s * sector;
        if (!code_at(d, p + 14, 0xE0) || !code_at(d, p + 36, 0xB3))
            continue;
        const size_t gop = find(d, p + 40, p + sector, 0xB8);
        const uint32_t v = uint32_t(d[gop + 4]) << 24 | uint32_t(d[gop + 5]) << 16 | uint32_t(d[gop + 6]) << 8 | d[gop + 7];
        const size_t user = find(d, find(d, gop, p + sector, 0x00), p + sector, 0xB2);
        out.push_back({int64_t(s), picture_time(v), user + 6});
    }
    return out;
}

// The twelve bytes of scan information of each of a stream's I pictures, in order, from the
// sector and picture time of every I picture: the previous and the next I picture, and the
// anchors about 150 picture times back and ahead. The first I picture keeps its
// previous-address placeholder (0xFF), the last its next-address one.
inline std::vector<std::array<uint8_t, 12>> fields(const std::vector<entry>& e)
{
    std::vector<std::array<uint8_t, 12>> out(e.size());
    if (e.empty())
        return out;
    std::vector<entry> anchors;
    int last_time = -300;
    for (const entry& x : e)
        if (x.time >= last_time + 150) {
            anchors.push_back(x);
            last_time = x.time;
        }
    anchors.push_back(e.back());
    auto put = [&](size_t n, size_t at, int64_t s) {
        const std::vector<uint8_t> a = address(s);
        std::copy(a.begin(), a.end(), out[n].begin() + long(at));
    };
    size_t j = 0;
    for (size_t n = 0; n < e.size(); ++n) {
        out[n].fill(0xFF);
        if (n > 0) {
            put(n, 0, e[n - 1].sector);
            put(n - 1, 3, e[n].sector);
        }
        while (anchors[j].time < e[n].time + 150 && j + 1 < anchors.size())
            ++j;
        size_t k = j;
        while (anchors[k].time > e[n].time - 150 && k > 0)
            --k;
        put(n, 6, anchors[k].sector);
        put(n, 9, anchors[j].sector);
    }
    return out;
}

// The stream with every I picture's scan information filled in.
inline std::vector<uint8_t> patched(const std::vector<uint8_t>& before)
{
    const std::vector<entry> e = entries(before);
    const std::vector<std::array<uint8_t, 12>> f = fields(e);
    std::vector<uint8_t> out = before;
    for (size_t n = 0; n < e.size(); ++n)
        std::copy(f[n].begin(), f[n].end(), out.begin() + long(e[n].field));
    return out;
}

}  // namespace scan_oracle
