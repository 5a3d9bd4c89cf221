#include "tests/kernels/diff_harness.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "engine/core/params.h"

namespace kt {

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

namespace {

struct aligned_free {
    void operator()(uint8_t* p) const { std::free(p); }
};
using arena_ptr = std::unique_ptr<uint8_t, aligned_free>;

arena_ptr arena_alloc(size_t bytes)
{
    const size_t rounded = (bytes + 63) & ~size_t(63);
    return arena_ptr(static_cast<uint8_t*>(std::aligned_alloc(64, rounded)));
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

}  // namespace

std::string diff_run(const diff_case& c, int rounds)
{
    const tam::kernel_set& oracle = tam::kernel_set_scalar();
    const tam::kernel_set& other = tam::kernel_set_sse2();
    arena_ptr a = arena_alloc(c.arena_bytes), b = arena_alloc(c.arena_bytes);
    struct plan {
        fill mode;
        int rounds;
    };
    const plan plans[] = {{fill::low, 1}, {fill::high, 1}, {fill::extremes, rounds / 4 + 1},
                          {fill::smooth, rounds / 2 + 1}, {fill::random, rounds}};
    for (const plan& p : plans)
        for (int round = 0; round < p.rounds; ++round) {
            const uint32_t seed = uint32_t(round) * 2654435761u + uint32_t(p.mode);
            std::memset(a.get(), 0, c.arena_bytes);
            gen g(seed, p.mode);
            c.setup(g, a.get());
            std::memcpy(b.get(), a.get(), c.arena_bytes);
            c.run(oracle, a.get());
            c.run(other, b.get());
            if (std::memcmp(a.get(), b.get(), c.arena_bytes) == 0)
                continue;
            size_t first = 0;
            while (a.get()[first] == b.get()[first])
                ++first;
            std::ostringstream text;
            text << c.name << ": " << oracle.name << " and " << other.name << " differ at arena byte " << first
                 << " (" << fill_name(p.mode) << " fill, seed " << seed << "):";
            for (size_t i = first; i < first + 16 && i < c.arena_bytes; ++i)
                text << ' ' << int(a.get()[i]) << '/' << int(b.get()[i]);
            return text.str();
        }
    return {};
}

const int16_t* standard_intra_weights()
{
    static const std::array<int16_t, 64> weights = [] {
        std::array<int16_t, 64> w{};
        for (int k = 0; k < 64; ++k)
            w[k] = tam::standard_intra_matrix[k];
        return w;
    }();
    return weights.data();
}

}  // namespace kt
