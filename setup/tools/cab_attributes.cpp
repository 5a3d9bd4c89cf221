// Build tool: marks files of a cabinet as executable (attribute 0x40), which the cabinet
// makers of this platform do not record; setup gives such files their execute permission.
//   cab_attributes <cabinet> <name as stored>...
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: cab_attributes <cabinet> <name>...\n");
        return 2;
    }
    std::vector<uint8_t> cab;
    {
        std::ifstream in(argv[1], std::ios::binary);
        cab.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::set<std::string> wanted(argv + 2, argv + argc);
    const auto le = [&cab](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= uint32_t(cab[at + i]) << (8 * i);
        return v;
    };
    if (cab.size() < 36 || std::memcmp(cab.data(), "MSCF", 4) != 0) {
        std::fprintf(stderr, "%s: not a cabinet\n", argv[1]);
        return 1;
    }
    size_t at = le(16, 4);  // the first file entry
    const unsigned files = le(28, 2);
    for (unsigned i = 0; i < files; ++i) {
        // size, offset in its folder, folder, date, time, attributes, then the name
        const size_t name_at = at + 16;
        const void* end = name_at < cab.size() ? std::memchr(cab.data() + name_at, 0, cab.size() - name_at) : nullptr;
        if (!end) {
            std::fprintf(stderr, "%s: file entries cut short\n", argv[1]);
            return 1;
        }
        const std::string name(reinterpret_cast<const char*>(cab.data() + name_at));
        if (wanted.erase(name)) {
            cab[at + 14] |= 0x40;
        }
        at = name_at + name.size() + 1;
    }
    if (!wanted.empty()) {
        std::fprintf(stderr, "%s: no file %s\n", argv[1], wanted.begin()->c_str());
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(cab.data()), static_cast<std::streamsize>(cab.size()));
    return out ? 0 : 1;
}
