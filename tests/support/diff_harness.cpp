#include "tests/support/diff_harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <sstream>

namespace diff {

void randomize(uint8_t* p, size_t n, uint64_t seed)
{
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x1234567;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(p + i, &x, 8);
    }
    for (; i < n; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        p[i] = static_cast<uint8_t>(x);
    }
}

const char* fill_name(fill mode)
{
    switch (mode) {
    case fill::random: return "random";
    case fill::low: return "low";
    case fill::high: return "high";
    case fill::extremes: return "extremes";
    case fill::smooth: return "smooth";
    }
    return "?";
}

gen::gen(uint32_t seed, fill mode) : rng_(seed), mode_(mode), base_(0)
{
    base_ = uniform(0, 255);
}

int gen::uniform(int lo, int hi)
{
    return std::uniform_int_distribution<int>(lo, hi)(rng_);
}

int gen::range(int lo, int hi)
{
    switch (mode_) {
    case fill::low:
        return lo;
    case fill::high:
        return hi;
    case fill::extremes:
        return uniform(0, 1) ? hi : lo;
    case fill::smooth: {
        // Around the generator's base, scaled into the range: neighbouring values differ a little.
        const long span = long(hi) - lo;
        const long centre = lo + span * base_ / 255;
        const long v = centre + uniform(-3, 3);
        return int(v < lo ? lo : v > hi ? hi : v);
    }
    case fill::random:
        break;
    }
    return uniform(lo, hi);
}

void gen::samples(uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = sample();
}

void gen::words(int16_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = word();
}

fenced::fenced(size_t bytes)
{
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    inner_ = (bytes + page_ - 1) / page_ * page_;
    void* p = mmap(nullptr, inner_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    base_ = static_cast<uint8_t*>(p);
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + page_ + inner_, page_, PROT_NONE);
    randomize(begin(), inner_, 7);
}

fenced::~fenced()
{
    munmap(base_, inner_ + 2 * page_);
}

namespace {

// An arena with guard bytes on the side away from the fence it is pressed against; 64-byte
// aligned, so the arena's own tail up to the next multiple of 64 bytes is guarded too.
struct placed_arena {
    fenced memory;
    size_t rounded;
    explicit placed_arena(size_t bytes) : memory(((bytes + 63) & ~size_t(63)) + guard), rounded((bytes + 63) & ~size_t(63))
    {
    }
    uint8_t* arena(bool at_end) { return at_end ? memory.end() - rounded : memory.begin(); }
    // The whole window: the arena and its guards.
    uint8_t* window(bool at_end) { return at_end ? memory.end() - rounded - guard : memory.begin(); }
    size_t window_bytes() const { return rounded + guard; }
};

}  // namespace

std::string twin_run(const twin& t, int rounds)
{
    placed_arena a(t.arena_bytes), b(t.arena_bytes);
    std::vector<uint8_t> guards(a.window_bytes());
    struct plan {
        fill mode;
        int rounds;
    };
    const plan plans[] = {{fill::low, 1}, {fill::high, 1}, {fill::extremes, rounds / 4 + 1},
                          {fill::smooth, rounds / 2 + 1}, {fill::random, rounds}};
    int run = 0;
    for (const plan& p : plans)
        for (int round = 0; round < p.rounds; ++round, ++run) {
            const uint32_t seed = uint32_t(round) * 2654435761u + uint32_t(p.mode);
            const bool at_end = run % 2 == 0;
            // Random guards, a zeroed arena that the case fills; both sides start alike.
            uint8_t* const window = a.window(at_end);
            randomize(window, a.window_bytes(), seed);
            std::memset(a.arena(at_end), 0, t.arena_bytes);
            gen g(seed, p.mode);
            t.setup(g, a.arena(at_end));
            std::memcpy(guards.data(), window, a.window_bytes());
            std::memcpy(b.window(at_end), window, a.window_bytes());
            t.run(0, a.arena(at_end));
            t.run(1, b.arena(at_end));

            std::ostringstream text;
            text << t.name << " (" << fill_name(p.mode) << " fill, seed " << seed << ", arena against the "
                 << (at_end ? "end" : "start") << " fence): ";
            const uint8_t* const wa = a.window(at_end);
            const uint8_t* const wb = b.window(at_end);
            const size_t arena_from = size_t(a.arena(at_end) - wa), arena_to = arena_from + t.arena_bytes;
            for (int k = 0; k < 2; ++k) {
                const uint8_t* w = k == 0 ? wa : wb;
                for (size_t i = 0; i < a.window_bytes(); ++i)
                    if ((i < arena_from || i >= arena_to) && w[i] != guards[i]) {
                        text << t.names[k] << " wrote guard byte " << ptrdiff_t(i) - ptrdiff_t(arena_from)
                             << " from the arena start";
                        return text.str();
                    }
            }
            if (std::memcmp(wa, wb, a.window_bytes()) == 0)
                continue;
            size_t first = arena_from;
            while (wa[first] == wb[first])
                ++first;
            text << t.names[0] << " and " << t.names[1] << " differ at arena byte " << first - arena_from << ":";
            for (size_t i = first; i < first + 16 && i < arena_to; ++i)
                text << ' ' << int(wa[i]) << '/' << int(wb[i]);
            return text.str();
        }
    return {};
}

}  // namespace diff
