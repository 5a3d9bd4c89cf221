// A compiler fault, reduced from the scalar 4:1:1 macroblock fetch: eight rows `pitch` bytes
// apart, the first four bytes of each copied into eight, every byte twice. At -O3 GCC 12's
// loop vectorizer does two rows at a time, but for every two it loads four (its load takes
// four 4-byte groups and keeps two), so the last step reads the two rows after the last one:
// here the page after the buffer, which is unmapped, and the program faults. The source
// reads nothing outside the buffer. At -O2 (or with the cheap cost model) the loads are the
// source's.
//
// engine/CMakeLists.txt builds and runs this when the build is configured, with the flags the
// engine's hot sources get; where it faults, the fetch keeps its -O2.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

[[gnu::noinline]] void doubled_rows(const uint8_t* p, ptrdiff_t pitch, uint8_t (*out)[8])
{
    for (int c = 0; c < 8; ++c)
        for (int x = 0; x < 4; ++x)
            out[c][2 * x] = out[c][2 * x + 1] = p[c * pitch + x];
}

int main()
{
    const long page = 4096;
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return 2;
    auto* bytes = static_cast<uint8_t*>(map);
    if (mprotect(bytes + page, page, PROT_NONE) != 0)
        return 2;
    // The last row's four bytes end where the page does; the pitch is known only when it runs,
    // as the fetch's is.
    volatile ptrdiff_t stored_pitch = 64;
    const ptrdiff_t pitch = stored_pitch;
    static uint8_t out[8][8];
    doubled_rows(bytes + page - (7 * pitch + 4), pitch, out);
    return out[7][7];
}
