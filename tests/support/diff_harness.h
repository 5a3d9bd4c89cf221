// The differential harness of the kernel families (the engine's video kernel sets and the
// image primitives' sets): generators of random and extreme inputs, page-aligned arenas,
// runs surrounded by guard bytes, and buffers between two inaccessible pages, so that a kernel
// that reads or writes outside what its caller gave it fails the test.
//
// Two ways to compare:
// - twin_run: one operation in two kernel sets on the same inputs; the whole arena (inputs
//   changed in place, outputs, results) and the guard bytes around it must come out the same
//   byte for byte, and neither set may touch the guards. The arena lies against one of the
//   page fences, the end one and the start one by turns.
// - same_bytes: a primitive against a plain reference on the same random bytes, compared
//   over the runs and the guard bytes around them.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace diff {

// Guard bytes on each side of a run.
constexpr size_t guard = 64;

// Fills n bytes from a seeded xorshift generator.
void randomize(uint8_t* p, size_t n, uint64_t seed);

// How a generator draws values: uniform, all at the bottom or the top of their range, only
// the two extremes, or small deviations around one base (so that thresholds and ties are met).
enum class fill { random, low, high, extremes, smooth };
const char* fill_name(fill mode);

class gen {
public:
    gen(uint32_t seed, fill mode);

    fill mode() const { return mode_; }
    // A value in lo..hi drawn the generator's way.
    int range(int lo, int hi);
    uint8_t sample() { return uint8_t(range(0, 255)); }
    int16_t word() { return int16_t(range(-32768, 32767)); }
    void samples(uint8_t* p, size_t n);
    void words(int16_t* p, size_t n);
    // Uniform regardless of the mode, for choices that must stay varied (positions, counts).
    int uniform(int lo, int hi);

private:
    std::mt19937 rng_;
    fill mode_;
    int base_;
};

// Accessible pages between two inaccessible ones.
class fenced {
public:
    explicit fenced(size_t bytes);
    ~fenced();
    fenced(const fenced&) = delete;
    fenced& operator=(const fenced&) = delete;
    uint8_t* begin() { return base_ + page_; }
    uint8_t* end() { return base_ + page_ + inner_; }
    // A run of n bytes at the start or pressed against the end.
    uint8_t* run(size_t n, bool at_end) { return at_end ? end() - n : begin(); }

private:
    uint8_t* base_;
    size_t page_, inner_;
};

// One operation of two implementations over an arena of `arena_bytes` bytes (placed 64-byte
// aligned): `setup` fills it through the generator, `run(k, arena)` calls implementation k (0
// the oracle, 1 the other) and stores any result in the arena. Runs `rounds` random seeds in
// every fill mode; returns an empty string when both agree everywhere, else where they first
// differ (or which one touched a guard byte).
struct twin {
    std::string name;
    size_t arena_bytes;
    std::function<void(gen& g, uint8_t* arena)> setup;
    std::function<void(int k, uint8_t* arena)> run;
    std::string names[2];
};
std::string twin_run(const twin& t, int rounds);

// Page-aligned memory addressed by offsets; offset 0 is a page start.
class arena {
public:
    explicit arena(size_t bytes) : store_(bytes + 2 * 4096)
    {
        const uintptr_t a = reinterpret_cast<uintptr_t>(store_.data());
        base_ = store_.data() + ((4096 - a % 4096) % 4096);
        size_ = bytes;
    }
    uint8_t* at(size_t offset) { return base_ + offset; }
    size_t size() const { return size_; }

private:
    std::vector<uint8_t> store_;
    uint8_t* base_;
    size_t size_;
};

// The first page start at least one guard beyond `end`, for a second run after a first.
inline size_t next_page(size_t end)
{
    return (end + 2 * guard + 4095) / 4096 * 4096;
}

// Fills the window around the source run [s, s + s_len) and the destination run
// [d, d + d_len) (offsets in the arena; they may coincide or overlap) with random bytes,
// applies `ref` to a copy of the window and `op` to the arena, and compares the windows.
// Returns false (after one failure message) when they differ.
template <class Op, class Ref>
bool same_bytes(arena& a, size_t s, size_t s_len, size_t d, size_t d_len, Op op, Ref ref, const std::string& what)
{
    static uint64_t seed = 1;
    const size_t lo = std::min(s, d) - guard;
    const size_t hi = std::max(s + s_len, d + d_len) + guard;
    randomize(a.at(lo), hi - lo, ++seed);
    std::vector<uint8_t> want(a.at(lo), a.at(hi));
    ref(want.data() + (s - lo), want.data() + (d - lo));
    op(a.at(s), a.at(d));
    const auto diff = std::mismatch(want.begin(), want.end(), a.at(lo));
    if (diff.first == want.end())
        return true;
    const ptrdiff_t at = (diff.first - want.begin()) - static_cast<ptrdiff_t>(d - lo);
    ADD_FAILURE() << what << ": byte " << at << " from the destination start is " << int(*diff.second)
                  << ", expected " << int(*diff.first);
    return false;
}

// A typed view of an arena at a byte offset.
template <class T>
inline T* at(uint8_t* arena, size_t offset)
{
    return reinterpret_cast<T*>(arena + offset);
}

}  // namespace diff
