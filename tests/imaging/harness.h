// Runs a primitive and a plain reference on the same random bytes and compares every byte of
// the runs and of the guard bytes around them.
#pragma once
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imaging/prims.h"

namespace img_test {

constexpr size_t guard = 64;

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

inline void randomize(uint8_t* p, size_t n, uint64_t seed)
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

// Accessible pages between two inaccessible ones.
class fenced {
public:
    explicit fenced(size_t bytes)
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
    ~fenced() { munmap(base_, inner_ + 2 * page_); }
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

inline const img::prim_kernel_set all_sets[] = {img::prim_kernel_set::default_set, img::prim_kernel_set::sse2,
                                                img::prim_kernel_set::sse3};

inline std::string set_name(const ::testing::TestParamInfo<img::prim_kernel_set>& info)
{
    return img::kernel_set_name(info.param);
}

}  // namespace img_test
