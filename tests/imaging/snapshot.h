// Made-up processors for the image primitives' tests.
#pragma once
#include <cstring>

#include "imaging/cpu.h"

namespace img_test {

struct proc {
    const char* vendor = "GenuineIntel";
    int family = 6;
    uint32_t edx = 0;  // leaf 1 EDX
    uint32_t ecx = 0;  // leaf 1 ECX
    int logical = 1;
    bool long_mode = false;
    int cores = 1;
    uint32_t max_leaf = 4;
};

inline img::cpuid_snapshot snapshot(const proc& p)
{
    img::cpuid_snapshot s{};
    s.available = true;
    s.leaf0.eax = p.max_leaf;
    std::memcpy(&s.leaf0.ebx, p.vendor, 4);
    std::memcpy(&s.leaf0.edx, p.vendor + 4, 4);
    std::memcpy(&s.leaf0.ecx, p.vendor + 8, 4);
    s.leaf1.eax = static_cast<uint32_t>(p.family) << 8;
    s.leaf1.ebx = static_cast<uint32_t>(p.logical) << 16;
    s.leaf1.ecx = p.ecx;
    s.leaf1.edx = p.edx;
    s.leaf4.eax = static_cast<uint32_t>(p.cores - 1) << 26;
    s.ext0.eax = 0x80000008u;
    s.ext1.edx = p.long_mode ? 1u << 29 : 0;
    return s;
}

// An Intel processor whose leaf-2 descriptor reports `descriptor` (0: another vendor), set as
// the processor the primitives see while the object lives.
class scoped_cache {
public:
    explicit scoped_cache(uint8_t descriptor)
    {
        proc p;
        p.edx = (1u << 23) | (1u << 25) | (1u << 26);
        if (descriptor == 0)
            p.vendor = "AuthenticAMD";
        img::cpuid_snapshot s = snapshot(p);
        s.leaf2.eax = 0x01u | static_cast<uint32_t>(descriptor) << 8;
        img::cpuid_set_override(&s);
    }
    ~scoped_cache() { img::cpuid_set_override(nullptr); }
    scoped_cache(const scoped_cache&) = delete;
    scoped_cache& operator=(const scoped_cache&) = delete;
};

constexpr uint8_t cache_2mb = 0x7D;
constexpr uint8_t cache_4mb = 0x49;
constexpr uint8_t cache_unknown = 0;

}  // namespace img_test
