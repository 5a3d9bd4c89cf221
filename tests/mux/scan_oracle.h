// The Super Video CD scan information recomputed from a stream's sector addresses, the tests'
// own reading of the rule: every I picture (a 2,324-byte sector whose video packet begins with
// a sequence header) gets the addresses of the previous and the next I picture and, from anchors
// chosen at least 150 picture times apart, of one about 150 pictures back and one about 150
// ahead.
#pragma once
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
        const int t = int(((v >> 26 & 31) * 60 + (v >> 20 & 63)) * 60 + (v >> 13 & 63)) * 30 + int(v >> 7 & 63);
        const size_t user = find(d, find(d, gop, p + sector, 0x00), p + sector, 0xB2);
        out.push_back({int64_t(s), t, user + 6});
    }
    return out;
}

// The stream with every I picture's scan information filled in. The first I picture keeps its
// previous-address placeholder, the last its next-address one.
inline std::vector<uint8_t> patched(const std::vector<uint8_t>& before)
{
    const std::vector<entry> e = entries(before);
    std::vector<uint8_t> out = before;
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
    auto put = [&](size_t at, int64_t s) {
        const std::vector<uint8_t> a = address(s);
        std::copy(a.begin(), a.end(), out.begin() + long(at));
    };
    size_t j = 0;
    for (size_t n = 0; n < e.size(); ++n) {
        if (n > 0) {
            put(e[n].field, e[n - 1].sector);
            put(e[n - 1].field + 3, e[n].sector);
        }
        while (anchors[j].time < e[n].time + 150 && j + 1 < anchors.size())
            ++j;
        size_t k = j;
        while (anchors[k].time > e[n].time - 150 && k > 0)
            --k;
        put(e[n].field + 6, anchors[k].sector);
        put(e[n].field + 9, anchors[j].sector);
    }
    return out;
}

}  // namespace scan_oracle
